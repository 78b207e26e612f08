// Typed by hand from the rules of the Windows-1252 index collation: five ligature rules and the byte weights.
#include "bookdb/Collation.h"

#include <array>
#include <cstddef>

namespace bookdb {

// The second byte is 0 in each rule, so a ligature is rewritten whatever follows it and only one
// source byte is consumed.
const uint8_t kLigatures1252[kLigatureCount1252][4] = {
    {0x8C, 0, 0x01, 'E'}, {0x9C, 0, 0x02, 'e'}, {0xC6, 0, 0x03, 'E'}, {0xE6, 0, 0x04, 'e'}, {0xDF, 0, 0x05, 's'},
};

namespace {

// Starts from all zeros, so a byte not named below is ignored in comparisons. That includes the
// five ligature bytes themselves, which count only once rewritten.
constexpr std::array<uint8_t, 256> MakeWeights() {
    std::array<uint8_t, 256> w{};
    auto range = [&w](int from, int to, char weight) {
        for (int b = from; b <= to; ++b) w[std::size_t(b)] = uint8_t(weight);
    };
    // The placeholders weigh as the first letter of their ligature: 0x8C is rewritten to 0x01 'E',
    // which weighs 'o' 'e' and so equals a typed "oe".
    range(0x01, 0x02, 'o');
    range(0x03, 0x04, 'a');
    range(0x05, 0x05, 's');
    // The space counts, and weighs less than digits and letters, so "a b" sorts before "ab".
    range(' ', ' ', ' ');
    for (int b = '0'; b <= '9'; ++b) w[std::size_t(b)] = uint8_t(b);
    // Capitals lie 32 below the small letters and share their weight.
    for (int b = 'a'; b <= 'z'; ++b) w[std::size_t(b)] = uint8_t(b), w[std::size_t(b - 32)] = uint8_t(b);
    range(0x83, 0x83, 'f');
    range(0x8A, 0x8A, 's');
    range(0x9A, 0x9A, 's');
    range(0x8E, 0x8E, 'z');
    range(0x9E, 0x9E, 'z');
    range(0x9F, 0x9F, 'y');
    range(0xDD, 0xDD, 'y');
    range(0xFD, 0xFD, 'y');
    range(0xFF, 0xFF, 'y');
    range(0xB5, 0xB5, 'm');
    range(0xC0, 0xC5, 'a');
    range(0xE0, 0xE5, 'a');
    range(0xC7, 0xC7, 'c');
    range(0xE7, 0xE7, 'c');
    range(0xC8, 0xCB, 'e');
    range(0xE8, 0xEB, 'e');
    range(0xCC, 0xCF, 'i');
    range(0xEC, 0xEF, 'i');
    range(0xD0, 0xD0, 'd');
    range(0xF0, 0xF0, 'd');
    range(0xD1, 0xD1, 'n');
    range(0xF1, 0xF1, 'n');
    // Stops at 0xD6 and resumes at 0xD8, since 0xD7 is the multiplication sign and stays ignored;
    // 0xF7, the division sign, is left out likewise.
    range(0xD2, 0xD6, 'o');
    range(0xD8, 0xD8, 'o');
    range(0xF2, 0xF6, 'o');
    range(0xF8, 0xF8, 'o');
    range(0xD9, 0xDC, 'u');
    range(0xF9, 0xFC, 'u');
    range(0xDE, 0xDE, 't');
    range(0xFE, 0xFE, 't');
    return w;
}

constexpr std::array<uint8_t, 256> kWeightArray = MakeWeights();

}  // namespace

// A plain array cannot be initialised from a std::array, so the macros spell out 32 rows of 8
// elements.
const uint8_t kWeights1252[256] = {
#define W(i) kWeightArray[i]
#define ROW(i) W(i), W(i + 1), W(i + 2), W(i + 3), W(i + 4), W(i + 5), W(i + 6), W(i + 7)
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),  ROW(64),  ROW(72),  ROW(80),
    ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120), ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168),
    ROW(176), ROW(184), ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
#undef W
};

}  // namespace bookdb
