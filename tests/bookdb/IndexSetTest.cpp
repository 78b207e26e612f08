// The IndexSet and the index phase: tag assignment, the write order, the
// naming index, the default lookup index and the index spans, read back
// from the written records.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "IndexReader.h"
#include "bookdb/IndexCallerAdapters.h"
#include "bookdb/IndexSet.h"
#include "bookdb/RecordStore.h"
#include "core/String.h"

namespace bookdb {
namespace {

using bookdbtest::Bytes;
using bookdbtest::ReadIndex;
using bookdbtest::ReadIndexRecords;

// Most tests here put entries into an IndexSet through its builders, let BuildIndexes write them
// out as records, and decode those records with a separate reader to compare names, keys and tags.
// All setup has to come before the build, because the build replaces entry ids with key positions
// and index ids with record numbers, and the expected values are the replaced ones. With the few
// short keys used here an index takes two records, a primary and one data record, which explains
// the expected record numbers. BuildIndexes, InsertKey and AddPosition return true on failure, so
// success is checked with the FALSE macros. The tag limit and key list tests never build and check
// what the calls themselves return.
const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }
uint32_t L(const char* s) { return uint32_t(std::strlen(s)); }

// The returned id is a handle for further calls on the builder, not the place of the key in the
// written index: the span test inserts zeta before alpha, yet alpha is written first. Without
// values the builder gets a null pointer and code 0, which enters a bare key. A failed insert is
// recorded but does not stop the test, so the caller may then go on with -1.
int32_t Key(IndexBuilder& index, const char* key, uint32_t code = 0, std::vector<uint32_t> values = {}) {
    int32_t entry = -1;
    EXPECT_FALSE(index.InsertKey(false, values.empty() ? nullptr : values.data(), code, &entry, L(key), U(key)));
    return entry;
}

// A negative primary is reported but reading continues, so it is replaced by 0; the cast would
// otherwise turn -1 into 4294967295.
ReadIndex Read(const IndexRecordList& list, int32_t primary) {
    EXPECT_GE(primary, 0);
    ReadIndex x = ReadIndexRecords(list.Records(), uint32_t(primary < 0 ? 0 : primary));
    EXPECT_EQ(x.error, "");
    return x;
}

const bookdbtest::ReadEntry* Find(const ReadIndex& x, const std::string& key) {
    // AllEntries returns a fresh list, so it is kept in a static for the returned pointer to stay
    // valid after the return. The next call overwrites the list, so use one result up before
    // asking for another, as the tests do with na and ni.
    static std::vector<bookdbtest::ReadEntry> entries;
    entries = x.AllEntries();
    for (const auto& e : entries)
        if (x.KeyText(e.key) == key) return &e;
    return nullptr;
}

TEST(IndexSet, TableOfContentsOnly) {
    IndexSet set(65001, 9);
    const int32_t ncx = set.GetNcxIndex();
    ASSERT_EQ(ncx, 0);
    // A second request must return the same index and not open another one.
    EXPECT_EQ(set.GetNcxIndex(), ncx);
    Key(*set.Index(ncx), "001", TagCode(1, 1), {100});
    Key(*set.Index(ncx), "002", TagCode(1, 1), {200});
    IndexRecordList list;
    IndexRecordNumbers numbers;
    ASSERT_FALSE(set.BuildIndexes(list, core::String(), core::String(), numbers));
    EXPECT_EQ(numbers.ncx, 0);
    // The table of contents does not count as a lookup index, so with no named index there is no
    // default and the number stays -1.
    EXPECT_EQ(numbers.defaultLookup, -1);
    EXPECT_EQ(numbers.naming, -1);  // the naming index holds no name
    EXPECT_EQ(numbers.navigation, -1);
    EXPECT_NE(set.Status().lastInfo, 25);
    const ReadIndex x = Read(list, 0);
    EXPECT_EQ(x.name, "");
    EXPECT_EQ(x.AllEntries().size(), 2u);
    // One primary and one data record; an empty naming index adds none.
    EXPECT_EQ(list.RecordCount(), 2u);
}

TEST(IndexSet, NamedIndexesKeysAndTheNamingIndex) {
    IndexSet set(1252, 9);
    const int32_t a = set.GetOrAddIndex(U("a"), 1), b = set.GetOrAddIndex(U("b"), 1);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    // Asking for a known name again returns its existing index.
    EXPECT_EQ(set.GetOrAddIndex(U("a"), 1), a);
    Key(*set.Index(a), "apple", TagCode(1, 1), {1});
    Key(*set.Index(b), "berry", TagCode(1, 1), {2});

    // One key index used by both named indexes: key tags 37 and 38.
    int32_t tagA = -1, tagB = -1;
    // Each named index that uses a key index gets its own link tag there, handed out from 37
    // upwards in order of first use. The return value is the shared key index; the tag comes back
    // through the last argument.
    const int32_t key = set.GetOrAddKeyIndex(U("isbn"), 4, a, tagA);
    EXPECT_EQ(set.GetOrAddKeyIndex(U("isbn"), 4, b, tagB), key);
    EXPECT_EQ(tagA, int32_t(TagCode(37, 1)));
    EXPECT_EQ(tagB, int32_t(TagCode(38, 1)));
    const int32_t k1 = Key(*set.KeyIndex(key), "111");
    // The value 0 names the entry apple by its place in index a. The temporary vector lives until
    // the end of the statement, which is long enough only if SetTagValue does not hold on to the
    // pointer.
    set.KeyIndex(key)->SetTagValue(k1, std::vector<uint32_t>{0}.data(), uint32_t(tagA));  // -> "apple"
    const int32_t fk = set.AssignForeignKeyTag(a, key);
    EXPECT_EQ(fk, int32_t(TagCode(53, 1)));

    IndexRecordList list;
    // This record takes number 0, so every expected number below is one higher than it would be in
    // an empty list. It shows that the numbers count from the start of the list and not from the
    // start of the index phase.
    list.AppendRecord(Bytes{0});  // records before the index phase
    IndexRecordNumbers numbers;
    ASSERT_FALSE(set.BuildIndexes(list, core::String(), core::String(), numbers));
    // Order: a, b, (no navigation entries), the key index, the naming index.
    EXPECT_EQ(numbers.defaultLookup, 1);  // "a", the first written
    // Record 0 was there before, a takes 1 and 2, b takes 3 and 4, so the key index starts at 5
    // and the naming index at 7. The naming index's own two records, 7 and 8, make the total 9.
    EXPECT_EQ(numbers.firstKey, 5);
    EXPECT_EQ(numbers.naming, 7);
    EXPECT_EQ(list.RecordCount(), 9u);

    const ReadIndex keys = Read(list, numbers.firstKey);
    EXPECT_EQ(keys.name, "isbn");
    EXPECT_EQ(keys.AllEntries()[0].tags.at(37), (std::vector<uint32_t>{0}));

    const ReadIndex naming = Read(list, numbers.naming);
    EXPECT_EQ(naming.codePage, 1252u);
    const auto* na = Find(naming, "a");
    ASSERT_NE(na, nullptr);
    // Tag 1 of a named index's naming entry holds its primary record number.
    EXPECT_EQ(na->tags.at(1), (std::vector<uint32_t>{1}));
    EXPECT_EQ(na->tags.at(7).size(), 2u);  // (isbn's naming entry, 53)
    EXPECT_EQ(na->tags.at(7)[1], 53u);
    const auto* ni = Find(naming, "isbn");
    ASSERT_NE(ni, nullptr);
    EXPECT_EQ(ni->tags.at(2), (std::vector<uint32_t>{5}));
    // Tag 6 lists one pair for each link, the primary record of the named index and its link tag:
    // a at record 1 with 37, then b at record 3 with 38.
    EXPECT_EQ(ni->tags.at(6), (std::vector<uint32_t>{1, 37, 3, 38}));
}

TEST(IndexSet, DefaultLookupIndexAndTheUnnamedIndex) {
    {
        IndexSet set(1252, 9);
        Key(*set.Index(set.GetOrAddIndex(U("main"), 4)), "k");
        Key(*set.Index(set.GetOrAddIndex(U("extra"), 5)), "k");
        IndexRecordList list;
        IndexRecordNumbers numbers;
        ASSERT_FALSE(set.BuildIndexes(list, core::String("extra", 1252), core::String("nokey", 1252), numbers));
        // The requested name overrides the first written index: main occupies records 0 and 1, so
        // extra starts at 2.
        EXPECT_EQ(numbers.defaultLookup, 2);
        EXPECT_EQ(set.Status().lastWarning, 0);  // no key index: the key name is not looked for
    }
    {
        IndexSet set(1252, 9);
        Key(*set.Index(set.GetOrAddIndex(U("main"), 4)), "k");
        Key(*set.Index(set.GetOrAddIndex(U(""), 0)), "k");
        IndexRecordList list;
        IndexRecordNumbers numbers;
        // An unnamed index next to a named one makes the build fail. The record number of main is
        // reported all the same, so a caller has to check the return value before using any of the
        // numbers.
        EXPECT_TRUE(set.BuildIndexes(list, core::String("main", 1252), core::String(), numbers));
        EXPECT_EQ(set.Status().lastError, kErrorFatalIndexing);
        EXPECT_EQ(numbers.defaultLookup, 0);
    }
    {
        IndexSet set(1252, 9);
        Key(*set.Index(set.GetOrAddIndex(U("main"), 4)), "k");
        set.GetOrAddIndex(U("empty"), 5);
        IndexRecordList list;
        IndexRecordNumbers numbers;
        // A lookup name that matches no index does not fail the build. The first written index,
        // main at record 0, stays the default.
        ASSERT_FALSE(set.BuildIndexes(list, core::String("missing", 1252), core::String(), numbers));
        EXPECT_EQ(numbers.defaultLookup, 0);  // the provisional default
        EXPECT_EQ(set.FirstWarning(), 107);   // the empty index's 120 came first, then 107
    }
}

TEST(IndexSet, TagLimits) {
    IndexSet set(1252, 9);
    const int32_t named = set.GetOrAddIndex(U("d"), 1);
    // Sixteen foreign keys: tags 53 to 68; the seventeenth is error 209.
    for (int i = 0; i < 16; ++i) {
        const std::string name = "key" + std::to_string(i);
        int32_t tag = -1;
        const int32_t key = set.GetOrAddKeyIndex(U(name.c_str()), uint32_t(name.size()), named, tag);
        EXPECT_EQ(set.AssignForeignKeyTag(named, key), int32_t(TagCode(53 + i, 1)));
    }
    int32_t tag = -1;
    const int32_t last = set.GetOrAddKeyIndex(U("key16"), 5, named, tag);
    // The limit is reported as -1 with the code in the status, unlike AssignPropertyTag below,
    // which returns its code directly.
    EXPECT_EQ(set.AssignForeignKeyTag(named, last), -1);
    EXPECT_EQ(set.Status().lastError, kErrorForeignKeyLimit);

    // Eight external subentries (two values each); the ninth is code 211.
    int32_t property = -1;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "ext" + std::to_string(i);
        ASSERT_EQ(set.AssignPropertyTag(U(name.c_str()), uint32_t(name.size()), kPropertyExternalSubentry, tag,
                                        property, named),
                  0);
        // Each new name takes the next tag, so ext0 gets 101 and ext7 gets 108, the last of this
        // range.
        EXPECT_EQ(tag, int32_t(TagCode(101 + i, 2)));
    }
    EXPECT_EQ(set.AssignPropertyTag(U("ext8"), 4, kPropertyExternalSubentry, tag, property, named),
              kErrorExternalSubentryLimit);
    // Thirty-two named properties; the next is code 210; a kind change 200.
    for (int i = 0; i < 32; ++i) {
        const std::string name = "p" + std::to_string(i);
        ASSERT_EQ(set.AssignPropertyTag(U(name.c_str()), uint32_t(name.size()), kPropertyValue, tag, property, named),
                  0);
    }
    // The range starts at 69, so the thirty-second property, p31, gets 69 + 31 = 100.
    EXPECT_EQ(tag, int32_t(TagCode(100, 1)));
    // A known name gets its old tag back even when the range is full; only new names run into the
    // limit.
    EXPECT_EQ(set.AssignPropertyTag(U("p0"), 2, kPropertyValue, tag, property, named), 0);
    EXPECT_EQ(tag, int32_t(TagCode(69, 1)));
    EXPECT_EQ(set.AssignPropertyTag(U("p32"), 3, kPropertyValue, tag, property, named), kErrorPropertyLimit);
    // p1 already exists as a value property. The external range is full as well, yet the answer is
    // 200 and not the limit code, so the conflict of kinds is found first.
    EXPECT_EQ(set.AssignPropertyTag(U("p1"), 2, kPropertyExternalSubentry, tag, property, named), 200);
    // The converter's kinds: 0, 1 and 5 are named properties, 4 external.
    EXPECT_EQ(AssignConverterPropertyTag(set, U("p2"), 2, 5, tag, named), 0);
    // Converter kind 5 maps to the same kind as p2 already has, so its existing tag 69 + 2 = 71
    // comes back.
    EXPECT_EQ(tag, int32_t(TagCode(71, 1)));
    EXPECT_EQ(AssignConverterPropertyTag(set, U("p2"), 2, 2, tag, named), kErrorUnknownIndexFailure);

