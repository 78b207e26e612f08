/*
 * Turns a word into one or more phonetic codes by applying rewrite rules to it from left to right.
 * Load picks a language's tables and passes them to LoadTables, which checks the rule text and
 * indexes it by first match letter; until that succeeds GenerateVariants answers 0.
 * GenerateVariants then walks the word: at each position it finds a starting rule by folded
 * letter, probes rules in text order with MatchRule, and appends the winner's replacement to a
 * length-prefixed variant. Where SameRulePattern reports that the following rule shares the
 * winner's pattern, the walk branches and writes further variants behind the current one.
 */
#include "bookdb/PhoneticRules.h"

#include <array>
#include <cstring>

#include "bookdb/Collation.h"
#include "core/ReportStatus.h"

namespace bookdb {

namespace {

// SPL1: the 1252 weight of every byte, with space and the digits 0.
std::array<uint8_t, kPhoneticMapSize> MakeFolding() {
    std::array<uint8_t, kPhoneticMapSize> folding{};
    for (uint32_t b = 0; b < kPhoneticMapSize; ++b) folding[b] = kWeights1252[b];
    // A character folded to 0 is stepped over by the engine without a rule search. It still
    // occupies its position in the word, so "$" does not match next to a space inside a headword.
    folding[' '] = 0;
    for (uint32_t b = '0'; b <= '9'; ++b) folding[b] = 0;
    return folding;
}

// SPL2: "A" for every byte whose weight is a vowel (y included) and for the
// placeholders 0x01-0x04; "C" for every other byte whose weight is a letter
// and for 0x05.
std::array<uint8_t, kPhoneticMapSize> MakeClasses() {
    std::array<uint8_t, kPhoneticMapSize> classes{};
    for (uint32_t b = 0; b < kPhoneticMapSize; ++b) {
        const uint8_t w = kWeights1252[b];
        if (w == 'a' || w == 'e' || w == 'i' || w == 'o' || w == 'u' || w == 'y') {
            classes[b] = 'A';
        } else if (w >= 'a' && w <= 'z') {
            classes[b] = 'C';
        }
    }
    // Done after the loop so that these entries replace whatever class the weights gave them.
    for (uint32_t b = 0x01; b <= 0x04; ++b) classes[b] = 'A';
    classes[0x05] = 'C';
    return classes;
}

// Must stay above kPhoneticFolding and kPhoneticClasses: objects of one source file are
// initialized in order of definition, and those two copy their values from these arrays.
const std::array<uint8_t, kPhoneticMapSize> kFoldingArray = MakeFolding();
const std::array<uint8_t, kPhoneticMapSize> kClassArray = MakeClasses();

// The four fields of one rule, read with every bound checked.
struct RuleFields {
    uint32_t start[4] = {};
    uint32_t length[4] = {};
    uint32_t sum = 0;   // the rule's first digit
    uint32_t next = 0;  // offset of the next rule
};

// Splits the rule at offset into fields without copying. "201a01a" gives sum 2, an empty left
// context, match "a" at 3, an empty right context, replacement "a" at 6, and next = 7. False at
// the end of the text or on a malformed rule; sum and next are then left unset.
bool ReadRule(const uint8_t* text, uint32_t textLength, uint32_t offset, RuleFields& rule) {
    if (!text || offset >= textLength) return false;
    // Unsigned subtraction wraps for bytes below '0', so the one test against 9 rejects everything
    // that is not a digit.
    const uint32_t sum = uint32_t(text[offset]) - '0';
    if (sum > 9) return false;
    uint32_t at = offset + 1;
    for (uint32_t f = 0; f < 4; ++f) {
        if (at >= textLength) return false;
        const uint32_t length = uint32_t(text[at]) - '0';
        // at is below textLength here, so textLength - (at + 1) cannot wrap, and a field running
        // past the end is caught before it is read.
        if (length > 9 || textLength - (at + 1) < length) return false;
        rule.start[f] = at + 1;
        rule.length[f] = length;
        at += 1 + length;
    }
    rule.sum = sum;
    rule.next = at;
    return true;
}

bool IsClassLetter(uint8_t c) { return c >= kFirstClassLetter && c <= kLastClassLetter; }

// Compares one rule character with one word byte. The class is looked up from the folded letter,
// not from the raw byte. Capitals in a rule are always taken as classes, so with kPhoneticClasses
// only "A" and "C" can match.
bool CharacterMatches(const PhoneticRules& rules, uint8_t ruleCharacter, uint8_t wordCharacter) {
    const uint8_t folded = rules.spl1[wordCharacter];
    if (IsClassLetter(ruleCharacter)) return rules.spl2[folded] == ruleCharacter;
    return folded == ruleCharacter;
}

}  // namespace

const uint8_t kPhoneticFolding[kPhoneticMapSize] = {
#define F(i) kFoldingArray[i]
#define ROW(i) F(i), F(i + 1), F(i + 2), F(i + 3), F(i + 4), F(i + 5), F(i + 6), F(i + 7)
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),  ROW(64),  ROW(72),  ROW(80),
    ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120), ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168),
    ROW(176), ROW(184), ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
