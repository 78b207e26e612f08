// Collated indexes written and read back: the collation blocks, the key
// forms in the data records, and a lookup that uses only what was written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IndexReader.h"
#include "bookdb/IndexBuilder.h"

namespace bookdb {
namespace {

using bookdbtest::Bytes;
using bookdbtest::ReadEntry;
using bookdbtest::ReadIndex;

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Inserts the keys, each with tag 1 holding its number in the list.
void AddKeys(IndexBuilder& index, const std::vector<std::string>& keys) {
    // Each call numbers its keys from 0 again, so keys added by a second call share numbers with
    // the first. The address of i serves as the one-value list for the tag. A failed insert ends
    // only this helper, and the calling test runs on with the keys added so far.
    for (uint32_t i = 0; i < keys.size(); ++i)
        ASSERT_FALSE(index.InsertKey(false, &i, TagCode(1, 1), nullptr, uint32_t(keys[i].size()), U(keys[i])));
}

ReadIndex Write(IndexBuilder& index) {
    IndexRecordList list;
    const int32_t primary = index.WriteRecords(list);
    EXPECT_EQ(primary, 0);
    ReadIndex x = bookdbtest::ReadIndexRecords(list.Records(), 0);
    EXPECT_EQ(x.error, "");
    return x;
}

// The collation weights of a key, from the written blocks only: 1252 keys
// through LIGT and the weight ORDT; Unicode keys through the character
// ranks (a character missing from the table weighs 0x10000 + its code).
std::vector<uint32_t> Weights(const ReadIndex& x, const Bytes& key, bool query) {
    // Zero weights are left out below, so characters that carry no weight do not take part in a
    // comparison. That is how "coop" finds "co-op".
    std::vector<uint32_t> w;
    if (x.codePage == 1252) {
        Bytes expanded;
        for (size_t i = 0; i < key.size(); ++i) {
            bool done = false;
            for (const auto& rule : x.ligatures) {
                // Only a query is expanded here. Each written byte gives at most one weight, so a
                // ligature key has to be written already expanded for "aesop" to match it.
                if (!query || rule[0] != key[i]) continue;
                expanded.push_back(rule[2]);
                // A rule gives one or two bytes; a zero in the last place means there is no second
                // one.
                if (rule[3]) expanded.push_back(rule[3]);
                done = true;
                break;
            }
            if (!done) expanded.push_back(key[i]);
        }
        for (uint8_t b : expanded)
            if (x.weights[b]) w.push_back(x.weights[b]);
        return w;
    }
    std::vector<uint32_t> units;
    if (query) {
        // UTF-8 text: look each character up among the table's characters.
        for (size_t i = 0; i < key.size();) {
            // The lead byte gives the length n, and the mask below keeps its payload bits. For C3
            // A9, n is 2, c starts as 3 and becomes (3 << 6) | 0x29 = 0xE9. The loop also stops at
            // the end of the key, so a cut sequence is not read past its end.
            uint32_t c = key[i], n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            c &= n == 1 ? 0x7F : n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07;
            for (uint32_t k = 1; k < n && i + k < key.size(); ++k) c = (c << 6) | (key[i + k] & 0x3F);
            i += n;
            // Starting above 0xFFFF keeps a character that is not in the table apart from every
            // unit a written key can hold, since those have one or two bytes.
            uint32_t found = 0x10000 + c;
            for (uint32_t k = 0; k < x.characters.size(); ++k)
                if (x.characters[k] == c) found = k;
            units.push_back(found);
        }
    } else if (x.oneByteKeys) {
        // With one-byte keys each byte is itself a position in the character table; otherwise the
        // position takes two bytes, high byte first.
        units.assign(key.begin(), key.end());
    } else {
        for (size_t i = 0; i + 1 < key.size(); i += 2) units.push_back(uint32_t(key[i] << 8) | key[i + 1]);
    }
    for (uint32_t u : units) {
        // A unit past the rank table still gets a nonzero weight of its own. It therefore stays in
        // the comparison and makes the search fail instead of being skipped like an ignorable
        // character.
        const uint32_t weight = u < x.ranks.size() ? x.ranks[u] : 0x10000 + u;
        if (weight) w.push_back(weight);
    }
    return w;
}

// Binary search of the written entries for the query; the entry or null.
const ReadEntry* Lookup(const ReadIndex& x, const std::vector<ReadEntry>& entries, const std::string& query) {
    // The entries must already be in weight order, which ExpectCollationOrder checks. The result
    // points into the caller's vector and lasts no longer than that. Where several entries have
    // equal weights, the first one the halving meets is returned, not necessarily the first in
    // order.
    const std::vector<uint32_t> q = Weights(x, Bytes(query.begin(), query.end()), true);
    size_t lo = 0, hi = entries.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const std::vector<uint32_t> k = Weights(x, entries[mid].key, false);
        if (k == q) return &entries[mid];
        // Vectors compare element by element and a prefix comes first, so "zebra" sorts before
        // "zebras" and the search goes on to its right.
        if (k < q) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

// Equal neighbours are allowed, because an exact index may hold several keys with the same
// weights. Lists of no or one entry pass without a comparison.
void ExpectCollationOrder(const ReadIndex& x, const std::vector<ReadEntry>& entries) {
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_LE(Weights(x, entries[i - 1].key, false), Weights(x, entries[i].key, false))
            << x.KeyText(entries[i - 1].key) << " / " << x.KeyText(entries[i].key);
}

TEST(IndexCollation, WesternIndexCarriesWeightsAndLigatures) {
    IndexBuilder index(1252, 9);
    // The literal with \xDF is split because the "e" after it would otherwise be read as another
    // hex digit of the escape.
    const std::vector<std::string> keys = {"Strasse", "\xC4pfel", "zebra", "co-op", "\x8Cuvre", "apple", "Zoo",
                                           "\xC6sop", "strasse", "Stra\xDF" "e"};
    AddKeys(index, keys);
    EXPECT_EQ(index.EntryCount(), 8u);  // strasse and Straße are Strasse
    const ReadIndex x = Write(index);
    EXPECT_EQ(x.codePage, 1252u);
    EXPECT_EQ(index.Status().lastInfo, 23);
    ASSERT_NE(x.ordtOffset, 0u);
    EXPECT_EQ(x.ordtOffset % 4, 0u);
    EXPECT_EQ(x.weights, Bytes(kWeights1252, kWeights1252 + 256));
    ASSERT_EQ(x.ligtCount, 5u);
    // The ligatures follow directly: 256 weight bytes and 4 more make 260, which also keeps this
    // offset a multiple of 4.
    EXPECT_EQ(x.ligtOffset, x.ordtOffset + 260);
    for (uint32_t r = 0; r < 5; ++r)
        EXPECT_EQ(x.ligatures[r], (std::array<uint8_t, 4>{kLigatures1252[r][0], kLigatures1252[r][1],
                                                          kLigatures1252[r][2], kLigatures1252[r][3]}));
    EXPECT_EQ(x.characterCount, 0u);
    EXPECT_EQ(x.oneByteKeys, 0u);

    const std::vector<ReadEntry> entries = x.AllEntries();
    ExpectCollationOrder(x, entries);
    EXPECT_EQ(x.KeyText(entries.front().key), "\xC3\x86sop");  // a-e-s before a-p
    EXPECT_EQ(x.KeyText(entries[1].key), "\xC3\x84pfel");  // a-p-f before a-p-p
    EXPECT_EQ(x.KeyText(entries[2].key), "apple");
    // The numbers are positions in the key list above, as stored in tag 1, not positions in the
    // sorted index. "coop" expects 3 because "co-op" is the fourth key inserted.
    const struct {
        const char* query;
        uint32_t key;
    } lookups[] = {{"stra\xDF" "e", 0}, {"STRASSE", 0}, {"apfel", 1}, {"coop", 3}, {"oeuvre", 4}, {"aesop", 7},
                   {"zoo", 6}};
    for (const auto& l : lookups) {
        const ReadEntry* e = Lookup(x, entries, l.query);
        ASSERT_NE(e, nullptr) << l.query;
        EXPECT_EQ(e->tags.at(1)[0], l.key) << l.query;
    }
    // The folded twins added their values to the first one's entry.
    EXPECT_EQ(Lookup(x, entries, "strasse")->tags.at(1), (std::vector<uint32_t>{0, 8, 9}));
    EXPECT_EQ(Lookup(x, entries, "zebras"), nullptr);
}

TEST(IndexCollation, UnicodeIndexesAreWrittenAsCharacterTableUnits) {
    const std::vector<std::string> keys = {"Caf\xC3\xA9", "z\xC3\xA8" "bre", "\xE3\x82\xAB\xE3\x83\xBC", "apple",
                                           "\xC5\x92uvre", "\xEF\xBC\xA1\xEF\xBC\xA2"};
    // The kana query is hiragana and ends in a plain vowel, while key 2 is katakana with the long
    // vowel mark, so both differences must fold. Key 5 is written in full-width capitals and must
    // be found by plain "ab".
    const struct {
        const char* query;
        uint32_t key;
    } lookups[] = {{"cafe", 0}, {"ZEBRE", 1}, {"\xE3\x81\x8B\xE3\x81\x82", 2}, {"oeuvre", 4}, {"ab", 5}};
    for (int32_t codePage : {65001, 65002}) {
        for (bool hangul : {false, true}) {
            SCOPED_TRACE(std::to_string(codePage) + (hangul ? " with Hangul" : ""));
            IndexBuilder index(codePage, 9);
            AddKeys(index, keys);
            // One Hangul key switches the whole index to two-byte units, so "apple" grows from 5
            // bytes to 10 although its own characters are the same. The value 99 lies outside the
            // key list and marks this entry in the checks below.
            if (hangul) {
                const uint32_t mark = 99;
                ASSERT_FALSE(index.InsertKey(false, &mark, TagCode(1, 1), nullptr, 3, U("\xED\x95\x9C")));
            }
            const ReadIndex x = Write(index);
            // Both input code pages are written as 65002, whichever one the builder was given.
            EXPECT_EQ(x.codePage, 65002u);
            EXPECT_EQ(x.oneByteKeys, hangul ? 0u : 1u);
            EXPECT_EQ(index.Status().lastInfo, hangul ? 20 : 21);
            EXPECT_EQ(x.ordtOffset, 0u);
            EXPECT_EQ(x.ligtCount, 0u);
            ASSERT_EQ(x.characterCount, index.Characters()->count);
            EXPECT_EQ(x.characters[0], 0u);
            EXPECT_EQ(x.characters[1], uint32_t('%'));
            EXPECT_EQ(x.characters[2], uint32_t('_'));
            EXPECT_EQ(x.rankOffset % 4, 0u);
            EXPECT_EQ(x.characterOffset % 4, 0u);

            const std::vector<ReadEntry> entries = x.AllEntries();
            // One entry for each key shows that no two of these keys fold together.
            ASSERT_EQ(entries.size(), keys.size() + (hangul ? 1 : 0));
            ExpectCollationOrder(x, entries);
            for (const ReadEntry& e : entries) {
                const std::string text = x.KeyText(e.key);
                if (text == "apple") {
                    EXPECT_EQ(e.key.size(), hangul ? 10u : 5u);
                }
                // The text is compared for keys 0, 1, 3 and 5 only. The size test comes first and
                // leaves out the Hangul entry, whose 99 would index past the list.
                if (e.tags.at(1)[0] < keys.size() && e.tags.at(1)[0] != 2 && e.tags.at(1)[0] != 4) {
                    EXPECT_EQ(text, keys[e.tags.at(1)[0]]);
                }
            }
            for (const auto& l : lookups) {
                const ReadEntry* e = Lookup(x, entries, l.query);
                ASSERT_NE(e, nullptr) << l.query;
                EXPECT_EQ(e->tags.at(1), std::vector<uint32_t>{l.key}) << l.query;
            }
            // Hangul sorts after the Latin and kana keys.
            if (hangul) {
                EXPECT_EQ(entries.back().tags.at(1), std::vector<uint32_t>{99});
            }
        }
    }
}

TEST(IndexCollation, ExactIndexesKeepFoldedTwinsApart) {
    for (int32_t codePage : {1252, 65001}) {
        SCOPED_TRACE(codePage);
        IndexBuilder index(codePage, 9);
        // Exactness has to be set before the first key, since SetExact fails on an index that
        // already holds keys and is not exact.
        ASSERT_FALSE(index.SetExact());
        const std::string aesop = codePage == 1252 ? "\xC6sop" : "\xC3\x86sop";
        AddKeys(index, {"aesop", aesop, "aesop", "Aesop"});
        // Four inserts give three entries: the second "aesop" is byte for byte the first and joins
        // it, while the ligature and the capital form stay separate.
        EXPECT_EQ(index.EntryCount(), 3u);
        const ReadIndex x = Write(index);
        EXPECT_EQ(x.exact, 1u);
        const std::vector<ReadEntry> entries = x.AllEntries();
        ASSERT_EQ(entries.size(), 3u);
        ExpectCollationOrder(x, entries);
        // Equal weights: byte order of the key forms decides.
        for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].key, entries[i].key);
    }
}

TEST(IndexCollation, KeyWarningsAndReferences) {
    // A Unicode key past 127 units: warning 113 and the cut key.
    IndexBuilder unicode(65001, 9);
    int32_t entry = -1;
    const std::string longKey(200, 'x');
    ASSERT_FALSE(unicode.InsertKey(false, nullptr, 0, &entry, uint32_t(longKey.size()), U(longKey)));
    EXPECT_EQ(unicode.Status().lastWarning, 113);
    uint32_t length = 0;
    unicode.GetKey(entry, length);
    // The builder holds two bytes for each unit, even for plain "x", so 127 units make 254 bytes.
    // One-byte keys appear only in the written records.
    EXPECT_EQ(length, 254u);

    // A full character table: error 253.
    IndexBuilder full(65001, 9);
    // These are 800 different characters, each a three-byte UTF-8 key of its own; 0x2500 becomes
    // E2 94 80. The insert results are not checked because only the last error matters, not the
    // key at which the table fills up.
    for (char16_t c = 0x2500; c < 0x2500 + 800; ++c) {
        const std::string key = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        full.InsertKey(false, nullptr, 0, nullptr, uint32_t(key.size()), U(key));
    }
    EXPECT_EQ(full.Status().lastError, 253);

    // References decoded in the index code page; one that the code page
    // cannot hold gives warning 115.
    IndexBuilder western(1252, 9);
    uint32_t converted = 0;
    const std::string ete = "&eacute;t&#233;";
    ASSERT_FALSE(western.AddKey(uint32_t(ete.size()), U(ete), false, nullptr, 0, &entry, &converted));
    // The count is the decoded length in index bytes, not the number of references: é, t and é
    // take one byte each in 1252.
    EXPECT_EQ(converted, 3u);
    EXPECT_EQ(western.Status().lastWarning, 0);
    const uint8_t* key = western.GetKey(entry, length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key), length), "\xE9t\xE9");
    const std::string smile = "a&#x1F600;";
    // A character the code page lacks is a warning and not a failure, so AddKey still returns
    // false.
    ASSERT_FALSE(western.AddKey(uint32_t(smile.size()), U(smile), false, nullptr, 0, &entry));
    EXPECT_EQ(western.Status().lastWarning, 115);
    IndexBuilder utf8(65001, 9);
    ASSERT_FALSE(utf8.AddKey(uint32_t(ete.size()), U(ete), false, nullptr, 0, &entry, &converted));
    EXPECT_EQ(converted, 5u);  // two bytes per é
}

