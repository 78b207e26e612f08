#include "bookdb/PalmDoc.h"

#include <algorithm>
#include <cstring>

namespace bookdb {
namespace {

constexpr uint32_t kMaxDistance = 2047;
constexpr uint32_t kMaxMatch = 10;
constexpr uint32_t kNone = UINT32_MAX;

// Candidates are kept per 3-byte prefix in lists ordered oldest first, so a
// search can stop at the first match of the longest possible length and still
// return the farthest one. The list links live in a ring as large as the
// window: a position leaves its list before its slot is reused.
constexpr uint32_t kHashBits = 12;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kRingSize = 2048;
constexpr uint32_t kRingMask = kRingSize - 1;

inline uint32_t Hash3(const uint8_t* p) {
    const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (v * 2654435761u) >> (32 - kHashBits);
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Common prefix length of a and b, at most cap (<= 10); 8 bytes at a time
// while both can be read without passing `end`.
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t cap, const uint8_t* end) {
    uint32_t n = 0;
    if (b + 8 <= end) {
        const uint64_t diff = Load64(a) ^ Load64(b);
        if (diff != 0) return std::min<uint32_t>(cap, uint32_t(__builtin_ctzll(diff)) >> 3);
        n = 8;
    }
    while (n < cap && a[n] == b[n]) ++n;
    return std::min(n, cap);
}

struct Candidates {
    uint32_t head[kHashSize];
    uint32_t tail[kHashSize];
    uint32_t next[kRingSize];
    uint32_t hashOf[kRingSize];

    Candidates() {
        std::memset(head, 0xFF, sizeof head);
        std::memset(tail, 0xFF, sizeof tail);
    }

    void Insert(uint32_t i, const uint8_t* input) {
        const uint32_t slot = i & kRingMask;
        if (i >= kRingSize) {
            // The position that used this slot is the oldest of its list.
            const uint32_t old = i - kRingSize;
            const uint32_t h = hashOf[slot];
            if (head[h] == old) {
                head[h] = next[slot];
                if (head[h] == kNone) tail[h] = kNone;
            }
        }
        const uint32_t h = Hash3(input + i);
        hashOf[slot] = h;
        next[slot] = kNone;
        if (tail[h] == kNone) {
            head[h] = i;
        } else {
            next[tail[h] & kRingMask] = i;
        }
        tail[h] = i;
    }
};

// Writes the tokens; escaped bytes (0x01-0x08, 0x80-0xFF) that follow one
// another share one count byte, up to 8 bytes per count.
class TokenWriter {
public:
    explicit TokenWriter(uint8_t* out) : out_(out), start_(out) {}

    void Literal(uint8_t b) {
        if (pendingSpace_) {
            pendingSpace_ = false;
            if (b >= 0x40 && b <= 0x7F) {
                Plain(uint8_t(b ^ 0x80));
                return;
            }
            Plain(0x20);
        }
        if (b == 0x20) {
            pendingSpace_ = true;
        } else if ((b >= 0x01 && b <= 0x08) || b >= 0x80) {
            if (run_ != nullptr && *run_ < 8) {
                ++*run_;
            } else {
                run_ = out_;
                *out_++ = 1;
            }
            *out_++ = b;
        } else {
            Plain(b);
        }
    }

    void Reference(uint32_t distance, uint32_t length) {
        FlushSpace();
        const uint32_t word = distance << 3 | (length - 3);
        run_ = nullptr;
        *out_++ = uint8_t(0x80 + (word >> 8));
        *out_++ = uint8_t(word);
    }

    uint32_t Finish() {
        FlushSpace();
        return uint32_t(out_ - start_);
    }

private:
    void Plain(uint8_t b) {
        run_ = nullptr;
        *out_++ = b;
    }
    void FlushSpace() {
        if (pendingSpace_) {
            pendingSpace_ = false;
            Plain(0x20);
        }
    }

    uint8_t* out_;
    uint8_t* start_;
    uint8_t* run_ = nullptr;  // count byte of the open run of escaped bytes
    bool pendingSpace_ = false;
};

}  // namespace

uint32_t PalmDocCompress(uint8_t* output, uint32_t length, const uint8_t* input) {
    Candidates candidates;
    TokenWriter writer(output);
    const uint8_t* end = input + length;
    uint32_t p = 0;
    while (p < length) {
        // A match may not reach the last byte of the input.
        const uint32_t cap = std::min(kMaxMatch, length - p - 1);
        uint32_t best = 0;
        uint32_t bestPos = 0;
        if (cap >= 3) {
            const uint32_t windowStart = p > kMaxDistance ? p - kMaxDistance : 0;
            const uint32_t h = Hash3(input + p);
            uint32_t q = candidates.head[h];
            while (q != kNone && q < windowStart) q = candidates.next[q & kRingMask];
            const uint8_t* at = input + p;
            for (; q != kNone; q = candidates.next[q & kRingMask]) {
                const uint8_t* from = input + q;
                if (best >= 3 && from[best] != at[best]) continue;
                const uint32_t n = MatchLength(from, at, cap, end);
                if (n > best) {
                    best = n;
                    bestPos = q;
                    if (best == cap) break;
                }
            }
        }
        if (best >= 3) {
            writer.Reference(p - bestPos, best);
            const uint32_t stop = std::min(p + best, length >= 2 ? length - 2 : 0);
            for (uint32_t i = p; i < stop; ++i) candidates.Insert(i, input);
            p += best;
        } else {
            writer.Literal(input[p]);
            if (p + 3 <= length) candidates.Insert(p, input);
            ++p;
        }
    }
    return writer.Finish();
}

}  // namespace bookdb
