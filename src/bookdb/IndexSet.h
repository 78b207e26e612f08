#pragma once
// IndexSet: every index of one build. The content converter fills it while
// it converts (named dictionary indexes, key indexes, the table of contents
// "$NCX", the navigation index of anchors, the external-anchor and script
// indexes, inflections, drug tables, entry ids and their references), and
// BuildIndexes writes all of it once, in a fixed order, into the index store:
//   named indexes (the NCX index among them at its number), navigation index,
//   key indexes, inflection rules, naming index, drug tables, medical index,
//   fifth index, script functions, external anchors;
// each index followed by its string records and its spell-check sub-index.
//
// Tag numbers the set assigns (codes carry the value count in the high byte):
//   key link           37-68   in the key index, one per named index linked
//   foreign key        53-68   in the named index, one per key index used
//   property (type 3)  69-100  one value
//   ext. subentry (4)  101-108 two values

#include <cstdint>
#include <memory>
#include <vector>

#include "bookdb/IndexBuilder.h"
#include "bookdb/InflectionRules.h"
#include "core/ReportStatus.h"
#include "core/StringDictionary.h"

namespace core {
class String;
}

namespace bookdb {

// The record numbers (in the index store) that record 0 takes over; -1 when
// the index was not written.
struct IndexRecordNumbers {
    int32_t defaultLookup = -1;
    int32_t firstKey = -1;
    int32_t defaultKey = -1;
    int32_t inflection = -1;
    int32_t naming = -1;
    int32_t drugDefinitions = -1;
    int32_t drugInteractions = -1;
    int32_t medical = -1;
    int32_t fifth = -1;
    int32_t scripts = -1;
    int32_t externalAnchors = -1;
    int32_t ncx = -1;
    int32_t navigation = -1;
};

// Property kinds of AssignPropertyTag.
constexpr int32_t kPropertyValue = 3;             // <idx:subentry>, <idx:string>
constexpr int32_t kPropertyExternalSubentry = 4;  // <idx:ext-subentry>

// Where each entry id is defined and which references point at it.
class EntryIdTable : public core::StringDictionary {
public:
    struct Reference {
        int32_t keyNode = -1;  // name in the set's reference-key dictionary
        int32_t start = 0;
        int32_t length = -1;   // -1 until the end is known
        uint8_t extension = 0;
    };
    struct Record {
        uint32_t entry = 0;
        uint32_t index = 0;
        bool defined = false;
        std::vector<Reference> references;
    };

    // 0; 188 when the id is defined already; 187 on failure.
    int32_t DefineEntry(const uint8_t* id, uint32_t length, int32_t index, int32_t entry);
    // Adds a reference with length -1, creating the id's record when new;
    // 0 or 187.
    int32_t AddReference(const uint8_t* id, uint32_t length, bool extension, int32_t keyNode, int32_t start,
                         int32_t& outRecord);
    // Every reference of the record carrying that key gets end - start.
    void SetReferenceEnd(int32_t keyNode, int32_t record, int32_t end);

    const Record* RecordAt(int32_t node) const;

private:
    Record* Touch(const uint8_t* id, uint32_t length, int32_t& node);

    std::vector<Record> records_;
};

// Splits a comma-separated list, trims every item of blanks, lower-cases it
// and inserts its bytes (empty items are skipped).
void AddKeyList(const core::String& list, core::StringDictionary& dictionary);

class IndexSet {
public:
    IndexSet(int32_t codePage, int32_t language);
    ~IndexSet();
    IndexSet(const IndexSet&) = delete;
    IndexSet& operator=(const IndexSet&) = delete;

    core::ReportStatus& Status() { return status_; }
    int32_t CodePage() const { return codePage_; }
    int32_t Language() const { return language_; }

    // The named index of that name, created on first use; -1 on failure.
    int32_t GetOrAddIndex(const uint8_t* name, uint32_t length);
    // The table-of-contents index "$NCX" (byte keys, an empty own name).
    int32_t GetNcxIndex();
    // The key index of that name, created on first use, and in outTag the
    // key's link tag for the named index (37 up; error 209 past 68).
    int32_t GetOrAddKeyIndex(const uint8_t* keyName, uint32_t length, int32_t namedIndex, int32_t& outTag);
    // The foreign-key tag of the key index in the named index (53-68);
    // error 209 and -1 past 68.
    int32_t AssignForeignKeyTag(int32_t namedIndex, int32_t keyIndex);
    // The tag of a named property of kind 3 or 4 in a named index: 0 and
    // the tag code; 187, 200 (kind mismatch), 210 or 211 (limits) for the
    // caller to report.
    int32_t AssignPropertyTag(const uint8_t* name, uint32_t length, int32_t kind, int32_t& outTag,
                              int32_t& outProperty, int32_t namedIndex);
    int32_t InternReferenceKey(const uint8_t* bytes, uint32_t length);
    // Creates the medical interactions index and picks the two drug tables
    // (kind 1: the named index of that name, 2: the key index, else a new
    // table). True on failure.
    bool SetUpMedicalTables(const uint8_t* definitionsName, uint32_t definitionsLength, int32_t definitionsKind,
                            const uint8_t* interactionsName, uint32_t interactionsLength, int32_t interactionsKind,
                            int32_t codePage);
    // Appends a text range to the index span list; true on failure.
    bool AddPosition(int32_t start, int32_t length, int32_t index, int32_t entry);

