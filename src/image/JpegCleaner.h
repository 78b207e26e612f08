#pragma once
// Lossless JPEG shrinking: the DCT coefficients are copied into a new JPEG
// with optimised Huffman tables and without the markers the picture does
// not need (Exif, comments, application data).

#include <cstdint>

namespace image {

class ImageFile;

// Cleans the JPEG in data[0, size). When the result is smaller its bytes
// replace the start of the buffer and the new size is answered; otherwise
// (and on every failure) 0, with the buffer unchanged.
uint64_t CleanJpeg(uint8_t* data, uint64_t size);

// Copies the JPEG in `input` to `output` losslessly with optimised tables:
// 0 on success, 1 on failure (the text goes to standard error through
// Diagnose).
int TranscodeJpeg(ImageFile* input, ImageFile* output);

}  // namespace image
