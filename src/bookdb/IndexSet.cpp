/*
 * Collects the book's indexes while they are filled, then writes them with their cross-links in
 * one fixed sequence. Named indexes, key indexes and properties are numbered by name dictionaries,
 * and the tag tables are grids addressed by those numbers. References gathered by entry id become
 * tag values at the start of BuildIndexes. From there an index has its links resolved before it is
 * written, and the record numbers of written indexes flow into the naming index, which therefore
 * follows them. Messages gather in status_, and an error recorded there fails the build even if no
 * step reported failure.
 */
#include "bookdb/IndexSet.h"

#include <cstring>
#include <new>

#include "core/MessageArguments.h"
#include "core/String.h"

namespace bookdb {

namespace {

constexpr int32_t kErrorDuplicateEntryId = 188;
constexpr int32_t kErrorPropertyMismatch = 200;
constexpr int32_t kWarningDefaultIndexMissing = 107;
constexpr int32_t kWarningDefaultKeyMissing = 108;
constexpr int32_t kWarningUndefinedEntry = 119;
constexpr int32_t kWarningEmptyIndex = 120;
constexpr int32_t kInfoCompilingInflections = 10;
constexpr int32_t kInfoBuildingIndex = 15;
constexpr int32_t kInfoBuildingInflections = 16;
constexpr int32_t kInfoBuildingNaming = 17;
constexpr int32_t kInfoBuildingKeyIndex = 18;
constexpr int32_t kInfoBuildingMedical = 19;
constexpr int32_t kErrorMedicalTables = 212;
constexpr int32_t kInfoDefaultIndex = 25;
constexpr int32_t kInfoDefaultKey = 26;
constexpr int32_t kInfoDefinitionsSeparate = 70;
constexpr int32_t kInfoDefinitionsMerged = 71;
constexpr int32_t kInfoInteractionsSeparate = 72;
constexpr int32_t kInfoInteractionsMerged = 73;

// Key links count up from 37 on a key index and foreign keys from 53 on a named index; both stop
// at kLastForeignLinkTag. Properties have 69 to 100, which is 32 per named index, and external
// subentries 101 to 108, which is 8.
constexpr uint32_t kFirstKeyLinkTag = 37;
constexpr uint32_t kFirstForeignKeyTag = 53;
constexpr uint32_t kFirstPropertyTag = 69;
constexpr uint32_t kLastPropertyTag = 100;
constexpr uint32_t kFirstExternalSubentryTag = 101;
constexpr uint32_t kLastExternalSubentryTag = 108;

// Used with length 5, so the key is "$NCX" plus one zero byte. The zero keeps it apart from an
// index whose name is plainly "$NCX".
const uint8_t kNcxNameKey[6] = {'$', 'N', 'C', 'X', 0, 0};

// One row of a table of link tag codes, the table grown to `rows` rows and
// the row to `width` cells; a new cell is -1 (no tag yet).
std::vector<int32_t>& TagRow(std::vector<std::vector<int32_t>>& table, size_t rows, size_t row, size_t width) {
    // The table only grows here, so codes already assigned keep their cells. The returned
    // reference points into the table and is good only until the table grows again.
    if (table.size() < rows) table.resize(rows);
    std::vector<int32_t>& cells = table[row];
    if (cells.size() < width) cells.resize(width, -1);
    return cells;
}

// The code of the tag after the highest one in the row (the first is
// `first`). Key links live in the link range of the builder; past it they
// could not be resolved, so that is an error and -1.
int32_t NextLinkTag(const std::vector<int32_t>& row, uint32_t first, core::ReportStatus& status) {
    // Starting one below `first` makes an empty row yield `first` itself: for 53 the search starts
    // at 52 and gives 53; with 53 and 54 taken it gives 55. Cells hold whole tag codes, so the tag
    // number is extracted before comparing.
    uint32_t highest = first - 1;
    for (int32_t c : row)
        if (c != -1 && TagNumber(uint32_t(c)) > highest) highest = TagNumber(uint32_t(c));
    if (highest + 1 > kLastForeignLinkTag) {
        core::ReportError(kErrorForeignKeyLimit, status);
        return -1;
    }
    return int32_t(TagCode(highest + 1, 1));
}

bool IsBlankByte(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// A text's bytes in the set's code page.
std::vector<uint8_t> BytesIn(const core::String& text, int32_t codePage) {
    // Conversion works in place, hence the copy. A code page of 0 or less leaves the bytes as they
    // are.
    core::String copy(text);
    if (copy.Length() > 0 && codePage > 0 && copy.CodePage() != codePage) copy.ConvertToCodePage(codePage);
    const auto* p = reinterpret_cast<const uint8_t*>(copy.Buffer());
    return std::vector<uint8_t>(p, p + (p ? copy.Length() : 0));
}

// An empty text counts as blank too, so a missing default name and one made of spaces are treated
// alike.
bool IsBlank(const std::vector<uint8_t>& bytes) {
    for (uint8_t c : bytes)
        if (!IsBlankByte(c)) return false;
    return true;
}

// A message argument holding bytes of the code page.
int32_t TextArgument(const uint8_t* bytes, uint32_t length, int32_t codePage) {
    core::String text;
    text.SetBytesInCodePage(codePage, int32_t(length), bytes);
    return core::PutMessageArgument(text, 2);
}

int32_t TextArgument(const std::vector<uint8_t>& bytes, int32_t codePage) {
    return TextArgument(bytes.data(), uint32_t(bytes.size()), codePage);
}

}  // namespace

// --- Entry ids ---

EntryIdTable::Record* EntryIdTable::Touch(const uint8_t* id, uint32_t length, int32_t& node) {
    // An id gets its node at the first mention, by definition or by reference, so either may come
    // first. The node number is also the position in records_. The returned pointer is good only
    // until records_ grows again.
    bool added = false;
    node = Insert(id, length, added);
    if (node < 0) return nullptr;
    if (size_t(node) >= records_.size()) records_.resize(size_t(node) + 1);
    return &records_[size_t(node)];
}

// A second definition of an id is refused and the first one stays. References added before the
// definition are kept, since both calls reach the same record.
int32_t EntryIdTable::DefineEntry(const uint8_t* id, uint32_t length, int32_t index, int32_t entry) {
    int32_t node = -1;
    Record* record = Touch(id, length, node);
    if (!record) return kErrorUnknownIndexFailure;
    if (record->defined) return kErrorDuplicateEntryId;
    record->defined = true;
    record->index = uint32_t(index);
    record->entry = uint32_t(entry);
    return 0;
}

// outRecord receives the node of the id, which the caller passes to SetReferenceEnd once the end
// of the referenced range is known. The id need not be defined yet; that is checked in
// ResolveEntryReferences.
int32_t EntryIdTable::AddReference(const uint8_t* id, uint32_t length, bool extension, int32_t keyNode,
                                   int32_t start, int32_t& outRecord) {
    outRecord = -1;
    Record* record = Touch(id, length, outRecord);
    if (!record) return kErrorUnknownIndexFailure;
    Reference reference;
    reference.keyNode = keyNode;
    reference.start = start;
    reference.extension = extension ? 1 : 0;
    record->references.push_back(reference);
    return 0;
}

// The length is measured from the start of the matching reference: start 100 and end 140 give 40.
// A record number out of range, such as the -1 of a failed AddReference, is ignored.
void EntryIdTable::SetReferenceEnd(int32_t keyNode, int32_t record, int32_t end) {
    if (record < 0 || size_t(record) >= records_.size()) return;
    for (Reference& reference : records_[size_t(record)].references)
        if (reference.keyNode == keyNode) reference.length = end - reference.start;
}

const EntryIdTable::Record* EntryIdTable::RecordAt(int32_t node) const {
    if (node < 0 || size_t(node) >= records_.size()) return nullptr;
    return &records_[size_t(node)];
}

// Splits at commas, trims blanks and adds each piece in lower case: "A, b ,,C" adds "a", "b" and
// "c". Empty pieces are dropped.
void AddKeyList(const core::String& list, core::StringDictionary& dictionary) {
    core::String lowered(list);
    if (lowered.Length() == 0) return;
    lowered.ToLowerCase();
    const auto* p = reinterpret_cast<const uint8_t*>(lowered.Buffer());
    const uint32_t n = uint32_t(lowered.Length());
    uint32_t start = 0;
    // Runs up to and including n so that the end of the text closes the last piece as a comma
    // would. The i < n test keeps p[n] from being read.
    for (uint32_t i = 0; i <= n; ++i) {
        if (i < n && p[i] != ',') continue;
        uint32_t a = start, b = i;
        while (a < b && IsBlankByte(p[a])) ++a;
        while (b > a && IsBlankByte(p[b - 1])) --b;
        bool added = false;
        if (b > a) dictionary.Insert(p + a, b - a, added);
        start = i + 1;
    }
}

// --- The set ---

IndexSet::IndexSet(int32_t codePage, int32_t language)
    : codePage_(codePage),
      language_(language),
      naming_(codePage),
      inflections_(codePage),
      externalAnchors_(codePage),
      scripts_(codePage),
      navigation_(codePage),
      fifth_(codePage) {}

IndexSet::~IndexSet() = default;

// Any number is accepted and one out of range gives null, so callers can pass on the -1 of a
// failed lookup and test only the pointer.
IndexBuilder* IndexSet::Index(int32_t i) const {
    return i >= 0 && size_t(i) < indexes_.size() ? indexes_[size_t(i)].get() : nullptr;
}

IndexBuilder* IndexSet::KeyIndex(int32_t i) const {
    return i >= 0 && size_t(i) < keyIndexes_.size() ? keyIndexes_[size_t(i)].get() : nullptr;
}

// Keeps the dictionary and the list in step: the node number of a name is the position of its
// index in the list. A known key answers the existing number, a new one gets a builder appended,
// and -1 means failure.
int32_t IndexSet::NewIndex(core::StringDictionary& names, std::vector<std::unique_ptr<IndexBuilder>>& list,
                           const uint8_t* key, uint32_t keyLength, const uint8_t* name, uint32_t nameLength,
                           bool collated) {
    bool added = false;
    const int32_t node = names.Insert(key, keyLength, added);
    if (node < 0) return -1;
    // A name whose builder could not be allocated stays in the dictionary without an index. The
    // size test answers -1 for it and not a number past the end of the list.
    if (!added) return size_t(node) < list.size() ? node : -1;
    if (size_t(node) != list.size()) return -1;
    IndexBuilder* index = collated ? new (std::nothrow) IndexBuilder(codePage_, language_)
                                   : new (std::nothrow) IndexBuilder(codePage_);
    if (!index) return -1;
    index->SetName(name, nameLength);
    list.emplace_back(index);
    return node;
}

// keyTags_ and propertyTags_ have one column per named index and foreignKeyTags_ one row, so a new
// index widens all three. The new cells of keyTags_ must be -1, because 0 would pass for an
// assigned code.
int32_t IndexSet::GetOrAddIndex(const uint8_t* name, uint32_t length) {
    const int32_t number = NewIndex(indexNames_, indexes_, name, length, name, length, true);
    if (number >= 0) {
        for (auto& row : keyTags_)
            if (row.size() < indexes_.size()) row.resize(indexes_.size(), -1);
        for (auto& row : propertyTags_)
            if (row.size() < indexes_.size()) row.resize(indexes_.size());
        if (foreignKeyTags_.size() < indexes_.size()) foreignKeyTags_.resize(indexes_.size());
    }
    return number;
}

// The NCX index takes a number in indexes_ like a named index, so the tag tables grow with it.
// ncx_ remembers that number; BuildIndexes uses it to leave this index out of the default choice
// and the naming index. It gets no name and is not collated.
int32_t IndexSet::GetNcxIndex() {
    if (ncx_ >= 0) return ncx_;
    const int32_t number = NewIndex(indexNames_, indexes_, kNcxNameKey, 5, nullptr, 0, false);
    if (number < 0) return -1;
    for (auto& row : keyTags_) row.resize(indexes_.size(), -1);
    for (auto& row : propertyTags_) row.resize(indexes_.size());
    foreignKeyTags_.resize(indexes_.size());
    ncx_ = number;
    return ncx_;
}

// Finds or adds the key index and the tag by which its entries link to the given named index.
// There is one tag per pair: the first named index used with a key gets 37, the second 38, and a
// repeated call answers the same tag. When the range is used up the result is -1, although the key
// index itself has been added.
int32_t IndexSet::GetOrAddKeyIndex(const uint8_t* keyName, uint32_t length, int32_t namedIndex, int32_t& outTag) {
    outTag = -1;
    if (!Index(namedIndex)) return -1;
    const int32_t key = NewIndex(keyNames_, keyIndexes_, keyName, length, keyName, length, true);
    if (key < 0) return -1;
    std::vector<int32_t>& tags = TagRow(keyTags_, keyIndexes_.size(), size_t(key), indexes_.size());
    int32_t& code = tags[size_t(namedIndex)];
    if (code == -1) {
        const int32_t next = NextLinkTag(tags, kFirstKeyLinkTag, status_);
        if (next < 0) return -1;
        code = next;
    }
    outTag = code;
    return key;
}

// The opposite direction to GetOrAddKeyIndex: the tag by which entries of a named index refer to a
// key index, starting at 53. A failed assignment leaves the cell at -1, so the next call tries
// again.
int32_t IndexSet::AssignForeignKeyTag(int32_t namedIndex, int32_t keyIndex) {
    if (!Index(namedIndex) || !KeyIndex(keyIndex)) return -1;
    std::vector<int32_t>& tags = TagRow(foreignKeyTags_, indexes_.size(), size_t(namedIndex), keyIndexes_.size());
    int32_t& code = tags[size_t(keyIndex)];
    if (code == -1) code = NextLinkTag(tags, kFirstForeignKeyTag, status_);
    return code;
}

int32_t IndexSet::AssignPropertyTag(const uint8_t* name, uint32_t length, int32_t kind, int32_t& outTag,
                                    int32_t& outProperty, int32_t namedIndex) {
    outTag = -1;
    outProperty = -1;
    if (!Index(namedIndex) || (kind != kPropertyValue && kind != kPropertyExternalSubentry))
        return kErrorUnknownIndexFailure;
    bool added = false;
    const int32_t property = propertyNames_.Insert(name, length, added);
    if (property < 0) return kErrorUnknownIndexFailure;
    if (propertyTags_.size() <= size_t(property)) propertyTags_.resize(size_t(property) + 1);
    // Each row must be as wide as the list of indexes, because the search below reads the
    // namedIndex column of every row.
    for (auto& row : propertyTags_)
        if (row.size() < indexes_.size()) row.resize(indexes_.size());
    outProperty = property;
    PropertyTag& slot = propertyTags_[size_t(property)][size_t(namedIndex)];
    // Within one named index a property has one kind for good. Asking again with the same kind
    // answers the same code; with the other kind it is an error, though outProperty is already
    // set.
    if (slot.type != -1) {
        if (slot.type != kind) return kErrorPropertyMismatch;
        outTag = slot.code;
        return 0;
    }
    const bool external = kind == kPropertyExternalSubentry;
    // The search runs down the column of this named index, over all properties of the same kind.
    // With 69 and 70 taken the next is 71; once 100 is taken, 101 exceeds the range and the limit
    // error is returned with the slot still free.
    uint32_t highest = (external ? kFirstExternalSubentryTag : kFirstPropertyTag) - 1;
    for (const auto& row : propertyTags_) {
        const PropertyTag& other = row[size_t(namedIndex)];
        if (other.type == kind && TagNumber(uint32_t(other.code)) > highest) highest = TagNumber(uint32_t(other.code));
    }
    if (highest + 1 > (external ? kLastExternalSubentryTag : kLastPropertyTag))
        return external ? kErrorExternalSubentryLimit : kErrorPropertyLimit;
    slot.type = kind;
    // An external subentry carries two values, start and length, and a plain property one; the
    // second argument of TagCode says so.
    slot.code = int32_t(TagCode(highest + 1, external ? 2 : 1));
    outTag = slot.code;
    return 0;
}

// The number answered is the key node that a reference stores; ResolveEntryReferences turns it
// back into the property name.
int32_t IndexSet::InternReferenceKey(const uint8_t* bytes, uint32_t length) {
    bool added = false;
    return referenceKeys_.Insert(bytes, length, added);
}

// Kind 1 looks for the table's name among the named indexes and kind 2 among the key indexes. A
// match merges the drug table into that index; any other kind or an unknown name creates a
// separate one. The index to merge into must therefore exist before this call. Answers true when
// an allocation failed.
bool IndexSet::SetUpMedicalTables(const uint8_t* definitionsName, uint32_t definitionsLength, int32_t definitionsKind,
                                  const uint8_t* interactionsName, uint32_t interactionsLength,
                                  int32_t interactionsKind, int32_t codePage) {
    medical_.reset(new (std::nothrow) PlainIndexBuilder(codePage));
    if (!medical_) return true;
    // A found index is only borrowed, while a new one is held by `own`. The borrowed pointer stays
    // good when the lists grow, since they hold their builders through unique_ptr.
    auto pick = [&](const uint8_t* name, uint32_t length, int32_t kind, std::unique_ptr<IndexBuilder>& own,
                    int32_t mergedInfo, int32_t separateInfo) -> IndexBuilder* {
        IndexBuilder* found = nullptr;
        if (kind == 1) found = Index(indexNames_.Find(name, length));
        if (kind == 2) found = KeyIndex(keyNames_.Find(name, length));
        if (found) {
            core::ReportInfo(mergedInfo, status_);
            return found;
        }
        own.reset(new (std::nothrow) IndexBuilder(codePage));
        if (own) core::ReportInfo(separateInfo, status_);
        return own.get();
    };
    drugDefinitions_ = pick(definitionsName, definitionsLength, definitionsKind, ownDefinitions_,
                            kInfoDefinitionsMerged, kInfoDefinitionsSeparate);
    drugInteractions_ = pick(interactionsName, interactionsLength, interactionsKind, ownInteractions_,
                             kInfoInteractionsMerged, kInfoInteractionsSeparate);
    return !drugDefinitions_ || !drugInteractions_;
}

// index is the number of a named index, or -2 for the navigation index and -3 for the NCX index.
// Step 7 of BuildIndexes replaces it with a record number. Answers true on failure.
bool IndexSet::AddPosition(int32_t start, int32_t length, int32_t index, int32_t entry) {
    IndexSpan span;
    span.start = start;
    span.length = length;
    span.index = index;
    span.entry = entry;
    return spans_.PushBack(span) < 0;
}

// The first nonzero code wins, asked in the order named indexes, key indexes, fixed indexes,
// inflection table and the set itself; 0 means there is none.
int32_t IndexSet::FirstWarning() const {
    for (const auto& index : indexes_)
        if (int32_t w = index->GetStatusCode()) return w;
    for (const auto& index : keyIndexes_)
        if (int32_t w = index->GetStatusCode()) return w;
    const IndexBuilder* fixed[] = {&naming_, &inflections_.RuleIndex(), &externalAnchors_, &scripts_, &navigation_,
                                   &fifth_, ownDefinitions_.get(), ownInteractions_.get(), medical_.get()};
    // The separate drug tables and the medical index may not exist, hence the null test.
    for (const IndexBuilder* index : fixed)
        if (index)
            if (int32_t w = index->GetStatusCode()) return w;
    if (int32_t w = const_cast<InflectionTable&>(inflections_).Status().lastWarning) return w;
    return status_.lastWarning;
}

// Only named and key indexes count; the fixed ones exist in every set.
bool IndexSet::HasUnicodeIndexes() const {
    return (codePage_ == 65001 || codePage_ == 65002) && (!indexes_.empty() || !keyIndexes_.empty());
}

// --- The index phase ---

bool IndexSet::ResolveEntryReferences() {
    // Each reference to an id becomes a tag value on the entry that defines the id, under a
    // property tag named by the reference's key. A failing reference is reported and the loop goes
    // on, so one run shows the problems of all of them.
    bool failed = false;
    for (uint32_t node = 0; node < entryIds_.NodeCount(); ++node) {
        const EntryIdTable::Record* record = entryIds_.RecordAt(int32_t(node));
        if (!record) continue;
        for (const EntryIdTable::Reference& reference : record->references) {
            if (!record->defined) {
                uint32_t length = 0;
                const uint8_t* id = entryIds_.GetKey(int32_t(node), length);
                // A reference to an id that was never defined is only a warning, given once per
                // reference, and does not fail the build.
                core::ReportWarning(kWarningUndefinedEntry, status_, TextArgument(id, length, codePage_));
                continue;
            }
            const int32_t kind = reference.extension ? kPropertyExternalSubentry : kPropertyValue;
            uint32_t nameLength = 0;
            const uint8_t* name = referenceKeys_.GetKey(reference.keyNode, nameLength);
            int32_t tag = -1, property = -1;
            // The tag is looked up in the index that defines the id, so the same key can have
            // different tags in two indexes. It may be assigned here for the first time and so can
            // hit the tag limits.
            const int32_t code =
                AssignPropertyTag(name, nameLength, kind, tag, property, int32_t(record->index));
            if (code != 0) {
                core::ReportError(code, status_);
                failed = true;
                continue;
            }
            IndexBuilder* index = Index(int32_t(record->index));
            bool addFailed;
            if (kind == kPropertyExternalSubentry) {
                // A length of -1 is taken as an end that was never set. A length of 0 is valid: it
                // gets its tag value below but no span.
                if (reference.length == -1) {
                    core::ReportError(kErrorInternalIndex, status_);
                    failed = true;
                    continue;
                }
                const uint32_t values[2] = {uint32_t(reference.start), uint32_t(reference.length)};
                addFailed = index->SetTagValue(int32_t(record->entry), values, uint32_t(tag));
                if (!addFailed && reference.length != 0)
                    addFailed = AddPosition(reference.start, reference.length, int32_t(record->index),
                                            int32_t(record->entry));
            } else {
                const uint32_t value = uint32_t(reference.start);
                addFailed = index->SetTagValue(int32_t(record->entry), &value, uint32_t(tag));
            }
            if (addFailed) {
                core::ReportError(kErrorInternalIndex, status_);
                failed = true;
            }
        }
    }
    return failed;
}

// An empty index may have no record, so a negative number counts as failure only if there are
// entries. stop is set but never cleared here, which lets the caller pass one flag through several
// calls. An info of 0 writes without a message.
int32_t IndexSet::WriteFixed(IndexBuilder& index, IndexRecordSink& sink, int32_t info, bool& stop) {
    if (info != 0 && index.EntryCount() > 0) core::ReportInfo(info, status_, int32_t(sink.RecordCount()));
    const int32_t record = index.WriteRecords(sink);
    if (record < 0 && index.EntryCount() > 0) {
        core::ReportError(kErrorUnknownIndexFailure, status_);
        stop = true;
    }
    return record;
}

// Answers true on failure. Some failures return at once; others only set `failed`, so that later
// steps still run and report. After a failure the caller must not take the numbers as complete.
bool IndexSet::BuildIndexes(IndexRecordSink& sink, const core::String& defaultIndexName,
                            const core::String& defaultKeyName, IndexRecordNumbers& numbers) {
    numbers = IndexRecordNumbers();
    // Has to come first: it adds tag values to entries that are written below, and it can assign
    // property tags that step 11 lists.
    bool failed = ResolveEntryReferences();

    // 1-2: inflections and drug-table links.
    core::ReportInfo(kInfoCompilingInflections, status_);
    std::vector<IndexBuilder*> named;
    for (auto& index : indexes_) named.push_back(index.get());
    // The |= form always runs the call, where || would skip it after an earlier failure and lose
    // its messages.
    failed |= inflections_.CompileOldRules();
    failed |= inflections_.CompileNewRules(named);
    // A drug table merged into an index whose entries use the drug link tag
    // for other links (inflections or key links) cannot be resolved: one
    // kind of link would be read against the other's index.
    const bool definitionsMerged = DrugDefinitionsMerged();
    const bool interactionsMerged = DrugInteractionsMerged();
    // On a named index tag 40 also links to the inflection rules, and 37 is the first key link tag
    // of a key index; those are the clashes tested for.
    if ((definitionsMerged && drugDefinitions_->LinksShared(40)) ||
        (interactionsMerged && drugInteractions_->LinksShared(37))) {
        core::ReportError(kErrorMedicalTables, status_);
        return true;
    }
    // The tables form a chain: definitions point to interactions by tag 40, interactions to the
    // medical index by tag 37. This is done now because a merged table is written together with
    // its host index in step 4 or 8.
    if (drugDefinitions_ && drugInteractions_)
        failed |= drugDefinitions_->ResolveForeignLinks(TagCode(40, 1), *drugInteractions_, false, false, false);
    if (drugInteractions_ && medical_)
        failed |= drugInteractions_->ResolveForeignLinks(TagCode(37, 1), *medical_, false, false, false);
    if (failed) {
        core::ReportError(kErrorUnknownIndexFailure, status_);
        return true;
    }
    // 3: errors recorded while the indexes were filled.
    for (const auto* list : {&indexes_, &keyIndexes_})
        for (const auto& index : *list)
            if (index->Status().lastError != 0) {
                // Stops the build before the first record has been written.
                core::ReportError(kErrorFatalIndexing, status_);
                return true;
            }

    // 4: the named indexes, the NCX index among them.
    const std::vector<uint8_t> defaultName = BytesIn(defaultIndexName, codePage_);
    const bool hasDefaultName = !IsBlank(defaultName);
    // namedRecord stays -1 for an index without records, and namingEntry also for the NCX index.
    // Later steps skip those entries by testing for a negative number.
    std::vector<int32_t> namedRecord(indexes_.size(), -1), namingEntry(indexes_.size(), -1);
    int32_t defaultIndex = -1, unnamedIndex = -1;
    bool defaultMatched = false;
    IndexBuilder* const ruleIndex = &inflections_.RuleIndex();
    for (size_t f = 0; f < indexes_.size(); ++f) {
        IndexBuilder& index = *indexes_[f];
        // All links of this index are resolved before it is written: tags 40 and 42 against the
        // inflection rules, 41 against fifth_, and the foreign key tags against their key indexes.
        failed |= index.ResolveForeignLinks(TagCode(40, 1), *ruleIndex, true, true, false);
        failed |= index.ResolveForeignLinks(TagCode(42, 1), *ruleIndex, false, false, false);
        failed |= index.ResolveForeignLinks(TagCode(41, 1), fifth_, false, false, false);
        if (f < foreignKeyTags_.size())
            for (size_t j = 0; j < foreignKeyTags_[f].size(); ++j)
                if (foreignKeyTags_[f][j] != -1)
                    failed |= index.ResolveForeignLinks(uint32_t(foreignKeyTags_[f][j]), *keyIndexes_[j], false,
                                                        false, false);
        core::ReportInfo(kInfoBuildingIndex, status_, int32_t(sink.RecordCount()),
                         TextArgument(index.Name(), codePage_));
        const int32_t record = index.WriteRecords(sink);
        // An index without entries is passed over with a warning and keeps -1 as its record. One
        // that has entries but yields no record ends the build.
        if (record < 0) {
            if (index.EntryCount() > 0) {
                core::ReportError(kErrorUnknownIndexFailure, status_);
                return true;
            }
            core::ReportWarning(kWarningEmptyIndex, status_);
            continue;
        }
        namedRecord[f] = record;
        const bool isNcx = int32_t(f) == ncx_;
        // The first index written is the provisional default until one with the wanted name turns
        // up. With "a", "b", "c" and default name "c", defaultIndex is 0 and then 2; if no name
        // matches, it stays 0.
        if (!isNcx) {
            if (index.Name().empty()) unnamedIndex = int32_t(f);
            if (hasDefaultName && index.Name() == defaultName) {
                defaultIndex = int32_t(f);
                defaultMatched = true;
            } else if (!defaultMatched && defaultIndex < 0) {
                defaultIndex = int32_t(f);  // provisional
            }
        }
        // A merged drug table has no record of its own, so it answers the one of its host index.
        if (&index == drugDefinitions_) numbers.drugDefinitions = record;
        if (&index == drugInteractions_) numbers.drugInteractions = record;
        if (isNcx) {
            numbers.ncx = record;
            continue;
        }
        const uint32_t value = uint32_t(record);
        int32_t entry = -1;
        // The naming entry holds the record number under tag 1. The entry number is kept because
        // step 10 adds the foreign keys to it.
        if (naming_.InsertKey(false, &value, TagCode(1, 1), &entry, uint32_t(index.Name().size()),
                              index.Name().data())) {
            failed = true;
        }
        namingEntry[f] = entry;
    }

    // 5: the default lookup index.
    if (hasDefaultName && !defaultMatched)
        core::ReportWarning(kWarningDefaultIndexMissing, status_, TextArgument(defaultName, codePage_));
    if (defaultIndex >= 0) {
        // This error does not stop the build here, but it stays in status_ and makes the final
        // check fail.
        if (unnamedIndex >= 0 && unnamedIndex != defaultIndex) core::ReportError(kErrorUnnamedNotDefault, status_);
        core::ReportInfo(kInfoDefaultIndex, status_, TextArgument(indexes_[size_t(defaultIndex)]->Name(), codePage_));
        numbers.defaultLookup = namedRecord[size_t(defaultIndex)];
    }

    // 6: the navigation index.
    bool stop = false;
    // Written before step 7, which needs this record number for the spans marked -2.
    numbers.navigation = WriteFixed(navigation_, sink, 0, stop);
    if (stop) return true;

    // 7: index spans get key positions and record numbers.
    if (spans_.Size() > 0) {
        // Must run before the loop that follows: these calls pass the number an index had when its
        // spans were added, and the loop overwrites that number in the spans.
        for (size_t f = 0; f < indexes_.size(); ++f) indexes_[f]->RemapReferenceEntries(int32_t(f), spans_);
        navigation_.RemapReferenceEntries(-2, spans_);
        for (uint32_t i = 0; i < spans_.Size(); ++i) {
            IndexSpan* span = spans_.Get(i);
            // The set's own numbering becomes record numbers: if named index 0 was written at
            // record 4, a span with index 0 gets 4. An index without records passes on its -1, and
            // an unknown number becomes -1 too.
            if (span->index == -3) span->index = numbers.ncx;
            else if (span->index == -2) span->index = numbers.navigation;
            else if (span->index >= 0 && size_t(span->index) < namedRecord.size()) span->index = namedRecord[size_t(span->index)];
            else span->index = -1;
        }
    }

    // 8: the key indexes.
    const std::vector<uint8_t> defaultKey = BytesIn(defaultKeyName, codePage_);
    const bool hasDefaultKey = !IsBlank(defaultKey);
    std::vector<int32_t> keyNamingEntry(keyIndexes_.size(), -1);
    bool defaultKeyFound = false;
    for (size_t j = 0; j < keyIndexes_.size(); ++j) {
        IndexBuilder& key = *keyIndexes_[j];
        // Stands in for a key index without a row of tags, so that the loops below need no
        // separate check.
        const std::vector<int32_t> noTags;
        const std::vector<int32_t>& tags = j < keyTags_.size() ? keyTags_[j] : noTags;
        for (size_t i = 0; i < tags.size(); ++i)
            if (tags[i] != -1) failed |= key.ResolveForeignLinks(uint32_t(tags[i]), *indexes_[i], true, true, false);
        core::ReportInfo(kInfoBuildingKeyIndex, status_, int32_t(sink.RecordCount()),
                         TextArgument(key.Name(), codePage_));
        const int32_t record = key.WriteRecords(sink);
        // Stricter than for named indexes: a key index without a record ends the build even when
        // it has no entries.
        if (record < 0) {
            core::ReportError(kErrorUnknownIndexFailure, status_);
            return true;
        }
        if (j == 0) numbers.firstKey = record;
        if (hasDefaultKey && key.Name() == defaultKey) {
            numbers.defaultKey = record;
            defaultKeyFound = true;
        }
        if (&key == drugDefinitions_) numbers.drugDefinitions = record;
        if (&key == drugInteractions_) numbers.drugInteractions = record;
        const uint32_t value = uint32_t(record);
        int32_t entry = -1;
        uint32_t nameLength = uint32_t(key.Name().size());
        // Only the key in the naming index is shortened; the key index keeps its full name, and
        // the comparison with the default key above used it.
        if (nameLength > kMaxKeyBytes) {
            core::ReportWarning(kWarningKeyTooLong, status_);
            nameLength = kMaxKeyBytes;
        }
        failed |= naming_.InsertKey(false, &value, TagCode(2, 1), &entry, nameLength, key.Name().data());
        keyNamingEntry[j] = entry;
        // Each pair tells which named index a link tag leads to: tag 37 to an index at record 5 is
        // stored as 5, 37 under tag 6. The named indexes must be written already, and those
        // without records are left out.
        for (size_t i = 0; i < tags.size() && entry >= 0; ++i) {
            if (tags[i] == -1 || namedRecord[i] < 0) continue;
            const uint32_t pair[2] = {uint32_t(namedRecord[i]), TagNumber(uint32_t(tags[i]))};
            failed |= naming_.AddTagValues(entry, pair, TagCode(6, 2));
        }
    }

    // 9: the default lookup key.
    if (!keyIndexes_.empty()) {
        // A missing default key is only a warning, and a blank name passes without a message.
        // There is no fallback to the first key as there is for the default index.
        if (defaultKeyFound)
            core::ReportInfo(kInfoDefaultKey, status_, TextArgument(defaultKey, codePage_));
        else if (hasDefaultKey)
            core::ReportWarning(kWarningDefaultKeyMissing, status_, TextArgument(defaultKey, codePage_));
    }

    // 10: foreign keys on the naming entries of the named indexes.
    for (size_t i = 0; i < indexes_.size() && i < foreignKeyTags_.size(); ++i) {
        // These pairs wait until now because the naming entries of the key indexes exist only
        // after step 8. The first value is the naming entry of the key index, not its record
        // number as in step 8.
        if (namingEntry[i] < 0) continue;
        for (size_t j = 0; j < foreignKeyTags_[i].size(); ++j) {
            if (foreignKeyTags_[i][j] == -1 || keyNamingEntry[j] < 0) continue;
            const uint32_t pair[2] = {uint32_t(keyNamingEntry[j]), TagNumber(uint32_t(foreignKeyTags_[i][j]))};
            failed |= naming_.AddTagValues(namingEntry[i], pair, TagCode(7, 2));
        }
    }

    // 11: property names, in the order they were first used.
    for (uint32_t p = 0; p < propertyNames_.NodeCount(); ++p) {
        uint32_t length = 0;
        const uint8_t* name = propertyNames_.GetKey(int32_t(p), length);
        int32_t entry = -1;
        // The name goes in without any tag value; the loop below adds one triple per named index
        // that uses the property. Without an entry there is nothing to add them to, so the
        // property is skipped.
        if (naming_.InsertKey(false, nullptr, 0, &entry, length, name)) {
            failed = true;
            continue;
        }
        if (p >= propertyTags_.size()) continue;
        for (size_t j = 0; j < propertyTags_[p].size() && j < namedRecord.size(); ++j) {
            const PropertyTag& tag = propertyTags_[p][j];
            if (tag.type == -1 || namedRecord[j] < 0) continue;
            // The triple is the kind, the record of the named index and the tag number. A property
            // with tag 69 in an index at record 3 gives its kind, 3, 69.
            const uint32_t triple[3] = {uint32_t(tag.type), uint32_t(namedRecord[j]), TagNumber(uint32_t(tag.code))};
            failed |= naming_.AddTagValues(entry, triple, TagCode(11, 3));
        }
    }

    // 12: inflection rules and the naming index.
    if (inflections_.HasGroups()) {
        core::ReportInfo(kInfoBuildingInflections, status_, int32_t(sink.RecordCount()));
        numbers.inflection = inflections_.WriteRecords(sink);
        if (numbers.inflection < 0 && ruleIndex->EntryCount() > 0) {
            core::ReportError(kErrorUnknownIndexFailure, status_);
            return true;
        }
    }
    // Everything that adds to the naming index, from step 4 to step 11, has to come before this
    // line.
    numbers.naming = WriteFixed(naming_, sink, kInfoBuildingNaming, stop);
    if (stop) return true;

    // 13: drug tables of their own, then the medical index.
    if (ownDefinitions_) numbers.drugDefinitions = WriteFixed(*ownDefinitions_, sink, kInfoBuildingMedical, stop);
    if (ownInteractions_ && !stop)
        numbers.drugInteractions = WriteFixed(*ownInteractions_, sink, kInfoBuildingMedical, stop);
    if (medical_ && !stop) numbers.medical = WriteFixed(*medical_, sink, kInfoBuildingMedical, stop);
    if (stop) return true;

    // 14: the fifth, script-function and external-anchor indexes.
    numbers.fifth = WriteFixed(fifth_, sink, 0, stop);
    if (!stop) numbers.scripts = WriteFixed(scripts_, sink, 0, stop);
    if (!stop) numbers.externalAnchors = WriteFixed(externalAnchors_, sink, 0, stop);
    if (stop) return true;

    // Any error recorded on the way ends the indexes with error 231.
    if (status_.lastError != 0) {
        // Catches errors that were reported without setting `failed`, such as an unnamed index
        // that is not the default.
        core::ReportError(kErrorFatalIndexing, status_);
        return true;
    }
    return failed;
}

}  // namespace bookdb
