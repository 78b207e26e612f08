/*
 * Supplies libjpeg with its callbacks: reads and writes go through an ImageFile, and fatal errors
 * and scan overruns leave by longjmp with a message stored beforehand. Each manager struct starts
 * with libjpeg's own struct, so a callback casts the public pointer back to reach the extra
 * fields. The error manager has to be in place before the codec object is created. The source,
 * destination and scan guard are attached afterwards, because creation clears the object and sets
 * up the memory pools they allocate from.
 */
#include "image/JpegSupport.h"

#include <cstring>

#include <jerror.h>

#include "image/ImageFile.h"

namespace image::detail {

namespace {

constexpr size_t kBufferSize = 4096;

// Never returns to libjpeg. The text is formatted before the jump because it depends on cinfo,
// while the copy in the manager outlives it. The setjmp frame behind `jump` must still be active.
void ExitToCaller(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    manager->hasMessage = true;
    std::longjmp(*manager->jump, 1);
}

void DropMessage(j_common_ptr /*cinfo*/) {}

// The scan counter exists only in the decompressor struct, so a compressor returns before the
// cast. Scans count from 1: scan 500 passes and scan 501 jumps.
void CheckScans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor == 0) return;
    auto* decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompressor->input_scan_number > kJpegMaxScans) {
        auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        std::snprintf(manager->message, sizeof manager->message, "JPEG file has more than %d scans", kJpegMaxScans);
        manager->hasMessage = true;
        std::longjmp(*manager->jump, 1);
    }
}

// `pub` has to stay the first member, since the callbacks cast cinfo->src straight to this type.
struct Source {
    jpeg_source_mgr pub;
    ImageFile* file;
    JOCTET* buffer;
    bool startOfFile;
};

void InitSource(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<Source*>(cinfo->src);
    source->startOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<Source*>(cinfo->src);
    // The permanent pool lasts until the codec object is destroyed, so one buffer serves all
    // refills.
    if (!source->buffer)
        source->buffer = static_cast<JOCTET*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kBufferSize));
    size_t got = static_cast<size_t>(source->file->Read(source->buffer, 1, kBufferSize));
    // ERREXIT does not return, but WARNMS does, so a file ending early goes on to serve the two
    // marker bytes as if they had been read.
    if (got == 0) {
        if (source->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = got;
    source->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    auto* source = reinterpret_cast<Source*>(cinfo->src);
    if (count <= 0) return;
    // With 1,000 bytes buffered, skipping 5,000 uses those up, refills 4,096 and moves 4,000 into
    // them, leaving 96. Past the end of the file a refill still yields two bytes, so the loop
    // ends.
    while (count > static_cast<long>(source->pub.bytes_in_buffer)) {
        count -= static_cast<long>(source->pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    source->pub.next_input_byte += count;
    source->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr /*cinfo*/) {}

struct Destination {
    jpeg_destination_mgr pub;
    ImageFile* file;
    JOCTET* buffer;
};

// The image pool is emptied after each picture, so the buffer is allocated anew at each start.
void InitDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
    destination->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kBufferSize));
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = kBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
    // Writes the whole buffer whatever free_in_buffer says: libjpeg calls this when the buffer is
    // full and does not keep the two fields current.
    if (destination->file->Write(destination->buffer, 1, kBufferSize) != kBufferSize) ERREXIT(cinfo, JERR_FILE_WRITE);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = kBufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
    // With 4,000 bytes free, 96 are still to be written. The flush runs even when nothing is left,
    // so a late write failure still becomes an error.
    const size_t rest = kBufferSize - destination->pub.free_in_buffer;
    if (rest > 0 && destination->file->Write(destination->buffer, 1, rest) != rest) ERREXIT(cinfo, JERR_FILE_WRITE);
    if (!destination->file->Flush() || destination->file->Error() != 0) ERREXIT(cinfo, JERR_FILE_WRITE);
}

}  // namespace

jpeg_error_mgr* InitJpegErrors(JpegErrorManager& manager, std::jmp_buf* jump) {
    // jpeg_std_error fills in the whole table, so the two replacements must come after it.
    jpeg_error_mgr* standard = jpeg_std_error(&manager.pub);
    manager.pub.error_exit = &ExitToCaller;
    manager.pub.output_message = &DropMessage;
    manager.jump = jump;
    manager.message[0] = '\0';
    manager.hasMessage = false;
    return standard;
}

// Only pointers are stored, so the guard must outlive the decoding.
void InstallScanGuard(j_decompress_ptr cinfo, JpegScanGuard& guard) {
    std::memset(&guard, 0, sizeof guard);
    guard.pub.progress_monitor = &CheckScans;
    cinfo->progress = &guard.pub;
}

void UseJpegSource(j_decompress_ptr cinfo, ImageFile& file) {
    // An existing manager is reused and cast to Source, so it must have been installed by this
    // function.
    if (!cinfo->src)
        cinfo->src = static_cast<jpeg_source_mgr*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(Source)));
    auto* source = reinterpret_cast<Source*>(cinfo->src);
    source->pub.init_source = &InitSource;
    source->pub.fill_input_buffer = &FillInputBuffer;
    source->pub.skip_input_data = &SkipInputData;
    source->pub.resync_to_restart = &jpeg_resync_to_restart;
    source->pub.term_source = &TermSource;
    // Zero bytes make libjpeg call FillInputBuffer at its first read.
    source->pub.bytes_in_buffer = 0;
    source->pub.next_input_byte = nullptr;
    source->file = &file;
    source->buffer = nullptr;
    source->startOfFile = true;
}

void UseJpegDestination(j_compress_ptr cinfo, ImageFile& file) {
    if (!cinfo->dest)
        cinfo->dest = static_cast<jpeg_destination_mgr*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(Destination)));
    auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
    destination->pub.init_destination = &InitDestination;
    destination->pub.empty_output_buffer = &EmptyOutputBuffer;
    destination->pub.term_destination = &TermDestination;
    destination->file = &file;
    destination->buffer = nullptr;
}

}  // namespace image::detail
