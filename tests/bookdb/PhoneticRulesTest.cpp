// The phonetic rule engine on small rule texts of our own, the checks of
// the table loader, and the five shipped language tables: they load, keep
// their own layout rules, and give misspellings the key of their word.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "bookdb/IndexBuilder.h"
#include "bookdb/PhoneticRules.h"
#include "core/String.h"

namespace bookdb {
namespace {

using Rule = std::array<std::string, 4>;  // left, match, right, replacement

// Writes rules in the form the loader reads: one digit for the summed length of the four fields,
// then each field behind its own length digit. {"", "sch", "", "sk"} becomes "503sch02sk". A rule
// thus takes 5 characters plus its sum, which is how the rule offsets in the tests below come
// about.
std::string RuleText(const std::vector<Rule>& rules) {
    std::string text;
    for (const Rule& r : rules) {
        // The sum has to stay at 9 or less: '0' plus 10 is ':', which is no digit.
        text += char('0' + r[0].size() + r[1].size() + r[2].size() + r[3].size());
        for (const std::string& field : r) text += char('0' + field.size()) + field;
    }
    return text;
}

// A test table: the given rules, then a plain rule for every letter that
// writes the letter itself. Both maps keep the letters and "S".
struct TestTable {
    // The text and the maps live beside the rules loaded from them, so a pointer that the rules
    // keep stays good as long as the table exists and stays in place.
    std::string text;
    uint8_t first[256] = {};
    uint8_t later[256] = {};
    PhoneticRules rules;

