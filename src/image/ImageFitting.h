#pragma once
// Images for the book: reading an image file's size, fitting an image file
// into a byte budget as GIF or JPEG (or the small BMP it already is), and
// thumbnails of a requested size. All work is done in memory; failures are
// answers (false, null, 0), never reports.
//
// The file-level functions (ReadImageSize, LoadImageForBook,
// ResizeImageFile, ReadImageFileBytes, AppendThumbnailSuffix) use core's
// String and files and belong to the thread that owns them. The byte-level
// ones (FitImageToBudget, ResizeImageBytes, the two encoders,
// CountDistinctColors, ProbeImageSize) touch nothing but their arguments and
// may run on any thread.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "core/String.h"
#include "image/RasterImage.h"

namespace image {

struct FreeDeleter {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
// Image bytes from malloc; the holder frees them with std::free.
using ImageBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// The budget that means "no limit".
constexpr uint32_t kNoBudgetLimit = 0x7FFFFFFF;
// What a stored GIF must leave free of its budget.
constexpr uint64_t kGifBudgetReserve = 266;
// Files of this size or more are refused.
constexpr uint64_t kLargestImageFile = 0x80000000ull;
// Each fitting loop gives up after this many rounds.
constexpr int32_t kMaxFitRounds = 32;

// The pixel size of an image file; false when it cannot be decoded.
bool ReadImageSize(const core::String& fileName, int32_t& width, int32_t& height);

// The whole file in a new buffer. False (null, 0) for a missing path, a
// folder, an empty file, a file of 2 GiB or more, or one that cannot be
// read whole.
bool ReadImageFileBytes(const core::String& fileName, ImageBuffer& data, uint64_t& size);

// Reads the file and fits it into `budget` bytes (FitImageToBudget).
// `format` is the stored format: 1 BMP, 2 GIF, 3 JPEG. On failure the data
// is null and the size 0.
bool LoadImageForBook(const core::String& fileName, ImageBuffer& data, uint64_t& size, uint32_t& format,
                      uint32_t budget, bool jpegAllowed);

// Fits the image in data[0, size) into the budget: a small BMP of at most 8
// bits is kept, a JPEG is cleaned and re-encoded (the smaller kept), a GIF of
// one frame that leaves 266 bytes of the budget is kept, an animated GIF is
// cut to its first frame, a PNG of at most 256 colours (or anything when
// JPEG is not allowed) becomes a GIF, the rest a JPEG. The buffer is
// replaced as needed. When nothing decodes: format 0, false and the buffer
// untouched; on a later failure the data is null.
bool FitImageToBudget(ImageBuffer& data, uint64_t& size, uint32_t& format, uint32_t budget, bool jpegAllowed);

// Encodes a copy of the image as JPEG within the budget: the quality falls
// from 80 towards 40 first, then the picture shrinks by the square root of
// the size ratio (aiming at 90 % of the budget) and grows back, at most
// twice, when a result falls below 80 %. False after 32 rounds, or when a
// 1 x 1 picture at quality 40 is still too big.
bool EncodeJpegWithinBudget(const RasterImage& image, ImageBuffer& data, uint64_t& size, uint32_t budget);

// The same with the scale alone, as a 256-colour GIF. `size` brings the
// estimate the first scale is computed from (0: full size) and takes the
// result's size.
bool EncodeGifWithinBudget(const RasterImage& image, ImageBuffer& data, uint64_t& size, uint32_t budget);

// Raises the image to 24 bits (a lasting change) and counts its colours.
uint32_t CountDistinctColors(RasterImage& image);

// A thumbnail of the file for the requested width and/or height (0 when
// not given; 1 to 65,535 otherwise), encoded as `format` (2 GIF or 3 JPEG)
// within the budget; on success the name gets "_thumb<W>x<H>" before its
// extension. A thumbnail may hold as many pixels as the picture, or
// 2,048 x 2,048 when that is more; a larger one fails. On failure the data
// is null, the size 0 and the name as it was.
bool ResizeImageFile(core::String& fileName, ImageBuffer& data, uint64_t& size, uint32_t format, uint32_t budget,
                     int32_t width, int32_t height);
// The picture work of ResizeImageFile on bytes already read.
bool ResizeImageBytes(const uint8_t* bytes, uint64_t byteCount, ImageBuffer& data, uint64_t& size, uint32_t format,
                      uint32_t budget, int32_t width, int32_t height);
// "_thumb" + width + "x" + height before the extension of the last path
// segment, or at the end of a name without one.
bool AppendThumbnailSuffix(core::String& fileName, int32_t width, int32_t height);

// The pixel size a BMP, GIF, PNG or JPEG file declares in its header,
// without decoding it; false for anything else.
bool ProbeImageSize(const uint8_t* bytes, uint64_t size, int32_t& width, int32_t& height);

// One round of a fitting loop, for tests: 'J' JPEG or 'G' GIF, the quality
// (0 for GIF) and scale used, the encoded picture's size and byte count.
struct FitRound {
    char encoder = 0;
    double quality = 0;
    double scale = 1;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t size = 0;
};
using FitRoundTrace = std::function<void(const FitRound&)>;
// Installs a trace of the rounds run on this thread; answers the old one.
FitRoundTrace SetFitRoundTrace(FitRoundTrace trace);

}  // namespace image
