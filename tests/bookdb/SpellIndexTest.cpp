// Spell-check sub-indexes of Windows-1252 and Unicode dictionary indexes,
// written and read back: the phonetic blocks of the primary record, the
// substring, per-character and phonetic keys with their links, and a coder
// of our own that reads only the written blocks and finds a headword from a
// misspelled query.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "IndexReader.h"
#include "PhoneticCoder.h"
#include "bookdb/IndexBuilder.h"
#include "bookdb/PhoneticRules.h"
#include "core/RecordingSink.h"
#include "core/String.h"

namespace bookdb {
namespace {

using bookdbtest::Bytes;
using bookdbtest::ReadEntry;
using bookdbtest::ReadIndex;

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

struct Written {
    IndexRecordList list;
    ReadIndex main, sub;
    std::vector<ReadEntry> mainEntries, subEntries;

    // The main entry's headword as text.
    std::string Headword(uint32_t position) const { return main.KeyText(mainEntries.at(position).key); }
    const ReadEntry* SubEntry(const Bytes& key) const {
        for (const ReadEntry& e : subEntries)
            if (e.key == key) return &e;
        return nullptr;
    }
    // The headwords a sub-index key links to under a tag.
    std::set<std::string> Linked(const Bytes& key, uint32_t tag) const {
        std::set<std::string> out;
        const ReadEntry* e = SubEntry(key);
        if (!e || !e->tags.count(tag)) return out;
        for (uint32_t p : e->tags.at(tag)) out.insert(Headword(p));
        return out;
    }
};

// An index with "spell" (or only "wild") holding the headwords (UTF-8 for a
// Unicode index, else Windows-1252 bytes), written and read back.
void Build(IndexBuilder& index, const std::vector<std::string>& headwords, bool spell, Written& w) {
    ASSERT_FALSE(index.SetSpellOptions(true, spell, 0, 0));
    for (uint32_t i = 0; i < headwords.size(); ++i)
        ASSERT_FALSE(index.AddKey(uint32_t(headwords[i].size()), U(headwords[i]), false, &i, TagCode(1, 1), nullptr));
    ASSERT_EQ(index.WriteRecords(w.list), 0);
    w.main = bookdbtest::ReadIndexRecords(w.list.Records(), 0);
    ASSERT_EQ(w.main.error, "");
    w.sub = bookdbtest::ReadSpellIndexRecords(w.list.Records(), 0, w.main);
    ASSERT_EQ(w.sub.error, "");
    w.mainEntries = w.main.AllEntries();
    w.subEntries = w.sub.AllEntries();
    // Every record of the run belongs to the main index or its sub-index.
    EXPECT_EQ(w.list.Records().size(), 1 + w.main.dataRecordCount + w.main.stringRecordCount + w.main.spellRecordCount);
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SpellIndex, WesternIndexCarriesTheBlocksAndAllThreeKindsOfKeys) {
    IndexBuilder index(1252, 9);
    Written w;
    Build(index, {"cat", "knight", "night", "ox", "necessary", "character", "Zoo"}, true, w);

    // The blocks at the header's offsets, with their parameters.
    const PhoneticRules* rules = index.Phonetics();
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(w.main.spl[0], Bytes(kPhoneticFolding, kPhoneticFolding + 256));
    EXPECT_EQ(w.main.spl[1], Bytes(kPhoneticClasses, kPhoneticClasses + 256));
    EXPECT_EQ(w.main.spl[2], Bytes(rules->spl3, rules->spl3 + rules->ruleTextLength));
    EXPECT_EQ(w.main.spl[3], Bytes(rules->spl4, rules->spl4 + 256));
    EXPECT_EQ(w.main.spl[4], Bytes(rules->spl5, rules->spl5 + 256));
    EXPECT_EQ(w.main.spl[5], Bytes(rules->spl6, rules->spl6 + 512));
    EXPECT_EQ(w.main.ruleTextLength, rules->ruleTextLength);
    // SPL1, SPL2, SPL3 in that order; SPL4 starts at the next multiple of 4.
    EXPECT_EQ(w.main.splOffsets[1], w.main.splOffsets[0] + 260);
    EXPECT_EQ(w.main.splOffsets[2], w.main.splOffsets[1] + 260);
    EXPECT_EQ(w.main.splOffsets[3], (w.main.splOffsets[2] + 4 + rules->ruleTextLength + 3) / 4 * 4);
    EXPECT_EQ(w.main.splOffsets[5], w.main.splOffsets[4] + 260);
    EXPECT_EQ(w.main.firstClass, 65u);
    EXPECT_EQ(w.main.lastClass, 90u);
    EXPECT_EQ(w.main.boundary, 36u);
    EXPECT_EQ(w.main.lastParameter, 4u);
    EXPECT_EQ(std::vector<int32_t>(w.main.scores, w.main.scores + 11),
              (std::vector<int32_t>{130, 120, 90, 60, 40, -90, 1, 4, 7, 13, 50}));
    EXPECT_GT(w.main.spellRecordCount, 0u);
    EXPECT_EQ(w.sub.codePage, 0xFFFFFFFFu);
    EXPECT_EQ(w.sub.oneByteKeys, 0u);

    // Keys in byte order.
    for (size_t i = 1; i < w.subEntries.size(); ++i) EXPECT_LT(w.subEntries[i - 1].key, w.subEntries[i].key);

    // Substring keys: characters and pairs (tag 37), positions (tag 39).
    using S = std::set<std::string>;
    EXPECT_EQ(w.Linked(B("c"), 37), (S{"cat", "necessary", "character"}));
    EXPECT_EQ(w.Linked(B("ht"), 37), (S{"knight", "night"}));
    EXPECT_EQ(w.Linked(B("zo"), 37), (S{"Zoo"}));             // weights fold case
    EXPECT_EQ(w.Linked(B("aaaaf"), 39), (S{"cat"}));          // "a" second from the start
    EXPECT_EQ(w.Linked(B("naaaf"), 39), (S{"knight"}));
    EXPECT_EQ(w.Linked(B("tbbbe"), 39), (S{"cat", "knight", "night"}));  // "t" last
    EXPECT_EQ(w.Linked(B("nbbbi"), 39), (S{"knight", "night"}));  // "n" fifth from the end
    EXPECT_TRUE(w.Linked(B("kaaae"), 39).empty());            // the first position has no key
    // Per-character keys that no headword links: tag 1 (tag 2 positional).
    for (const char* key : {"q", "qj", "jq", "1", " q"}) {
        const ReadEntry* e = w.SubEntry(B(key));
        ASSERT_NE(e, nullptr) << key;
        EXPECT_EQ(e->tags.count(37), 0u) << key;
        EXPECT_EQ(e->tags.at(1), std::vector<uint32_t>{1}) << key;
    }
    for (const char* key : {"qbbbe", "qaaaf", "qbbbi", "tbbbf"}) {
        const ReadEntry* e = w.SubEntry(B(key));
        ASSERT_NE(e, nullptr) << key;
        EXPECT_EQ(e->tags.at(2), std::vector<uint32_t>{1}) << key;
    }
    EXPECT_EQ(w.SubEntry(B("qaaae")), nullptr);
    EXPECT_EQ(w.SubEntry(B("c"))->tags.count(1), 0u);  // linked, so no flag

    // Phonetic keys (tag 38): at most four characters; headwords of one code
    // share one entry; two-letter headwords have none.
    EXPECT_EQ(w.Linked(B("nt"), 38), (S{"knight", "night"}));
    EXPECT_EQ(w.Linked(B("kt"), 38), (S{"cat"}));
    EXPECT_EQ(w.Linked(B("nssr"), 38), (S{"necessary"}));
    EXPECT_EQ(w.Linked(B("crkt"), 38), (S{"character"}));  // "ch" has two sounds
    EXPECT_EQ(w.Linked(B("krkt"), 38), (S{"character"}));
    std::set<std::string> coded;
    for (const ReadEntry& e : w.subEntries) {
        if (!e.tags.count(38)) continue;
        EXPECT_LE(e.key.size(), 4u);
        for (uint32_t p : e.tags.at(38)) coded.insert(w.Headword(p));
    }
    EXPECT_EQ(coded, (S{"cat", "knight", "night", "necessary", "character", "Zoo"}));
}

TEST(SpellIndex, WildAloneHasNoPhoneticPart) {
    IndexBuilder index(1252, 9);
    Written w;
    Build(index, {"cat", "dog"}, false, w);
    EXPECT_EQ(index.Phonetics(), nullptr);
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(w.main.splOffsets[k], 0u);
    EXPECT_EQ(w.main.ruleTextLength + w.main.firstClass + w.main.lastParameter, 0u);
    for (const ReadEntry& e : w.subEntries) EXPECT_EQ(e.tags.count(38), 0u);
    EXPECT_EQ(w.Linked(B("og"), 37), (std::set<std::string>{"dog"}));
}

// A key linked from more than max(5, 2.5 %) of the entries loses its links.
TEST(SpellIndex, CommonSubstringKeysLoseTheirLinks) {
    std::vector<std::string> words;
    for (char c = 'b'; c <= 'g'; ++c) words.push_back(std::string("xe") + c);  // six with "x", "e"
    for (char c = 'h'; c <= 'l'; ++c) words.push_back(std::string("ye") + c);  // "y" five times
    IndexBuilder index(1252, 9);
    Written w;
    Build(index, words, false, w);
    const ReadEntry* x = w.SubEntry(B("x"));
    const ReadEntry* y = w.SubEntry(B("y"));
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(x->tags.count(37), 0u);           // six links: dropped
    EXPECT_EQ(y->tags.at(37).size(), 5u);        // five: kept
    EXPECT_EQ(w.SubEntry(B("e"))->tags.count(37), 0u);
    EXPECT_EQ(w.Linked(B("xe"), 37).size(), 0u);
    EXPECT_EQ(w.Linked(B("ye"), 37).size(), 5u);
}

// Warning 121 names the headword as text, ligatures and accents included.
TEST(SpellIndex, AHeadwordWithTooManyVariantsIsNamedAsText) {
    for (const int32_t codePage : {1252, 65001}) {
        SCOPED_TRACE(codePage);
        coretest::CapturedMessages messages;
        IndexBuilder index(codePage, 7);
        Written w;
        // German "v" has two sounds; fourteen of them need 16,384 variants.
        const std::string word = codePage == 1252 ? "\x8C\xE9" + std::string(14, 'v')
                                                  : "\xC5\x92\xC3\xA9" + std::string(14, 'v');
        Build(index, {word}, true, w);
        EXPECT_EQ(messages.Count("Warning(index build): Skipping spell checker info for this entry because it could "
                                 "not be phonetized:"),
                  1);
        EXPECT_EQ(messages.Count(" \xC5\x92\xC3\xA9" + std::string(14, 'v') + "\n"), 1)
            << (messages.All().empty() ? "" : messages.All()[0]);
    }
}

TEST(SpellIndex, CutsAndOverflowsOfThePhoneticEngine) {
    // German: "v" has two sounds, so fifteen of them would need 32,768
    // variants. Only the first fifteen characters are coded.
    IndexBuilder index(1252, 7);
    Written w;
    const std::string many(15, 'v');
    Build(index, {many, "abcdefghijklmn" + std::string(20, 'v')}, true, w);
    EXPECT_EQ(index.Status().lastWarning, kWarningNotPhonetized);
    std::set<std::string> coded;
    for (const ReadEntry& e : w.subEntries)
        if (e.tags.count(38))
            for (uint32_t p : e.tags.at(38)) coded.insert(w.Headword(p));
    EXPECT_EQ(coded, std::set<std::string>{"abcdefghijklmn" + std::string(20, 'v')});
}

// Characters of a Unicode main index as sub-index key bytes: ranks, one
// byte each or two.
Bytes RankKey(const ReadIndex& main, const std::u16string& text) {
    Bytes key;
    for (char16_t c : text) {
        uint32_t rank = 0xFFFF;
        for (uint32_t k = 0; k < main.characters.size(); ++k)
            if (main.characters[k] == c) rank = main.ranks[k];
        if (!main.oneByteKeys) key.push_back(uint8_t(rank >> 8));
        key.push_back(uint8_t(rank));
    }
    return key;
}

TEST(SpellIndex, UnicodeIndexesKeyByRank) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "two-byte keys" : "one-byte keys");
        IndexBuilder index(65001, 9);
        Written w;
        std::vector<std::string> words = {"caf\xC3\xA9", "Fete", "knight", "night"};
        if (wide) words.push_back("\xED\x95\x9C\xEA\xB8\x80");  // Hangul turns one-byte keys off
        Build(index, words, true, w);
        EXPECT_EQ(w.main.codePage, 65002u);
        EXPECT_EQ(w.main.oneByteKeys, wide ? 0u : 1u);
        EXPECT_EQ(w.sub.oneByteKeys, w.main.oneByteKeys);
        EXPECT_NE(w.main.splOffsets[0], 0u);
        using S = std::set<std::string>;
        // "é" and "e" share a rank, and so do "F" and "f".
        EXPECT_EQ(w.Linked(RankKey(w.main, u"e"), 37), (S{"caf\xC3\xA9", "Fete"}));
        EXPECT_EQ(w.Linked(RankKey(w.main, u"fe"), 37), (S{"caf\xC3\xA9", "Fete"}));
        EXPECT_EQ(w.Linked(RankKey(w.main, u"g") + B(wide ? std::string("\0b\0b\0b\0g", 8) : "bbbg"), 39),
                  (S{"knight", "night"}));
        EXPECT_EQ(w.Linked(RankKey(w.main, u"g") + B(wide ? std::string("\0a\0a\0a\0h", 8) : "aaah"), 39),
                  (S{"knight"}));
        EXPECT_EQ(w.Linked(RankKey(w.main, u"nt"), 38), (S{"knight", "night"}));
        EXPECT_EQ(w.Linked(RankKey(w.main, u"kf"), 38), (S{"caf\xC3\xA9"}));
        EXPECT_EQ(w.Linked(RankKey(w.main, u"ft"), 38), (S{"Fete"}));
        // A per-character key of a character no headword has.
        const ReadEntry* q = w.SubEntry(RankKey(w.main, u"q"));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->tags.at(1), std::vector<uint32_t>{1});
        if (wide) {
            // The Hangul characters are kept as themselves, flag clear: a
            // key of their own, no pairs.
            EXPECT_EQ(w.Linked(Bytes{0xD5, 0x5C}, 37), S{"\xED\x95\x9C\xEA\xB8\x80"});
            EXPECT_EQ(w.SubEntry(Bytes{0xD5, 0x5C, 0xAE, 0x00}), nullptr);
        }
    }
}

