#include "convert/TableOfContents.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bookdb/BuildContext.h"
#include "bookdb/IndexCallerAdapters.h"
#include "bookdb/IndexSet.h"
#include "bookdb/PageMap.h"
#include "convert/BookBuilder.h"
#include "convert/Hyperlinks.h"
#include "core/Escaping.h"
#include "core/MessageArguments.h"
#include "core/TextScanner.h"
#include "markup/StreamedDocument.h"
#include "markup/XmlParser.h"

namespace convert {

TocEntry& TocEntry::operator=(const TocEntry& other) {
    if (&other == this) return *this;
    label = other.label;
    depth = other.depth;
    parent = other.parent;
    firstChild = other.firstChild;
    lastChild = other.lastChild;
    position = other.position;
    length = other.length;
    className = other.className;
    indexEntry = other.indexEntry;
    source = other.source;
    listNumber = other.listNumber;
    leftOut = other.leftOut;
    if (!other.items) {
        items.reset();
    } else if (MakeItems()) {
        *items = *other.items;
    }
    return *this;
}

int32_t TocTextStore::ShapeOf(const core::String& text) {
    const bool whole = text.RangeStart() == 0 && text.RangeEnd() == text.Length();
    const Shape shape{text.CodePage(), text.Kind(), whole, whole ? 0 : text.RangeStart(), whole ? 0 : text.RangeEnd()};
    if (whole) {
        for (const int32_t known : wholeShapes_)
            if (shapes_[size_t(known)] == shape) return known;
        wholeShapes_.push_back(int32_t(shapes_.size()));
    }
    shapes_.push_back(shape);
    return int32_t(shapes_.size() - 1);
}

TocText TocTextStore::Keep(const core::String& text) {
    TocText kept;
    kept.offset = uint32_t(bytes_.size());
    kept.length = text.Length();
    kept.shape = ShapeOf(text);
    if (text.Length() > 0 && text.Buffer()) bytes_.append(text.Buffer(), size_t(text.Length()));
    return kept;
}

core::String TocTextStore::Text(const TocText& kept) const {
    core::String text;
    if (kept.shape < 0) return text;
    const Shape& shape = shapes_[size_t(kept.shape)];
    text.SetBytesInCodePage(shape.codePage, kept.length, bytes_.data() + kept.offset);
    if (shape.kind != text.Kind()) {
        if (shape.kind == core::kKindUtf16) {
            text.SetUtf16Marker();
        } else if (shape.kind == core::kKindSingleByte && shape.codePage == core::kCodePageUnset) {
            text.SetUndeclaredBytes();
        }
    }
    if (shape.whole) {
        text.SelectAll();
    } else {
        text.SetRange(shape.rangeStart, shape.rangeEnd);
    }
    return text;
}

TocEntryItems* TocEntry::MakeItems() {
    if (!items) items.reset(new (std::nothrow) TocEntryItems());
    return items.get();
}

namespace {

// Tag words of the "$NCX" entries.
constexpr uint32_t kTagPosition = 0x101;
constexpr uint32_t kTagLength = 0x102;
constexpr uint32_t kTagLabel = 0x103;
constexpr uint32_t kTagDepth = 0x104;
constexpr uint32_t kTagClass = 0x105;
constexpr uint32_t kTagParent = 0x115;
constexpr uint32_t kTagFirstChild = 0x116;
constexpr uint32_t kTagLastChild = 0x117;
constexpr uint32_t kFirstItemTag = 69;
constexpr uint32_t kLastItemTag = 100;
// Property kinds of the meta and image items.
constexpr int32_t kMetaPropertyKind = 0;
constexpr int32_t kImagePropertyKind = 5;
constexpr uint32_t kNoImage = 0xFFFF;

using markup::IsElementNamed;
using markup::XmlNode;
using markup::XmlParser;

// The NCX as parsed, with the text it was parsed from (the parser keeps no
// prefixes it could not bind; the text still shows them).
struct NcxDocument {
    XmlParser& parser;
    core::TextScanner& text;
    int32_t codePage = 0;  // of the book's text
    // The names looked up for every entry, made once.
    const core::String nameName{u"name"}, srcName{u"src"}, className{u"class"}, textName{u"text"};
};

int32_t TextArgument(const core::String& text) { return core::PutMessageArgument(text, 2); }

// The String's range as UTF-16 units with ASCII letters lower-cased.
std::u16string Folded(const core::String& text) {
    core::String copy(text);
    copy.ToUtf16();
    std::u16string units(copy.Units() ? copy.Units() : u"", size_t(copy.Length() / 2));
    for (char16_t& c : units)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return units;
}

// UTF-16 units (as bytes) with ASCII letters lower-cased.
std::u16string FoldedUnits(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * 2);
    for (char16_t& c : units)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return units;
}

// Whether the element's name, as written after its "<", carries a prefix.
bool WrittenWithPrefix(core::TextScanner& text, uint32_t tagStart) {
    int32_t pos = int32_t(tagStart);
    uint8_t step = 0;
    if (pos < 0 || pos >= text.Length() || text.CharAt(pos, step) != '<') return false;
    for (pos += step; pos < text.Length(); pos += step) {
        step = 0;
        const uint32_t c = text.CharAt(pos, step);
        if (c == ':') return true;
        if (c == 0 || c == '>' || c == '/' || core::IsBlankChar(c) || step == 0) return false;
    }
    return false;
}

// Where a namespace is named: an element without a prefix matches by name
// alone; a prefixed one must have its prefix bound to that namespace.
template <class Matches>
bool InNamespace(NcxDocument& ncx, uint32_t handle, Matches matches) {
    const XmlNode& node = ncx.parser.NodeAt(handle);
    if (node.namespacePair == -1) return !WrittenWithPrefix(ncx.text, node.sourceStart);
    const core::String* prefix = ncx.parser.Namespaces().PairPrefix(node.namespacePair);
    if (!prefix || prefix->IsEmpty()) return true;
    const core::String* nameSpace = ncx.parser.Namespaces().PairNamespace(node.namespacePair);
    return nameSpace && matches(*nameSpace);
}

bool InNcxNamespace(NcxDocument& ncx, uint32_t handle) { return InNamespace(ncx, handle, IsNcxNamespace); }

bool InOriginatorNamespace(NcxDocument& ncx, uint32_t handle) {
    return InNamespace(ncx, handle, [](const core::String& uri) { return uri.EqualsNoCase(kTocOriginatorNamespace); });
}

// Trims tab, LF, CR and space from both ends.
void Trim(core::String& text) {
    text.Rewind();
    text.SelectTrimmed();
    if (text.RangeIsEmpty()) {
        text.MakeEmpty();
    } else {
        text.CropToRange();
    }
    text.SetCursor(-1);
    text.SelectAll();
}

// What makes an entry fail: the first error met, in the order of its
// checks (content, src, meta items, label, text), with its line.
struct TocFault {
    int32_t code = 0;
    int32_t line = -1;
};

// A meta or meta-img child pushed on the entry's items; the fault that
// makes it incomplete.
TocFault ReadMetaItem(NcxDocument& ncx, uint32_t handle, bool image, TocEntry& entry) {
    XmlParser& parser = ncx.parser;
    const XmlNode& node = parser.NodeAt(handle);
    package::TocMetaItem item;
    if (!parser.GetAttributeValue(handle, ncx.nameName, item.name, true) || item.name.IsEmpty()) {
        return {kTocNameMissingError, node.line};
    }
    if (image) {
        if (!parser.GetAttributeValue(handle, ncx.srcName, item.value, true)) return {kTocSrcMissingError, node.line};
    } else {
        if (!node.GetFirstText(parser, item.value)) return {kTocMetaEmptyError, node.line};
        if (ncx.codePage == core::kCodePage1252) core::ToCp1252WithReferences(item.value);
    }
    TocEntryItems* kept = entry.MakeItems();
    core::Stack<package::TocMetaItem>* items = kept ? (image ? &kept->images : &kept->meta) : nullptr;
    if (items) items->Push(item);
    if (!items || items->Status().lastError != 0) return {kTocNotBuiltError, node.line};
    return {};
}

// The label from an entry's navLabel: the text of its first "text" child,
// references decoded, trimmed; the fault when there is none.
TocFault ReadLabel(NcxDocument& ncx, uint32_t navLabel, TocEntry& entry, TocTextStore& texts) {
    XmlParser& parser = ncx.parser;
    const uint32_t text = parser.FindChildElement(navLabel, ncx.textName);
    if (text == markup::kNoNode) return {kTocTextMissingError, parser.NodeAt(navLabel).line};
    // Every text of the element, so that a comment or a CDATA section inside
    // it does not lose the rest; most hold one text, taken as it is. The
    // label is shown as written: character references are decoded with the
    // escapes.
    const XmlNode& textNode = parser.NodeAt(text);
    const uint32_t only = textNode.children.Count() == 1 ? textNode.children.Get(0) : markup::kNoNode;
    core::String label;
    if (only != markup::kNoNode && parser.IsValidHandle(only) && parser.NodeAt(only).kind == markup::kTextNode) {
        parser.GetNodeString(only, label, false);
    } else {
        parser.GetInnerText(text, label, -1, false);
    }
    core::DecodeXmlText(label);
    if (ncx.codePage == core::kCodePage1252) core::ToCp1252WithReferences(label);
    Trim(label);
    entry.label = texts.Keep(label);
    return {};
}

// A file named by the document ("src" of the NCX, "href" of a navigation
// document) as the book's sources record it: the value cut at its "#", and
// where it stands in the text. Kept aside until the table is known to be
// good.
struct SourceReference {
    uint32_t sourceStart;
    TocText path;
};

// A document of the table read in one pass, the parse dropping what the
// reader has taken. The attributes that name files (the NCX's "src", a
// navigation document's "href") are kept aside as they pass, to be recorded
// among the book's sources once the table is known to be good.
class StreamedTocSource : public markup::StreamedDocument {
public:
    explicit StreamedTocSource(const char16_t* referenceName) : referenceName_(referenceName) {}