    // Key links stop at tag 68: 32 named indexes can link one key index.
    IndexSet wide(1252, 9);
    // The links run from 37 to 37 + 31 = 68. The thirty-third index gets no tag, and -1 is
    // returned although the key index k itself exists.
    for (int i = 0; i < 33; ++i) {
        const std::string name = "n" + std::to_string(i);
        const int32_t index = wide.GetOrAddIndex(U(name.c_str()), uint32_t(name.size()));
        const int32_t key = wide.GetOrAddKeyIndex(U("k"), 1, index, tag);
        if (i < 32) {
            EXPECT_EQ(tag, int32_t(TagCode(37 + i, 1)));
        } else {
            EXPECT_EQ(key, -1);
            EXPECT_EQ(wide.Status().lastError, kErrorForeignKeyLimit);
        }
    }
}

TEST(IndexSet, EntryReferencesSpansAndNavigation) {
    IndexSet set(65001, 9);
    const int32_t dict = set.GetOrAddIndex(U("dict"), 4);
    IndexBuilder& index = *set.Index(dict);
    const int32_t zeta = Key(index, "zeta"), alpha = Key(index, "alpha");
    ASSERT_EQ(set.EntryIds().DefineEntry(U("id1"), 3, dict, zeta), 0);
    // An entry id can be defined once only. The second attempt returns 188 and the first
    // definition stands, since the references to id1 end up on zeta.
    EXPECT_EQ(set.EntryIds().DefineEntry(U("id1"), 3, dict, alpha), 188);
    const int32_t usage = set.InternReferenceKey(U("usage"), 5), note = set.InternReferenceKey(U("note"), 4);
    int32_t record = -1;
    // With true the reference covers a range and needs an end before the build; with false it is a
    // single position. The record returned here identifies the reference when its end is set.
    ASSERT_EQ(AddEntryReference(set.EntryIds(), U("id1"), 3, usage, true, 500, record), 0);
    SetEntryReferenceEnd(set.EntryIds(), record, usage, 540);
    ASSERT_EQ(AddEntryReference(set.EntryIds(), U("id1"), 3, note, false, 600, record), 0);
    ASSERT_EQ(AddEntryReference(set.EntryIds(), U("ghost"), 5, note, false, 700, record), 0);  // never defined

    // An anchor of the navigation index and a table-of-contents span.
    const int32_t anchor = Key(set.NavigationIndex(), "chapter1.html", TagCode(69, 1), {0});
    // Index -2 stands for the navigation index, whose record number is not known until the build.
    ASSERT_FALSE(set.AddPosition(10, 90, -2, anchor));
    // A span whose start equals its end is accepted.
    ASSERT_FALSE(set.AddPosition(5, 5, dict, alpha));

    IndexRecordList list;
    IndexRecordNumbers numbers;
    ASSERT_FALSE(set.BuildIndexes(list, core::String(), core::String(), numbers));
    EXPECT_EQ(set.FirstWarning(), 119);
    EXPECT_EQ(numbers.defaultLookup, 0);
    // The navigation index follows the named indexes: dict has records 0 and 1, so it starts at 2.
    EXPECT_EQ(numbers.navigation, 2);

    const ReadIndex x = Read(list, 0);
    const auto* z = Find(x, "zeta");
    ASSERT_NE(z, nullptr);
    // A range is stored as start and length, 540 - 500 = 40, and not as start and end.
    EXPECT_EQ(z->tags.at(101), (std::vector<uint32_t>{500, 40}));
    EXPECT_EQ(z->tags.at(69), (std::vector<uint32_t>{600}));

    // Spans: record numbers and key positions.
    const IndexSpanList& spans = set.Spans();
    // Two spans were added by hand and the third comes from the usage reference. The single
    // position 600 and the undefined ghost give none. The order is not sorted by start: the starts
    // are 10, 5 and 500.
    ASSERT_EQ(spans.Size(), 3u);
    EXPECT_EQ(spans.Get(0)->index, 2);  // the navigation index
    EXPECT_EQ(spans.Get(0)->entry, 0);
    EXPECT_EQ(spans.Get(1)->index, 0);
    EXPECT_EQ(spans.Get(1)->entry, 0);  // "alpha" is first in key order
    EXPECT_EQ(spans.Get(2)->start, 500);
    EXPECT_EQ(spans.Get(2)->entry, 1);  // "zeta"

    // The naming index lists the property names with (type, record, tag).
    const ReadIndex naming = Read(list, numbers.naming);
    // The type separates the two kinds of reference, 4 for the range and 3 for the single
    // position. The 0 is the primary record of dict, and the last value is the tag that carries
    // the property there.
    EXPECT_EQ(Find(naming, "usage")->tags.at(11), (std::vector<uint32_t>{4, 0, 101}));
    EXPECT_EQ(Find(naming, "note")->tags.at(11), (std::vector<uint32_t>{3, 0, 69}));
}