// Codes the query with the written blocks and follows the phonetic keys.
std::set<std::string> Lookup(const Written& w, const std::string& query, bool unicode) {
    bookdbtest::BlockCoder coder(w.main.spl);
    Bytes input;
    std::u16string text;
    if (unicode) {
        // Latin characters: the low byte of the character stands for its
        // folded form as far as the rules are concerned.
        core::String s;
        s.SetBytesInCodePage(65001, int32_t(query.size()), query.data());
        s.ToUtf16();
        for (int32_t i = 0; i < s.Length() / 2; ++i) input.push_back(uint8_t(s.Units()[i]));
    } else {
        input = B(query);
    }
    if (input.size() > 15) input.resize(15);
    std::set<std::string> found;
    for (const std::string& code : coder.Codes(input)) {
        const std::string key = code.substr(0, 4);
        const Bytes keyBytes = unicode ? RankKey(w.main, std::u16string(key.begin(), key.end())) : B(key);
        const std::set<std::string> linked = w.Linked(keyBytes, 38);
        found.insert(linked.begin(), linked.end());
    }
    return found;
}

TEST(SpellIndex, ACoderOfTheWrittenBlocksFindsHeadwordsFromMisspellings) {
    const std::vector<std::string> words = {"separate", "rhythm", "character", "psychology", "laugh", "table"};
    struct Query {
        const char* text;
        const char* expected;
    };
    const Query queries[] = {{"seperate", "separate"}, {"rythm", "rhythm"},     {"caracter", "character"},
                             {"sychology", "psychology"}, {"laff", "laugh"},    {"tabel", "table"}};
    for (const int32_t codePage : {1252, 65001}) {
        SCOPED_TRACE(codePage);
        IndexBuilder index(codePage, 0x409);
        Written w;
        Build(index, words, true, w);
        for (const Query& q : queries) {
            const std::set<std::string> found = Lookup(w, q.text, codePage != 1252);
            EXPECT_TRUE(found.count(q.expected)) << q.text;
            EXPECT_LE(found.size(), 2u) << q.text;
        }
        // The coder agrees with the writer on every headword's own keys.
        for (const std::string& word : words) EXPECT_TRUE(Lookup(w, word, codePage != 1252).count(word)) << word;
    }
}