// The sub-entry prefix counts written key units: bytes of a 1252 key, one
// per character with one-byte keys, two per character otherwise.
TEST(IndexCollation, SubentryPrefixInWrittenKeyUnits) {
    // The prefix is "run, " with its blank: 5 characters, so 5 written bytes, or 10 once Hangul
    // forces two-byte units.
    const struct {
        int32_t codePage;
        bool hangul;
        uint32_t prefix;
    } cases[] = {{1252, false, 5}, {65001, false, 5}, {65001, true, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + (c.hangul ? " with Hangul" : ""));
        IndexBuilder index(c.codePage, 9);
        AddKeys(index, {"run", "run, away"});
        if (c.hangul) AddKeys(index, {"\xED\x95\x9C"});
        // Entries are numbered in insertion order, so 1 is "run, away". The indent must be set
        // before writing, because the test never calls MarkSubentries itself and the prefix tag
        // has to come out of WriteRecords.
        index.SetEntryIndent(1, 1);
        const ReadIndex x = Write(index);
        int seen = 0;
        for (const ReadEntry& e : x.AllEntries()) {
            if (x.KeyText(e.key) != "run, away") continue;
            ++seen;
            EXPECT_EQ(e.tags.at(3), std::vector<uint32_t>{c.prefix});
            // Cutting the written key at the prefix must leave exactly "away", which also shows
            // that the cut falls between units and not inside one.
            EXPECT_EQ(x.KeyText(Bytes(e.key.begin() + c.prefix, e.key.end())), "away");
        }
        // Without this count the test would pass even if no entry had the expected text.
        EXPECT_EQ(seen, 1);
    }
}

TEST(IndexCollation, ByteKeyIndexesKeepByteOrder) {
    for (int32_t codePage : {1252, 65001}) {
        SCOPED_TRACE(codePage);
        // No second argument is given here, unlike in the tests above, and the keys then stay
        // plain bytes without collation blocks.
        IndexBuilder index(codePage);
        AddKeys(index, {"b", "a", "A", "\xC3\xA9", "-"});
        const ReadIndex x = Write(index);
        EXPECT_EQ(x.codePage, uint32_t(codePage));
        EXPECT_EQ(index.Status().lastInfo, codePage == 1252 ? 23 : 22);
        EXPECT_EQ(x.ordtOffset + x.ligtOffset + x.rankOffset + x.characterOffset, 0u);
        std::vector<std::string> order;
        for (const ReadEntry& e : x.AllEntries()) order.emplace_back(e.key.begin(), e.key.end());
        // Bytes compare as unsigned values: 2D, 41, 61, 62, C3. The hyphen counts here, and "A"
        // and "a" remain two entries.
        EXPECT_EQ(order, (std::vector<std::string>{"-", "A", "a", "b", "\xC3\xA9"}));
    }
}

}  // namespace
}  // namespace bookdb
