/*
 * Turns references to pictures, audio and video into entries of mediaFiles and writes a
 * placeholder for the entry's index where the reference stood. The BookDocument handlers resolve a
 * reference into a MediaReference, and BookBuilder::AddMediaReference registers it through
 * RegisterMediaFile before writing anything. Repeated requests are answered from mediaLookup,
 * whose tables hold positions in mediaFiles and are rebuilt when the list's size differs from
 * entryCount. MediaElementHandler must see an audio or video element before MediaAttributeHandler
 * gets its attributes, because it sets the "src" and the poster marker read there.
 */
#include "convert/MediaRegistration.h"

#include <algorithm>
#include <vector>

#include "bookdb/BuildContext.h"
#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "core/Escaping.h"
#include "core/Folders.h"
#include "core/MediaTypeTable.h"
#include "core/MessageArguments.h"
#include "core/NativePath.h"
#include "core/TempNames.h"
#include "platform/FileSystem.h"

namespace convert {

namespace {

// The kind of an audio or video reference with a fragment in the
// navigation index.
constexpr uint32_t kMediaFragmentAnchorKind = 258;
constexpr int32_t kLargestThumbnailSide = 65535;
// In the entry table: a request that was answered with no entry.
constexpr uint32_t kNoEntry = 0xFFFFFFFF;

// Borrows the string's buffer, so the view must not outlive the string or a change to it. The
// string must already be UTF-16: Length counts bytes, hence the division by two.
std::u16string_view UnitsOf(const core::String& wide) {
    if (wide.IsEmpty() || !wide.Buffer()) return {};
    return std::u16string_view(wide.Units(), size_t(wide.Length()) / 2);
}

// The extension of the path's file name (after its last "." behind the last
// separator), empty when it has none.
std::u16string_view ExtensionOf(std::u16string_view path) {
    // The folders are cut off first so that a dot in them does not count: "v1.2/cover" has no
    // extension, while "a.tar.gz" gives "gz" and "cover." gives an empty one.
    const size_t slash = path.find_last_of(u"/\\");
    const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(u'.');
    return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
}

bool StartsWithImageType(const core::String& mediaType) {
    if (mediaType.IsEmpty()) return false;
    core::String type(mediaType);
    return type.StartsWithNoCase(u"image/");
}

// Step 4 of the registration: the kind from the declared type, else from the
// extension for the wanted kind only; 33 when neither tells.
int32_t KindOf(const core::String& mediaType, std::u16string_view path, int32_t wantedKind) {
    // The declared type wins over the wanted kind, so an item declared as audio is audio even when
    // a picture was asked for. The extension can only confirm the wanted kind: a sound file's
    // extension under a wanted picture ends in kMediaAnyKind.
    if (StartsWithImageType(mediaType)) return bookdb::kMediaKindImage;
    if (!mediaType.IsEmpty()) {
        if (core::MediaTypeTable::IsAudioMimeType(mediaType)) return bookdb::kMediaKindAudio;
        if (core::MediaTypeTable::IsVideoMimeType(mediaType)) return bookdb::kMediaKindVideo;
    }
    const std::u16string_view extension = ExtensionOf(path);
    if (extension.empty()) return kMediaAnyKind;
    switch (wantedKind) {
        case bookdb::kMediaKindImage:
            if (core::MediaTypeTable::IsImageExtension(extension)) return wantedKind;
            break;
        case bookdb::kMediaKindAudio:
            if (core::MediaTypeTable::IsAudioExtension(extension)) return wantedKind;
            break;
        case bookdb::kMediaKindVideo:
            if (core::MediaTypeTable::IsVideoExtension(extension)) return wantedKind;
            break;
        default:
            break;
    }
    return kMediaAnyKind;
}

// Packs both numbers into one key, the request type in the upper 32 bits: type 1 with picture 2
// gives 0x100000002. The casts to uint32_t keep a negative picture number from spreading its sign
// into the upper half.
uint64_t PlaceholderKey(int32_t requestType, int32_t placeholderKind) {
    return uint64_t(uint32_t(requestType)) << 32 | uint32_t(placeholderKind);
}

int32_t PathArgument(const core::String& path) { return core::PutMessageArgument(path, 2); }

// The reference as the sources record it: as written, without its fragment.
core::String SourceReferenceOf(const core::String& value) {
    core::String reference(value);
    reference.RemoveFragment();
    return reference;
}

// The attribute's name is one of the literals.
bool AttributeNamed(const markup::XmlNode& attribute, const char16_t* name) { return attribute.name.EqualsNoCase(name); }

}  // namespace

// --- Look-up tables -------------------------------------------------------------

size_t MediaFileLookup::KeyHash::operator()(const Key& key) const {
    // Each step multiplies before the next field is mixed in, so the fields' order matters, and
    // width and height take separate halves of one word: 100 by 200 and 200 by 100 enter as
    // different values. The final shift brings high bits down into the low ones. A field added to
    // Key's comparison can be left out here, but not the other way round.
    uint64_t h = key.file;
    h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(key.kind);
    h = h * 0x9E3779B97F4A7C15ull ^ (uint64_t(uint32_t(key.width)) << 32 | uint32_t(key.height));
    h = h * 0x9E3779B97F4A7C15ull ^ key.allowJpeg;
    return size_t(h ^ (h >> 29));
}

// The tables go together because they refer to each other: entries is keyed by the numbers that
// files hands out, and both entries and placeholders hold positions in mediaFiles. Clearing one
// alone would leave numbers that mean another file.
void MediaFileLookup::Clear() {
    probes.clear();
    files.clear();
    entries.clear();
    placeholders.clear();
    entryCount = 0;
}

// --- Resolving references -------------------------------------------------------

core::String ResolveMediaReference(const BookDocument& document, const core::String& text, core::String* fragment) {
    core::String value(text);
    value.ToUtf16();
    // Character references must be decoded before the fragment is looked for, since a numeric one
    // holds a "#" itself: "caf&#233;.png" would otherwise be cut after "caf&".
    core::DecodeCharacterReferences(value);
    if (fragment) {
        fragment->Clear();
        value.GetFragment(*fragment);
        fragment->ToUtf16();
    }
    // The fragment comes off before the URL is decoded, so that an encoded "#" stays part of the
    // name: "a%23b.png#x" names the file "a#b.png" with the fragment "x".
    value.RemoveFragment();
    core::String path;
    core::DecodeUrlPath(value, path);
    path.ToUtf16();
    // An empty reference names no file; resolving would make it the
    // document itself.
    if (path.IsEmpty()) return path;
    document.fileName.ResolvePath(path, true);
    path.ToUtf16();
    return path;
}

// Answers for the reference without its fragment, and for an empty one without touching the disk.
bool MediaFileExists(BookDocument& document, const core::String& text) {
    const core::String path = ResolveMediaReference(document, text);
    return !path.IsEmpty() && document.Builder().ProbeMediaFile(path);
}

// Takes plain decimal digits only: "120" gives 120, while "120px", "50%" and an empty value give
// 0. Testing the limit after each digit also keeps the sum from overflowing, as side is at most
// 65535 before the next multiplication; "65536" gives 0.
int32_t ThumbnailSide(const core::String& value) {
    core::String wide(value);
    wide.ToUtf16();
    const std::u16string_view units = UnitsOf(wide);
    if (units.empty()) return 0;
    int32_t side = 0;
    for (const char16_t c : units) {
        if (c < u'0' || c > u'9') return 0;
        side = side * 10 + (c - u'0');
        if (side > kLargestThumbnailSide) return 0;
    }
    return side;
}

// --- Registration ----------------------------------------------------------------

bool BookBuilder::ProbeMediaFile(const core::String& path, std::string* diskPath) {
    std::string native = core::NativePath(path);
    // "a/./b.png" and "a/b.png" are one file.
    if (std::string full; diskPath && platform::MakeFullPath(native, full)) native = std::move(full);
    platform::FileInfo info;
    std::string found;
    // A file outside the input root is a missing file.
    const bool exists = platform::GetPathInfo(native, info, found) &&
                        (inputRoot.AdmitsNative(found) || dataUrlDiskPaths.count(found) != 0);
    // A file that is not there still gets a disk name, the full path asked for, so that two
    // different missing files receive different numbers in MediaFileLookup::files.
    if (diskPath) *diskPath = exists ? found : native;
    // A folder or a file of size zero is reported as unusable although its disk name has been
    // filled in.
    return exists && !(info.attributes & platform::kAttributeDirectory) && info.size != 0;
}

// Unpacks a picture embedded in the page into a temporary file and returns its path, or an empty
// string when the URL is malformed, not base64, of a type outside the table or cannot be written.
// AddPicture then treats the text as an ordinary reference.
core::String BookBuilder::DataUrlImage(const core::String& url) {
    core::String text(url);
    text.ToUtf16();
    std::u16string units(text.Units() ? text.Units() : u"", size_t(text.Length() / 2));
    while (!units.empty() && core::IsBlankChar(units.back())) units.pop_back();
    const size_t start = units.find_first_not_of(u" \t\r\n");
    if (start == std::u16string::npos) return core::String();
    units.erase(0, start);
    // The whole trimmed URL is the key, so a picture repeated throughout the book is decoded and
    // written once and shares one path.
    if (const auto known = dataUrlFiles.find(units); known != dataUrlFiles.end()) return known->second;
    // "data:" media type, parameters, ";base64" "," payload.
    const size_t comma = units.find(u',');
    if (comma == std::u16string::npos) return core::String();
    std::string header;
    for (size_t i = 0; i < comma; ++i) {
        const char16_t c = units[i];
        if (c >= 0x80) return core::String();
        // Lower-casing and then removing blanks lets "Data:Image/PNG; Base64" match the literals
        // below. The payload is left alone, because case carries meaning in base64.
        header += char(c >= u'A' && c <= u'Z' ? c + 32 : c);
    }
    header.erase(std::remove_if(header.begin(), header.end(), [](char c) { return core::IsBlankChar(uint8_t(c)); }),
                 header.end());
    static const struct {
        const char* type;
        const char16_t* extension;
    } kPictures[] = {{"image/png", u"png"}, {"image/jpeg", u"jpg"}, {"image/jpg", u"jpg"},
                     {"image/pjpeg", u"jpg"}, {"image/gif", u"gif"}, {"image/bmp", u"bmp"}};
    // Twelve is the length of "data:" and ";base64" together, so the prefix and the suffix cannot
    // overlap. The suffix also guarantees a ";" for the search below:
    // "data:image/png;charset=x;base64" gives the type "image/png".
    if (header.rfind("data:", 0) != 0 || header.size() < 12 || header.compare(header.size() - 7, 7, ";base64") != 0) {
        return core::String();
    }
    const std::string type = header.substr(5, header.find(';', 5) - 5);
    const char16_t* extension = nullptr;
    for (const auto& picture : kPictures)
        if (type == picture.type) extension = picture.extension;
    if (!extension) return core::String();
    std::string payload;
    payload.reserve(units.size() - comma - 1);
    for (size_t i = comma + 1; i < units.size(); ++i) {
        if (units[i] >= 0x80) return core::String();
        payload += char(units[i]);
    }
    std::string bytes;
    // The upper bound belongs to the write below, which takes a 32-bit length.
    if (!core::DecodeBase64(payload, bytes) || bytes.empty() || bytes.size() > UINT32_MAX) return core::String();
    // One private folder holds them all, so that an ending signal takes
    // them with it.
    if (dataUrlFolder.IsEmpty() && !core::CreateTempFolder(dataUrlFolder)) {
        // The folder name stays empty after a failure, so the next embedded picture tries to
        // create the folder again.
        dataUrlFolder.MakeEmpty();
        return core::String();
    }
    // Files are numbered by the pictures stored so far: the first is "1.png" for a PNG. A picture
    // that fails is not added to dataUrlFiles, so its number is used again.
    std::string name = core::NativePath(dataUrlFolder) + "/" + std::to_string(dataUrlFiles.size() + 1) + ".";
    for (const char16_t* c = extension; *c; ++c) name += char(*c);
    const core::String path = core::FromNativePath(name);
    core::FileHandle file(path, core::kFlagsWriteCreate);
    const bool written = file.IsOpen() && file.Write(bytes.data(), uint32_t(bytes.size())) == bytes.size();
    // The file is closed before it is either handed on or deleted.
    file.Close();
    std::string disk;
    if (!written || !platform::MakeFullPath(core::NativePath(path), disk)) {
        core::DeletePath(path);
        return core::String();
    }
    // ProbeMediaFile looks here for files outside the input root. Without this entry, a picture
    // unpacked to the temporary folder would count as missing in a confined build.
    dataUrlDiskPaths.insert(disk);
    dataUrlFiles.emplace(std::move(units), path);
    return path;
}

// Finds or creates the entry for a request and hands back its media index. False means that no
// entry could be made and an error was reported; true with an index of -1 means that the reference
// is to be left out, as for a recording that is not there.
bool BookBuilder::RegisterMediaFile(const core::String& path, const core::String& mediaType, int32_t& mediaIndex,
                                    bool reportUnsupported, bool allowJpegFile, int32_t width, int32_t height,
                                    int32_t wantedKind, int32_t requestType, int32_t placeholderKind) {
    mediaIndex = -1;
    MediaFileLookup& lookup = mediaLookup;
    if (lookup.entryCount != mediaFiles.Size()) {
        // The list was emptied (Start) or changed behind the tables' back.
        lookup.Clear();
        for (uint32_t i = 0; i < mediaFiles.Size(); ++i) {
            const MediaFileEntry& entry = *mediaFiles.Get(i);
            std::string disk;
            // Only the disk name is wanted here. Whether the file was usable when it was
            // registered is already kept in the entry's missing mark.
            ProbeMediaFile(entry.path, &disk);
            // The number offered is the table's size before the insertion, so new names count up
            // from 0. A name already present keeps its number, which is how two spellings of one
            // path come to share entries.
            const uint32_t file = lookup.files.try_emplace(disk, uint32_t(lookup.files.size())).first->second;
            lookup.entries.try_emplace(
                MediaFileLookup::Key{file, entry.kind, entry.width, entry.height, entry.jpegOption},
                i);
            if (entry.missing) lookup.placeholders[PlaceholderKey(entry.requestType, entry.placeholderKind)] = i;
        }
        lookup.entryCount = mediaFiles.Size();
    }

    // UnitsOf reads the buffer as UTF-16, so a path of another kind is converted and registered
    // through a second call.
    if (path.Kind() != core::kKindUtf16 && !path.IsEmpty()) {
        core::String converted(path);
        converted.ToUtf16();
        return RegisterMediaFile(converted, mediaType, mediaIndex, reportUnsupported, allowJpegFile, width, height,
                                 wantedKind, requestType, placeholderKind);
    }
    const core::String* wide = &path;
    const std::u16string_view units = UnitsOf(*wide);

    // 1: the file as it lies on disk, tested once per path as given; then
    // the entry of the same file, kind, JPEG choice and size.
    auto probe = lookup.probes.find(units);
    if (probe == lookup.probes.end()) {
        MediaFileLookup::Probe found;
        std::string disk;
        // An empty path is not probed. Its disk name stays empty, and all such requests share the
        // file number of the empty name.
        found.usable = !units.empty() && ProbeMediaFile(*wide, &disk);
        found.file = lookup.files.try_emplace(std::move(disk), uint32_t(lookup.files.size())).first->second;
        probe = lookup.probes.emplace(std::u16string(units), found).first;
    }
    MediaFileLookup::Probe& fileProbe = probe->second;
    const MediaFileLookup::Key key{fileProbe.file, wantedKind, width, height, uint8_t(allowJpegFile ? 1 : 0)};
    // Each path remembers its latest request, so the common case, the same picture asked for in
    // the same way again, needs no second search. A request of another size or kind goes on to the
    // entries table.
    if (fileProbe.answered && fileProbe.request == key) {
        mediaIndex = fileProbe.mediaIndex;
        return true;
    }
    if (const auto entry = lookup.entries.find(key); entry != lookup.entries.end()) {
        // kNoEntry: a recording that is not there, told before.
        mediaIndex = entry->second == kNoEntry ? -1 : mediaFiles.Get(entry->second)->mediaIndex;
        fileProbe.answered = true;
        fileProbe.request = key;
        fileProbe.mediaIndex = mediaIndex;
        return true;
    }

    // 2: a file that must exist.
    bool problem = false;
    if (requestType == kMediaRequestMustExist) {
        if (units.empty()) {
            core::ReportWarning(kMediaNotSpecifiedWarning, status);
            problem = true;
        } else if (!fileProbe.usable) {
            // Only requests of this type are tested for the file. Another type passes with a
            // missing file and becomes a problem only if no kind is found for it below.
            core::ReportWarning(kMediaNotFoundWarning, status, PathArgument(*wide));
            problem = true;
        }
    }

    // 3: the five digits of a placeholder bound the entries.
    if (int64_t(mediaFiles.Size()) > int64_t(mediaEntryLimit)) {
        core::ReportError(kMediaEntryLimitError, status, PathArgument(*wide));
        return false;
    }

    // 4-5: the kind; a missing audio or video file gets no index.
    const int32_t kind = KindOf(mediaType, units, wantedKind);
    if (kind == kMediaAnyKind) problem = true;
    // A file asked for again gets the same answer without a second warning
    // (a request naming no file is always new).
    const bool remember = !units.empty();
    // Only a wanted picture goes on from here after a problem, since it has a placeholder to show.
    // Any other wanted kind is answered with true and -1, and AddMediaReference then writes
    // nothing.
    if (wantedKind != bookdb::kMediaKindImage && problem && requestType == kMediaRequestMustExist) {
        if (remember) {
            lookup.entries.try_emplace(key, kNoEntry);
            fileProbe.answered = true;
            fileProbe.request = key;
            fileProbe.mediaIndex = -1;
        }
        return true;
    }

    // 6-7: one placeholder entry per request type and picture; every other
    // file its own entry.
    const uint64_t placeholderKey = PlaceholderKey(requestType, placeholderKind);
    // Several broken pictures of one request type and placeholder kind share a single entry: the
    // first appends it, the second finds it here and receives the same media index.
    const auto shared = problem ? lookup.placeholders.find(placeholderKey) : lookup.placeholders.end();
    uint32_t position = 0;
    if (shared != lookup.placeholders.end()) {
        position = shared->second;
        mediaIndex = mediaFiles.Get(position)->mediaIndex;
    } else if (AppendMediaEntry(*wide, mediaType, problem, placeholderKind, kind, allowJpegFile, width, height,
                                reportUnsupported, requestType, fileProbe.file, mediaIndex)) {
        // AppendMediaEntry adds at the end, so the new entry is the last one.
        position = mediaFiles.Size() - 1;
    } else {
        return false;
    }
    if (remember) {
        // The key holds the wanted kind, while AppendMediaEntry files the entry under the kind
        // that was found. The two differ when the declared type overrules the request, and this
        // line lets the same request find its entry again. It also ties a broken file to the
        // shared placeholder entry.
        lookup.entries.try_emplace(key, position);
        fileProbe.answered = true;
        fileProbe.request = key;
        fileProbe.mediaIndex = mediaIndex;
    }

    // A file of a kind the book cannot hold is reported.
    if (reportUnsupported && (kind < bookdb::kMediaKindImage || kind > bookdb::kMediaKindVideo) && !units.empty()) {
        core::ReportWarning(kMediaUnsupportedWarning, status, PathArgument(*wide));
    }
    return true;
}

// Appends one entry, gives it the next media index and keeps the lookup tables in step with the
// list. The position in mediaFiles and the index are separate numbers: the tables store the
// position, callers receive the index.
bool BookBuilder::AppendMediaEntry(const core::String& path, const core::String& mediaType, bool problem,
                                   int32_t placeholderKind, int32_t kind, bool allowJpegFile, int32_t width,
                                   int32_t height, bool reportUnsupported, int32_t requestType, uint32_t file,
                                   int32_t& mediaIndex) {
    MediaFileLookup& lookup = mediaLookup;
    const std::u16string_view units = UnitsOf(path);
    const uint32_t position = mediaFiles.Size();
    MediaFileEntry* slot = mediaFiles.AppendSlot();
    if (!slot) {
        core::ReportError(kMediaEntryLimitError, status, PathArgument(path));
        return false;
    }
    MediaFileEntry& entry = *slot;
    entry = MediaFileEntry();  // a slot may hold an entry of an emptied list
    entry.path = path;
    entry.mimeType = mediaType;
    entry.missing = problem ? 1 : 0;
    entry.placeholderKind = placeholderKind;
    entry.kind = kind;
    entry.jpegOption = allowJpegFile ? 1 : 0;
    entry.width = width;
    entry.height = height;
    entry.reportUnsupported = reportUnsupported ? 1 : 0;
    entry.requestType = requestType;
    entry.mediaIndex = mediaCounter;
    ++mediaCounter;
    mediaIndex = entry.mediaIndex;
    lookup.entries.try_emplace(MediaFileLookup::Key{file, kind, width, height, entry.jpegOption}, uint32_t(position));
    if (problem) lookup.placeholders[PlaceholderKey(requestType, placeholderKind)] = uint32_t(position);
    // Must follow every append: a count that lags behind makes the next registration discard and
    // rebuild all tables, probing each file on disk again.
    lookup.entryCount = mediaFiles.Size();
    if (buildContext && (kind == bookdb::kMediaKindAudio || kind == bookdb::kMediaKindVideo)) {
        // Copied because the view points into the path and need not end with a null, which the
        // string built from c_str() below relies on.
        const std::u16string extension(ExtensionOf(units));
        buildContext->SetRecordPseudonym(kind == bookdb::kMediaKindAudio ? u'#' : u'$', uint32_t(mediaIndex), path,
                                         mediaType, core::String(extension.c_str()));
    }
    return true;
}

// Registers the reference and writes the prefix and the placeholder for its index. It succeeds
// without writing when images are off or the file has no index, so a caller cannot tell from true
// that something reached the stream.
bool BookBuilder::AddMediaReference(core::FileHandle& stream, const MediaReference& reference, int32_t requestType,
                                    const char* prefix, const char* placeholder) {
    if (imagesOff) return true;
    int32_t mediaIndex = -1;
    const bool sized = reference.sized;
    // A sized picture is requested without the JPEG choice and with its dimensions. Both are part
    // of the lookup key, so one file used in full and as a 100 by 80 thumbnail gets two entries.
    if (!RegisterMediaFile(reference.path, core::String(), mediaIndex, true, sized ? false : allowJpeg != 0,
                           sized ? reference.width : 0, sized ? reference.height : 0, reference.wantedKind,
                           requestType, reference.placeholderKind)) {
        return false;
    }
    if (mediaIndex == -1) return true;

    if ((reference.wantedKind == bookdb::kMediaKindAudio || reference.wantedKind == bookdb::kMediaKindVideo) &&
        !reference.fragment.IsEmpty()) {
        // A place in a recording: its name leads to the record. The base
        // folder that start reading is resolved against stays as it was.
        recordParts = 1;
        core::String name(reference.path);
        core::String fragment(reference.fragment);
        fragment.SelectAll();
        name.SelectAll();
        name.AppendWide(u"#");
        name.Append(fragment);
        name.Rewind();
        name.SelectAll();
        bookdb::LinkRecord target;
        // The target's name is the resolved path, "#" and the fragment. For media index 4, the
        // words hold 4 and 5.
        target.words[0] = kMediaFragmentAnchorKind;
        target.words[2] = uint32_t(mediaIndex);
        target.words[3] = uint32_t(mediaIndex) + 1;
        RegisterAnchor(name, target);
    }

    if (prefix && *prefix && !WriteBytes(stream, prefix, uint32_t(std::char_traits<char>::length(prefix)))) {
        return false;
    }
    return WriteRecordIndexPlaceholder(stream, placeholder, mediaIndex, reference.inMainText) >= 0;
}

// --- The handlers of the book document ---------------------------------------

bool BookDocument::ImageAttributeHandler(core::FileHandle* output, uint32_t node) {
    // Is given elements as well as attributes. True lets the node be written as it stands; false
    // drops it, its replacement, if any, having been written to the output already.
    if (!IsValidHandle(node)) return true;
    const markup::XmlNode& n = NodeAt(node);
    if (n.kind == markup::kElementNode) {
        // An image that names no file still gets its placeholder picture.
        if (NameIs(node, u"img") && FindAttribute(node, core::String(u"src")) == markup::kNoNode &&
            FindAttribute(node, core::String(u"losrc")) == markup::kNoNode &&
            FindAttribute(node, core::String(u"hisrc")) == markup::kNoNode) {
            SetAttributeValue(node, core::String(u"src"), core::String(u""), core::String(), false);
        }
        return true;
    }
    if (n.kind != markup::kAttributeNode || !IsElementNamed(*this, n.parent, u"img")) return true;
    // Index attributes from the source are dropped, since the indexes are assigned by this build
    // and an old number would point to some other record.
    if (AttributeNamed(n, u"recindex") || AttributeNamed(n, u"hirecindex") || AttributeNamed(n, u"lorecindex")) {
        return false;
    }
    const bool isSrc = AttributeNamed(n, u"src");
    const bool isLow = AttributeNamed(n, u"losrc");
    const bool isHigh = AttributeNamed(n, u"hisrc");
    if (!isSrc && !isLow && !isHigh) return true;
    const uint32_t element = n.parent;
    // The search returns the first attribute of that name, so any other node is a repetition: it
    // is reported and dropped, and its file is not registered.
    if (FindAttribute(element, n.name) != node) {
        core::ReportWarning(kMediaSecondSourceWarning, builder_.status, PathArgument(n.text));
        return false;
    }
    // A reference with this scheme is kept as written and never registered.
    if (n.text.StartsWithNoCase(u"oeb:")) return true;
    if (!output) return false;

    MediaReference reference;
    reference.inMainText = topLevel != 0;
    core::String thumbnail;
    // Only "src" can ask for a thumbnail; "losrc" and "hisrc" on the same element are registered
    // in full. A width such as "50%" is no plain number and counts as 0.
    if (isSrc && GetAttributeValue(element, core::String(u"thumbnail"), thumbnail, true) &&
        thumbnail.EqualsNoCase(u"yes")) {
        reference.sized = true;
        core::String side;
        if (GetAttributeValue(element, core::String(u"width"), side, true)) reference.width = ThumbnailSide(side);
        side.Clear();
        if (GetAttributeValue(element, core::String(u"height"), side, true)) reference.height = ThumbnailSide(side);
    }
    AddPicture(*output, n, reference, isHigh ? "hi" : isLow ? "lo" : "");
    return false;
}

// Shared by image attributes and framed SVG pictures. The prefix goes directly in front of the
// placeholder, which tells the high and low resolution variants from the plain one.
void BookDocument::AddPicture(core::FileHandle& output, const markup::XmlNode& url, MediaReference& reference,
                              const char* prefix) {
    // A picture given in the page itself comes from a file of the build.
    const bool dataUrl = url.text.StartsWithNoCase(u"data:");
    if (dataUrl) reference.path = builder_.DataUrlImage(url.text);
    // Also reached when an embedded picture could not be unpacked: its text then passes as a file
    // name, and the registration reports it if no such file exists.
    if (reference.path.IsEmpty()) reference.path = ResolveMediaReference(*this, url.text);
    reference.wantedKind = bookdb::kMediaKindImage;
    // An embedded picture has no file of its own among the sources, so it is not recorded for
    // them.
    if (builder_.buildContext && !url.text.IsEmpty() && !dataUrl) {
        builder_.buildContext->AddReferencedFile(bookdb::kSourceImage, int32_t(url.sourceStart),
                                                 bookdb::kReferenceMarkup, SourceReferenceOf(url.text));
    }
    builder_.AddMediaReference(output, reference, kMediaRequestMustExist, prefix, kRecordIndexPlaceholder);
}

// Returns the one "image" element of an SVG that does nothing but frame it, or kNoNode. An "image"
// inside a "g" beside a "title" qualifies; the same with a "rect" added, or with two images, does
// not. The pending list replaces recursion, so deeply nested groups do not use up the call stack.
uint32_t BookDocument::FramedPicture(uint32_t svg) {
    // Besides the one picture, a frame holds only groups, blank text,
    // comments, and a title or description, which are not drawn.
    uint32_t picture = markup::kNoNode;
    std::vector<uint32_t> pending{svg};
    while (!pending.empty()) {
        const uint32_t node = pending.back();
        pending.pop_back();
        const markup::XmlNode& n = NodeAt(node);
        for (uint32_t i = 0; i < n.children.Count(); ++i) {
            const uint32_t child = n.children.Get(i);
            if (!IsValidHandle(child)) return markup::kNoNode;
            const markup::XmlNode& c = NodeAt(child);
            switch (c.kind) {
                // Attributes stand among the children as well, so they have to be passed over
                // rather than taken for content.
                case markup::kAttributeNode:
                case markup::kDirectiveNode:
                    continue;
                case markup::kTextNode:
                    if (!c.text.IsBlank()) return markup::kNoNode;
                    continue;
                case markup::kElementNode:
                    break;
                default:
                    return markup::kNoNode;
            }
            if (IsElementNamed(*this, child, u"g")) {
                pending.push_back(child);
            } else if (IsElementNamed(*this, child, u"image")) {
                const uint32_t href = c.FindAttribute(*this, core::String(u"href"));
                // A second picture, or one without a target, rules the frame out.
                // SvgPictureHandler relies on this when it reads the "href" without testing it
                // again.
                if (picture != markup::kNoNode || href == markup::kNoNode || NodeAt(href).text.IsEmpty()) {
                    return markup::kNoNode;
                }
                picture = child;
            } else if (!IsElementNamed(*this, child, u"title") && !IsElementNamed(*this, child, u"desc")) {
                return markup::kNoNode;
            }
        }
    }
    return picture;
}

bool BookDocument::SvgPictureHandler(core::FileHandle* output, uint32_t element) {
    if (!IsValidHandle(element) || NodeAt(element).kind != markup::kElementNode || !NameIs(element, u"svg")) {
        return true;
    }
    const uint32_t picture = FramedPicture(element);
    // A drawing that is more than a frame is left as it is.
    if (picture == markup::kNoNode) return true;
    if (!output) return false;
    // The frame and all it holds give way to the picture.
    markup::XmlNode& frame = NodeAt(element);
    // The marks keep the writer from putting out the SVG besides the "img" element written below.
    frame.outputMark = markup::kWriteNothing;
    for (uint32_t i = 0; i < frame.children.Count(); ++i) {
        NodeAt(frame.children.Get(i)).outputMark = markup::kWriteNothing;
    }
    static constexpr char kOpen[] = "<img ";
    static constexpr char kClose[] = "/>";
    // The literal ends with a space because the placeholder follows it directly, and sizeof less
    // one leaves out the closing null. With images off AddPicture adds nothing, and an "img"
    // without attributes remains.
    if (!builder_.WriteBytes(*output, kOpen, sizeof kOpen - 1)) return false;
    MediaReference reference;
    reference.inMainText = topLevel != 0;
    AddPicture(*output, NodeAt(NodeAt(picture).FindAttribute(*this, core::String(u"href"))), reference, "");
    builder_.WriteBytes(*output, kClose, sizeof kClose - 1);
    return false;
}

// Replaces "src" and "poster" of an audio or video element by placeholders. The recording and its
// poster use different ones, so that one element can carry both indexes.
bool BookDocument::MediaAttributeHandler(core::FileHandle* output, uint32_t attribute) {
    if (!IsValidHandle(attribute)) return true;
    const markup::XmlNode& n = NodeAt(attribute);
    if (n.kind != markup::kAttributeNode) return true;
    const uint32_t element = n.parent;
    const bool audio = IsElementNamed(*this, element, u"audio");
    if (!audio && !IsElementNamed(*this, element, u"video")) return true;
    if (AttributeNamed(n, u"recindex") || AttributeNamed(n, u"mediarecindex")) return false;
    const bool isSrc = AttributeNamed(n, u"src");
    if (!isSrc && !AttributeNamed(n, u"poster")) return true;
    if (FindAttribute(element, n.name) != attribute) {
        // Only the first counts; a second "src" is worth a word.
        if (isSrc) core::ReportWarning(kMediaSecondSourceWarning, builder_.status, PathArgument(n.text));
        return false;
    }
    if (!output) return false;

    MediaReference reference;
    reference.inMainText = topLevel != 0;
    if (isSrc) {
        // The fragment is kept for recordings alone: AddMediaReference turns it into a navigation
        // target, while a poster has no use for one.
        reference.path = ResolveMediaReference(*this, n.text, &reference.fragment);
        reference.wantedKind = audio ? bookdb::kMediaKindAudio : bookdb::kMediaKindVideo;
        if (builder_.buildContext && !n.text.IsEmpty()) {
            builder_.buildContext->AddReferencedFile(bookdb::kSourceMedia, int32_t(n.sourceStart),
                                                     bookdb::kReferenceMarkup, SourceReferenceOf(n.text));
        }
        builder_.AddMediaReference(*output, reference, kMediaRequestMustExist, " ", kMediaRecordIndexPlaceholder);
        return false;
    }
    reference.wantedKind = bookdb::kMediaKindImage;
    if (n.text.EqualsNoCase(kMissingAudioPoster)) {
        // The path stays empty, which sends RegisterMediaFile to the shared placeholder entry of
        // this picture. The wanted kind must be image here, because a missing recording would get
        // no index at all.
        reference.placeholderKind = bookdb::kMediaKindAudio;  // no file: the audio picture
    } else if (n.text.EqualsNoCase(kMissingVideoPoster)) {
        reference.placeholderKind = bookdb::kMediaKindVideo;
    } else {
        reference.path = ResolveMediaReference(*this, n.text);
        if (builder_.buildContext && !n.text.IsEmpty()) {
            builder_.buildContext->AddReferencedFile(bookdb::kSourceImage, int32_t(n.sourceStart),
                                                     bookdb::kReferenceMarkup, SourceReferenceOf(n.text));
        }
    }
    builder_.AddMediaReference(*output, reference, kMediaRequestMustExist, " ", kRecordIndexPlaceholder);
    return false;
}

// Prepares an audio or video element before its attributes are handled: it settles which file
// "src" names and marks the poster when that file cannot be used. It always returns true, as the
// element itself stays.
bool BookDocument::MediaElementHandler(core::FileHandle*, uint32_t element) {
    // Asked of every element: NameIs answers from the element's folded name.
    const bool isElement = IsValidHandle(element) && NodeAt(element).kind == markup::kElementNode;
    const bool audio = isElement && NameIs(element, u"audio");
    if (!audio && !(isElement && NameIs(element, u"video"))) return true;
    const auto ofCategory = [audio](const core::String& path) { return audio ? IsAudioFile(path) : IsVideoFile(path); };
    const core::String srcName(u"src");

    // 1: without a "src", the first "source" child whose file is there and
    // of the element's category lends its own.
    core::String source;
    if (!GetAttributeValue(element, srcName, source, false)) {
        source.Clear();
        const markup::XmlNode& media = NodeAt(element);
        for (uint32_t i = 0; i < media.children.Count(); ++i) {
            const uint32_t child = media.children.Get(i);
            core::String candidate;
            if (!IsElementNamed(*this, child, u"source") || !GetAttributeValue(child, srcName, candidate, false)) {
                continue;
            }
            // Sources are tried in document order, and both tests must pass: an audio file listed
            // first under a video element is passed over for the next source.
            if (MediaFileExists(*this, candidate) && ofCategory(ResolveMediaReference(*this, candidate))) {
                source = candidate;
                break;
            }
        }
        // Set even when no source qualified. The empty value then fails the test below, and the
        // element gets its placeholder poster.
        SetAttributeValue(element, srcName, source, core::String(), false);
    }

    // 2-3: a file that is missing or of another category shows its
    // placeholder picture instead.
    const core::String path = ResolveMediaReference(*this, source);
    if (!MediaFileExists(*this, source) || !ofCategory(path)) {
        // The resolved path is named in the warning, or the text as written when nothing was
        // resolved.
        core::ReportWarning(kMediaUnsupportedWarning, builder_.status, PathArgument(path.IsEmpty() ? source : path));
        // The marker is no file name: MediaAttributeHandler compares the poster with these two
        // constants and picks the placeholder picture from them.
        SetAttributeValue(element, core::String(u"poster"),
                          core::String(audio ? kMissingAudioPoster : kMissingVideoPoster), core::String(), false);
    }
    return true;
}

// Drops the "source" children of audio and video, whose choice MediaElementHandler has already
// moved to the parent's "src"; it therefore has to see the parent first. A "source" under any
// other element is kept.
bool BookDocument::MediaSourceFilter(core::FileHandle*, uint32_t element) {
    if (!IsValidHandle(element) || NodeAt(element).kind != markup::kElementNode || !NameIs(element, u"source")) {
        return true;
    }
    const uint32_t parent = NodeAt(element).parent;
    return !IsElementNamed(*this, parent, u"video") && !IsElementNamed(*this, parent, u"audio");
}

}  // namespace convert