    core::TextScanner& Text() { return text_; }

    // Records the document (kind misc, its text as parsed) and every file it
    // names. The context takes the text: the reader's copy goes.
    void RegisterSources(bookdb::BuildContext& context, const core::String& path, int32_t codePage) {
        text_.Rewind();
        context.BeginDocument(bookdb::kSourceMisc, text_, codePage, path);
        text_.Clear();
        for (const SourceReference& reference : references_) {
            context.AddReferencedFile(bookdb::kSourceKindByExtension, int32_t(reference.sourceStart),
                                      bookdb::kReferenceMarkup, referenceTexts_.Text(reference.path));
        }
        context.EndDocument(path);
    }

protected:
    // An element whose start tag, attributes included, is complete.
    virtual void ElementStarted(uint32_t element) = 0;

    void NodeStarted(uint32_t handle) final {
        const XmlNode& node = NodeAt(handle);
        if (node.kind == markup::kAttributeNode) {
            if (node.name.EqualsNoCase(referenceName_)) Remember(node);
        } else if (node.kind == markup::kElementNode) {
            ElementStarted(handle);
        }
    }

private:
    void Remember(const XmlNode& attribute) {
        core::String reference(attribute.text);
        reference.RemoveFragment();
        references_.push_back({attribute.sourceStart, referenceTexts_.Keep(reference)});
    }

    const char16_t* referenceName_;
    core::TextScanner text_;
    std::vector<SourceReference> references_;
    TocTextStore referenceTexts_;
};

// Reads the NCX in one pass, each entry as its elements are finished: the
// tree of a navigation map of any size or depth is never whole in memory,
// only the open entries and the label or meta element being read. Entries
// are stored in reading order as they start; an entry's checks run when
// it ends, and the table fails with the fault of the first faulty entry
// in reading order (the navigation map's before the navigation lists'),
// as reading them one after another would.
class NcxReader : public StreamedTocSource {
public:
    NcxReader(TableOfContents& table, int32_t codePage) : StreamedTocSource(u"src"), table_(table) {
        ncx_.codePage = codePage;
    }

