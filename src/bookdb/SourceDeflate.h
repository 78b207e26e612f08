#pragma once
// The deflate of the source archive's files, and DeflateAhead: the deflated
// form of one source file made on a thread of its own from the start of a
// build, so that the archive of a large single page is not waited for at
// its end. Deflate's output depends only on the bytes and the parameters
// (never on how the input is handed over), so the archive takes the early
// result for a copy with the same bytes and is the same, byte for byte.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/String.h"

struct z_stream_s;

namespace bookdb {

// Deflate is tried on the first block of a file: a file it would not
// shrink by at least 1/64 there (pictures, archives, anything compressed
// already) is stored, which costs nothing to write and nearly nothing in
// size.
constexpr size_t kTrialBlock = 64 * 1024;

// Whether deflate shrinks the first block of `bytes` by at least 1/64;
// the archive stores the others as they are.
bool WorthDeflating(const std::string& bytes);

// Deflates the files of one archive, one after another. Deflate's working
// memory (some 260 KB a stream) is kept from one file to the next: a
// package of many small files would otherwise have it allocated, and its
// pages faulted in, for every one. No output depends on what it held.
class ArchiveDeflater {
public:
    ArchiveDeflater() = default;
    ~ArchiveDeflater();
    ArchiveDeflater(const ArchiveDeflater&) = delete;
    ArchiveDeflater& operator=(const ArchiveDeflater&) = delete;

    // The archive's raw deflate of a file of at most one trial block when
    // WorthDeflating says it is worth it (the trial is its deflate), with
    // whether deflate took it for text (the zip entry's text flag); false,
    // with `deflated` empty, when it is stored as it is or is larger.
    bool Deflate(const std::string& bytes, std::vector<uint8_t>& deflated, bool& text);
    // Makes the stream take its memory from here.
    void Lend(z_stream_s& stream);

private:
    static void* Allocate(void* self, unsigned items, unsigned size);
    static void Free(void* self, void* address);

    struct Block {
        void* address;
        size_t size;
        bool lent;
    };
    std::vector<Block> blocks_;
};

class DeflateAhead {
public:
    // Starts reading and deflating the file.
    explicit DeflateAhead(const core::String& path);
    // Stops the deflate early when it still runs.
    ~DeflateAhead();
    DeflateAhead(const DeflateAhead&) = delete;
    DeflateAhead& operator=(const DeflateAhead&) = delete;

    // Waits for the deflate; true when `bytes` are the file's bytes as read
    // (their size and CRC, and the file still holds them) and deflate was
    // worth it. Then Deflated() and Crc() are theirs.
    bool Matches(const std::string& bytes);
    const std::vector<uint8_t>& Deflated() const { return deflated_; }
    uint32_t Crc() const { return crc_; }
    // Whether deflate took the bytes for text (the zip entry's text flag).
    bool IsText() const { return text_; }

private:
    void Run();

    std::atomic<bool> stop_{false};
    bool done_ = false;
    // The file's bytes are not kept past the deflate: a page of many
    // megabytes would be held twice for the whole build.
    core::String path_;
    uint64_t size_ = 0;
    std::vector<uint8_t> deflated_;
    uint32_t crc_ = 0;
    bool text_ = false;
    std::thread thread_;
};

}  // namespace bookdb
