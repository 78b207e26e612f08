/*
 * Turns pairs of headword and inflected form into compact rules and compiles them into one rule
 * index. Suffix rules and groups of edit rules first wait as marked keys in the table's own
 * dictionary, while edit rules go straight into the index and have their uses counted.
 * CompileOldRules and CompileNewRules then walk the dictionary, pick their keys by the mark and
 * fill the index, the second also linking named-index entries to their rule groups. Both must have
 * run before WriteRecords. The bool results mean true on failure, and errors and warnings collect
 * in status_.
 */
#include "bookdb/InflectionRules.h"

#include <cstring>

#include "core/Varint.h"

namespace bookdb {

namespace {

// Limits a decoded word as well as an encoded edit rule: words are cut to it, rules beyond it are
// refused.
constexpr uint32_t kMaxRuleBytes = 255;
constexpr uint32_t kMaxGroupKeyBytes = 1020;
constexpr int32_t kInfoNewRules = 55;
constexpr int32_t kInfoRarelyUsedRules = 56;
constexpr int32_t kInfoRuleGroups = 57;
constexpr int32_t kInfoOldRules = 58;
// First byte of a dictionary key. Suffix rules and rule groups share one dictionary, and each
// compile step skips the keys that do not carry its own mark.
constexpr uint8_t kOldRuleMark = 0x00;
constexpr uint8_t kGroupMark = 0x01;

}  // namespace

// --- Edit rules ---

std::string EditScript(const uint8_t* h, uint32_t m, const uint8_t* f, uint32_t n) {
    // The ops run from the ends of the words to their beginnings: "." keeps a character, "x"
    // replaces one, "+" takes one from the form and "-" drops one of the headword. "walk" and
    // "walked" give "++....". Two empty words give an empty script.
    if (n == 0) return std::string(m, '-');
    if (m == 0) return std::string(n, '+');
    const uint32_t width = n + 1;
    // Edit distances between the first j headword characters and the first k form characters. The
    // cells have 16 bits, so neither word may be longer than 65535.
    std::vector<uint16_t> table((m + 1) * width);
    auto D = [&](uint32_t j, uint32_t k) -> uint16_t& { return table[j * width + k]; };
    for (uint32_t j = 0; j <= m; ++j) D(j, 0) = uint16_t(j);
    for (uint32_t k = 0; k <= n; ++k) D(0, k) = uint16_t(k);
    for (uint32_t j = 1; j <= m; ++j)
        for (uint32_t k = 1; k <= n; ++k) {
            const uint32_t del = D(j - 1, k) + 1u, ins = D(j, k - 1) + 1u;
            const uint32_t sub = D(j - 1, k - 1) + (h[j - 1] != f[k - 1] ? 1u : 0u);
            D(j, k) = uint16_t(std::min(del, std::min(ins, sub)));
        }

    // The diagonal with the most equal characters: those that start at the
    // headword's first character (form start n down to 1) win ties; later
    // headword starts must do strictly better.
    int32_t best = 0;
    // One-based starts of the best diagonal in headword and form. With no equal characters at all,
    // the >= below leaves both at 1, the plain left-aligned diagonal.
    uint32_t bh = 1, bf = 1;
    for (uint32_t s = n; s >= 1; --s) {
        int32_t count = 0;
        for (uint32_t i = 0; i < m && s - 1 + i < n; ++i) count += h[i] == f[s - 1 + i];
        if (count >= best) best = count, bh = 1, bf = s;
    }
    for (uint32_t s = 2; s <= m; ++s) {
        int32_t count = 0;
        for (uint32_t i = 0; s - 1 + i < m && i < n; ++i) count += h[s - 1 + i] == f[i];
        if (count > best) best = count, bh = s, bf = 1;
    }
    // Distances from the current position to the start of the best diagonal; e == d means the walk
    // stands on it. For "do" and "undo" the best start is bh 1, bf 3, so e and d are both 1 and
    // the common endings line up at once.
    int64_t e = int64_t(m) - bh, d = int64_t(n) - bf;

    std::string ops;
    uint32_t j = m, k = n;
    while (k > 0) {
        if (j == 0) {
            // The headword is used up, so what is left of the form can only be inserted.
            ops.append(k, '+');
            k = 0;
            break;
        }
        // Costs of the three ways into this cell: g drops a headword character, hh inserts a form
        // character, o keeps or replaces. Any cheapest step gives a minimal script; e and d only
        // decide between equal costs.
        const uint32_t g = D(j - 1, k) + 1u, hh = D(j, k - 1) + 1u;
        const bool differ = h[j - 1] != f[k - 1];
        const uint32_t o = D(j - 1, k - 1) + (differ ? 1u : 0u);
        const char t = differ ? 'x' : '.';
        char op;
        // Below the diagonal's offset an insertion wins ties, since it lowers d and brings the
        // walk back towards e == d.
        if (e < d) {
            if (hh <= g && hh <= o) op = '+';
            else if (g < o || hh < o) op = '-';
            else op = t;
        } else if (e == d) {
            // On the diagonal, keeping or replacing wins ties, because it lowers e and d together
            // and stays there.
            if (g >= o && hh >= o) op = t;
            else if (hh < g) op = '+';
            else op = '-';
        } else if (hh < g) {
            op = (g < o || hh < o) ? '+' : t;
        } else {
            // With e > d a deletion wins ties, as it lowers e.
            op = o >= g ? '-' : t;
        }
        ops.push_back(op);
        if (op == '+') --k, --d;
        else if (op == '-') --j, --e;
        else --j, --k, --e, --d;
    }
    // The form is used up; the rest of the headword is dropped. Nothing is appended when j is
    // already 0.
    ops.append(j, '-');
    return ops;
}

namespace {

// The length of the suffix region of the ops: up to the first ".", or past
// a lone "." and the run of changes after it when another "." ends that run.
uint32_t SuffixRegionLength(const std::string& ops) {
    // Works on the reversed ops, so the region covers the word endings. "++...." gives 2. "x.x.."
    // gives 3: the single kept character between two changes joins the region, which saves a
    // separate run in the middle. Without any "." the result is 0 and the encoder treats the whole
    // words as beginnings.
    const size_t first = ops.find('.');
    if (first == std::string::npos) return 0;
    size_t dots = first;
    while (dots < ops.size() && ops[dots] == '.') ++dots;
    if (dots - first != 1) return uint32_t(first);
    size_t run = dots;
    while (run < ops.size() && ops[run] != '.') ++run;
    if (run == dots || run == ops.size()) return uint32_t(first);
    return uint32_t(first + 1 + (run - dots));
}

// An op byte and its characters.
void EmitRun(std::vector<uint8_t>& out, uint8_t op, const uint8_t* chars, size_t n) {
    out.push_back(op);
    for (size_t i = 0; i < n; ++i) out.push_back(chars[i]);
}

void EmitKeepCount(std::vector<uint8_t>& out, uint32_t keep) {
    // Bytes 11 to 18 stand for 1 to 8 unchanged characters, longer stretches being split: 10
    // becomes 18, 12. A count of 0 writes nothing.
    for (; keep >= 8; keep -= 8) out.push_back(18);
    if (keep > 0) out.push_back(uint8_t(10 + keep));
}

}  // namespace

// Op bytes 1 and 4 carry the beginnings of form and headword in reading order; 2 and 3 carry form
// and headword characters from the end backwards. "walk" to "walked" becomes 2 'd' 'e', "do" to
// "undo" becomes 1 'u' 'n', and "sing" to "sang" becomes 12 (keep two), 2 'a', 3 'i'. Equal words
// give an empty rule.
std::vector<uint8_t> EncodeInflectionRule(const uint8_t* h, uint32_t m, const uint8_t* f, uint32_t n) {
    const std::string ops = EditScript(h, m, f, n);
    std::vector<uint8_t> out;

    // The words' beginnings: the ops after the last ".".
    const size_t lastDot = ops.rfind('.');
    // When no character is kept, this is 0: the first runs then hold both words entirely, and the
    // suffix and middle parts stay empty.
    const size_t prefixStart = lastDot == std::string::npos ? 0 : lastDot + 1;
    uint32_t p1 = 0, p4 = 0;
    for (size_t i = prefixStart; i < ops.size(); ++i) {
        if (ops[i] == '+' || ops[i] == 'x') ++p1;
        if (ops[i] == '-' || ops[i] == 'x') ++p4;
    }
    if (p1 > 0) EmitRun(out, 1, f, p1);
    if (p4 > 0) EmitRun(out, 4, h, p4);

    // The words' ends.
    const uint32_t region = SuffixRegionLength(ops);
    // A kept character inside the region counts for both words, so it appears in both runs.
    uint32_t s2 = 0, s3 = 0;
    for (uint32_t i = 0; i < region; ++i) {
        if (ops[i] != '-') ++s2;
        if (ops[i] != '+') ++s3;
    }
    if (s2 > 0) {
        out.push_back(2);
        for (uint32_t i = 0; i < s2; ++i) out.push_back(f[n - 1 - i]);
    }
    if (s3 > 0) {
        out.push_back(3);
        for (uint32_t i = 0; i < s3; ++i) out.push_back(h[m - 1 - i]);
    }

    // The middle, between the two regions. The cursors stand past the
    // characters that the suffix region consumed.
    int64_t fi = int64_t(n) - 1 - s2, hi = int64_t(m) - 1 - s3;
    std::vector<uint8_t> fromForm, fromHeadword;
    uint32_t keep = 0;
    for (size_t i = region; i < prefixStart; ++i) {
        const char op = ops[i];
        if (op == '+' || op == 'x') {
            if (fi >= 0) fromForm.push_back(f[fi]);
            --fi;
        }
        if (op == '-' || op == 'x') {
            if (hi >= 0) fromHeadword.push_back(h[hi]);
            --hi;
        }
        if (op == '.') --fi, --hi;
        const bool collected = !fromForm.empty() || !fromHeadword.empty();
        // A "." closes a run of changes, and so does the eighth character from either word. After
        // such a forced split keep is 0, so the next run follows without a keep byte.
        if (collected && (op == '.' || i + 1 == prefixStart || fromForm.size() == 8 || fromHeadword.size() == 8)) {
            EmitKeepCount(out, keep);
            keep = 0;
            if (!fromForm.empty()) EmitRun(out, 2, fromForm.data(), fromForm.size());
            if (!fromHeadword.empty()) EmitRun(out, 3, fromHeadword.data(), fromHeadword.size());
            fromForm.clear();
            fromHeadword.clear();
        }
        // Counted after the flush, because this character belongs to the gap before the next run.
        // Kept characters after the last run are not written.
        if (op == '.') ++keep;
    }
    return out;
}

// Returns the digit count, or 0 with nothing written when room is too small. Ten digits hold the
// largest 32-bit value.
uint32_t WriteDecimal(uint32_t value, uint8_t* out, uint32_t room) {
    uint8_t digits[10];
    uint32_t n = 0;
    do digits[n++] = uint8_t('0' + value % 10), value /= 10;
    while (value != 0);
    if (room < n) return 0;
    for (uint32_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

// Reads back what WriteDecimal wrote; the bytes must all be digits, as nothing is checked here.
uint32_t ParseDecimal(uint32_t n, const uint8_t* digits) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) value = value * 10 + uint32_t(digits[i] - '0');
    return value;
}

// --- The table ---

InflectionTable::InflectionTable(int32_t codePage) : ruleIndex_(codePage) {
    ruleIndex_.SetType(kIndexTypeInflection);
}

InflectionTable::~InflectionTable() = default;

// -1 for a number out of range and for entries that are not edit rules, such as suffix endings and
// groups.
int32_t InflectionTable::UseCount(int32_t ruleEntry) const {
    if (ruleEntry < 0 || size_t(ruleEntry) >= useCounts_.size()) return -1;
    return useCounts_[size_t(ruleEntry)];
}

// Keeps the counts as long as the rule index. Entries added since the last call start at -1, which
// marks them as not counted; AddRule alone raises that.
void InflectionTable::TrackUseCounts() { useCounts_.resize(ruleIndex_.EntryCount(), -1); }

// The warning comes from 255 bytes up, and no more than 255 bytes are kept.
void InflectionTable::DecodeText(const uint8_t* text, uint32_t length, std::vector<uint8_t>& out) {
    if (length > kMaxRuleBytes - 1) {
        core::ReportWarning(kWarningKeyTooLong, status_);
        length = kMaxRuleBytes;
    }
    // Character references stay as written until the shared reference
    // decoder is available to the book database writer.
    out.assign(text, text + length);
}

bool InflectionTable::AddSuffixRule(const uint8_t* headword, uint32_t headwordLength, const uint8_t* form,
                                    uint32_t formLength, bool& stored, int32_t number) {
    stored = false;
    if (!headword || !form) return true;
    std::vector<uint8_t> h, f;
    DecodeText(headword, headwordLength, h);
    DecodeText(form, formLength, f);
    return StoreSuffixRule(h.data(), uint32_t(h.size()), f.data(), uint32_t(f.size()), stored, number);
}

// Picks the headword that shares the longest beginning with the form and stores the rule for that
// one. On a tie the earlier candidate stays. An empty list is no failure, but lists of different
// sizes are.
bool InflectionTable::AddSuffixRuleForClosestBase(const std::vector<const uint8_t*>& candidates,
                                                  const std::vector<uint32_t>& lengths, const uint8_t* form,
                                                  uint32_t formLength, bool& stored, int32_t number) {
    stored = false;
    if (candidates.empty()) return false;
    if (candidates.size() != lengths.size()) return true;
    if (candidates.size() == 1) return AddSuffixRule(candidates[0], lengths[0], form, formLength, stored, number);
    std::vector<uint8_t> f, best, h;
    DecodeText(form, formLength, f);
    size_t bestPrefix = 0;
    for (size_t c = 0; c < candidates.size(); ++c) {
        DecodeText(candidates[c], lengths[c], h);
        size_t prefix = 0;
        while (prefix < h.size() && prefix < f.size() && h[prefix] == f[prefix]) ++prefix;
        if (c == 0 || prefix > bestPrefix) best = h, bestPrefix = prefix;
    }
    return StoreSuffixRule(best.data(), uint32_t(best.size()), f.data(), uint32_t(f.size()), stored, number);
}

bool InflectionTable::StoreSuffixRule(const uint8_t* h, uint32_t m, const uint8_t* f, uint32_t n, bool& stored,
                                      int32_t number) {
    stored = false;
    if (m == 0 || n == 0) return true;
    if (m > kMaxRuleBytes) core::ReportWarning(kWarningKeyTooLong, status_), m = kMaxRuleBytes;
    if (n > kMaxRuleBytes) core::ReportWarning(kWarningKeyTooLong, status_), n = kMaxRuleBytes;
    // Stays true for equal texts although no key is inserted; only a common stem that is too short
    // clears it again.
    stored = true;
    uint32_t b = 0;
    while (b < m && b < n && h[b] == f[b]) ++b;
    if (b == m) {
        if (b == n) return false;  // equal texts: nothing to store
        if (b > 0) --b;            // the headword keeps one character of ending
    }
    // A stem of one character or none is refused without an error. "go" and "goes" share 2
    // characters, step back to 1 and end here.
    if (b <= 1) {
        stored = false;
        return false;
    }
    std::vector<uint8_t> key;
    key.reserve(kMaxGroupKeyBytes);
    // Key layout: mark, form ending, 0, headword ending, then 0 and decimal digits if there is a
    // number. "make" and "making" store "ing" and "e"; "walk" and "walked" store "ked" and "k".
    // Zero bytes inside an ending become blanks, since 0 separates the fields.
    key.push_back(kOldRuleMark);
    for (uint32_t i = b; i < n; ++i) key.push_back(f[i] == 0 ? ' ' : f[i]);
    key.push_back(0);
    for (uint32_t i = b; i < m; ++i) key.push_back(h[i] == 0 ? ' ' : h[i]);
    if (number != -1) {
        uint8_t digits[10];
        const uint32_t count = WriteDecimal(uint32_t(number), digits, sizeof digits);
        key.push_back(0);
        key.insert(key.end(), digits, digits + count);
    }
    bool added = false;
    if (Insert(key.data(), uint32_t(key.size()), added) < 0) {
        core::ReportError(kErrorInternalIndex, status_);
        return true;
    }
    return false;
}

// Returns the rule's entry number in the rule index, or -1. That number is what AddRuleGroup
// expects in its rules list.
int32_t InflectionTable::AddEditRule(const uint8_t* headword, uint32_t headwordLength, const uint8_t* form,
                                     uint32_t formLength) {
    if ((headwordLength > 0 && !headword) || (formLength > 0 && !form)) return -1;
    std::vector<uint8_t> h, f;
    DecodeText(headword, headwordLength, h);
    DecodeText(form, formLength, f);
    const std::vector<uint8_t> rule =
        EncodeInflectionRule(h.data(), uint32_t(h.size()), f.data(), uint32_t(f.size()));
    return AddRule(rule.data(), uint32_t(rule.size()));
}

int32_t InflectionTable::AddRule(const uint8_t* rule, uint32_t length) {
    // An edit rule cannot be shortened without changing its meaning, so it is refused, not cut.
    if (length > kMaxRuleBytes) {
        core::ReportWarning(kWarningRuleTooLong, status_);
        return -1;
    }
    int32_t entry = -1;
    if (ruleIndex_.InsertKey(false, nullptr, 0, &entry, length, rule) || entry < 0) return -1;
    // The entry may be new, so the counts must grow before they are indexed.
    TrackUseCounts();
    int32_t& count = useCounts_[size_t(entry)];
    count = count == -1 ? 1 : count + 1;
    return entry;
}

// Stores the group as the group mark followed by varint pairs of rule and value, and notes which
// named-index entry uses it. The link itself is set in CompileNewRules, because the group has no
// entry number before then.
int32_t InflectionTable::AddRuleGroup(const std::vector<uint32_t>& rules, const std::vector<uint32_t>& values,
                                      int32_t namedIndex, int32_t entry) {
    if (rules.size() != values.size()) return -1;
    // The length is checked after each number is written; the 10 spare bytes leave room for the
    // one that crosses the limit.
    std::vector<uint8_t> key(kMaxGroupKeyBytes + 10);
    size_t length = 0;
    key[length++] = kGroupMark;
    for (size_t i = 0; i < rules.size(); ++i) {
        for (uint32_t v : {rules[i], values[i]}) {
            const size_t n = core::EncodeVarint(v, key.data() + length, key.size() - length);
            length += n;
            if (n == 0 || length > kMaxGroupKeyBytes) {
                core::ReportWarning(kWarningRuleTooLong, status_);
                return -1;
            }
        }
    }
    bool added = false;
    const int32_t node = Insert(key.data(), uint32_t(length), added);
    if (node < 0) {
        core::ReportError(kErrorInternalIndex, status_);
        return -1;
    }
    groups_.push_back({namedIndex, entry, node});
    return node;
}

bool InflectionTable::CompileOldRules() {
    if (oldCompiled_) return true;
    // Set on entry, so the step runs once even if it fails; a second call returns true.
    oldCompiled_ = true;
    bool failed = false;
    uint32_t rules = 0, numbersAdded = 0;
    int32_t current = -1;
    bool plainSeen = false, havePrevious = false;
    std::vector<uint8_t> previousA, previousB;
    uint32_t bLength = 0;
    int32_t bPosition = -1;
    // Finishes the current pair of endings on its entry: tag 11 with headword ending length,
    // position and number count, or tag 7 without the count. It must run before current, bLength
    // and bPosition move on to the next pair.
    auto closeEntry = [&]() {
        if (current < 0) return;
        if (numbersAdded > 0) {
            const uint32_t v[3] = {bLength, uint32_t(bPosition), numbersAdded};
            failed |= ruleIndex_.SetTagValue(current, v, TagCode(11, 3));
        } else {
            const uint32_t v[2] = {bLength, uint32_t(bPosition)};
            failed |= ruleIndex_.SetTagValue(current, v, TagCode(7, 2));
        }
        numbersAdded = 0;
    };

    core::StringDictionaryIterator it;
    it.Start(*this);
    for (int32_t node = it.Next(); node >= 0 && !failed; node = it.Next()) {
        uint32_t length = 0;
        const uint8_t* key = GetKey(node, length);
        // Group keys share the dictionary and are left to CompileNewRules.
        if (length == 0 || key[0] != kOldRuleMark) continue;
        uint32_t at = 1;
        const uint32_t aStart = at;
        while (at < length && key[at] != 0) ++at;
        const std::vector<uint8_t> a(key + aStart, key + at);
        const uint32_t bStart = ++at;
        while (at < length && key[at] != 0) ++at;
        const std::vector<uint8_t> b(key + (bStart < length ? bStart : length), key + (at < length ? at : length));
        int32_t number = -1;
        if (at + 1 < length) number = int32_t(ParseDecimal(length - at - 1, key + at + 1));
        ++rules;

        // Only the previous key is compared, so keys with the same form ending must arrive next to
        // each other to share an entry. One entry can then collect several headword endings.
        const bool newA = !havePrevious || a != previousA, newB = !havePrevious || b != previousB;
        if (newA || newB) {
            closeEntry();
            if (newA) {
                failed |= ruleIndex_.InsertKey(false, nullptr, 0, &current, uint32_t(a.size()), a.data());
                TrackUseCounts();
            }
            // An unchanged headword ending keeps its bytes and position, even when the form ending
            // is new.
            if (newB) {
                bPosition = ruleIndex_.AddUnprefixedBytes(uint32_t(b.size()), b.data());
                bLength = uint32_t(b.size());
                failed |= bPosition < 0;
            }
            plainSeen = false;
        }
        // A key without a number covers the pair as a whole: numbers that come after it for the
        // same pair are not recorded.
        if (!plainSeen) {
            if (number == -1) {
                plainSeen = true;
            } else {
                const uint32_t v = uint32_t(number);
                failed |= ruleIndex_.SetTagValue(current, &v, TagCode(24, 1));
                ++numbersAdded;
            }
        }
        previousA = a;
        previousB = b;
        havePrevious = true;
    }
    // The loop closes a pair only when the next one begins, so the last pair is closed here.
    if (!failed) closeEntry();
    if (failed) {
        core::ReportError(kErrorInternalIndex, status_);
        return true;
    }
    if (rules != 0) core::ReportInfo(kInfoOldRules, status_, int32_t(rules));
    return false;
}

bool InflectionTable::CompileNewRules(const std::vector<IndexBuilder*>& namedIndexes) {
    if (newCompiled_) return true;
    newCompiled_ = true;
    // Counts are taken before the groups enter the index. Entries at -1 are not edit rules and are
    // left out.
    TrackUseCounts();
    uint32_t ruleCount = 0, rarelyUsed = 0, groupCount = 0;
    for (int32_t count : useCounts_) {
        if (count < 0) continue;
        ++ruleCount;
        if (count <= 2) ++rarelyUsed;
    }

    bool failed = false;
    // Maps a dictionary node to the entry its group gets in the rule index; -1 for nodes that are
    // not groups.
    std::vector<int32_t> groupEntry(NodeCount(), -1);
    core::StringDictionaryIterator it;
    it.Start(*this);
    for (int32_t node = it.Next(); node >= 0 && !failed; node = it.Next()) {
        uint32_t length = 0;
        const uint8_t* key = GetKey(node, length);
        if (length == 0 || key[0] != kGroupMark) continue;
        ++groupCount;
        int32_t group = -1;
        if (ruleIndex_.InsertKey(true, nullptr, 0, &group, 0, nullptr) || group < 0) {
            failed = true;
            break;
        }
        groupEntry[size_t(node)] = group;
        for (uint32_t at = 1; at < length && !failed;) {
            uint32_t rule = 0, value = 0;
            const size_t r = core::DecodeVarint(key + at, length - at, rule);
            at += uint32_t(r);
            const size_t v = r == 0 ? 0 : core::DecodeVarint(key + at, length - at, value);
            at += uint32_t(v);
            if (r == 0 || v == 0) {
                failed = true;
                break;
            }
            const uint32_t groupValue = uint32_t(group);
            // Links run both ways: the group entry lists its rules (26) and their values (5), and
            // each rule entry points back to the group (27).
            failed |= ruleIndex_.SetTagValue(group, &rule, TagCode(26, 1));
            failed |= ruleIndex_.SetTagValue(group, &value, TagCode(5, 1));
            failed |= ruleIndex_.SetTagValue(int32_t(rule), &groupValue, TagCode(27, 1));
        }
    }
    // Gives the new group entries their -1, so that UseCount does not take them for rules.
    TrackUseCounts();
    // Runs after all groups have entry numbers. Several named-index entries may use the same
    // group; each gets its own tag 42 with that number.
    for (const GroupUse& use : groups_) {
        if (failed) break;
        if (use.namedIndex < 0 || size_t(use.namedIndex) >= namedIndexes.size() || !namedIndexes[size_t(use.namedIndex)] ||
            use.node < 0 || size_t(use.node) >= groupEntry.size() || groupEntry[size_t(use.node)] < 0) {
            failed = true;
            break;
        }
        const uint32_t group = uint32_t(groupEntry[size_t(use.node)]);
        failed |= namedIndexes[size_t(use.namedIndex)]->SetTagValue(use.entry, &group, TagCode(42, 1));
    }
    if (failed) {
        core::ReportError(kErrorInternalIndex, status_);
        return true;
    }
    if (ruleCount > 0) {
        core::ReportInfo(kInfoNewRules, status_, int32_t(ruleCount));
        core::ReportInfo(kInfoRarelyUsedRules, status_, int32_t(rarelyUsed));
    }
    if (groupCount > 0) core::ReportInfo(kInfoRuleGroups, status_, int32_t(groupCount));
    return false;
}

int32_t InflectionTable::WriteRecords(IndexRecordSink& sink) {
    // Refuses until both compile steps have been called, since the index would lack their entries
    // and tags.
    if (!oldCompiled_ || !newCompiled_) return -1;
    return ruleIndex_.WriteRecords(sink);
}

}  // namespace bookdb
