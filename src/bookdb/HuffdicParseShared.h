#pragma once
// What the parses of HuffdicCompressor share (the splitting parse, the paths
// along the text and the encoding parse): the long-phrase bound, the walk
// limit, the saturating sum of scores and the whole-text parse's term.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "bookdb/HuffdicCompressor.h"

namespace bookdb::huffdic {

// Phrases shorter than this are looked at in short mode.
constexpr uint32_t kLongPhrase = 5;

// Nodes followed down one path by the parses (a run of one byte value makes
// a chain of one-byte nodes as deep as the passes went).
constexpr uint32_t kWalkLimit = 1024;

// Pairs of first and second matches scored per decision of the encoding
// parse; the best within this count is taken.
constexpr uint32_t kPairsPerDecision = 2048;

// In the kept path of an offset (HuffdicCompressor's pathAt_), the levels
// are bits 32 to 43 (PathLevels), the depth of the deepest node bits 44 on
// (PathDepth; 0 when it does not fit).
constexpr uint32_t kPathLevelsMask = 0xFFF;
static_assert(kWalkLimit <= kPathLevelsMask);
constexpr uint32_t kPathDepthShift = 44;
constexpr uint32_t kPathDepthLimit = 1u << 20;
inline uint32_t PathLevels(uint64_t path) { return uint32_t(path >> 32) & kPathLevelsMask; }
inline uint32_t PathDepth(uint64_t path) { return uint32_t(path >> kPathDepthShift); }

inline int64_t SaturatingAdd(int64_t a, int64_t b) {
    if (a == kInvalidScore || b == kInvalidScore) return kInvalidScore;
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : kInvalidScore + 1;
    return r == kInvalidScore ? kInvalidScore + 1 : r;
}

// What a long match's term rises by at its node's first use in a parse.
inline int64_t FirstUseRise(int64_t d) { return d + 5; }

// The term of a match of d bytes in the whole-text parse (long mode,
// squared gains, nothing selected) whose node has count g and state h: what
// ScoreTerm answers for it.
inline int64_t WholeTextTerm(int64_t g, int32_t h, int64_t d) {
    if (d < kLongPhrase) return 0;
    if (g <= 1 || h == -1) return kInvalidScore;
    const int64_t gain = g * d * d - 25 * g;
    return h > 0 ? gain : gain - FirstUseRise(d);
}

// Paths whose nodes all end less than this deep are shallow: their sums of
// three terms stay exact, and the bounds are made over them only.
constexpr uint32_t kBoundLengthBits = 14;
constexpr uint32_t kShallowDepth = 1u << kBoundLengthBits;

// The bounds' view of a path entry (a bound step): the length in the low
// kBoundLengthBits, above them a code of the node's count, 0 for a node the
// parse may not take. Counts below 2^17 are their own code; a larger one
// keeps its 13 leading bits, so its code stands for a range: the bounds
// take the range's highest count for the terms as if used, its lowest for
// those as if unused.
constexpr uint32_t kBoundLengthMask = (1u << kBoundLengthBits) - 1;
constexpr uint32_t kExactCounts = 1u << 17;
constexpr uint32_t kLeadingBits = 13;
// A large count's code: the top bit of kExactCounts, the shift (at most 19)
// in the 5 bits below it, the leading bits but the first below that.
static_assert((kExactCounts << 1) <= (1ull << (32 - kBoundLengthBits)) && kLeadingBits - 1 + 5 == 17);

inline uint32_t BoundStep(uint32_t count, uint32_t length) {
    uint32_t code = count;
    if (count >= kExactCounts) {
        const uint32_t shift = uint32_t(std::bit_width(count)) - kLeadingBits;
        code = kExactCounts | shift << (kLeadingBits - 1) | ((count >> shift) - (1u << (kLeadingBits - 1)));
    }
    return code << kBoundLengthBits | length;
}

inline uint32_t BoundStepLength(uint32_t step) { return step & kBoundLengthMask; }

struct BoundTerms {
    int64_t high;  // as if used
    int64_t low;   // as if unused
};

inline BoundTerms BoundStepTerms(uint32_t step) {
    const uint32_t length = BoundStepLength(step), code = step >> kBoundLengthBits;
    if (length < kLongPhrase) return BoundTerms{0, 0};
    if (code == 0) return BoundTerms{kInvalidScore, kInvalidScore};
    uint64_t high = code, low = code;
    if (code >= kExactCounts) {
        constexpr uint32_t kTail = kLeadingBits - 1;
        const uint32_t shift = (code >> kTail) & 31, lead = (1u << kTail) | (code & ((1u << kTail) - 1));
        low = uint64_t(lead) << shift;
        high = ((uint64_t(lead) + 1) << shift) - 1;
    }
    return BoundTerms{WholeTextTerm(int64_t(high), 1, length),
                      WholeTextTerm(int64_t(low), 1, length) - FirstUseRise(length)};
}

// A score as a float no smaller than it, kInvalidScore as -infinity (the
// scores kept so stay below 2^62, where a float converts back exactly).
inline float UpperFloat(int64_t score) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    if (score == kInvalidScore) return -kInfinity;
    float f = float(score);
    if (int64_t(f) < score) {
        // The next float up (f is not 0: a whole number rounds to 0 only
        // from 0).
        const uint32_t bits = std::bit_cast<uint32_t>(f);
        f = std::bit_cast<float>(f > 0 ? bits + 1 : bits - 1);
    }
    return f;
}
// A score as a float no larger than it, kInvalidScore as -infinity.
inline float LowerFloat(int64_t score) {
    if (score == kInvalidScore) return -std::numeric_limits<float>::infinity();
    return -UpperFloat(-score);
}
inline int64_t ScoreOfFloat(float f) { return std::isinf(f) ? kInvalidScore : int64_t(f); }

}  // namespace bookdb::huffdic