#undef F
};

const uint8_t kPhoneticClasses[kPhoneticMapSize] = {
#define C(i) kClassArray[i]
#define ROW(i) C(i), C(i + 1), C(i + 2), C(i + 3), C(i + 4), C(i + 5), C(i + 6), C(i + 7)
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),  ROW(64),  ROW(72),  ROW(80),
    ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120), ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168),
    ROW(176), ROW(184), ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
#undef C
};

PhoneticRules::PhoneticRules() { std::memset(spl6, 0xFF, sizeof spl6); }

// Works on local arrays and sets the members only after every check has passed, so a failed call
// leaves loaded false and spl6 without offsets. The pointers are kept, not copied: the text and
// both maps must outlive this object.
bool PhoneticRules::LoadTables(const uint8_t* ruleText, uint32_t length, const uint8_t* firstMap,
                               const uint8_t* laterMap) {
    loaded = false;
    std::memset(spl6, 0xFF, sizeof spl6);
    // SPL6 offsets are 16-bit, 0xFFFF meaning none.
    if (!ruleText || !firstMap || !laterMap || length == 0 || length >= kNoRuleOffset) return true;
    bool plainRule[kPhoneticMapSize] = {};
    uint32_t starts[kPhoneticMapSize];
    for (uint32_t& s : starts) s = kNoRuleOffset;
    for (uint32_t offset = 0; offset < length;) {
        RuleFields rule;
        if (!ReadRule(ruleText, length, offset, rule)) return true;
        if (rule.length[0] + rule.length[1] + rule.length[2] + rule.length[3] != rule.sum) return true;
        for (uint32_t f = 0; f < 4; ++f)
            for (uint32_t k = 0; k < rule.length[f]; ++k) {
                // A field holding a digit from 1 to 8 makes the whole text invalid, even when the
                // lengths add up.
                const uint8_t c = ruleText[rule.start[f] + k];
                if (c >= '1' && c <= '8') return true;
            }
        const uint8_t* match = ruleText + rule.start[1];
        // The index is looked up by one exact folded letter, so a rule starting with a class or a
        // boundary could not be reached through it.
        if (rule.length[1] > 0 && (IsClassLetter(match[0]) || match[0] == kWordBoundary)) return true;
        if (rule.length[3] > 0) {
            uint32_t mapped = 0;
            // The later map must keep all of a replacement or none of it: with "a" dropped and
            // "k", "s" kept, "ks" and "a" pass but "ka" is rejected.
            for (uint32_t k = 0; k < rule.length[3]; ++k) mapped += laterMap[ruleText[rule.start[3] + k]] != 0;
            if (mapped != 0 && mapped != rule.length[3]) return true;
        }
        if (rule.length[1] > 0 && offset < starts[match[0]]) starts[match[0]] = offset;
        // Marks letters that have a rule without contexts and with a one-letter match, which
        // applies wherever the letter stands.
        if (rule.length[0] == 0 && rule.length[1] == 1 && rule.length[2] == 0) plainRule[match[0]] = true;
        offset = rule.next;
    }
    // Every letter the folding can produce needs such a fallback rule, so a search in a loaded
    // text fails only for characters folded to 0.
    for (uint32_t b = 0; b < kPhoneticMapSize; ++b) {
        const uint8_t c = spl1[b];
        if (c != 0 && !plainRule[c]) return true;
    }
    // High byte first, as FirstRule reads it: offset 300 is stored as 0x01, 0x2C. Letters without
    // a rule keep 0xFFFF.
    for (uint32_t c = 0; c < kPhoneticMapSize; ++c) {
        spl6[2 * c] = uint8_t(starts[c] >> 8);
        spl6[2 * c + 1] = uint8_t(starts[c]);
    }
    spl3 = ruleText;
    ruleTextLength = length;
    spl4 = firstMap;
    spl5 = laterMap;
    loaded = true;
    return false;
}

