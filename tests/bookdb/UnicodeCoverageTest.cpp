#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bookdb/UnicodeCoverage.h"
#include "core/MessageSink.h"
#include "core/RecordingSink.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Record(int32_t codePage, const std::string& text) {
    bookdb::UnicodeCoverage coverage;
    coverage.Compute(codePage, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    uint32_t size = 0;
    const uint8_t* bytes = coverage.Serialize(size);
    EXPECT_NE(bytes, nullptr);
    return Bytes(bytes, bytes + size);
}

Bytes BitsOnly(std::initializer_list<uint32_t> bits) {
    Bytes b(32, 0);
    b[15] = 0x80;  // bit 127, always
    for (uint32_t bit : bits) b[bit / 8] |= uint8_t(1u << (bit % 8));
    return b;
}

TEST(UnicodeCoverage, RecordOfBitsAndSamples) {
    struct Case {
        const char* what;
        int32_t codePage;
        std::string text;
        Bytes record;
    };
    Bytes letters = BitsOnly({0});
    // "abcde": the ring keeps the last four, e in the slot of a.
    letters.insert(letters.end(), {0xE5, 0xE2, 0xE3, 0xE4});
    Bytes quote = BitsOnly({141});
    quote.insert(quote.end(), {0x40, 0x9C});  // U+201C
    Bytes reversed = BitsOnly({31});
    reversed.insert(reversed.end(), {0x40, 0x9B});  // U+201B
    Bytes acute = BitsOnly({1});
    acute.insert(acute.end(), {0x01, 0xE9});
    Bytes ampersand = BitsOnly({0});
    ampersand.insert(ampersand.end(), {0xA6, 0xF8, 0xBB});  // '&', 'x', ';'
    // The ring of the ASCII block goes on across a run broken by another
    // block: a, b, then c to f after the e-acute, e and f in the slots of a and b.
    Bytes broken = BitsOnly({0, 1});
    broken.insert(broken.end(), {0xE5, 0xE6, 0xE3, 0xE4, 0x01, 0xE9});
    const Case cases[] = {
        {"empty", 1252, "", BitsOnly({})},
        {"other code page", 932, "abc", BitsOnly({})},
        {"five letters", 1252, "abcde", letters},
        {"repeats are one sample", 1252, "abcdeeee", letters},
        {"run broken by another block", 1252, "ab\xE9" "cdef", broken},
        {"1252 quotation mark", 1252, "\x93", quote},
        {"reversed quotation mark", 65001, "\xE2\x80\x9B", reversed},
        {"character reference", 1252, "&#233;", acute},
        {"named reference in UTF-8", 65001, "&eacute;", acute},
        {"no reference", 1252, "&x;", ampersand},
        {"spaces never count", 65001, " \t\xC2\xA0\xC2\xAD\xE2\x80\x83\xE2\x80\xA8\xE2\x80\xAF", BitsOnly({})},
    };
    for (const Case& c : cases) EXPECT_EQ(Record(c.codePage, c.text), c.record) << c.what;
}

// The scan of a text keeps the samples that noting its characters one by
// one keeps: texts of few and of many different ASCII characters, with
// blanks, controls, DEL, a lone '&' and Latin-1 letters between them.
TEST(UnicodeCoverage, ScanKeepsTheSamplesOfOneByOne) {
    const std::string alphabets[] = {"ab", "abcd ", "abcdefgh\t\x7F\x01", "the quick brown fox & \xE9\xFC"};
    uint32_t state = 2024;
    for (const std::string& alphabet : alphabets) {
        for (int trial = 0; trial < 50; ++trial) {
            std::string text;
            for (int k = 0; k < 400; ++k) {
                state = state * 1103515245u + 12345u;
                text += alphabet[(state >> 16) % alphabet.size()];
            }
            bookdb::UnicodeCoverage scanned, oneByOne;
            scanned.Compute(1252, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
            for (const char c : text) oneByOne.AddCharacter(uint8_t(c));
            uint32_t scannedSize = 0, oneByOneSize = 0;
            const uint8_t* a = scanned.Serialize(scannedSize);
            const uint8_t* b = oneByOne.Serialize(oneByOneSize);
            ASSERT_TRUE(a != nullptr && b != nullptr);
            EXPECT_EQ(Bytes(a, a + scannedSize), Bytes(b, b + oneByOneSize)) << text;
        }
    }
}

TEST(UnicodeCoverage, SamplesStopAt488Bytes) {
    bookdb::UnicodeCoverage coverage;
    for (const bookdb::UnicodeBlock& block : bookdb::kUnicodeBlocks) {
        for (uint32_t k = 0; k < 4 && block.first + k <= block.last; ++k) coverage.AddCharacter(block.first + k);
    }
    uint32_t size = 0;
    const uint8_t* bytes = coverage.Serialize(size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_LE(size, 520u);
    EXPECT_GT(size, 500u);
    // The samples are whole varints: the last byte ends one.
    EXPECT_TRUE(bytes[size - 1] & 0x80);
    // Every bit of the table is set.
    for (const bookdb::UnicodeBlock& block : bookdb::kUnicodeBlocks) EXPECT_TRUE(coverage.HasBit(block.bit));
}

TEST(UnicodeCoverage, AnnouncesEachBlockOnce) {
    coretest::CapturedMessages messages;
    bookdb::UnicodeCoverage coverage;
    const std::string text = "ab\xE2\x80\x9C" "c\xE2\x80\x9D";
    coverage.Compute(65001, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    EXPECT_EQ(messages.All(), (std::vector<std::string>{
                                  "Info(rovaze): Computing UNICODE ranges used in the book\n",
                                  "Info(rovaze): Found UNICODE range: Basic Latin [20..7E]\n",
                                  "Info(rovaze): Found UNICODE range: General Punctuation - Windows 1252 [201C..201E]\n",
                              }));
}

}  // namespace
