// Marker scan and Exif directory walk. Every offset is unsigned and every
// read is checked as offset + count x size <= block length in 64 bits;
// each directory is read at most once and nesting stops at kMaxNesting.

#include "image/ExifReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/ImageDiagnostics.h"
#include "image/ImageFile.h"

namespace image {

namespace {

// Bytes of one component, indexed by the Exif format code. Code 0 is not a format, and callers
// must check for 1 to 12 before they index.
constexpr uint8_t kFormatSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// The tags that ProcessEntry acts on. kTagExifOffset and kTagInteropOffset lead to nested
// directories; the others fill fields of the result or of the reader.
enum : uint16_t {
    kTagMake = 0x010F,
    kTagModel = 0x0110,
    kTagOrientation = 0x0112,
    kTagXResolution = 0x011A,
    kTagYResolution = 0x011B,
    kTagResolutionUnit = 0x0128,
    kTagThumbnailOffset = 0x0201,
    kTagThumbnailLength = 0x0202,
    kTagExposureTime = 0x829A,
    kTagFNumber = 0x829D,
    kTagExifOffset = 0x8769,
    kTagExposureProgram = 0x8822,
    kTagIso = 0x8827,
    kTagExifVersion = 0x9000,
    kTagDateTimeOriginal = 0x9003,
    kTagCompressedBitsPerPixel = 0x9102,
    kTagShutterSpeed = 0x9201,
    kTagAperture = 0x9202,
    kTagBrightness = 0x9203,
    kTagExposureBias = 0x9204,
    kTagMaxAperture = 0x9205,
    kTagSubjectDistance = 0x9206,
    kTagMeteringMode = 0x9207,
    kTagLightSource = 0x9208,
    kTagFlash = 0x9209,
    kTagFocalLength = 0x920A,
    kTagUserComment = 0x9286,
    kTagExifImageWidth = 0xA002,
    kTagExifImageHeight = 0xA003,
    kTagInteropOffset = 0xA005,
    kTagFocalPlaneXResolution = 0xA20E,
    kTagFocalPlaneYResolution = 0xA20F,
    kTagFocalPlaneUnit = 0xA210,
};

// For the JPEG segments, which are big-endian whatever byte order the Exif block chooses.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A double as an int32: NaN is 0, everything else is clamped.
int32_t ToInt(double value) {
    // Tested first because NaN fails both comparisons below, and casting it or an out-of-range
    // double to an integer is undefined.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// An offset or a length of the block as a field gives it: none (0) for a
// value that is not a number, at most 2^32 - 1.
uint32_t ToUnsigned(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    // Clamping keeps a huge value huge, so the later bounds check refuses it; a wrapped one might
    // pass.
    if (value >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

// The length of a resolution unit in inches: 1 for an inch, 1 / 2.54 for a centimetre, then the
// millimetre and the micrometre. Callers store positive factors only, so an unknown code keeps the
// earlier unit.
double UnitFactor(double code) {
    switch (ToInt(code)) {
        case 1:
        case 2: return 1.0;
        case 3: return 1.0 / 2.54;
        case 4: return 1.0 / 25.4;
        case 5: return 1.0 / 25400.0;
        default: return -1.0;  // unknown: left as it was
    }
}

// Copies at most `count` bytes (and at most field - 1) up to a zero byte.
void CopyText(char* field, size_t fieldSize, const uint8_t* source, uint64_t count) {
    // One place is kept for the terminating zero, so fieldSize must be at least 1. The source need
    // not be terminated.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, fieldSize - 1));
    size_t i = 0;
    for (; i < n && source[i] != 0; ++i) field[i] = static_cast<char>(source[i]);
    // Clears the whole rest, so the text is terminated and nothing of a longer earlier text
    // remains.
    std::memset(field + i, 0, fieldSize - i);
}

}  // namespace

// A caller's structure is filled in place and stays the caller's, so it must outlive the reader.
// Without one, the reader owns the result itself.
ExifReader::ExifReader(ExifInfo* info) {
    if (!info) {
        own_ = std::make_unique<ExifInfo>();
        info = own_.get();
    }
    info_ = info;
}

// Returns false so that a caller can record the text and leave in one statement.
bool ExifReader::Fail(const char* text) {
    lastError_ = text;
    return false;
}

// Walks the segments from the start of the JPEG up to the first scan. A damaged Exif block does
// not stop the walk: isExif becomes false, the text stays in lastError_, and the later segments
// are still read.
bool ExifReader::Read(ImageFile& file) {
    if (file.GetC() != 0xFF || file.GetC() != 0xD8) return Fail("Not a JPEG file");
    for (int count = 0;; ++count) {
        if (count >= kMaxSections) return Fail("Too many sections in jpg file");
        int padding = 0;
        int marker = 0;
        for (;;) {
            marker = file.GetC();
            if (marker < 0) return Fail("Premature end of file?");
            if (marker != 0xFF) break;
            // The marker's own 0xFF is counted too, so up to six are accepted and the seventh
            // fails.
            if (++padding > 6) {
                Diagnose(DiagnosticStream::Output, "too many padding bytes\n");
                return Fail("too many padding bytes");
            }
        }
        // The end marker before any scan means that there is no picture.
        if (marker == 0xD9) {
            Diagnose(DiagnosticStream::Output, "No image in jpeg!\n");
            return Fail("No image in jpeg!");
        }
        const int high = file.GetC();
        const int low = file.GetC();
        if (high < 0 || low < 0) return Fail("Premature end of file?");
        const uint32_t length = static_cast<uint32_t>(high << 8 | low);
        // The length includes its own two bytes: 2 is an empty segment, and anything less would
        // make length - 2 wrap round.
        if (length < 2) return Fail("invalid marker");
        Section section;
        section.marker = marker;
        section.data.resize(length - 2);
        if (file.Read(section.data.data(), 1, section.data.size()) != section.data.size())
            return Fail("Premature end of file?");
        const uint8_t* data = section.data.data();
        const uint64_t size = section.data.size();
        switch (marker) {
            // Compressed data without a length follows the scan header, so the segment walk has to
            // end here.
            case 0xDA: return true;
            case 0xE0: break;
            case 0xE1:
                // The Exif block is parsed at once and not kept. Other data under the same marker
                // goes to sections_ like an ordinary segment.
                if (size >= 4 && std::memcmp(data, "Exif", 4) == 0) info_->isExif = ParseExif(data, size);
                else sections_.push_back(std::move(section));
                break;
            case 0xFE:
                // Of several comment segments the first one counts.
                if (!haveComment_) {
                    haveComment_ = true;
                    size_t n = 0;
                    // At most 998 bytes are taken, so with the final zero the text fills up to 999
                    // places of the field.
                    const uint64_t end = std::min<uint64_t>(size, 998);
                    for (uint64_t i = 0; i < end; ++i) {
                        const uint8_t ch = data[i];
                        // Drops the first half of a CR LF pair, leaving a single line feed. A CR
                        // on its own becomes '?' below.
                        if (ch == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
                        info_->comment[n++] = (ch >= 32 && ch != 127) || ch == '\n' || ch == '\t' ? static_cast<char>(ch) : '?';
                    }
                    info_->comment[n] = '\0';
                }
                break;
            // The frame headers. 0xC4, 0xC8 and 0xCC lie in the same range but are not frames, so
            // they take the default branch.
            case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
            case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
                if (size >= 6) {
                    // Byte 0 is the sample precision; height comes before width, then the number
                    // of components. The fields are read before the section is moved away below.
                    info_->height = Be16(data + 1);
                    info_->width = Be16(data + 3);
                    info_->isColour = data[5] == 3;
                    info_->frameMarker = marker;
                }
                sections_.push_back(std::move(section));
                break;
            default: sections_.push_back(std::move(section)); break;
        }
    }
}

// Sets the byte order, base_ and length_ that the other Exif methods depend on, then walks the
// directories. base_ points into the caller's data, so it is valid only while that data lives.
bool ExifReader::ParseExif(const uint8_t* data, uint64_t length) {
    if (length < 6 || std::memcmp(data, "Exif\0\0", 6) != 0) return Fail("Incorrect Exif header");
    // 6 bytes of signature and the 8-byte header that is read below.
    if (length < 14) return Fail("Invalid Exif alignment marker.");
    if (std::memcmp(data + 6, "II", 2) == 0) motorola_ = false;
    else if (std::memcmp(data + 6, "MM", 2) == 0) motorola_ = true;
    else return Fail("Invalid Exif alignment marker.");
    // Offsets inside the block count from the byte-order mark, so base_ and length_ both leave out
    // the signature.
    base_ = data + 6;
    length_ = length - 6;
    auto get16 = [&](const uint8_t* p) -> uint32_t { return motorola_ ? Be16(p) : static_cast<uint32_t>(p[1] << 8 | p[0]); };
    // Read in the order just chosen, so a wrong byte-order mark shows up here: 42 would read as
    // 10752.
    if (get16(base_ + 2) != 42) return Fail("Invalid Exif start (1)");
    const uint32_t first = motorola_ ? (uint32_t(base_[4]) << 24 | uint32_t(base_[5]) << 16 | uint32_t(base_[6]) << 8 | base_[7])
                                     : (uint32_t(base_[7]) << 24 | uint32_t(base_[6]) << 16 | uint32_t(base_[5]) << 8 | base_[4]);
    // Clears what an earlier Exif block left, so its offsets do not count as visited in this one.
    visited_.clear();
    largestDimension_ = 0;
    info_->thumbnailOffset = info_->thumbnailLength = 0;
    thumbnailOffset_ = thumbnailLength_ = 0;
    if (!ProcessDirectory(8, 0)) return false;
    // The directory at 8, right behind the header, has been read whatever the header says. A
    // different first offset is read as well, unless a link already led there, since a second
    // visit would fail the block.
    if (first > 8 && std::find(visited_.begin(), visited_.end(), first) == visited_.end() &&
        !ProcessDirectory(first, 0))
        return false;
    // Waits until all directories are read, because the unit, the resolution and the dimensions
    // can come in any order. 3000 pixels at 1500 a centimetre give 2 cm, or about 0.79 inch.
    if (info_->focalPlaneXResolution != 0 && std::isfinite(info_->focalPlaneXResolution))
        info_->ccdWidth = info_->focalPlaneUnits * largestDimension_ / info_->focalPlaneXResolution;
    // Both values must be present and the range must lie inside the block. The 64-bit sum cannot
    // wrap; otherwise the result keeps 0 for both.
    if (thumbnailOffset_ != 0 && thumbnailLength_ != 0 && uint64_t{thumbnailOffset_} + thumbnailLength_ <= length_) {
        info_->thumbnailOffset = thumbnailOffset_;
        info_->thumbnailLength = thumbnailLength_;
    }
    return true;
}

// Reads in the block's byte order and checks no bounds: the caller must know that the bytes are
// there.
uint32_t ExifReader::Get16(const uint8_t* p) const {
    return motorola_ ? Be16(p) : static_cast<uint32_t>(p[1] << 8 | p[0]);
}

uint32_t ExifReader::Get32(const uint8_t* p) const {
    // Each order has its own high half: the bytes 78 56 34 12 give 0x1234 and 0x5678 in the
    // little-endian case, so 0x12345678.
    return motorola_ ? (Get16(p) << 16 | Get16(p + 2)) : (Get16(p + 2) << 16 | Get16(p));
}

// Gives the first component of a value as a double. Text and undefined bytes give 0, as does a
// field too short for one component, such as one with a count of 0.
double ExifReader::Convert(const uint8_t* value, uint32_t format, uint64_t byteCount) const {
    if (format == 0 || format > 12 || byteCount < kFormatSizes[format]) return 0;
    switch (format) {
        case 1: return value[0];
        // The casts in the signed formats restore the sign: byte 0xFF is -1 here, but 255 in
        // format 1.
        case 6: return static_cast<int8_t>(value[0]);
        case 3: return Get16(value);
        case 8: return static_cast<int16_t>(Get16(value));
        case 4: return Get32(value);
        case 9: return static_cast<int32_t>(Get32(value));
        case 5: {
            const uint32_t denominator = Get32(value + 4);
            // A fraction such as 1/125 becomes 0.008; a zero denominator gives 0, not infinity.
            return denominator == 0 ? 0.0 : static_cast<double>(Get32(value)) / static_cast<double>(denominator);
        }
        case 10: {
            const auto numerator = static_cast<int32_t>(Get32(value));
            const auto denominator = static_cast<int32_t>(Get32(value + 4));
            // Divided as doubles, so the smallest integer over -1 does not overflow.
            return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
        }
        case 11: {
            const uint32_t bits = Get32(value);
            float f;
            // Copies the bits, since Get32 has already put the bytes in the machine's integer
            // order.
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        case 12: {
            // The two 32-bit halves change places with the byte order as well.
            const uint64_t bits = motorola_ ? (uint64_t{Get32(value)} << 32 | Get32(value + 4))
                                            : (uint64_t{Get32(value + 4)} << 32 | Get32(value));
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        default: return 0;
    }
}

// Follows a chain of directories through their next links, while ProcessEntry calls it again for
// nested ones. Both share visited_, so a loop anywhere in the links ends in an error and not in
// endless reading.
bool ExifReader::ProcessDirectory(uint64_t offset, int nesting) {
    while (offset != 0) {
        if (offset >= length_) return Fail("Illegal subdirectory link");
        if (std::find(visited_.begin(), visited_.end(), offset) != visited_.end())
            return Fail("Illegal subdirectory link");
        if (visited_.size() >= kMaxDirectories) return Fail("Too many Exif directories");
        // Recorded before its entries are read, so an entry that points back to its own directory
        // is caught.
        visited_.push_back(static_cast<uint32_t>(offset));
        if (offset + 2 > length_) return Fail("Illegally sized directory");
        const uint32_t entries = Get16(base_ + offset);
        // A count of 2 bytes, then 12 bytes an entry: 10 entries at offset 8 end at 8 + 2 + 120 =
        // 130. One check of the end covers them all.
        const uint64_t end = offset + 2 + uint64_t{entries} * 12;
        if (end > length_) return Fail("Illegally sized directory");
        for (uint32_t i = 0; i < entries; ++i)
            if (!ProcessEntry(base_ + offset + 2 + uint64_t{i} * 12, nesting)) return false;
        // No room for a next link is taken as the end of the chain, not as an error.
        if (end + 4 > length_) return true;
        offset = Get32(base_ + end);
        // A chained directory counts towards the depth like a nested one. At the limit the walk
        // stops quietly and keeps what it has read.
        if (offset != 0 && ++nesting > kMaxNesting) return true;
    }
    return true;
}

// Needs the entry's 12 bytes to be inside the block, as ProcessDirectory checks. False fails the
// whole block; a strange value in a known field mostly does not.
bool ExifReader::ProcessEntry(const uint8_t* entry, int nesting) {
    const uint32_t tag = Get16(entry);
    const uint32_t format = Get16(entry + 2);
    const uint32_t components = Get32(entry + 4);
    if (format == 0 || format > 12) return Fail("Illegal format code in EXIF dir");
    // In 64 bits, as a 32-bit count times 8 can overflow 32.
    const uint64_t byteCount = uint64_t{components} * kFormatSizes[format];
    const uint8_t* value = entry + 8;
    // Up to 4 bytes are stored in the entry itself. A larger value, such as one 8-byte fraction,
    // has its offset there, which must be checked before use.
    if (byteCount > 4) {
        const uint32_t at = Get32(entry + 8);
        if (uint64_t{at} + byteCount > length_) return Fail("Illegal pointer offset value in EXIF.");
        value = base_ + at;
    }
    const double number = Convert(value, format, byteCount);
    ExifInfo& info = *info_;
    switch (tag) {
        case kTagMake: CopyText(info.cameraMake, sizeof info.cameraMake, value, byteCount); break;
        case kTagModel: CopyText(info.cameraModel, sizeof info.cameraModel, value, byteCount); break;
        case kTagDateTimeOriginal: CopyText(info.dateTime, sizeof info.dateTime, value, byteCount); break;
        case kTagExifVersion: CopyText(info.version, sizeof info.version, value, byteCount); break;
        case kTagOrientation: {
            const int32_t orientation = ToInt(number);
            if (orientation < 1 || orientation > 8) {
                // Noted as an error text, but the block stays valid and the orientation reads as
                // 0.
                lastError_ = "Undefined rotation value";
                info.orientation = 0;
            } else {
                info.orientation = orientation;
            }
            break;
        }
        case kTagXResolution: info.xResolution = number; break;
        case kTagYResolution: info.yResolution = number; break;
        case kTagResolutionUnit:
            if (const double factor = UnitFactor(number); factor > 0) info.resolutionUnit = factor;
            break;
        // Kept aside until ParseExif has both halves and can check them together.
        case kTagThumbnailOffset: thumbnailOffset_ = ToUnsigned(number); break;
        case kTagThumbnailLength: thumbnailLength_ = ToUnsigned(number); break;
        case kTagExposureTime: info.exposureTime = number; break;
        case kTagFNumber: info.fNumber = number; break;
        case kTagExposureProgram: info.exposureProgram = ToInt(number); break;
        case kTagIso: info.iso = ToInt(number); break;
        case kTagCompressedBitsPerPixel: info.compressedBitsPerPixel = number; break;
        case kTagShutterSpeed:
            // The value is a base-2 logarithm: 7 gives 1/128 second. It stands in until an
            // exposure time is found, and a direct one replaces it whichever comes first.
            if (info.exposureTime == 0) info.exposureTime = 1.0 / std::exp2(number);
            break;
        case kTagAperture:
        case kTagMaxAperture:
            // Also logarithmic, in half steps: 4 gives 2^2, f/4. A number already known is kept.
            if (info.fNumber == 0) info.fNumber = std::exp2(number / 2);
            break;
        case kTagBrightness: info.brightness = number; break;
        case kTagExposureBias: info.exposureBias = number; break;
        case kTagSubjectDistance: info.distance = number; break;
        case kTagMeteringMode: info.meteringMode = ToInt(number); break;
        case kTagLightSource: info.lightSource = ToInt(number); break;
        // Any of the low three bits counts as used: 0x19 gives 1 and is true, 0x10 gives 0 and is
        // false.
        case kTagFlash: info.flashUsed = (ToInt(number) & 7) != 0; break;
        case kTagFocalLength: info.focalLength = number; break;
        // Replaces a comment stored earlier, for instance from a comment segment.
        case kTagUserComment: {
            uint64_t start = 0;
            if (byteCount >= 5 && std::memcmp(value, "ASCII", 5) == 0) {
                start = byteCount;
                // Looks for the text behind the padded character-code name: in "ASCII", three zero
                // bytes and "Hi", it starts at 8.
                for (uint64_t a = 5; a < std::min<uint64_t>(10, byteCount); ++a)
                    if (value[a] != 0 && value[a] != ' ') {
                        start = a;
                        break;
                    }
            }
            uint64_t end = byteCount;
            while (end > start && value[end - 1] == ' ') --end;
            // CopyText clears just the 200 bytes it is given, so the rest of a longer earlier
            // comment has to be wiped here.
            std::memset(info.comment, 0, sizeof info.comment);
            CopyText(info.comment, 200, value + start, end - start);
            break;
        }
        case kTagExifImageWidth:
        case kTagExifImageHeight:
            // Keeps the larger of width and height in whichever order they come. An infinite value
            // would spoil the sensor width computed from it.
            if (std::isfinite(number) && number > largestDimension_) largestDimension_ = number;
            break;
        case kTagFocalPlaneXResolution: info.focalPlaneXResolution = number; break;
        case kTagFocalPlaneYResolution: info.focalPlaneYResolution = number; break;
        case kTagFocalPlaneUnit:
            if (const double factor = UnitFactor(number); factor > 0) info.focalPlaneUnits = factor;
            break;
        case kTagExifOffset:
        case kTagInteropOffset:
            // Get32 below reads 4 bytes, so a shorter value cannot be a link.
            if (byteCount < 4) return Fail("Illegal subdirectory link");
            // Too deep a directory is passed over without an error, and the remaining entries are
            // still read.
            if (nesting + 1 > kMaxNesting) break;
            if (!ProcessDirectory(Get32(value), nesting + 1)) return false;
            break;
        // Other tags are ignored, though their format and range had to be valid to get this far.
        default: break;
    }
    return true;
}

}  // namespace image
