#pragma once
// Shared by the JPEG codec and the cleaner: libjpeg's source and destination
// managers over an ImageFile, the error manager that jumps back to the
// caller of setjmp, and the scan-count guard. Internal to the library.

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace image {
class ImageFile;
}

namespace image::detail {

constexpr int kJpegMaxScans = 500;

// libjpeg's standard error manager whose exit routine formats the message
// into `message` and jumps to `jump`; warnings are dropped.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf* jump;
    char message[JMSG_LENGTH_MAX];
    bool hasMessage;
};

// Installs the manager on `cinfo` (before jpeg_create_*).
jpeg_error_mgr* InitJpegErrors(JpegErrorManager& manager, std::jmp_buf* jump);

// A progress monitor that fails a file of more than kJpegMaxScans scans.
struct JpegScanGuard {
    jpeg_progress_mgr pub;
};
void InstallScanGuard(j_decompress_ptr cinfo, JpegScanGuard& guard);

// Reads the file in 4,096-byte steps; an empty file is libjpeg's "empty
// input" error, a file that ends early gets a fake end-of-image marker.
void UseJpegSource(j_decompress_ptr cinfo, ImageFile& file);
// Writes 4,096-byte blocks; a short write or a failed flush is libjpeg's
// file-write error.
void UseJpegDestination(j_compress_ptr cinfo, ImageFile& file);

}  // namespace image::detail
