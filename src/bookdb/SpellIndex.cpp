// The spell-check sub-index of an IndexBuilder: substring keys ("wild"),
// per-character keys and phonetic keys ("spell"), each linking to entries of
// the main index, and the phonetic blocks of the main index's primary record.
//
// Sub-index keys are bytes in byte order. A character is: the weight byte of
// a Windows-1252 main index; the rank of a character-table entry of a
// Unicode main index (one byte when the main index has one-byte keys, else
// two bytes big-endian); the byte itself for a byte-key main index. The
// padding characters of positional keys are "a", "b" and "e".."i" (as units
// 0x0061... in the two-byte form).

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bookdb/IndexBuilder.h"
#include "core/MessageArguments.h"
#include "core/String.h"

namespace bookdb {

namespace {

constexpr uint32_t kSubstringTag = 37;   // a character or pair: the main entry
constexpr uint32_t kPhoneticTag = 38;    // a phonetic code: the main entry
constexpr uint32_t kPositionalTag = 39;  // a character at a position: the main entry
constexpr uint32_t kCharacterTag = 1;    // a per-character key nothing linked
constexpr uint32_t kPositionalCharacterTag = 2;
constexpr uint32_t kPhoneticWordLimit = 15;
constexpr uint32_t kPhoneticKeyLimit = 4;
constexpr uint32_t kVariantBufferSize = 2040;

struct SpellKey {
    uint8_t bytes[16];
    uint32_t length = 0;
    bool wide = false;

    explicit SpellKey(bool w) : wide(w) {}
    void Put(uint32_t c) {
        if (wide) bytes[length++] = uint8_t(c >> 8);
        bytes[length++] = uint8_t(c);
    }
};

// The characters a pair or positional key can hold (ranks of a character
// table or 1252 weights) are below this bound.
constexpr uint32_t kCharacterBound = kCharacterTableSize;

}  // namespace

// The sub-index node of each substring and per-character key made so far,
// so that the many links to one key need no search of the sub-index.
struct SpellKeyCache {
    std::vector<int32_t> singles = std::vector<int32_t>(65536, -1);
    std::vector<int32_t> pairs = std::vector<int32_t>(kCharacterBound * kCharacterBound, -1);
    std::vector<int32_t> positions = std::vector<int32_t>(10 * kCharacterBound, -1);
};

int32_t* IndexBuilder::SpellKeySlot(uint32_t kind, uint32_t first, int32_t second) const {
    SpellKeyCache* cache = spellCache_;
    if (!cache) return nullptr;
    if (kind == 0 && second < 0) return first < 65536 ? &cache->singles[first] : nullptr;
    if (kind == 0) {
        if (first >= kCharacterBound || uint32_t(second) >= kCharacterBound) return nullptr;
        return &cache->pairs[first * kCharacterBound + uint32_t(second)];
    }
    if (kind > 10 || first >= kCharacterBound) return nullptr;
    return &cache->positions[(kind - 1) * kCharacterBound + first];
}

// Inserts the key into the sub-index (once) and adds: value -1 -> tag 1
// (tag 2 when positional) with 1; otherwise tag 37 (39) with the value.
bool IndexBuilder::AddWildKey(uint32_t kind, uint32_t first, int32_t second, int64_t value, bool positional) {
    SpellKey key(WideSpellCharacters());
    key.Put(first);
    if (kind == 0 && second >= 0) key.Put(uint32_t(second));
    if (kind > 0) {
        const uint32_t side = (kind - 1) / 5, position = (kind - 1) % 5;
        const uint32_t pad = side == 0 ? 'a' : 'b';
        key.Put(pad), key.Put(pad), key.Put(pad), key.Put('e' + position);
    }
    uint32_t v = 1;
    uint32_t tag = positional ? kPositionalCharacterTag : kCharacterTag;
    if (value >= 0) {
        v = uint32_t(value);
        tag = positional ? kPositionalTag : kSubstringTag;
    }
    int32_t* slot = SpellKeySlot(kind, first, second);
    if (slot && *slot >= 0) return spellIndex_->SetTagValue(*slot, &v, TagCode(tag, 1));
    int32_t node = -1;
    if (spellIndex_->InsertKey(false, &v, TagCode(tag, 1), &node, key.length, key.bytes)) return true;
    if (slot) *slot = node;
    return false;
}

core::String IndexBuilder::HeadwordText(const uint8_t* key, uint32_t length) const {
    core::String text;
    if (collated_ && unicodeKeys_ && table_) {
        std::vector<char16_t> units;
        for (uint32_t i = 0; i + 1 < length; i += 2) {
            const uint32_t u = (uint32_t(key[i]) << 8) | key[i + 1];
            units.push_back(u < table_->count ? table_->characters[u] : char16_t(u));
        }
        // The placeholders of the five ligatures become the ligature again.
        std::vector<char16_t> text16;
        for (size_t i = 0; i < units.size(); ++i) {
            char16_t expanded[2] = {};
            if (units[i] >= 1 && units[i] <= 5 && i + 1 < units.size()) {
                static const char16_t kLigatures[5] = {0x0152, 0x0153, 0x00C6, 0x00E6, 0x00DF};
                const char16_t ligature = kLigatures[units[i] - 1];
                ExpandLigatureKey(ligature, expanded);
                if (expanded[1] == units[i + 1]) {
                    text16.push_back(ligature);
                    ++i;
                    continue;
                }
            }
            text16.push_back(units[i]);
        }
        units.swap(text16);
        text.SetBytesInCodePage(core::kCodePageUtf16, int32_t(units.size() * 2), units.data());
        if (codePage_ > 0 && codePage_ != core::kCodePageUtf16) text.ConvertToCodePage(codePage_);
        return text;
    }
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t b = key[i];
        if (collated_) {
            for (const auto& rule : kLigatures1252) {
                if (rule[2] == key[i] && i + 1 < length && rule[3] == key[i + 1]) {
                    b = rule[0];
                    ++i;
                    break;
                }
            }
        }
        bytes.push_back(b);
    }
    text.SetBytesInCodePage(codePage_ > 0 ? codePage_ : core::kCodePage1252, int32_t(bytes.size()), bytes.data());
    return text;
}

