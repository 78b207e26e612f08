// Image, audio and video records of the media store. Every item handed over
// occupies one record, so the record numbers the text refers to stay right:
// an item that cannot be stored leaves a placeholder and a warning.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bookdb/BigEndian.h"
#include "bookdb/BookWriter.h"
#include "bookdb/PlaceholderImages.h"
#include "core/FileHandle.h"
#include "core/MediaTypeTable.h"
#include "core/MessageArguments.h"

namespace bookdb {
namespace {

// Works on a copy because selecting and converting change the string itself. Length counts bytes,
// hence the halving. A failed conversion gives an empty text, as an empty string does.
std::u16string Utf16Of(const core::String& text) {
    core::String copy(text);
    copy.SelectAll();
    if (copy.Kind() != core::kKindUtf16 && !copy.IsEmpty()) copy.ToUtf16();
    if (copy.Kind() != core::kKindUtf16 || !copy.Units()) return {};
    return std::u16string(copy.Units(), size_t(copy.Length()) / 2);
}

// The text after the last '/' or '\' and then after the last '.'.
std::u16string ExtensionOf(const core::String& path) {
    std::u16string name = Utf16Of(path);
    const size_t slash = name.find_last_of(u"/\\");
    // The directory goes first so that a dot in it is not taken for the extension's: "v1.2/clip"
    // gives an empty text, "v1.2/clip.tar.mp3" gives "mp3".
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of(u'.');
    return dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
}

}  // namespace

// The budget that both PlanResourceRecords and AddImageRecord use for a setting; a setting outside
// 0 to 2 gives 0.
uint32_t ImageBudget(int32_t imageSetting) {
    switch (imageSetting) {
        case 0: return 0xFC00;
        case 1: return 0x20000;
        case 2: return 0x7FFFFFFF;
        default: return 0;
    }
}

// Announces the image work ahead of AddResourceRecord. The requests must repeat the choices that
// AddResourceRecord and AddImageRecord make for the same item, so a change there belongs here too.
// Without a media store the list is empty, but it is still handed over.
void BookWriter::PlanResourceRecords(const std::vector<MediaItem*>& items, int32_t imageSetting) {
    std::vector<ImageRequest> requests;
    if (stores_[kMediaStore]) {
        for (const MediaItem* item : items) {
            // As AddResourceRecord takes them: placeholders first, then images.
            if (!item || (item->missing && PlaceholderFor(item->placeholderKind))) continue;
            if (item->kind != kMediaKindImage) continue;
            ImageRequest request;
            request.item = item;
            request.budget = ImageBudget(imageSetting);
            request.resize = item->width != 0 || item->height != 0;
            if (request.resize) {
                request.format = item->jpegOption ? kImageFormatJpeg : kImageFormatGif;
                request.width = item->width;
                request.height = item->height;
            } else {
                request.jpegOption = item->jpegOption;
            }
            requests.push_back(request);
        }
    }
    images_->PlanImageRequests(std::move(requests));
}

// Header and bytes land in one new record at the end. The sizes are added in 64 bits first, since
// 12 + 0xFFFFFFF8 would wrap to 4 in 32 bits. No store, too large a sum and a failed insertion all
// end in error 223.
bool BookWriter::AppendMediaRecord(const uint8_t* header, uint32_t headerSize, const uint8_t* bytes,
                                   uint32_t size) {
    RecordStore* store = stores_[kMediaStore].get();
    RecordHandle record = store && uint64_t(headerSize) + size <= 0xFFFFFFFFu
                              ? store->InsertRecord(kAppendRecord, headerSize + size)
                              : nullptr;
    if (!record) {
        ReportError(223, status_);
        return false;
    }
    if (headerSize) record->Write(0, header, headerSize);
    if (size) record->Write(headerSize, bytes, size);
    return true;
}

void BookWriter::AddInvalidImageRecord(const MediaItem& item) {
    static const uint8_t zeros[4] = {};
    if (AppendMediaRecord(zeros, 4, nullptr, 0)) ReportPath(75, item.path, true);
}

bool BookWriter::AddImageRecord(MediaItem& item, int32_t imageSetting, int32_t& kind) {
    const uint32_t budget = ImageBudget(imageSetting);
    ImageBytes data;
    uint32_t size = 0;
    int32_t format = 0;
    bool ok;
    if (item.width != 0 || item.height != 0) {
        format = item.jpegOption ? kImageFormatJpeg : kImageFormatGif;
        ok = images_->ResizeImageFile(item, data, size, format, budget, item.width, item.height);
    } else {
        ok = images_->LoadImageForBook(item, data, size, format, budget, item.jpegOption);
    }
    // Both branches meet here: a failed call, no data or a format outside these three still uses
    // up one record, but item.kind stays as it was.
    if (!ok || !data || (format != kImageFormatBmp && format != kImageFormatGif && format != kImageFormatJpeg)) {
        AddInvalidImageRecord(item);
        return false;
    }
    kind = format == kImageFormatGif ? kMediaKindGif : format == kImageFormatJpeg ? kMediaKindJpeg : kMediaKindBmp;
    // The item's kind turns from the general image kind into that of the bytes, before the append
    // and whatever its outcome.
    item.kind = kind;
    return AppendMediaRecord(nullptr, 0, data.get(), size);
}

void BookWriter::AddResourceRecord(MediaItem& item, int32_t imageSetting) {
    if (!stores_[kMediaStore]) return;
    // A missing item that has no placeholder for its kind goes on like an ordinary item.
    if (item.missing) {
        const PlaceholderImage* placeholder = PlaceholderFor(item.placeholderKind);
        if (placeholder) {
            AppendMediaRecord(nullptr, 0, placeholder->bytes, placeholder->size);
            return;
        }
    }
    if (item.kind == kMediaKindImage) {
        int32_t kind = 0;
        AddImageRecord(item, imageSetting, kind);
        return;
    }

    const bool video = item.kind == kMediaKindVideo;
    const bool audio = item.kind == kMediaKindAudio;
    // A file that cannot be read or is refused still takes its record
    // number, with a placeholder picture in its place.
    auto standIn = [&](int32_t warning) {
        const PlaceholderImage* placeholder =
            PlaceholderFor(video ? kMediaKindVideo : audio ? kMediaKindAudio : kMediaPlaceholderImage);
        if (AppendMediaRecord(nullptr, 0, placeholder->bytes, placeholder->size)) ReportPath(warning, item.path, true);
    };

    core::FileHandle file(item.path, core::kFlagsReadInput);
    if (!file.IsOpen()) {
        standIn(75);
        return;
    }
    const uint32_t size = file.GetSize();
    // This limit also keeps headerSize + size within 32 bits further down: 12 + 0x7FFFFFFF is
    // 0x8000000B.
    if (size > 0x7FFFFFFF) {
        standIn(74);
        return;
    }
    uint8_t header[12];
    uint32_t headerSize = 0;
    if (video || audio) {
        const std::u16string mime = Utf16Of(item.mimeType);
        const std::u16string extension = ExtensionOf(item.path);
        const int32_t code = video ? core::MediaTypeTable::VideoCode(mime, extension)
                                   : core::MediaTypeTable::AudioCode(mime, extension);
        // A code that is just the general kind counts as a refusal.
        if (code == (video ? kMediaKindVideo : kMediaKindAudio)) {
            standIn(72);
            return;
        }
        // Twelve bytes precede the file's own: the tag, the header's length and the type code,
        // both numbers big-endian.
        std::memcpy(header, video ? "VIDE" : "AUDI", 4);
        PutBig32(header + 4, 12);
        PutBig32(header + 8, uint32_t(code));
        headerSize = 12;
    }
    // The file is read straight into the record, so no second buffer of its size is needed; that
    // is why the record exists before the read is known to succeed.
    RecordStore* store = stores_[kMediaStore].get();
    RecordHandle record = store->InsertRecord(kAppendRecord, headerSize + size);
    if (!record) {
        ReportError(223, status_);
        return;
    }
    if (headerSize) record->Write(0, header, headerSize);
    if (file.Read(record->WritableData() + headerSize, size) != size) {
        // A short read leaves undefined bytes; the record keeps its number
        // but carries the placeholder instead.
        const uint16_t n = record->Index();
        record.reset();
        store->DeleteRecord(n);
        standIn(75);
    }
}

}  // namespace bookdb