    // The root "ncx" was found.
    bool FoundRoot() const { return root_ != markup::kNoNode; }
    bool FoundNavMap() const { return navMap_ != markup::kNoNode; }
    bool SawNavPoint() const { return sawNavPoint_; }
    // The fault of the first faulty entry of the list, reported; false then.
    bool Check(bool navigationList) {
        const Failure& failure = navigationList ? listFailure_ : mapFailure_;
        if (failure.fault.code == 0) return true;
        core::ReportError(failure.fault.code, table_.status, failure.fault.line);
        return false;
    }

protected:
    void ElementStarted(uint32_t handle) override {
        frames_.push_back(Classify(handle, frames_.empty() ? nullptr : &frames_.back()));
    }

    void ElementEnded(uint32_t handle) override {
        if (frames_.empty() || frames_.back().element != handle) return;
        const Frame frame = frames_.back();
        frames_.pop_back();
        Pending* owner = frames_.empty() ? nullptr : frames_.back().pending;
        switch (frame.role) {
            case kLabel:
                if (owner) owner->labelFault = ReadLabel(ncx_, handle, *owner->entry, table_.texts);
                break;
            case kMeta:
            case kMetaImage:
                if (owner && owner->metaFault.code == 0) {
                    owner->metaFault = ReadMetaItem(ncx_, handle, frame.role == kMetaImage, *owner->entry);
                }
                break;
            case kEntry:
                Finish(*frame.pending);
                break;
            default:
                break;
        }
        if (frame.role == kEntry) pending_.pop_back();
    }

    // Asked right after the element started: its frame is the last.
    bool KeepsSubtree(uint32_t handle) override {
        if (frames_.empty() || frames_.back().element != handle) return false;
        const Role role = frames_.back().role;
        return role == kLabel || role == kMeta || role == kMetaImage;
    }

private:
    enum Role { kOther, kRoot, kNavMap, kEntry, kLabel, kContent, kMeta, kMetaImage };

    // An entry being read, while it is open.
    struct Pending {
        TocEntry* entry = nullptr;
        bool navigationList = false;
        bool heading = false;  // a navList itself: no content, no meta items
        int32_t line = -1;
        bool content = false;
        TocFault contentFault;
        TocFault metaFault;
        bool label = false;
        TocFault labelFault;
    };
    struct Frame {
        uint32_t element;
        Role role = kOther;
        Pending* pending = nullptr;  // kEntry: its own; others: null
    };
    struct Failure {
        uint32_t listNumber = 0;
        TocFault fault;
    };

    // What the element is, and for an entry its new record.
    Frame Classify(uint32_t handle, const Frame* outer) {
        Frame frame{handle};
        const Role outerRole = outer ? outer->role : kOther;
        if (!outer) {
            if (root_ == markup::kNoNode && NodeAt(handle).parent == 0 && markup::IsElementNamed(*this, handle, u"ncx")) {
                root_ = handle;
                frame.role = kRoot;
            }
            return frame;
        }
        if (outerRole == kRoot) {
            if (navMap_ == markup::kNoNode && markup::IsElementNamed(*this, handle, u"navMap")) {
                navMap_ = handle;
                frame.role = kNavMap;
            } else if (markup::IsElementNamed(*this, handle, u"navList") && InNcxNamespace(ncx_, handle)) {
                StartEntry(frame, true, true, 0, nullptr);
            }
        } else if (outerRole == kNavMap) {
            if (markup::IsElementNamed(*this, handle, u"navPoint") && InNcxNamespace(ncx_, handle)) {
                sawNavPoint_ = true;
                StartEntry(frame, false, false, 0, nullptr);
            }
        } else if (outerRole == kEntry) {
            Pending& owner = *outer->pending;
            const TocEntry& parent = *owner.entry;
            const bool reads = !owner.heading;
            if (owner.heading && markup::IsElementNamed(*this, handle, u"navTarget")) {
                StartEntry(frame, true, false, parent.depth + 1, owner.entry);
            } else if (!owner.navigationList && markup::IsElementNamed(*this, handle, u"navPoint")) {
                StartEntry(frame, false, false, parent.depth + 1, owner.entry);
            } else if (!owner.label && markup::IsElementNamed(*this, handle, u"navLabel")) {
                owner.label = true;
                frame.role = kLabel;
            } else if (reads && !owner.content && markup::IsElementNamed(*this, handle, u"content")) {
                owner.content = true;
                core::String source;
                if (GetAttributeValue(handle, ncx_.srcName, source, true)) {
                    owner.entry->source = table_.texts.Keep(source);
                } else {
                    owner.contentFault = {kTocSrcMissingError, NodeAt(handle).line};
                }
                frame.role = kContent;
            } else if (reads && (markup::IsElementNamed(*this, handle, u"meta") || markup::IsElementNamed(*this, handle, u"meta-img")) &&
                       InOriginatorNamespace(ncx_, handle)) {
                frame.role = markup::IsElementNamed(*this, handle, u"meta") ? kMeta : kMetaImage;
            }
        }
        return frame;
    }

    void StartEntry(Frame& frame, bool navigationList, bool heading, uint32_t depth, TocEntry* parent) {
        core::Storage<TocEntry>& list = navigationList ? table_.navList : table_.navMap;
        const XmlNode& node = NodeAt(frame.element);
        frame.role = kEntry;
        Pending& pending = pending_.emplace_back();
        pending.navigationList = navigationList;
        pending.heading = heading;
        pending.line = node.line;
        frame.pending = &pending;
        TocEntry* stored = list.AppendSlot();
        if (!stored) {
            Fail(*frame.pending, {kTocNotBuiltError, node.line}, list.Size());
            stored = &scratch_;
        }
        frame.pending->entry = stored;
        core::String className;
        if (GetAttributeValue(frame.element, ncx_.className, className, true)) {
            stored->className = table_.texts.Keep(className);
        }
        stored->depth = depth;
        stored->parent = parent;
        stored->listNumber = list.Size() - 1;
        if (parent) {
            if (!parent->firstChild) parent->firstChild = stored;
            parent->lastChild = stored;
        }
    }

