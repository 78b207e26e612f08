#pragma once
// IndexBuilder: one index of the book while it is built. Its keys are a
// StringDictionary; every key has an entry (numbered by the key's node, for
// good) that carries typed values, "tags". A tag code is
// (values per group << 8) | tag number:
//   tags 1-20 and 69-108  plain values, kept on the entry at once;
//   tags 21-36            links to entries of the same index, resolved to
//                         key positions before writing;
//   tags 37-68            links to entries of another index, resolved by
//                         the owner (ResolveForeignLinks);
//   low byte 255          refused.
// At the end WriteRecords lays the index out as its primary record, data
// records ("INDX", "TAGX", "IDXT") and string records.
//
// Named and key indexes keep their keys in the collation's key form and
// order (Collation.h) and carry its tables in the primary record ("ORDT",
// "LIGT"); every other index keeps byte keys in byte order.
//
// An index whose entries ask for "wild" or "spell" owns a spell-check
// sub-index (SpellIndex.cpp): filled while the index is written with
// substring, per-character and (with "spell") phonetic keys linking to the
// main entries, and written right after the index's string records; the
// phonetic rules travel in the primary record ("SPL1".."SPL6").

#include <cstdint>
#include <memory>
#include <vector>

#include "bookdb/Collation.h"
#include "bookdb/IndexRecords.h"
#include "bookdb/IndexSpan.h"
#include "bookdb/PhoneticRules.h"
#include "core/ReportStatus.h"
#include "core/Storage.h"
#include "core/StringDictionary.h"

namespace core {
class String;
}

namespace bookdb {

struct SpellKeyCache;

constexpr uint32_t kMaxTagNumber = 108;
constexpr uint32_t kFirstLocalLinkTag = 21;
constexpr uint32_t kLastLocalLinkTag = 36;
constexpr uint32_t kFirstForeignLinkTag = 37;
constexpr uint32_t kLastForeignLinkTag = 68;
constexpr uint32_t kRefusedTag = 255;
constexpr uint32_t kMaxKeyBytes = 255;

constexpr uint32_t TagCode(uint32_t tag, uint32_t valuesPerGroup) { return (valuesPerGroup << 8) | tag; }
constexpr uint32_t TagNumber(uint32_t code) { return code & 0xFFu; }
constexpr uint32_t ValuesPerGroup(uint32_t code) { return (code >> 8) & 0xFFu; }

// One value group of an entry: a tag code and the values added under it
// while it was the entry's last code.
struct IndexValueGroup {
    uint32_t code = 0;
    std::vector<uint32_t> values;
};

// The entry record of one key.
struct IndexEntryRecord {
    // Groups, each stored as code, value count, values. The count makes the
    // list unambiguous for any value (a 0xFFFFFFFF value is a value).
    std::vector<uint32_t> values;
    uint32_t lastGroup = 0;  // offset of the last group in values
    uint32_t lastCode = 0;   // code of the last group opened; 0 none
    uint8_t level = 0;       // 0 main entry; else a sub-entry
    uint32_t style = 0;      // bits 0, 1, 3, 4; bits 5-8 the homograph field
    uint32_t masks[4] = {};  // one bit per tag held: 0-31, 32-63, 64-95, 96 up
};

// One entry of the "TAGX" block.
struct TagTableEntry {
    uint8_t tag = 0;
    uint8_t valuesPerGroup = 0;
    uint8_t mask = 0;
    uint8_t endFlag = 0;  // 1 closes a control byte (and the other fields are 0)
};

using IndexSpanList = core::Storage<IndexSpan>;

// A recorded link (tags 21-68): the entry that holds it and the entry
// number it names.
struct IndexLink {
    uint32_t entry = 0;
    uint32_t value = 0;
};

class IndexBuilder : public core::StringDictionary {
public:
    // The spell-check sub-index: no code page, no language.
    IndexBuilder();
    // Byte keys in byte order (naming, NCX, navigation, anchors, scripts).
    explicit IndexBuilder(int32_t codePage);
    // Collated keys (named and key indexes). A code page other than 1252,
    // 65001 and 65002 gives warning 116 and a Unicode index.
    IndexBuilder(int32_t codePage, int32_t language);
    ~IndexBuilder() override;