bool IndexBuilder::AddPhoneticKeys(int32_t entry, const uint8_t* key, uint32_t length) {
    const PhoneticRules* rules = Phonetics();
    if (!rules) return false;
    // The input bytes: a Unicode key gives the low byte of each character's
    // folded form (0 for units that are no table entry).
    uint8_t input[kMaxKeyBytes];
    uint32_t n = 0;
    if (collated_ && unicodeKeys_) {
        if (!table_) return true;
        for (uint32_t i = 0; i + 1 < length && n < kMaxKeyBytes; i += 2) {
            const uint32_t u = (uint32_t(key[i]) << 8) | key[i + 1];
            input[n++] = u < table_->count ? uint8_t(table_->folded[u]) : 0;
        }
    } else {
        n = length < kMaxKeyBytes ? length : kMaxKeyBytes;
        if (n > 0) std::memcpy(input, key, n);
    }
    uint32_t letters = 0;
    for (uint32_t i = 0; i < n; ++i) letters += rules->spl1[input[i]] != 0;
    if (letters <= 2) return false;

    uint8_t buffer[kVariantBufferSize];
    uint32_t offset = 0;
    bool overflow = false;
    const uint32_t count = GenerateVariants(*rules, input, n < kPhoneticWordLimit ? n : kPhoneticWordLimit, 0, buffer,
                                            kVariantBufferSize, offset, 3, overflow);
    if (overflow) {
        core::ReportWarning(kWarningNotPhonetized, status_, core::PutMessageArgument(HeadwordText(key, length), 2));
        return false;
    }
    const bool wide = WideSpellCharacters();
    const uint32_t value = uint32_t(entry);
    uint32_t at = 0;
    for (uint32_t v = 0; v < count && at < kVariantBufferSize; ++v) {
        const uint32_t used = buffer[at];
        const uint8_t* code = buffer + at + 1;
        at += 1 + used;
        if (at > kVariantBufferSize) break;
        const uint32_t take = used < kPhoneticKeyLimit ? used : kPhoneticKeyLimit;
        if (take == 0) continue;  // a word of silent letters has no code
        SpellKey spellKey(wide);
        for (uint32_t k = 0; k < take; ++k) {
            if (collated_ && unicodeKeys_) {
                const int32_t index = table_->Find(char16_t(code[k]));
                if (index < 0) {
                    core::ReportError(kErrorInternalIndex, status_);
                    return true;
                }
                spellKey.Put(ranks_[index]);
            } else {
                spellKey.Put(code[k]);
            }
        }
        if (spellIndex_->InsertKey(false, &value, TagCode(kPhoneticTag, 1), nullptr, spellKey.length,
                                   spellKey.bytes))
            return true;
    }
    return false;
}