// The code letters of a Unicode index are looked up in its character table,
// which gains nothing once ranked: a kana-only index lacks them (error 254)
// and is not written.
TEST(SpellIndex, CodeLettersMissingFromTheCharacterTable) {
    IndexBuilder index(65001, 9);
    ASSERT_FALSE(index.SetSpellOptions(true, true, 0, 0));
    const std::string kana = "\xE3\x81\x8B\xE3\x81\x8D\xE3\x81\x8F";  // three hiragana
    const uint32_t v = 0;
    ASSERT_FALSE(index.InsertKey(false, &v, TagCode(1, 1), nullptr, uint32_t(kana.size()), U(kana)));
    IndexRecordList list;
    EXPECT_EQ(index.WriteRecords(list), -1);
    EXPECT_EQ(index.Status().lastError, kErrorInternalIndex);
    EXPECT_TRUE(list.Records().empty());

    // With "wild" alone the same index is written.
    IndexBuilder wild(65001, 9);
    ASSERT_FALSE(wild.SetSpellOptions(true, false, 0, 0));
    ASSERT_FALSE(wild.InsertKey(false, &v, TagCode(1, 1), nullptr, uint32_t(kana.size()), U(kana)));
    EXPECT_EQ(wild.WriteRecords(list), 0);
}

TEST(SpellIndex, SpellOptionsLoadTheRulesOnce) {
    IndexBuilder index(1252, 0x413);  // a language without a table of its own
    EXPECT_FALSE(index.SetSpellOptions(true, true, 0, 0));
    EXPECT_EQ(index.Status().lastWarning, kWarningLanguageNotSupported);
    ASSERT_NE(index.Phonetics(), nullptr);
    uint32_t count = 0;
    EXPECT_EQ(index.Phonetics()->spl3, PhoneticLanguages(count)[0].ruleText);
    const uint32_t v = 0;
    ASSERT_FALSE(index.InsertKey(false, &v, TagCode(1, 1), nullptr, 3, U("abc")));
    EXPECT_TRUE(index.SetSpellOptions(true, false, 1, 2));  // differs from the first entry: 202
    EXPECT_EQ(index.Status().lastError, 202);
    EXPECT_FALSE(index.SetSpellOptions(false, true, 1, 2));  // spell implies wild
    IndexBuilder plain(1252);
    plain.SetType(kIndexTypePlain);
    EXPECT_TRUE(plain.SetSpellOptions(true, true, 0, 0));
}

}  // namespace
}  // namespace bookdb
