#pragma once
// The attributes of the elements an HTML reader has met, kept as records of
// 16-bit words beside a store of shared text values, and the conversion of
// attribute texts into typed 32-bit values by attribute code (the codes of
// core/HtmlNames.h).
//
// A record starts at a word index: word 0 the element code, word 1 the
// record length in words in its high byte, word 2 reserved (0); then one
// pair per attribute (attribute code, index of the value). An attribute
// without a value word (flag kHtmlNameNoValue: the boolean ones) takes only
// its code. A record holds at most 255 words.

#include <cstdint>

#include "core/HtmlNames.h"
#include "core/Storage.h"
#include "core/WideString.h"

namespace script {

// The name flags live beside the name table in core.
using core::HtmlNameFlags;
using core::kHtmlNameNoValue;
using core::kHtmlNameReported;

// The typed value of an attribute text (already trimmed); false when the
// code has no typed form or the text does not fit it. Numbers that do not
// fit the bits their form leaves fail rather than wrap into the flag bits.
bool ConvertAttributeValue(int attributeCode, const core::WideString& text, uint32_t& value);

// Drops tab, LF, CR and space at both ends (U+00A0 stays).
core::WideString TrimAttributeBlanks(const core::WideString& text);

class AttributeStore {
public:
    AttributeStore() = default;
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;

    // Starts a record for the element code; its word index in `record`.
    // False when memory runs out.
    bool BeginRecord(uint16_t elementCode, uint32_t& record);
    // Adds an attribute to the record last begun; the value is ignored for
    // attributes without a value word. False when memory runs out, the
    // record is not the last one, or the record would pass 255 words.
    bool AddAttribute(uint32_t record, uint16_t attributeCode, const core::WideString& value);

    // The element code of a record; 0 for an index that holds none.
    uint16_t ElementCode(uint32_t record) const;
    // The record length in words; 0 for an index that holds none.
    uint32_t RecordLength(uint32_t record) const;

    // The value of the first pair with that code, shared with the store; an
    // attribute without a value word gives the empty text.
    bool FindText(uint32_t record, int attributeCode, core::WideString& text) const;
    // The trimmed text converted by ConvertAttributeValue.
    bool FindTyped(uint32_t record, int attributeCode, uint32_t& value) const;

    // Forgets every record from word index `record` on, with their values.
    void Truncate(uint32_t record);
    // Forgets every record and value.
    void Clear();
    uint32_t WordCount() const { return words_.Size(); }
    uint32_t ValueCount() const { return values_.Size(); }

private:
    bool PushWord(uint16_t word);
    uint16_t Word(uint32_t i) const { return *words_.Get(i); }
    // The word index of the first pair with that code, or UINT32_MAX.
    uint32_t FindPair(uint32_t record, int attributeCode) const;

    core::Storage<uint16_t> words_{6};
    core::Storage<core::WideString> values_{4};
    uint32_t lastRecord_ = UINT32_MAX;
};

}  // namespace script