bool PhoneticRules::Load(core::ReportStatus& status, int32_t language) {
    uint32_t count = 0;
    const PhoneticLanguage* languages = PhoneticLanguages(count);
    if (count == 0) return true;
    // The low ten bits leave out the regional variant, so 0x0409 and 0x0809 both become 9.
    const int32_t primary = language & 0x3FF;
    const PhoneticLanguage* chosen = nullptr;
    for (uint32_t i = 0; i < count; ++i)
        if (languages[i].primaryLanguage == primary) chosen = &languages[i];
    if (!chosen) {
        core::ReportWarning(kWarningLanguageNotSupported, status);
        chosen = &languages[0];
    }
    return LoadTables(chosen->ruleText, chosen->ruleTextLength, chosen->firstMap, chosen->laterMap);
}

// Checks left context, match and right context in turn and writes only when all three hold.
// Contexts are compared with the word itself, not with the code built so far, so a letter that
// gave no code still counts as a neighbour.
uint32_t MatchRule(const PhoneticRules& rules, uint32_t ruleOffset, const uint8_t* word, uint32_t wordLength,
                   uint32_t position, uint32_t outputType, uint8_t* output, uint32_t room, uint32_t& outputLength,
                   bool& overflow) {
    RuleFields rule;
    if (!ReadRule(rules.spl3, rules.ruleTextLength, ruleOffset, rule)) return 0;
    const uint8_t* text = rules.spl3;
    const uint32_t p = position;
    if (p > wordLength) return 0;

    // Left context.
    const uint32_t l = rule.length[0];
    if (l > 0) {
        const uint8_t* left = text + rule.start[0];
        const uint32_t needed = left[0] == kWordBoundary ? l - 1 : l;
        if (p < needed) return 0;
        for (uint32_t i = 0; i < l; ++i) {
            if (left[i] == kWordBoundary) {
                if (i != 0 || p != needed) return 0;
                continue;
            }
            // With "$" first, character i lies at p - (l - 1) + (i - 1).
            const uint32_t at = p - l + i;
            // For left context "$a" at position 1, l is 2 and i is 1, so at is 0, the first
            // letter. Position 1 is the only one accepted, because "$" demands p == needed.
            if (!CharacterMatches(rules, left[i], word[at])) return 0;
        }
    }

    // Match.
    const uint32_t m = rule.length[1];
    // An empty match counts as no match. Every success therefore consumes at least one character,
    // which is what lets the engine's loop end.
    if (m == 0 || m > wordLength - p) return 0;
    const uint8_t* match = text + rule.start[1];
    for (uint32_t i = 0; i < m; ++i)
        if (match[i] == kWordBoundary || !CharacterMatches(rules, match[i], word[p + i])) return 0;

    // Right context.
    const uint32_t q = rule.length[2];
    if (q > 0) {
        const uint8_t* right = text + rule.start[2];
        // The boundary takes no character. For "en$" after the "t" of "listen", p is 3 and m is 1:
        // "e" and "n" are read at 4 and 5, and "$" requires 3 + 1 + 2 to equal the length 6.
        const uint32_t needed = right[q - 1] == kWordBoundary ? q - 1 : q;
        if (needed > wordLength - p - m) return 0;
        for (uint32_t i = 0; i < q; ++i) {
            if (right[i] == kWordBoundary) {
                if (i != q - 1 || p + m + i != wordLength) return 0;
                continue;
            }
            if (!CharacterMatches(rules, right[i], word[p + m + i])) return 0;
        }
    }

    // Replacement.
    if (outputType != 0) {
        // Nine bytes suffice because ReadRule accepts only one-digit field lengths.
        uint8_t produced[9];
        uint32_t n = 0;
        const uint8_t* replacement = text + rule.start[3];
        for (uint32_t i = 0; i < rule.length[3]; ++i) {
            uint8_t c = replacement[i];
            if (outputType == 2 && rules.spl4) c = rules.spl4[c];
            if (outputType == 3 && rules.spl5) c = rules.spl5[c];
            if (c != 0) produced[n++] = c;
        }
        // A replacement that is empty or wholly dropped is still a success; nothing is written and
        // the match length is answered as usual.
        if (n > 0) {
            // outputLength is compared with room first so that the subtraction cannot wrap. The
            // match length is answered even on overflow, so callers must test the flag.
            if (!output || outputLength > room || n > room - outputLength) {
                overflow = true;
                return m;
            }
            std::memcpy(output + outputLength, produced, n);
            outputLength += n;
        }
    }
    return m;
}

