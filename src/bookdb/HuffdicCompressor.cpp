// HuffdicCompressor: the node pool, the phrase list and the code spool.

#include "bookdb/HuffdicCompressor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/NativePath.h"
#include "core/TempNames.h"

namespace bookdb {
namespace {

// 16384 four-byte words make 65536 bytes, so the spool reaches the disk in 64 KiB writes rather
// than one call a phrase.
constexpr size_t kSpoolBufferWords = 16384;

// Repeats after short writes and signal interruptions until all n bytes are out; a write of zero
// bytes counts as failure, so the loop cannot spin.
bool WriteAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

HuffdicCompressor::HuffdicCompressor() {
    tree_.SetBudget(&budget_);
    ResetRecordSourceSizes();
}

HuffdicCompressor::~HuffdicCompressor() { CloseCodeFile(); }

bool HuffdicCompressor::SetRecordSize(uint32_t size) {
    if (size == 0 || size > kMaxHuffdicRecordSize) return false;
    recordSize_ = size;
    return true;
}

void HuffdicCompressor::ClearPhrases() {
    phrases_.clear();
    arena_.clear();
}

void HuffdicCompressor::AddLiteralPhrase(NodeRef node, uint32_t length) {
    phrases_.push_back(PhraseEntry{node, length, false, 0});
}

// Keeps an offset, not a pointer, since a growing arena may move. The source must not lie inside
// arena_, which the insert may reallocate.
void HuffdicCompressor::AddCodedPhrase(NodeRef node, const NodeRef* subPhrases, uint32_t count) {
    const size_t at = arena_.size();
    arena_.insert(arena_.end(), subPhrases, subPhrases + count);
    phrases_.push_back(PhraseEntry{node, count, true, at});
}

bool HuffdicCompressor::OpenCodeFile() {
    CloseCodeFile();
    core::String name;
    if (!core::MakeTempFilePath(name)) return false;
    const std::string path = core::NativePath(name);
    // O_EXCL makes the open fail if the name already exists, so an existing file is never
    // overwritten.
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    spoolFd_ = fd;
    spoolPath_ = path;
    spoolBuffer_.clear();
    spoolBuffer_.reserve(kSpoolBufferWords);
    spoolFailed_ = false;
    return true;
}

void HuffdicCompressor::CloseCodeFile() {
    if (spoolFd_ >= 0) {
        close(spoolFd_);
        unlink(spoolPath_.c_str());
    }
    // With -1 here, a second call, such as the destructor's, closes and unlinks nothing.
    spoolFd_ = -1;
    spoolPath_.clear();
    spoolBuffer_.clear();
    spoolBuffer_.shrink_to_fit();
}

// True may mean only that the word is buffered; a disk error surfaces at a later flush.
bool HuffdicCompressor::SpoolWrite(uint32_t word) {
    if (spoolFd_ < 0 || spoolFailed_) return false;
    spoolBuffer_.push_back(word);
    if (spoolBuffer_.size() >= kSpoolBufferWords) return SpoolFlush();
    return true;
}

bool HuffdicCompressor::SpoolFlush() {
    if (spoolFd_ < 0 || spoolFailed_) return false;
    if (!spoolBuffer_.empty() && !WriteAll(spoolFd_, spoolBuffer_.data(), spoolBuffer_.size() * sizeof(uint32_t))) {
        // The failure sticks until OpenCodeFile: the buffered words are dropped below, so later
        // writes would leave a gap.
        spoolFailed_ = true;
    }
    spoolBuffer_.clear();
    return !spoolFailed_;
}

bool HuffdicCompressor::EmitPhrase(bool selected, const MatchCandidate& candidate) {
    if (selected) {
        subPhraseBuffer_.push_back(candidate.node);
        return false;
    }
    // A phrase longer than a whole record would not fit even in an empty one.
    if (!CodeFileOpen() || candidate.node == kNoNode || candidate.length > recordSize_) return true;
    if (recordSourceSizes_.empty()) recordSourceSizes_.push_back(0);
    // With 4096-byte records, 4090 bytes taken and a 10-byte phrase give 4100: a zero word ends
    // the record and the phrase opens the next at 10.
    if (uint64_t(recordSourceSizes_.back()) + candidate.length > recordSize_) {
        if (!SpoolWrite(0)) return true;
        recordSourceSizes_.push_back(0);
    }
    if (!SpoolWrite(candidate.node)) return true;
    recordSourceSizes_.back() += candidate.length;
    return false;
}

}  // namespace bookdb
