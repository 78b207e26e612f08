/*
 * Checks the PalmDOC compressor in three ways: against token streams written out by hand, against
 * a slow reference compressor that must give the same bytes, and by unpacking the result with a
 * separate decoder. Compress wraps the call and its output buffer, and ExpectRoundTrip joins the
 * reference and the decoder for the generated inputs. Inputs come from a small table, from a
 * seeded random generator and from regular markup cut into blocks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bookdb/PalmDoc.h"
#include "bookdb/PalmDocDecoder.h"
#include "bookdb/PalmDocReference.h"
#include "platform/Random.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The output can be twice as long as the input: a lone byte 0x90 becomes the count 0x01 and the
// byte itself. The extra byte keeps the buffer from being empty when the input is.
Bytes Compress(const Bytes& input) {
    Bytes out(2 * input.size() + 1, 0xEE);
    const uint32_t n = bookdb::PalmDocCompress(out.data(), uint32_t(input.size()), input.data());
    EXPECT_LE(n, 2 * input.size());
    out.resize(n);
    return out;
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The two checks cover different mistakes. The reference catches output that is valid but made of
// other tokens, and the decoder catches an error that both compressors share.
void ExpectRoundTrip(const Bytes& input) {
    const Bytes packed = Compress(input);
    ASSERT_EQ(packed, bookdbtest::PalmDocReferenceCompress(input)) << input.size() << " bytes";
    Bytes unpacked;
    ASSERT_TRUE(bookdbtest::PalmDocDecode(packed.data(), packed.size(), unpacked));
    ASSERT_EQ(unpacked, input);
}

TEST(PalmDoc, TokensOfTheDocumentedExamples) {
    struct Case {
        const char* what;
        Bytes input;
        Bytes output;
    };
    // A reference is written as 0x80 plus the high byte of distance << 3 | (length - 3), then the
    // low byte. So 3 << 3 | 2 means 3 bytes back for 5 bytes. A space and a letter from 0x40 to
    // 0x7F share one byte, the letter XOR 0x80: 'a' is 0x61 and gives 0xE1.
    const Case cases[] = {
        {"empty", {}, {}},
        // A match reaching the end is one byte shorter: abc, (3, 5), c.
        {"three repetitions", B("abcabcabc"), {'a', 'b', 'c', 0x80, 3 << 3 | 2, 'c'}},
        {"space letter", B(" a"), {0xE1}},
        {"space digit", B(" 1"), {0x20, '1'}},
        {"high bytes share one count", {0x80, 0x81, 0x82}, {0x03, 0x80, 0x81, 0x82}},
        {"ten identical bytes", B("xxxxxxxxxx"), {'x', 0x80, 1 << 3 | 5, 'x'}},
        {"lone space", B(" "), {0x20}},
        {"two spaces then letter", B("  a"), {0x20, 0xE1}},
        {"trailing space", B("a "), {'a', 0x20}},
        {"space before high byte", {0x20, 0x90}, {0x20, 0x01, 0x90}},
        {"control bytes escaped, nul and tab not", {0x00, 0x01, 0x08, 0x09}, {0x00, 0x02, 0x01, 0x08, 0x09}},
        // Nine escaped bytes: one full count of 8, then a count of 1.
        {"runs split at eight",
         {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89},
         {0x08, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x01, 0x89}},
        {"a plain byte ends a run", {0x81, 'a', 0x82}, {0x01, 0x81, 'a', 0x01, 0x82}},
        // The space pending before a reference is written plainly first.
        {"space before reference", B("abcd abcd!"), {'a', 'b', 'c', 'd', 0x20, 0x80, 5 << 3 | 1, '!'}},
    };
    for (const Case& c : cases) EXPECT_EQ(Compress(c.input), c.output) << c.what;
}

TEST(PalmDoc, FarthestOfEqualMatchesAndTenByteLimit) {
    // The last "abcd" matches four bytes at 0 and at 5; the farthest wins.
    EXPECT_EQ(Compress(B("abcdXabcdYabcdZ.")),
              (Bytes{'a', 'b', 'c', 'd', 'X', 0x80, 5 << 3 | 1, 'Y', 0x80, 10 << 3 | 1, 'Z', '.'}));
    // An overlapping match covers the rest but for the last byte.
    EXPECT_EQ(Compress(B("abcd-abcd-abcd.")), (Bytes{'a', 'b', 'c', 'd', '-', 0x80, 5 << 3 | 6, '.'}));
    // A long repeat is cut into references of at most 10 bytes.
    const Bytes packed = Compress(B("0123456789abcdefghij0123456789abcdefghij!"));
    // 20 literals, two references of 10 bytes at two bytes apiece, and the final "!".
    ASSERT_EQ(packed.size(), 20u + 4u + 1u);
    EXPECT_EQ(packed[20], 0x80 + ((20 << 3 | 7) >> 8));
    EXPECT_EQ(packed[21], uint8_t(20 << 3 | 7));
}

TEST(PalmDoc, WindowEndsAt2047Bytes) {
    Bytes input;
    // A fixed seed makes the filler the same on each run, so a failure can be repeated.
    platform::Srand(7);
    const Bytes head = B("WXYZ");
    for (int gap : {2043, 2044}) {
        // The filler consists of the letters a, j and s, so "WXYZ" can match nothing but the head.
        input = head;
        while (input.size() < size_t(gap) + 4) input.push_back(uint8_t('a' + platform::Rand() % 3 * 9));
        input.insert(input.end(), head.begin(), head.end());
        input.push_back('.');
        const Bytes packed = Compress(input);
        Bytes back;
        ASSERT_TRUE(bookdbtest::PalmDocDecode(packed.data(), packed.size(), back));
        EXPECT_EQ(back, input);
        // The repeat of "WXYZ" lies 2047 bytes back for the first gap, one
        // more for the second: only the first becomes a reference to it.
        const uint32_t distance = uint32_t(gap) + 4;
        // At 2047 the word is 0x3FF9 and the bytes are 0xBF 0xF9, the largest distance that 11
        // bits hold. At 2048 the first byte would be 0xC0, which a decoder reads as a space and
        // "@".
        const uint8_t hi = uint8_t(0x80 + ((distance << 3 | 1) >> 8));
        const uint8_t lo = uint8_t(distance << 3 | 1);
        // The closing "." is a literal, so the reference would be the two bytes before it.
        const bool found = packed.size() >= 3 && packed[packed.size() - 3] == hi && packed[packed.size() - 2] == lo;
        EXPECT_EQ(found, distance <= 2047) << gap;
    }
}

TEST(PalmDoc, RoundTripsRandomText) {
    platform::Srand(1234);
    for (int round = 0; round < 200; ++round) {
        const size_t n = size_t(platform::Rand()) % 3000;
        // A small alphabet gives long runs and many matches, a large one mostly literals and
        // escaped bytes. The length may be 0, which covers empty input too.
        const int alphabet = 1 + platform::Rand() % 256;
        Bytes input(n);
        for (uint8_t& b : input) b = uint8_t(platform::Rand() % alphabet);
        ExpectRoundTrip(input);
    }
    // Random pieces of markup, repeated at random distances.
    const char* words[] = {"<p>", "</p>", " the ", "and", "\xC3\xA9", " ", "  ", "<a href=\"x.html#id\">", "\x01"};
    // These inputs can be far longer than the 2047-byte window, so repeats also fall out of reach.
    // The words mix spaces, high bytes and a control byte, to bring pending spaces and escapes
    // next to references.
    for (int round = 0; round < 50; ++round) {
        Bytes input;
        const size_t n = 1 + size_t(platform::Rand()) % 20000;
        while (input.size() < n) {
            const std::string w = words[platform::Rand() % 9];
            input.insert(input.end(), w.begin(), w.end());
        }
        ExpectRoundTrip(input);
    }
}

TEST(PalmDoc, RoundTripsRealText) {
    std::string text;
    for (int i = 0; i < 400; ++i) {
        text += "<p class=\"body" + std::to_string(i % 7) + "\">Chapter " + std::to_string(i) +
                ": It was the best of times, it was the worst of times, it was the age of wisdom, "
                "it was the age of foolishness \xE2\x80\x94 caf\xC3\xA9.</p>\n";
    }
    const Bytes input = B(text);
    // Each block is compressed on its own, and the last one may be shorter. A cut can fall inside
    // a UTF-8 character, which must not matter, as the compressor works on bytes.
    for (size_t size : {size_t(4096), size_t(8192), size_t(61440)}) {
        for (size_t at = 0; at < input.size(); at += size) {
            ExpectRoundTrip(Bytes(input.begin() + at, input.begin() + std::min(input.size(), at + size)));
        }
    }
    // Markup this regular compresses well.
    EXPECT_LT(Compress(Bytes(input.begin(), input.begin() + 4096)).size(), 2600u);
}

}  // namespace
