#include "convert/Hyperlinks.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bookdb/BuildContext.h"
#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "convert/ConverterMessages.h"
#include "core/Escaping.h"
#include "core/Folders.h"
#include "core/MediaTypeTable.h"
#include "core/MessageArguments.h"
#include "core/TextStepping.h"

namespace convert {

namespace {

// Schemes are short ("javascript" is among the longest in use); a longer
// run of scheme characters before a colon is taken for a file name.
constexpr int32_t kLongestScheme = 32;

// Orders targets by file, then fragment, ASCII case ignored.
int CompareTargets(const core::String& fileA, const core::String& fragmentA, const core::String& fileB,
                   const core::String& fragmentB) {
    const int byFile = fileA.Compare(fileB, false, false);
    return byFile != 0 ? byFile : fragmentA.Compare(fragmentB, false, false);
}

// What the resolution of a link's file may read of a String.
void StateKey(const core::String& text, std::string& key, bool withSourceName = true) {
    bookdb::StringStateKey(text, key, withSourceName);
}

// --- Binding by hashed targets ---------------------------------------------
//
// Two targets whose file names and fragments are UTF-16 over their whole
// text compare equal exactly when they have as many units and the units
// match with ASCII letters folded. Such targets are grouped by a hash of
// the folded units; every match is confirmed on the units (FoldedEqual), so
// a hash shared by different targets costs a probe, never a wrong binding. The hash is
// seeded once per process so that no page can aim its targets at one slot.

bool IsWholeUtf16(const core::String& text) {
    if (text.Kind() != core::kKindUtf16 || text.Length() % 2 != 0) return false;
    return text.RangeStart() <= 0 && text.RangeEnd() >= text.Length() && (text.Buffer() || text.Length() == 0);
}

// The bytes of a String's buffer (none without one).
std::string_view BytesOf(const core::String& text) {
    return text.Buffer() ? std::string_view(text.Buffer(), size_t(text.Length())) : std::string_view();
}

// A target as the binding reads it: the file and the fragment's UTF-16 units.
struct TargetView {
    const core::String* file;
    std::string_view fragment;
};

TargetView ViewOfAnchor(const bookdb::AnchorList& anchors, uint32_t index) {
    const bookdb::AnchorRecord& anchor = *anchors.Get(index);
    return {&anchors.File(anchor), anchors.FragmentBytes(anchor)};
}

uint64_t HashSeed() {
    static const uint64_t seed = [] {
        const auto here = reinterpret_cast<uintptr_t>(&seed);
        const auto ticks = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        return (uint64_t(here) * 0x9E3779B97F4A7C15ull) ^ (ticks * 0xC2B2AE3D27D4EB4Full);
    }();
    return seed;
}

uint64_t MixHash(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

uint64_t HashFoldedUnits(std::string_view bytes, uint64_t h) {
    for (size_t pos = 0; pos + 2 <= bytes.size(); pos += 2) {
        char16_t unit;
        std::memcpy(&unit, bytes.data() + pos, 2);
        const uint32_t folded = unit >= u'A' && unit <= u'Z' ? unit + 0x20u : unit;
        h = (h ^ folded) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    return MixHash(h + uint64_t(bytes.size()));
}

// Whether two whole UTF-16 texts are equal with ASCII letters folded:
// CompareTargets' answer for one part of two hashable targets.
bool FoldedEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty() || a == b) return true;
    for (size_t i = 0; i + 2 <= a.size(); i += 2) {
        char16_t x, y;
        std::memcpy(&x, a.data() + i, 2);
        std::memcpy(&y, b.data() + i, 2);
        const char16_t p = x >= u'A' && x <= u'Z' ? char16_t(x + 0x20) : x;
        const char16_t q = y >= u'A' && y <= u'Z' ? char16_t(y + 0x20) : y;
        if (p != q) return false;
    }
    return true;
}

// The hashes of targets, taken in turn: a file name equal to the previous
// one (records of one page name the same file) is not hashed again.
class TargetHasher {
public:
    uint64_t operator()(const TargetView& target) {
        const std::string_view file = BytesOf(*target.file);
        if (!lastFile_ || file.size() != lastFile_->size() || *lastFile_ != file) {
            lastFileText_ = file;
            lastFile_ = &lastFileText_;
            fileHash_ = HashFoldedUnits(file, seed_) ^ seed_;
        }
        return HashFoldedUnits(target.fragment, fileHash_);
    }

private:
    const uint64_t seed_ = HashSeed();
    std::string_view lastFileText_;
    const std::string_view* lastFile_ = nullptr;
    uint64_t fileHash_ = 0;
};

// Open addressing over record indexes, one entry per distinct target. A
// slot keeps the hash's high half, which the low bits that chose the slot
// do not repeat.
class TargetTable {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    explicit TargetTable(uint32_t count) {
        uint32_t capacity = 16;
        while (capacity < count * 2u && capacity < (1u << 30)) capacity *= 2;
        slots_.assign(capacity, Slot{});
    }
    // The index stored under a target equal to `target` (of hash `hash`),
    // or kNone with `free` set to the slot where it would go; `entry` gives
    // the target of a stored index.
    template <typename Entry>
    uint32_t Find(uint64_t hash, const TargetView& target, Entry entry, uint32_t& free) const {
        const uint32_t mask = uint32_t(slots_.size() - 1);
        for (uint32_t at = uint32_t(hash) & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.index == kNone) {
                free = at;
                return kNone;
            }
            if (slot.hash != uint32_t(hash >> 32)) continue;
            const TargetView stored = entry(slot.index);
            if (FoldedEqual(BytesOf(*target.file), BytesOf(*stored.file)) &&
                FoldedEqual(target.fragment, stored.fragment)) {
                return slot.index;
            }
        }
    }
    void Put(uint32_t at, uint64_t hash, uint32_t index) { slots_[at] = Slot{uint32_t(hash >> 32), index}; }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t index = kNone;
    };
    std::vector<Slot> slots_;
};

