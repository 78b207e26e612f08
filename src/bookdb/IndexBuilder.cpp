/*
 * Collects keys with tagged values and turns them into a run of index records for a sink. Keys go
 * through AddKey and InsertKey into the sorted dictionary the class builds on, and each dictionary
 * node number doubles as the number of an entry record holding the values. Links between entries
 * wait in lists, because a key's final position is known once the last key is in. WriteRecords
 * then resolves local links, marks sub-entries, sizes the tag table and encodes entries in key
 * order: primary record first, then data, string and spell-check records. Most bool methods return
 * true on failure.
 */
#include "bookdb/IndexBuilder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/Allocation.h"
#include "core/Escaping.h"
#include "core/Sorting.h"
#include "core/String.h"

namespace bookdb {

namespace {

// Status codes passed to the core reporting functions together with status_.
constexpr int32_t kErrorSpellOptions = 202;
constexpr int32_t kInfoDoubleByteUtf16 = 20;
constexpr int32_t kInfoSingleByteUtf16 = 21;
constexpr int32_t kInfoUtf8 = 22;
constexpr int32_t kInfoWestern = 23;
// Longest plain key in bytes. It has to stay below 65536, since PlainIndexBuilder::EncodeEntry
// writes the length in two bytes.
constexpr uint32_t kPlainKeyLimit = 64502;

// Gives the shift that brings a tag's control field down to bit 0: mask 0x06 gives 1. A zero mask
// gives 0, not an endless loop.
uint32_t TrailingZeros(uint32_t mask) {
    uint32_t n = 0;
    while (mask != 0 && (mask & 1u) == 0) mask >>= 1, ++n;
    return n;
}

// Each round clears the lowest set bit, so the loop runs once per set bit: 0x06 becomes 0x04, then
// 0, which counts 2.
uint32_t BitCount(uint32_t mask) {
    uint32_t n = 0;
    for (; mask != 0; mask &= mask - 1) ++n;
    return n;
}

// A test on ASCII bytes; MarkSubentries checks that a character is below 0x80 before narrowing it
// to a byte for this call.
bool IsSpaceByte(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Writes high byte first, whatever the byte order of the machine.
void Put32At(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// A resolved foreign link: the entry that holds it and the target's key
// position. Ordered by unsigned comparisons that answer only -1, 0 or +1.
struct LinkPosition {
    // Number of the entry in the index that holds the link.
    uint32_t entry;
    // Place of the linked key in the target's key order, not its entry number.
    uint32_t position;
};

// Compares instead of subtracting, because an unsigned difference would wrap for a < b.
int32_t Order(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Besides being a comparator, its address tells SortLinks which half of the packed number comes
// first.
int32_t ByEntryThenPosition(const void* a, const void* b, uintptr_t) {
    const auto* x = static_cast<const LinkPosition*>(a);
    const auto* y = static_cast<const LinkPosition*>(b);
    const int32_t o = Order(x->entry, y->entry);
    return o != 0 ? o : Order(x->position, y->position);
}

// The order the tag values are added in after sorting, so that each entry receives its positions
// in ascending order.
int32_t ByPositionThenEntry(const void* a, const void* b, uintptr_t) {
    const auto* x = static_cast<const LinkPosition*>(a);
    const auto* y = static_cast<const LinkPosition*>(b);
    const int32_t o = Order(x->position, y->position);
    return o != 0 ? o : Order(x->entry, y->entry);
}

// Sorts the pairs by the comparator's order. Both orders are total over
// (entry, position), so the result is the same whatever sort is used; the
// pairs are sorted as packed 64-bit numbers, which large link lists (the
// spell-check sub-index's) need for speed.
bool SortLinks(std::vector<LinkPosition>& pairs, core::EntryComparator comparator) {
    // The comparator is recognised by its address and not called: anything other than
    // ByEntryThenPosition sorts by position first.
    const bool entryFirst = comparator == ByEntryThenPosition;
    std::vector<uint64_t> packed;
    // The more significant field goes into the upper 32 bits, so a plain numeric comparison orders
    // by it first. Entry 3 and position 7, entry first, pack to 0x0000000300000007.
    packed.reserve(pairs.size());
    for (const LinkPosition& p : pairs)
        packed.push_back(entryFirst ? (uint64_t(p.entry) << 32) | p.position : (uint64_t(p.position) << 32) | p.entry);
    std::sort(packed.begin(), packed.end());
    for (size_t i = 0; i < pairs.size(); ++i) {
        const uint32_t high = uint32_t(packed[i] >> 32), low = uint32_t(packed[i]);
        // Unpacking has to mirror the packing above, or entry and position would trade places.
        pairs[i] = entryFirst ? LinkPosition{high, low} : LinkPosition{low, high};
    }
    return true;
}

// Compares a pair with the last one kept, so equal pairs must already be adjacent; SortLinks has
// to run first. The kept pairs move to the front in their order and the rest is cut off.
void DropDuplicatePairs(std::vector<LinkPosition>& pairs) {
    size_t out = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (out > 0 && pairs[out - 1].entry == pairs[i].entry && pairs[out - 1].position == pairs[i].position)
            continue;
        pairs[out++] = pairs[i];
    }
    pairs.resize(out);
}

}  // namespace

// --- Construction ---

IndexBuilder::IndexBuilder() { Initialise(); }

// An index without collation: keys are stored as the bytes given, apart from decoded character
// references and the length limit.
IndexBuilder::IndexBuilder(int32_t codePage) : codePage_(codePage) { Initialise(); }

// An index with collation. Code page 1252 keys are compared through a fixed weight table; keys of
// other code pages are turned into units of a character table that grows with the index's own
// characters.
IndexBuilder::IndexBuilder(int32_t codePage, int32_t language)
    : codePage_(codePage), language_(language), collated_(true) {
    Initialise();
    // Another code page gets a warning, yet construction goes on and the index takes the character
    // table path below.
    if (codePage != core::kCodePage1252 && codePage != core::kCodePageUtf8 && codePage != core::kCodePageUtf16)
        core::ReportWarning(kWarningUnsupportedEncoding, status_);
    unicodeKeys_ = codePage != core::kCodePage1252;
    if (unicodeKeys_) {
        // If the table cannot be allocated the object still exists, but InsertKey refuses keys and
        // WriteRecords refuses to write. oneByteKeys_ is set here because Initialise has just
        // cleared it.
        table_.reset(new (std::nothrow) CharacterTable());
        oneByteKeys_ = table_ != nullptr;
        if (!table_) inconsistent_ = true;
        // The comparator keeps the table's raw address, so table_ must not be replaced while the
        // dictionary is in use unless the comparator is set again.
        SetComparator(CompareTableUnits, reinterpret_cast<uintptr_t>(table_.get()));
    } else {
        SetComparator(CompareWeighted, reinterpret_cast<uintptr_t>(kWeights1252));
    }
}

IndexBuilder::~IndexBuilder() = default;

// Resets flags, spell-check parts and waiting links. Entries, strings and the character table are
// left as they are, so this does not empty a filled index.
void IndexBuilder::Initialise() {
    exact_ = false;
    oneByteKeys_ = false;
    spell_ = false;
    spellIndex_.reset();
    rules_.reset();
    for (auto& list : links_) list.clear();
}

// --- Entries ---

IndexEntryRecord* IndexBuilder::MutableEntry(int32_t entry) {
    // The sign is checked first, because a negative number cast to unsigned would become a huge
    // index.
    if (entry < 0 || uint32_t(entry) >= entries_.Size()) return nullptr;
    return entries_.Get(uint32_t(entry));
}

// Null for a negative number or one past the records; callers take that as "no such entry".
const IndexEntryRecord* IndexBuilder::Entry(int32_t entry) const {
    if (entry < 0 || uint32_t(entry) >= entries_.Size()) return nullptr;
    return entries_.Get(uint32_t(entry));
}

// Unlike most methods here it returns true on success. A negative number is refused without a
// report, failed storage with one.
bool IndexBuilder::EnsureEntryRecord(int32_t entry) {
    if (entry < 0) return false;
    if (uint32_t(entry) < entries_.Size()) return true;
    if (!entries_.Reserve(uint32_t(entry) + 1)) {
        core::ReportError(core::kStorageAllocationError, status_);
        return false;
    }
    entries_.At(uint32_t(entry));
    return true;
}

// Brings the key into its stored form, adds it to the dictionary and attaches the first values.
// Returns true on failure; outEntry is -1 unless the key got an entry, and it stays set when only
// the tag value is refused. A tag code of 0 means the key comes without values.
bool IndexBuilder::InsertKey(bool duplicate, const uint32_t* values, uint32_t tagCode, int32_t* outEntry,
                             uint32_t keyLength, const uint8_t* key) {
    if (outEntry) *outEntry = -1;
    if (tagCode != 0 && values == nullptr) return true;
    if (keyLength > 0 && key == nullptr) return true;
    uint8_t form[kKeyFormRoom];
    if (collated_ && unicodeKeys_) {
        if (!table_) return true;
        // In and out: the room in the buffer going in, the bytes used coming out.
        uint32_t size = kKeyFormRoom;
        bool overflow = false;
        // A true result brings the too-long warning but does not stop the insertion; the key goes
        // on with the form and size produced.
        if (ConvertKeyToTableForm(*table_, key, keyLength, form, size, overflow))
            core::ReportWarning(kWarningUnicodeKeyTooLong, status_);
        if (overflow) core::ReportError(kErrorCharacterTableOverflow, status_);
        // The flag is copied after each conversion so that the builder follows the table; the size
        // of the written keys and collation blocks depends on it.
        oneByteKeys_ = table_->oneByteKeys;
        key = form;
        keyLength = size;
    } else {
        // A plain key is cut and reported only beyond its limit. For the other types a key of
        // exactly kMaxKeyBytes already gets the warning, though its length does not change.
        const uint32_t limit = type_ == kIndexTypePlain ? kPlainKeyLimit : kMaxKeyBytes;
        if (keyLength >= limit && (type_ != kIndexTypePlain || keyLength > limit)) {
            core::ReportWarning(type_ == kIndexTypePlain ? kWarningPlainStringTooLong : kWarningKeyTooLong,
                                status_);
            keyLength = limit;
        }
        if (collated_) {
            uint32_t size = kKeyFormRoom;
            // Works from the shortened key, so the limit applies to the source bytes and the form
            // may differ from them in length.
            TransliterateBytes(form, key, keyLength, size, kLigatures1252, kLigatureCount1252);
            key = form;
            keyLength = size;
        }
    }
    int32_t node;
    // The added flag is not passed on; AddKeyReportNew finds out from the entry count whether a
    // key is new.
    if (duplicate) {
        node = InsertDuplicate(key, keyLength);
    } else {
        bool added = false;
        node = Insert(key, keyLength, added);
    }
    if (node < 0) {
        core::ReportError(core::kStorageAllocationError, status_);
        return true;
    }
    // The dictionary now has a key without a record, which can't be encoded. Marking the index
    // inconsistent makes WriteRecords refuse it later.
    if (!EnsureEntryRecord(node)) {
        inconsistent_ = true;
        return true;
    }
    if (outEntry) *outEntry = node;
    // Runs for a key that was already there too, so SetEntryIndent must be called after the key is
    // added, not before.
    MutableEntry(node)->level = 0;
    return SetTagValue(node, values, tagCode);
}

// Cuts the key to kMaxKeyBytes, decodes character references and passes the result to InsertKey.
// convertedLength receives the length after decoding but before collation, and is set even when
// the insertion then fails.
bool IndexBuilder::AddKey(uint32_t length, const uint8_t* key, bool duplicate, const uint32_t* values,
                          uint32_t tagCode, int32_t* outEntry, uint32_t* convertedLength) {
    if (length > kMaxKeyBytes) {
        core::ReportWarning(kWarningKeyTooLong, status_);
        length = kMaxKeyBytes;
    }
    // References are decoded only when the key holds an ampersand.
    if (length > 0 && key && std::memchr(key, '&', length) != nullptr && codePage_ > 0) {
        // Bytes that the code page does not accept skip this block, and the key is added
        // undecoded.
        core::String source, decoded;
        if (source.SetBytesInCodePage(codePage_, int32_t(length), key)) {
            // A reference that cannot be decoded brings a warning; the key is still built from
            // what the decoder left in decoded.
            if (!core::DecodeCharacterReferences(source, decoded))
                core::ReportWarning(kWarningUndecodableEntity, status_);
            if (decoded.CodePage() != codePage_) decoded.ConvertToCodePage(codePage_);
            // The length is taken after the conversion, because the conversion can change the
            // number of bytes. In a single-byte code page "A&amp;B" comes in as 7 bytes and leaves
            // as 3.
            uint32_t n = uint32_t(decoded.Length());
            // Keeps the copy within the fixed buffer, since a converted key may take more bytes
            // than its source did.
            if (n > kMaxKeyBytes) n = kMaxKeyBytes;
            uint8_t buffer[kMaxKeyBytes];
            if (n > 0) std::memcpy(buffer, decoded.Buffer(), n);
            if (convertedLength) *convertedLength = n;
            return InsertKey(duplicate, values, tagCode, outEntry, n, buffer);
        }
    }
    if (convertedLength) *convertedLength = length;
    return InsertKey(duplicate, values, tagCode, outEntry, length, key);
}

// Computes the form InsertKey would store, without adding an entry or reporting a warning. It
// works on the live character table, which is why oneByteKeys_ is refreshed here as well.
void IndexBuilder::KeyForm(const uint8_t* key, uint32_t length, std::vector<uint8_t>& out) {
    uint8_t form[kKeyFormRoom];
    uint32_t size = kKeyFormRoom;
    if (collated_ && unicodeKeys_ && table_) {
        bool overflow = false;
        ConvertKeyToTableForm(*table_, key, length, form, size, overflow);
        oneByteKeys_ = table_->oneByteKeys;
    } else if (collated_) {
        TransliterateBytes(form, key, length < kMaxKeyBytes ? length : kMaxKeyBytes, size, kLigatures1252,
                           kLigatureCount1252);
    } else {
        // Without collation the stored form is the key itself, copied at full length with no limit
        // applied here.
        out.assign(key, key + length);
        return;
    }
    out.assign(form, form + size);
}

// Entry numbers are handed out in ascending order, so a result at or above the old count is new:
// with 10 entries before, 10 is new and 4 was there already. A failed add gives false and -1, so
// check outEntry to tell failure from a known key.
bool IndexBuilder::AddKeyReportNew(const uint8_t* key, uint32_t length, bool duplicate, int32_t& outEntry) {
    const uint32_t before = EntryCount();
    if (AddKey(length, key, duplicate, nullptr, 0, &outEntry)) {
        outEntry = -1;
        return false;
    }
    return outEntry >= 0 && uint32_t(outEntry) >= before;
}

// Link tags are put aside as entry numbers; other tags go straight into the record. The target's
// position in key order can still shift while keys are being added, so links wait for
// ResolveLocalLinks or ResolveForeignLinks.
bool IndexBuilder::SetTagValue(int32_t entry, const uint32_t* values, uint32_t tagCode) {
    const uint32_t tag = TagNumber(tagCode);
    if (tag == kRefusedTag) return true;
    if (tag >= kFirstLocalLinkTag && tag <= kLastForeignLinkTag) {
        IndexEntryRecord* record = MutableEntry(entry);
        if (!record || !values) return true;
        // A link tag takes just the first value of the array.
        links_[tag - kFirstLocalLinkTag].push_back({uint32_t(entry), values[0]});
        // One code is remembered per local link tag, the latest one given. For foreign links the
        // caller passes the code again to ResolveForeignLinks.
        if (tag <= kLastLocalLinkTag) localLinkCodes_[tag - kFirstLocalLinkTag] = tagCode;
        // Set now, so that TestTagBit already answers true while the link is waiting.
        record->masks[tag / 32] |= 1u << (tag % 32);
        return false;
    }
    return AddTagValues(entry, values, tagCode);
}

// Appends to the record's flat list, laid out as code, count, values, then the next code. Two
// calls with code C and the values 5 and 9 give C, 2, 5, 9. The readers of this list step by 2 +
// count, so a wrong count would throw off whatever follows it.
bool IndexBuilder::AddTagValues(int32_t entry, const uint32_t* values, uint32_t tagCode) {
    IndexEntryRecord* record = MutableEntry(entry);
    if (!record) return true;
    if (tagCode == 0) return false;
    const uint32_t n = ValuesPerGroup(tagCode);
    if (n > 0 && !values) return true;
    // A group is continued only if the code equals that of the last call; returning to an earlier
    // code opens a second group, which Groups lists separately and TagFigures adds up.
    if (tagCode != record->lastCode) {
        record->lastGroup = uint32_t(record->values.size());
        record->values.push_back(tagCode);
        record->values.push_back(0);
        record->lastCode = tagCode;
    }
    record->values.insert(record->values.end(), values, values + n);
    // lastGroup is the index of the group's code and the count sits right behind it. An index is
    // kept instead of a pointer because the vector moves when it grows.
    record->values[record->lastGroup + 1] += n;
    const uint32_t tag = TagNumber(tagCode);
    // Tags from 96 up share the last mask word: 100 and 132 both set bit 4 there. TestTagBit has
    // to use the same mapping.
    record->masks[tag < 96 ? tag / 32 : 3] |= 1u << (tag % 32);
    return false;
}

// Reads the masks, not the values, so it also sees links not yet resolved.
bool IndexBuilder::TestTagBit(int32_t entry, uint32_t tag) const {
    const IndexEntryRecord* record = Entry(entry);
    if (!record || tag > 0xFF) return false;
    return (record->masks[tag < 96 ? tag / 32 : 3] >> (tag % 32)) & 1u;
}

// Packs the flags into bits 0, 1, 3 and 4. For a homograph bits 5 to 8 are all set as a
// placeholder, which MarkSubentries replaces by the actual number.
void IndexBuilder::SetEntryStyle(int32_t entry, bool flagA, bool flagB, bool flagC, bool flagD, bool homograph) {
    IndexEntryRecord* record = MutableEntry(entry);
    if (!record) return;
    record->style = (flagA ? 1u : 0u) | (flagB ? 2u : 0u) | (flagC ? 8u : 0u) | (flagD ? 16u : 0u) |
                    (homograph ? 0x1E0u : 0u);
}

// Level 0 is a main entry; any other level makes MarkSubentries measure the prefix shared with the
// main entry before it.
void IndexBuilder::SetEntryIndent(int32_t entry, uint8_t level) {
    if (IndexEntryRecord* record = MutableEntry(entry)) record->level = level;
}

// Has to come before the first key, because a new comparator would not agree with the order the
// dictionary was built in. Returns true when refused; repeating the call later is fine once the
// index is exact.
bool IndexBuilder::SetExact() {
    if (EntryCount() > 0 && !exact_) return true;
    exact_ = true;
    // Both exact comparators get the same table as the ones they replace; an index without
    // collation keeps its comparator and just sets the flag.
    if (collated_ && unicodeKeys_) SetComparator(CompareTableUnitsExact, reinterpret_cast<uintptr_t>(table_.get()));
    if (collated_ && !unicodeKeys_) SetComparator(CompareWeightedExact, reinterpret_cast<uintptr_t>(kWeights1252));
    return false;
}

// Only tagged indexes take these options. Spell implies wild, since both rest on the sub-index;
// returns true when refused or when something cannot be set up.
bool IndexBuilder::SetSpellOptions(bool wild, bool spell, int32_t a1, int32_t a2) {
    if (type_ != kIndexTypeTagged) return true;
    if (spell) wild = true;
    // Once there are entries the options are fixed, but asking again for the ones in force is
    // accepted.
    if (entries_.Size() > 0 && (spell != spell_ || wild != (spellIndex_ != nullptr))) {
        core::ReportError(kErrorSpellOptions, status_, a1, a2);
        return true;
    }
    if (wild && !spellIndex_) {
        spellIndex_.reset(new (std::nothrow) IndexBuilder());
        if (!spellIndex_) return true;
    }
    if (spell && !spell_) {
        spell_ = true;
        rules_.reset(new (std::nothrow) PhoneticRules());
        if (!rules_) return true;
        // Load returns true on failure; the half-loaded rules are dropped so that rules_ is either
        // usable or null.
        if (rules_->Load(status_, language_)) {
            rules_.reset();
            return true;
        }
    }
    return false;
}

// A status of the spell-check sub-index takes precedence over this index's own; 0 means that
// neither has one.
int32_t IndexBuilder::GetStatusCode() const {
    if (spellIndex_) {
        const int32_t inner = spellIndex_->GetStatusCode();
        if (inner != 0) return inner;
    }
    return status_.lastWarning;
}

std::vector<IndexValueGroup> IndexBuilder::Groups(int32_t entry) const {
    std::vector<IndexValueGroup> groups;
    const IndexEntryRecord* record = Entry(entry);
    if (!record) return groups;
    // i stands on a group's code, i + 1 on its count. For C, 2, 5, 9 the copy covers elements 2
    // and 3, and i moves on by 4 to the end.
    for (size_t i = 0; i + 1 < record->values.size();) {
        const uint32_t n = record->values[i + 1];
        groups.push_back({record->values[i], std::vector<uint32_t>(record->values.begin() + long(i) + 2,
                                                                   record->values.begin() + long(i + 2 + n))});
        i += 2 + n;
    }
    return groups;
}

// Joins groups by tag number, so values added under different codes of the same tag come out in
// one list, in the order added.
std::vector<uint32_t> IndexBuilder::TagValues(int32_t entry, uint32_t tag) const {
    std::vector<uint32_t> out;
    for (const IndexValueGroup& group : Groups(entry))
        if (TagNumber(group.code) == tag) out.insert(out.end(), group.values.begin(), group.values.end());
    return out;
}

// --- String table ---

int32_t IndexBuilder::AddStringBytes(uint32_t length, const uint8_t* bytes) {
    // Stores the text behind its length and returns its offset as AddUnprefixedBytes does, or -1
    // on failure.
    if (length > 0 && !bytes) return -1;
    // A string must fit in a single block, as each block becomes one record.
    if (length >= kStringBlockSize) return -1;
    // Five bytes are kept free in front for the length; the text follows directly after the bytes
    // actually used.
    std::vector<uint8_t> prefixed(5 + length);
    const uint32_t head = EncodeIndexVarint(length, prefixed.data());
    if (length > 0) std::memcpy(prefixed.data() + head, bytes, length);
    return AddUnprefixedBytes(head + length, prefixed.data());
}

// The offset has the block number above bit 16 and the place in the block below: block 2, offset
// 0x30 gives 0x20030. BuildStringRecords writes one record per block, so the upper half also
// counts string records.
int32_t IndexBuilder::AddUnprefixedBytes(uint32_t length, const uint8_t* bytes) {
    bool added = false;
    const int32_t node = strings_.Insert(bytes, length, added);
    if (node < 0) return -1;
    uint32_t block = 0, offset = 0;
    if (strings_.LocateKey(node, block, offset)) return -1;
    return int32_t((block << 16) + offset);
}

namespace {

// The text's bytes in the code page, or false when it cannot be converted.
bool BytesInCodePage(const core::String& text, int32_t codePage, core::String& out) {
    // Works on a copy, so the caller's string keeps its code page. A code page of 0 or less means
    // that the bytes are taken as they are.
    out = text;
    if (codePage > 0 && out.CodePage() != codePage && !out.ConvertToCodePage(codePage)) return false;
    return true;
}

}  // namespace

// Converts to the index's code page first, so the stored length counts converted bytes, not
// characters.
int32_t IndexBuilder::AddString(const core::String& text) {
    core::String bytes;
    if (!BytesInCodePage(text, codePage_, bytes)) return -1;
    return AddStringBytes(uint32_t(bytes.Length()), reinterpret_cast<const uint8_t*>(bytes.Buffer()));
}

// Hands the byte length back to the caller, because the stored bytes carry no length of their own.
// It stays 0 when the conversion fails.
int32_t IndexBuilder::AddUnprefixedString(const core::String& text, uint32_t& byteLength) {
    byteLength = 0;
    core::String bytes;
    if (!BytesInCodePage(text, codePage_, bytes)) return -1;
    byteLength = uint32_t(bytes.Length());
    return AddUnprefixedBytes(byteLength, reinterpret_cast<const uint8_t*>(bytes.Buffer()));
}

// --- Passes ---

std::vector<uint32_t> IndexBuilder::KeyOrder() const {
    // Walks the dictionary in comparator order. The numbers listed are entry numbers, so order[p]
    // is the entry whose key comes at place p.
    std::vector<uint32_t> order;
    order.reserve(NodeCount());
    core::StringDictionaryIterator it;
    it.Start(*this);
    for (int32_t node = it.Next(); node >= 0; node = it.Next()) order.push_back(uint32_t(node));
    return order;
}

// Turns KeyOrder around: the order 2, 0, 1 gives the positions 1, 2, 0. The result holds until
// another key is added.
std::vector<uint32_t> IndexBuilder::KeyPositions() const {
    const std::vector<uint32_t> order = KeyOrder();
    std::vector<uint32_t> positions(NodeCount(), 0);
    for (uint32_t p = 0; p < order.size(); ++p) positions[order[p]] = p;
    return positions;
}

// Replaces the target entry number of each waiting local link by its key position and stores it as
// an ordinary value. All keys must be in, and this must precede WriteTagTable, which counts the
// values.
bool IndexBuilder::ResolveLocalLinks() {
    bool any = false;
    // Building the positions walks the whole dictionary, so this is skipped when no link is
    // waiting.
    for (uint32_t t = kFirstLocalLinkTag; t <= kLastLocalLinkTag; ++t) any |= !Links(t).empty();
    if (!any) return false;
    const std::vector<uint32_t> positions = KeyPositions();
    bool failed = false;
    for (uint32_t t = kFirstLocalLinkTag; t <= kLastLocalLinkTag; ++t) {
        std::vector<IndexLink>& list = links_[t - kFirstLocalLinkTag];
        const uint32_t code = localLinkCodes_[t - kFirstLocalLinkTag];
        for (const IndexLink& link : list) {
            if (link.value < positions.size()) {
                const uint32_t position = positions[link.value];
                failed |= AddTagValues(int32_t(link.entry), &position, code);
            } else {
                // A link to an entry that does not exist fails the pass, but the remaining links
                // are still stored.
                core::ReportError(kErrorWrongLink, status_);
                failed = true;
            }
        }
        // The links are now values; left in the list, a second pass would add them again.
        list.clear();
    }
    return failed;
}

// Like ResolveLocalLinks, but the links point into another index, whose keys must all be in.
// Without sort the links keep the order they were added in; limit has an effect only together with
// sort, and it drops duplicates itself, so unique matters only without limit. Returns true if
// anything failed.
bool IndexBuilder::ResolveForeignLinks(uint32_t tagCode, const IndexBuilder& target, bool sort, bool unique,
                                       bool limit) {
    const uint32_t tag = TagNumber(tagCode);
    if (tag < kFirstForeignLinkTag || tag > kLastForeignLinkTag) return true;
    std::vector<IndexLink>& list = links_[tag - kFirstLocalLinkTag];
    if (list.empty()) return false;
    const std::vector<uint32_t> positions = target.KeyPositions();
    // With the limit the links are grouped straight from the list.
    const bool grouping = sort && limit;
    std::vector<LinkPosition> pairs;
    // Grouping works from the list directly, so a second copy of what may be a very long list is
    // not made.
    if (!grouping) pairs.reserve(list.size());
    bool failed = false;
    for (const IndexLink& link : list) {
        if (link.value >= positions.size()) {
            // A link to an entry the target does not have: refused, never read.
            core::ReportError(kErrorWrongLink, status_);
            failed = true;
            continue;
        }
        if (!grouping) pairs.push_back({link.entry, positions[link.value]});
    }
    if (sort) {
        if (limit) {
            // Per entry of this index, its distinct positions; an entry with
            // more than the bound loses them all. The links are grouped by
            // entry in linear time and only the groups kept are sorted (the
            // spell-check sub-index has millions of links, most of them to
            // a few keys that lose them).
            const uint32_t bound = std::max<uint32_t>(5, target.EntryCount() * 25 / 1000);
            const uint32_t entries = NodeCount();
            // One slot more than there are entries, so counts can be kept one place to the right.
            // Links of entries 0, 2, 2 among three entries count as 0, 1, 0, 2 and sum up to 0, 1,
            // 1, 3: entry e owns the places from starts[e] to starts[e + 1].
            std::vector<uint32_t> starts(size_t(entries) + 1, 0);
            size_t valid = 0;
            for (const IndexLink& link : list) {
                if (link.value >= positions.size()) continue;
                // The entry number becomes an array index, so a link from an entry outside this
                // index ends the call with a failure.
                if (link.entry >= entries) {
                    list.clear();
                    return true;
                }
                ++starts[link.entry + 1];
                ++valid;
            }
            for (uint32_t e = 0; e < entries; ++e) starts[e + 1] += starts[e];
            // The extra element keeps the size above zero when no link is valid.
            std::unique_ptr<uint32_t[]> grouped(new (std::nothrow) uint32_t[valid + 1]);
            if (!grouped) {
                list.clear();
                return true;
            }
            {
                // The write places advance while the links are spread out, so they are a copy;
                // starts is needed intact for the group bounds below.
                std::vector<uint32_t> cursor(starts.begin(), starts.end() - 1);
                for (const IndexLink& link : list)
                    if (link.value < positions.size()) grouped[cursor[link.entry]++] = positions[link.value];
            }
            // Gives the list's memory back before the next arrays are built.
            list.clear();
            list.shrink_to_fit();
            // Remembers for each position the last entry that counted it, so nothing has to be
            // cleared between entries. The start value can't equal an entry number, because e
            // stays below a 32-bit count.
            std::vector<uint32_t> stamp(positions.size(), 0xFFFFFFFFu);
            std::vector<LinkPosition> kept;
            std::vector<uint32_t> group;
            for (uint32_t e = 0; e < entries; ++e) {
                const uint32_t from = starts[e], to = starts[e + 1];
                if (from == to) continue;
                uint32_t distinct = 0;
                // Stops as soon as the bound is passed, so a very large group is not read to its
                // end just to be dropped.
                for (uint32_t i = from; i < to && distinct <= bound; ++i) {
                    if (stamp[grouped[i]] == e) continue;
                    stamp[grouped[i]] = e;
                    ++distinct;
                }
                // Exactly the bound is still kept. A target of 1000 entries gives a bound of 25,
                // so 26 distinct positions lose them all; a target of 100 entries would give 2 and
                // is raised to 5.
                if (distinct > bound) continue;
                group.assign(grouped.get() + from, grouped.get() + to);
                std::sort(group.begin(), group.end());
                group.erase(std::unique(group.begin(), group.end()), group.end());
                for (uint32_t position : group) kept.push_back({e, position});
                // The values come one by one below: room for them at once.
                if (IndexEntryRecord* record = MutableEntry(int32_t(e)))
                    record->values.reserve(record->values.size() + 2 + group.size());
            }
            // By position, then entry: a stable counting sort of the kept
            // pairs, which are in entry order and unique already.
            std::vector<uint32_t> byPosition(positions.size() + 1, 0);
            // Counts are again kept one place to the right, so after summing, byPosition[k] is the
            // first free place for position k.
            for (const LinkPosition& pair : kept) ++byPosition[pair.position + 1];
            for (size_t k = 0; k + 1 < byPosition.size(); ++k) byPosition[k + 1] += byPosition[k];
            pairs.resize(kept.size());
            // The start place doubles as a cursor. Reading kept in entry order leaves pairs of
            // equal position in entry order.
            for (const LinkPosition& pair : kept) pairs[byPosition[pair.position]++] = pair;
        } else {
            if (!SortLinks(pairs, ByPositionThenEntry)) return true;
            if (unique) DropDuplicatePairs(pairs);
        }
    }
    list.clear();
    // The same code is used throughout, so an entry's positions join into one group unless other
    // values come between.
    for (const LinkPosition& pair : pairs) failed |= AddTagValues(int32_t(pair.entry), &pair.position, tagCode);
    return failed;
}

// Rewrites entry numbers in the spans as key positions, for spans of this index only. It must run
// once, after the last key: a second call would take the positions for entry numbers and move them
// again.
void IndexBuilder::RemapReferenceEntries(int32_t indexId, IndexSpanList& spans) const {
    if (spans.Size() == 0) return;
    const std::vector<uint32_t> positions = KeyPositions();
    for (uint32_t i = 0; i < spans.Size(); ++i) {
        IndexSpan* span = spans.Get(i);
        if (span->index == indexId && span->entry >= 0 && uint32_t(span->entry) < positions.size())
            span->entry = int32_t(positions[uint32_t(span->entry)]);
    }
}

// Walks the entries in key order and adds tag 3, the length of the prefix a sub-entry shares with
// its main entry, and tag 4, the style. Each call adds its values anew, so it is meant for a
// single run, before the tag table is built.
bool IndexBuilder::MarkSubentries() {
    if (type_ == kIndexTypePlain) return false;
    // Most indexes have neither sub-entries nor styles: skip the key walk.
    bool any = false;
    for (uint32_t e = 0; e < entries_.Size() && !any; ++e) {
        const IndexEntryRecord* record = entries_.Get(e);
        any = record->level != 0 || record->style != 0;
    }
    if (!any) return false;
    bool failed = false;
    // The key of the latest level 0 entry; sub-entries are measured against it, whatever their own
    // level. With none seen yet the common prefix is empty.
    const uint8_t* mainKey = nullptr;
    uint32_t mainLength = 0;
    const uint8_t* previousKey = nullptr;
    uint32_t previousLength = 0;
    bool hasPrevious = false;
    uint32_t homograph = 1;
    for (uint32_t entry : KeyOrder()) {
        IndexEntryRecord* record = MutableEntry(int32_t(entry));
        uint32_t length = 0;
        const uint8_t* key = GetKey(int32_t(entry), length);
        if (!record) {
            failed = true;
            continue;
        }
        // Character table keys hold two bytes per character, so they are compared unit by unit; a
        // byte comparison could stop in the middle of a unit.
        if (record->level != 0 && unicodeKeys_ && table_) {
            // Key forms of units: the prefix is counted in written key units
            // (one byte per character with one-byte keys, else bytes).
            const uint32_t units = length / 2, mainUnits = mainLength / 2;
            // Units are stored high byte first, as WriteKeyPart also assumes.
            auto unitAt = [](const uint8_t* k, uint32_t at) { return (uint32_t(k[2 * at]) << 8) | k[2 * at + 1]; };
            // Units are numbers from the table, so the character has to be looked up before
            // testing for a space or comma. A unit beyond the table stands for itself.
            auto character = [this](uint32_t unit) {
                return unit < table_->count ? uint32_t(table_->characters[unit]) : unit;
            };
            uint32_t i = 0;
            while (i < units && i < mainUnits && unitAt(key, i) == unitAt(mainKey, i)) ++i;
            while (i < units && character(unitAt(key, i)) < 0x80 && IsSpaceByte(uint8_t(character(unitAt(key, i))))) ++i;
            if (i < units && character(unitAt(key, i)) == ',') ++i;
            while (i < units && character(unitAt(key, i)) < 0x80 && IsSpaceByte(uint8_t(character(unitAt(key, i))))) ++i;
            // Has to match the key as written: after 7 units the prefix is 7 with one-byte keys
            // and 14 with two-byte keys.
            const uint32_t prefix = oneByteKeys_ ? i : 2 * i;
            failed |= AddTagValues(int32_t(entry), &prefix, TagCode(3, 1));
        } else if (record->level != 0) {
            // Skips the common part, then spaces, one comma and more spaces. For the main key
            // "apple" and the sub-entry "apple, green" i stops at 5, passes the comma to 6 and the
            // space to 7, so "green" starts at 7.
            uint32_t i = 0;
            while (i < length && i < mainLength && key[i] == mainKey[i]) ++i;
            while (i < length && IsSpaceByte(key[i])) ++i;
            if (i < length && key[i] == ',') ++i;
            while (i < length && IsSpaceByte(key[i])) ++i;
            failed |= AddTagValues(int32_t(entry), &i, TagCode(3, 1));
        } else {
            // GetKey's pointer is kept across rounds; the loop changes only entry records and adds
            // no keys.
            mainKey = key;
            mainLength = length;
        }
        if (hasPrevious) {
            // Equal keys follow one another in key order, so a look at the previous key is enough.
            // Lengths are compared first, and memcmp is not called for empty keys.
            const bool same = previousLength == length && (length == 0 || std::memcmp(previousKey, key, length) == 0);
            // The first of a run of equal keys is 1, the second 2. The number is kept to the four
            // bits the style has for it.
            homograph = same ? (homograph + 1) & 0xFu : 1u;
        }
        if (record->style != 0) {
            // Swaps the placeholder for the number; the second of two equal keys gets 2 << 5,
            // which is 0x40. Entries without the placeholder keep their style as it is.
            if (record->style & 0x1E0u) record->style = (record->style & ~0x1E0u) | (homograph << 5);
            const uint32_t style = record->style;
            failed |= AddTagValues(int32_t(entry), &style, TagCode(4, 1));
        }
        previousKey = key;
        previousLength = length;
        hasPrevious = true;
    }
    return failed;
}

// --- Encoding ---

void IndexBuilder::TagFigures(const IndexEntryRecord& record, uint32_t tag, uint32_t& count, uint32_t& bytes) const {
    // Adds up over all groups of the tag: count is the number of values, bytes the size they take
    // once encoded. EncodeEntry writes the latter as the explicit length.
    count = 0;
    bytes = 0;
    const std::vector<uint32_t>& v = record.values;
    for (size_t i = 0; i + 1 < v.size();) {
        const uint32_t n = v[i + 1];
        if (TagNumber(v[i]) == tag) {
            count += n;
            for (uint32_t k = 0; k < n; ++k) bytes += IndexVarintSize(v[i + 2 + k]);
        }
        i += 2 + n;
    }
}

// Writes a length byte and the key, and returns the bytes used. Data entries start with this part
// and the primary's entries consist of it, so both show a key in the same way.
uint32_t IndexBuilder::WriteKeyPart(uint8_t* buffer, int32_t entry) const {
    uint32_t length = 0;
    const uint8_t* key = GetKey(entry, length);
    if (length > kMaxKeyBytes) length = kMaxKeyBytes;
    if (oneByteKeys_ && unicodeKeys_) {
        // One byte per character: the low byte of each unit.
        const uint32_t units = length / 2;
        // The length byte counts characters here. A stored key of 6 bytes is written as 3 followed
        // by its bytes 1, 3 and 5, 4 bytes in all.
        buffer[0] = uint8_t(units);
        for (uint32_t k = 0; k < units; ++k) buffer[1 + k] = key[2 * k + 1];
        return 1 + units;
    }
    buffer[0] = uint8_t(length);
    if (length > 0) std::memcpy(buffer + 1, key, length);
    return 1 + length;
}

// Lays out an entry as key part, control bytes, explicit lengths, values. WriteTagTable must have
// run before, as it sets tagTable_ and controlBytes_. With keyOnly it stops after the key part,
// which is what the primary record needs.
bool IndexBuilder::EncodeEntry(uint8_t* buffer, int32_t entry, uint32_t& outLength, bool keyOnly) {
    outLength = 0;
    const IndexEntryRecord* record = Entry(entry);
    if (!record) {
        core::ReportError(kErrorInternalIndex, status_);
        return true;
    }
    uint32_t pos = WriteKeyPart(buffer, entry);
    if (keyOnly) {
        outLength = pos;
        return false;
    }
    if (pos + controlBytes_ > kIndexRecordLimit) {
        core::ReportError(kErrorEntryTooLarge, status_);
        return true;
    }
    const uint32_t control = pos;
    // The buffer is reused from entry to entry and the fields are ORed in, so bits of the previous
    // entry must be cleared.
    std::memset(buffer + control, 0, controlBytes_);
    pos += controlBytes_;

    // Control fields and the explicit byte lengths of 2-bit tags whose field
    // is all ones, in tag-table order.
    uint32_t byteIndex = 0;
    for (const TagTableEntry& t : tagTable_) {
        // An end mark carries no tag; it moves on to the next control byte.
        if (t.endFlag) {
            ++byteIndex;
            continue;
        }
        uint32_t count = 0, bytes = 0;
        TagFigures(*record, t.tag, count, bytes);
        if (count == 0) continue;
        // For mask 0x06 the shift is 1 and the highest field value 3. Two groups give the field
        // 0x04; three or more give 0x06, all bits set.
        const uint32_t shift = TrailingZeros(t.mask);
        const uint32_t all = uint32_t(t.mask) >> shift;
        const uint32_t groups = count / (t.valuesPerGroup ? t.valuesPerGroup : 1u);
        const uint32_t field = groups >= all ? t.mask : (groups << shift);
        buffer[control + byteIndex] |= uint8_t(field);
        // All ones in a wider field can't tell three groups from more, so the byte length of the
        // values is written out. A one-bit field needs no length, since its tag has at most one
        // group.
        if (field == t.mask && BitCount(t.mask) > 1) {
            if (pos + 5 > kEntryBufferSize) {
                core::ReportError(kErrorEntryTooLarge, status_);
                return true;
            }
            pos += EncodeIndexVarint(bytes, buffer + pos);
        }
    }
    // The values, tag by tag in table order, each in the order added.
    for (const TagTableEntry& t : tagTable_) {
        // The values carry no tag of their own in the record, so they must follow exactly the
        // order of the control fields.
        if (t.endFlag) continue;
        const std::vector<uint32_t>& v = record->values;
        for (size_t i = 0; i + 1 < v.size();) {
            const uint32_t n = v[i + 1];
            if (TagNumber(v[i]) == t.tag) {
                for (uint32_t k = 0; k < n; ++k) {
                    // Checked before each value, so the encoding can't run on past the record
                    // limit while it goes through a long list.
                    if (pos + 4 > kIndexRecordLimit) {
                        core::ReportError(kErrorEntryTooLarge, status_);
                        return true;
                    }
                    pos += EncodeIndexVarint(v[i + 2 + k], buffer + pos);
                }
            }
            i += 2 + n;
        }
    }
    outLength = pos;
    return false;
}

// Finds the largest number of values any entry has for each tag, gives the tags their control bits
// and writes the TAGX block at offset, which is then moved past it. All values must be in by now:
// a later one could need a tag or a width the table lacks.
bool IndexBuilder::WriteTagTable(IndexRecordBuffer& record, uint32_t& offset) {
    struct Figure {
        uint32_t maxCount = 0;
        uint32_t code = 0;
    };
    Figure figures[kMaxTagNumber + 1];
    uint32_t counts[256] = {};
    uint32_t codes[256] = {};
    // Lists the tags the current entry uses, so just those counters are reset after it and not all
    // 256.
    uint8_t touched[256];
    tagTable_.clear();
    controlBytes_ = 0;

    for (uint32_t e = 0; e < entries_.Size(); ++e) {
        const std::vector<uint32_t>& v = entries_.Get(e)->values;
        uint32_t touchedCount = 0;
        for (size_t i = 0; i + 1 < v.size();) {
            const uint32_t tag = TagNumber(v[i]), n = v[i + 1];
            if (tag > kMaxTagNumber) {
                core::ReportError(kErrorInternalIndex, status_);
                return true;
            }
            // Codes of stored groups are not 0, so a tag is listed once even if its first group
            // holds no values.
            if (counts[tag] == 0 && codes[tag] == 0) touched[touchedCount++] = uint8_t(tag);
            counts[tag] += n;
            // A code with values per group is preferred over one without, because the group size
            // is read from it below.
            if (ValuesPerGroup(v[i]) != 0 || codes[tag] == 0) codes[tag] = v[i];
            i += 2 + n;
        }
        for (uint32_t k = 0; k < touchedCount; ++k) {
            const uint32_t tag = touched[k];
            // The first entry with the largest count supplies the code.
            if (counts[tag] > figures[tag].maxCount) figures[tag] = {counts[tag], codes[tag]};
            counts[tag] = 0;
            codes[tag] = 0;
        }
    }

    // Place the tags, fewest values first (ties: the lower tag number).
    bool placed[kMaxTagNumber + 1] = {};
    uint32_t bitsFree = 8;
    for (;;) {
        int32_t best = -1;
        for (uint32_t tag = 0; tag <= kMaxTagNumber; ++tag) {
            if (placed[tag] || figures[tag].maxCount == 0) continue;
            // The strict comparison leaves a tie with the lower tag number, as the tags are tried
            // in ascending order.
            if (best < 0 || figures[tag].maxCount < figures[best].maxCount) best = int32_t(tag);
        }
        if (best < 0) break;
        placed[best] = true;
        const uint32_t perGroup = ValuesPerGroup(figures[best].code) ? ValuesPerGroup(figures[best].code) : 1u;
        // One bit is enough if the fullest entry has a single group. With two values per group, 2
        // values need one bit and 4 values need two.
        const uint32_t width = figures[best].maxCount / perGroup == 1 ? 1u : 2u;
        // A field does not straddle control bytes: if it does not fit, the current byte is closed
        // with an end mark and its spare bits stay unused.
        if (width > bitsFree) {
            ++controlBytes_;
            bitsFree = 8;
            tagTable_.push_back({0, 0, 0, 1});
        }
        // Fields fill the byte from its lowest bit. A one-bit tag first gets 0x01; a two-bit tag
        // after it, with 7 bits free, gets 3 << 1, which is 0x06.
        const uint32_t mask = ((1u << width) - 1u) << (8 - bitsFree);
        bitsFree -= width;
        tagTable_.push_back({uint8_t(best), uint8_t(perGroup), uint8_t(mask), 0});
    }
    // Closes the last control byte, so there is at least one even when no entry has values.
    ++controlBytes_;
    tagTable_.push_back({0, 0, 0, 1});

    // Twelve bytes of block header and four per table row, end marks included.
    const uint32_t length = 12 + 4 * uint32_t(tagTable_.size());
    if (length > kTagTableLimit || uint64_t(offset) + length > kIndexRecordLimit) {
        core::ReportError(kErrorMasterOverflow, status_);
        return true;
    }
    // Room for each tag with an end mark of its own, and one end mark more.
    uint8_t block[12 + 4 * (2 * (kMaxTagNumber + 1) + 1)];
    std::memcpy(block, "TAGX", 4);
    Put32At(block + 4, length);
    Put32At(block + 8, controlBytes_);
    uint32_t p = 12;
    for (const TagTableEntry& t : tagTable_) {
        block[p++] = t.tag, block[p++] = t.valuesPerGroup, block[p++] = t.mask, block[p++] = t.endFlag;
    }
    if (!record.PutBytes(offset, block, length)) {
        core::ReportError(kErrorMasterOverflow, status_);
        return true;
    }
    offset = PadToFour(offset + length);
    return false;
}

// --- Writing ---

uint32_t IndexBuilder::WrittenCodePage() const {
    // Collated keys outside code page 1252 are stored as units of characters, so UTF-16 is
    // declared even when the index was created for UTF-8.
    if (collated_ && unicodeKeys_) return uint32_t(core::kCodePageUtf16);
    return codePage_ < 0 ? 0xFFFFFFFFu : uint32_t(codePage_);
}

// Called after the records are written, when no further key can change oneByteKeys_.
void IndexBuilder::ReportKeyEncoding() {
    switch (int32_t(WrittenCodePage())) {
        case core::kCodePage1252: core::ReportInfo(kInfoWestern, status_); break;
        case core::kCodePageUtf8: core::ReportInfo(kInfoUtf8, status_); break;
        case core::kCodePageUtf16:
            core::ReportInfo(oneByteKeys_ ? kInfoSingleByteUtf16 : kInfoDoubleByteUtf16, status_);
            break;
        default: break;
    }
}

// Must agree with what WriteCollationBlocks writes, since the primary's entries are placed with
// this much room kept behind them. Five characters with one-byte keys take 12 bytes for 4 + 5 and
// 16 for 4 + 10, together 28.
uint32_t IndexBuilder::CollationBlockBytes() const {
    if (!collated_ || type_ != kIndexTypeTagged) return 0;
    if (unicodeKeys_) {
        const uint32_t count = table_ ? table_->count : 0;
        return PadToFour(4 + count * (oneByteKeys_ ? 1u : 2u)) + PadToFour(4 + 2 * count);
    }
    return 4 + 256 + 4 + 4 * kLigatureCount1252;
}

// Appends the tables that describe the key order and notes their places in the header area of the
// primary. Returns true on failure and moves offset past the blocks. An index that is not collated
// or not tagged has none, and that is no failure.
bool IndexBuilder::WriteCollationBlocks(IndexRecordBuffer& record, uint32_t& offset) {
    if (!collated_ || type_ != kIndexTypeTagged) return false;
    bool ok = true;
    if (unicodeKeys_) {
        if (!table_) return true;
        const uint32_t count = table_->count;
        // Two ORDT blocks follow: the rank of each table unit, then the character each unit stands
        // for. ranks_ must have been filled by RankCharacterTable, which BuildRecordRun calls
        // first.
        ok = ok && record.Put32(168, count) && record.Put32(172, offset) &&
             record.PutBytes(offset, reinterpret_cast<const uint8_t*>("ORDT"), 4);
        uint32_t p = offset + 4;
        for (uint32_t i = 0; i < count && ok; ++i) {
            if (oneByteKeys_) {
                // Ranks are as wide as the written keys, one byte or two; the characters in the
                // second block take two bytes in either case.
                const uint8_t low = uint8_t(ranks_[i]);
                ok = record.PutBytes(p, &low, 1);
                p += 1;
            } else {
                ok = record.Put16(p, ranks_[i]);
                p += 2;
            }
        }
        p = PadToFour(p);
        ok = ok && record.Put32(176, p) && record.PutBytes(p, reinterpret_cast<const uint8_t*>("ORDT"), 4);
        p += 4;
        for (uint32_t i = 0; i < count && ok; ++i, p += 2) ok = record.Put16(p, table_->characters[i]);
        offset = PadToFour(p);
        return !ok;
    }
    // For code page 1252 the fixed weights and the ligature table are written, the same tables the
    // comparator and InsertKey use.
    ok = record.Put32(40, offset) && record.PutBytes(offset, reinterpret_cast<const uint8_t*>("ORDT"), 4) &&
         record.PutBytes(offset + 4, kWeights1252, 256);
    uint32_t p = offset + 4 + 256;
    ok = ok && record.Put32(44, p) && record.Put32(48, kLigatureCount1252) &&
         record.PutBytes(p, reinterpret_cast<const uint8_t*>("LIGT"), 4);
    p += 4;
    for (uint32_t r = 0; r < kLigatureCount1252 && ok; ++r, p += 4) ok = record.PutBytes(p, kLigatures1252[r], 4);
    offset = PadToFour(p);
    return !ok;
}

namespace {

// Writes the header of a data record and its IDXT, and hands the record out.
std::vector<uint8_t> CloseDataRecord(IndexRecordBuffer& data, uint32_t type, uint32_t position,
                                     const std::vector<uint32_t>& offsets, bool& overflow) {
    // position is the end of the entries, where the IDXT starts; the header stores it together
    // with the number of entries.
    bool ok = data.PutBytes(0, reinterpret_cast<const uint8_t*>("INDX"), 4) && data.Put32(4, kIndexHeaderSize) &&
              data.Put32(8, type) && data.Put32(12, 1) && data.Put32(16, 0) && data.Put32(20, position) &&
              data.Put32(24, uint32_t(offsets.size())) && data.Put32(28, 0xFFFFFFFFu) &&
              data.Put32(32, 0xFFFFFFFFu) && data.PutBytes(position, reinterpret_cast<const uint8_t*>("IDXT"), 4);
    // One 16-bit offset per entry follows the IDXT mark, in key order.
    uint32_t p = position + 4;
    for (uint32_t offset : offsets) {
        ok = ok && data.Put16(p, offset);
        p += 2;
    }
    // The record is finished even after a failed write, so the caller has to look at overflow
    // before using it.
    overflow = !ok || PadToFour(p) > data.Allocation();
    return data.Finish(PadToFour(p));
}

}  // namespace

// Makes one record per arena block and copies each string to its own offset in it. The offsets
// AddString handed out earlier are valid only because this layout is kept. Returns true on
// failure; no strings means no records.
bool IndexBuilder::BuildStringRecords(std::vector<std::vector<uint8_t>>& run) const {
    if (strings_.NodeCount() == 0) return false;
    const core::StringArena& arena = strings_.Arena();
    const uint32_t blocks = arena.BlockCount();
    const size_t firstRecord = run.size();
    for (uint32_t b = 0; b < blocks; ++b) {
        // All blocks but the last count as full, so that the record of a block is at a fixed place
        // in the run.
        const uint32_t used = b + 1 < blocks ? arena.BlockSize() : arena.UsedInLastBlock();
        // Filled with zeros, so gaps between strings and the padding have a defined content.
        run.emplace_back(PadToFour(used), 0);
    }
    for (uint32_t node = 0; node < strings_.NodeCount(); ++node) {
        uint32_t length = 0, block = 0, offset = 0;
        const uint8_t* key = strings_.GetKey(int32_t(node), length);
        if (length == 0) continue;
        if (strings_.LocateKey(int32_t(node), block, offset) || block >= blocks) return true;
        std::vector<uint8_t>& record = run[firstRecord + block];
        // Widened to 64 bits so that the sum can't wrap and slip past the check.
        if (uint64_t(offset) + length > record.size()) return true;
        std::memcpy(record.data() + offset, key, length);
    }
    return false;
}

// Builds the whole run in memory: primary, data records, string records, then the run of the
// spell-check sub-index. Foreign links of this index must have been resolved by the caller, since
// they need a target. The passes add values to the entries, so a second call would add some of
// them twice.
bool IndexBuilder::BuildRecordRun(std::vector<std::vector<uint8_t>>& run) {
    // Ranks depend on the full set of characters, so they are computed once all keys are in.
    if (table_) RankCharacterTable(table_->characters, table_->folded, table_->count, ranks_);
    if (ResolveLocalLinks()) return true;
    if (spellIndex_ && FillSpellIndex()) return true;
    if (type_ != kIndexTypePlain && MarkSubentries()) {
        core::ReportError(kErrorInternalIndex, status_);
        return true;
    }

    std::vector<uint8_t> work(kEntryBufferSize, 0);
    IndexRecordBuffer primary;
    // The name lies directly behind the fixed header and the tag table behind the name.
    const uint32_t nameLength = type_ == kIndexTypeTagged ? uint32_t(name_.size()) : 0;
    if (nameLength > 0 && !primary.PutBytes(kIndexHeaderSize, name_.data(), nameLength)) {
        core::ReportError(kErrorMasterOverflow, status_);
        return true;
    }
    uint32_t primaryPos = kIndexHeaderSize + nameLength;
    // Comes after the passes above, because they add link, prefix and style values that need a
    // place in the tag table.
    if (WriteTagTable(primary, primaryPos)) return true;

    run.emplace_back();  // the primary record's place
    // What the primary needs to know of a data record: its last entry in key order and how many
    // entries it holds.
    struct DataRecordSummary {
        uint32_t lastEntry;
        uint32_t count;
    };
    std::vector<DataRecordSummary> summaries;
    IndexRecordBuffer data;
    uint32_t position = kIndexHeaderSize;
    std::vector<uint32_t> offsets;
    uint32_t lastEntry = 0;
    bool overflow = false;
    // Finishes the current data record and starts an empty one. It uses lastEntry, so it must be
    // called before the entry that did not fit is recorded there.
    auto closeData = [&]() {
        summaries.push_back({lastEntry, uint32_t(offsets.size())});
        run.push_back(CloseDataRecord(data, type_, position, offsets, overflow));
        data = IndexRecordBuffer();
        position = kIndexHeaderSize;
        offsets.clear();
    };
    for (uint32_t entry : KeyOrder()) {
        uint32_t length = 0;
        if (EncodeEntry(work.data(), int32_t(entry), length, false)) return true;
        // The IDXT grows by two bytes per entry, the one being placed included: the third entry of
        // a record needs 4 + 2 * 3 = 10.
        uint32_t idxt = 4 + 2 * (uint32_t(offsets.size()) + 1);
        if (uint64_t(position) + length + idxt > kIndexRecordLimit) {
            if (!offsets.empty()) {
                closeData();
                if (overflow) break;
                // In the new record the IDXT has just this one entry.
                idxt = 4 + 2;
            }
            // Tested again for an empty record: an entry that doesn't fit there will not fit
            // anywhere.
            if (uint64_t(position) + length + idxt > kIndexRecordLimit) {
                core::ReportError(kErrorEntryTooLarge, status_);
                return true;
            }
        }
        offsets.push_back(position);
        if (!data.PutBytes(position, work.data(), length)) {
            overflow = true;
            break;
        }
        position += length;
        lastEntry = entry;
    }
    // The last record is still open when the loop ends.
    if (!overflow) closeData();
    if (overflow) {
        core::ReportError(kErrorEntryTooLarge, status_);
        return true;
    }

    // The primary's entries: one per data record, the key part of its last
    // entry and its entry count. Everything still to come (IDXT, collation
    // and spell-check blocks) is counted before each one is placed.
    const uint32_t dataRecords = uint32_t(summaries.size());
    // The 3 is the most that padding the IDXT can take. Ten data records need 4 + 20 + 3 = 27
    // bytes plus the blocks.
    const uint32_t tail = 4 + 2 * dataRecords + 3 + CollationBlockBytes() + SpellBlockBytes();
    std::vector<uint32_t> primaryOffsets;
    for (const DataRecordSummary& summary : summaries) {
        uint32_t length = 0;
        if (EncodeEntry(work.data(), int32_t(summary.lastEntry), length, true)) return true;
        // The limit is raised by the same 3 that tail holds for padding. Each entry is a key part
        // followed by a two-byte entry count.
        if (uint64_t(primaryPos) + length + 2 + tail > kIndexRecordLimit + 3 ||
            !primary.PutBytes(primaryPos, work.data(), length) || !primary.Put16(primaryPos + length, summary.count)) {
            core::ReportError(kErrorMasterOverflow, status_);
            return true;
        }
        primaryOffsets.push_back(primaryPos);
        primaryPos += length + 2;
    }

    // Nothing but string records is added until the count is taken, so the difference in size is
    // their number.
    const size_t beforeStrings = run.size();
    if (BuildStringRecords(run)) {
        core::ReportError(kErrorRecordCreation, status_);
        return true;
    }
    const uint32_t stringRecords = uint32_t(run.size() - beforeStrings);

    // The spell-check sub-index follows the string records.
    uint32_t spellRecords = 0;
    if (spellIndex_ && spellIndex_->EntryCount() > 0) {
        std::vector<std::vector<uint8_t>> subRun;
        // The sub-index builds a complete run with its own primary, which is appended as a whole.
        if (spellIndex_->BuildRecordRun(subRun)) return true;
        spellRecords = uint32_t(subRun.size());
        for (auto& r : subRun) run.push_back(std::move(r));
    }

    // The primary's IDXT and blocks, then its header.
    const uint32_t idxtOffset = primaryPos;
    bool ok = primary.PutBytes(idxtOffset, reinterpret_cast<const uint8_t*>("IDXT"), 4);
    uint32_t p = idxtOffset + 4;
    for (uint32_t offset : primaryOffsets) {
        ok = ok && primary.Put16(p, offset);
        p += 2;
    }
    // The blocks start on a multiple of four, as CollationBlockBytes assumes in its sizes.
    p = PadToFour(p);
    // Both writers return true on failure, hence the negation; each moves p behind its blocks.
    ok = ok && !WriteCollationBlocks(primary, p) && !WriteSpellBlocks(primary, p);
    // Written last, as the counts and the IDXT offset are known only now. The fields used here do
    // not overlap the ones WriteCollationBlocks has set. The string and spell-check counts tell
    // where the parts of the run end.
    ok = ok && primary.PutBytes(0, reinterpret_cast<const uint8_t*>("INDX"), 4) &&
         primary.Put32(4, kIndexHeaderSize + nameLength) && primary.Put32(8, type_) && primary.Put32(12, 0) &&
         primary.Put32(16, 2) && primary.Put32(20, idxtOffset) && primary.Put32(24, dataRecords) &&
         primary.Put32(28, WrittenCodePage()) &&
         primary.Put32(32, language_ < 0 ? 0xFFFFFFFFu : uint32_t(language_)) && primary.Put32(36, EntryCount()) &&
         primary.Put32(52, stringRecords) && primary.Put32(56, spellRecords) && primary.Put32(160, exact_ ? 1 : 0) &&
         primary.Put32(164, oneByteKeys_ ? 1 : 0) && primary.Put32(180, kIndexHeaderSize) &&
         primary.Put32(184, nameLength);
    if (!ok || p > primary.Allocation()) {
        core::ReportError(kErrorMasterOverflow, status_);
        return true;
    }
    // Fills the place kept at the front of the run.
    run[0] = primary.Finish(p);
    return false;
}

// Returns the number of the first record, which is the primary, or -1 for failure or an empty
// index. The run is complete before the sink is touched, so an encoding failure leaves the sink as
// it was.
int32_t IndexBuilder::WriteRecords(IndexRecordSink& sink) {
    if (type_ != kIndexTypePlain && inconsistent_) return -1;
    if (EntryCount() == 0) return -1;
    const uint32_t first = sink.RecordCount();
    std::vector<std::vector<uint8_t>> run;
    if (BuildRecordRun(run)) return -1;
    for (const std::vector<uint8_t>& record : run) {
        if (!sink.AppendRecord(record)) {
            // Takes back the records already appended, so the sink does not keep part of an index.
            sink.DeleteFrom(first);
            core::ReportError(kErrorRecordCreation, status_);
            return -1;
        }
    }
    ReportKeyEncoding();
    return int32_t(first);
}

// --- Plain data ---

PlainIndexBuilder::PlainIndexBuilder(int32_t codePage) : IndexBuilder(codePage) { type_ = kIndexTypePlain; }

// Writes a two-byte length, high byte first, and the key: 300 bytes start with 0x01 0x2C. The
// key-only flag is ignored as there are no values, so the primary repeats the whole last key of
// each data record.
bool PlainIndexBuilder::EncodeEntry(uint8_t* buffer, int32_t entry, uint32_t& outLength, bool) {
    uint32_t length = 0;
    const uint8_t* key = GetKey(entry, length);
    if (length > kPlainKeyLimit) {
        core::ReportWarning(kWarningPlainStringTooLong, status_);
        length = kPlainKeyLimit;
    }
    buffer[0] = uint8_t(length >> 8);
    buffer[1] = uint8_t(length);
    if (length > 0) std::memcpy(buffer + 2, key, length);
    outLength = 2 + length;
    return false;
}

// Plain entries have no values, hence no tag table; the offset stays put and the primary's entries
// follow the header directly.
bool PlainIndexBuilder::WriteTagTable(IndexRecordBuffer&, uint32_t&) { return false; }

}  // namespace bookdb
