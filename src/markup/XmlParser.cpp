#include "markup/XmlParser.h"

#include <algorithm>

#include "core/Allocation.h"
#include "core/Encoding.h"
#include "core/TextStepping.h"
#include "markup/NameCompare.h"

namespace markup {

XmlNode::XmlNode(const XmlNode& other)
    : text(other.text),
      name(other.name),
      namespacePair(other.namespacePair),
      parent(other.parent),
      kind(other.kind),
      closed(other.closed),
      emptyElement(other.emptyElement),
      outputMark(other.outputMark),
      dtdWord(other.dtdWord),
      dtdElement(other.dtdElement),
      sourceStart(other.sourceStart),
      sourceEnd(other.sourceEnd),
      line(other.line) {
    children = other.children;
}

XmlNode& XmlNode::operator=(const XmlNode& other) {
    if (&other == this) return *this;
    text = other.text;
    name = other.name;
    namespacePair = other.namespacePair;
    children = other.children;
    parent = other.parent;
    kind = other.kind;
    closed = other.closed;
    emptyElement = other.emptyElement;
    outputMark = other.outputMark;
    dtdWord = other.dtdWord;
    dtdElement = other.dtdElement;
    sourceStart = other.sourceStart;
    sourceEnd = other.sourceEnd;
    line = other.line;
    return *this;
}

bool XmlNode::HasQualifiedName(const XmlParser& document, const core::String& localName,
                               const core::String& prefix) const {
    if (!NamesEqual(text, localName)) return false;
    const core::String* own = document.Namespaces().PairPrefix(namespacePair);
    return own ? NamesEqual(*own, prefix) : prefix.RangeIsEmpty();
}

bool XmlNode::HasNameInNamespace(const XmlParser& document, const core::String& localName,
                                 const core::String& nameSpace, bool checkNamespace) const {
    if (!NamesEqual(text, localName)) return false;
    if (!checkNamespace || namespacePair == -1) return true;
    const core::String* own = document.Namespaces().PairNamespace(namespacePair);
    return own ? NamesEqual(*own, nameSpace) : nameSpace.RangeIsEmpty();
}

namespace {

// The arena and the registry of the last document that ended on this
// thread, emptied: the next document (a book makes one for each content
// file) takes them instead of building a page of node records and the book
// prefixes anew.
struct SpareParts {
    core::Storage<XmlNode> arena{XmlParser::kArenaShift};
    NamespaceRegistry namespaces;
    bool held = false;
    ~SpareParts() { gone = true; }
    // Set once the thread's parts are destroyed: a document that ends after
    // them (one that is itself a thread's or the program's) keeps its own.
    static thread_local bool gone;
};
thread_local bool SpareParts::gone = false;
thread_local SpareParts tSpare;

SpareParts* Spare() { return SpareParts::gone ? nullptr : &tSpare; }

NamespaceRegistry SpareOrNewRegistry() {
    SpareParts* spare = Spare();
    if (spare && spare->held) return NamespaceRegistry(std::move(spare->namespaces));
    return NamespaceRegistry();
}

}  // namespace

XmlParser::XmlParser() : namespaces_(SpareOrNewRegistry()) {
    SpareParts* spare = Spare();
    if (spare && spare->held) {
        arena_.TakeOver(spare->arena);
        spare->held = false;
    }
    CreateRoot();
}

XmlParser::~XmlParser() {
    SpareParts* spare = Spare();
    if (!spare || spare->held || arena_.Block() != (1u << kArenaShift) || !namespaces_.ResetToBase()) return;
    // The first page is kept, its records as emptied as NewRecord leaves
    // them: no large text outlives its document.
    // (A Reset that found no room for a new root left no page at all.)
    const uint32_t used = std::min({arenaUsed_, arena_.Block(), arena_.Capacity()});
    arena_.SetSize(used);
    arena_.ReleaseUnusedPages();
    EmptyRecords(0, used);
    arena_.SetSize(0);
    spare->arena.TakeOver(arena_);
    spare->namespaces = std::move(namespaces_);
    spare->held = true;
}

bool XmlParser::FilterNode(core::FileHandle*, uint32_t) { return true; }
void XmlParser::AfterStartTag(XmlWriter&, uint32_t) {}
void XmlParser::BeforeEndTag(core::FileHandle*, uint32_t) {}
void XmlParser::AfterEndTag(XmlWriter&, uint32_t) {}

bool XmlParser::JoinsEndTag(uint32_t) { return false; }

void XmlParser::KeptElementClosed(uint32_t, uint32_t) {}

bool XmlParser::DropLastNode(uint32_t element) {
    if (!IsValidHandle(element)) return false;
    const XmlNode& node = NodeAt(element);
    // The shapes a kept element's reader folds: a text, or a closed element
    // with attributes only; DropLastSubtree checks where it stands.
    const bool text = node.kind == kTextNode && node.children.Count() == 0;
    if (!text && (node.kind != kElementNode || !node.closed)) return false;
    for (uint32_t i = 0; i < node.children.Count(); ++i) {
        if (NodeAt(node.children.Get(i)).kind != kAttributeNode) return false;
    }
    return DropLastSubtree(element);
}

void XmlParser::SetFileFilterProvider(std::unique_ptr<FileFilterProvider> provider) {
    provider_ = std::move(provider);
}

core::FileFilter* XmlParser::CreateFileFilter() { return provider_ ? provider_->CreateFileFilter() : nullptr; }

void XmlParser::CreateRoot() {
    // Handles start again at 0: the DTD's per-level cache names old ones.
    dtdExclusionOwners_.clear();
    uint32_t handle = kNoNode;
    currentNode_ = NewRecord(handle) ? handle : kNoNode;
}

void XmlParser::NodeAdding(uint32_t, int32_t) {}

XmlNode* XmlParser::NewRecord(uint32_t& handle) {
    handle = kNoNode;
    const uint32_t index = arena_.Size();
    XmlNode* record = arena_.AppendSlot();
    if (!record) {
        core::ReportError(core::kStorageAllocationError, status_);
        return nullptr;
    }
    arenaUsed_ = std::max(arenaUsed_, index + 1);
    // A slot reused after ClearNodes still holds its old record; a small
    // buffer stays for the next text (a pull parse refills the same few
    // slots for every piece).
    EmptyBuffers(*record);
    record->namespacePair = -1;
    record->parent = kNoNode;
    record->kind = kRootNode;
    record->closed = record->emptyElement = record->outputMark = 0;
    record->dtdWord = record->dtdElement = -1;
    record->sourceStart = record->sourceEnd = 0;
    record->line = -1;
    handle = index;
    return record;
}

void XmlParser::ClearNodes() {
    arena_.SetSize(0);
    openElements_.SetSize(0);
    CreateRoot();
}

void XmlParser::Reset() {
    if (openElements_.Size() > 5) openElements_.SetSize(5);
    openElements_.ReleaseUnusedPages();
    openElements_.SetSize(0);
    if (arena_.Size() > 50) arena_.SetSize(50);
    arena_.ReleaseUnusedPages();
    arena_.SetSize(0);
    state_ = 0;
    mode_ = 0;
    rawText_ = 0;
    CreateRoot();
    status_.lastError = 0;
    status_.lastWarning = 0;
}

void XmlParser::ResetReleasingTexts() {
    Reset();
    // Record 0 is the new root, emptied as it was made.
    EmptyRecords(1, std::min(arenaUsed_, arena_.Capacity()));
}

void XmlParser::EmptyBuffers(XmlNode& record) {
    record.text.ResetKeepingBuffer(kKeptNodeBuffer);
    record.name.ResetKeepingBuffer(kKeptNodeBuffer);
    record.children.Empty(kKeptChildRoom);
}

void XmlParser::EmptyRecords(uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) EmptyBuffers(*arena_.Get(i));
}

