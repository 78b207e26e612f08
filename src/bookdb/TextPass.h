#pragma once
// TextPass: one forward pass of the book writer over the book text. The pass
// says how far it has come; every kTextReleaseStep bytes it hands the bytes
// now behind it to the text's owner, which may drop them from memory (a
// mapped text of any length is then never resident whole). Without an owner
// the pass does nothing. Bytes handed over may still be read: releasing is a
// hint about memory, never about content.

#include <cstdint>
#include <functional>

namespace bookdb {

// Called with [from, to): every byte before `to` is behind the pass; `from`
// is where the previous call of the same pass ended (0 at first).
using TextRelease = std::function<void(uint32_t from, uint32_t to)>;

constexpr uint32_t kTextReleaseStep = 1u << 20;

class TextPass {
public:
    explicit TextPass(const TextRelease* release) : release_(release != nullptr && *release ? release : nullptr) {
        if (release_ == nullptr) next_ = UINT32_MAX;
    }
    TextPass(const TextPass&) = delete;
    TextPass& operator=(const TextPass&) = delete;

    // The offset from which Passed has something to hand over: a reader may
    // test against it instead of calling Passed for every step it takes.
    uint32_t Next() const { return next_; }

    // Every byte before `at` is behind the pass.
    void Passed(uint32_t at) {
        if (at < next_) return;
        const uint32_t to = at - at % kTextReleaseStep;
        (*release_)(released_, to);
        released_ = to;
        next_ = to <= UINT32_MAX - kTextReleaseStep ? to + kTextReleaseStep : UINT32_MAX;
    }

    // The pass is over: all of the text's `length` bytes are behind it.
    void Finish(uint32_t length) {
        if (release_ == nullptr || length <= released_) return;
        (*release_)(released_, length);
        released_ = length;
        next_ = UINT32_MAX;
    }

private:
    const TextRelease* release_;
    uint32_t released_ = 0;
    uint32_t next_ = kTextReleaseStep;
};

}  // namespace bookdb