// ResolveHyperlinks' binding by TargetTable: false (nothing done) when some
// target is not hashable, which leaves it to the sorted merge.
bool BindByHash(core::Storage<HyperlinkRecord>& links, const LinkTargets& targets,
                bookdb::AnchorList& anchors) {
    if (links.Size() == 0) return true;  // nothing to bind
    // Fragments are whole UTF-16 units as kept.
    for (uint32_t f = 0; f < targets.FileCount(); ++f)
        if (!IsWholeUtf16(targets.File(f))) return false;
    for (uint32_t f = 0; f < anchors.FileCount(); ++f)
        if (!IsWholeUtf16(anchors.File(f))) return false;
    // A link binds the first anchor of its target; of the links whose
    // target has no anchor, only the first reports it.
    TargetTable anchorTable(anchors.Size());
    const auto anchorAt = [&anchors](uint32_t index) { return ViewOfAnchor(anchors, index); };
    const auto linkAt = [&links, &targets](uint32_t index) {
        const HyperlinkRecord& link = *links.Get(index);
        return TargetView{&targets.File(link.file), targets.FragmentBytes(link)};
    };
    uint32_t free = 0;
    TargetHasher hashAnchor, hashLink;
    for (uint32_t i = 0; i < anchors.Size(); ++i) {
        const TargetView anchor = anchorAt(i);
        const uint64_t hash = hashAnchor(anchor);
        if (anchorTable.Find(hash, anchor, anchorAt, free) == TargetTable::kNone) anchorTable.Put(free, hash, i);
    }
    // The links left unbound, with their hashes, in order.
    std::vector<std::pair<uint32_t, uint64_t>> unbound;
    for (uint32_t i = 0; i < links.Size(); ++i) {
        const TargetView target = linkAt(i);
        const uint64_t hash = hashLink(target);
        const uint32_t bound = anchorTable.Find(hash, target, anchorAt, free);
        if (bound == TargetTable::kNone) {
            unbound.emplace_back(i, hash);
            continue;
        }
        links.Get(i)->target = bound;  // many links may bind one anchor
        anchors.Get(bound)->referenced = 1;
    }
    TargetTable unresolvedTable(uint32_t(unbound.size()));
    for (const auto& [i, hash] : unbound) {
        if (unresolvedTable.Find(hash, linkAt(i), linkAt, free) != TargetTable::kNone) {
            links.Get(i)->reportUnresolved = 0;
        } else {
            unresolvedTable.Put(free, hash, i);
        }
    }
    return true;
}

