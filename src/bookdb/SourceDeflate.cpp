#include "bookdb/SourceDeflate.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/FileHandle.h"

namespace bookdb {
namespace {

// The early deflate looks at its stop flag after each piece of input.
constexpr size_t kAheadPiece = 256 * 1024;

// The archive's parameters: raw deflate at the zip writer's default level.
bool StartDeflate(z_stream& stream, ArchiveDeflater* memory = nullptr) {
    stream = {};
    if (memory) memory->Lend(stream);
    return deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) ==
           Z_OK;
}

// Deflates the whole of `bytes` into `deflated` in pieces, stopping early
// when `stop` is set; false unless the stream was finished.
bool DeflateWhole(const char* bytes, size_t size, std::vector<uint8_t>& deflated, bool& text,
                  const std::atomic<bool>& stop) {
    z_stream stream;
    if (!StartDeflate(stream)) return false;
    deflated.resize(deflateBound(&stream, uLong(size)));
    stream.next_out = deflated.data();
    stream.avail_out = uInt(deflated.size());
    int result = Z_OK;
    for (size_t at = 0; at < size && result == Z_OK && !stop; at += kAheadPiece) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes + at));
        stream.avail_in = uInt(std::min(kAheadPiece, size - at));
        result = deflate(&stream, Z_NO_FLUSH);
    }
    if (result == Z_OK && !stop) result = deflate(&stream, Z_FINISH);
    deflated.resize(stream.total_out);
    deflated.shrink_to_fit();  // the bound is far above what text takes
    text = stream.data_type == Z_TEXT;
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

enum class Trial { kShrinks, kStored, kNoDeflate };

// Deflate tried on the first block: kShrinks, with `out` its whole output,
// when that fits in 63/64 of the block.
Trial DeflateTrial(const std::string& bytes, std::vector<uint8_t>& out, bool& text,
                  ArchiveDeflater* memory = nullptr) {
    const size_t trial = std::min(bytes.size(), kTrialBlock);
    if (trial == 0) return Trial::kStored;
    z_stream stream;
    if (!StartDeflate(stream, memory)) return Trial::kNoDeflate;
    out.resize(trial - trial / 64);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(trial);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // Z_STREAM_END only when the whole block fitted into the limit.
    const bool shrinks = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(shrinks ? stream.total_out : 0);
    text = stream.data_type == Z_TEXT;
    deflateEnd(&stream);
    return shrinks ? Trial::kShrinks : Trial::kStored;
}

}  // namespace

bool WorthDeflating(const std::string& bytes) {
    std::vector<uint8_t> out;
    bool text = false;
    return DeflateTrial(bytes, out, text) != Trial::kStored;
}

ArchiveDeflater::~ArchiveDeflater() {
    for (const Block& block : blocks_) std::free(block.address);
}

bool ArchiveDeflater::Deflate(const std::string& bytes, std::vector<uint8_t>& deflated, bool& text) {
    if (bytes.size() <= kTrialBlock && DeflateTrial(bytes, deflated, text, this) == Trial::kShrinks) return true;
    deflated.clear();
    return false;
}

void ArchiveDeflater::Lend(z_stream& stream) {
    stream.zalloc = Allocate;
    stream.zfree = Free;
    stream.opaque = this;
}

void* ArchiveDeflater::Allocate(void* self, unsigned items, unsigned size) {
    auto& blocks = static_cast<ArchiveDeflater*>(self)->blocks_;
    const size_t bytes = size_t(items) * size;
    for (Block& block : blocks) {
        if (block.lent || block.size != bytes) continue;
        block.lent = true;
        return block.address;
    }
    void* address = std::malloc(bytes);
    if (address) blocks.push_back({address, bytes, true});
    return address;
}

void ArchiveDeflater::Free(void* self, void* address) {
    for (Block& block : static_cast<ArchiveDeflater*>(self)->blocks_)
        if (block.address == address) block.lent = false;
}

DeflateAhead::DeflateAhead(const core::String& path) : path_(path) {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // Without a thread the archive deflates the file when it comes to it.
    }
}

DeflateAhead::~DeflateAhead() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool DeflateAhead::Matches(const std::string& bytes) {
    if (thread_.joinable()) thread_.join();
    if (!done_ || bytes.size() != size_) return false;
    if (uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())) != crc_) return false;
    // A CRC can be forged; the file itself settles it, and a file changed
    // since it was deflated fails the CRC above or this.
    core::FileHandle file(path_, core::kFlagsReadInput);
    if (!file.IsOpen() || file.GetSize() != size_) return false;
    std::vector<char> piece(std::min<size_t>(bytes.size(), kAheadPiece));
    for (size_t at = 0; at < bytes.size(); at += piece.size()) {
        const uint32_t n = uint32_t(std::min(piece.size(), bytes.size() - at));
        if (file.Read(piece.data(), n) != n || std::memcmp(piece.data(), bytes.data() + at, n) != 0) return false;
    }
    return true;
}

void DeflateAhead::Run() {
    core::FileHandle file(path_, core::kFlagsReadInput);
    if (!file.IsOpen()) return;
    const uint32_t size = file.GetSize();
    std::string source(size, '\0');
    if (size == 0 || file.Read(source.data(), size) != size || !WorthDeflating(source)) return;
    if (!DeflateWhole(source.data(), size, deflated_, text_, stop_)) return;
    crc_ = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(source.data()), size));
    size_ = size;
    done_ = true;
}

}  // namespace bookdb