    // The entry's checks, in the order of reading it whole.
    void Finish(Pending& pending) {
        TocFault fault;
        if (!pending.heading) {
            if (!pending.content) {
                fault = {kTocContentMissingError, pending.line};
            } else if (pending.contentFault.code != 0) {
                fault = pending.contentFault;
            } else {
                fault = pending.metaFault;
            }
        }
        if (fault.code == 0 && !pending.label) fault = {kTocLabelMissingError, pending.line};
        if (fault.code == 0) fault = pending.labelFault;
        if (fault.code != 0) Fail(pending, fault, pending.entry->listNumber);
    }

    void Fail(const Pending& pending, TocFault fault, uint32_t listNumber) {
        Failure& failure = pending.navigationList ? listFailure_ : mapFailure_;
        if (failure.fault.code == 0 || listNumber < failure.listNumber) failure = {listNumber, fault};
    }

    TableOfContents& table_;
    NcxDocument ncx_{*this, Text()};
    uint32_t root_ = markup::kNoNode;
    uint32_t navMap_ = markup::kNoNode;
    bool sawNavPoint_ = false;
    std::vector<Frame> frames_;
    // The open entries; a deque keeps their addresses while it grows.
    std::deque<Pending> pending_;
    TocEntry scratch_;  // stands in for an entry that could not be stored
    Failure mapFailure_;
    Failure listFailure_;
};

// A reference of the NCX made absolute against the NCX's folder: UTF-16,
// character references and URL escapes decoded.
core::String ResolveAgainstNcx(const core::String& ncxPath, const core::String& reference) {
    core::String text(reference);
    text.ToUtf16();
    core::DecodeCharacterReferences(text);
    core::String path;
    core::DecodeUrlPath(text, path);
    path.ToUtf16();
    ncxPath.ResolvePath(path, true);
    path.ToUtf16();
    return path;
}

// The anchors sorted by file and fragment with ASCII case folded; among
// equal anchors the first in list order comes first. Files are numbered
// once: most anchors of a book share a few long paths.
class AnchorOrder {
public:
    explicit AnchorOrder(const bookdb::AnchorList& anchors) {
        // The list's files, numbered by their folded text (two files may fold alike).
        std::vector<uint32_t> fileIds(anchors.FileCount());
        for (uint32_t f = 0; f < anchors.FileCount(); ++f)
            fileIds[f] = files_.emplace(Folded(anchors.File(f)), uint32_t(files_.size())).first->second;
        keys_.reserve(anchors.Size());
        for (uint32_t i = 0; i < anchors.Size(); ++i) {
            const bookdb::AnchorRecord& anchor = *anchors.Get(i);
            keys_.push_back({fileIds[anchor.file], FoldedUnits(anchors.FragmentBytes(anchor)), i, anchor.position});
        }
        std::sort(keys_.begin(), keys_.end(), Less);
    }

    // The position of the first anchor of that file and fragment, 0 none.
    uint32_t Find(const std::u16string& file, const std::u16string& fragment) const {
        const auto known = files_.find(file);
        if (known == files_.end()) return 0;
        const uint32_t id = known->second;
        const auto before = [id, &fragment](const Key& key, int) {
            if (key.file != id) return key.file < id;
            return key.fragment.compare(fragment) < 0;
        };
        const auto at = std::lower_bound(keys_.begin(), keys_.end(), 0, before);
        if (at == keys_.end() || at->file != id || at->fragment != fragment) return 0;
        return at->position;
    }

private:
    struct Key {
        uint32_t file;
        std::u16string fragment;
        uint32_t index;
        uint32_t position;
    };
    static bool Less(const Key& a, const Key& b) {
        if (a.file != b.file) return a.file < b.file;
        if (const int byFragment = a.fragment.compare(b.fragment)) return byFragment < 0;
        return a.index < b.index;
    }