core::String EmptyUtf16() {
    core::String empty(u"");
    empty.SetUtf16Marker();
    return empty;
}

// Overwrites `count` bytes at `position` of the stream.
bool PatchBytes(core::FileHandle& stream, uint32_t position, const char* bytes, uint32_t count) {
    if (position > uint32_t(INT32_MAX) || stream.Seek(int32_t(position), core::kFileBegin) != position) return false;
    return stream.Write(bytes, count) == count;
}

// Whether the character occurs in the String's range.
bool ContainsChar(const core::String& text, uint32_t c) {
    const core::EncodedView view = core::ViewOf(text);
    const int32_t end = std::min(text.RangeEnd(), view.length);
    for (int32_t pos = std::max(text.RangeStart(), 0); pos < end && core::HasCharAt(view, pos);) {
        const int32_t width = core::CharWidthAt(view, pos);
        if (core::DecodeCharAt(view, pos, width) == c) return true;
        pos += width;
    }
    return false;
}

// False only when the character '.' is surely not in the String's range
// (ContainsChar would answer false): UTF-16 texts are scanned unit by unit,
// UTF-8 texts byte by byte while every byte is ASCII.
bool MayContainDot(const core::String& text) {
    if (!text.Buffer()) return ContainsChar(text, '.');
    const int32_t end = std::min(text.RangeEnd(), text.Length());
    if (text.Kind() == core::kKindUtf16) {
        const char16_t* units = text.Units();
        for (int32_t i = std::max(text.RangeStart(), 0) / 2; i < (end + 1) / 2 && i < text.Length() / 2; ++i)
            if (units[i] == u'.') return true;
        return false;
    }
    if (text.Kind() == core::kKindMultiByte && text.CodePage() == core::kCodePageUtf8) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.Buffer());
        for (int32_t i = std::max(text.RangeStart(), 0); i < end; ++i) {
            if (bytes[i] == '.' || bytes[i] >= 0x80) return true;
        }
        return false;
    }
    return ContainsChar(text, '.');
}

// Whether the range of a UTF-16 or UTF-8 String begins with '#' (false for
// other encodings: not decided here).
bool StartsWithNumberSign(const core::String& text) {
    if (!text.Buffer()) return false;
    const int32_t first = std::max(text.RangeStart(), 0);
    const int32_t end = std::min(text.RangeEnd(), text.Length());
    if (text.Kind() == core::kKindUtf16 && text.CodePage() == core::kCodePageUtf16)
        return first % 2 == 0 && first + 2 <= end && text.Units()[first / 2] == u'#';
    if (text.Kind() == core::kKindMultiByte && text.CodePage() == core::kCodePageUtf8)
        return first < end && text.Buffer()[first] == '#';
    return false;
}

// Whether every attribute of the node is named `name` (ASCII case
// ignored): then no attribute of another name is on it.
bool OnlyAttributesNamed(const markup::XmlParser& document, uint32_t node, const char16_t* name) {
    const markup::XmlNode& element = document.NodeAt(node);
    for (uint32_t i = 0; i < element.children.Count(); ++i) {
        const uint32_t child = element.children.Get(i);
        if (!document.IsValidHandle(child)) continue;
        const markup::XmlNode& attribute = document.NodeAt(child);
        if (attribute.kind == markup::kAttributeNode && !attribute.name.EqualsNoCase(name)) return false;
    }
    return true;
}

// The extension of the value's file name, empty when it has none.
core::String ExtensionOf(const core::String& value) {
    // Most links (fragments, pages named without one) have no dot at all.
    if (!ContainsChar(value, '.')) return core::String();
    core::String name(value);
    name.SelectAroundLast('/', '\\', true, false, -1);
    name.CropToRange();
    if (name.IsEmpty()) name = value;  // no folder part
    name.SelectExtension(false);
    if (name.RangeIsEmpty()) return core::String();
    name.CropToRange();
    return name;
}