bool IndexBuilder::AddSubstringKeys(int32_t entry, const uint8_t* key, uint32_t length) {
    std::vector<uint32_t> characters;
    std::vector<bool> flags;
    characters.reserve(length);
    flags.reserve(length);
    if (collated_ && unicodeKeys_) {
        if (!table_) return true;
        for (uint32_t i = 0; i + 1 < length; i += 2) {
            const uint32_t u = (uint32_t(key[i]) << 8) | key[i + 1];
            if (u < table_->count) {
                if (ranks_[u] == 0) continue;
                characters.push_back(ranks_[u]);
                flags.push_back(true);
            } else {
                characters.push_back(u);
                flags.push_back(false);
            }
        }
    } else if (collated_) {
        for (uint32_t i = 0; i < length; ++i) {
            if (kWeights1252[key[i]] == 0) continue;
            characters.push_back(kWeights1252[key[i]]);
            flags.push_back(true);
        }
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            characters.push_back(key[i]);
            flags.push_back(false);
        }
    }
    const uint32_t n = uint32_t(characters.size());
    for (uint32_t i = 0; i < n; ++i)
        if (AddWildKey(0, characters[i], -1, entry, false)) return true;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (!flags[i] || !flags[i + 1]) continue;
        if (AddWildKey(0, characters[i], int32_t(characters[i + 1]), entry, false)) return true;
    }
    for (uint32_t i = 1; i < (n < 5 ? n : 5); ++i)
        if (flags[i] && AddWildKey(1 + i, characters[i], -1, entry, true)) return true;
    for (uint32_t i = 0; i < 5 && i < n; ++i) {
        const uint32_t at = n - 1 - i;
        if (flags[at] && AddWildKey(6 + i, characters[at], -1, entry, true)) return true;
    }
    return false;
}

bool IndexBuilder::AddCharacterKeys() {
    // The alphabet: every distinct non-zero rank (Unicode) or weight (1252);
    // repeats would add nothing, the keys existing by then.
    std::vector<uint32_t> alphabet;
    std::vector<uint8_t> seen(65536 / 8, 0);
    auto add = [&](uint32_t c) {
        if (c == 0 || (seen[c >> 3] >> (c & 7)) & 1) return;
        seen[c >> 3] = uint8_t(seen[c >> 3] | (1u << (c & 7)));
        alphabet.push_back(c);
    };
    if (collated_ && unicodeKeys_) {
        if (!table_) return true;
        for (uint32_t i = 0; i < table_->count; ++i) add(ranks_[i]);
    } else if (collated_) {
        for (uint32_t b = 0; b < 256; ++b) add(kWeights1252[b]);
    }
    IndexBuilder& sub = *spellIndex_;
    // A per-character key is added unless it exists with a link or a flag.
    auto missing = [&](uint32_t kind, uint32_t first, int32_t second, bool positional) {
        int32_t node = -1;
        if (int32_t* slot = SpellKeySlot(kind, first, second)) {
            node = *slot;
        } else {
            SpellKey key(WideSpellCharacters());
            key.Put(first);
            if (second >= 0) key.Put(uint32_t(second));
            node = sub.Find(key.bytes, key.length);
        }
        if (node < 0) return true;
        return positional ? !sub.TestTagBit(node, kPositionalTag) && !sub.TestTagBit(node, kPositionalCharacterTag)
                          : !sub.TestTagBit(node, kSubstringTag) && !sub.TestTagBit(node, kCharacterTag);
    };
    for (uint32_t c : alphabet)
        if (missing(0, c, -1, false) && AddWildKey(0, c, -1, -1, false)) return true;
    for (uint32_t c1 : alphabet)
        for (uint32_t c2 : alphabet)
            if (missing(0, c1, int32_t(c2), false) && AddWildKey(0, c1, int32_t(c2), -1, false)) return true;
    for (uint32_t i = 0; i < 5; ++i) {
        for (uint32_t c : alphabet) {
            if (i > 0 && missing(1 + i, c, -1, true) && AddWildKey(1 + i, c, -1, -1, true)) return true;
            if (missing(6 + i, c, -1, true) && AddWildKey(6 + i, c, -1, -1, true)) return true;
        }
    }
    return false;
}