    // The inflection table makes its rule index type 2; set before any key.
    void SetType(uint32_t type) { type_ = type; }
    void SetName(const uint8_t* bytes, uint32_t n) { name_.assign(bytes, bytes + n); }

    int32_t CodePage() const { return codePage_; }
    int32_t Language() const { return language_; }
    // Whether keys are collated (named and key indexes).
    bool IsCollated() const { return collated_; }
    // Keys stored as one byte per character (Unicode indexes).
    bool HasOneByteKeys() const { return oneByteKeys_; }
    // The character table of a Unicode index, else null.
    const CharacterTable* Characters() const { return table_.get(); }
    // The key form of a key given in the index code page, as InsertKey
    // stores it (no warnings); the bytes come out in out.
    void KeyForm(const uint8_t* key, uint32_t length, std::vector<uint8_t>& out);
    uint32_t Type() const { return type_; }
    const std::vector<uint8_t>& Name() const { return name_; }
    uint32_t EntryCount() const { return NodeCount(); }
    bool IsExact() const { return exact_; }
    bool HasUnicodeKeys() const { return unicodeKeys_; }
    core::ReportStatus& Status() { return status_; }
    const core::ReportStatus& Status() const { return status_; }
    const core::StringDictionary& StringTable() const { return strings_; }
    IndexBuilder* SpellIndex() const { return spellIndex_.get(); }
    bool SpellFlag() const { return spell_; }
    // The phonetic rules loaded by "spell", else null.
    const PhoneticRules* Phonetics() const { return rules_ && rules_->loaded ? rules_.get() : nullptr; }

    // --- Keys and values (results named failure are true on failure) ---

    // Inserts a key given in the index code page (UTF-8 for a Unicode
    // index), turned into key form: byte and 1252 keys of 255 bytes or more
    // are cut to 255 (warning 112), 1252 ligatures expanded; Unicode keys go
    // through the character table (warning 113 past 127 units, error 253
    // when the table is full). With duplicate a new entry is made even
    // for an equal key. The entry's level is cleared and the tag value set.
    // Fails at once when values are missing for a non-zero tag code.
    bool InsertKey(bool duplicate, const uint32_t* values, uint32_t tagCode, int32_t* outEntry,
                   uint32_t keyLength, const uint8_t* key);
    // InsertKey for keys that may hold character references: cut to 255
    // bytes (warning 112), references decoded in the index code page
    // (warning 115 when one cannot be), then inserted. The converted
    // length comes back through convertedLength when asked.
    bool AddKey(uint32_t length, const uint8_t* key, bool duplicate, const uint32_t* values, uint32_t tagCode,
                int32_t* outEntry, uint32_t* convertedLength = nullptr);
    // AddKey without values: true when the entry is new; false when it
    // existed or the addition failed (outEntry -1 then).
    bool AddKeyReportNew(const uint8_t* key, uint32_t length, bool duplicate, int32_t& outEntry);

    // Tags 21-68 go to the tag's link list (first value only); 255 fails;
    // anything else goes to AddTagValues.
    bool SetTagValue(int32_t entry, const uint32_t* values, uint32_t tagCode);
    // Appends (code >> 8) values under the code, opening a new group when
    // the code differs from the entry's last one. Code 0 adds nothing.
    bool AddTagValues(int32_t entry, const uint32_t* values, uint32_t tagCode);
    bool TestTagBit(int32_t entry, uint32_t tag) const;

