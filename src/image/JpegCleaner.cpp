/*
 * Re-encodes a JPEG at the coefficient level: the source's quantized DCT blocks go straight to the
 * compressor, so no pixel is decoded and nothing is rounded again. CleanJpeg wraps the caller's
 * buffer and a growing output in memory files, hands them to TranscodeJpeg, and copies the result
 * back only once it is complete and smaller. TranscodeJpeg owns the state on the heap, so it
 * outlives a jump out of libjpeg, and reports the failure text after the libjpeg frame has
 * returned.
 */
#include "image/JpegCleaner.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>

#include "image/ImageDiagnostics.h"
#include "image/ImageFile.h"
#include "image/JpegSupport.h"
#include "image/RasterImage.h"

namespace image {

namespace {

struct TranscodeState {
    jpeg_decompress_struct source;
    jpeg_compress_struct destination;
    detail::JpegErrorManager sourceErrors;
    detail::JpegErrorManager destinationErrors;
    detail::JpegScanGuard guard;
    std::jmp_buf jump;
    ImageFile* input;
    ImageFile* output;
    const char* failure;  // the message of the failed object, null when none
};

// Everything that libjpeg may jump out of. Locals are plain values.
bool TranscodeWithLibjpeg(TranscodeState& s) {
    s.source.err = detail::InitJpegErrors(s.sourceErrors, &s.jump);
    s.destination.err = detail::InitJpegErrors(s.destinationErrors, &s.jump);
    // A jump can come before either object is created. Both structs start zeroed, and libjpeg's
    // destroy calls skip an object whose memory manager is null, so destroying both here works at
    // every stage, even after one was already destroyed below.
    if (setjmp(s.jump)) {
        s.failure = s.sourceErrors.hasMessage ? s.sourceErrors.message
                    : s.destinationErrors.hasMessage ? s.destinationErrors.message
                                                     : nullptr;
        jpeg_destroy_compress(&s.destination);
        jpeg_destroy_decompress(&s.source);
        return false;
    }
    jpeg_create_compress(&s.destination);
    jpeg_create_decompress(&s.source);
    s.destination.err->trace_level = 0;
    s.destination.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(ImageMemoryCap(), LONG_MAX));
    s.source.err->trace_level = s.destination.err->trace_level;
    s.source.mem->max_memory_to_use = s.destination.mem->max_memory_to_use;
    s.destination.optimize_coding = TRUE;
    detail::InstallScanGuard(&s.source, s.guard);
    detail::UseJpegSource(&s.source, *s.input);
    jpeg_read_header(&s.source, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&s.source);
    jpeg_copy_critical_parameters(&s.source, &s.destination);
    // Needed a second time: jpeg_copy_critical_parameters resets the destination to libjpeg's
    // defaults, which turn optimisation off.
    s.destination.optimize_coding = TRUE;
    detail::UseJpegDestination(&s.destination, *s.output);
    jpeg_write_coefficients(&s.destination, coefficients);
    // The coefficient arrays belong to the source's pools and are read up to this call, so the
    // source must not be finished or destroyed earlier.
    jpeg_finish_compress(&s.destination);
    jpeg_destroy_compress(&s.destination);
    jpeg_finish_decompress(&s.source);
    jpeg_destroy_decompress(&s.source);
    return true;
}

}  // namespace

int TranscodeJpeg(ImageFile* input, ImageFile* output) {
    if (!input || !output) {
        Diagnose(DiagnosticStream::Error, "jpeg cleaner: can't open input or output file\n");
        return 1;
    }
    auto state = std::make_unique<TranscodeState>();
    std::memset(&state->source, 0, sizeof state->source);
    std::memset(&state->destination, 0, sizeof state->destination);
    state->input = input;
    state->output = output;
    state->failure = nullptr;
    if (TranscodeWithLibjpeg(*state)) return 0;
    if (state->failure && state->failure[0]) {
        std::string text(state->failure, strnlen(state->failure, 199));
        text += '\n';
        Diagnose(DiagnosticStream::Error, text);
    }
    return 1;
}

uint64_t CleanJpeg(uint8_t* data, uint64_t size) {
    if (!data || size == 0) return 0;
    ImageMemoryFile input(data, size);
    ImageMemoryFile output;
    if (!output.Open()) return 0;
    if (TranscodeJpeg(&input, &output) != 0) return 0;
    const auto produced = static_cast<uint64_t>(std::max<int64_t>(output.Size(), 0));
    // An equal size counts as no gain: of 1000 bytes, 999 replace the data, 1000 answer 0.
    if (produced == 0 || produced >= size) return 0;
    std::memcpy(data, output.Buffer(), static_cast<size_t>(produced));
    return produced;
}

}  // namespace image
