/*
 * Implements byte streams over memory and over a C stream behind one interface. In the memory file
 * a null buffer means closed, and reads, writes and seeks then fail. Its writes go through
 * PrepareWrite, which checks the range, has Grow find room and zeroes any gap before bytes are
 * copied. The position may lie past the end; size follows only when something is written. The C
 * stream version mostly forwards to stdio and closes just the streams it owns.
 */
#include "image/ImageFile.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace image {

bool ImageFile::PutC(uint8_t byte) { return Write(&byte, 1, 1) == 1; }

// ---------------------------------------------------------------------------
// ImageMemoryFile

namespace {
constexpr uint64_t kGrowStep = 4096;
// Positions stay where a signed 64-bit Tell can report them.
constexpr uint64_t kMaxPosition = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 2;
// An owned buffer never grows past 4 GiB: no encoding comes near it, and a
// write far past the end must fail instead of asking for exabytes.
constexpr uint64_t kMaxOwnedBuffer = uint64_t{1} << 32;
}  // namespace

// A null buffer makes a closed file whatever size is passed. For a caller's buffer, capacity
// equals size, so Grow refuses anything beyond it.
ImageMemoryFile::ImageMemoryFile(uint8_t* buffer, uint64_t size)
    : buffer_(buffer), size_(buffer ? size : 0), owned_(buffer == nullptr), position_(0),
      capacity_(buffer ? size : 0) {}

ImageMemoryFile::~ImageMemoryFile() {
    if (owned_) std::free(buffer_);
}

bool ImageMemoryFile::Open() {
    if (buffer_) return false;
    // The single byte only makes the pointer non-null, which marks the file as open. Capacity
    // stays 0, so the first write reallocates.
    buffer_ = static_cast<uint8_t*>(std::malloc(1));
    if (!buffer_) return false;
    owned_ = true;
    size_ = position_ = capacity_ = 0;
    return true;
}

bool ImageMemoryFile::Close() {
    if (owned_) std::free(buffer_);
    buffer_ = nullptr;
    size_ = 0;
    position_ = 0;
    capacity_ = 0;
    // Dropping a caller's buffer returns the file to its initial state, ready for Open.
    owned_ = true;
    return true;
}

uint8_t* ImageMemoryFile::Detach() {
    if (!owned_) return nullptr;
    uint8_t* taken = buffer_;
    buffer_ = nullptr;
    // Ownership stays set, so the destructor frees only null and Open can attach a new buffer.
    size_ = position_ = capacity_ = 0;
    return taken;
}

uint64_t ImageMemoryFile::Read(void* destination, uint64_t elementSize, uint64_t count) {
    if (!buffer_ || !destination || elementSize == 0 || position_ >= size_) return 0;
    const uint64_t available = size_ - position_;
    uint64_t wanted = available;
    // Dividing avoids overflow in elementSize * count. When less is left than asked for, the rest
    // is copied, including a broken last element: with 10 bytes left, 3 elements of 4 copy 10
    // bytes, move the position by 10 and return 2.
    if (count <= available / elementSize) wanted = elementSize * count;
    std::memcpy(destination, buffer_ + position_, wanted);
    position_ += wanted;
    return wanted / elementSize;
}

bool ImageMemoryFile::Grow(uint64_t needed) {
    if (needed <= capacity_) return true;
    if (!owned_ || needed > kMaxOwnedBuffer) return false;
    // Doubling keeps many small writes from reallocating each time. From capacity 4096, needing
    // 5000 gives 8192, while needing 10000 gives 10000 rounded up to 12288.
    uint64_t target = capacity_ * 2 > needed ? capacity_ * 2 : needed;
    target = (target + kGrowStep - 1) / kGrowStep * kGrowStep;
    // Kept in a separate pointer because a failed realloc leaves the old block valid and still
    // owned.
    void* grown = std::realloc(buffer_, target);
    if (!grown) return false;
    buffer_ = static_cast<uint8_t*>(grown);
    capacity_ = target;
    return true;
}

// Room for `bytes` at the position, with any gap behind the data zeroed.
bool ImageMemoryFile::PrepareWrite(uint64_t bytes) {
    // Written as a subtraction so that position plus bytes can't overflow before it is checked.
    if (position_ > kMaxPosition || bytes > kMaxPosition - position_) return false;
    if (!Grow(position_ + bytes)) return false;
    if (position_ > size_) std::memset(buffer_ + size_, 0, position_ - size_);
    return true;
}

