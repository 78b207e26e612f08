#pragma once
// The content converter's spelling of some index operations. The converter
// names or orders a few arguments differently from the index classes (and
// counts property kinds in its own way); these functions translate, so that
// no caller swaps two arguments of the same type by accident.

#include <cstdint>
#include <vector>

#include "bookdb/IndexSet.h"

namespace core {
class String;
}

namespace bookdb {

class BookWriter;

// Property kinds as the converter counts them: 0, 1 and 5 are plain named
// properties (tags 69-100), 4 external subentries (tags 101-108). 0 and the
// tag code, or the code to report (187 for an unknown kind).
int32_t AssignConverterPropertyTag(IndexSet& set, const uint8_t* name, uint32_t length, int32_t kind,
                                   int32_t& outTag, int32_t namedIndex);

// EntryIdTable::AddReference with (name number, extension flag) in the
// converter's order.
int32_t AddEntryReference(EntryIdTable& table, const uint8_t* id, uint32_t length, int32_t nameNode,
                          bool extension, int32_t start, int32_t& outRecord);
// EntryIdTable::SetReferenceEnd with (reference record, name number).
void SetEntryReferenceEnd(EntryIdTable& table, int32_t record, int32_t nameNode, int32_t end);

// IndexBuilder::InsertKey and AddKey with the key first; false on success.
bool InsertIndexKey(IndexBuilder& index, const uint8_t* key, uint32_t length, bool duplicates,
                    const uint32_t* values, uint32_t tagCode, int32_t* outEntry);
bool AddIndexKey(IndexBuilder& index, const uint8_t* key, uint32_t length, bool duplicates, const uint32_t* values,
                 uint32_t tagCode, int32_t* outEntry);
// IndexBuilder::SetTagValue with the values first.
bool SetIndexTagValue(IndexBuilder& index, const uint32_t* values, int32_t entry, uint32_t tagCode);
// IndexBuilder::SetSpellOptions with spell before wild.
bool SetIndexSpellOptions(IndexBuilder& index, bool spell, bool wild, int32_t line, int32_t file);
// IndexBuilder::AddStringBytes with the bytes first.
int32_t AddIndexStringBytes(IndexBuilder& index, const uint8_t* bytes, uint32_t length);

// Old-style inflection rules with the converter's flag: true when the form
// must not get a key of its own (no rule was stored for it).
bool AddInflectionSuffixRule(InflectionTable& table, const uint8_t* headword, uint32_t headwordLength,
                             const uint8_t* form, uint32_t formLength, bool& notToBeKeyed, int32_t group);
bool AddInflectionSuffixRuleForClosestBase(InflectionTable& table, const uint8_t* form, uint32_t formLength,
                                           const std::vector<const uint8_t*>& candidates,
                                           const std::vector<uint32_t>& lengths, bool& notToBeKeyed, int32_t group);

// The index phase against the book writer: writes every index into the
// writer's index store and hands it the thirteen record numbers. True on
// failure (also when the index store is gone).
bool BuildIndexes(IndexSet& set, BookWriter& writer, const core::String& defaultIndexName,
                  const core::String& defaultKeyName, IndexRecordNumbers& numbers);

}  // namespace bookdb
