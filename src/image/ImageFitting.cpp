#include "image/ImageFitting.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/FileHandle.h"
#include "core/Folders.h"
#include "image/Codecs.h"
#include "image/ImageDiagnostics.h"
#include "image/ImageFile.h"
#include "image/JpegCleaner.h"

namespace image {

namespace {

constexpr double kTopQuality = 80;
constexpr double kLowestQuality = 40;
constexpr int32_t kLargestSide = 65535;
// A thumbnail costs time and memory in proportion to its own pixels, which
// a few bytes of markup ask for. It may hold as many as its picture, which
// were paid for in decoding, or up to 2,048 x 2,048 when it enlarges a
// smaller one; a larger request is refused.
constexpr uint64_t kLargestEnlargedThumbnail = uint64_t{2048} * 2048;

bool ThumbnailSizeAllowed(const RasterImage& picture, int64_t width, int64_t height) {
    const uint64_t own = uint64_t(picture.Width()) * uint64_t(picture.Height());
    return uint64_t(width) * uint64_t(height) <= std::max(own, kLargestEnlargedThumbnail);
}

thread_local FitRoundTrace* tTrace = nullptr;

void Trace(char encoder, double quality, double scale, int32_t width, int32_t height, uint64_t size) {
    if (tTrace && *tTrace) (*tTrace)(FitRound{encoder, quality, scale, width, height, size});
}

// The name as UTF-16 units, without a terminator.
std::u16string Utf16Name(const core::String& name) {
    core::String copy(name);
    if (copy.IsEmpty()) return {};
    if (!copy.ToUtf16() || copy.Kind() != core::kKindUtf16 || !copy.Units()) return {};
    return std::u16string(copy.Units(), static_cast<size_t>(copy.Length()) / 2);
}

bool EncodeToBuffer(RasterImage& image, uint32_t format, ImageBuffer& data, uint64_t& size) {
    uint8_t* bytes = nullptr;
    size = 0;
    const bool ok = image.EncodeBuffer(bytes, size, format);
    data.reset(ok ? bytes : nullptr);
    if (!ok) size = 0;
    return ok;
}

// A side scaled by s, never below 1.
int32_t ScaledSide(int32_t side, double scale) {
    const double scaled = std::trunc(static_cast<double>(side) * scale);
    return scaled < 1 ? 1 : static_cast<int32_t>(std::min<double>(scaled, side));
}

// A JPEG of this size or more is cleaned on a thread of its own while it is
// re-encoded.
constexpr uint64_t kSideBySideBytes = 256 * 1024;

// Runs `beside` on a thread of its own while `work` runs on this one when
// `together` is set and a thread can be made, else one after the other.
// What they print is passed on afterwards from this thread, beside's first,
// as if they had run one after the other; what either throws is thrown
// again once both have ended.
template <class Beside, class Work>
void RunBeside(bool together, Beside&& beside, Work&& work) {
    std::exception_ptr besideError;
    std::vector<CapturedDiagnostic> besideTexts, workTexts;
    std::thread thread;
    if (together) {
        try {
            thread = std::thread([&] {
                ScopedDiagnosticCapture capture(besideTexts);
                try {
                    beside();
                } catch (...) {
                    besideError = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
        }
    }
    if (!thread.joinable()) {
        beside();
        work();
        return;
    }
    std::exception_ptr workError;
    {
        ScopedDiagnosticCapture capture(workTexts);
        try {
            work();
        } catch (...) {
            workError = std::current_exception();
        }
    }
    thread.join();
    for (const auto* texts : {&besideTexts, &workTexts})
        for (const CapturedDiagnostic& text : *texts) Diagnose(text.stream, text.text);
    if (besideError) std::rethrow_exception(besideError);
    if (workError) std::rethrow_exception(workError);
}

// What the rounds are made from: the decoded picture and, for a JPEG, the
// file's bytes, from which a reduced round decodes at the smallest DCT scale
// that still holds its size and resamples from there. That decode is kept
// for the rounds after it that it holds.
struct RoundSource {
    explicit RoundSource(const RasterImage& picture) : image(picture) {}
    const RasterImage& image;
    // A JPEG of one scan; a progressive one is decoded whole at any scale,
    // which costs more than resampling the picture already decoded.
    const uint8_t* jpeg = nullptr;
    uint64_t jpegSize = 0;
    RasterImage reduced;
};

// The size a decode at `eighths` / 8 gives (libjpeg rounds up).
int32_t EighthsOf(int32_t side, int32_t eighths) { return static_cast<int32_t>((int64_t{side} * eighths + 7) / 8); }

// The JPEG decoded at the smallest scale that holds width x height, with
// the resolution of the full decode (a cleaned file has lost its Exif).
const RasterImage* ReducedPicture(RoundSource& source, int32_t width, int32_t height) {
    const RasterImage& full = source.image;
    int32_t eighths = 1;
    while (eighths < 8 && (EighthsOf(full.Width(), eighths) < width || EighthsOf(full.Height(), eighths) < height))
        ++eighths;
    if (eighths == 8) return &full;
    // A kept decode that holds the size serves: decoding costs more than
    // resampling a little more (a progressive file is decoded whole).
    RasterImage& reduced = source.reduced;
    if (reduced.Width() >= width && reduced.Height() >= height) return &reduced;
    ImageMemoryFile file(const_cast<uint8_t*>(source.jpeg), source.jpegSize);
    RasterImage decoded(kFormatJpeg);
    bool ok = false;
    {
        // The full decode of the same file has printed what there is to say.
        std::vector<CapturedDiagnostic> repeated;
        ScopedDiagnosticCapture quiet(repeated);
        ok = JpegCodec::DecodeAtLeast(file, decoded, width, height);
    }
    if (!ok || decoded.Width() < width || decoded.Height() < height || decoded.BitsPerPixel() != full.BitsPerPixel())
        return &full;
    decoded.SetHorizontalDpi(full.HorizontalDpi());
    decoded.SetVerticalDpi(full.VerticalDpi());
    if (full.HasGreyRampPalette()) decoded.SetGreyRamp();
    if (!decoded.MoveBuffersTo(reduced)) return &full;
    return &reduced;
}

// One round's picture: the source rescaled straight into it when s < 1;
// otherwise a fresh copy, or, for an encoder that only reads it, the
// source's own pixels lent.
bool RoundPicture(RoundSource& source, double scale, bool onlyRead, RasterImage& picture, int32_t& width,
                  int32_t& height) {
    const RasterImage& image = source.image;
    width = image.Width();
    height = image.Height();
    if (scale < 1) {
        width = ScaledSide(image.Width(), scale);
        height = ScaledSide(image.Height(), scale);
        const RasterImage* from = source.jpeg ? ReducedPicture(source, width, height) : &image;
        return picture.RescaleFrom(*from, width, height);
    }
    if (onlyRead) {
        // The borrower changes nothing of the source but its own settings.
        const_cast<RasterImage&>(image).LendBuffers(picture);
        return true;
    }
    return picture.CopyFrom(image, true, true);
}

// The loops' common bookkeeping of too-small results.
struct TooSmallRecord {
    int32_t count = 0;
    uint64_t best = 0;
    double scale = 1;
    double quality = kTopQuality;
};

bool JpegLoop(RoundSource& source, ImageBuffer& data, uint64_t& size, uint32_t budget, ImageBuffer* firstRound,
              uint64_t firstSize) {
    const RasterImage& image = source.image;
    data.reset();
    size = 0;
    const double lowTarget = std::trunc(0.8 * budget);
    const double target = 0.9 * budget;
    double quality = kTopQuality;
    double scale = 1;
    TooSmallRecord small;
    for (int32_t round = 0; round < kMaxFitRounds; ++round) {
        ImageBuffer out;
        uint64_t result = 0;
        int32_t width = image.Width(), height = image.Height();
        if (round == 0 && firstRound && *firstRound) {
            out = std::move(*firstRound);
            result = firstSize;
        } else {
            RasterImage copy;
            if (!RoundPicture(source, scale, true, copy, width, height)) return false;
            copy.Info().jpegQuality = static_cast<uint8_t>(std::trunc(quality));
            if (!EncodeToBuffer(copy, kFormatJpeg, out, result)) return false;
        }
        Trace('J', std::trunc(quality), scale, width, height, result);
        const bool within = result <= budget;
        if (within && (static_cast<double>(result) >= lowTarget || scale == 1 || quality == kTopQuality)) {
            data = std::move(out);
            size = result;
            return true;
        }
        if (small.count >= 2) {
            if (within) {
                data = std::move(out);
                size = result;
                return true;
            }
            if (quality > kLowestQuality) {
                quality = small.quality;
            } else {
                scale = small.scale;
            }
            continue;
        }
        // Nothing is left to take away.
        if (!within && quality <= kLowestQuality && width <= 1 && height <= 1) return false;
        const double usedScale = scale, usedQuality = quality;
        if (quality > kLowestQuality) {
            quality = std::clamp(quality * target / static_cast<double>(result), kLowestQuality, kTopQuality);
        } else {
            scale = std::min(1.0, scale * std::sqrt(target / static_cast<double>(result)));
        }
        if (within) {
            ++small.count;
            if (result > small.best) small = {small.count, result, usedScale, usedQuality};
        }
    }
    return false;
}

bool GifLoop(RoundSource& source, ImageBuffer& data, uint64_t& size, uint32_t budget) {
    const uint64_t estimate = size;
    data.reset();
    size = 0;
    const double lowTarget = std::trunc(0.8 * budget);
    const double target = 0.9 * budget;
    double scale = estimate == 0 ? 1 : std::min(1.0, std::sqrt(target / static_cast<double>(estimate)));
    TooSmallRecord small;
    for (int32_t round = 0; round < kMaxFitRounds; ++round) {
        RasterImage copy;
        int32_t width = 0, height = 0;
        if (!RoundPicture(source, scale, false, copy, width, height)) return false;
        // A grey ramp of 1 or 4 bits cannot be reduced as it is.
        if (copy.BitsPerPixel() < 8 && !copy.RaiseBitDepth()) return false;
        if (!copy.ReduceToPalette(256)) return false;
        ImageBuffer out;
        uint64_t result = 0;
        if (!EncodeToBuffer(copy, kFormatGif, out, result)) return false;
        Trace('G', 0, scale, width, height, result);
        const bool within = result <= budget;
        if (within && (static_cast<double>(result) >= lowTarget || scale == 1)) {
            data = std::move(out);
            size = result;
            return true;
        }
        if (small.count >= 2) {
            if (within) {
                data = std::move(out);
                size = result;
                return true;
            }
            scale = small.scale;
            continue;
        }
        if (!within && width <= 1 && height <= 1) return false;
        const double usedScale = scale;
        scale = std::min(1.0, scale * std::sqrt(target / static_cast<double>(result)));
        if (within) {
            ++small.count;
            if (result > small.best) small = {small.count, result, usedScale, 0};
        }
    }
    return false;
}

// The picture in the buffer; a JPEG is decoded straight by its codec, to
// count the floor under its clean on the way. Anything else, or a JPEG its
// codec refuses, goes through every decoder as always (which then says
// what the refused attempt would have said).
bool DecodeForFitting(const uint8_t* bytes, uint64_t size, RasterImage& image, JpegCleanFloor& floor) {
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        ImageMemoryFile file(const_cast<uint8_t*>(bytes), size);
        RasterImage decoded(kFormatJpeg);
        std::vector<CapturedDiagnostic> texts;
        bool ok = false;
        {
            ScopedDiagnosticCapture capture(texts);
            ok = JpegCodec::DecodeAtLeast(file, decoded, 0, 0, &floor) && decoded.MoveBuffersTo(image);
        }
        if (ok) {
            for (const CapturedDiagnostic& text : texts) Diagnose(text.stream, text.text);
            return true;
        }
        floor.known = false;
    }
    return image.DecodeBuffer(bytes, size);
}

// Runs `work`, answering false when memory runs out inside it.
template <class Work>
bool NoThrow(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

uint32_t Big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t Little32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint32_t Little16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }

// The frame marker of a JPEG (0 when none is found before the scan).
uint8_t JpegFrameMarker(const uint8_t* bytes, uint64_t size, int32_t& width, int32_t& height) {
    uint64_t at = 2;
    while (at + 4 <= size) {
        if (bytes[at] != 0xFF) return 0;
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const uint64_t length = uint64_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2) return 0;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > size) return 0;
            height = int32_t(uint32_t(bytes[at + 5]) << 8 | bytes[at + 6]);
            width = int32_t(uint32_t(bytes[at + 7]) << 8 | bytes[at + 8]);
            return marker;
        }
        if (marker == 0xDA || marker == 0xD9) return 0;
        at += 2 + length;
    }
    return 0;
}

bool ProbeJpeg(const uint8_t* bytes, uint64_t size, int32_t& width, int32_t& height) {
    return JpegFrameMarker(bytes, size, width, height) != 0;
}

// Progressive frames: SOF2, SOF6, SOF10 and SOF14.
bool IsProgressiveJpeg(const uint8_t* bytes, uint64_t size) {
    int32_t width = 0, height = 0;
    const uint8_t marker = JpegFrameMarker(bytes, size, width, height);
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

}  // namespace

FitRoundTrace SetFitRoundTrace(FitRoundTrace trace) {
    thread_local FitRoundTrace installed;
    FitRoundTrace old = std::exchange(installed, std::move(trace));
    tTrace = &installed;
    return old;
}

bool ReadImageSize(const core::String& fileName, int32_t& width, int32_t& height) {
    const std::u16string name = Utf16Name(fileName);
    if (name.empty()) return false;
    RasterImage image;
    if (!NoThrow([&] { return image.Load(name); })) return false;
    width = image.Width();
    height = image.Height();
    return true;
}

bool ReadImageFileBytes(const core::String& fileName, ImageBuffer& data, uint64_t& size) {
    data.reset();
    size = 0;
    core::FileAttributeData attributes;
    if (!core::GetFileAttributesOf(fileName, attributes)) return false;
    if (attributes.attributes & core::kFileAttributeDirectory) return false;
    if (attributes.size == 0 || attributes.size >= kLargestImageFile) return false;
    core::FileHandle file(fileName, core::kFlagsReadInput);
    if (!file.IsOpen()) return false;
    const uint32_t count = static_cast<uint32_t>(attributes.size);
    ImageBuffer bytes(static_cast<uint8_t*>(std::malloc(count)));
    if (!bytes || file.Read(bytes.get(), count) != count) return false;
    file.Close();
    data = std::move(bytes);
    size = count;
    return true;
}

bool LoadImageForBook(const core::String& fileName, ImageBuffer& data, uint64_t& size, uint32_t& format,
                      uint32_t budget, bool jpegAllowed) {
    format = kFormatUnknown;
    if (!ReadImageFileBytes(fileName, data, size)) return false;
    if (FitImageToBudget(data, size, format, budget, jpegAllowed)) return true;
    data.reset();
    size = 0;
    return false;
}

bool FitImageToBudget(ImageBuffer& data, uint64_t& size, uint32_t& format, uint32_t budget, bool jpegAllowed) {
    format = kFormatUnknown;
    const bool fitted = NoThrow([&] {
        // 1-2: decoded, or left alone. A JPEG's decode also says how small
        // its clean could come out.
        RasterImage image;
        JpegCleanFloor cleanFloor;
        cleanFloor.limit = budget;
        if (!data || size == 0 || !DecodeForFitting(data.get(), size, image, cleanFloor)) {
            format = kFormatUnknown;
            return false;
        }
        format = image.Format();

        // 3: a small BMP of at most 8 bits is stored as it is.
        if (format == kFormatBmp && size <= budget && image.BitsPerPixel() <= 8) return true;

        // 4: a JPEG cleaned, then re-encoded at its quality; the smaller wins.
        // The re-encoding is kept: it is the JPEG loop's first round.
        ImageBuffer firstRound;
        uint64_t firstSize = 0;
        // A JPEG's (cleaned) bytes, for the reduced rounds.
        ImageBuffer jpeg;
        uint64_t jpegSize = 0;
        const uint32_t decodedBits = image.BitsPerPixel();
        const uint8_t decodedQuality = image.Info().jpegQuality;
        if (format == kFormatJpeg && jpegAllowed) {
            // The cleaning works on the file's bytes and the re-encoding on
            // the decoded picture: a large photo has them run side by side.
            uint64_t cleaned = 0;
            ImageBuffer again;
            uint64_t againSize = 0;
            bool encoded = false;
            const bool reencode = budget != kNoBudgetLimit;
            // A clean that cannot come within the budget changes nothing:
            // kept or not, the file is over it, and the re-encoding goes on
            // to the rounds either way (both files decode alike).
            const bool clean = !reencode || !cleanFloor.known || cleanFloor.bytes <= budget;
            RunBeside(
                clean && reencode && size >= kSideBySideBytes,
                [&] { cleaned = clean ? CleanJpeg(data.get(), size) : 0; },
                [&] { encoded = reencode && EncodeToBuffer(image, kFormatJpeg, again, againSize); });
            if (cleaned != 0 && cleaned < size) size = cleaned;
            if (!reencode) return true;
            if (!encoded) {
                data.reset();
                size = 0;
                return false;
            }
            if (againSize <= size) {
                std::swap(data, again);
                std::swap(size, againSize);
                if (size <= budget) return true;
                // The kept encoding is the re-encoding itself.
                firstRound = std::move(data);
                firstSize = size;
                jpeg = std::move(again);
                jpegSize = againSize;
            } else {
                firstRound = std::move(again);
                firstSize = againSize;
            }
            if (size <= budget) return true;
        }

        // 5: a GIF of one frame that leaves room for the reserve.
        const uint64_t reserve = kGifBudgetReserve;
        if (format == kFormatGif && image.Info().frameCount == 1 && size + reserve <= budget) return true;

        // The bytes as read go: from here on the picture is encoded anew. A
        // JPEG's are kept, to be decoded again at a smaller scale.
        if (format == kFormatJpeg && !jpeg) {
            jpeg = std::move(data);
            jpegSize = size;
        }
        data.reset();

        // 7: an animated GIF keeps its first frame.
        if (format == kFormatGif && image.Info().frameCount > 1) {
            RasterImage first;
            ImageBuffer encoded;
            uint64_t encodedSize = 0;
            if (first.CopyFrom(image, true, true) && EncodeToBuffer(first, kFormatGif, encoded, encodedSize)) {
                size = encodedSize;
                if (encodedSize + reserve <= budget) {
                    data = std::move(encoded);
                    return true;
                }
            }
        }

        // 8: colour pictures in 24 bits.
        if (!image.HasGreyRampPalette()) image.RaiseBitDepth();

        // 9: GIF for PNG drawings and whenever JPEG is not allowed.
        const bool gif = (format == kFormatPng && CountDistinctColors(image) <= 256) || !jpegAllowed;

        // Anything else becomes a JPEG, its quality and size lowered until it
        // fits; a one-scan JPEG's reduced rounds resample a scaled decode.
        RoundSource source(image);
        if (jpeg && !IsProgressiveJpeg(jpeg.get(), jpegSize)) {
            source.jpeg = jpeg.get();
            source.jpegSize = jpegSize;
        } else {
            jpeg.reset();  // no use for the bytes of a progressive file
        }
        if (!gif) {
            format = kFormatJpeg;
            const bool reuse = firstRound && image.BitsPerPixel() == decodedBits && decodedQuality == kTopQuality;
            return JpegLoop(source, data, size, budget, reuse ? &firstRound : nullptr, firstSize);
        }
        if (format != kFormatGif) {
            format = kFormatGif;
            size = static_cast<uint64_t>(image.Width()) * static_cast<uint64_t>(image.Height()) / 3;
        }
        if (budget < reserve) {
            size = 0;
            return false;
        }
        return GifLoop(source, data, size, static_cast<uint32_t>(budget - reserve));
    });
    // Once decoded, a failure leaves nothing behind.
    if (!fitted && format != kFormatUnknown) {
        data.reset();
        size = 0;
    }
    return fitted;
}

bool EncodeJpegWithinBudget(const RasterImage& image, ImageBuffer& data, uint64_t& size, uint32_t budget) {
    RoundSource source(image);
    return NoThrow([&] { return JpegLoop(source, data, size, budget, nullptr, 0); });
}

bool EncodeGifWithinBudget(const RasterImage& image, ImageBuffer& data, uint64_t& size, uint32_t budget) {
    RoundSource source(image);
    return NoThrow([&] { return GifLoop(source, data, size, budget); });
}

uint32_t CountDistinctColors(RasterImage& image) {
    if (image.Width() <= 0 || !image.RaiseBitDepth()) return 0;
    // One bit for each of the 2^24 colours: 2 MB.
    std::vector<uint64_t> seen(size_t(1) << 18, 0);
    uint32_t count = 0;
    for (int32_t y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.PixelRow(y);
        for (int32_t x = 0; x < image.Width(); ++x) {
            const uint8_t* p = row + 3 * static_cast<size_t>(x);
            const uint32_t colour = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            uint64_t& word = seen[colour >> 6];
            const uint64_t bit = uint64_t(1) << (colour & 63);
            if (!(word & bit)) {
                word |= bit;
                ++count;
            }
        }
    }
    return count;
}

bool ResizeImageFile(core::String& fileName, ImageBuffer& data, uint64_t& size, uint32_t format, uint32_t budget,
                     int32_t width, int32_t height) {
    ImageBuffer bytes;
    uint64_t count = 0;
    data.reset();
    size = 0;
    if (!ReadImageFileBytes(fileName, bytes, count)) return false;
    if (!ResizeImageBytes(bytes.get(), count, data, size, format, budget, width, height)) return false;
    bytes.reset();
    if (!AppendThumbnailSuffix(fileName, width, height)) {
        data.reset();
        size = 0;
        return false;
    }
    return true;
}

bool ResizeImageBytes(const uint8_t* bytes, uint64_t byteCount, ImageBuffer& data, uint64_t& size, uint32_t format,
                      uint32_t budget, int32_t width, int32_t height) {
    data.reset();
    size = 0;
    if (format != kFormatGif && format != kFormatJpeg) return false;
    if (width < 0 || height < 0 || width > kLargestSide || height > kLargestSide || (width == 0 && height == 0)) {
        return false;
    }
    return NoThrow([&] {
        RasterImage image;
        if (!bytes || byteCount == 0 || !image.DecodeBuffer(bytes, byteCount)) return false;
        if (!image.HasGreyRampPalette()) image.RaiseBitDepth();
        const bool gif = format == kFormatGif;
        if (!gif) image.Info().jpegQuality = 80;
        const int32_t w = image.Width(), h = image.Height();
        bool box = false, resampled = false;
        if (width == 0 || height == 0) {
            const double side = width == 0 ? std::trunc(double(w) * height / h + 0.5)
                                           : std::trunc(double(h) * width / w + 0.5);
            if (side < 1 || side > kLargestSide) return false;
            const int32_t newWidth = width == 0 ? static_cast<int32_t>(side) : width;
            const int32_t newHeight = width == 0 ? height : static_cast<int32_t>(side);
            if (!ThumbnailSizeAllowed(image, newWidth, newHeight) || !image.Rescale(newWidth, newHeight)) return false;
        } else {
            // The canvas holds the whole box, whatever the picture fills.
            if (!ThumbnailSizeAllowed(image, width, height)) return false;
            box = true;
            const float ratioWidth = float(width) / float(w);
            const float ratioHeight = float(height) / float(h);
            if (ratioHeight > ratioWidth) {
                if (width != w) {
                    const double newHeight = std::trunc(double(h) * ratioWidth + 0.5);
                    if (newHeight < 1 || newHeight > kLargestSide) return false;
                    if (!image.Rescale(width, static_cast<int32_t>(newHeight))) return false;
                    resampled = true;
                }
            } else if (height != h) {
                const double newWidth = std::trunc(double(w) * ratioHeight + 0.5);
                if (newWidth < 1 || newWidth > kLargestSide) return false;
                if (!image.Rescale(static_cast<int32_t>(newWidth), height)) return false;
                resampled = true;
            }
        }
        // Only a resample that fills the box skips the letterbox.
        const bool fills = !box || (resampled && image.Width() == width && image.Height() == height);
        if (gif) {
            if (image.BitsPerPixel() < 8 && !image.RaiseBitDepth()) return false;
            if (fills) {
                if (!image.ReduceToPalette(256)) return false;
            } else {
                if (!image.ReduceToPalette(255)) return false;
                if (!image.CentreInCanvas(width, height, image.GetPaletteEntry(0))) return false;
                image.WritePaletteEntry(255, 0, 0, 0);
                image.SetTransparentIndex(255);
            }
        } else if (!fills) {
            // A JPEG box: the picture on a black canvas, in full colour.
            if (!image.CentreInCanvas(width, height, RgbQuad{})) return false;
        }
        ImageBuffer out;
        uint64_t outSize = 0;
        if (!EncodeToBuffer(image, format, out, outSize) || outSize > budget) return false;
        data = std::move(out);
        size = outSize;
        return true;
    });
}

bool AppendThumbnailSuffix(core::String& fileName, int32_t width, int32_t height) {
    std::u16string name = Utf16Name(fileName);
    if (name.empty()) return false;
    const size_t slash = name.find_last_of(u"/\\");
    const size_t segment = slash == std::u16string::npos ? 0 : slash + 1;
    size_t dot = name.find_last_of(u'.');
    if (dot == std::u16string::npos || dot < segment) dot = name.size();
    const std::string digits = "_thumb" + std::to_string(width) + "x" + std::to_string(height);
    const std::u16string suffix(digits.begin(), digits.end());
    name.insert(dot, suffix);
    core::String renamed(name.c_str());
    if (renamed.LastError() != 0) return false;
    fileName = renamed;
    return true;
}

bool ProbeImageSize(const uint8_t* bytes, uint64_t size, int32_t& width, int32_t& height) {
    width = height = 0;
    if (!bytes) return false;
    if (size >= 26 && bytes[0] == 'B' && bytes[1] == 'M') {
        const uint32_t header = Little32(bytes + 14);
        if (header == 12) {
            width = int32_t(Little16(bytes + 18));
            height = int32_t(Little16(bytes + 20));
        } else {
            width = int32_t(Little32(bytes + 18));
            const int32_t h = int32_t(Little32(bytes + 22));
            height = h == INT32_MIN ? 0 : h < 0 ? -h : h;
        }
        return width > 0 && height > 0;
    }
    if (size >= 10 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F') {
        width = int32_t(Little16(bytes + 6));
        height = int32_t(Little16(bytes + 8));
        return true;
    }
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 24 && std::equal(kPng, kPng + 8, bytes)) {
        const uint32_t w = Big32(bytes + 16), h = Big32(bytes + 20);
        if (w > INT32_MAX || h > INT32_MAX) return false;
        width = int32_t(w);
        height = int32_t(h);
        return true;
    }
    if (size >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) return ProbeJpeg(bytes, size, width, height);
    return false;
}

}  // namespace image
