// Typed attribute values and the attribute records of an HTML reader.

#include <gtest/gtest.h>

#include <string>

#include "script/AttributeStore.h"

namespace {

using script::AttributeStore;
using script::ConvertAttributeValue;

// The size is passed explicitly, so an empty literal becomes a value of length zero, which the
// table and the valueless attributes depend on.
core::WideString Wide(const std::u16string& text) { return core::WideString(uint32_t(text.size()), text.data()); }

constexpr uint32_t kFail = 0xDEADBEEF;  // marks a refusal in the table

// Each row sends one text through ConvertAttributeValue under one attribute code. The code picks
// the accepted forms, so the same word can pass under one and fail under another: "left" gives 1
// for 51 but is refused for 95, and "middle" gives 1 for 91 but is refused for 123.
TEST(ConvertAttributeValue, Table) {
    const struct {
        int code;
        // Colour names, keywords and units match in either case. A three-digit colour doubles each
        // digit, so #abc becomes aa, bb, cc, that is 170, 187, 204; two or four digits are
        // refused.
        const char16_t* text;
        // A colour keeps red in the lowest byte. Lengths keep the magnitude in the low 28 bits,
        // with 0x20000000 for percent, 0x10000000 for em and 0x80000000 for a minus sign, which is
        // why 268435456 no longer fits. SIZE and TABINDEX use 0x10000000 for a written sign
        // instead: -1 clears two bits of 0xFFFFFFFF and sets one again, giving 0xDFFFFFFF.
        uint32_t value;  // kFail: refused
    } cases[] = {
        // plain numbers (BORDER, MEDIARECINDEX): digits only, 32 bits
        {61, u"0", 0},
        {61, u"4294967295", 0xFFFFFFFF},
        {61, u"4294967296", kFail},
        {61, u"", kFail},
        {61, u"+3", kFail},
        {208, u"12a", kFail},
        // colours
        {52, u"#abc", 170u | (187u << 8) | (204u << 16)},
        {53, u"#a0b0c0", 160u | (176u << 8) | (192u << 16)},
        {52, u"#ab", kFail},
        {52, u"#abcd", kFail},
        {52, u"#ggg", kFail},
        {136, u"Teal", 0u | (128u << 8) | (128u << 16)},
        {52, u"maroon", 128u},
        {52, u"center", kFail},
        // lengths (WIDTH, HEIGHT, margins)
        {54, u"50%", 50u | 0x20000000},
        {55, u"2em", 2u | 0x10000000},
        {54, u"2EM", 2u | 0x10000000},
        {54, u"-5px", 5u | 0x80000000},
        {124, u"12 pt", 12},
        {54, u"+7", 7},
        {54, u"268435455", 0x0FFFFFFF},
        {54, u"268435456", kFail},
        {54, u"%", kFail},
        {54, u"px", kFail},
        // FILEPOS
        {59, u"XXXXXXXXXX", 0xFFFFFFFF},
        {59, u"0000001234", 1234},
        {59, u"+5", 5u | 0x80000000},
        {59, u"-5", 0xFFFFFFFB},
        {59, u"+2147483648", kFail},
        {59, u"4294967295", 0xFFFFFFFF},
        {59, u"XX1", kFail},
        {59, u"", kFail},
        // keyword maps
        {51, u"left", 1},
        {51, u"CENTER", 3},
        {51, u"right", 2},
        {51, u"justify", 4},
        {51, u"poetry", 5},
        {51, u"char", kFail},
        {70, u"xml", 0},
        {102, u"multipart/form-data", 2},
        {102, u"application/x-www-form-urlencoded", 1},
        {91, u"top", 0},
        {91, u"bottom", 2},
        {91, u"middle", 1},
        {91, u"absbottom", 10},
        {91, u"texttop", 4},
        {123, u"bottom", 2},
        {123, u"middle", kFail},
        {95, u"poly", 0},
        {95, u"left", kFail},
        {101, u"get", 1},
        {101, u"post", 0},
        // LANG
        {94, u"fr", 0x040C},
        {94, u"EN-us", 0x0409},
        {94, u"xx-unknown", kFail},
        // boolean attributes
        {106, u"", 1},
        {139, u"anything", 1},
        // ACCESSKEY
        {104, u"k", u'k'},
        {104, u"ab", kFail},
        {104, u"", kFail},
        // SIZE and TABINDEX
        {109, u"3", 3},
        {113, u"+2", 2u | 0x10000000},
        {109, u"-1", (0xFFFFFFFFu & ~0x30000000u) | 0x10000000u},
        {109, u"268435456", kFail},
        {109, u"-", kFail},
        // flags and input restriction
        {146, u"yes", 1},
        {148, u"no", 0},
        {149, u"kata", 53},
        {149, u"nothing", kFail},
        // codes without a typed form
        {97, u"12", kFail},
        {0, u"1", kFail},
        {500, u"1", kFail},
    };
    for (const auto& c : cases) {
        // Starting from kFail means that a call which reports success without writing its output
        // fails the comparison below.
        uint32_t value = kFail;
        const bool ok = ConvertAttributeValue(c.code, Wide(c.text), value);
        const std::u16string text(c.text);
        SCOPED_TRACE(testing::Message() << "code " << c.code << " text length " << text.size());
        if (c.value == kFail) {
            EXPECT_FALSE(ok);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(AttributeStore, RecordsFindTextAndTyped) {
    AttributeStore store;
    uint32_t first = 0, second = 0;
    ASSERT_TRUE(store.BeginRecord(31, first));  // P without attributes
    // The bare header of a record is three words; the lengths below build on it.
    EXPECT_EQ(store.RecordLength(first), 3u);
    ASSERT_TRUE(store.BeginRecord(82, second));  // INPUT
    ASSERT_TRUE(store.AddAttribute(second, 106, Wide(u"")));  // CHECKED: no value word
    ASSERT_TRUE(store.AddAttribute(second, 109, Wide(u" \t+4\r\n")));
    ASSERT_TRUE(store.AddAttribute(second, 98, Wide(u"first")));
    ASSERT_TRUE(store.AddAttribute(second, 98, Wide(u"second")));
    // Header 3, one word for the valueless 106, two for 109 and two for each 98 make 10: the
    // repeated attribute is stored again, not merged.
    EXPECT_EQ(store.RecordLength(second), 3u + 1 + 2 + 2 + 2);
    EXPECT_EQ(store.ElementCode(second), 82);
    // adding to an earlier record would overwrite its neighbour: refused
    EXPECT_FALSE(store.AddAttribute(first, 98, Wide(u"x")));

    core::WideString text;
    // The search must end with the record: the next one does hold 98, and running on into it would
    // find "first".
    EXPECT_FALSE(store.FindText(first, 98, text));
    ASSERT_TRUE(store.FindText(second, 98, text));
    // With a repeated attribute the earlier one wins.
    EXPECT_EQ(std::u16string(text.Data(), text.Length()), u"first");
    // An attribute without a value returns true and empty text, while an absent one such as 97
    // returns false, so callers must look at the return value and not at the text.
    EXPECT_TRUE(store.FindText(second, 106, text));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_FALSE(store.FindText(second, 97, text));

    uint32_t value = 0;
    ASSERT_TRUE(store.FindTyped(second, 109, value));  // trimmed before converting
    EXPECT_EQ(value, 4u | 0x10000000);
    ASSERT_TRUE(store.FindTyped(second, 106, value));
    EXPECT_EQ(value, 1u);
    EXPECT_FALSE(store.FindTyped(second, 98, value));  // NAME has no typed form

    // an index that holds no record finds nothing
    EXPECT_FALSE(store.FindText(1000, 98, text));
    store.Clear();
    EXPECT_EQ(store.WordCount(), 0u);
    EXPECT_FALSE(store.FindText(second, 98, text));
}

// A record has room for 255 words. After the header of 3, attributes of two words each fit (255 -
// 3) / 2 = 126 times, and 3 + 2 * 126 is exactly 255, so the limit itself is still usable.
TEST(AttributeStore, RecordStopsAt255Words) {
    AttributeStore store;
    uint32_t record = 0;
    ASSERT_TRUE(store.BeginRecord(36, record));
    int added = 0;
    while (store.AddAttribute(record, 92, Wide(u"v"))) ++added;
    EXPECT_EQ(added, (255 - 3) / 2);
    EXPECT_EQ(store.RecordLength(record), 3u + 2 * uint32_t(added));
    EXPECT_EQ(store.RecordLength(record), 255u);
    EXPECT_FALSE(store.AddAttribute(record, 106, Wide(u"")));  // not even one word more
    // a fresh record after a full one starts clean
    uint32_t next = 0;
    ASSERT_TRUE(store.BeginRecord(31, next));
    ASSERT_TRUE(store.AddAttribute(next, 92, Wide(u"id")));
    core::WideString text;
    ASSERT_TRUE(store.FindText(next, 92, text));
    EXPECT_EQ(std::u16string(text.Data(), text.Length()), u"id");
}

TEST(HtmlNameFlags, ElementsReportedBooleansWithoutValue) {
    EXPECT_TRUE(script::HtmlNameFlags(31) & script::kHtmlNameReported);   // P
    EXPECT_TRUE(script::HtmlNameFlags(65) & script::kHtmlNameReported);   // METADATA
    EXPECT_FALSE(script::HtmlNameFlags(97) & script::kHtmlNameReported);  // HREF
    for (int code : {60, 106, 107, 108, 114, 134, 139})
        EXPECT_TRUE(script::HtmlNameFlags(code) & script::kHtmlNameNoValue) << code;
    // Codes 0 and 210 carry no flags at all, so bit tests like those above are false for them.
    EXPECT_EQ(script::HtmlNameFlags(0), 0u);
    EXPECT_EQ(script::HtmlNameFlags(210), 0u);
}

}  // namespace