XmlNode& XmlParser::GetNode(uint32_t handle) {
    if (handle < arena_.Size()) return *arena_.Get(handle);
    core::ReportError(kNodeMissingError, status_);
    return NodeAt(0);
}

XmlNode& XmlParser::MissingNode() { return arena_.Size() > 0 ? *arena_.Get(0) : fallback_; }

int32_t CountNameColons(const core::String& qualifiedName, int32_t& colon, int32_t& colonEnd) {
    // The colons are found inside the name's range only: the name is often
    // a range of the whole text being parsed.
    int32_t colons = 0;
    colon = -1;
    colonEnd = -1;
    // A name of ASCII bytes (what tags are made of) steps by single bytes in
    // every byte code: its colons are its ':' bytes.
    const int32_t kind = qualifiedName.Kind();
    if (qualifiedName.Buffer() && (kind == core::kKindSingleByte || kind == core::kKindMultiByte)) {
        const int32_t first = std::clamp(qualifiedName.RangeStart(), 0, qualifiedName.Length());
        const int32_t last = std::clamp(qualifiedName.RangeEnd(), first, qualifiedName.Length());
        const auto* bytes = reinterpret_cast<const uint8_t*>(qualifiedName.Buffer());
        bool ascii = true;
        for (int32_t pos = first; pos < last; ++pos) {
            if (bytes[pos] >= 0x80) {
                ascii = false;
                break;
            }
            if (bytes[pos] == ':') {
                ++colons;
                colon = pos;
                colonEnd = pos + 1;
            }
        }
        if (ascii) return colons;
        colons = 0;
        colon = -1;
        colonEnd = -1;
    }
    const core::EncodedView view = core::ViewOf(qualifiedName);
    const int32_t start = std::max(qualifiedName.RangeStart(), 0);
    const int32_t end = std::min(qualifiedName.RangeEnd(), view.length);
    for (int32_t pos = start; pos < end && core::HasCharAt(view, pos);) {
        const int32_t width = core::CharWidthAt(view, pos);
        if (core::DecodeCharAt(view, pos, width) == ':') {
            ++colons;
            colon = pos;
            colonEnd = pos + width;
        }
        pos += width;
    }
    return colons;
}

bool SplitQualifiedName(XmlParser& document, const core::String& qualifiedName, core::String& prefix,
                        core::String& localName) {
    const int32_t start = std::max(qualifiedName.RangeStart(), 0);
    int32_t colon = -1;
    int32_t colonEnd = -1;
    const int32_t colons = CountNameColons(qualifiedName, colon, colonEnd);
    // An empty name splits into no piece at all: no name.
    if (colons == 0 && !qualifiedName.RangeIsEmpty()) {
        prefix = core::String();
        localName = qualifiedName;
        return true;
    }
    if (colons == 1) {
        prefix = qualifiedName;
        prefix.SetRange(0, colon - start);
        prefix.CropToRange();
        prefix.SelectAll();
        localName = qualifiedName;
        localName.SetRange(colonEnd - start, localName.Length());
        localName.CropToRange();
        localName.SelectAll();
        return true;
    }
    core::ReportError(kTagNameError, document.Status());
    prefix = core::String();
    localName = qualifiedName;
    return false;
}

bool LocalNameEquals(XmlParser& document, const core::String& qualifiedName, const core::String& name) {
    core::String prefix;
    core::String localName;
    SplitQualifiedName(document, qualifiedName, prefix, localName);
    return NamesEqual(localName, name);
}

}  // namespace markup
