#pragma once
// Dictionary markup: elements with the prefix "idx" or "tei-ms" that mark
// dictionary entries inside the text. While a BookDocument writes a
// document, its dictionary handlers (DictionaryMarkup.cpp) turn every entry
// into entries of a named index of the builder's IndexSet:
//   - headwords (orth) become index entries: tag 1 (the entry's start in the
//     text) on the first, tag 22 (the first's entry) on the others; grammar
//     groups (gramgrp) become keys of the inflection index, tag 40 on the
//     headwords of their group;
//   - inflections: idx:infl groups of idx:iform forms become edit rules and
//     rule groups; an "infl" attribute lists forms that become suffix rules
//     and further keys whose tag 25 leads back to the headword;
//   - keys (idx:key) become entries of key indexes linked to the entry,
//     scriptable ones with a foreign-key tag back; "each-word" keys are cut
//     into words steered by the idx:exclude-keys and idx:compound-keys lists;
//   - sub-entries, strings (named properties), external sub-entries (entry
//     id references), scriptable entries (their span), short parts (tags 6
//     and 8), and entry ids.
// The markup elements leave the text (their content stays); "key" elements
// of any prefix too.
//
// The four position lists of the document (BookDocument.h) are named after
// their roles: short parts, scriptable entries, sub-entries and external
// references. Walks over an entry are iterative and do not enter nested
// entries, whose parts belong to them alone.
//
// Messages: errors 187, 188, 195-199, 206, 207 (and 20 for a bad node);
// warnings 64-67 and 83.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Stack.h"
#include "core/String.h"
#include "core/StringDictionary.h"

namespace convert {

class BookDocument;
struct PositionRecord;

// Fields of a position-list record (PositionRecord::words).
constexpr int32_t kRecordNode = 0;
constexpr int32_t kRecordEntry = 1;   // entry number (external references: reference number)
constexpr int32_t kRecordIndex = 2;   // index number (external references: name number)
constexpr int32_t kRecordStart = 3;
constexpr int32_t kRecordEnd = 4;
constexpr int32_t kRecordTag = 5;     // sub-entries: the property tag

// Tag codes set by the dictionary markup.
constexpr uint32_t kEntryStartTag = 0x101;
constexpr uint32_t kEntryLengthTag = 0x102;
constexpr uint32_t kFormatLabelTag = 0x105;
constexpr uint32_t kShortPartTag = 0x206;
constexpr uint32_t kWholeShortPartTag = 0x208;
constexpr uint32_t kFirstHeadwordTag = 0x116;
constexpr uint32_t kInflectedFormTag = 0x119;
constexpr uint32_t kGrammarGroupTag = 0x128;

// Messages.
constexpr int32_t kNodeMissingError = 20;
constexpr int32_t kIndexFailureError = 187;
constexpr int32_t kDuplicateEntryIdError = 188;
constexpr int32_t kNestedShortEntriesError = 195;
constexpr int32_t kUnnamedSubentryError = 196;
constexpr int32_t kExtendsMissingError = 197;
constexpr int32_t kStringAttributesError = 198;
constexpr int32_t kPropertyNameError = 199;
constexpr int32_t kFormatLabelError = 206;
constexpr int32_t kInconsistentExactError = 207;
constexpr int32_t kEmptyKeyWarning = 64;
constexpr int32_t kIformValueWarning = 65;
constexpr int32_t kEmptyInflectionsWarning = 66;
constexpr int32_t kEntryWithoutHeadwordWarning = 67;
constexpr int32_t kFormatLabelBlankWarning = 83;

// The idx:iform elements of the element a pull parse reads whole, folded
// out of the node arena as each closes (FoldInflectionForm): an entry of
// 200,000 forms then holds records of a few dozen bytes instead of three
// nodes each. Only what the inflection rules read is kept: the "value"
// and "name" bytes in the index's code page, the form's line and its place
// among the idx:infl element's remaining children.
struct FoldedForm {
    uint32_t value = 0;  // offset of the value's bytes in FoldedForms::bytes
    uint32_t valueLength = 0;
    uint32_t nameLength = 0;  // the name's bytes follow the value's
    int32_t line = 0;
    uint32_t slot = 0;  // the idx:infl element's children before it
    bool hasValue = false;  // a non-empty "value" attribute
};
struct FoldedForms {
    // The parse they belong to: its whole-read element and where it starts.
    uint32_t keptElement = 0xFFFFFFFF;
    uint32_t keptStart = 0;
    // The forms of each idx:infl element (its node and where it starts).
    struct Group {
        uint32_t infl = 0;
        uint32_t inflStart = 0;
        std::vector<uint32_t> forms;  // in document order
    };
    std::vector<Group> groups;
    std::unordered_map<uint64_t, uint32_t> groupOf;  // (infl, inflStart) -> its group
    std::vector<FoldedForm> forms;
    std::string bytes;
    uint32_t blankText = 0xFFFFFFFF;  // the text node that took the blanks between folded forms
    // Whether a style rule may apply to an idx:iform, checked against the
    // rule count it was found for.
    uint32_t rulesChecked = 0xFFFFFFFF;
    bool styled = true;