    // The first warning of the indexes (named, key, then the fixed ones),
    // else the set's own last warning; 0 when nothing warned.
    int32_t FirstWarning() const;
    // The set's code page is 65001 or 65002 and it has named or key indexes.
    bool HasUnicodeIndexes() const;

    // The index phase: resolves every link, compiles inflections and writes
    // every index into the sink; true on failure. Record numbers come back
    // in numbers.
    bool BuildIndexes(IndexRecordSink& sink, const core::String& defaultIndexName,
                      const core::String& defaultKeyName, IndexRecordNumbers& numbers);

    uint32_t IndexCount() const { return uint32_t(indexes_.size()); }
    uint32_t KeyIndexCount() const { return uint32_t(keyIndexes_.size()); }
    IndexBuilder* Index(int32_t i) const;
    IndexBuilder* KeyIndex(int32_t i) const;
    IndexBuilder& NamingIndex() { return naming_; }
    InflectionTable& Inflections() { return inflections_; }
    IndexBuilder& ExternalAnchorIndex() { return externalAnchors_; }
    IndexBuilder& ScriptIndex() { return scripts_; }
    IndexBuilder& NavigationIndex() { return navigation_; }
    IndexBuilder& FifthIndex() { return fifth_; }
    IndexBuilder* DrugDefinitions() const { return drugDefinitions_; }
    IndexBuilder* DrugInteractions() const { return drugInteractions_; }
    PlainIndexBuilder* MedicalIndex() const { return medical_.get(); }
    // Whether SetUpMedicalTables merged the drug table into an existing
    // named or key index (false for a table of its own, or none).
    bool DrugDefinitionsMerged() const { return drugDefinitions_ && drugDefinitions_ != ownDefinitions_.get(); }
    bool DrugInteractionsMerged() const { return drugInteractions_ && drugInteractions_ != ownInteractions_.get(); }
    core::StringDictionary& ExcludeKeys() { return excludeKeys_; }
    core::StringDictionary& CompoundKeys() { return compoundKeys_; }
    core::StringDictionary& ReferenceKeys() { return referenceKeys_; }
    EntryIdTable& EntryIds() { return entryIds_; }
    IndexSpanList& Spans() { return spans_; }
    int32_t NcxIndexNumber() const { return ncx_; }

private:
    struct PropertyTag {
        int32_t type = -1;
        int32_t code = -1;
    };
    bool ResolveEntryReferences();
    int32_t NewIndex(core::StringDictionary& names, std::vector<std::unique_ptr<IndexBuilder>>& list,
                     const uint8_t* key, uint32_t keyLength, const uint8_t* name, uint32_t nameLength, bool collated);
    // Writes one of the fixed indexes (with its info when it has entries);
    // error 187 and stop when an index with entries was not written.
    int32_t WriteFixed(IndexBuilder& index, IndexRecordSink& sink, int32_t info, bool& stop);

    core::ReportStatus status_;
    int32_t codePage_;
    int32_t language_;
    std::vector<std::unique_ptr<IndexBuilder>> indexes_;
    std::vector<std::unique_ptr<IndexBuilder>> keyIndexes_;
    IndexBuilder naming_;
    InflectionTable inflections_;
    IndexBuilder externalAnchors_;
    IndexBuilder scripts_;
    IndexBuilder navigation_;
    IndexBuilder fifth_;
    int32_t ncx_ = -1;
    core::StringDictionary excludeKeys_;
    core::StringDictionary compoundKeys_;
    core::StringDictionary indexNames_;
    core::StringDictionary keyNames_;
    core::StringDictionary propertyNames_;
    std::vector<std::vector<int32_t>> keyTags_;         // [key index][named index] -> code
    std::vector<std::vector<int32_t>> foreignKeyTags_;  // [named index][key index] -> code
    std::vector<std::vector<PropertyTag>> propertyTags_;  // [property][named index]
    EntryIdTable entryIds_;
    core::StringDictionary referenceKeys_;
    IndexBuilder* drugDefinitions_ = nullptr;
    IndexBuilder* drugInteractions_ = nullptr;
    std::unique_ptr<IndexBuilder> ownDefinitions_;
    std::unique_ptr<IndexBuilder> ownInteractions_;
    std::unique_ptr<PlainIndexBuilder> medical_;
    IndexSpanList spans_{4};
};

}  // namespace bookdb
