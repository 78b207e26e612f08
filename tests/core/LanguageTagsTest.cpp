/*
 * Checks how language tags turn into 16-bit locale ids, and that the table behind them can be
 * searched by exact comparison. Known tags are compared with their ids, and anything else has to
 * give 0.
 */
#include "core/LanguageTags.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace core {
namespace {

std::uint16_t IdOf(std::u16string_view tag) {
    return LanguageTagToLocaleId(static_cast<int>(tag.size()), tag.data());
}

TEST(LanguageTags, KnownTags) {
    struct Case {
        std::u16string_view tag;
        std::uint16_t id;
    };
    // The low ten bits are the language and the bits above them the region: 0x0409 is language 9
    // with region 1, and 0x0009 has none. A bare tag may still carry a region, as "uz" does.
    // "neutral" gives 0, just like an unknown tag.
    const Case cases[] = {{u"en-us", 0x0409}, {u"en", 0x0009},  {u"pt-br", 0x0416}, {u"neutral", 0},
                          {u"uz", 0x0843},    {u"az", 0x082C},  {u"ms", 0x083E},    {u"no", 0x0414},
                          {u"sr", 0x0C1A},    {u"ro-mo", 0x0018}, {u"ru-mo", 0x0019}, {u"zh", 0x0004},
                          {u"x-kok", 0x0057}, {u"la", 0x00C8},  {u"es-pr", 0x500A}, {u"zu", 0x0035},
                          {u"fr", 0x040C},    {u"de-ch", 0x0807}};
    for (const Case& c : cases) EXPECT_EQ(IdOf(c.tag), c.id) << std::string(c.tag.begin(), c.tag.end());
}

TEST(LanguageTags, UnknownTagsGiveZero) {
    // Case counts, so callers must lower the tag first.
    for (std::u16string_view tag : {u"en-US", u"EN", u"english", u"", u"e", u"en-", u"en-usa", u"neutra"})
        EXPECT_EQ(IdOf(tag), 0) << std::string(tag.begin(), tag.end());
    EXPECT_EQ(LanguageTagToLocaleId(2, nullptr), 0);
    EXPECT_EQ(LanguageTagToLocaleId(-1, u"en"), 0);
    // Only the given length counts, not a terminator.
    EXPECT_EQ(LanguageTagToLocaleId(2, u"en-us"), 0x0009);
}

TEST(LanguageTags, TableHoldsLowerCaseTagsOnce) {
    EXPECT_EQ(kLanguageTags[0].tag, u"neutral");
    std::set<std::u16string_view> seen;
    for (const LanguageTagRow& row : kLanguageTags) {
        // insert reports false for a tag seen before.
        EXPECT_TRUE(seen.insert(row.tag).second);
        for (char16_t c : row.tag) EXPECT_FALSE(c >= u'A' && c <= u'Z');
    }
}

}  // namespace
}  // namespace core