    std::unordered_map<std::u16string, uint32_t> files_;
    std::vector<Key> keys_;
};

// The file part of the last target resolved: entries in a row mostly name
// one file, which is then resolved once.
struct ResolvedFile {
    std::u16string written;  // before the "#", references decoded
    core::String path;       // absolute
    std::u16string folded;
    bool valid = false;
};

// A target ("file#fragment", character references allowed) made absolute
// against the base file and looked up among the anchors (a fragment with
// percent escapes, as written, then decoded): its position, 0 when no
// anchor has it. `last.path` then holds the file's absolute path and
// `fragment` the fragment as written.
uint32_t FindTocTarget(const core::String& basePath, const core::String& target, const AnchorOrder& anchors,
                       ResolvedFile& last, core::String& fragment) {
    core::String source(target);
    source.ToUtf16();
    core::DecodeCharacterReferences(source);
    if (!source.GetFragment(fragment)) fragment = core::String(u"");
    fragment.ToUtf16();
    core::String file(source);
    file.RemoveFragment();
    file.ToUtf16();
    const std::u16string written(file.Units() ? file.Units() : u"", size_t(file.Length() / 2));
    if (!last.valid || written != last.written) {
        core::String path;
        core::DecodeUrlPath(file, path);
        path.ToUtf16();
        basePath.ResolvePath(path, true);
        path.ToUtf16();
        last.written = written;
        last.folded = Folded(path);
        last.path = path;
        last.valid = true;
    }
    uint32_t position = anchors.Find(last.folded, Folded(fragment));
    core::String decoded;
    if (position == 0 && core::DecodeFragmentEscapes(fragment, decoded)) {
        position = anchors.Find(last.folded, Folded(decoded));
    }
    return position;
}

// The target as a message shows it: absolute path, "#", fragment.
core::String ShownTarget(const ResolvedFile& last, const core::String& fragment) {
    core::String shown(last.path);
    shown.AppendWide(u"#");
    shown.Append(fragment);
    return shown;
}

// The entry's target, made absolute against the NCX, looked up among the
// anchors; error 243 with path + "#" + fragment when none has it.
bool ResolveTocEntry(const core::String& ncxPath, TableOfContents& table, TocEntry& entry, const AnchorOrder& anchors,
                     ResolvedFile& last) {
    core::String fragment;
    entry.position = FindTocTarget(ncxPath, table.Text(entry.source), anchors, last, fragment);
    entry.source = TocText();
    if (entry.position != 0) {
        for (uint32_t i = 0; entry.items && i < entry.items->images.Count(); ++i) {
            package::TocMetaItem& item = entry.items->images.At(i);
            item.value = ResolveAgainstNcx(ncxPath, item.value);
        }
        return true;
    }
    core::ReportError(kTocTargetError, table.status, TextArgument(ShownTarget(last, fragment)));
    return false;
}

// --- The navigation document of an EPUB 3 package -------------------------

// Reads the table of an EPUB 3 navigation document in one pass: the first
// "ol" of the first "nav" whose type ("epub:type") holds "toc", or whose
// role is "doc-toc", else of the first "nav" at all. Each "li" of it is an
// item labelled by its first "a" or "span", with the "li" of its first
// "ol" as children; an item's tree is dropped once it has ended, and an
// item keeps a compact record. Targets are looked up as the links start;
// one no anchor has gets warning 61. An item whose own target is not found
// (a heading, or a link to nowhere) takes that of the first of its
// descendants with one, and an item without any is left out with its list.
// Until the document has shown which "nav" holds the table, the first
// "nav" is read too.
class NavTocReader : public StreamedTocSource {
public:
    NavTocReader(TableOfContents& table, const core::String& navPath, int32_t codePage, const AnchorOrder& anchors)
        : StreamedTocSource(u"href"), table_(table), navPath_(navPath), codePage_(codePage), anchors_(anchors) {}

    // Gives warning 61 for the chosen list's missing targets (in reading
    // order) and stores its items kept in the navigation map. False when
    // there is no such list, no entry came of it or the table could not
    // grow.
    bool Fill(core::ReportStatus& warnings) {
        const int32_t chosen = toc_ >= 0 ? toc_ : first_;
        if (chosen < 0 || !candidates_[chosen].list) return false;
        Candidate& candidate = candidates_[chosen];
        std::stable_sort(candidate.warnings.begin(), candidate.warnings.end(),
                         [](const Missing& a, const Missing& b) { return a.item < b.item; });
        for (const Missing& missing : candidate.warnings) {
            core::ReportWarning(kWarningLinkNotResolved, warnings, core::PutMessageArgument(missing.shown, 2));
        }
        std::vector<TocEntry*> stored(candidate.items.size(), nullptr);
        for (size_t i = 0; i < candidate.items.size(); ++i) {
            const Item& item = candidate.items[i];
            if (item.found == kNone) continue;  // its descendants have none either
            TocEntry* entry = table_.navMap.AppendSlot();
            if (!entry) return false;
            stored[i] = entry;
            entry->label = item.label;
            entry->source = candidate.items[item.found].target;
            entry->depth = item.depth;
            entry->parent = item.parent == kNone ? nullptr : stored[item.parent];
            entry->listNumber = table_.navMap.Size() - 1;
            if (entry->parent) {
                if (!entry->parent->firstChild) entry->parent->firstChild = entry;
                entry->parent->lastChild = entry;
            }
        }
        return table_.navMap.Size() > 0;
    }

protected:
    void ElementStarted(uint32_t handle) override {
        Frame frame{handle};
        if (IsElementNamed(*this, handle, u"nav")) {
            StartNav(frame);
        } else if (!frames_.empty()) {
            Frame& outer = frames_.back();
            if (outer.role == kNav || outer.role == kItem) {
                if (!outer.sawList && IsElementNamed(*this, handle, u"ol")) {
                    outer.sawList = true;
                    frame = {handle, kList, outer.candidate, outer.item, outer.role == kNav ? 0 : outer.depth + 1};
                    candidates_[outer.candidate].list = true;
                } else if (outer.role == kItem && !outer.sawLink &&
                           (IsElementNamed(*this, handle, u"a") || IsElementNamed(*this, handle, u"span"))) {
                    outer.sawLink = true;
                    frame = {handle, kLink, outer.candidate, outer.item};
                    if (IsElementNamed(*this, handle, u"a")) LookUp(frame);
                }
            } else if (outer.role == kList && IsElementNamed(*this, handle, u"li")) {
                std::vector<Item>& items = candidates_[outer.candidate].items;
                frame = {handle, kItem, outer.candidate, uint32_t(items.size()), outer.depth};
                items.push_back({});
                items.back().parent = outer.item;
                items.back().depth = outer.depth;
            }
        }
        frames_.push_back(frame);
    }

    void ElementEnded(uint32_t handle) override {
        if (frames_.empty() || frames_.back().element != handle) return;
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame.role != kLink && frame.role != kItem) return;
        std::vector<Item>& items = candidates_[frame.candidate].items;
        Item& item = items[frame.item];
        if (frame.role == kLink) {
            item.label = table_.texts.Keep(NavLabel(*this, handle, codePage_));
            return;
        }
        // While open, `found` held the first found among its descendants.
        if (item.ownFound) item.found = frame.item;
        if (item.found != kNone && item.parent != kNone && items[item.parent].found == kNone) {
            items[item.parent].found = item.found;
        }
    }

