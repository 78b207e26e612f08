#pragma once
// What the parses of HuffdicCompressor share (the splitting parse, the paths
// along the text and the encoding parse): the long-phrase bound, the walk
// limit, the saturating sum of scores and the whole-text parse's term.

#include <cstdint>

#include "bookdb/HuffdicCompressor.h"

namespace bookdb::huffdic {

// Phrases shorter than this are looked at in short mode.
constexpr uint32_t kLongPhrase = 5;

// Nodes followed down one path by the parses (a run of one byte value makes
// a chain of one-byte nodes as deep as the passes went).
constexpr uint32_t kWalkLimit = 1024;

inline int64_t SaturatingAdd(int64_t a, int64_t b) {
    if (a == kInvalidScore || b == kInvalidScore) return kInvalidScore;
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : kInvalidScore + 1;
    return r == kInvalidScore ? kInvalidScore + 1 : r;
}

// The term of a match of d bytes in the whole-text parse (long mode,
// squared gains, nothing selected) whose node has count g and state h: what
// ScoreTerm answers for it.
inline int64_t WholeTextTerm(int64_t g, int32_t h, int64_t d) {
    if (d < kLongPhrase) return 0;
    if (g <= 1 || h == -1) return kInvalidScore;
    const int64_t gain = g * d * d - 25 * g;
    return h > 0 ? gain : gain - (d + 5);
}

}  // namespace bookdb::huffdic