    void Clear() {
        blankText = 0xFFFFFFFF;
        groups.clear();
        groupOf.clear();
        forms.clear();
        bytes.clear();
    }
    // The group of an idx:infl element, null when none of its forms was
    // folded.
    const Group* Find(uint32_t infl, uint32_t inflStart) const {
        const auto found = groupOf.find(uint64_t(infl) << 32 | inflStart);
        return found == groupOf.end() ? nullptr : &groups[found->second];
    }
};

// What ParseEntryStyle finds in a "style" attribute.
struct EntryStyle {
    bool bold = false;
    bool italic = false;
    bool underlined = false;
    bool inactive = false;
    bool numbered = false;
};

// Splits the text at commas; each item, trimmed, that is "bold",
// "italic", "underlined", "inactive" or "numbered" sets that flag.
EntryStyle ParseEntryStyle(const std::string& text);

// Widens the short parts of an entry over the neighbouring stretches that
// hold no visible text and merges neighbours. `bytes` are the entry's
// `length` bytes as written at stream position `start`; the records' start
// and end words are stream positions. Records that are empty, or whose
// start or end was never set or lie the wrong way round, are removed.
void AdjustShortParts(const uint8_t* bytes, uint32_t length, int32_t start, core::Stack<PositionRecord>& parts);

// The tag that one short part of the list gets: tag 8 when it is the only
// one and covers the entry but for at most seven bytes, else tag 6.
uint32_t ShortPartTagCode(const PositionRecord& part, uint32_t partCount, int32_t entryLength);

// The keys of an "each-word" key text: its words, lower-cased; a word of
// the exclude list is skipped, a word of the compound list is held back
// and joined by one space to the next word in neither list; words still
// held back at the end are dropped. Lists hold lower-case bytes.
std::vector<std::string> EachWordKeys(const core::String& text, const core::StringDictionary& exclude,
                                      const core::StringDictionary& compound);

// Whether the element is an entry (idx:entry or tei-ms:entry).
bool IsEntryElement(const BookDocument& document, uint32_t node);
// Whether a stray end tag closes a dictionary element whose start tag the
// handlers drop (every one but an entry or a key list without an index
// set): such an end tag is not written either.
bool IsDroppedDictionaryEndTag(const BookDocument& document, uint32_t node, bool hasIndexSet);
// Whether the first entry element among the node's ancestors is `entry`.
// A node outside the arena reports error 20 on the document and answers
// false.
bool BelongsToEntry(BookDocument& document, uint32_t node, uint32_t entry);
// Whether no ancestor of the entry is an entry element; error 20 and false
// for a node outside the arena.
bool IsOutermostEntry(BookDocument& document, uint32_t entry);
// The element's first attribute of that name, else (with useText) all text
// below it; trimmed of blanks. Empty when there is neither.
core::String GetAttributeOrText(BookDocument& document, uint32_t element, const char16_t* name, bool useText);

}  // namespace convert