// All or nothing: either every element is stored or 0 is returned with the position unchanged.
uint64_t ImageMemoryFile::Write(const void* source, uint64_t elementSize, uint64_t count) {
    if (!buffer_ || !source || elementSize == 0 || count == 0) return 0;
    if (count > kMaxPosition / elementSize) return 0;
    const uint64_t bytes = elementSize * count;
    if (!PrepareWrite(bytes)) return 0;
    std::memcpy(buffer_ + position_, source, bytes);
    position_ += bytes;
    // Overwriting bytes in the middle leaves the size alone; only passing the old end extends it.
    if (position_ > size_) size_ = position_;
    return count;
}

bool ImageMemoryFile::PutC(uint8_t byte) {
    if (!buffer_ || !PrepareWrite(1)) return false;
    buffer_[position_++] = byte;
    if (position_ > size_) size_ = position_;
    return true;
}

int32_t ImageMemoryFile::GetC() {
    if (Eof()) return -1;
    return buffer_[position_++];
}

bool ImageMemoryFile::Seek(int64_t offset, int32_t origin) {
    if (!buffer_) return false;
    int64_t base;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = static_cast<int64_t>(position_); break;
        case 2: base = static_cast<int64_t>(size_); break;
        default: return false;
    }
    // base is at most kMaxPosition, so only a large offset can overflow.
    if (offset > static_cast<int64_t>(kMaxPosition) - base) return false;
    // base is never negative, so even the lowest offset can't overflow the sum. A target past the
    // end is accepted, and memory is claimed only by a later write.
    const int64_t target = base + offset;
    if (target < 0) return false;
    position_ = static_cast<uint64_t>(target);
    return true;
}

int64_t ImageMemoryFile::Tell() { return buffer_ ? static_cast<int64_t>(position_) : -1; }
int64_t ImageMemoryFile::Size() { return buffer_ ? static_cast<int64_t>(size_) : -1; }
bool ImageMemoryFile::Flush() { return buffer_ != nullptr; }
// True as soon as the position reaches the size, without a failed read first, unlike the stdio
// version below.
bool ImageMemoryFile::Eof() { return !buffer_ || position_ >= size_; }
int64_t ImageMemoryFile::Error() {
    if (!buffer_) return -1;
    // Reports 1 while a seek has left the position beyond the data.
    return position_ > size_ ? 1 : 0;
}

// ---------------------------------------------------------------------------
// ImageStdioFile

ImageStdioFile::~ImageStdioFile() {
    if (stream_ && owned_) std::fclose(stream_);
}

bool ImageStdioFile::Close() {
    if (!stream_ || !owned_) return true;
    const bool closed = std::fclose(stream_) == 0;
    // Cleared even when fclose fails, since the stream can't be used after that and the destructor
    // must not close it again.
    stream_ = nullptr;
    return closed;
}

uint64_t ImageStdioFile::Read(void* destination, uint64_t elementSize, uint64_t count) {
    if (!stream_ || !destination) return 0;
    return std::fread(destination, elementSize, count, stream_);
}

uint64_t ImageStdioFile::Write(const void* source, uint64_t elementSize, uint64_t count) {
    if (!stream_ || !source) return 0;
    return std::fwrite(source, elementSize, count, stream_);
}

bool ImageStdioFile::Seek(int64_t offset, int32_t origin) {
    if (!stream_) return false;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return false;
    return fseeko(stream_, static_cast<off_t>(offset), whence) == 0;
}

int64_t ImageStdioFile::Tell() { return stream_ ? static_cast<int64_t>(ftello(stream_)) : 0; }

// Measures by seeking to the end and back, so it needs a seekable stream and gives -1 for a pipe.
// The seeks also clear the stream's end-of-file flag.
int64_t ImageStdioFile::Size() {
    if (!stream_) return -1;
    const off_t here = ftello(stream_);
    if (here < 0 || fseeko(stream_, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(stream_);
    fseeko(stream_, here, SEEK_SET);
    return static_cast<int64_t>(end);
}

bool ImageStdioFile::Flush() { return stream_ && std::fflush(stream_) == 0; }
bool ImageStdioFile::Eof() { return !stream_ || std::feof(stream_) != 0; }
int64_t ImageStdioFile::Error() { return stream_ ? std::ferror(stream_) : -1; }
// fputc returns the byte written or EOF, which is negative and so can't equal a byte.
bool ImageStdioFile::PutC(uint8_t byte) { return stream_ && std::fputc(byte, stream_) == byte; }
int32_t ImageStdioFile::GetC() { return stream_ ? std::fgetc(stream_) : -1; }

}  // namespace image