    void SetEntryStyle(int32_t entry, bool flagA, bool flagB, bool flagC, bool flagD, bool homograph);
    void SetEntryIndent(int32_t entry, uint8_t level);
    // True (inconsistent, nothing changed) when keys exist and the index is
    // not exact; else the index becomes exact.
    bool SetExact();
    // The "wild" and "spell" options of an entry (spell implies wild); error
    // 202 with a1, a2 when they differ from those of the first entry. The
    // first "spell" loads the phonetic rules of the index language (warning
    // 118 and English without a table of its own); failure when they are
    // invalid.
    bool SetSpellOptions(bool wild, bool spell, int32_t a1, int32_t a2);
    // The innermost spell-check sub-index's warning when it has one, else
    // this index's last warning.
    int32_t GetStatusCode() const;

    // --- The string table ---

    // The text converted to the index code page, length-prefixed; its
    // position (block << 16) + offset, or -1.
    int32_t AddString(const core::String& text);
    int32_t AddStringBytes(uint32_t length, const uint8_t* bytes);
    int32_t AddUnprefixedString(const core::String& text, uint32_t& byteLength);
    int32_t AddUnprefixedBytes(uint32_t length, const uint8_t* bytes);

    // --- Passes before writing ---

    // Entry numbers in ascending key order.
    std::vector<uint32_t> KeyOrder() const;
    // For every entry number its position in key order.
    std::vector<uint32_t> KeyPositions() const;
    // Resolves tags 21-36 into key positions; error 252 for a link to no entry.
    bool ResolveLocalLinks();
    // Resolves the link list of a tag 37-68 against the target index. An
    // entry number that the target lacks is error 252.
    bool ResolveForeignLinks(uint32_t tagCode, const IndexBuilder& target, bool sort, bool unique, bool limit);
    // Spans of this index (index == indexId) get their entry's key position.
    void RemapReferenceEntries(int32_t indexId, IndexSpanList& spans) const;
    // Sub-entry prefixes (tag 3) and homograph numbers with the style (tag 4).
    bool MarkSubentries();

    // --- Writing ---

    // Writes the index into the sink and answers its primary record's number,
    // or -1 (empty, inconsistent or failed; nothing stays in the sink then).
    int32_t WriteRecords(IndexRecordSink& sink);
    // Encodes one entry into buffer (kEntryBufferSize bytes); keyOnly stops
    // after the key. True on failure.
    virtual bool EncodeEntry(uint8_t* buffer, int32_t entry, uint32_t& outLength, bool keyOnly);
    // Computes the tag table from the entries and writes "TAGX" at offset,
    // advancing it past the block rounded up to 4. True on failure.
    virtual bool WriteTagTable(IndexRecordBuffer& record, uint32_t& offset);

    // --- Inspection ---

    const IndexEntryRecord* Entry(int32_t entry) const;
    // The entry's groups in the order they were opened.
    std::vector<IndexValueGroup> Groups(int32_t entry) const;
    // Every value of one tag number, in the order added.
    std::vector<uint32_t> TagValues(int32_t entry, uint32_t tag) const;
    const std::vector<IndexLink>& Links(uint32_t tag) const { return links_[tag - kFirstLocalLinkTag]; }
    // A reader that owns the links of a tag (21-68) reserves the ones it
    // added; LinksShared tells whether the list holds any others.
    void ReserveLinks(uint32_t tag) { reservedLinks_[tag - kFirstLocalLinkTag] = uint32_t(Links(tag).size()); }
    bool LinksShared(uint32_t tag) const {
        return Links(tag).size() != reservedLinks_[tag - kFirstLocalLinkTag];
    }
    const std::vector<TagTableEntry>& TagTable() const { return tagTable_; }
    uint32_t ControlByteCount() const { return controlBytes_; }

protected:
    // Figures of one tag in one entry.
    void TagFigures(const IndexEntryRecord& record, uint32_t tag, uint32_t& count, uint32_t& bytes) const;
    // Writes the key part (length byte and key) at buffer; its size.
    uint32_t WriteKeyPart(uint8_t* buffer, int32_t entry) const;