    // A link keeps its subtree: its label is all of its text.
    bool KeepsSubtree(uint32_t handle) override {
        return !frames_.empty() && frames_.back().element == handle && frames_.back().role == kLink;
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    enum Role : uint8_t { kOther, kNav, kList, kItem, kLink };

    // One "li" of the list, in reading order.
    struct Item {
        TocText label;
        TocText target;        // its own, kept when found
        uint32_t parent = kNone;
        uint32_t depth = 0;
        uint32_t found = kNone;  // the item whose target it takes
        bool ownFound = false;
    };
    // A target no anchor has, as the warning shows it.
    struct Missing {
        uint32_t item;
        core::String shown;
    };
    // A "nav" that may hold the table.
    struct Candidate {
        bool list = false;  // its "ol" was found
        std::vector<Item> items;
        std::vector<Missing> warnings;
    };
    struct Frame {
        uint32_t element;
        Role role = kOther;
        uint8_t candidate = 0;
        uint32_t item = kNone;  // an item or link: its item; a list: the item it belongs to
        uint32_t depth = 0;     // an item: its depth; a list: that of its items
        bool sawList = false;   // a nav or item: its first "ol" started
        bool sawLink = false;   // an item: its first "a" or "span" started
    };

    // The first "nav", and the first of type "toc" (maybe the same one),
    // are read.
    void StartNav(Frame& frame) {
        const bool toc = toc_ < 0 && bookdb::IsNavigation(*this, frame.element, u"toc", u"doc-toc");
        if (first_ >= 0 && !toc) return;
        const int32_t slot = first_ < 0 ? 0 : 1;
        if (first_ < 0) first_ = slot;
        if (toc) toc_ = slot;
        frame.role = kNav;
        frame.candidate = uint8_t(slot);
    }

    // Whether the link's own target is found; warning 61 held for it when
    // it is written and not found.
    void LookUp(const Frame& frame) {
        core::String target;
        GetAttributeValue(frame.element, core::String(u"href"), target, true);
        if (target.IsEmpty()) return;
        Candidate& candidate = candidates_[frame.candidate];
        core::String fragment;
        const bool external = IsExternalLink(target);
        if (!external && FindTocTarget(navPath_, target, anchors_, last_, fragment) != 0) {
            candidate.items[frame.item].ownFound = true;
            candidate.items[frame.item].target = table_.texts.Keep(target);
            return;
        }
        // As the book's other links show theirs: "#" only before a fragment.
        // (Moved: a copy would keep only the selected range.)
        core::String shown = external ? target : fragment.IsEmpty() ? last_.path : ShownTarget(last_, fragment);
        candidate.warnings.push_back({frame.item, std::move(shown)});
    }

    TableOfContents& table_;
    const core::String& navPath_;
    int32_t codePage_;
    const AnchorOrder& anchors_;
    ResolvedFile last_;
    Candidate candidates_[2];
    int32_t first_ = -1;
    int32_t toc_ = -1;
    std::vector<Frame> frames_;
};

int32_t Order(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Position, then depth, then list number.
int32_t CompareTocPosition(const TocEntry& a, const TocEntry& b) {
    if (int32_t c = Order(a.position, b.position)) return c;
    if (int32_t c = Order(a.depth, b.depth)) return c;
    return Order(a.listNumber, b.listNumber);
}

// Depth, then list number.
int32_t CompareNavMapOrder(const TocEntry& a, const TocEntry& b) {
    if (int32_t c = Order(a.depth, b.depth)) return c;
    return Order(a.listNumber, b.listNumber);
}

// Depth, then place in the list (which is the list number).
int32_t CompareNavListOrder(const TocEntry& a, const TocEntry& b) { return CompareNavMapOrder(a, b); }

// The list's entries not left out, in the comparator's order.
std::vector<TocEntry*> BuildSortedOrder(core::Storage<TocEntry>& list, int32_t (*compare)(const TocEntry&, const TocEntry&)) {
    std::vector<TocEntry*> order;
    order.reserve(list.Size());
    for (uint32_t i = 0; i < list.Size(); ++i)
        if (!list.Get(i)->leftOut) order.push_back(list.Get(i));
    std::stable_sort(order.begin(), order.end(), [compare](const TocEntry* a, const TocEntry* b) { return compare(*a, *b) < 0; });
    return order;
}

// Section lengths in position order: each section ends where the next entry
// at its depth or above begins, else at the text end; an entry at or past
// the text end covers nothing. One pass from the end with a stack of the
// entries that may still end an earlier section.
void ComputeLengths(const std::vector<TocEntry*>& order, uint32_t textEnd) {
    std::vector<const TocEntry*> later;
    for (size_t i = order.size(); i-- > 0;) {
        TocEntry& entry = *order[i];
        while (!later.empty() && later.back()->depth > entry.depth) later.pop_back();
        const uint32_t end = later.empty() ? textEnd : std::min(later.back()->position, textEnd);
        entry.length = entry.position < end ? end - entry.position : 0;
        later.push_back(&entry);
    }
}

std::string HexKey(const char* prefix, uint32_t value, uint32_t digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string key(prefix);
    std::string number;
    do {
        number.insert(number.begin(), kDigits[value & 15]);
        value >>= 4;
    } while (value != 0);
    if (number.size() < digits) key.append(digits - number.size(), '0');
    return key + number;
}

bool IsItemTag(int32_t word) {
    const uint32_t tag = uint32_t(word) & 0xFF;
    return tag >= kFirstItemTag && tag <= kLastItemTag;
}

// Gives each item the property tag of its name in "$NCX"; the index's code
// to report (non-zero) on failure.
int32_t AssignItemTags(bookdb::IndexSet& set, int32_t ncx, core::Stack<package::TocMetaItem>& items, int32_t kind) {
    for (uint32_t i = 0; i < items.Count(); ++i) {
        package::TocMetaItem& item = items.At(i);
        core::String name(item.name);
        if (!name.ConvertToCodePage(set.CodePage())) return bookdb::kErrorUnknownIndexFailure;
        int32_t tag = -1;
        const int32_t code = bookdb::AssignConverterPropertyTag(
            set, reinterpret_cast<const uint8_t*>(name.Buffer()), uint32_t(name.Length()), kind, tag, ncx);
        if (code != 0) return code;
        item.word = tag;
    }
    return 0;
}

// Inserts the entry's key, records its section among the entry positions
// and assigns its items' tags. False on any failure, or when the key was
// there already.
bool AddTocIndexEntry(TableOfContents& table, bookdb::IndexSet& set, int32_t ncx, TocEntry& entry,
                      const std::string& key) {
    bookdb::IndexBuilder& index = *set.Index(ncx);
    const uint32_t before = index.EntryCount();
    int32_t number = -1;
    if (index.InsertKey(false, nullptr, 0, &number, uint32_t(key.size()), reinterpret_cast<const uint8_t*>(key.data())) ||
        number < 0 || uint32_t(number) < before) {
        return false;
    }
    entry.indexEntry = number;
    if (entry.length != 0 && set.AddPosition(int32_t(entry.position), int32_t(entry.length), kTocSpanKind, number)) {
        return false;
    }
    int32_t code = entry.items ? AssignItemTags(set, ncx, entry.items->meta, kMetaPropertyKind) : 0;
    if (code == 0 && entry.items) code = AssignItemTags(set, ncx, entry.items->images, kImagePropertyKind);
    if (code != 0) {
        core::ReportError(code, table.status);
        return false;
    }
    return true;
}

// The entry's tags, in the order of the tag table.
bool WriteTocEntryTags(bookdb::IndexBuilder& index, const TableOfContents& table, TocEntry& entry, ImageResolver* images,
                       core::ReportStatus& warnings) {
    const int32_t number = entry.indexEntry;
    const auto set = [&](uint32_t value, uint32_t tag) { return !index.SetTagValue(number, &value, tag); };
    const auto setString = [&](const core::String& text, uint32_t tag) {
        const int32_t at = index.AddString(text);
        return at >= 0 && set(uint32_t(at), tag);
    };
    if (!setString(table.Text(entry.label), kTagLabel) || !set(entry.depth, kTagDepth)) return false;
    if (entry.parent && !set(uint32_t(entry.parent->indexEntry), kTagParent)) return false;
    if (entry.firstChild && !set(uint32_t(entry.firstChild->indexEntry), kTagFirstChild)) return false;
    if (entry.lastChild && !set(uint32_t(entry.lastChild->indexEntry), kTagLastChild)) return false;
    if (entry.position != 0 && !set(entry.position, kTagPosition)) return false;
    if (!set(entry.length, kTagLength)) return false;
    if (!entry.className.IsEmpty() && !setString(table.Text(entry.className), kTagClass)) return false;
    if (!entry.items) return true;
    for (uint32_t i = 0; i < entry.items->meta.Count(); ++i) {
        const package::TocMetaItem& item = entry.items->meta.Get(i);
        if (!IsItemTag(item.word) || !setString(item.value, uint32_t(item.word))) return false;
    }
    for (uint32_t i = 0; i < entry.items->images.Count(); ++i) {
        const package::TocMetaItem& item = entry.items->images.Get(i);
        if (!IsItemTag(item.word)) return false;
        const uint32_t record = images ? images->ResolveImage(item.value) : kNoImage;
        if (record == kNoImage) {
            // Only this tag is lost; the book says which image is missing.
            core::ReportWarning(kTocImageWarning, warnings, TextArgument(item.value));
            continue;
        }
        if (!set(record, uint32_t(item.word))) return false;
    }
    return true;
}

// Keys, then tags, of one list in its order.
bool WriteList(TableOfContents& table, bookdb::IndexSet& set, int32_t ncx, const std::vector<TocEntry*>& order,
               const char* prefix, uint32_t digits, ImageResolver* images, core::ReportStatus& warnings) {
    for (size_t i = 0; i < order.size(); ++i) {
        if (!AddTocIndexEntry(table, set, ncx, *order[i], HexKey(prefix, uint32_t(i), digits))) return false;
    }
    bookdb::IndexBuilder& index = *set.Index(ncx);
    for (TocEntry* entry : order) {
        if (!WriteTocEntryTags(index, table, *entry, images, warnings)) return false;
    }
    return true;
}

}  // namespace

core::String NavLabel(XmlParser& parser, uint32_t element, int32_t codePage) {
    core::String label = bookdb::NavigationText(parser, element);
    if (codePage == core::kCodePage1252) core::ToCp1252WithReferences(label);
    label.SelectAll();
    return label;
}

uint32_t TocKeyHexDigits(uint32_t count) {
    uint32_t digits = 1;
    while (count >= 16) {
        count >>= 4;
        ++digits;
    }
    return digits;
}

bool IsNcxNamespace(const core::String& uri) {
    const std::u16string text = Folded(uri);
    const size_t scheme = text.find(u"://");
    if (scheme == std::u16string::npos) return false;
    const size_t path = text.find(u'/', scheme + 3);
    return path != std::u16string::npos && text.compare(path, std::u16string::npos, kNcxNamespacePath) == 0;
}

bool ParseNcx(TableOfContents& table, const core::String& ncxPath, int32_t codePage, bookdb::BuildContext* context) {
    NcxReader reader(table, codePage);
    core::TextScanner& text = reader.Text();
    if (reader.ReadMarkupFile(ncxPath, text, false) == -1) {
        core::ReportError(kNcxReadError, table.status);
        return false;
    }
    const int32_t detected = text.CodePage();
    reader.ParseStreamed(text);
    if (reader.Status().lastError != 0) {
        core::ReportError(kNcxReadError, table.status);
        return false;
    }
    text.Rewind();
    if (!reader.FoundRoot()) {
        core::ReportError(kNcxRootError, table.status);
        return false;
    }
    if (!reader.FoundNavMap()) {
        core::ReportInfo(kNcxNoNavMapInfo, table.status);
    } else {
        if (!reader.Check(false)) return false;
        if (!reader.SawNavPoint()) core::ReportInfo(kNcxNoNavPointInfo, table.status);
    }
    if (!reader.Check(true)) return false;
    if (context) reader.RegisterSources(*context, ncxPath, detected);
    return true;
}

bool ParseNavDocument(TableOfContents& table, const core::String& navPath, int32_t codePage,
                      const bookdb::AnchorList& anchors, core::ReportStatus& warnings,
                      bookdb::BuildContext* context) {
    const AnchorOrder order(anchors);
    NavTocReader reader(table, navPath, codePage, order);
    reader.Status().silent = true;
    core::TextScanner& text = reader.Text();
    if (reader.ReadMarkupFile(navPath, text, false) == -1) return false;
    const int32_t detected = text.CodePage();
    reader.ParseStreamed(text);
    if (reader.Status().lastError != 0 || !reader.Fill(warnings)) return false;
    if (context) reader.RegisterSources(*context, navPath, detected);
    return true;
}

void ResolveTocTargets(const core::String& ncxPath, TableOfContents& table,
                       const bookdb::AnchorList& anchors, uint32_t textEnd) {
    if (table.navMap.Size() == 0) return;
    const AnchorOrder order(anchors);
    ResolvedFile last;
    // An entry whose target no anchor has is reported (error 243) and left
    // out with its descendants; so is a navTarget.
    for (uint32_t i = 0; i < table.navMap.Size(); ++i) {
        TocEntry& entry = *table.navMap.Get(i);
        if (!ResolveTocEntry(ncxPath, table, entry, order, last)) entry.leftOut = true;
    }
    for (uint32_t i = 0; i < table.navList.Size(); ++i) {
        TocEntry& entry = *table.navList.Get(i);
        if (entry.depth != 0 && !ResolveTocEntry(ncxPath, table, entry, order, last)) entry.leftOut = true;
    }
    // Entries left out take their descendants with them (parents come
    // before their children in the list).
    const auto leaveOutDescendants = [&table] {
        table.leftOut = 0;
        for (uint32_t i = 0; i < table.navMap.Size(); ++i) {
            TocEntry& entry = *table.navMap.Get(i);
            if (entry.parent && entry.parent->leftOut) entry.leftOut = true;
            if (entry.leftOut) ++table.leftOut;
        }
    };
    leaveOutDescendants();
    std::vector<TocEntry*> byPosition = BuildSortedOrder(table.navMap, CompareTocPosition);
    ComputeLengths(byPosition, textEnd);
    // A section that does not lie inside its parent's (an entry that points
    // back before its chapter, or at a target that an earlier entry took)
    // is reported and left out with its descendants; the others keep their
    // places. Without those entries the sections are computed again; they
    // only grow, the parents' with them, but a child at its parent's very
    // end (empty, as the check allows) may now reach past it: it is held
    // to its parent's end (parents come first in list order).
    bool outside = false;
    for (TocEntry* entry : byPosition) {
        const TocEntry* parent = entry->parent;
        if (parent && (entry->position < parent->position ||
                       uint64_t(entry->position) + entry->length > uint64_t(parent->position) + parent->length)) {
            core::ReportError(kTocNestingError, table.status, TextArgument(table.Text(entry->label)));
            entry->leftOut = outside = true;
        }
    }
    if (outside) {
        leaveOutDescendants();
        byPosition = BuildSortedOrder(table.navMap, CompareTocPosition);
        ComputeLengths(byPosition, textEnd);
        for (uint32_t i = 0; i < table.navMap.Size(); ++i) {
            TocEntry& entry = *table.navMap.Get(i);
            if (entry.leftOut || !entry.parent) continue;
            const uint64_t end = uint64_t(entry.parent->position) + entry.parent->length;
            if (uint64_t(entry.position) + entry.length > end)
                entry.length = end > entry.position ? uint32_t(end - entry.position) : 0;
        }
    }
    // The child links, made again from the entries kept.
    for (TocEntry* entry : byPosition) entry->firstChild = entry->lastChild = nullptr;
    for (TocEntry* entry : byPosition) {
        TocEntry* parent = entry->parent;
        if (!parent) continue;
        if (!parent->firstChild || entry->listNumber < parent->firstChild->listNumber) parent->firstChild = entry;
        if (!parent->lastChild || entry->listNumber > parent->lastChild->listNumber) parent->lastChild = entry;
    }
    // A navigation list's heading links the first and last of its targets kept.
    for (uint32_t i = 0; i < table.navList.Size(); ++i) {
        TocEntry& heading = *table.navList.Get(i);
        heading.firstChild = heading.lastChild = nullptr;
    }
    for (uint32_t i = 0; i < table.navList.Size(); ++i) {
        TocEntry& entry = *table.navList.Get(i);
        if (entry.leftOut || !entry.parent) continue;
        if (!entry.parent->firstChild) entry.parent->firstChild = &entry;
        entry.parent->lastChild = &entry;
    }
}

bool WriteTocIndex(TableOfContents& table, bookdb::IndexSet* indexSet, ImageResolver* images,
                   core::ReportStatus& warnings) {
    // Entries left out are not written; with none kept, nothing is.
    const std::vector<TocEntry*> navMap = BuildSortedOrder(table.navMap, CompareNavMapOrder);
    if (navMap.empty()) return true;
    if (!indexSet) return false;
    const int32_t ncx = indexSet->GetNcxIndex();
    if (ncx < 0 || !indexSet->Index(ncx)) return false;
    const std::vector<TocEntry*> navList = BuildSortedOrder(table.navList, CompareNavListOrder);
    const uint32_t digits = TocKeyHexDigits(uint32_t(std::max(navMap.size(), navList.size())));
    return WriteList(table, *indexSet, ncx, navMap, "", digits, images, warnings) &&
           WriteList(table, *indexSet, ncx, navList, "|", digits, images, warnings);
}

}  // namespace convert
