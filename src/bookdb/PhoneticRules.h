#pragma once
// The phonetic rules of the spell-check sub-index: a rewrite-rule engine
// that turns a headword into one or more codes, and the rule tables of five
// languages. The tables travel in the main index's primary record as the
// blocks "SPL1".."SPL6", so the reading device codes its input the same way.
//
// Rule text: rules one after another, each one digit (the sum of the four
// field lengths, so at most 9 field characters) followed by four fields, each
// a length digit and that many characters: left context, match, right
// context, replacement. In a context or match, "A" stands for a vowel, "C"
// for a consonant (by SPL2) and "$" for the start or end of the word; every
// other character is compared with the word's folded letter (SPL1). Rules
// of one first match character are together, the first that matches wins,
// and two consecutive rules of one pattern are alternatives (each gives a
// variant of its own). SPL4 maps the replacement characters while the code
// is still empty, SPL5 after that (0 drops the character).

#include <cstdint>

namespace core {
struct ReportStatus;
}

namespace bookdb {

constexpr uint32_t kPhoneticMapSize = 256;
constexpr uint32_t kPhoneticStartsSize = 512;  // SPL6
constexpr uint8_t kFirstClassLetter = 65;      // "A"
constexpr uint8_t kLastClassLetter = 90;       // "Z"
constexpr uint8_t kWordBoundary = 36;          // "$"
constexpr uint32_t kPhoneticLastParameter = 4;
constexpr int32_t kPhoneticScores[11] = {130, 120, 90, 60, 40, -90, 1, 4, 7, 13, 50};
constexpr uint32_t kNoRuleOffset = 0xFFFF;

constexpr int32_t kWarningLanguageNotSupported = 118;
constexpr int32_t kWarningNotPhonetized = 121;

// The tables of one language as our data holds them.
struct PhoneticLanguage {
    int32_t primaryLanguage;   // language identifier & 0x3FF
    const uint8_t* ruleText;   // SPL3
    uint32_t ruleTextLength;
    const uint8_t* firstMap;   // SPL4, 256 bytes
    const uint8_t* laterMap;   // SPL5, 256 bytes
};

// English first; English is also the table of every other language.
const PhoneticLanguage* PhoneticLanguages(uint32_t& count);

// SPL1 and SPL2, common to all languages.
extern const uint8_t kPhoneticFolding[kPhoneticMapSize];
extern const uint8_t kPhoneticClasses[kPhoneticMapSize];

class PhoneticRules {
public:
    // Present, with the parameters; no tables until Load.
    PhoneticRules();

    // Chooses the tables of the language (warning 118 on status and English
    // for a language without a table), builds SPL6 and checks the rule text.
    // True when the tables are invalid (they are then not loaded).
    bool Load(core::ReportStatus& status, int32_t language);
    // Checks a rule text against the maps and builds its SPL6; true when
    // invalid. Load's check, open to tests.
    bool LoadTables(const uint8_t* ruleText, uint32_t ruleTextLength, const uint8_t* firstMap,
                    const uint8_t* laterMap);

    bool present = true;
    bool loaded = false;
    const uint8_t* spl1 = kPhoneticFolding;
    const uint8_t* spl2 = kPhoneticClasses;
    const uint8_t* spl3 = nullptr;  // the rule text
    uint32_t ruleTextLength = 0;
    const uint8_t* spl4 = nullptr;
    const uint8_t* spl5 = nullptr;
    uint8_t spl6[kPhoneticStartsSize] = {};

    // The offset of the first rule whose match starts with c, or 0xFFFF.
    uint32_t FirstRule(uint8_t c) const { return (uint32_t(spl6[2 * c]) << 8) | spl6[2 * c + 1]; }
};

// Output types of MatchRule: 0 none, 1 the replacement as written, 2
// through SPL4, 3 through SPL5.
// Matches the rule at ruleOffset at position of the word; on success the
// replacement is appended to output (room bytes, outputLength in/out) and
// the match length is answered; 0 when it does not match. When the output
// would pass its room, overflow is set and nothing is appended.
uint32_t MatchRule(const PhoneticRules& rules, uint32_t ruleOffset, const uint8_t* word, uint32_t wordLength,
                   uint32_t position, uint32_t outputType, uint8_t* output, uint32_t room, uint32_t& outputLength,
                   bool& overflow);

// Whether the rule after the one at ruleOffset has the same left context,
// match and right context; false when there is no next rule.
bool SameRulePattern(const PhoneticRules& rules, uint32_t ruleOffset);

// The rewrite engine. The buffer holds variants one after another, each a
// length byte and its characters; variantOffset names the variant being
// built (its length byte) and comes out past the last variant when that is
// inside the buffer. Alternatives come out depth first. type is the output
// type for later characters (type - 1 while the variant is empty). On the
// first overflow of the buffer the engine stops and sets overflow. Answers
// the number of variants written.
uint32_t GenerateVariants(const PhoneticRules& rules, const uint8_t* word, uint32_t wordLength, uint32_t start,
                          uint8_t* buffer, uint32_t bufferSize, uint32_t& variantOffset, uint32_t type,
                          bool& overflow);

}  // namespace bookdb