// DecodeCharacterReferences on a link's target. Most targets hold no '&':
// for a UTF-16 text over its whole range the decoding would then only copy
// the text onto itself, which resets its status, cursor and step.
void DecodeTargetReferences(core::String& target) {
    const bool wholeUtf16 = target.Kind() == core::kKindUtf16 && target.CodePage() == core::kCodePageUtf16 &&
                            target.Buffer() && target.Length() > 0 && target.Length() % 2 == 0 &&
                            target.RangeStart() <= 0 && target.RangeEnd() >= target.Length();
    if (wholeUtf16) {
        const char16_t* units = target.Units();
        const int32_t count = target.Length() / 2;
        int32_t i = 0;
        while (i < count && units[i] != u'&') ++i;
        if (i == count) {
            target.ClearErrors();
            target.SelectAll();
            target.SetCursor(-1);
            target.SetStep(1);
            return;
        }
    }
    core::DecodeCharacterReferences(target);
}

// The list of the source archive that a file named by a link or another
// reference joins: the one its extension gives, as for the documents the
// book reads, so that a link and the document it names ("ch.xhtml") are one
// entry of the archive. Media files travel as records of their own; the
// archive keeps them with the miscellaneous files.
int32_t ArchiveKindOf(const core::String& reference) {
    return bookdb::ClassifySourceFile(reference) == bookdb::kSourceMedia ? bookdb::kSourceMisc
                                                                          : bookdb::kSourceKindByExtension;
}

}  // namespace