TEST(IndexSet, ReferenceWithoutEndIsError254) {
    IndexSet set(1252, 9);
    const int32_t dict = set.GetOrAddIndex(U("dict"), 4);
    const int32_t entry = Key(*set.Index(dict), "k");
    set.EntryIds().DefineEntry(U("id"), 2, dict, entry);
    int32_t record = -1;
    // The reference is opened as a range, but its end is never set.
    set.EntryIds().AddReference(U("id"), 2, true, set.InternReferenceKey(U("x"), 1), 5, record);
    IndexRecordList list;
    IndexRecordNumbers numbers;
    EXPECT_TRUE(set.BuildIndexes(list, core::String(), core::String(), numbers));
    EXPECT_EQ(set.Status().lastError, kErrorUnknownIndexFailure);
    // The open range is found before anything is written, so a failed build of this kind leaves
    // the list empty.
    EXPECT_EQ(list.RecordCount(), 0u);
}

TEST(IndexSet, DictionaryWithInflectionsReadBack) {
    IndexSet set(65001, 9);
    const int32_t dict = set.GetOrAddIndex(U("dict"), 4);
    IndexBuilder& index = *set.Index(dict);
    const int32_t walk = Key(index, "walk"), talk = Key(index, "talk");
    InflectionTable& inflections = set.Inflections();
    const int32_t ed = inflections.AddEditRule(U("walk"), 4, U("walked"), 6);
    const int32_t ing = inflections.AddEditRule(U("walk"), 4, U("walking"), 7);
    // The names go into the rule index's own string area, because the group stores their offsets
    // and the reader looks them up there.
    const int32_t past = inflections.RuleIndex().AddStringBytes(4, U("past"));
    const int32_t part = inflections.RuleIndex().AddStringBytes(4, U("part"));
    // The two lists run in parallel: each rule is paired with the name at the same place. The
    // second call has the same lists for another headword, so both headwords should end up with
    // one shared group.
    ASSERT_GE(inflections.AddRuleGroup({uint32_t(ed), uint32_t(ing)}, {uint32_t(past), uint32_t(part)}, dict, walk),
              0);
    ASSERT_GE(inflections.AddRuleGroup({uint32_t(ed), uint32_t(ing)}, {uint32_t(past), uint32_t(part)}, dict, talk),
              0);
    IndexRecordList list;
    IndexRecordNumbers numbers;
    ASSERT_FALSE(set.BuildIndexes(list, core::String(), core::String(), numbers));
    ASSERT_GE(numbers.inflection, 0);

    const ReadIndex rules = Read(list, numbers.inflection);
    EXPECT_EQ(rules.type, 2u);
    const auto entries = rules.AllEntries();
    // One shared group entry (empty key), then the two rules in byte order.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].key.empty());
    // The group refers to its rules by key position. The empty key sorts first and takes 0, so the
    // rules for ed and ing take 1 and 2.
    EXPECT_EQ(entries[0].tags.at(26), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(entries[0].tags.at(5).size(), 2u);
    EXPECT_EQ(rules.StringAt(entries[0].tags.at(5)[0]), "past");
    EXPECT_EQ(rules.StringAt(entries[0].tags.at(5)[1]), "part");
    // The rule drops d and then e from the end of the form. Tag 27 points back to the group at
    // position 0.
    EXPECT_EQ(entries[1].key, (Bytes{2, 'd', 'e'}));
    EXPECT_EQ(entries[1].tags.at(27), (std::vector<uint32_t>{0}));

    const ReadIndex x = Read(list, 0);
    // Tag 42 holds the position of the group in the rule index, and both headwords refer to the
    // same one.
    EXPECT_EQ(Find(x, "walk")->tags.at(42), (std::vector<uint32_t>{0}));
    EXPECT_EQ(Find(x, "talk")->tags.at(42), (std::vector<uint32_t>{0}));
}

TEST(IndexSet, IntoARecordStore) {
    auto store = OpenRecordStore(kStoreCreate | kStoreFlagInMemory, core::String(), 0, 0);
    ASSERT_NE(store, nullptr);
    IndexSet set(1252, 9);
    Key(*set.Index(set.GetOrAddIndex(U("d"), 1)), "k", TagCode(1, 1), {3});
    // The sink lets BuildIndexes write straight into a store in place of a list, with the same
    // record layout.
    RecordStoreSink sink(*store);
    IndexRecordNumbers numbers;
    ASSERT_FALSE(set.BuildIndexes(sink, core::String(), core::String(), numbers));
    ASSERT_EQ(store->GetRecordCount(), 4u);  // d: primary, data; naming: primary, data
    std::vector<Bytes> records;
    // The records are copied out in store order, so their places in the vector match the record
    // numbers that the index refers to.
    for (uint16_t n = 0; n < store->GetRecordCount(); ++n) {
        uint32_t size = 0;
        ASSERT_TRUE(store->GetRecordSize(n, size));
        Bytes bytes(size);
        ASSERT_TRUE(store->ReadBytes(n, 0, size, bytes.data()));
        records.push_back(bytes);
    }
    const ReadIndex x = ReadIndexRecords(records, 0);
    ASSERT_EQ(x.error, "");
    EXPECT_EQ(x.AllEntries()[0].tags.at(1), (std::vector<uint32_t>{3}));
}

TEST(IndexSet, KeyListsUnicodeAndMedicalTables) {
    IndexSet set(65001, 9);
    EXPECT_FALSE(set.HasUnicodeIndexes());
    set.GetOrAddIndex(U("x"), 1);
    // Code page 65001 alone is not enough: the answer turns true only once an index exists, and
    // the 1252 set below stays false even with one.
    EXPECT_TRUE(set.HasUnicodeIndexes());
    IndexSet western(1252, 9);
    western.GetOrAddIndex(U("x"), 1);
    EXPECT_FALSE(western.HasUnicodeIndexes());

    // Keys are split at commas, stripped of spaces and tabs and put in lower case. The empty piece
    // between the two commas is skipped, which leaves the, a and an.
    AddKeyList(core::String(" The ,a,, AN\t", 1252), set.ExcludeKeys());
    EXPECT_EQ(set.ExcludeKeys().NodeCount(), 3u);
    EXPECT_GE(set.ExcludeKeys().Find(U("the"), 3), 0);
    EXPECT_GE(set.ExcludeKeys().Find(U("an"), 2), 0);

    // The first name matches the existing index x, which is used as it is. The second matches no
    // index, yet a separate table is still supplied, so neither pointer is null.
    ASSERT_FALSE(set.SetUpMedicalTables(U("x"), 1, 1, U("none"), 4, 1, 65001));
    EXPECT_EQ(set.DrugDefinitions(), set.Index(0));
    EXPECT_NE(set.DrugInteractions(), nullptr);
    EXPECT_NE(set.DrugInteractions(), set.Index(0));
    EXPECT_EQ(set.Status().lastInfo, 72);
}

}  // namespace
}  // namespace bookdb