// Looks only at the directly following rule and leaves the replacement out of the comparison, so
// alternatives must stand next to each other in the text.
bool SameRulePattern(const PhoneticRules& rules, uint32_t ruleOffset) {
    RuleFields rule, next;
    if (!ReadRule(rules.spl3, rules.ruleTextLength, ruleOffset, rule)) return false;
    if (!ReadRule(rules.spl3, rules.ruleTextLength, rule.next, next)) return false;
    for (uint32_t f = 0; f < 3; ++f) {
        if (rule.length[f] != next.length[f]) return false;
        if (std::memcmp(rules.spl3 + rule.start[f], rules.spl3 + next.start[f], rule.length[f]) != 0) return false;
    }
    return true;
}

namespace {

// Limits how many alternative positions may be open at once along one path, not how many variants
// are written.
constexpr uint32_t kMaxNesting = 255;

// The engine's state over one buffer. The variant being extended is always
// the last one written: new variants start only after the current one is
// complete.
struct VariantEngine {
    const PhoneticRules& rules;
    const uint8_t* word;
    uint32_t length;
    uint8_t* buffer;
    uint32_t size;
    uint32_t type;
    uint32_t end = 0;  // past the last variant
    uint32_t count = 0;
    uint32_t depth = 0;
    bool overflow = false;

    // Answers the text length when the rule cannot be read, which ends the search loop in Run.
    uint32_t NextRule(uint32_t offset) const {
        RuleFields rule;
        return ReadRule(rules.spl3, rules.ruleTextLength, offset, rule) ? rule.next : rules.ruleTextLength;
    }