bool IsExternalLink(const core::String& value) {
    // A scheme: an ASCII letter, then letters, digits, "+", "-" or ".", up
    // to the colon. Its characters are ASCII in every encoding a value
    // has; the first other character ends the look.
    if (!value.Buffer()) return false;
    const bool utf16 = value.Kind() == core::kKindUtf16;
    const int32_t width = utf16 ? 2 : 1;
    const int32_t first = std::max(value.RangeStart(), 0);
    const int32_t end = std::min(value.RangeEnd(), value.Length());
    if (utf16 && first % 2 != 0) return false;
    for (int32_t at = first, n = 0; at + width <= end && n <= kLongestScheme; at += width, ++n) {
        const uint32_t c = utf16 ? value.Units()[at / 2] : uint8_t(value.Buffer()[at]);
        if (c == ':') return n >= 2;
        const uint32_t folded = c | 0x20;
        const bool letter = folded >= 'a' && folded <= 'z';
        if (!letter && (n == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
    }
    return false;
}

void FormatPaddedDecimal(uint32_t value, int32_t width, char* out) {
    for (int32_t i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

// --- The handlers of the book document ---------------------------------------

bool BookDocument::LinkHandler(core::FileHandle* output, uint32_t attribute) {
    const markup::XmlNode& node = NodeAt(attribute);
    const uint32_t element = node.parent;
    if (!IsValidHandle(element)) return true;
    if (!NameIs(element, u"a") && !NameIs(element, u"reference") && !NameIs(element, u"metadata")) return true;
    if (!NameIs(attribute, u"href")) return !NameIs(attribute, u"global") && !NameIs(attribute, u"external");

    const core::String& value = node.text;
    if (IsExternalLink(value)) return true;
    // Taken once: every link of a document comes here. A value without a
    // dot (a fragment, a page named without extension) has no extension,
    // with or without its query.
    core::String extension;
    if (MayContainDot(value)) {
        core::String withoutQuery(value);
        StripUrlQuery(withoutQuery);
        extension = ExtensionOf(withoutQuery);
    }
    if (extension.EqualsNoCase(u"asp")) return true;
    if (!extension.IsEmpty() && core::MediaTypeTable::IsImageExtension(extension)) {
        return ImageLinkHandler(*this, output, value);
    }

    if (value.IsEmpty() || !output) return false;
    const int32_t position = builder_.WriteLinkPlaceholder(*output);
    if (position < 0) return false;

    static const core::String kGlobal(u"global");
    core::String global;
    const bool isGlobal = !OnlyAttributesNamed(*this, element, u"href") &&
                          GetAttributeValue(element, kGlobal, global, true) && global.EqualsNoCase(u"yes");

    core::String target(value);
    target.ToUtf16();
    DecodeTargetReferences(target);
    core::String fragment;
    if (!target.GetFragment(fragment)) fragment = EmptyUtf16();
    core::String file;
    if (!isGlobal) {
        file = target;
        file.RemoveFragment();
        if (!core::IsAbsolutePath(file)) file = ResolveLinkFile(file);
    }
    // A fragment of this page ("#...") references no file.
    if (builder_.buildContext && !StartsWithNumberSign(value)) {
        core::String reference(value);
        reference.RemoveFragment();
        if (!reference.IsEmpty()) {
            builder_.buildContext->AddReferencedFile(ArchiveKindOf(reference), int32_t(node.sourceStart),
                                                     bookdb::kReferenceMarkup, reference);
        }
    }
    static const core::String kNoFile;
    builder_.AddLink(uint32_t(position), topLevel != 0, isGlobal ? kNoFile : file, fragment);
    return false;
}

core::String BookDocument::ResolveLinkFile(const core::String& file) {
    StateKey(fileName, linkFileKey_);
    if (linkFileKey_ != linkFilesBase_) {
        linkFiles_.clear();
        linkFilesBase_ = linkFileKey_;
    }
    StateKey(file, linkFileKey_);
    const auto known = linkFiles_.find(linkFileKey_);
    if (known != linkFiles_.end()) return known->second;
    core::String decoded;
    core::DecodeUrlPath(file, decoded);
    core::String resolved(decoded);
    resolved.ToUtf16();
    fileName.ResolvePath(resolved, true);
    if (file.LastError() == 0 && resolved.LastError() == 0) linkFiles_.emplace(linkFileKey_, resolved);
    return resolved;
}

bool ImageLinkHandler(BookDocument& document, core::FileHandle* output, const core::String& value) {
    BookBuilder& builder = document.Builder();
    core::String path;
    core::DecodeUrlPath(value, path);
    path.ToUtf16();
    document.fileName.ResolvePath(path, true);
    if (builder.buildContext) {
        builder.buildContext->AddReferencedFile(bookdb::kSourceImage, 0, bookdb::kReferenceMarkup, value);
    }
    if (!output) return false;
    const bool inMainText = document.topLevel != 0;
    if (builder.imagesOff) {
        // No image is stored: the placeholder stays unfilled.
        builder.WriteBytes(*output, kImageLinkPlaceholder, sizeof kImageLinkPlaceholder - 1);
        return false;
    }
    int32_t mediaIndex = -1;
    const core::String noType;
    if (!builder.RegisterMediaFile(path, noType, mediaIndex, true, builder.allowJpeg != 0, 0, 0,
                                   bookdb::kMediaKindImage, kMediaRequestMustExist)) {
        return false;
    }
    builder.WriteRecordIndexPlaceholder(*output, kImageLinkPlaceholder, mediaIndex, inMainText);
    return false;
}

bool BookDocument::ReferencedFileHandler(core::FileHandle*, uint32_t node) {
    bookdb::BuildContext* context = builder_.buildContext;
    if (!context || !IsValidHandle(node)) return true;
    const markup::XmlNode& attribute = NodeAt(node);
    if (attribute.kind != markup::kAttributeNode) return true;
    static const char16_t* const kNames[] = {u"href", u"src", u"data", u"action", u"longdesc", u"cite"};
    bool named = false;
    for (const char16_t* name : kNames) named = named || NameIs(node, name);
    if (!named || IsExternalLink(attribute.text)) return true;
    core::String reference(attribute.text);
    reference.RemoveFragment();
    if (reference.IsEmpty()) return true;
    context->AddReferencedFile(ArchiveKindOf(reference), int32_t(attribute.sourceStart), bookdb::kReferenceMarkup,
                               reference);
    return true;
}

// --- Resolution and patching --------------------------------------------------

void BookBuilder::ShiftSecondaryAnchors() {
    const uint32_t mainLength = textDocuments.Count() ? textDocuments.Get(0).end : 0;
    if (mainLength == 0) return;  // the main text's length is not known yet
    for (uint32_t i = 0; i < anchors.Size(); ++i) {
        bookdb::AnchorRecord& anchor = *anchors.Get(i);
        if (anchor.inMainText) continue;
        anchor.position += mainLength;
        anchor.inMainText = 1;
    }
}

namespace {

// Binds every link to the first anchor of its target (none when it has
// none); of the links whose target has no anchor, only the first reports it.
void BindLinks(core::Storage<HyperlinkRecord>& links, LinkTargets& targets,
               bookdb::AnchorList& anchors) {
    for (uint32_t i = 0; i < links.Size(); ++i) {
        HyperlinkRecord& link = *links.Get(i);
        link.target = kUnboundLink;
        link.reportUnresolved = 1;
    }
    if (BindByHash(links, targets, anchors)) return;

    // The sorted merge over the targets as Strings (stable: equal targets
    // keep their order).
    std::vector<core::String> fragments(links.Size());
    for (uint32_t i = 0; i < links.Size(); ++i) {
        fragments[i] = targets.Fragment(*links.Get(i));
        fragments[i].ToUtf16();
    }
    const auto linkTarget = [&](uint32_t i, uint32_t j) {
        return CompareTargets(targets.File(links.Get(i)->file), fragments[i], targets.File(links.Get(j)->file),
                              fragments[j]);
    };
    std::vector<core::String> anchorFragments(anchors.Size());
    for (uint32_t i = 0; i < anchors.Size(); ++i) anchorFragments[i] = anchors.Fragment(*anchors.Get(i));
    std::vector<uint32_t> linkOrder(links.Size()), anchorOrder(anchors.Size());
    for (uint32_t i = 0; i < linkOrder.size(); ++i) linkOrder[i] = i;
    for (uint32_t i = 0; i < anchorOrder.size(); ++i) anchorOrder[i] = i;
    std::stable_sort(linkOrder.begin(), linkOrder.end(), [&](uint32_t i, uint32_t j) { return linkTarget(i, j) < 0; });
    std::stable_sort(anchorOrder.begin(), anchorOrder.end(), [&](uint32_t i, uint32_t j) {
        return CompareTargets(anchors.File(*anchors.Get(i)), anchorFragments[i], anchors.File(*anchors.Get(j)),
                              anchorFragments[j]) < 0;
    });

    uint32_t l = 0, a = 0;
    while (l < linkOrder.size() && a < anchorOrder.size()) {
        HyperlinkRecord& link = *links.Get(linkOrder[l]);
        bookdb::AnchorRecord& anchor = *anchors.Get(anchorOrder[a]);
        const int order = CompareTargets(targets.File(link.file), fragments[linkOrder[l]], anchors.File(anchor),
                                         anchorFragments[anchorOrder[a]]);
        if (order > 0) {
            ++a;
        } else {
            if (order == 0) {
                link.target = anchorOrder[a];  // many links may bind one anchor
                anchor.referenced = 1;
            }
            ++l;
        }
    }
    // An unresolved target is reported once, however many links name it.
    for (uint32_t k = 1; k < linkOrder.size(); ++k) {
        HyperlinkRecord& link = *links.Get(linkOrder[k]);
        if (link.target == kUnboundLink && linkTarget(linkOrder[k], linkOrder[k - 1]) == 0) link.reportUnresolved = 0;
    }
}

}  // namespace

bool LinkTargets::InternFile(const core::String& file, uint32_t& index) {
    // Files that differ only in the source-name slot are one: the slot
    // names a document in a conversion's warnings, and link files are
    // UTF-16 from the start.
    std::string key;
    StateKey(file, key, false);
    const auto known = fileIds_.find(key);
    if (known != fileIds_.end()) {
        index = known->second;
        return true;
    }
    index = uint32_t(files_.size());
    files_.push_back(file);
    fileIds_.emplace(std::move(key), index);
    return true;
}

bool LinkTargets::KeepFragment(const core::String& fragment, HyperlinkRecord& link) {
    link.hasFragment = 0;
    link.fragmentOffset = link.fragmentLength = 0;
    // Only a fragment written after "#" has units; else it is the empty one.
    if (fragment.Kind() != core::kKindUtf16 || fragment.CodePage() != core::kCodePageUtf16 || !fragment.Buffer())
        return fragment.IsEmpty();
    const std::string_view bytes = BytesOf(fragment);
    if (fragments_.size() + bytes.size() >= UINT32_MAX) return false;
    link.hasFragment = 1;
    link.fragmentOffset = uint32_t(fragments_.size());
    link.fragmentLength = uint32_t(bytes.size());
    fragments_.append(bytes);
    return true;
}

core::String LinkTargets::Fragment(const HyperlinkRecord& link) const {
    if (!link.hasFragment) return EmptyUtf16();
    const std::string_view bytes = FragmentBytes(link);
    core::String fragment;
    fragment.SetBytesInCodePage(core::kCodePageUtf16, int32_t(bytes.size()), bytes.data());
    fragment.SetUtf16Marker();
    return fragment;
}

void LinkTargets::Clear() {
    files_ = std::vector<core::String>();
    fileIds_ = std::unordered_map<std::string, uint32_t>();
    fragments_ = std::string();
}

void BookBuilder::AddLink(uint32_t position, bool inMainText, const core::String& file, const core::String& fragment) {
    HyperlinkRecord link;
    link.position = position;
    link.inMainText = inMainText ? 1 : 0;
    core::String units(fragment);
    if (!units.IsEmpty()) units.ToUtf16();
    if (!linkTargets.InternFile(file, link.file) || !linkTargets.KeepFragment(units, link) || links.PushBack(link) < 0)
        core::ReportError(core::kStorageAllocationError, status);
}

void BookBuilder::ResolveHyperlinks() {
    core::ReportInfo(kInfoResolvingHyperlinks, status);
    ShiftSecondaryAnchors();
    for (uint32_t f = 0; f < linkTargets.FileCount(); ++f) linkTargets.File(f).ToUtf16();
    anchors.FilesToUtf16();
    BindLinks(links, linkTargets, anchors);
    // A fragment written with percent escapes that names no anchor as
    // written names the id it decodes to. A link that finds none either
    // keeps its fragment as written, which its warning shows.
    std::vector<std::pair<uint32_t, HyperlinkRecord>> written;
    for (uint32_t i = 0; i < links.Size(); ++i) {
        HyperlinkRecord& link = *links.Get(i);
        core::String decoded;
        if (link.target != kUnboundLink || !link.hasFragment ||
            !core::DecodeFragmentEscapes(linkTargets.Fragment(link), decoded)) {
            continue;
        }
        written.emplace_back(i, link);
        if (!linkTargets.KeepFragment(decoded, link)) link = written.back().second;
    }
    if (written.empty()) return;
    BindLinks(links, linkTargets, anchors);
    for (const auto& [i, before] : written) {
        HyperlinkRecord& link = *links.Get(i);
        if (link.target == kUnboundLink) {
            link.hasFragment = before.hasFragment;
            link.fragmentOffset = before.fragmentOffset;
            link.fragmentLength = before.fragmentLength;
        }
    }
}

bool BookBuilder::ReportUnresolvedLink(const HyperlinkRecord& link) {
    if (!link.reportUnresolved) return false;
    core::String shown(linkTargets.File(link.file));
    shown.RemoveFragment();
    if (shown.IsEmpty()) shown = core::String(u"global");
    const core::String fragment = linkTargets.Fragment(link);
    if (!fragment.IsEmpty()) {
        shown.Append(core::String(u"#"));
        shown.Append(fragment);
    }
    core::ReportStatus linkStatus;  // the link's own
    core::ReportWarning(kWarningLinkNotResolved, linkStatus, core::PutMessageArgument(shown, 2));
    return linkStatus.lastWarning != 0;
}

bool BookBuilder::WriteHyperlinks(core::FileHandle& stream) {
    core::ReportInfo(kInfoWritingHyperlinks, status);
    const int64_t saved = StreamPosition(stream);
    ShiftSecondaryAnchors();
    const uint32_t mainLength = textDocuments.Count() ? textDocuments.Get(0).end : 0;
    bool ok = true;
    bool warned = false;
    char digits[10];
    for (uint32_t i = 0; i < links.Size(); ++i) {
        const HyperlinkRecord& link = *links.Get(i);
        if (link.target == kUnboundLink) {
            warned = ReportUnresolvedLink(link) || warned;
        } else {
            FormatPaddedDecimal(anchors.Get(link.target)->TextPosition(), 10, digits);
            const uint32_t at = link.position + (link.inMainText ? 0 : mainLength);
            ok = PatchBytes(stream, at, digits, 10) && ok;
        }
    }
    if (warned) core::ReportWarning(kWarningSomeLinksNotResolved, status);
    for (uint32_t i = 0; i < recordIndexPlaceholders.Size(); ++i) {
        const RecordIndexPlaceholder& placeholder = *recordIndexPlaceholders.Get(i);
        if (placeholder.mediaIndex < 0) continue;
        FormatPaddedDecimal(uint32_t(placeholder.mediaIndex) + 1, 5, digits);
        const uint32_t at = placeholder.position + (placeholder.inMainText ? 0 : mainLength);
        ok = PatchBytes(stream, at, digits, 5) && ok;
    }
    if (saved >= 0) stream.Seek(int32_t(saved), core::kFileBegin);
    if (!ok) core::ReportFileError(kFileAccessError, status, stream);
    return ok;
}

// --- Navigation index ----------------------------------------------------------

bool BookBuilder::RegisterAnchor(const core::String& path, const bookdb::LinkRecord& target) {
    if (!indexSet) return false;
    core::String name(path);
    if (!anchorBase.IsEmpty()) {
        name.MakeRelativePath(anchorBase, false);
    } else {
        name.SelectAroundLast('/', '\\', true, true, -1);  // the name after the separator
        name.CropToRange();
        if (name.IsEmpty()) name = path;
    }
    if (!name.ConvertToCodePage(indexSet->CodePage()) || name.IsEmpty()) return false;

    bookdb::IndexBuilder& navigation = indexSet->NavigationIndex();
    int32_t entry = -1;
    if (!navigation.AddKeyReportNew(reinterpret_cast<const uint8_t*>(name.Buffer()), uint32_t(name.Length()), false,
                                    entry)) {
        if (entry < 0) return false;
        core::String file(path), fragment;
        file.RemoveFragment();
        path.GetFragment(fragment);
        // The file goes in the file place of the message and the fragment in
        // its detail; the line place has nothing to say here.
        core::ReportWarning(kWarningDuplicateId, status, core::kNoArgument, core::PutMessageArgument(file, 2),
                            core::PutMessageArgument(fragment, 2));
        return false;
    }
    // The target entry: kind, part word, start, end and an extra word.
    const uint32_t kind = target.words[0], part = target.words[1], start = target.words[2], end = target.words[3],
                   extra = target.words[4];
    const uint32_t range[2] = {start, end - start};
    bool failed = navigation.SetTagValue(entry, &kind, kNavigationKindTag);
    if (kind >= 32) {
        failed = navigation.SetTagValue(entry, range, kNavigationRangeTag) || failed;
        if (extra != 0) failed = navigation.SetTagValue(entry, &extra, kNavigationExtraTag) || failed;
    } else {
        if (start != 0 || end != 0xFFFFFFFF) failed = navigation.SetTagValue(entry, range, kNavigationRangeTag) || failed;
        if (part != 0) {
            failed = navigation.SetTagValue(entry, &part, kNavigationPartTag) || failed;
        } else {
            failed = indexSet->AddPosition(int32_t(start), int32_t(end - start), kNavigationIndexMarker, entry) || failed;
        }
    }
    return !failed;
}

}  // namespace convert
