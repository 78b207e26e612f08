// The character-offset index: decoding UTF-8 with it, the reverse walk, and
// mapping offsets both ways across block boundaries.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/CharIndex.h"
#include "core/Encoding.h"

namespace {

using core::CharIndex;

// Characters of 1, 2, 3 and 4 bytes in a repeating mix.
std::string MixedUtf8(size_t characters) {
    static const char* const kPieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "z", " "};
    std::string text;
    for (size_t i = 0; i < characters; ++i) text += kPieces[(i * 7 + i / 3) % 6];
    return text;
}

// The byte offset of every character start (and of the end), counting a
// 4-byte sequence as two characters of two bytes when decoded to UTF-16.
std::vector<uint32_t> CharStarts(const std::string& text, size_t skipped, bool pairsSplit) {
    std::vector<uint32_t> starts;
    size_t i = skipped;
    while (i < text.size()) {
        const uint8_t lead = uint8_t(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        starts.push_back(uint32_t(i));
        if (length == 4 && pairsSplit) starts.push_back(uint32_t(i + 2));
        i += length;
    }
    starts.push_back(uint32_t(text.size()));
    return starts;
}

TEST(CharIndex, ShiftAndSize) {
    EXPECT_EQ(core::ChooseCharIndexShift(1), 1u);
    EXPECT_EQ(core::ChooseCharIndexShift(128), 1u);
    EXPECT_EQ(core::ChooseCharIndexShift(129), 2u);
    EXPECT_EQ(core::ChooseCharIndexShift(65535), 10u);
    EXPECT_EQ(core::CharIndexSize(0), 668u);
    EXPECT_EQ(core::CharIndexSize(1), 672u);
    EXPECT_EQ(core::CharIndexSize(16), 672u);
    EXPECT_EQ(core::CharIndexSize(17), 676u);
}

TEST(CharIndex, DecodeMapsEveryOffsetBothWays) {
    for (size_t characters : {1, 5, 200, 3000, 16000}) {
        for (int32_t codePage : {core::kCodePageUtf16, core::kCodePage1252, core::kCodePageUtf8}) {
            std::string text = "\x80\xBF" + MixedUtf8(characters);  // two stray continuation bytes
            if (text.size() > CharIndex::kMaxBytes) continue;
            SCOPED_TRACE(testing::Message() << characters << " characters to " << codePage);
            std::vector<char> out(2 * text.size() + 2);
            CharIndex index;
            const int32_t written = core::ConvertUtf8ToCodePage(int32_t(out.size()), text.data(), int32_t(text.size()),
                                                                codePage, out.data(), &index);
            ASSERT_GT(written, 0);
            // The indexed decode writes what the plain one writes.
            std::vector<char> plain(out.size());
            EXPECT_EQ(core::ConvertUtf8ToCodePage(int32_t(plain.size()), text.data() + 2, int32_t(text.size() - 2),
                                                  codePage, plain.data()),
                      written);
            EXPECT_EQ(0, std::memcmp(plain.data(), out.data(), size_t(written)));

            const auto starts = CharStarts(text, 2, codePage == core::kCodePageUtf16);
            ASSERT_EQ(index.CharCount() + 1, starts.size());
            EXPECT_EQ(index.Skipped(), 2u);
            for (uint32_t c = 0; c < starts.size(); ++c) {
                ASSERT_EQ(core::MapCharOffset(true, &index, c), starts[c]) << "character " << c;
                ASSERT_EQ(core::MapCharOffset(false, &index, starts[c]), c) << "byte " << starts[c];
                if (c + 1 < starts.size() && starts[c + 1] - starts[c] > 1) {  // inside a character
                    ASSERT_EQ(core::MapCharOffset(false, &index, starts[c] + 1), c + 1);
                }
            }
            EXPECT_EQ(core::MapCharOffset(false, &index, 0), 0u);  // before the first character
            EXPECT_EQ(core::MapCharOffset(false, &index, 1), 0u);
        }
    }
}

TEST(CharIndex, CutSequenceAndRefusals) {
    // E2 82 at the end: a three-byte lead with only one trailing byte left
    // takes the two bytes there are and reads nothing beyond them.
    const std::string text = "ab\xE2\x82";
    char16_t out[8] = {};
    CharIndex index;
    const int32_t written = core::ConvertUtf8ToCodePage(int32_t(sizeof out), text.data(), int32_t(text.size()),
                                                        core::kCodePageUtf16, reinterpret_cast<char*>(out), &index);
    EXPECT_EQ(written, 6);
    EXPECT_EQ(out[2], u'\uFFFD');
    EXPECT_EQ(index.CharCount(), 3u);
    EXPECT_EQ(index.ToBytes(3), 4u);

    // Other code pages, too little room and oversized segments are refused.
    EXPECT_EQ(core::ConvertUtf8ToCodePage(16, "abc", 3, 932, reinterpret_cast<char*>(out), &index), 0);
    EXPECT_EQ(core::ConvertUtf8ToCodePage(2, "abc", 3, core::kCodePageUtf16, reinterpret_cast<char*>(out), &index), 0);
    const std::string big(CharIndex::kMaxBytes + 1, 'a');
    std::vector<char> room(2 * big.size());
    EXPECT_EQ(core::ConvertUtf8ToCodePage(int32_t(room.size()), big.data(), int32_t(big.size()), core::kCodePageUtf16,
                                          room.data(), &index),
              0);
    // Without an index the value comes back unchanged.
    EXPECT_EQ(core::MapCharOffset(true, nullptr, 17), 17u);
}

TEST(CharIndex, ReverseWalkFromUtf16And1252) {
    const std::u16string units = u"a\u00E9\u20AC\U0001F600z";
    char utf8[32];
    CharIndex index;
    const int32_t n = core::ConvertToUtf8WithIndex(int32_t(sizeof utf8), reinterpret_cast<const char*>(units.data()),
                                                   int32_t(2 * units.size()), core::kCodePageUtf16, utf8, index);
    ASSERT_EQ(n, 11);
    EXPECT_EQ(std::string(utf8, size_t(n)), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
    EXPECT_EQ(index.CharCount(), uint32_t(units.size()));  // the pair counts as two characters
    EXPECT_EQ(index.ToBytes(3), 6u);
    EXPECT_EQ(index.ToBytes(5), 10u);
    EXPECT_EQ(index.ToChars(10), 5u);
    EXPECT_EQ(core::ConvertToUtf8WithIndex(int32_t(sizeof utf8), reinterpret_cast<const char*>(units.data()), 3,
                                           core::kCodePageUtf16, utf8, index),
              -1);  // odd byte count

    const char cp1252[] = "A\x80\xE9";  // A, euro sign, e acute
    ASSERT_EQ(core::ConvertToUtf8WithIndex(int32_t(sizeof utf8), cp1252, 3, core::kCodePage1252, utf8, index), 6);
    EXPECT_EQ(std::string(utf8, 6), "A\xE2\x82\xAC\xC3\xA9");
    EXPECT_EQ(index.ToBytes(2), 4u);
    EXPECT_EQ(core::ConvertToUtf8WithIndex(3, cp1252, 3, core::kCodePage1252, utf8, index), -1);  // no room
}

}  // namespace

namespace {

// The packed block: its size follows CharIndexSize, and the header and the
// per-character bits sit where the layout puts them.
TEST(CharIndex, PackedLayout) {
    const std::string text = "\x80\x80\x80" "a\xC3\xA9\xE2\x82\xAC" "b";  // 3 stray bytes, then 1, 2, 3, 1
    std::vector<char> out(64);
    CharIndex index;
    ASSERT_EQ(core::ConvertUtf8ToCodePage(64, text.data(), int32_t(text.size()), core::kCodePageUtf16, out.data(),
                                          &index),
              8);
    ASSERT_NE(index.Data(), nullptr);
    EXPECT_EQ(index.Size(), core::CharIndexSize(uint32_t(text.size())));
    const uint8_t* p = index.Data();
    auto word = [&](size_t at) { return uint32_t(p[at]) | (uint32_t(p[at + 1]) << 8) | (uint32_t(p[at + 2]) << 16) |
                                        (uint32_t(p[at + 3]) << 24); };
    auto half = [&](size_t at) { return uint32_t(p[at]) | (uint32_t(p[at + 1]) << 8); };
    EXPECT_EQ(word(0), 4u);   // characters
    EXPECT_EQ(word(4), 1u);   // shift: blocks of two
    EXPECT_EQ(p[8], 0);       // filled by a decode
    EXPECT_EQ(half(267), 3u); // character block 0 starts after the stray bytes
    EXPECT_EQ(half(267 + 2), 6u);  // character block 1: the third character
    // Byte block 2 (byte 4) lies inside "é" (bytes 4-5): character 1, at 0.
    EXPECT_EQ(half(9 + 2 * 2), 1u);
    EXPECT_EQ(int8_t(p[525 + 2]), 0);
    // Byte block 3 (byte 6) lies inside "€" (bytes 6-8): character 2, at 0;
    // byte block 4 (byte 8) too, 2 bytes after its start.
    EXPECT_EQ(half(9 + 2 * 4), 2u);
    EXPECT_EQ(int8_t(p[525 + 4]), -2);
    EXPECT_EQ(word(668), 0u | (1u << 2) | (2u << 4) | (0u << 6));  // lengths minus 1: 0, 1, 2, 0
    EXPECT_LT(int8_t(p[525]), 0);  // block 0 lies in the stray bytes
    EXPECT_EQ(index.ToChars(9), 3u);
    EXPECT_EQ(index.ToBytes(3), 9u);

    CharIndex reverse;
    const char16_t units[] = {u'a', 0x20AC};
    std::vector<char> utf8(16);
    ASSERT_EQ(core::ConvertToUtf8WithIndex(16, reinterpret_cast<const char*>(units), 4, core::kCodePageUtf16,
                                           utf8.data(), reverse),
              4);
    EXPECT_EQ(reverse.Data()[8], 1);  // filled by the walk to UTF-8
}

}  // namespace