    // Appends the replacement of the rule (known to match at p) to the
    // variant at v; the match length, 0 on overflow.
    uint32_t Apply(uint32_t v, uint32_t rule, uint32_t p) {
        uint32_t used = buffer[v];
        // The length is stored in one byte, so a variant is capped at 255 characters even when the
        // buffer has more space.
        const uint32_t room = size - v - 1 < 255 ? size - v - 1 : 255;
        // The type is chosen from the length before this rule: with type 3, an empty variant uses
        // SPL4 and a started one SPL5, which is how a leading vowel code survives while later ones
        // vanish.
        const uint32_t m = MatchRule(rules, rule, word, length, p, used == 0 ? type - 1 : type, buffer + v + 1,
                                     room, used, overflow);
        if (overflow) return 0;
        buffer[v] = uint8_t(used);
        end = v + 1 + used;
        return m;
    }

    // Extends the variant at v from position p to the end of the word.
    void Run(uint32_t v, uint32_t p) {
        while (p < length && !overflow) {
            const uint8_t c = rules.spl1[word[p]];
            uint32_t rule = c != 0 ? rules.FirstRule(c) : kNoRuleOffset;
            uint32_t m = 0;
            const uint32_t before = buffer[v];  // the variant before this position
            // kNoRuleOffset lies above any loaded text length, so the loop is skipped when the
            // letter has no rule. The probe uses output type 0 and writes nothing; Apply repeats
            // the match to produce output.
            for (; rule < rules.ruleTextLength; rule = NextRule(rule)) {
                uint32_t probe = 0;
                bool unused = false;
                m = MatchRule(rules, rule, word, length, p, 0, nullptr, 0, probe, unused);
                if (m != 0) break;
            }
            if (m == 0) {
                ++p;  // no rule for this character: it is skipped
                continue;
            }
            Apply(v, rule, p);
            if (overflow) return;
            if (!SameRulePattern(rules, rule)) {
                p += m;
                continue;
            }
            // Alternatives: finish this variant first, then one new variant
            // per following rule of the same pattern, each starting from this
            // variant as it was before this position. Nesting is bounded so
            // that a long word cannot exhaust the stack.
            if (++depth > kMaxNesting) {
                overflow = true;
                return;
            }
            // Alternatives met further on are written before the next one here: choices X1, X2 and
            // then Y1, Y2 come out as X1Y1, X1Y2, X2Y1, X2Y2.
            Run(v, p + m);
            for (uint32_t alternative = NextRule(rule); !overflow; alternative = NextRule(alternative)) {
                if (end >= size || size - end - 1 < before) {
                    overflow = true;
                    return;
                }
                const uint32_t nv = end;
                buffer[nv] = uint8_t(before);
                // The first before characters of v are still intact, because finishing v only
                // appended to it.
                std::memmove(buffer + nv + 1, buffer + v + 1, before);
                end = nv + 1 + before;
                ++count;
                Apply(nv, alternative, p);
                if (overflow) return;
                Run(nv, p + m);
                if (!SameRulePattern(rules, alternative)) break;
            }
            --depth;
            return;
        }
    }
};

}  // namespace

uint32_t GenerateVariants(const PhoneticRules& rules, const uint8_t* word, uint32_t wordLength, uint32_t start,
                          uint8_t* buffer, uint32_t bufferSize, uint32_t& variantOffset, uint32_t type,
                          bool& overflow) {
    if (!rules.loaded || !buffer || (wordLength > 0 && !word)) return 0;
    if (variantOffset >= bufferSize) {
        overflow = true;
        return 0;
    }
    // A type of 0 is raised to 1 because Apply subtracts 1 while a variant is empty, which would
    // wrap.
    VariantEngine engine{rules, word, wordLength, buffer, bufferSize, type < 1 ? 1 : type};
    buffer[variantOffset] = 0;
    engine.end = variantOffset + 1;
    engine.count = 1;
    // With the English tables and type 3, "chef" from offset 0 gives 2, "c", "f", 2, "k", "f": two
    // variants, and variantOffset becomes 6.
    engine.Run(variantOffset, start);
    if (engine.overflow) overflow = true;
    if (engine.end <= bufferSize) variantOffset = engine.end;
    return engine.count;
}

}  // namespace bookdb