    core::ReportStatus status_;
    uint32_t type_ = kIndexTypeTagged;

private:
    void Initialise();
    IndexEntryRecord* MutableEntry(int32_t entry);
    bool EnsureEntryRecord(int32_t entry);
    // Fills the run of records of this index; true on failure.
    bool BuildRecordRun(std::vector<std::vector<uint8_t>>& run);
    bool BuildStringRecords(std::vector<std::vector<uint8_t>>& run) const;
    // The collation blocks of the primary record: their size and the writing
    // of them, with their header words; the same for the phonetic blocks.
    uint32_t CollationBlockBytes() const;
    bool WriteCollationBlocks(IndexRecordBuffer& record, uint32_t& offset);
    uint32_t SpellBlockBytes() const;
    bool WriteSpellBlocks(IndexRecordBuffer& record, uint32_t& offset);

    // The spell-check sub-index (SpellIndex.cpp), filled while writing:
    // per entry phonetic then substring keys, then the per-character keys,
    // then the sub-index's links resolved against this index.
    bool FillSpellIndex();
    bool AddPhoneticKeys(int32_t entry, const uint8_t* key, uint32_t length);
    bool AddSubstringKeys(int32_t entry, const uint8_t* key, uint32_t length);
    bool AddCharacterKeys();
    // Inserts a sub-index key of one or two characters (kind 0), or a
    // character with its position (kind 1 + 5 * side + position), once, and
    // adds the link or the flag; the cache of FillSpellIndex saves the
    // searches.
    bool AddWildKey(uint32_t kind, uint32_t first, int32_t second, int64_t value, bool positional);
    int32_t* SpellKeySlot(uint32_t kind, uint32_t first, int32_t second) const;
    // The sub-index's characters are one byte each unless this is a
    // Unicode index with two-byte keys.
    bool WideSpellCharacters() const { return collated_ && unicodeKeys_ && !oneByteKeys_; }
    // The headword as text, for messages.
    core::String HeadwordText(const uint8_t* key, uint32_t length) const;
    // The written key code page and the info that names the key encoding.
    uint32_t WrittenCodePage() const;
    void ReportKeyEncoding();

    int32_t codePage_ = -1;
    int32_t language_ = -1;
    std::vector<uint8_t> name_;
    bool collated_ = false;     // named and key indexes
    bool unicodeKeys_ = false;  // collated with a code page other than 1252
    bool oneByteKeys_ = false;
    bool exact_ = false;
    bool inconsistent_ = false;  // a key without its entry record
    bool spell_ = false;
    std::unique_ptr<IndexBuilder> spellIndex_;
    std::unique_ptr<PhoneticRules> rules_;
    SpellKeyCache* spellCache_ = nullptr;  // while FillSpellIndex runs
    std::unique_ptr<CharacterTable> table_;  // Unicode indexes
    uint16_t ranks_[kCharacterTableSize] = {};  // filled when written

    core::Storage<IndexEntryRecord> entries_{10};
    std::vector<IndexLink> links_[kLastForeignLinkTag - kFirstLocalLinkTag + 1];
    uint32_t localLinkCodes_[kLastLocalLinkTag - kFirstLocalLinkTag + 1] = {};
    uint32_t reservedLinks_[kLastForeignLinkTag - kFirstLocalLinkTag + 1] = {};
    core::StringDictionary strings_{kStringBlockSize};

    std::vector<TagTableEntry> tagTable_;
    uint32_t controlBytes_ = 0;
};

// A plain-data index (type 3): entries are 16-bit-length-prefixed data, no
// tag table and no name. Keys up to 64502 bytes.
class PlainIndexBuilder : public IndexBuilder {
public:
    explicit PlainIndexBuilder(int32_t codePage);
    // Keys longer than 64502 bytes give warning 114 and are cut.
    bool EncodeEntry(uint8_t* buffer, int32_t entry, uint32_t& outLength, bool keyOnly) override;
    bool WriteTagTable(IndexRecordBuffer& record, uint32_t& offset) override;
};

}  // namespace bookdb
