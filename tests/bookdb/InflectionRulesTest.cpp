// Inflection rules: old-style suffix rules, new-style edit rules and their
// groups, compiled into the rule index.

#include <gtest/gtest.h>

#include <string>

#include "IndexReader.h"
#include "InflectionRuleReader.h"
#include "bookdb/InflectionRules.h"

namespace bookdb {
namespace {

using bookdbtest::ApplyRule;
using bookdbtest::Bytes;

// Headword and form pairs are turned into rules and checked at three stages: the encoded bytes,
// the keys held by the InflectionTable, and the records of the compiled rule index. Edit rules are
// also applied to the form to see that the headword comes back. Suffix rules are stored as
// dictionary keys whose fields are separated by zero bytes, so the tests compare them with
// explicit lengths. Old rules are compiled before new ones, and the records are written last.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
// String literals pick this overload, so their bytes outlive the statement; through the string
// overload they would point into a temporary.
const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }
uint32_t L(const std::string& s) { return uint32_t(s.size()); }

// Keys come back in the dictionary's order. The length is needed because suffix rule keys contain
// zero bytes.
std::vector<std::string> Keys(const core::StringDictionary& d) {
    std::vector<std::string> keys;
    core::StringDictionaryIterator it;
    it.Start(d);
    for (int32_t n = it.Next(); n >= 0; n = it.Next()) {
        uint32_t length = 0;
        const uint8_t* k = d.GetKey(n, length);
        keys.emplace_back(reinterpret_cast<const char*>(k), length);
    }
    return keys;
}

TEST(InflectionRules, EditScriptAndRuleOfARegularForm) {
    // The script runs from the end of the form: + is a letter only the form has, - one only the
    // headword has, and a dot a shared one. Here d and e are extra and the four letters of walk
    // stay. The rule leaves out the closing run of kept letters, as nothing follows it.
    EXPECT_EQ(EditScript(U("walk"), 4, U("walked"), 6), "++....");
    EXPECT_EQ(EncodeInflectionRule(U("walk"), 4, U("walked"), 6), (std::vector<uint8_t>{2, 'd', 'e'}));
    EXPECT_EQ(EditScript(U("walk"), 4, U(""), 0), "----");
    EXPECT_EQ(EditScript(U(""), 0, U("ab"), 2), "++");
}

TEST(InflectionRules, RulesTurnFormsIntoHeadwords) {
    // The pairs cover changes at the start, middle and end, no change at all, and words with
    // nothing in common. The pair starting with abcdefghijkl has ten unchanged letters between two
    // changed ones, more than the eight that one keep step can cover.
    const std::pair<std::string, std::string> cases[] = {
        {"walk", "walked"},         {"run", "running"},        {"mouse", "mice"},
        {"happy", "unhappy"},       {"go", "went"},            {"sing", "sang"},
        {"take", "taken"},          {"child", "children"},     {"be", "is"},
        {"lesen", "gelesen"},       {"abcdefghijkl", "xbcdefghijky"},
        {"aufstehen", "aufgestanden"}, {"foot", "feet"},       {"same", "same"},
        {"x", "abcdefghijklmnopqrstu"}};
    for (const auto& [headword, form] : cases) {
        const std::vector<uint8_t> rule = EncodeInflectionRule(U(headword), L(headword), U(form), L(form));
        EXPECT_EQ(ApplyRule(rule, form), headword) << form << " -> " << headword << " ops "
                                                   << EditScript(U(headword), L(headword), U(form), L(form));
    }
}

TEST(InflectionRules, DecimalDigits) {
    // Ten bytes hold the largest 32-bit value exactly; no terminator is written.
    uint8_t out[10];
    struct Case {
        uint32_t value;
        std::string digits;
    } cases[] = {{0, "0"}, {7, "7"}, {1234, "1234"}, {4294967295u, "4294967295"}};
    for (const Case& c : cases) {
        const uint32_t n = WriteDecimal(c.value, out, sizeof out);
        EXPECT_EQ(std::string(out, out + n), c.digits);
        EXPECT_EQ(ParseDecimal(n, out), c.value);
    }
    // A buffer that is too small gives 0, not a shortened number.
    EXPECT_EQ(WriteDecimal(1234, out, 3), 0u);
}

TEST(InflectionRules, SuffixRulesKeepTheDifferingEndings) {
    InflectionTable table(1252);
    bool stored = false;
    ASSERT_FALSE(table.AddSuffixRule(U("walk"), 4, U("walked"), 6, stored, -1));
    EXPECT_TRUE(stored);
    // Without a shared first letter no suffix rule is possible. That is no error, only stored
    // stays false.
    ASSERT_FALSE(table.AddSuffixRule(U("go"), 2, U("went"), 4, stored, -1));
    EXPECT_FALSE(stored);
    // Equal words count as stored, but no key is added for them, as the list below shows.
    ASSERT_FALSE(table.AddSuffixRule(U("same"), 4, U("same"), 4, stored, -1));
    EXPECT_TRUE(stored);
    ASSERT_FALSE(table.AddSuffixRule(U("fly"), 3, U("flies"), 5, stored, 12));
    EXPECT_TRUE(table.AddSuffixRule(U(""), 0, U("x"), 1, stored, -1));
    // The shared start is cut off, but one letter is kept when an ending would be empty: walk and
    // walked give k and ked, while fly and flies give y and ies. A last argument other than -1 is
    // appended in decimal. The literal is split before 12 so that the digits do not become part of
    // the escape.
    EXPECT_EQ(Keys(table), (std::vector<std::string>{std::string("\0ies\0y\0" "12", 9), std::string("\0ked\0k", 6)}));

    // The closest base: the candidate sharing the longest prefix.
    InflectionTable closest(1252);
    const std::vector<const uint8_t*> candidates = {U("ran"), U("run")};
    ASSERT_FALSE(closest.AddSuffixRuleForClosestBase(candidates, {3, 3}, U("running"), 7, stored, 4));
    // run shares three letters with running and ran only one, so run is chosen.
    EXPECT_EQ(Keys(closest), (std::vector<std::string>{std::string("\0nning\0n\0" "4", 10)}));
    ASSERT_FALSE(closest.AddSuffixRuleForClosestBase({}, {}, U("x"), 1, stored, 4));
    EXPECT_FALSE(stored);
}

TEST(InflectionRules, SharedRulesAndTooLongGroups) {
    InflectionTable table(65001);
    const int32_t a = table.AddEditRule(U("walk"), 4, U("walked"), 6);
    const int32_t b = table.AddEditRule(U("talk"), 4, U("talked"), 6);
    EXPECT_GE(a, 0);
    // Both pairs encode to the same bytes, so they share one rule with a use count of 2.
    EXPECT_EQ(a, b);
    EXPECT_EQ(table.UseCount(a), 2);
    const std::vector<uint8_t> longRule(256, 'r');
    EXPECT_EQ(table.AddRule(longRule.data(), 256), -1);
    EXPECT_EQ(table.Status().lastWarning, kWarningRuleTooLong);

    InflectionTable groups(65001);
    // At seven bits a byte, 0x10000000 is the smallest value that needs a fifth byte.
    std::vector<uint32_t> rules(300, 0x10000000), values(300, 1);  // 300 * (5 + 1) bytes
    EXPECT_EQ(groups.AddRuleGroup(rules, values, 0, 0), -1);
    EXPECT_EQ(groups.Status().lastWarning, kWarningRuleTooLong);
    // A refused group leaves nothing behind.
    EXPECT_FALSE(groups.HasGroups());
}

TEST(InflectionRules, OldRulesCompileIntoTheRuleIndex) {
    InflectionTable table(1252);
    bool stored = false;
    table.AddSuffixRule(U("walk"), 4, U("walked"), 6, stored, -1);
    table.AddSuffixRule(U("talk"), 4, U("talked"), 6, stored, -1);  // the same rule
    table.AddSuffixRule(U("try"), 3, U("tried"), 5, stored, -1);
    ASSERT_FALSE(table.CompileOldRules());
    EXPECT_TRUE(table.CompileOldRules());  // once only
    EXPECT_EQ(table.Status().lastInfo, 58);
    ASSERT_FALSE(table.CompileNewRules({}));
    IndexRecordList list;
    ASSERT_EQ(table.WriteRecords(list), 0);
    const auto x = bookdbtest::ReadIndexRecords(list.Records(), 0);
    ASSERT_EQ(x.error, "");
    EXPECT_EQ(x.type, 2u);
    const auto entries = x.AllEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, Bytes({'i', 'e', 'd'}));
    const auto& tag7 = entries[0].tags.at(7);
    ASSERT_EQ(tag7.size(), 2u);
    // Tag 7 holds length and then offset of the base ending, while StringAt takes the offset
    // first. For tried the ending ied is replaced by y.
    EXPECT_EQ(x.StringAt(tag7[1], int32_t(tag7[0])), "y");
    EXPECT_EQ(entries[1].key, Bytes({'k', 'e', 'd'}));
    EXPECT_EQ(x.StringAt(entries[1].tags.at(7)[1], 1), "k");
}

}  // namespace
}  // namespace bookdb
