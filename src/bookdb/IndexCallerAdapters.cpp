/*
 * Forwards the converter's calls to IndexSet, EntryIdTable, IndexBuilder and InflectionTable with
 * the arguments put in the order those classes take. Three places do more than reorder: property
 * kinds are mapped, the inflection flag is inverted, and BuildIndexes turns signed record numbers
 * into the unsigned array the book writer receives. No state is kept here, so results follow the
 * called classes: the bool functions answer true on failure, and the tag and reference calls
 * answer 0 or a message code. BuildIndexes belongs after the other calls, because it writes what
 * they have put into the set.
 */
#include "bookdb/IndexCallerAdapters.h"

#include "bookdb/BookWriter.h"
#include "core/String.h"

namespace bookdb {

int32_t AssignConverterPropertyTag(IndexSet& set, const uint8_t* name, uint32_t length, int32_t kind,
                                   int32_t& outTag, int32_t namedIndex) {
    // Set before the switch so that an unknown kind leaves -1 and not the caller's old value.
    outTag = -1;
    int32_t type;
    switch (kind) {
        case 0:
        case 1:
        case 5: type = kPropertyValue; break;
        case 4: type = kPropertyExternalSubentry; break;
        default: return kErrorUnknownIndexFailure;
    }
    // The set also reports the number of the property; the converter has no use for it, so it ends
    // here.
    int32_t property = -1;
    return set.AssignPropertyTag(name, length, type, outTag, property, namedIndex);
}

int32_t AddEntryReference(EntryIdTable& table, const uint8_t* id, uint32_t length, int32_t nameNode,
                          bool extension, int32_t start, int32_t& outRecord) {
    return table.AddReference(id, length, extension, nameNode, start, outRecord);
}

void SetEntryReferenceEnd(EntryIdTable& table, int32_t record, int32_t nameNode, int32_t end) {
    table.SetReferenceEnd(nameNode, record, end);
}

bool InsertIndexKey(IndexBuilder& index, const uint8_t* key, uint32_t length, bool duplicates,
                    const uint32_t* values, uint32_t tagCode, int32_t* outEntry) {
    return index.InsertKey(duplicates, values, tagCode, outEntry, length, key);
}

bool AddIndexKey(IndexBuilder& index, const uint8_t* key, uint32_t length, bool duplicates, const uint32_t* values,
                 uint32_t tagCode, int32_t* outEntry) {
    return index.AddKey(length, key, duplicates, values, tagCode, outEntry);
}

bool SetIndexTagValue(IndexBuilder& index, const uint32_t* values, int32_t entry, uint32_t tagCode) {
    return index.SetTagValue(entry, values, tagCode);
}

bool SetIndexSpellOptions(IndexBuilder& index, bool spell, bool wild, int32_t line, int32_t file) {
    return index.SetSpellOptions(wild, spell, line, file);
}

int32_t AddIndexStringBytes(IndexBuilder& index, const uint8_t* bytes, uint32_t length) {
    return index.AddStringBytes(length, bytes);
}

// The table answers whether a rule was stored and the converter wants the opposite. Because stored
// starts as false, a call that fails without setting it also reports notToBeKeyed as true.
bool AddInflectionSuffixRule(InflectionTable& table, const uint8_t* headword, uint32_t headwordLength,
                             const uint8_t* form, uint32_t formLength, bool& notToBeKeyed, int32_t group) {
    bool stored = false;
    const bool failed = table.AddSuffixRule(headword, headwordLength, form, formLength, stored, group);
    notToBeKeyed = !stored;
    return failed;
}

bool AddInflectionSuffixRuleForClosestBase(InflectionTable& table, const uint8_t* form, uint32_t formLength,
                                           const std::vector<const uint8_t*>& candidates,
                                           const std::vector<uint32_t>& lengths, bool& notToBeKeyed, int32_t group) {
    bool stored = false;
    const bool failed = table.AddSuffixRuleForClosestBase(candidates, lengths, form, formLength, stored, group);
    notToBeKeyed = !stored;
    return failed;
}

bool BuildIndexes(IndexSet& set, BookWriter& writer, const core::String& defaultIndexName,
                  const core::String& defaultKeyName, IndexRecordNumbers& numbers) {
    numbers = IndexRecordNumbers();
    RecordStore* store = writer.Store(kIndexStore);
    if (!store) return true;
    RecordStoreSink sink(*store);
    // The numbers are handed to the writer below even when this fails; the result tells the caller
    // whether to rely on them.
    const bool failed = set.BuildIndexes(sink, defaultIndexName, defaultKeyName, numbers);
    // Any negative number becomes kNoRecord, while 0 is a valid record position and passes through
    // unchanged.
    auto field = [](int32_t record) { return record < 0 ? kNoRecord : uint32_t(record); };
    // The array starts uninitialized, so each field index below kIndexFieldCount needs its own
    // assignment here before the writer reads it.
    uint32_t records[kIndexFieldCount];
    records[kDefaultLookupIndex] = field(numbers.defaultLookup);
    records[kInflectionIndex] = field(numbers.inflection);
    records[kNamingIndex] = field(numbers.naming);
    records[kFirstKeyIndex] = field(numbers.firstKey);
    records[kDrugDefinitionsIndex] = field(numbers.drugDefinitions);
    records[kDrugInteractionsIndex] = field(numbers.drugInteractions);
    records[kMedicalInteractionsIndex] = field(numbers.medical);
    records[kExternalAnchorIndex] = field(numbers.externalAnchors);
    records[kScriptFunctionIndex] = field(numbers.scripts);
    records[kDefaultLookupKeyIndex] = field(numbers.defaultKey);
    records[kFifthIndex] = field(numbers.fifth);
    records[kNavigationIndex] = field(numbers.navigation);
    records[kNcxIndex] = field(numbers.ncx);
    writer.SetIndexRecords(records);
    return failed;
}

}  // namespace bookdb