    // The plain rules go in behind the specific ones because rules are tried in the order of the
    // text: in front, the plain "s" would match before "sch" got its turn. They also meet the
    // loader's demand for a plain rule per letter. One takes 7 characters, "201a01a".
    explicit TestTable(std::vector<Rule> specific) {
        for (char c = 'a'; c <= 'z'; ++c) specific.push_back({"", std::string(1, c), "", std::string(1, c)});
        text = RuleText(specific);
        // Whatever is not set here stays 0 and counts as unmapped: digits, punctuation, and the
        // capitals other than "S".
        for (int c = 'a'; c <= 'z'; ++c) first[c] = later[c] = uint8_t(c);
        first['S'] = later['S'] = 'S';
    }
    // Returns true when the tables are refused, so a good table is one for which this gives false.
    bool Load() {
        return rules.LoadTables(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), first, later);
    }
};

// Every variant of a word, in the order the engine writes them.
std::vector<std::string> Variants(const PhoneticRules& rules, const std::string& word, uint32_t type = 3,
                                  bool* overflowOut = nullptr, uint32_t size = 2040) {
    // The engine packs its variants into this buffer, each behind a length byte that does not
    // count itself: "skon" takes 5 bytes, a 4 and the letters, so the next variant starts 5
    // further on. The loop below unpacks them in that order.
    std::vector<uint8_t> buffer(size);
    uint32_t offset = 0;
    bool overflow = false;
    const uint32_t n = GenerateVariants(rules, reinterpret_cast<const uint8_t*>(word.data()), uint32_t(word.size()),
                                        0, buffer.data(), size, offset, type, overflow);
    if (overflowOut) *overflowOut = overflow;
    std::vector<std::string> out;
    uint32_t at = 0;
    for (uint32_t v = 0; v < n && at < size; ++v) {
        out.emplace_back(buffer.begin() + at + 1, buffer.begin() + at + 1 + buffer[at]);
        at += 1 + buffer[at];
    }
    // Without an overflow, the unpacked lengths must add up to the offset the engine reports, with
    // nothing stray between or behind the variants. After an overflow there is no such promise to
    // check.
    if (!overflow) {
        EXPECT_EQ(offset, at) << word;
    }
    return out;
}

using Strings = std::vector<std::string>;

// The lists compare by order as well as by content. For "schasch" the first "sch" becomes "sk" and
// takes both endings before the engine comes back to try "S" there: skask, skaS, Sask, SaS.
TEST(PhoneticEngine, RulesOfSmallTables) {
    struct Case {
        const char* name;
        std::vector<Rule> rules;
        std::vector<std::pair<std::string, Strings>> words;
    };
    // In a context "A" stands for a vowel, "C" for a consonant and "$" for the edge of the word.
    // Several lists hold near misses: "tles" has its "e" after "tl" but not at the end, "akn" has
    // its "k" before "n" but not at the start, and "ay" ends in "y" after a vowel.
    const Case cases[] = {
        {"an a dropped before y", {{"", "a", "y", ""}}, {{"bay", {"by"}}, {"bat", {"bat"}}, {"ya", {"ya"}}}},
        {"sch with two alternatives, depth first",
         {{"", "sch", "", "sk"}, {"", "sch", "", "S"}},
         {{"schon", {"skon", "Son"}},
          {"schasch", {"skask", "skaS", "Sask", "SaS"}},
          {"school", {"skool", "Sool"}}}},
        {"a final e after tl", {{"tl", "e", "$", "l"}}, {{"subtle", {"subtll"}}, {"tles", {"tles"}}, {"tle", {"tll"}}}},
        {"a word-initial alternative pair",
         {{"$", "h", "", ""}, {"$", "h", "", "h"}},
         {{"hund", {"und", "hund"}}, {"ahh", {"ahh"}}, {"h", {"", "h"}}}},
        {"contexts of classes and boundaries",
         {{"A", "s", "A", "z"}, {"$", "k", "n", ""}, {"C", "y", "$", "i"}},
         {{"rose", {"roze"}}, {"sos", {"sos"}}, {"knak", {"nak"}}, {"akn", {"akn"}}, {"happy", {"happi"}},
          {"ay", {"ay"}}}},
        {"three alternatives at one place",
         {{"", "v", "", "f"}, {"", "v", "", "v"}, {"", "v", "", "w"}},
         {{"vav", {"faf", "fav", "faw", "vaf", "vav", "vaw", "waf", "wav", "waw"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTable table(c.rules);
        ASSERT_FALSE(table.Load());
        for (const auto& [word, expected] : c.words) EXPECT_EQ(Variants(table.rules, word, 2), expected) << word;
    }
}

// The maps work on what the rules write, not on the letters of the word. In "school" the rule
// writes "sk", the first map turns its "s" into "z", and the second drops both "o": "zkl". In
// "ease" the leading "e" becomes "a", the real "a" is dropped, "s" stays and the last "e" goes:
// "as".
TEST(PhoneticEngine, FirstCharacterUsesTheFirstMapAndLaterOnesTheSecond) {
    TestTable table({{"", "sch", "", "sk"}});
    // The first map turns "s" into "z"; the second drops vowels.
    table.first['s'] = 'z';
    // A 0 in a map drops the character. The maps are edited before Load, the call that hands them
    // to the rules.
    for (char v : std::string("aeiou")) table.later[uint8_t(v)] = 0;
    for (char v : std::string("aeiou")) table.first[uint8_t(v)] = 'a';
    ASSERT_FALSE(table.Load());
    EXPECT_EQ(Variants(table.rules, "school"), Strings{"zkl"});
    EXPECT_EQ(Variants(table.rules, "apple"), Strings{"appl"});
    EXPECT_EQ(Variants(table.rules, "ease"), Strings{"as"});
}

// The engine stops at the first overflow of its buffer: two hundred places
// with two alternatives each would otherwise be explored without end.
TEST(PhoneticEngine, StopsAtTheFirstOverflow) {
    TestTable table({{"", "v", "", "f"}, {"", "v", "", "v"}});
    ASSERT_FALSE(table.Load());
    bool overflow = false;
    const auto start = std::chrono::steady_clock::now();
    // There are 2 to the power of 200 variants, so the call can return in time only by giving up
    // once its 2040 bytes are full. The bound of five seconds is wide enough for a slow machine.
    Variants(table.rules, std::string(200, 'v'), 3, &overflow);
    EXPECT_TRUE(overflow);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Seven places fit (128 variants of 8 bytes); eight do not.
    Variants(table.rules, std::string(7, 'v'), 3, &overflow, 1024);
    // 128 times 8 is 1024, exactly the buffer: filling the last byte must not count as an
    // overflow.
    EXPECT_FALSE(overflow);
    // Eight places would need 256 variants of 9 bytes, 2304 in all.
    Variants(table.rules, std::string(8, 'v'), 3, &overflow, 1024);
    EXPECT_TRUE(overflow);
    // A variant longer than its length byte can count overflows too.
    Variants(table.rules, std::string(300, 'a'), 3, &overflow);
    // This word has a single variant, and its 301 bytes would fit into the default 2040. What it
    // exceeds is the 255 that a length byte can hold.
    EXPECT_TRUE(overflow);
}

// MatchRule reads only inside the word and the rule text: both are heap
// blocks of their exact size here, so a read past either would be caught.
TEST(PhoneticEngine, MatchingStaysInsideWordAndRules) {
    // The first rule takes 5 + 8 = 13 characters, so the "b" rule starts at offset 13. With "$" on
    // both sides the first can match only the whole word "xyayx", while the second would accept
    // its contexts anywhere.
    TestTable table({{"$xy", "a", "yx$", "q"}, {"xy", "b", "yx", "r"}});
    ASSERT_FALSE(table.Load());
    // The words fall short in different ways: "xyb" lacks the right context and "byx" the left
    // one, while "xyayxx" and "xxyayx" have both but miss an edge that "$" asks for.
    const Strings texts = {"a", "b", "xa", "ab", "ba", "xyayx", "xyb", "byx", "xybyx", "yxa", "xyayxx", "xxyayx"};
    for (const std::string& text : texts) {
        std::vector<uint8_t> word(text.begin(), text.end());
        // The position runs up to the length of the word itself, one past its last letter, where a
        // match must be refused without reading a letter.
        for (uint32_t p = 0; p <= word.size(); ++p) {
            for (uint32_t rule : {0u, table.rules.FirstRule('b')}) {
                uint8_t out[4];
                uint32_t used = 0;
                bool overflow = false;
                const uint32_t m = MatchRule(table.rules, rule, word.data(), uint32_t(word.size()), p, 1, out, 4,
                                             used, overflow);
                // A match needs two letters on either side of the middle one, so it can happen
                // only at position 2 of these two words.
                const bool full = (rule == 0 && text == "xyayx" && p == 2) ||
                                  (rule != 0 && text == "xybyx" && p == 2);
                EXPECT_EQ(m != 0, full) << text << " at " << p;
            }
        }
    }
    // A rule text cut inside a rule: the cut rule never matches.
    const std::string cut = table.text.substr(0, 9);
    // The cut leaves "83$xy1a3y": the right context announces three characters and only one is
    // there.
    std::vector<uint8_t> heap(cut.begin(), cut.end());
    PhoneticRules broken = table.rules;
    broken.spl3 = heap.data();
    broken.ruleTextLength = uint32_t(heap.size());
    const uint8_t word[] = {'x', 'y', 'z', 'a'};
    uint32_t used = 0;
    bool overflow = false;
    EXPECT_EQ(MatchRule(broken, 0, word, 4, 3, 0, nullptr, 0, used, overflow), 0u);
    // The next rule would start at 13, behind the 9 characters that are left, so there is nothing
    // to compare with.
    EXPECT_FALSE(SameRulePattern(broken, 0));
    // A full output: overflow, nothing appended.
    uint8_t out[2] = {'k', 'k'};
    // The output counts as full from the start: two bytes used out of two.
    used = 2;
    const uint8_t five[] = {'x', 'y', 'b', 'y', 'x'};
    // Matching and writing are reported apart: the call still returns the matched length of 1,
    // although the "r" of the rule finds no room.
    EXPECT_EQ(MatchRule(table.rules, table.rules.FirstRule('b'), five, 5, 2, 1, out, 2, used, overflow), 1u);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(used, 2u);
}

// SameRulePattern compares the rule at an offset with the one that follows it and leaves the
// replacement out, which is how alternatives are recognised. The four rules take 8, 8, 9 and 10
// characters and so start at 0, 8, 16 and 25.
TEST(PhoneticEngine, SameRulePatternComparesAllThreeFields) {
    TestTable table({{"", "ch", "", "c"}, {"", "ch", "", "k"}, {"", "ch", "e", "s"}, {"x", "ch", "e", "s"}});
    ASSERT_FALSE(table.Load());
    const uint32_t first = table.rules.FirstRule('c');
    EXPECT_EQ(first, 0u);
    EXPECT_TRUE(SameRulePattern(table.rules, 0));
    EXPECT_FALSE(SameRulePattern(table.rules, 8));    // right context differs
    EXPECT_FALSE(SameRulePattern(table.rules, 16));   // left context differs
    // The plain rule of "z" ends the text and takes 7 characters. No rule follows it, so the
    // answer is no.
    EXPECT_FALSE(SameRulePattern(table.rules, uint32_t(table.text.size()) - 7));  // the last rule
}

TEST(PhoneticTables, LoadRefusesBrokenRuleTexts) {
    struct Case {
        const char* name;
        std::string broken;  // placed before the plain rules
    };
    // The pieces of a text are the sum, left context, match, right context and replacement. In the
    // first case the lengths add up to 0 + 1 + 0 + 1 = 2 where the sum says 3. In the last, "b"
    // has an entry in the maps of TestTable and "!" has none.
    const Case cases[] = {
        {"the sum digit differs from the field lengths", "3" "0" "1a" "0" "1b"},
        {"the sum is no digit", "x" "0" "1a" "0" "1b"},
        {"a length is no digit", "2" "0" "xa" "0" "1b"},
        {"a field passes the end", "9" "0" "9abc"},
        {"a digit inside a field", "2" "0" "1a" "0" "15"},
        {"a match starting with a class letter", "2" "0" "1A" "0" "1b"},
        {"a match starting with the boundary", "2" "0" "1$" "0" "1b"},
        {"a replacement both mapped and unmapped", "3" "0" "1a" "0" "2b!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTable table({});
        // This rule has to come last. In front, its nine characters would be taken from the rules
        // behind it and the field would not pass the end.
        if (std::string(c.name) == "a field passes the end") {
            table.text += c.broken;
        } else {
            table.text = c.broken + table.text;
        }
        EXPECT_TRUE(table.Load());
        EXPECT_FALSE(table.rules.loaded);
    }
    {
        SCOPED_TRACE("a letter without its plain rule");
        TestTable table({{"", "q", "u", "k"}});
        const std::string plainQ = RuleText({{"", "q", "", "q"}});
        // The rule for "q" before "u" stays, so the letter still has a rule of its own. What must
        // be refused is that a "q" before another letter would find none.
        table.text.erase(table.text.find(plainQ), plainQ.size());
        EXPECT_TRUE(table.Load());
    }
    {
        SCOPED_TRACE("a valid table loads and fills SPL6");
        TestTable table({{"", "x", "y", "z"}});
        EXPECT_FALSE(table.Load());
        // The rule for "x" is "301x1y1z", 8 characters from offset 0, so the plain rule of "a"
        // starts at 8. A digit starts no rule and gets the marker value.
        EXPECT_EQ(table.rules.FirstRule('x'), 0u);
        EXPECT_EQ(table.rules.FirstRule('a'), 8u);
        EXPECT_EQ(table.rules.FirstRule('0'), kNoRuleOffset);
    }
}

// Walks the shipped texts byte by byte instead of running the engine, so a rule that could not be
// reached shows up here even if no test word would miss it.
TEST(PhoneticTables, TheFiveLanguagesLoadAndKeepTheirLayout) {
    uint32_t count = 0;
    const PhoneticLanguage* languages = PhoneticLanguages(count);
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(languages[0].primaryLanguage, 9);  // English first
    std::set<int32_t> ids;
    for (uint32_t i = 0; i < count; ++i) {
        const PhoneticLanguage& l = languages[i];
        SCOPED_TRACE(l.primaryLanguage);
        ids.insert(l.primaryLanguage);
        PhoneticRules rules;
        core::ReportStatus status;
        // A language identifier has the primary language in its low ten bits; 0x400 adds a
        // sublanguage, which must not disturb the choice of the table.
        EXPECT_FALSE(rules.Load(status, 0x400 | l.primaryLanguage));
        EXPECT_EQ(status.lastWarning, 0);
        // The rules point at the shipped text itself, not at a copy.
        EXPECT_EQ(rules.spl3, l.ruleText);
        // SPL6 holds the offset of a letter's first rule in two bytes, so the text has to stay
        // within their range.
        EXPECT_LT(l.ruleTextLength, 65535u);
        // Rules of one first letter are together, and the plain rule of a
        // letter closes its group (rules after it could never be reached),
        // but for alternatives of the plain rule itself.
        std::set<uint8_t> closed;
        uint8_t current = 0;
        uint32_t ruleCount = 0;
        for (uint32_t at = 0, previous = 0; at < l.ruleTextLength; ++ruleCount) {
            const uint8_t* r = l.ruleText + at;
            const uint32_t leftLength = r[1] - '0';
            // In "503sch02sk" the left length is 0, so the match starts at the fourth character,
            // with its length digit 3 just before it and the right length right behind it.
            const uint8_t* match = r + 2 + leftLength + 1;
            const uint32_t matchLength = match[-1] - '0';
            const uint32_t rightLength = match[matchLength] - '0';
            ASSERT_GT(matchLength, 0u);
            // An alternative repeats the pattern of the rule just before it, so that rule's offset
            // is carried along.
            const bool alternative = at > 0 && SameRulePattern(rules, previous);
            EXPECT_TRUE(closed.count(match[0]) == 0 || alternative)
                << "rule " << ruleCount << " after the plain rule of " << match[0];
            previous = at;
            // Another first letter may begin only when the group before it is closed. A current
            // value of 0 marks the first rule, which has no group before it.
            if (match[0] != current) {
                EXPECT_EQ(closed.count(current) || current == 0, true) << "group of " << current << " not closed";
                current = match[0];
            }
            // With one letter and no contexts a rule matches wherever its letter stands, so later
            // rules of that letter would wait in vain.
            if (leftLength == 0 && matchLength == 1 && rightLength == 0) closed.insert(match[0]);
            at += 5 + (r[0] - '0');
        }
        // The 26 plain letters suffice because accented ones are folded onto them before the rules
        // look.
        EXPECT_EQ(closed.size(), 26u);
        EXPECT_GE(ruleCount, l.primaryLanguage == 9 ? 100u : 60u);
    }
    EXPECT_EQ(ids, (std::set<int32_t>{7, 9, 10, 12, 16}));

    // Another language: warning 118 and the English table.
    PhoneticRules rules;
    core::ReportStatus status;
    // 0x413 has the primary language 0x13, or 19, which is not in the set above. Load still
    // reports success, so the warning is what tells a caller that English was put in its place.
    EXPECT_FALSE(rules.Load(status, 0x413));
    EXPECT_EQ(status.lastWarning, kWarningLanguageNotSupported);
    EXPECT_EQ(rules.spl3, languages[0].ruleText);
}

TEST(PhoneticTables, FoldingAndClassTables) {
    EXPECT_EQ(kPhoneticFolding[' '], 0);
    EXPECT_EQ(kPhoneticFolding['7'], 0);
    EXPECT_EQ(kPhoneticFolding['Q'], 'q');
    EXPECT_EQ(kPhoneticFolding[0xE9], 'e');  // é
    EXPECT_EQ(kPhoneticFolding[0x05], 's');  // the placeholder of ß
    EXPECT_EQ(kPhoneticFolding['-'], 0);
    for (int b = 0; b < 256; ++b) {
        const uint8_t f = kPhoneticFolding[b];
        EXPECT_TRUE(f == 0 || (f >= 'a' && f <= 'z')) << b;
        const bool vowel = f == 'a' || f == 'e' || f == 'i' || f == 'o' || f == 'u' || f == 'y';
        // "y" counts as a vowel, and so do the bytes 1 to 4 whatever they fold to. Another byte
        // that folds to a letter is a consonant, as is 5, and the rest have no class: "é" gives
        // "A", "Q" gives "C" and "7" gives 0.
        const uint8_t expected = (b >= 1 && b <= 4) || vowel ? 'A' : (b == 5 || f != 0 ? 'C' : 0);
        EXPECT_EQ(kPhoneticClasses[b], expected) << b;
    }
}

// The 4-character phonetic keys of a word (UTF-8) under a language's
// table, as a Windows-1252 index keys it.
std::set<std::string> Keys(int32_t language, const std::string& utf8) {
    core::String text;
    // 65001 is the code page number of UTF-8. The text goes to 1252 before the index forms its
    // key, since the folding table has one entry per byte.
    text.SetBytesInCodePage(65001, int32_t(utf8.size()), utf8.data());
    text.ConvertToCodePage(1252);
    IndexBuilder index(1252, language);
    std::vector<uint8_t> form;
    index.KeyForm(reinterpret_cast<const uint8_t*>(text.Buffer()), uint32_t(text.Length()), form);
    PhoneticRules rules;
    core::ReportStatus status;
    EXPECT_FALSE(rules.Load(status, language));
    std::string word(form.begin(), form.end());
    // The cut to 15 bytes comes before the rules run, so it limits the letters read, not the code
    // written.
    if (word.size() > 15) word.resize(15);
    std::set<std::string> keys;
    // Variants that agree in their first four characters become one key, and a shorter variant is
    // its own key, as substr stops at the end.
    for (const std::string& v : Variants(rules, word)) keys.insert(v.substr(0, 4));
    return keys;
}

// One common key is enough for two words to find each other, however many others differ. Two empty
// sets share nothing.
bool Share(const std::set<std::string>& a, const std::set<std::string>& b) {
    for (const std::string& k : a)
        if (b.count(k)) return true;
    return false;
}

struct LanguagePairs {
    int32_t language;
    std::vector<std::pair<std::string, std::string>> misspelled;  // word, misspelling
    // Pairs that must not have a single key in common. They hold the tables in check from the
    // other side: rules so coarse that everything sounds alike would pass the misspellings easily.
    std::vector<std::pair<std::string, std::string>> unrelated;
};

TEST(PhoneticTables, MisspellingsShareTheKeyOfTheirWord) {
    const LanguagePairs languages[] = {
        {9,
         {{"accommodate", "acommodate"}, {"address", "adress"}, {"believe", "beleive"}, {"calendar", "calender"},
          {"committee", "comittee"}, {"conscience", "concience"}, {"embarrass", "embarass"}, {"foreign", "foriegn"},
          {"harass", "harrass"}, {"independent", "independant"}, {"knowledge", "knowlege"},
          {"millennium", "millenium"}, {"occurrence", "occurence"}, {"pharaoh", "farao"},
          {"psychology", "sychology"}, {"receive", "recieve"}, {"rhythm", "rythm"}, {"tomorrow", "tommorow"},
          {"separate", "seperate"}, {"definitely", "definately"}, {"character", "caracter"}, {"school", "skool"},
          {"laugh", "laff"}, {"special", "speshal"}},
         {{"apple", "orange"}, {"river", "mountain"}, {"table", "cable"}, {"night", "morning"},
          {"school", "garden"}, {"laugh", "cry"}, {"house", "forest"}, {"bread", "water"}, {"window", "ceiling"},
          {"phone", "letter"}, {"quick", "slow"}, {"knight", "castle"}, {"yellow", "purple"}, {"doctor", "lawyer"},
          {"summer", "winter"}, {"engine", "wheel"}, {"thunder", "rain"}, {"judge", "sailor"},
          {"chair", "sofa"}, {"nation", "village"}}},
        {7,
         {{"Stadt", "Statt"}, {"Vater", "Fater"}, {"Philosophie", "Filosofie"}, {"Katze", "Katse"},
          {"Fuchs", "Fux"}, {"sechs", "seks"}, {"König", "Könich"}, {"Pferd", "Ferd"}, {"Straße", "Strasse"},
          {"Thron", "Tron"}, {"wieder", "wider"}, {"Jahr", "Jar"}, {"Quelle", "Kwelle"}, {"Zucker", "Tsucker"},
          {"Hund", "Hunt"}, {"Tag", "Tak"}, {"fahren", "faren"}, {"Mädchen", "Medchen"}, {"Nation", "Nazion"},
          {"Schule", "Schuhle"}, {"Wetter", "Weter"}, {"Chor", "Kor"}, {"gelb", "gelp"}, {"Vogel", "Fogel"}},
         {{"Haus", "Baum"}, {"Wasser", "Feuer"}, {"Tisch", "Lampe"}, {"Mutter", "Bruder"}, {"Sonne", "Regen"},
          {"Schule", "Kirche"}, {"Apfel", "Birne"}, {"Hund", "Katze"}, {"Morgen", "Abend"}, {"Straße", "Wald"},
          {"Berg", "Fluss"}, {"König", "Bauer"}, {"Fenster", "Boden"}, {"schnell", "langsam"}, {"Winter", "Sommer"},
          {"Stadt", "Dorf"}, {"Vogel", "Fisch"}, {"Zucker", "Salz"}, {"Jahr", "Woche"}, {"Pferd", "Esel"}}},
        {12,
         {{"beaucoup", "bocou"}, {"théâtre", "téatre"}, {"photographie", "fotografie"}, {"maison", "maizon"},
          {"parler", "parlé"}, {"enfant", "anfant"}, {"pharmacie", "farmacie"}, {"hôpital", "opital"},
          {"accident", "aksident"}, {"gentil", "jantil"}, {"grand", "gran"}, {"chevaux", "chevo"},
          {"quand", "kan"}, {"rhume", "rume"}, {"oignon", "ognon"}, {"bateau", "bato"}, {"chocolat", "chocola"},
          {"pays", "pai"}, {"rythme", "ritme"}, {"gâteau", "gato"}, {"chose", "choze"}},
         {{"maison", "jardin"}, {"pain", "fromage"}, {"soleil", "lune"}, {"chat", "chien"}, {"livre", "table"},
          {"voiture", "bateau"}, {"fleur", "arbre"}, {"porte", "fenêtre"}, {"rouge", "vert"}, {"ville", "campagne"},
          {"école", "marché"}, {"frère", "soeur"}, {"matin", "soir"}, {"été", "hiver"}, {"montagne", "rivière"},
          {"oiseau", "poisson"}, {"café", "lait"}, {"enfant", "vieillard"}, {"chanson", "danse"},
          {"médecin", "boulanger"}}},
        {10,
         {{"vaca", "baca"}, {"hola", "ola"}, {"caballo", "cavallo"}, {"llave", "yave"}, {"cerveza", "serbesa"},
          {"zapato", "sapato"}, {"gente", "jente"}, {"hierro", "yerro"}, {"queso", "keso"}, {"invierno", "imbierno"},
          {"hacer", "aser"}, {"jirafa", "girafa"}, {"México", "Méjico"}, {"calle", "caye"}, {"general", "jeneral"},
          {"cielo", "sielo"}, {"hablar", "ablar"}, {"volver", "bolber"}, {"cuchillo", "cuchiyo"},
          {"psicología", "sicología"}},
         {{"casa", "perro"}, {"agua", "fuego"}, {"mesa", "silla"}, {"madre", "hermano"}, {"sol", "luna"},
          {"libro", "ventana"}, {"rojo", "verde"}, {"ciudad", "campo"}, {"noche", "mañana"}, {"pan", "queso"},
          {"gato", "caballo"}, {"playa", "montaña"}, {"árbol", "flor"}, {"calle", "río"}, {"médico", "abogado"},
          {"invierno", "verano"}, {"zapato", "camisa"}, {"iglesia", "escuela"}, {"pájaro", "pez"},
          {"leche", "azúcar"}}},
        {16,
         {{"ciao", "ciaoo"}, {"gatto", "gato"}, {"pizza", "pitza"}, {"chiesa", "kiesa"}, {"acqua", "aqua"},
          {"bellezza", "belleza"}, {"cuore", "quore"}, {"spaghetti", "spagheti"}, {"ragazzo", "ragazo"},
          {"zucchero", "zuchero"}, {"cappuccino", "capuccino"}, {"bicchiere", "bichiere"}, {"gnocchi", "gnochi"},
          {"scienza", "scenza"}, {"giorno", "giorrno"}, {"cena", "cenna"}, {"mattina", "matina"},
          {"strada", "sttrada"}, {"piazza", "piaza"}, {"tavolo", "tavollo"}},
         {{"casa", "albero"}, {"acqua", "fuoco"}, {"tavolo", "sedia"}, {"madre", "fratello"}, {"sole", "luna"},
          {"libro", "finestra"}, {"rosso", "verde"}, {"città", "campagna"}, {"notte", "mattina"},
          {"pane", "formaggio"}, {"gatto", "cavallo"}, {"spiaggia", "montagna"}, {"fiore", "erba"},
          {"strada", "fiume"}, {"medico", "avvocato"}, {"inverno", "estate"}, {"scarpa", "camicia"},
          {"chiesa", "scuola"}, {"uccello", "pesce"}, {"latte", "zucchero"}}},
    };
    for (const LanguagePairs& l : languages) {
        SCOPED_TRACE(l.language);
        EXPECT_GE(l.misspelled.size(), 20u);
        EXPECT_GE(l.unrelated.size(), 20u);
        // Both words go through the same table, so this asks that their keys meet, not what the
        // keys are. A rule can change the codes freely as long as the pairs stay together.
        for (const auto& [word, wrong] : l.misspelled)
            EXPECT_TRUE(Share(Keys(l.language, word), Keys(l.language, wrong))) << word << " / " << wrong;
        for (const auto& [a, b] : l.unrelated)
            EXPECT_FALSE(Share(Keys(l.language, a), Keys(l.language, b))) << a << " / " << b;
    }
}

}  // namespace
}  // namespace bookdb