bool IndexBuilder::FillSpellIndex() {
    IndexBuilder& sub = *spellIndex_;
    sub.oneByteKeys_ = collated_ && unicodeKeys_ && oneByteKeys_;
    const uint32_t count = EntryCount();
    // Room for the links: at most two substring links per key byte and nine
    // positional links per entry.
    size_t characters = 0;
    for (uint32_t entry = 0; entry < count; ++entry) {
        uint32_t length = 0;
        GetKey(int32_t(entry), length);
        characters += length;
    }
    sub.links_[kSubstringTag - kFirstLocalLinkTag].reserve(2 * characters);
    sub.links_[kPositionalTag - kFirstLocalLinkTag].reserve(9 * size_t(count));
    std::unique_ptr<SpellKeyCache> cache(new (std::nothrow) SpellKeyCache());
    spellCache_ = cache.get();
    bool failed = false;
    for (uint32_t entry = 0; entry < count && !failed; ++entry) {
        uint32_t length = 0;
        const uint8_t* key = GetKey(int32_t(entry), length);
        failed = (spell_ && AddPhoneticKeys(int32_t(entry), key, length)) ||
                 AddSubstringKeys(int32_t(entry), key, length);
    }
    failed = failed || AddCharacterKeys();
    spellCache_ = nullptr;
    if (failed) return true;
    failed = sub.ResolveForeignLinks(TagCode(kSubstringTag, 1), *this, true, true, true);
    failed = sub.ResolveForeignLinks(TagCode(kPositionalTag, 1), *this, true, true, true) || failed;
    failed = sub.ResolveForeignLinks(TagCode(kPhoneticTag, 1), *this, true, true, false) || failed;
    if (failed) core::ReportError(kErrorInternalIndex, status_);
    return failed;
}

// --- The phonetic blocks of the primary record ---

uint32_t IndexBuilder::SpellBlockBytes() const {
    if (!spellIndex_ || !Phonetics() || type_ != kIndexTypeTagged) return 0;
    return (4 + 256) * 2 + PadToFour(4 + rules_->ruleTextLength) + (4 + 256) * 2 + 4 + kPhoneticStartsSize;
}

bool IndexBuilder::WriteSpellBlocks(IndexRecordBuffer& record, uint32_t& offset) {
    if (SpellBlockBytes() == 0) return false;
    const PhoneticRules& r = *rules_;
    auto block = [&](const char* name, const uint8_t* bytes, uint32_t size, uint32_t headerWord) {
        const bool ok = record.Put32(headerWord, offset) &&
                        record.PutBytes(offset, reinterpret_cast<const uint8_t*>(name), 4) &&
                        record.PutBytes(offset + 4, bytes, size);
        offset += 4 + size;
        return ok;
    };
    bool ok = block("SPL1", r.spl1, 256, 60) && block("SPL2", r.spl2, 256, 64) &&
              block("SPL3", r.spl3, r.ruleTextLength, 76);
    offset = PadToFour(offset);  // the gap after the rule text stays unwritten
    ok = ok && block("SPL4", r.spl4, 256, 68) && block("SPL5", r.spl5, 256, 72) &&
         block("SPL6", r.spl6, kPhoneticStartsSize, 80);
    ok = ok && record.Put32(84, r.ruleTextLength) && record.Put32(88, kFirstClassLetter) &&
         record.Put32(92, kLastClassLetter) && record.Put32(96, kWordBoundary);
    for (uint32_t i = 0; i < 11 && ok; ++i) ok = record.Put32(100 + 4 * i, uint32_t(kPhoneticScores[i]));
    ok = ok && record.Put32(144, kPhoneticLastParameter);
    return !ok;
}

}  // namespace bookdb
