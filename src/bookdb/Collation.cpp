/*
 * Turns dictionary keys into forms that can be compared without regard to case, accents, width or
 * kana type, and compares them. Byte keys pass through TransliterateBytes and are weighed by a
 * 256-entry table. UTF-8 keys pass through ConvertKeyToTableForm, which resolves sound marks,
 * expands ligatures and stores each unit as an index into a CharacterTable or as itself. The table
 * grows as keys are converted but an assigned index does not change, so keys must be compared with
 * the table they were converted with. FoldSearchCharacter supplies the folded forms for the table,
 * its blocks, its ranks and the units stored raw.
 */
#include "bookdb/Collation.h"

#include <cstring>
#include <vector>

#include "core/CharTables.h"
#include "core/Cp1252Tables.h"
#include "core/Sorting.h"

namespace bookdb {

namespace {

// Half-width katakana U+FF66-U+FF9D folded to hiragana (U+FF70, the
// prolonged sound mark, folds to nothing).
const char16_t kHalfWidthKanaFolds[56] = {
    0x3092, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3083, 0x3085, 0x3087, 0x3063, 0x0000, 0x3042, 0x3044, 0x3046,
    0x3048, 0x304A, 0x304B, 0x304D, 0x304F, 0x3051, 0x3053, 0x3055, 0x3057, 0x3059, 0x305B, 0x305D, 0x305F, 0x3061,
    0x3064, 0x3066, 0x3068, 0x306A, 0x306B, 0x306C, 0x306D, 0x306E, 0x306F, 0x3072, 0x3075, 0x3078, 0x307B, 0x307E,
    0x307F, 0x3080, 0x3081, 0x3082, 0x3084, 0x3086, 0x3088, 0x3089, 0x308A, 0x308B, 0x308C, 0x308D, 0x308F, 0x3093,
};

// Hiragana is the target form: katakana lies 0x60 higher, so U+30AB becomes U+304B. Small kana
// stay distinct from large ones, and 0 means the character is ignored.
char16_t FoldKana(char16_t c) {
    if (c == 0x3000) return u' ';
    if (c >= 0x3041 && c <= 0x3093) return c;
    if (c >= 0x30A1 && c <= 0x30F3) return char16_t(c - 0x60);
    switch (c) {
        // This case and the next four undo ResolveProlongedSoundMark: the units it makes from
        // U+30FC fold to the plain vowels here, so a long vowel compares equal to the vowel
        // written out.
        case 0x3094: return 0x3046;
        case 0x3095: return 0x3042;
        case 0x3096: return 0x3044;
        case 0x3097: return 0x3046;
        case 0x3098: return 0x3048;
        case 0x309F: return 0x304A;
        case 0x30F4: return 0x3046;
        case 0x30F5: return 0x304B;
        case 0x30F6: return 0x3051;
        case 0x30F7: return 0x308F;
        case 0x30F8: return 0x3090;
        case 0x30F9: return 0x3091;
        case 0x30FA: return 0x3092;
        default: return 0;
    }
}

// Both letter cases go to lower case: U+FF21 and U+FF41 each give 'a'. The kana row has exactly
// one entry for each character from U+FF66 to U+FF9D, so the range test also bounds the index.
char16_t FoldWide(char16_t c) {
    if (c >= 0xFF10 && c <= 0xFF19) return char16_t(u'0' + (c - 0xFF10));
    if (c >= 0xFF21 && c <= 0xFF3A) return char16_t(u'a' + (c - 0xFF21));
    if (c >= 0xFF41 && c <= 0xFF5A) return char16_t(u'a' + (c - 0xFF41));
    if (c >= 0xFF66 && c <= 0xFF9D) return kHalfWidthKanaFolds[c - 0xFF66];
    return 0;
}

char16_t HangulWeight(int32_t run) {
    return run < 0 ? kHangulVowelWeight : kHangulConsonantWeights[run];
}

int8_t Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

// destinationLength must hold the room on entry, and only the bytes written come back in it; a
// source that does not fit is cut there. The first matching rule wins.
void TransliterateBytes(uint8_t* destination, const uint8_t* source, uint32_t sourceLength,
                        uint32_t& destinationLength, const uint8_t (*rules)[4], uint32_t ruleCount) {
    const uint32_t room = destinationLength;
    uint32_t i = 0;
    for (uint32_t j = 0; j < sourceLength && i < room; ++j) {
        const uint8_t c = source[j];
        // At the last byte the follower reads as 0, so a rule that asks for a particular follower
        // cannot match there.
        const uint8_t n = j + 1 < sourceLength ? source[j + 1] : 0;
        bool matched = false;
        // A rule may write two bytes, so none is tried with a single byte of room. With
        // kLigatures1252, 0x8C becomes 0x01 'E' when two bytes are left, but is copied as 0x8C
        // when one is.
        if (room - i >= 2 && ruleCount > 0) {
            for (uint32_t r = 0; r < ruleCount; ++r) {
                if (rules[r][0] != c || (rules[r][1] != 0 && rules[r][1] != n)) continue;
                if (room - i < 2) break;
                destination[i++] = rules[r][2];
                if (rules[r][3] != 0) destination[i++] = rules[r][3];
                // A rule that names its follower has consumed it too, so it is stepped over here
                // in addition to the loop's own step.
                if (rules[r][1] != 0) ++j;
                matched = true;
                break;
            }
        }
        if (!matched) destination[i++] = c;
    }
    destinationLength = i;
}

// The placeholders 1 to 5 are the same as in kLigatures1252. They keep a ligature distinct from
// its spelled-out letters in an exact comparison. out[1] is left unset when the answer is 1.
uint32_t ExpandLigatureKey(char16_t unit, char16_t out[2]) {
    switch (unit) {
        case 0x0152: out[0] = 0x0001, out[1] = u'E'; return 2;
        case 0x0153: out[0] = 0x0002, out[1] = u'e'; return 2;
        case 0x00C6: out[0] = 0x0003, out[1] = u'E'; return 2;
        case 0x00E6: out[0] = 0x0004, out[1] = u'e'; return 2;
        case 0x00DF: out[0] = 0x0005, out[1] = u's'; return 2;
        default: out[0] = unit; return 1;
    }
}

// When KanaVowel answers U+3046 the index is 2: U+30FC becomes 0x3097, which FoldKana takes back
// to U+3046, and U+FF70 becomes 0x0012. A lastKana of 0, meaning no kana so far, leaves the mark
// as it is.
char16_t ResolveProlongedSoundMark(char16_t unit, char16_t lastKana) {
    if (unit != 0x30FC && unit != 0xFF70) return unit;
    if (!((lastKana >= 0x3041 && lastKana <= 0x30FA) || (lastKana >= 0xFF66 && lastKana <= 0xFF9D))) return unit;
    int index;
    switch (core::KanaVowel(lastKana)) {
        case 0x3042: index = 0; break;
        case 0x3044: index = 1; break;
        case 0x3046: index = 2; break;
        case 0x3048: index = 3; break;
        case 0x304A: index = 4; break;
        default: return unit;
    }
    // The fifth entry breaks the run on purpose of matching FoldKana, whose case for U+304A is
    // 0x309F; the two lists must change together.
    static const char16_t kFullWidth[5] = {0x3095, 0x3096, 0x3097, 0x3098, 0x309F};
    return unit == 0x30FC ? kFullWidth[index] : char16_t(0x0010 + index);
}

bool IsHangul(char16_t c) {
    return (c >= 0x1100 && c <= 0x11F9) || (c >= 0x3131 && c <= 0x318E) || (c >= 0xAC00 && c <= 0xD7A3);
}

// An answer of 0 means ignored, but it is also the answer for characters outside the ranges below,
// such as ideographs. Ask IsSearchFoldable first to tell the two apart.
char16_t FoldSearchCharacter(char16_t c) {
    if (c < 0x0300) return core::kLatinFoldKeys[c];
    if (c >= 0x3000 && c <= 0x30FF) return FoldKana(c);
    if (c >= 0xFF00 && c <= 0xFF9F) return FoldWide(c);
    // Each initial consonant owns 588 consecutive syllables (21 vowels by 28 finals), so the
    // quotient runs from 0 to 18. The sum is cut to 16 bits.
    if (c >= 0xAC00 && c <= 0xD7A3) return char16_t(c + kHangulRunOffsets[(c - 0xAC00) / 588]);
    if (c >= 0x1100 && c <= 0x11F9) return HangulWeight(kHangulJamoRuns[c - 0x1100]);
    if (c >= 0x3131 && c <= 0x318E) return HangulWeight(kHangulCompatibilityRuns[c - 0x3131]);
    return 0;
}

// Wider than the ranges FoldSearchCharacter gives a form to: the symbol blocks from U+2000 up are
// foldable with folded form 0, so they are ignored in comparisons instead of being compared as
// themselves.
bool IsSearchFoldable(char16_t c) {
    return c <= 0x02FF || (c >= 0x3000 && c <= 0x30FF) || (c >= 0xFF00 && c <= 0xFF9F) || IsHangul(c) ||
           (c >= 0x2000 && c <= 0x206F) || (c >= 0x2190 && c <= 0x23FF) || (c >= 0x2500 && c <= 0x27FF) ||
           (c >= 0x2900 && c <= 0x2BFF);
}

// Characters in the kana ranges that fold to nothing or to a space, such as U+3000 and U+FF70, are
// no letters and so do not bring in the kana block.
bool IsKanaLetter(char16_t c) {
    if (!((c >= 0x3000 && c <= 0x30FF) || (c >= 0xFF60 && c <= 0xFF9F))) return false;
    const char16_t f = FoldSearchCharacter(c);
    return f != 0 && f != u' ';
}

// --- The character table ---

CharacterTable::CharacterTable() : lookup(0x10000, -1) {
    // Entries 0, 1 and 2; none of them starts a block.
    for (char16_t c : {u'\0', u'%', u'_'}) Append(c);
}

bool CharacterTable::Append(char16_t c) {
    if (count >= kCharacterTableSize) return false;
    characters[count] = c;
    folded[count] = FoldSearchCharacter(c);
    // A character appended twice keeps its first index, so keys already stored with that index
    // stay valid.
    if (lookup[c] < 0) lookup[c] = int16_t(count);
    ++count;
    return true;
}

// Appends without looking, so callers try Find first. The index is taken before the block is
// added, because the recursive calls below move count on.
uint32_t AddTableCharacter(CharacterTable& table, char16_t c, bool& overflow) {
    uint32_t result;
    if (table.count < kCharacterTableSize) {
        result = table.count;
        table.Append(c);
    } else {
        overflow = true;
        result = c;
    }
    const char16_t f = FoldSearchCharacter(c);
    if (!table.latinAdded && (c < 0x0300 || (c >= 0xFF00 && c <= 0xFF5F)) && f != 0 && f != u' ') {
        // Set before the loop, since the recursive calls would otherwise enter this branch again.
        // The block holds the folded forms of the first 256 characters plus the capitals A to Z.
        table.latinAdded = true;
        for (uint32_t i = 0; i < 256; ++i) {
            const char16_t g = FoldSearchCharacter(char16_t(i));
            if (table.Find(g) < 0) AddTableCharacter(table, g, overflow);
        }
        for (char16_t l = u'A'; l <= u'Z'; ++l)
            if (table.Find(l) < 0) AddTableCharacter(table, l, overflow);
    } else if (!table.kanaAdded && IsKanaLetter(c)) {
        table.kanaAdded = true;
        for (uint32_t u = 0x3000; u <= 0x30FF; ++u) {
            const char16_t g = FoldSearchCharacter(char16_t(u));
            if (table.Find(g) < 0) AddTableCharacter(table, g, overflow);
        }
    }
    // The 256th entry turns this off, and nothing here turns it on again.
    if (table.count > 255) table.oneByteKeys = false;
    return result;
}

namespace {

// One code point from UTF-8 at key[at..length); bad or cut sequences give
// U+FFFD and consume one byte. Never reads at or past length.
uint32_t DecodeUtf8(const uint8_t* key, uint32_t length, uint32_t& at) {
    const uint8_t b = key[at];
    uint32_t need, cp, min;
    if (b < 0x80) {
        ++at;
        return b;
    } else if (b >= 0xC2 && b <= 0xDF) {
        need = 1, cp = b & 0x1Fu, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2, cp = b & 0x0Fu, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3, cp = b & 0x07u, min = 0x10000;
    } else {
        ++at;
        return 0xFFFD;
    }
    // The lead byte and its followers must all lie before length. The subtraction cannot wrap, as
    // at is below length on entry.
    if (length - at <= need) {
        ++at;
        return 0xFFFD;
    }
    for (uint32_t k = 1; k <= need; ++k) {
        const uint8_t c = key[at + k];
        if ((c & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // Rejects overlong forms, values past U+10FFFF and lone surrogates. E0 80 80 decodes to 0,
    // below the minimum of 0x800, so it gives U+FFFD for its first byte and the two others are
    // then decoded on their own.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++at;
        return 0xFFFD;
    }
    at += need + 1;
    return cp;
}

}  // namespace

// outputSize must hold the room on entry. The table may gain characters, so conversion order
// decides which index a character gets.
bool ConvertKeyToTableForm(CharacterTable& table, const uint8_t* key, uint32_t length, uint8_t* output,
                           uint32_t& outputSize, bool& overflow) {
    // Units take two bytes, so an odd room is rounded down: 255 bytes hold 127 units.
    const uint32_t room = (outputSize / 2) * 2;
    uint32_t used = 0;
    bool truncated = false;
    char16_t previous = 0, lastKana = 0;
    auto store = [&](char16_t d) {
        uint32_t unit;
        // Hangul is foldable yet stored raw, as its 11172 syllables could not fit in 768 entries.
        // Everything stored by this branch is 0x0300 or higher, which no table index reaches, so
        // UnitWeight can tell the two kinds apart.
        if (!IsSearchFoldable(d) || IsHangul(d)) {
            table.oneByteKeys = false;
            unit = d;
        } else {
            const int32_t found = table.Find(d);
            unit = found >= 0 ? uint32_t(found) : AddTableCharacter(table, d, overflow);
            if (unit > 0xFF) table.oneByteKeys = false;
        }
        output[used] = uint8_t(unit >> 8);
        output[used + 1] = uint8_t(unit);
        used += 2;
    };
    for (uint32_t at = 0; at < length;) {
        const uint32_t cp = DecodeUtf8(key, length, at);
        char16_t units[2];
        uint32_t n = 1;
        if (cp > 0xFFFF) {
            units[0] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            units[1] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            n = 2;
            // A pair is kept whole or dropped whole.
            if (used + 4 > room) {
                // Only this pair is dropped; the loop goes on, and a later single unit can still
                // take the two bytes that may be left.
                truncated = true;
                continue;
            }
        } else {
            units[0] = char16_t(cp);
        }
        for (uint32_t k = 0; k < n; ++k) {
            // lastKana is not cleared by other characters, so a sound mark that follows one still
            // takes the vowel of the latest kana that had one.
            if (core::KanaVowel(previous) != 0 &&
                ((previous >= 0x3041 && previous <= 0x30FA) || (previous >= 0xFF66 && previous <= 0xFF9D)))
                lastKana = previous;
            const char16_t u = ResolveProlongedSoundMark(units[k], lastKana);
            previous = u;
            char16_t expanded[2];
            const uint32_t m = ExpandLigatureKey(u, expanded);
            for (uint32_t d = 0; d < m; ++d) {
                // Checked for each unit, so a ligature may be cut after its placeholder. A unit
                // that does not fit is not added to the table either.
                if (used + 2 > room) {
                    truncated = true;
                    continue;
                }
                store(expanded[d]);
            }
        }
    }
    outputSize = used;
    return truncated;
}

namespace {

struct RankPair {
    char16_t character;
    char16_t folded;
};

int32_t ByFolded(const void* a, const void* b, uintptr_t) {
    const char16_t x = static_cast<const RankPair*>(a)->folded, y = static_cast<const RankPair*>(b)->folded;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t FoldedAgainstKey(const void* entry, const void* key, uintptr_t) {
    const char16_t x = static_cast<const RankPair*>(entry)->folded, y = *static_cast<const char16_t*>(key);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// ranks must have room for kCharacterTableSize entries whatever count is, as all of them are
// cleared. A rank is a position in the sorted pairs, so ranks can have gaps.
void RankCharacterTable(const char16_t* characters, const char16_t* folded, uint32_t count, uint16_t* ranks) {
    if (count > kCharacterTableSize) count = kCharacterTableSize;
    std::vector<RankPair> pairs(count);
    for (uint32_t i = 0; i < count; ++i) pairs[i] = {characters[i], folded[i]};
    if (!core::QuickSort(count, sizeof(RankPair), pairs.data(), ByFolded, 0)) {
        // No swap buffer: an insertion sort gives the same order of folded forms.
        for (uint32_t i = 1; i < count; ++i)
            for (uint32_t k = i; k > 0 && pairs[k - 1].folded > pairs[k].folded; --k) std::swap(pairs[k - 1], pairs[k]);
    }
    for (uint32_t i = 0; i < kCharacterTableSize; ++i) ranks[i] = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (folded[i] == 0) continue;
        // Equal folded forms run the same search over the same array and so get the same position.
        // For the forms 0, b, a, b the sorted row is 0, a, b, b: a gets 1, and both b's get the
        // same one of 2 and 3.
        const core::SearchResult r = core::BinarySearch(count, &folded[i], pairs.data(), sizeof(RankPair),
                                                        FoldedAgainstKey, 0);
        ranks[i] = uint16_t(r.index);
    }
}

// --- Comparators ---

int8_t CompareBytes(const uint8_t* left, uint32_t leftLength, const uint8_t* right, uint32_t rightLength,
                    uintptr_t) {
    const uint32_t n = leftLength < rightLength ? leftLength : rightLength;
    // Keeps memcmp from being called with the pointer of an empty key, which may be null.
    if (n > 0) {
        const int c = std::memcmp(left, right, n);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    return Sign(int64_t(leftLength) - int64_t(rightLength));
}

// Bytes of weight 0 are skipped on both sides before each step, so with kWeights1252 "a-b" equals
// "ab". An answer of 0 therefore does not mean identical keys.
int8_t CompareWeighted(const uint8_t* left, uint32_t leftLength, const uint8_t* right, uint32_t rightLength,
                       uintptr_t table) {
    const uint8_t* w = reinterpret_cast<const uint8_t*>(table);
    uint32_t i = 0, j = 0;
    for (;;) {
        while (i < leftLength && w[left[i]] == 0) ++i;
        while (j < rightLength && w[right[j]] == 0) ++j;
        if (i == leftLength || j == rightLength) break;
        if (w[left[i]] != w[right[j]]) return w[left[i]] < w[right[j]] ? -1 : 1;
        ++i, ++j;
    }
    // Ignored bytes at the end have been skipped by now, so they do not make a key longer; a key
    // that runs out first sorts first.
    if (i == leftLength && j == rightLength) return 0;
    return i == leftLength ? -1 : 1;
}

// Keys that weigh the same are put in byte order, so 0 is answered only for identical keys.
int8_t CompareWeightedExact(const uint8_t* left, uint32_t leftLength, const uint8_t* right, uint32_t rightLength,
                            uintptr_t table) {
    const int8_t r = CompareWeighted(left, leftLength, right, rightLength, table);
    return r != 0 ? r : CompareBytes(left, leftLength, right, rightLength, 0);
}

namespace {

// The weight of one stored unit, and whether it is a table index.
uint32_t UnitWeight(const CharacterTable& t, uint32_t unit, bool& inTable) {
    // The count at the time of the comparison decides.
    inTable = unit < t.count;
    if (inTable) return t.folded[unit];
    const char16_t c = char16_t(unit);
    return IsSearchFoldable(c) ? FoldSearchCharacter(c) : unit;
}

}  // namespace

// table must point to a CharacterTable. Lengths are in bytes, and an odd last byte is not looked
// at.
int8_t CompareTableUnits(const uint8_t* left, uint32_t leftLength, const uint8_t* right, uint32_t rightLength,
                         uintptr_t table) {
    const CharacterTable& t = *reinterpret_cast<const CharacterTable*>(table);
    const uint32_t ln = leftLength / 2, rn = rightLength / 2;
    uint32_t i = 0, j = 0;
    for (;;) {
        // When a side runs out, its flag and weight may be left from a skipped unit; the test
        // below leaves the loop before they are used.
        bool lt = false, rt = false;
        uint32_t lw = 0, rw = 0;
        while (i < ln && (lw = UnitWeight(t, (uint32_t(left[2 * i]) << 8) | left[2 * i + 1], lt)) == 0) ++i;
        while (j < rn && (rw = UnitWeight(t, (uint32_t(right[2 * j]) << 8) | right[2 * j + 1], rt)) == 0) ++j;
        if (i == ln || j == rn) break;
        // A table unit sorts before a raw one whatever their weights; a
        // table unit and a raw unit are never equal, which keeps the order
        // total.
        if (lt != rt) return lt ? -1 : 1;
        // Two raw units outside the foldable ranges, such as ideographs, weigh their own value and
        // so sort by code unit.
        if (lw != rw) return lw < rw ? -1 : 1;
        ++i, ++j;
    }
    if (i == ln && j == rn) return 0;
    return i == ln ? -1 : 1;
}

// The tie is broken over all the bytes, including an odd last one, so only identical keys give 0.
int8_t CompareTableUnitsExact(const uint8_t* left, uint32_t leftLength, const uint8_t* right,
                              uint32_t rightLength, uintptr_t table) {
    const int8_t r = CompareTableUnits(left, leftLength, right, rightLength, table);
    return r != 0 ? r : CompareBytes(left, leftLength, right, rightLength, 0);
}

}  // namespace bookdb
