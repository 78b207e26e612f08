// The phonetic rule tables of English, German, French, Spanish and Italian,
// written for this program from the spelling of each language. Each maps
// spellings onto a small code alphabet of lower-case letters: vowels become
// "a", which is kept only as the first character of a code (SPL4) and
// dropped after it (SPL5); silent letters give nothing; letters and groups
// that sound alike give one code letter; a spelling with two usual sounds
// has two consecutive rules of one pattern (alternatives).
//
// Rules are listed as (left context, match, right context, replacement);
// "$" is the word boundary, "A" a vowel and "C" a consonant. The rules of
// one first match letter are together, the specific ones before the plain
// one-letter rule, because the first rule that matches wins. The rule text
// of the format (digit sums and length digits) is made from these lists.

#include <string>
#include <vector>

#include "bookdb/PhoneticRules.h"

namespace bookdb {

namespace {

// One rule before it is put into the text format. The pointers must not be null, since Build makes
// strings of them; an absent part is "". The four parts together may have at most 9 characters,
// because their sum is written as a single digit.
struct Rule {
    const char* left;
    const char* match;
    const char* right;
    const char* replacement;
};

// clang-format off
const Rule kEnglish[] = {
    {"", "a", "", "a"},
    {"m", "b", "$", ""}, {"", "bb", "", "b"}, {"", "bt", "$", "t"}, {"", "b", "", "b"},
    {"", "cia", "", "x"}, {"", "cio", "", "x"}, {"", "cch", "", "k"},
    {"", "ch", "", "c"}, {"", "ch", "", "k"},
    {"", "ck", "", "k"}, {"", "cq", "", "k"},
    {"", "cc", "e", "ks"}, {"", "cc", "i", "ks"}, {"", "cc", "", "k"},
    {"s", "c", "e", ""}, {"s", "c", "i", ""}, {"s", "c", "y", ""},
    {"", "c", "e", "s"}, {"", "c", "i", "s"}, {"", "c", "y", "s"}, {"", "c", "", "k"},
    {"", "dge", "", "j"}, {"", "dj", "", "j"}, {"", "dd", "", "d"}, {"", "d", "", "d"},
    {"", "e", "", "a"},
    {"", "ff", "", "f"}, {"", "f", "", "f"},
    {"$", "gh", "", "g"}, {"", "gh", "t", ""},
    {"", "gh", "$", ""}, {"", "gh", "$", "f"},
    {"", "gh", "", ""},
    {"$", "gn", "", "n"}, {"", "gn", "$", "n"}, {"", "gg", "", "g"},
    {"", "g", "e", "j"}, {"", "g", "e", "g"},
    {"", "g", "i", "j"}, {"", "g", "i", "g"},
    {"", "g", "y", "j"}, {"", "g", "y", "g"},
    {"", "g", "", "g"},
    {"", "h", "A", "h"}, {"", "h", "", ""},
    {"", "i", "", "a"},
    {"", "j", "", "j"},
    {"$", "kn", "", "n"}, {"", "kk", "", "k"}, {"", "k", "", "k"},
    {"", "ll", "", "l"}, {"a", "l", "k", ""}, {"a", "l", "m", ""}, {"", "l", "", "l"},
    {"", "mm", "", "m"}, {"", "m", "", "m"},
    {"m", "n", "$", ""}, {"", "nn", "", "n"}, {"", "n", "", "n"},
    {"", "o", "", "a"},
    {"", "ph", "", "f"}, {"$", "ps", "", "s"}, {"$", "pn", "", "n"}, {"$", "pt", "", "t"}, {"", "pp", "", "p"},
    {"", "p", "", "p"},
    {"", "que", "$", "k"}, {"", "qu", "", "kw"}, {"", "q", "", "k"},
    {"", "rr", "", "r"}, {"", "rh", "", "r"}, {"", "r", "", "r"},
    {"", "sch", "", "sk"}, {"", "sch", "", "x"},
    {"", "sh", "", "x"}, {"", "ssio", "", "x"}, {"", "sio", "n", "x"}, {"", "ss", "", "s"}, {"", "s", "", "s"},
    {"", "tch", "", "c"}, {"", "tia", "", "x"}, {"", "tio", "", "x"}, {"", "th", "", "q"}, {"", "tt", "", "t"},
    {"", "tu", "re", "c"}, {"s", "t", "en$", ""}, {"s", "t", "le$", ""}, {"", "t", "", "t"},
    {"", "u", "", "a"},
    {"", "vv", "", "v"}, {"", "v", "", "v"},
    {"$", "wr", "", "r"}, {"", "wh", "A", "w"}, {"", "w", "A", "w"}, {"", "w", "", ""},
    {"$", "x", "", "s"}, {"", "x", "", "ks"},
    {"", "y", "A", "y"}, {"", "y", "", "a"},
    {"", "zz", "", "s"}, {"", "z", "", "s"},
};

// Voiced stops harden at the end of a word, and an initial "h" may be silent: "hand" gives "ant"
// and "hnt". In the first the vowel opens the code and is kept; in the second it follows "h" and
// is dropped. "chs" has to precede "ch", so that "fuchs" becomes "fks". The two "$" rules for "ch"
// are alternatives, but the third "ch" rule has another left context and so adds no further
// variant. "ig" at the end takes both letters at once, making "wenig" "vnc".
const Rule kGerman[] = {
    {"", "a", "", "a"},
    {"", "bb", "", "b"}, {"", "b", "$", "p"}, {"", "b", "", "b"},
    {"", "chs", "", "ks"},
    {"$", "ch", "", "k"}, {"$", "ch", "", "x"},
    {"", "ch", "", "c"}, {"", "ck", "", "k"}, {"", "c", "e", "z"}, {"", "c", "i", "z"}, {"", "c", "", "k"},
    {"", "dt", "", "t"}, {"", "dd", "", "d"}, {"", "d", "$", "t"}, {"", "d", "", "d"},
    {"", "e", "", "a"},
    {"", "ff", "", "f"}, {"", "f", "", "f"},
    {"", "gg", "", "g"}, {"", "g", "$", "k"}, {"", "g", "", "g"},
    {"$", "h", "", ""}, {"$", "h", "", "h"},
    {"A", "h", "", ""}, {"", "h", "", "h"},
    {"", "ig", "$", "c"}, {"", "i", "", "a"},
    {"", "j", "", "j"},
    {"", "kk", "", "k"}, {"", "k", "", "k"},
    {"", "ll", "", "l"}, {"", "l", "", "l"},
    {"", "mm", "", "m"}, {"", "m", "", "m"},
    {"", "nn", "", "n"}, {"", "n", "", "n"},
    {"", "o", "", "a"},
    {"", "ph", "", "f"}, {"", "pf", "", "f"}, {"", "pp", "", "p"}, {"", "p", "", "p"},
    {"", "qu", "", "kv"}, {"", "q", "", "k"},
    {"", "rr", "", "r"}, {"", "r", "", "r"},
    {"", "sch", "", "x"}, {"$", "sp", "", "xp"}, {"$", "st", "", "xt"}, {"", "ss", "", "s"}, {"", "s", "", "s"},
    {"", "tsch", "", "c"}, {"", "th", "", "t"}, {"", "tz", "", "z"}, {"", "ts", "", "z"}, {"", "tt", "", "t"},
    {"", "t", "ion", "z"}, {"", "t", "", "t"},
    {"", "u", "", "a"},
    {"", "v", "", "f"}, {"", "v", "", "v"},
    {"", "w", "", "v"},
    {"", "x", "", "ks"},
    {"", "y", "", "a"},
    {"", "zz", "", "z"}, {"", "z", "", "z"},
};

// Many final consonants are silent, also before a final "s", so "grand" and "grands" both give
// "grn": in the plural "d" matches with right context "s$" and the "s" then matches with "$". A
// single "s" between vowels becomes "z", while "ss" is tried earlier and stays "s": "rose" is "rz"
// and "russe" is "rs". "ill" has two replacements, so "fille" yields "fy" and "fl". Putting a rule
// between those two would end the pair, and the second would never be used.
const Rule kFrench[] = {
    {"", "a", "", "a"},
    {"", "bb", "", "b"}, {"", "b", "", "b"},
    {"", "ch", "", "x"}, {"", "ck", "", "k"}, {"", "cc", "e", "ks"}, {"", "cc", "i", "ks"}, {"", "cc", "", "k"},
    {"", "c", "e", "s"}, {"", "c", "i", "s"}, {"", "c", "y", "s"}, {"", "c", "", "k"},
    {"", "dd", "", "d"}, {"", "d", "$", ""}, {"", "d", "s$", ""}, {"", "d", "", "d"},
    {"", "e", "", "a"},
    {"", "ff", "", "f"}, {"", "f", "", "f"},
    {"", "gn", "", "ny"}, {"", "gu", "e", "g"}, {"", "gu", "i", "g"}, {"", "gg", "", "g"},
    {"", "g", "e", "j"}, {"", "g", "i", "j"}, {"", "g", "y", "j"}, {"", "g", "$", ""}, {"", "g", "", "g"},
    {"", "h", "", ""},
    {"", "ill", "", "y"}, {"", "ill", "", "l"},
    {"A", "il", "$", "y"}, {"", "i", "", "a"},
    {"", "j", "", "j"},
    {"", "k", "", "k"},
    {"", "ll", "", "l"}, {"", "l", "", "l"},
    {"", "mm", "", "m"}, {"", "m", "", "m"},
    {"", "nn", "", "n"}, {"", "n", "", "n"},
    {"", "o", "", "a"},
    {"", "ph", "", "f"}, {"", "pp", "", "p"}, {"", "p", "s$", ""}, {"", "p", "t$", ""}, {"", "p", "$", ""},
    {"", "p", "", "p"},
    {"", "qu", "", "k"}, {"", "q", "", "k"},
    {"", "rr", "", "r"}, {"e", "r", "$", ""}, {"", "r", "", "r"},
    {"", "sch", "", "x"}, {"", "ss", "", "s"}, {"A", "s", "A", "z"}, {"", "s", "$", ""}, {"", "s", "", "s"},
    {"", "th", "", "t"}, {"", "tt", "", "t"}, {"", "ti", "on", "s"}, {"", "t", "s$", ""}, {"", "t", "$", ""},
    {"", "t", "", "t"},
    {"", "u", "", "a"},
    {"", "v", "", "v"},
    {"", "w", "", "v"},
    {"", "x", "$", ""}, {"", "x", "", "ks"},
    {"", "y", "", "a"},
    {"", "zz", "", "z"}, {"", "z", "$", ""}, {"", "z", "", "z"},
};

// "v" is coded as "b", and "n" before "v" or "b" as "m", so "enviar" gives "ambr". The context
// letter is only looked at, not consumed: "v" gets its own rule at the next position. "gu" loses
// its "u" before "e" and "i" but gives "gw" before "a" and "o": "guerra" is "gr", "agua" is "agw".
// An initial "x" has the single code "s"; elsewhere it has two, so "taxi" yields "tks" and "tj".
// "y" counts as a vowel at the end or before a consonant, which is why the plain rule comes last.
const Rule kSpanish[] = {
    {"", "a", "", "a"},
    {"", "bb", "", "b"}, {"", "b", "", "b"},
    {"", "ch", "", "c"}, {"", "cc", "", "ks"}, {"", "c", "e", "s"}, {"", "c", "i", "s"}, {"", "c", "", "k"},
    {"", "dd", "", "d"}, {"", "d", "$", ""}, {"", "d", "", "d"},
    {"", "e", "", "a"},
    {"", "ff", "", "f"}, {"", "f", "", "f"},
    {"", "gu", "e", "g"}, {"", "gu", "i", "g"}, {"", "gu", "a", "gw"}, {"", "gu", "o", "gw"},
    {"", "g", "e", "j"}, {"", "g", "i", "j"}, {"", "g", "", "g"},
    {"", "hu", "e", "w"}, {"", "hi", "e", "y"}, {"", "h", "", ""},
    {"", "i", "", "a"},
    {"", "j", "", "j"},
    {"", "k", "", "k"},
    {"", "ll", "", "y"}, {"", "l", "", "l"},
    {"", "mm", "", "m"}, {"", "m", "", "m"},
    {"", "nn", "", "n"}, {"", "n", "v", "m"}, {"", "n", "b", "m"}, {"", "n", "", "n"},
    {"", "o", "", "a"},
    {"$", "ps", "", "s"}, {"", "ph", "", "f"}, {"", "pp", "", "p"}, {"", "p", "", "p"},
    {"", "qu", "", "k"}, {"", "q", "", "k"},
    {"", "rr", "", "r"}, {"", "r", "", "r"},
    {"", "sc", "e", "s"}, {"", "sc", "i", "s"}, {"", "ss", "", "s"}, {"", "s", "", "s"},
    {"", "th", "", "t"}, {"", "tt", "", "t"}, {"", "t", "", "t"},
    {"", "u", "", "a"},
    {"", "v", "", "b"},
    {"", "w", "", "w"},
    {"$", "x", "", "s"},
    {"", "x", "", "ks"}, {"", "x", "", "j"},
    {"", "y", "$", "a"}, {"", "y", "C", "a"}, {"", "y", "", "y"},
    {"", "zz", "", "s"}, {"", "z", "", "s"},
};

// "c", "g" and "sc" depend on the next letter, and an "i" that only softens them is taken into the
// match when a vowel follows: "ciao" gives "c". "h" keeps them hard, so "chi" is "k" and "schema"
// is "skm", against "xn" for "scena". The longer groups must stand before the shorter ones: if
// "cc" without context came before "cci", the double letter would be coded "k" in "ghiaccio",
// which now gives "gc". "cu" before a vowel equals "qu", so "scuola" becomes "skwl".
const Rule kItalian[] = {
    {"", "a", "", "a"},
    {"", "bb", "", "b"}, {"", "b", "", "b"},
    {"", "cch", "", "k"}, {"", "cci", "A", "c"}, {"", "cc", "e", "c"}, {"", "cc", "i", "c"}, {"", "cc", "", "k"},
    {"", "cqu", "", "kw"}, {"", "cu", "A", "kw"}, {"", "ch", "", "k"}, {"", "ci", "A", "c"}, {"", "c", "e", "c"}, {"", "c", "i", "c"},
    {"", "c", "", "k"},
    {"", "dd", "", "d"}, {"", "d", "", "d"},
    {"", "e", "", "a"},
    {"", "ff", "", "f"}, {"", "f", "", "f"},
    {"", "ggh", "", "g"}, {"", "ggi", "A", "j"}, {"", "gg", "e", "j"}, {"", "gg", "i", "j"}, {"", "gg", "", "g"},
    {"", "gh", "", "g"}, {"", "gli", "", "ly"}, {"", "gn", "", "ny"}, {"", "gi", "A", "j"}, {"", "g", "e", "j"},
    {"", "g", "i", "j"}, {"", "g", "", "g"},
    {"", "h", "", ""},
    {"", "i", "", "a"},
    {"", "j", "", "y"},
    {"", "k", "", "k"},
    {"", "ll", "", "l"}, {"", "l", "", "l"},
    {"", "mm", "", "m"}, {"", "m", "", "m"},
    {"", "nn", "", "n"}, {"", "n", "", "n"},
    {"", "o", "", "a"},
    {"", "pp", "", "p"}, {"", "ph", "", "f"}, {"", "p", "", "p"},
    {"", "qu", "", "kw"}, {"", "q", "", "k"},
    {"", "rr", "", "r"}, {"", "r", "", "r"},
    {"", "sch", "", "sk"}, {"", "sci", "A", "x"}, {"", "sc", "e", "x"}, {"", "sc", "i", "x"}, {"", "ss", "", "s"},
    {"", "s", "", "s"},
    {"", "tt", "", "t"}, {"", "th", "", "t"}, {"", "tz", "", "z"}, {"", "t", "", "t"},
    {"", "u", "", "a"},
    {"", "vv", "", "v"}, {"", "v", "", "v"},
    {"", "w", "", "v"},
    {"", "x", "", "ks"},
    {"", "y", "", "a"},
    {"", "zz", "", "z"}, {"", "z", "", "z"},
};
// clang-format on

// The code alphabet of each language: the letters its replacements use.
// Every one is kept by SPL4; all but the vowel code "a" by SPL5.
constexpr char kEnglishCodes[] = "abcdfghjklmnpqrstvwxy";
// A letter used by a replacement but absent here would get 0 in both maps: alone it would vanish
// from the codes, and next to a listed letter LoadTables would reject the whole text. "q", "w" and
// "y" are absent because the German rules turn them into "k", "v" and "a".
constexpr char kGermanCodes[] = "abcdfghjklmnprstvxz";
// No "c" or "h": French "ch" becomes "x", other "c" spellings become "k" or "s", and a lone "h"
// gives nothing.
constexpr char kFrenchCodes[] = "abdfgjklmnprstvxyz";
// No "v", "x" or "z": the Spanish rules write "b" for "v", "s" for "z", and "ks", "j" or "s" for
// "x".
constexpr char kSpanishCodes[] = "abcdfgjklmnprstwy";
// "w" comes only from "kw", and "y" from "ny", "ly" and the letter "j".
constexpr char kItalianCodes[] = "abcdfgjklmnprstvwxyz";

// Owns the storage that a PhoneticLanguage points into. The maps start as zeros, and zero means
// that the character is dropped.
struct BuiltLanguage {
    std::string text;
    uint8_t first[kPhoneticMapSize] = {};
    uint8_t later[kPhoneticMapSize] = {};
};

// Writes the length digit and then the characters: "sch" becomes "3sch", an empty field "0". Ten
// characters would write ":", which ReadRule does not accept as a length.
void AppendField(std::string& text, const char* field) {
    const std::string f(field);
    text += char('0' + f.size());
    text += f;
}

// Keeps the order of the list, so both the precedence of rules and the adjacency of alternatives
// carry over into the text. The rule ("s", "t", "en$", "") becomes "51s1t3en$0": 1 + 1 + 3 + 0 is
// 5, followed by the four fields. Each rule thus takes five characters more than its sum.
template <size_t N>
void Build(BuiltLanguage& built, const Rule (&rules)[N], const char* codes) {
    for (const Rule& r : rules) {
        const size_t sum = std::string(r.left).size() + std::string(r.match).size() + std::string(r.right).size() +
                           std::string(r.replacement).size();
        built.text += char('0' + sum);
        AppendField(built.text, r.left);
        AppendField(built.text, r.match);
        AppendField(built.text, r.right);
        AppendField(built.text, r.replacement);
    }
    // The maps are filled from the code letters alone, not from the rules. "a" stands for every
    // vowel and is the one code the later map leaves at 0, so "banana" in English gives "bnn".
    for (const char* c = codes; *c; ++c) {
        const uint8_t code = uint8_t(*c);
        built.first[code] = code;
        built.later[code] = code == 'a' ? 0 : code;
    }
}

// languages points into built of the same object, so a copy would still refer to the original's
// maps and texts. The one instance is therefore built in place and never copied.
struct AllLanguages {
    BuiltLanguage built[5];
    PhoneticLanguage languages[5];

    AllLanguages() {
        // All texts are completed before their addresses are taken below, since appending to a
        // string can move its characters.
        Build(built[0], kEnglish, kEnglishCodes);
        Build(built[1], kGerman, kGermanCodes);
        Build(built[2], kFrench, kFrenchCodes);
        Build(built[3], kSpanish, kSpanishCodes);
        Build(built[4], kItalian, kItalianCodes);
        // Primary language identifiers in the order of the Build calls above: English, German,
        // French, Spanish, Italian. The two orders must change together, and English must stay at
        // index 0, which Load uses for languages without a table.
        const int32_t ids[5] = {9, 7, 12, 10, 16};
        for (int i = 0; i < 5; ++i) {
            languages[i] = {ids[i], reinterpret_cast<const uint8_t*>(built[i].text.data()),
                            uint32_t(built[i].text.size()), built[i].first, built[i].later};
        }
    }
};

}  // namespace

const PhoneticLanguage* PhoneticLanguages(uint32_t& count) {
    // Built on the first call and kept until the program ends, which the pointers stored by
    // LoadTables rely on. The language guarantees that simultaneous first calls construct it only
    // once.
    static const AllLanguages all;
    count = 5;
    return all.languages;
}

}  // namespace bookdb
