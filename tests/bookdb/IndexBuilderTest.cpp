// The index builder: keys, value groups, links and the passes that run
// before writing.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "IndexReader.h"
#include "bookdb/IndexBuilder.h"

namespace bookdb {
namespace {

using bookdbtest::ReadIndexRecords;

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

int32_t Add(IndexBuilder& index, const std::string& key, bool duplicate = false) {
    int32_t entry = -1;
    EXPECT_FALSE(index.InsertKey(duplicate, nullptr, 0, &entry, uint32_t(key.size()), U(key)));
    return entry;
}

bool Set(IndexBuilder& index, int32_t entry, uint32_t code, std::vector<uint32_t> values) {
    return index.SetTagValue(entry, values.data(), code);
}

TEST(IndexBuilder, ValueGroupsFollowTheLastCode) {
    IndexBuilder index(1252);
    const int32_t a = Add(index, "a"), b = Add(index, "b"), c = Add(index, "c");
    Set(index, a, 257, {10});
    Set(index, a, 257, {11});
    ASSERT_EQ(index.Groups(a).size(), 1u);
    EXPECT_EQ(index.Groups(a)[0].code, 257u);
    EXPECT_EQ(index.Groups(a)[0].values, (std::vector<uint32_t>{10, 11}));

    Set(index, b, 257, {1});
    Set(index, b, 258, {2});
    Set(index, b, 257, {3});
    ASSERT_EQ(index.Groups(b).size(), 3u);
    EXPECT_EQ(index.TagValues(b, 1), (std::vector<uint32_t>{1, 3}));

    // A code with no value count opens a group and holds nothing; a value
    // of 0xFFFFFFFF is a value like any other.
    EXPECT_FALSE(index.AddTagValues(c, nullptr, 0x0003));
    Set(index, c, 257, {0xFFFFFFFF});
    ASSERT_EQ(index.Groups(c).size(), 2u);
    EXPECT_EQ(index.Groups(c)[0].code, 3u);
    EXPECT_TRUE(index.Groups(c)[0].values.empty());
    EXPECT_TRUE(index.TestTagBit(c, 3));
    EXPECT_EQ(index.TagValues(c, 1), (std::vector<uint32_t>{0xFFFFFFFF}));

    EXPECT_TRUE(Set(index, a, 0x01FF, {1}));  // tag 255 is refused
    EXPECT_TRUE(Set(index, 99, 257, {1}));    // no such entry
    EXPECT_FALSE(index.TestTagBit(99, 1));
}

TEST(IndexBuilder, KeysDuplicatesAndExactness) {
    IndexBuilder index(1252);
    const int32_t first = Add(index, "same");
    EXPECT_EQ(Add(index, "same"), first);
    EXPECT_NE(Add(index, "same", true), first);
    EXPECT_EQ(index.EntryCount(), 2u);
    EXPECT_TRUE(index.SetExact());  // keys exist and the index is not exact
    EXPECT_FALSE(index.IsExact());

    IndexBuilder exact(1252);
    EXPECT_FALSE(exact.SetExact());
    Add(exact, "k");
    EXPECT_FALSE(exact.SetExact());
    EXPECT_TRUE(exact.IsExact());

    // Missing values for a tag code fail at once.
    int32_t entry = 7;
    EXPECT_TRUE(index.InsertKey(false, nullptr, 257, &entry, 1, U("x")));
    EXPECT_EQ(entry, -1);

    // AddKeyReportNew: true only for a new key.
    int32_t e = -1;
    EXPECT_TRUE(index.AddKeyReportNew(U("new"), 3, false, e));
    EXPECT_GE(e, 0);
    EXPECT_FALSE(index.AddKeyReportNew(U("new"), 3, false, e));
    EXPECT_GE(e, 0);
}

TEST(IndexBuilder, LongKeysAreCutTo255WithWarning112) {
    IndexBuilder index(1252);
    const std::string key(300, 'q');
    const int32_t e = Add(index, key);
    uint32_t length = 0;
    index.GetKey(e, length);
    EXPECT_EQ(length, 255u);
    EXPECT_EQ(index.Status().lastWarning, kWarningKeyTooLong);
    EXPECT_EQ(index.GetStatusCode(), kWarningKeyTooLong);

    IndexBuilder other(1252);
    Add(other, std::string(254, 'q'));
    EXPECT_EQ(other.Status().lastWarning, 0);
}

TEST(IndexBuilder, UnsupportedCodePageWarns116AndIsUnicode) {
    IndexBuilder odd(1251, 0x0419);
    EXPECT_EQ(odd.Status().lastWarning, kWarningUnsupportedEncoding);
    EXPECT_TRUE(odd.HasUnicodeKeys());
    IndexBuilder western(1252, 9);
    EXPECT_EQ(western.Status().lastWarning, 0);
    EXPECT_FALSE(western.HasUnicodeKeys());
}

TEST(IndexBuilder, SubentryPrefixesAndHomographNumbers) {
    IndexBuilder index(1252);
    const int32_t main = Add(index, "run");
    const int32_t sub = Add(index, "run, away");
    index.SetEntryIndent(sub, 1);
    ASSERT_FALSE(index.MarkSubentries());
    EXPECT_EQ(index.TagValues(sub, 3), (std::vector<uint32_t>{5}));
    EXPECT_TRUE(index.TagValues(main, 3).empty());
    EXPECT_TRUE(index.TagValues(main, 4).empty());  // no style, no tag 4

    // Byte-equal keys with the homograph field: 1, 2, 3, ... 15, then 0.
    IndexBuilder homographs(1252);
    std::vector<int32_t> entries;
    for (int i = 0; i < 17; ++i) {
        entries.push_back(Add(homographs, "bank", true));
        homographs.SetEntryStyle(entries.back(), true, false, false, false, true);
    }
    const int32_t other = Add(homographs, "bar");
    homographs.SetEntryStyle(other, false, true, false, true, false);
    ASSERT_FALSE(homographs.MarkSubentries());
    for (int i = 0; i < 17; ++i) {
        const uint32_t expected = i < 15 ? uint32_t(i + 1) : uint32_t(i - 15);
        EXPECT_EQ(homographs.TagValues(entries[size_t(i)], 4), (std::vector<uint32_t>{1u | (expected << 5)})) << i;
    }
    EXPECT_EQ(homographs.TagValues(other, 4), (std::vector<uint32_t>{2u | 16u}));
}

TEST(IndexBuilder, LocalLinksBecomeKeyPositions) {
    IndexBuilder index(1252);
    const int32_t zebra = Add(index, "zebra"), apple = Add(index, "apple"), mango = Add(index, "mango");
    Set(index, zebra, TagCode(22, 1), {uint32_t(apple)});
    Set(index, apple, TagCode(22, 1), {uint32_t(zebra)});
    Set(index, apple, TagCode(22, 1), {uint32_t(mango)});
    EXPECT_TRUE(index.TestTagBit(zebra, 22));
    EXPECT_TRUE(index.TagValues(zebra, 22).empty());  // still a link
    ASSERT_FALSE(index.ResolveLocalLinks());
    EXPECT_EQ(index.TagValues(zebra, 22), (std::vector<uint32_t>{0}));
    EXPECT_EQ(index.TagValues(apple, 22), (std::vector<uint32_t>{2, 1}));
    EXPECT_TRUE(index.Links(22).empty());

    // A link to an entry the index does not have is error 252.
    Set(index, mango, TagCode(23, 1), {40});
    EXPECT_TRUE(index.ResolveLocalLinks());
    EXPECT_EQ(index.Status().lastError, kErrorWrongLink);
    IndexRecordList list;
    EXPECT_EQ(index.WriteRecords(list), 0);  // the list was emptied
}

TEST(IndexBuilder, ForeignLinksSortedUniqueAndLimited) {
    IndexBuilder target(1252);
    for (const char* key : {"d", "c", "b", "a"}) Add(target, key);  // entry 0 is "d", position 3
    struct Case {
        bool sort, unique, limit;
        std::vector<uint32_t> zValues, yValues;
    } cases[] = {
        {false, false, false, {3, 3, 0}, {1}},  // list order
        {true, false, false, {0, 3, 3}, {1}},   // by position, then entry
        {true, true, false, {0, 3}, {1}},       // duplicates dropped
    };
    for (const Case& c : cases) {
        IndexBuilder source(1252);
        const int32_t z = Add(source, "z"), y = Add(source, "y");
        Set(source, z, TagCode(40, 1), {0});
        Set(source, z, TagCode(40, 1), {0});
        Set(source, y, TagCode(40, 1), {2});
        Set(source, z, TagCode(40, 1), {3});
        ASSERT_FALSE(source.ResolveForeignLinks(TagCode(40, 1), target, c.sort, c.unique, c.limit));
        EXPECT_EQ(source.TagValues(z, 40), c.zValues);
        EXPECT_EQ(source.TagValues(y, 40), c.yValues);
    }

    // With the limit, an entry linked to more than max(5, 2.5 %) targets
    // loses all its links.
    IndexBuilder many(1252);
    for (int i = 0; i < 10; ++i) Add(many, std::string(1, char('a' + i)));
    IndexBuilder source(1252);
    const int32_t wide = Add(source, "wide"), narrow = Add(source, "narrow");
    for (uint32_t t = 0; t < 6; ++t) Set(source, wide, TagCode(41, 1), {t});
    for (uint32_t t = 0; t < 5; ++t) Set(source, narrow, TagCode(41, 1), {t});
    Set(source, narrow, TagCode(41, 1), {4});  // a duplicate does not count
    ASSERT_FALSE(source.ResolveForeignLinks(TagCode(41, 1), many, true, false, true));
    EXPECT_TRUE(source.TagValues(wide, 41).empty());
    EXPECT_EQ(source.TagValues(narrow, 41), (std::vector<uint32_t>{0, 1, 2, 3, 4}));

    // A target entry number out of range is refused, not read.
    IndexBuilder bad(1252);
    const int32_t e = Add(bad, "e");
    Set(bad, e, TagCode(50, 1), {1000});
    EXPECT_TRUE(bad.ResolveForeignLinks(TagCode(50, 1), target, true, true, false));
    EXPECT_EQ(bad.Status().lastError, kErrorWrongLink);
}

TEST(IndexBuilder, SpellOptionsMustMatchTheFirstEntry) {
    IndexBuilder index(1252, 9);
    EXPECT_FALSE(index.SetSpellOptions(false, true, -1, -1));  // spell implies wild
    ASSERT_NE(index.SpellIndex(), nullptr);
    EXPECT_TRUE(index.SpellFlag());
    Add(index, "k");
    EXPECT_FALSE(index.SetSpellOptions(true, true, -1, -1));
    EXPECT_TRUE(index.SetSpellOptions(true, false, -1, -1));
    EXPECT_EQ(index.Status().lastError, 202);

    IndexBuilder plain(1252, 9);
    Add(plain, "k");
    EXPECT_TRUE(plain.SetSpellOptions(true, false, -1, -1));
    EXPECT_EQ(plain.SpellIndex(), nullptr);

    IndexBuilder rules(1252);
    rules.SetType(kIndexTypeInflection);
    EXPECT_TRUE(rules.SetSpellOptions(true, false, -1, -1));

    // The sub-index is written after the index, and header 56 counts its
    // records.
    IndexRecordList list;
    EXPECT_EQ(index.WriteRecords(list), 0);
    const auto written = ReadIndexRecords(list.Records(), 0);
    EXPECT_GT(written.spellRecordCount, 0u);
    EXPECT_EQ(list.Records().size(), 1 + written.dataRecordCount + written.spellRecordCount);
}

// The limited resolution groups the links in linear time; on random lists
// (duplicates, heavy and light entries) it gives what its definition says:
// per entry its distinct target positions, dropped when more than the
// bound, all in position order, then entry order.
TEST(IndexBuilder, LimitedLinksFollowTheirDefinitionOnRandomLists) {
    uint32_t state = 12345;
    auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    for (int round = 0; round < 20; ++round) {
        IndexBuilder target(1252);
        const uint32_t targetCount = 1 + next(400);
        for (uint32_t i = 0; i < targetCount; ++i) Add(target, "t" + std::to_string(i * 7919 % 100003));
        IndexBuilder source(1252);
        const uint32_t sourceCount = 1 + next(30);
        std::vector<int32_t> entries;
        for (uint32_t i = 0; i < sourceCount; ++i) entries.push_back(Add(source, "s" + std::to_string(i)));
        const std::vector<uint32_t> positions = target.KeyPositions();
        std::map<uint32_t, std::set<uint32_t>> expected;  // entry -> positions
        const uint32_t links = next(600);
        for (uint32_t k = 0; k < links; ++k) {
            const int32_t e = entries[next(sourceCount)];
            // Light entries link to few targets, so that some stay under the bound.
            const uint32_t value = e % 3 == 0 ? next(targetCount) : next(std::min<uint32_t>(targetCount, 4));
            Set(source, e, TagCode(42, 1), {value});
            expected[uint32_t(e)].insert(positions[value]);
        }
        ASSERT_FALSE(source.ResolveForeignLinks(TagCode(42, 1), target, true, true, true));
        const uint32_t bound = std::max<uint32_t>(5, targetCount * 25 / 1000);
        for (int32_t e : entries) {
            std::vector<uint32_t> want;
            if (expected.count(uint32_t(e)) && expected[uint32_t(e)].size() <= bound)
                want.assign(expected[uint32_t(e)].begin(), expected[uint32_t(e)].end());
            EXPECT_EQ(source.TagValues(e, 42), want) << "round " << round << " entry " << e;
        }
        EXPECT_TRUE(source.Links(42).empty());
    }
}

TEST(IndexBuilder, SpanEntriesBecomePositions) {
    IndexBuilder index(1252);
    const int32_t b = Add(index, "b"), a = Add(index, "a");
    IndexSpanList spans;
    spans.PushBack({10, 5, 3, b});
    spans.PushBack({20, 5, 4, b});
    spans.PushBack({30, 5, 3, a});
    index.RemapReferenceEntries(3, spans);
    EXPECT_EQ(spans.Get(0)->entry, 1);
    EXPECT_EQ(spans.Get(1)->entry, b);  // another index
    EXPECT_EQ(spans.Get(2)->entry, 0);
}

}  // namespace
}  // namespace bookdb
