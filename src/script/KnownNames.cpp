// The known-name table: the reserved words (codes 1-21) and the objects,
// properties and methods of the reading device's script environment (codes
// 23-317; codes without a name have none). "remove"/"Remove" and
// "clear"/"Clear" share a code; the first spelling listed for a code is the
// one GetKnownName gives. The search tree is built from this list at
// compile time.

#include "script/KnownNames.h"

#include <array>
#include <string_view>

#include "core/NameTreeBuilder.h"

namespace script {

namespace {

// Each row pairs a spelling with its code, and the rest of the tables are derived from these rows.
// Order matters in two ways: the first row of a code supplies the spelling given back for it, and
// the keyword table stores row indexes. An added row needs the array size raised too: a row too
// many does not compile, while a size too large leaves an empty row at the end.
constexpr std::array<core::NameKey, 302> kKnownNameKeys = {{
    {"break", 1},
    {"else", 2},
    {"switch", 3},
    {"case", 4},
    {"return", 5},
    {"continue", 6},
    {"for", 7},
    {"void", 8},
    {"default", 9},
    {"do", 10},
    {"if", 11},
    {"while", 12},
    {"this", 13},
    {"new", 14},
    {"delete", 15},
    {"typeof", 16},
    {"function", 17},
    {"var", 18},
    {"true", 19},
    {"false", 20},
    {"__litteralstr", 21},
    {"document", 23},
    {"bookmarks", 24},
    {"window", 25},
    {"history", 26},
    {"cart", 27},
    {"selection", 28},
    {"location", 29},
    {"hash", 30},
    {"voice", 31},
    {"index", 32},
    {"audio", 33},
    {"BUL_CROSS_RED", 34},
    {"BUL_CHECK_GREEN", 35},
    {"BUL_BLUE", 36},
    {"BUL_HOSPITAL", 37},
    {"TYPE_STRING", 38},
    {"TYPE_POOLED_STRING", 39},
    {"TYPE_UBYTE", 40},
    {"TYPE_UINT", 41},
    {"navigator", 43},
    {"device", 44},
    {"open", 46},
    {"close", 47},
    {"increase_font", 48},
    {"decrease_font", 49},
    {"goto_page", 50},
    {"goto_page_relative", 51},
    {"goto_first_page", 52},
    {"goto_last_page", 53},
    {"goto_toc", 54},
    {"goto_guide", 55},
    {"search", 56},
    {"add", 57},
    {"display_list", 58},
    {"previous", 59},
    {"next", 60},
    {"back", 61},
    {"forward", 62},
    {"goto", 63},
    {"browse", 64},
    {"display_tip", 65},
    {"play_music", 66},
    {"start_recorder", 67},
    {"play_music_ex", 68},
    {"index_search", 69},
    {"move_table", 70},
    {"display_bookmark_tip", 71},
    {"filtered_index_search", 72},
    {"edit", 73},
    {"remove", 74},
    {"dial", 76},
    {"reset", 77},
    {"submit", 78},
    {"cond_index_search", 79},
    {"copy", 81},
    {"highlight", 82},
    {"annotate", 83},
    {"lookup", 84},
    {"start_popup_viewer", 85},
    {"start_external_app", 86},
    {"open_sync", 87},
    {"goto_random_entry", 88},
    {"send_to_pda", 89},
    {"start_web_browser", 90},
    {"set_checkpoint", 91},
    {"goto_checkpoint", 92},
    {"rearrange", 93},
    {"register", 94},
    {"alert", 95},
    {"sql_search", 96},
    {"sql_bullet_search", 97},
    {"sql_execute", 98},
    {"export", 99},
    {"scroll", 100},
    {"read", 101},
    {"say", 102},
    {"system_play", 103},
    {"appVersion", 104},
    {"language", 105},
    {"seek", 106},
    {"current_index_entry", 107},
    {"OpenDatabase", 108},
    {"display_wordlist", 109},
    {"flash_message", 110},
    {"add_to_wordlist", 111},
    {"add_entry_to_wordlist", 112},
    {"clear", 113},
    {"replace", 114},
    {"display_search_history", 115},
    {"play", 116},
    {"stop", 117},
    {"set_volume", 118},
    {"encodeURI", 119},
    {"decodeURI", 120},
    {"encodeURIComponent", 121},
    {"decodeURIComponent", 122},
    {"platform", 123},
    {"screenWidth", 124},
    {"screenHeight", 125},
    {"hasPointer", 126},
    {"hasNumericKeyboard", 127},
    {"hasFullKeyboard", 128},
    {"getenv", 129},
    {"ideogram_search", 130},
    {"debug_alert", 131},
    {"getElementById", 132},
    {"pause", 133},
    {"resume", 134},
    {"show", 135},
    {"goto_track", 136},
    {"gramgrp", 137},
    {"orth", 138},
    {"format", 140},
    {"Formatted", 141},
    {"MoveNext", 142},
    {"MovePrevious", 143},
    {"BOF", 144},
    {"EOF", 145},
    {"MoveFirst", 146},
    {"MoveLast", 147},
    {"anchor", 148},
    {"url", 149},
    {"AddNew", 150},
    {"Delete", 151},
    {"FindFirst", 152},
    {"FindNext", 153},
    {"MoveRandom", 154},
    {"Infl", 155},
    {"Value", 156},
    {"Count", 157},
    {"Fields", 158},
    {"text", 159},
    {"href", 160},
    {"OpenTable", 161},
    {"AddField", 162},
    {"RemoveField", 163},
    {"CreateTable", 164},
    {"DropTable", 165},
    {"CloseTable", 166},
    {"Save", 167},
    {"abs", 168},
    {"acos", 169},
    {"asin", 170},
    {"atan", 171},
    {"ceil", 172},
    {"cos", 173},
    {"exp", 174},
    {"floor", 175},
    {"log", 176},
    {"round", 177},
    {"sin", 178},
    {"sqrt", 179},
    {"tan", 180},
    {"max", 181},
    {"atan2", 182},
    {"min", 183},
    {"pow", 184},
    {"random", 185},
    {"toString", 186},
    {"charAt", 187},
    {"charCodeAt", 188},
    {"indexOf", 189},
    {"lastIndexOf", 190},
    {"slice", 191},
    {"split", 192},
    {"substring", 193},
    {"fold", 194},
    {"toLowerCase", 195},
    {"toUpperCase", 196},
    {"fromCharCode", 197},
    {"toUTCString", 199},
    {"toDateString", 200},
    {"toLocaleString", 201},
    {"toLocaleDateString", 202},
    {"toTimeString", 203},
    {"toLocaleTimeString", 204},
    {"getTime", 206},
    {"getFullYear", 207},
    {"getMonth", 208},
    {"getDate", 209},
    {"getHours", 210},
    {"getMinutes", 211},
    {"getSeconds", 212},
    {"getMilliseconds", 213},
    {"getDay", 214},
    {"getUTCFullYear", 215},
    {"getUTCMonth", 216},
    {"getUTCDate", 217},
    {"getUTCHours", 218},
    {"getUTCMinutes", 219},
    {"getUTCSeconds", 220},
    {"getUTCMilliseconds", 221},
    {"getUTCDay", 222},
    {"getTimeZoneOffset", 223},
    {"setTime", 226},
    {"setFullYear", 227},
    {"setMonth", 228},
    {"setDate", 229},
    {"setHours", 230},
    {"setMinutes", 231},
    {"setSeconds", 232},
    {"setMilliseconds", 233},
    {"setUTCFullYear", 234},
    {"setUTCMonth", 235},
    {"setUTCDate", 236},
    {"setUTCHours", 237},
    {"setUTCMinutes", 238},
    {"setUTCSeconds", 239},
    {"setUTCMilliseconds", 240},
    {"parse", 242},
    {"UTC", 243},
    {"valueOf", 244},
    {"eval", 246},
    {"parseInt", 247},
    {"parseFloat", 248},
    {"isNaN", 249},
    {"isFinite", 250},
    {"NaN", 251},
    {"Infinity", 252},
    {"undefined", 253},
    {"setTimeout", 254},
    {"clearTimeout", 255},
    {"setInterval", 256},
    {"clearInterval", 257},
    {"scrollIntoView", 258},
    {"hasFocus", 259},
    {"focus", 260},
    {"blur", 261},
    {"Array", 262},
    {"Math", 263},
    {"Number", 264},
    {"String", 265},
    {"Boolean", 266},
    {"Date", 267},
    {"Object", 268},
    {"E", 270},
    {"LN10", 271},
    {"LN2", 272},
    {"LOG10E", 273},
    {"LOG2E", 274},
    {"PI", 275},
    {"SQRT1_2", 276},
    {"SQRT2", 277},
    {"options", 278},
    {"checked", 279},
    {"value", 280},
    {"name", 281},
    {"type", 282},
    {"length", 283},
    {"selectedIndex", 284},
    {"form", 285},
    {"source", 286},
    {"recordset", 287},
    {"Response", 290},
    {"Server", 291},
    {"Request", 292},
    {"Session", 293},
    {"Frameset", 294},
    {"Contents", 297},
    {"QueryString", 298},
    {"Write", 299},
    {"HTMLEncode", 300},
    {"URLEncode", 301},
    {"End", 302},
    {"Redirect", 303},
    {"Use", 304},
    {"Flush", 305},
    {"ServerVariables", 306},
    {"RemoveAll", 307},
    {"AppendToLog", 308},
    {"AddHeader", 309},
    {"Timeout", 310},
    {"SessionID", 311},
    {"Buffer", 312},
    {"ContentType", 313},
    {"Status", 314},
    {"ScriptTimeout", 315},
    {"CodePage", 316},
    {"LCID", 317},
    {"Remove", 74},
    {"Clear", 113},
}};

// The rows are counted in a first pass because the size of the tree has to be a template argument;
// the second pass fills it. LookupName searches the result, so no tree is built at run time.
constexpr auto kKnownNameRows = core::BuildNameTree<core::CountNameTreeRows(kKnownNameKeys)>(kKnownNameKeys);

// Turns the list round, from code to spelling. Codes that no row uses, such as 22 or 42, keep an
// empty view. A code at or above kKnownNameCodeCount would index past the array, which stops the
// build because this runs at compile time.
constexpr std::array<std::string_view, kKnownNameCodeCount> BuildSpellings() {
    std::array<std::string_view, kKnownNameCodeCount> spellings{};
    for (const core::NameKey& key : kKnownNameKeys) {
        // Only an empty slot is filled, so the earlier row wins: code 74 stays "remove" although
        // "Remove" comes later in the list with the same code.
        if (spellings[key.value].empty()) spellings[key.value] = key.name;
    }
    return spellings;
}

constexpr std::array<std::string_view, kKnownNameCodeCount> kSpellings = BuildSpellings();

// The reserved words (codes 1 to kLastKeywordCode) by length: at most
// kMaxKeywordsPerLength spellings of each length up to kMaxKeywordLength.
constexpr uint32_t kMaxKeywordLength = 13;
// The fullest length is 4, with five words: else, case, void, this and true.
constexpr uint32_t kMaxKeywordsPerLength = 8;

// Rows are indexed by word length, so a lookup compares only words as long as the text. Index 0
// stays unused, because neither the builder nor KeywordCode accepts an empty word.
struct KeywordTable {
    uint8_t count[kMaxKeywordLength + 1] = {};
    // Bit c - 64 for each first unit c (64 to 127) of the words of a length.
    uint64_t firstUnits[kMaxKeywordLength + 1] = {};
    // Sixteen bits are needed, as the list has more rows than a byte can number. Only the first
    // count[length] entries of a row are valid; the others stay 0, which would otherwise read as
    // the first key.
    uint16_t key[kMaxKeywordLength + 1][kMaxKeywordsPerLength] = {};  // index into kKnownNameKeys
};

constexpr KeywordTable BuildKeywordTable() {
    KeywordTable table;
    for (size_t i = 0; i < kKnownNameKeys.size(); ++i) {
        const core::NameKey& key = kKnownNameKeys[i];
        // Leaves out the object, property and method names, whose codes begin at 23; KeywordCode
        // answers 0 for them and LookupName finds them.
        if (key.value < 1 || key.value > kLastKeywordCode) continue;
        const size_t length = key.name.size();
        // A reserved word that does not fit stops the build.
        if (length == 0 || length > kMaxKeywordLength || table.count[length] >= kMaxKeywordsPerLength ||
            uint8_t(key.name[0]) < 64 || uint8_t(key.name[0]) > 127)
            throw "keyword table too small";
        // For length 3 the words for, new and var set bits 38, 46 and 54. The range check above
        // keeps the shift between 0 and 63.
        table.firstUnits[length] |= uint64_t(1) << (uint8_t(key.name[0]) - 64);
        // The count serves as the next free slot and is then raised, so the words of one length
        // keep the order of the list.
        table.key[length][table.count[length]++] = uint16_t(i);
    }
    return table;
}

constexpr KeywordTable kKeywords = BuildKeywordTable();

}  // namespace

int32_t KeywordCode(const char16_t* text, uint32_t length) {
    // The length is tested before anything is read, so text[0] exists below and length is a valid
    // row of the table.
    if (length > kMaxKeywordLength || length == 0) return 0;
    // Most names share no first unit with a reserved word of their length.
    const uint32_t first = uint32_t(text[0]) - 64;
    // The subtraction wraps for units under 64, so a single comparison rejects digits and "$" as
    // well as units above 127, and keeps the shift below 64. A name such as "int" stops here: its
    // "i" is bit 41, which no word of length 3 sets.
    if (first >= 64 || !(kKeywords.firstUnits[length] >> first & 1)) return 0;
    for (uint32_t k = 0; k < kKeywords.count[length]; ++k) {
        // For "this" the candidates are else, case, void and this, in that order; the first three
        // fail on their first unit and the fourth gives 13.
        const core::NameKey& key = kKnownNameKeys[kKeywords.key[length][k]];
        uint32_t i = 0;
        while (i < length && text[i] == char16_t(uint8_t(key.name[i]))) ++i;
        // Both sides have the same length, so reaching it means a full match. Case counts:
        // "delete" gives 15, while "Delete" gives 0 here and has code 151 in the whole list.
        if (i == length) return key.value;
    }
    return 0;
}

uint32_t KnownNameCount() { return uint32_t(kKnownNameKeys.size()); }

std::string_view KnownNameAt(uint32_t i, uint16_t& code) {
    // The index is not checked and must be below KnownNameCount(). Walking all rows meets codes 74
    // and 113 twice, once for each spelling. The returned view points at a string literal and
    // stays valid.
    code = kKnownNameKeys[i].value;
    return kKnownNameKeys[i].name;
}

int32_t LookupName(const char16_t* text, uint32_t length) {
    int value = 0;
    // No row has code 0, so 0 can stand for an unknown name. Reserved words are in the same tree
    // and are found here as well.
    if (!core::LookupName(core::NameTree(kKnownNameRows), std::u16string_view(text, length), value)) return 0;
    return value;
}

bool GetKnownName(int32_t code, core::WideString& text) {
    text.Release();
    // An unknown code is no failure: the text is left empty and the answer is true, as for a code
    // inside the range that has no name. The sign is tested before the code is used as an index.
    if (code < 0 || code >= int32_t(kKnownNameCodeCount)) return true;
    const std::string_view spelling = kSpellings[size_t(code)];
    for (const char c : spelling) {
        // Passing through uint8_t keeps a char that is signed from being sign-extended; each
        // character becomes one unit.
        const char16_t unit = char16_t(uint8_t(c));
        // False means only that the append failed; the text may then hold the first part of the
        // name.
        if (!text.AppendUnits(1, &unit)) return false;
    }
    return true;
}

}  // namespace script
