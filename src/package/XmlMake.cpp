// The build engine: items, processes, patterns, item documents, plug-ins
// and the host lines.

#include "package/XmlMake.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "core/ArgumentSlots.h"
#include "core/Escaping.h"
#include "core/Folders.h"
#include "core/MessageArguments.h"
#include "core/ProgressTracker.h"
#include "core/Stack.h"
#include "markup/XmlParser.h"
#include "package/NodeNames.h"
#include "package/XmlMakePlugins.h"
#include "package/XmlMakeText.h"
#include "package/XmlMakeXslPlugin.h"

namespace package {

using xmltext::Narrowless;
using xmltext::Wide;

namespace {

// Steps that a whole package may expand to.
constexpr uint64_t kMaxStepsPerPackage = uint64_t(1) << 18;

// The report calls take numbers, not texts: the text is stored as a message argument and its
// number is returned for the caller to pass on.
int32_t Argument(const std::u16string& text) {
    return core::PutMessageArgument(Narrowless(text), core::kSlotOneOff);
}

// The raw value of an attribute (no copy of the node), as UTF-16; false
// when absent.
bool RawAttribute(const markup::XmlParser& document, uint32_t node, const char16_t* name, std::u16string& out) {
    // When the attribute is absent, `out` keeps what it held. Callers that reuse a string
    // therefore clear it first, as Reference and Emit do, and the others pass a fresh one.
    const core::String* value = names::AttributeRef(document, node, name);
    if (!value) return false;
    out = Wide(*value);
    return true;
}

// Replaces a node's text by the units, in the text's own encoding.
void SetNodeText(markup::XmlParser& document, uint32_t node, const std::u16string& units) {
    // This is a reference into the node, so the code page and kind are read before the last line
    // overwrites them.
    core::String& text = document.NodeAt(node).text;
    const int32_t codePage = text.CodePage();
    const int32_t kind = text.Kind();
    core::String value = Narrowless(units);
    value.SetSilent(true);
    // The units start out as UTF-16. A node that held text in a code page gets the new value
    // converted back to it, while one that was UTF-16 or had no kind takes the value as it is.
    if (kind != core::kKindUtf16 && kind != core::kKindNone) value.ConvertToCodePage(codePage);
    value.SelectAll();
    value.SetSilent(false);
    // The new string knows nothing of where the old text came from, so the source name slot is
    // carried over before the old text is replaced.
    value.SetSourceNameSlot(text.SourceNameSlot());
    text = value;
}

// The bytes of UTF-16 units in memory order, a key of the id tables.
std::string_view UnitBytes(const std::u16string& units) {
    // The view borrows the string's storage, so the string must stay alive and unchanged while the
    // view is in use. Two ids are the same key only if they agree unit for unit, case included.
    return std::string_view(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t));
}

// Wide into a buffer that is reused from call to call.
void WideInto(const core::String& text, std::u16string& out) {
    // Only the selected range of the text is taken, clamped to its length. The range counts bytes:
    // 4 to 10 in a UTF-16 text is the three units from index 2 on.
    const int32_t start = std::max(text.RangeStart(), 0);
    const int32_t end = std::min(text.RangeEnd(), text.Length());
    out.clear();
    if (end <= start || !text.Buffer()) return;
    if (text.Kind() == core::kKindUtf16) {
        out.assign(text.Units() + start / 2, size_t(end - start) / 2);
        return;
    }
    // Bytes below 0x80 widen one for one. The first byte above that ends the loop, and the partial
    // result is then replaced by the full conversion at the end.
    if (text.Kind() == core::kKindSingleByte || text.Kind() == core::kKindMultiByte) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.Buffer()) + start;
        bool ascii = true;
        for (int32_t i = 0; i < end - start && ascii; ++i) {
            ascii = bytes[i] < 0x80;
            out.push_back(char16_t(bytes[i]));
        }
        if (ascii) return;
    }
    out = Wide(text);
}

// Nodes in the subtree (the node included), counted without recursion.
uint64_t SubtreeSize(const markup::XmlParser& document, uint32_t node) {
    uint64_t count = 0;
    // Attributes are children like elements and text, so they count too. A handle that is no
    // longer valid is skipped together with whatever was below it.
    std::vector<uint32_t> pending{node};
    while (!pending.empty()) {
        const uint32_t current = pending.back();
        pending.pop_back();
        if (!document.IsValidHandle(current)) continue;
        ++count;
        const markup::XmlNode& record = document.NodeAt(current);
        for (uint32_t i = 0; i < record.children.Count(); ++i) pending.push_back(record.children.Get(i));
    }
    return count;
}

// Makes the text that shows a cycle of references: the names b, c and b give "b > c > b".
std::u16string JoinChain(const std::vector<std::u16string>& names) {
    std::u16string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) text += u" > ";
        text += names[i];
    }
    return text;
}

}  // namespace

// One item's processes and patterns: the step list, the pattern source and
// the three stems, then the item document built from them.
class ItemExpansion {
public:
    // Takes the engine's current document by reference, so ReadItems must have set one before. The
    // item's id is kept for the error messages and stays empty when the item has none.
    ItemExpansion(XmlMake& engine, uint32_t item) : engine_(engine), document_(*engine.document_), item_(item) {
        std::u16string id;
        RawAttribute(document_, item, u"id", id);
        itemId_ = id;
    }

    // The steps of the item in order; empty when the item is one step itself.
    bool CollectProcesses(std::vector<uint32_t>& steps) {
        steps.clear();
        // The chain holds the descriptions being expanded, outermost first, and not the item
        // itself. Collect uses it to recognise a description that leads back to itself.
        std::vector<uint32_t> chain;
        return Collect(item_, 0, chain, steps);
    }

    // The first node of the follow form with an empty reference; kNoNode
    // when the chain runs out of nodes.
    bool FindPatternSource(uint32_t& source) {
        source = markup::kNoNode;
        uint32_t node = item_;
        std::vector<uint32_t> chain;
        for (int32_t depth = 0;; ++depth) {
            // Only the first process of each node is followed, in handle order. If an item names
            // description a, and the first process of a names b, whose first process has no
            // reference, then that last process is the source.
            std::vector<uint32_t> processes;
            ProcessNodes(node, processes);
            if (processes.empty()) return true;
            const uint32_t first = processes[0];
            std::u16string reference;
            Reference(first, reference);
            if (reference.empty()) {
                source = first;
                return true;
            }
            uint32_t target = markup::kNoNode;
            if (!Describe(reference, chain, target)) return false;
            // Describe already refuses a description that is in the chain, so the loop ends in any
            // case. This limit also stops a long chain without a cycle.
            if (depth + 1 > kMaxProcessDepth) return TooDeep();
            chain.push_back(target);
            node = target;
        }
    }

    // The three stems, "idref", "id" and "href", in that order.
    bool ReadPatterns(uint32_t source, std::u16string stems[3]) {
        static const char16_t* const kNames[3] = {u"idref", u"id", u"href"};
        for (int i = 0; i < 3; ++i) {
            std::u16string value, pattern;
            RawAttribute(document_, item_, kNames[i], value);
            const bool havePattern = source != markup::kNoNode && RawAttribute(document_, source, kNames[i], pattern);
            // With no pattern to match, or with a bare star, the stem is the item's whole value.
            // An attribute that the item lacks gives an empty stem here.
            if (!havePattern || pattern == u"*") {
                stems[i] = value;
                continue;
            }
            const size_t stars = size_t(std::count(pattern.begin(), pattern.end(), u'*'));
            // A pattern without a star is a fixed text. It is not compared with the item's value
            // and leaves nothing for a star elsewhere to stand for.
            if (stars == 0) {
                stems[i].clear();
                continue;
            }
            if (stars > 1) {
                core::ReportError(kXmlMakePatternStarsError, engine_.status_, Argument(itemId_), Argument(pattern));
                return false;
            }
            const size_t star = pattern.find(u'*');
            const std::u16string prefix = pattern.substr(0, star);
            const std::u16string suffix = pattern.substr(star + 1);
            // The prefix and the suffix may not overlap in the value.
            if (prefix.size() >= value.size() || suffix.size() >= value.size() ||
                prefix.size() + suffix.size() > value.size() || !xmltext::StartsWithNoCase(value, prefix) ||
                !xmltext::EndsWithNoCase(value, suffix)) {
                core::ReportError(kXmlMakePatternMatchError, engine_.status_, Argument(itemId_), Argument(pattern));
                return false;
            }
            // The checks above keep this length from wrapping below zero. "ab*ba" does not match
            // "aba", as 2 + 2 is more than 3, and a prefix or suffix as long as the whole value is
            // refused as well.
            stems[i] = value.substr(prefix.size(), value.size() - prefix.size() - suffix.size());
        }
        // The stem found for "idref" is dropped. A star in an idref is filled with the id's stem,
        // so that an idref and an id written with the same pattern come out as the same name.
        stems[0] = stems[1];
        return true;
    }

    // Fills `out` with one element per step, in step order, each a copy of the item changed by
    // that step. The pattern source, the stems and the steps are all found before anything is
    // copied. On false the reason has been reported, and `out` may hold some of the steps.
    bool Build(markup::XmlParser& out, bool resolveIdrefs) {
        // `out` must not be the engine's own document, which the copies below are read from and
        // which this reset would empty.
        out.Reset();
        uint32_t source = markup::kNoNode;
        std::u16string stems[3];
        std::vector<uint32_t> steps;
        if (!FindPatternSource(source) || !ReadPatterns(source, stems) || !CollectProcesses(steps)) return false;
        if (steps.empty()) {
            // An item without processes is its own single step. It is copied unchanged, and a star
            // in its attributes stays as written, since no pattern is applied on this path.
            if (out.CopySubtree(0, document_, item_, false, -1) == markup::kNoNode) return Memory();
        } else {
            // The size is estimated before the first copy, as each step copies the whole item: 50
            // nodes and 20 steps count as 1000. A large item with many steps is thus refused
            // before it takes up memory.
            if (SubtreeSize(document_, item_) * steps.size() > kMaxItemDocumentNodes) return TooDeep();
            for (const uint32_t step : steps) {
                if (!Expand(step, out, stems)) return false;
            }
        }
        // This comes after the patterns, because an idref may have held a star that had to be
        // filled before the id can be looked up.
        if (resolveIdrefs) ResolveIdrefs(out);
        return true;
    }

private:
    // The nodes of "process|@process-id" below the node.
    void ProcessNodes(uint32_t node, std::vector<uint32_t>& out) {
        engine_.Select(XmlMake::kProcessRequest, node, document_, out);
    }

    // The "process-id" value of an attribute, the "idref" of an element.
    void Reference(uint32_t node, std::u16string& out) {
        out.clear();
        const markup::XmlNode& record = document_.NodeAt(node);
        // The record's `text` means different things by kind: for an attribute it is the value,
        // for an element it is the element's name. That is why an element is asked for its "idref"
        // attribute instead.
        if (record.kind == markup::kAttributeNode) {
            out = Wide(record.text);
        } else {
            RawAttribute(document_, node, u"idref", out);
        }
    }

    // The description a reference names; 276 for anything else and for a
    // description already being expanded.
    bool Describe(const std::u16string& reference, const std::vector<uint32_t>& chain, uint32_t& target) {
        const uint32_t* found = engine_.itemIds_.Find(UnitBytes(reference));
        // The id table holds manifest items as well as process descriptions, so finding the id is
        // not enough: a reference to an ordinary item is refused here.
        if (!found || !IsElementNamed(document_, *found, u"process-description")) {
            core::ReportError(kXmlMakeProcessIdError, engine_.status_, Argument(reference));
            return false;
        }
        target = *found;
        if (std::find(chain.begin(), chain.end(), target) != chain.end()) {
            // The message shows only the loop, not the way into it. With a, b and c in the chain
            // and a reference to b, the names start at b and read "b > c > b".
            std::vector<std::u16string> names;
            for (size_t at = size_t(std::find(chain.begin(), chain.end(), target) - chain.begin()); at < chain.size();
                 ++at) {
                std::u16string id;
                RawAttribute(document_, chain[at], u"id", id);
                names.push_back(id);
            }
            names.push_back(reference);
            core::ReportError(kXmlMakeProcessIdError, engine_.status_, Argument(JoinChain(names)));
            return false;
        }
        return true;
    }

    // Walks the processes depth first and adds those at the bottom as steps. If an item has a
    // plain process p and a reference to a description with processes q and r, the steps are p, q,
    // r. A description without processes of its own becomes a step itself.
    bool Collect(uint32_t node, int32_t depth, std::vector<uint32_t>& chain, std::vector<uint32_t>& steps) {
        std::vector<uint32_t> processes;
        ProcessNodes(node, processes);
        for (const uint32_t process : processes) {
            std::u16string reference;
            Reference(process, reference);
            uint32_t target = process;
            if (!reference.empty() && !Describe(reference, chain, target)) return false;
            // Bounded: depth never passes kMaxProcessDepth.
            if (depth + 1 > kMaxProcessDepth) return TooDeep();
            // The number of steps before the descent tells afterwards whether the target
            // contributed any. If it did not, the target has no processes and is the step.
            const size_t before = steps.size();
            const bool described = target != process;
            // Only descriptions enter the chain, and each leaves it again before the result is
            // looked at. The same description may therefore be used twice side by side, but not
            // inside itself.
            if (described) chain.push_back(target);
            const bool ok = Collect(target, depth + 1, chain, steps);
            if (described) chain.pop_back();
            if (!ok) return false;
            if (steps.size() == before) steps.push_back(target);
            // Checked after each process, as references multiply: ten levels of descriptions that
            // each name the next one twice already make 1024 steps, with no cycle and little
            // depth.
            if (steps.size() > size_t(kMaxStepsPerItem)) return TooDeep();
        }
        return true;
    }

    // One report serves three limits: the depth of references, the steps of an item and the size
    // of its document. The false it returns lets callers pass it straight on.
    bool TooDeep() {
        core::ReportError(kXmlMakeFanOutError, engine_.status_, Argument(itemId_));
        return false;
    }

    // Reports a copy that gave no node and returns false, so that a caller can end with it in one
    // statement.
    bool Memory() {
        core::ReportError(kXmlMakeMemoryError, engine_.status_);
        return false;
    }

    // Makes the element for one step. The item supplies the base and the step overrides it: an
    // attribute that both have takes the step's value, and the step's children follow the item's
    // remaining ones.
    bool Expand(uint32_t step, markup::XmlParser& out, const std::u16string stems[3]) {
        // (a) the item with its subtree.
        const uint32_t copy = out.CopySubtree(0, document_, item_, false, -1);
        if (copy == markup::kNoNode) return Memory();
        // (b) its processes go.
        std::vector<uint32_t> processes;
        engine_.Select(XmlMake::kProcessRequest, copy, out, processes);
        // The processes were gathered into a list first, so deleting them does not disturb a walk
        // over the children. They must go, or the step's element would still ask for the
        // processing that it is itself a part of.
        for (auto it = processes.rbegin(); it != processes.rend(); ++it) out.DeleteNode(*it);
        // (c) the item's attributes that the step sets go.
        const markup::XmlNode& stepRecord = document_.NodeAt(step);
        // Attributes and content are kept apart because they go to different places in the copy:
        // attributes must stay ahead of all other children.
        std::vector<uint32_t> stepAttributes, stepContent;
        for (uint32_t i = 0; i < stepRecord.children.Count(); ++i) {
            const uint32_t child = stepRecord.children.Get(i);
            if (!document_.IsValidHandle(child)) continue;
            (document_.NodeAt(child).kind == markup::kAttributeNode ? stepAttributes : stepContent).push_back(child);
        }
        // The attributes to remove are noted first and deleted after the loop, since a deletion
        // changes the child list that the loop is reading.
        std::vector<uint32_t> doomed;
        {
            const markup::XmlNode& copyRecord = out.NodeAt(copy);
            for (uint32_t i = 0; i < copyRecord.children.Count(); ++i) {
                const uint32_t child = copyRecord.children.Get(i);
                if (!out.IsValidHandle(child) || out.NodeAt(child).kind != markup::kAttributeNode) continue;
                const std::u16string name = Wide(out.NodeAt(child).name);
                for (const uint32_t attribute : stepAttributes) {
                    // Names are compared without regard to case, so "HREF" on the step replaces
                    // "href" on the item instead of standing beside it.
                    if (xmltext::EqualsNoCase(name, Wide(document_.NodeAt(attribute).name))) {
                        doomed.push_back(child);
                        break;
                    }
                }
            }
        }
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) out.DeleteNode(*it);
        // (d) the step's attributes after the copy's own, then its content.
        int32_t position = 0;
        {
            const markup::XmlNode& copyRecord = out.NodeAt(copy);
            // Counts the attributes that the copy has left, which stand at the front of its child
            // list. The count is the place where the step's own attributes go in.
            while (uint32_t(position) < copyRecord.children.Count() &&
                   out.NodeAt(copyRecord.children.Get(uint32_t(position))).kind == markup::kAttributeNode) {
                ++position;
            }
        }
        // Each copy moves the place on by one and so keeps the step's order: with two attributes
        // left on the item, the step's go to positions 2 and 3, ahead of the content.
        for (const uint32_t attribute : stepAttributes) {
            if (out.CopySubtree(copy, document_, attribute, false, position++) == markup::kNoNode) return Memory();
        }
        for (const uint32_t child : stepContent) {
            if (out.CopySubtree(copy, document_, child, false, -1) == markup::kNoNode) return Memory();
        }
        // (e) the patterns.
        static const char16_t* const kNames[3] = {u"idref", u"id", u"href"};
        // The stars are filled last, when the copy holds both the item's and the step's attributes
        // and children, so that one pass reaches them all.
        for (int i = 0; i < 3; ++i) {
            if (!ApplyPattern(out, copy, kNames[i], stems[i])) return false;
        }
        return true;
    }

    // Puts the stem in place of the star in one attribute of the step's element and of the
    // elements below it. If the item's href is "ch1.htm" and the source's is "*.htm", the stem is
    // "ch1": the step's "*.htm" becomes "ch1.htm" and an input's "*.xml" becomes "ch1.xml".
    bool ApplyPattern(markup::XmlParser& out, uint32_t copy, const char16_t* name, const std::u16string& stem) {
        // The copy itself, then every element below it of the four names.
        std::vector<uint32_t> targets{copy}, pending{copy};
        while (!pending.empty()) {
            const uint32_t node = pending.back();
            pending.pop_back();
            const markup::XmlNode& record = out.NodeAt(node);
            for (uint32_t i = 0; i < record.children.Count(); ++i) {
                const uint32_t child = record.children.Get(i);
                if (!out.IsValidHandle(child) || out.NodeAt(child).kind != markup::kElementNode) continue;
                // Every element is searched further, whatever its name, so an input nested inside
                // some other element is found too. Only the four names below have their attributes
                // changed.
                pending.push_back(child);
                const core::String& childName = out.NodeAt(child).text;
                if (names::IsAscii(childName, u"input") || names::IsAscii(childName, u"product") ||
                    names::IsAscii(childName, u"dependency") || names::IsAscii(childName, u"output")) {
                    targets.push_back(child);
                }
            }
        }
        for (const uint32_t node : targets) {
            const uint32_t attribute = names::AttributeOf(out, node, name);
            if (attribute == markup::kNoNode) continue;
            std::u16string value = Wide(out.NodeAt(attribute).text);
            const size_t stars = size_t(std::count(value.begin(), value.end(), u'*'));
            // A value without a star is meant literally and stays as it is, even when the item has
            // a stem for that attribute.
            if (stars == 0) continue;
            if (stars > 1) {
                core::ReportError(kXmlMakePatternUseError, engine_.status_, Argument(itemId_), Argument(name));
                return false;
            }
            // An empty stem simply removes the star, so "*.xml" becomes ".xml". There is exactly
            // one star here, as the other cases have left the loop.
            value.replace(value.find(u'*'), 1, stem);
            SetNodeText(out, attribute, value);
        }
        return true;
    }

    // Gives each input and dependency that refers to a known product by idref the product's path
    // as its href. It relies on the product index, so before IndexProducts has run it changes
    // nothing.
    void ResolveIdrefs(markup::XmlParser& out) {
        std::vector<uint32_t> pending{0};
        while (!pending.empty()) {
            const uint32_t node = pending.back();
            pending.pop_back();
            const markup::XmlNode& record = out.NodeAt(node);
            // The children are queued before the node's href is set, because setting it can add an
            // attribute to this same child list.
            for (uint32_t i = 0; i < record.children.Count(); ++i) {
                const uint32_t child = record.children.Get(i);
                if (out.IsValidHandle(child) && out.NodeAt(child).kind == markup::kElementNode) pending.push_back(child);
            }
            if (!IsElementNamed(out, node, u"input") && !IsElementNamed(out, node, u"dependency")) continue;
            std::u16string idref;
            if (!RawAttribute(out, node, u"idref", idref)) continue;
            core::String path, mediaType;
            // An idref that names no product is not an error here: the element keeps the
            // attributes it has.
            if (!engine_.FindProduct(Narrowless(idref), path, mediaType)) continue;
            core::String escaped;
            core::ConvertUrlEscapes(path, escaped, true);
            escaped.SelectAll();
            out.SetAttributeValue(node, core::String(u"href"), escaped, core::String(u""), false);
        }
    }

    XmlMake& engine_;
    markup::XmlParser& document_;
    uint32_t item_;
    std::u16string itemId_;
};

// The element names of a request that is a plain path of child steps,
// from the root when it begins with "/" (the first entry is then empty),
// else from the node asked about. Only the engine's own paths of items,
// manifests, spine entries and process descriptions are taken; empty for
// any other request.
static std::vector<std::u16string> PlainChildPath(const std::u16string& request) {
    std::vector<std::u16string> names;
    static const char16_t* const kPlainPaths[] = {u"/package/manifest/item", u"/package/manifest",
                                                  u"/package/spine/itemref", u"process-description"};
    if (std::find(std::begin(kPlainPaths), std::end(kPlainPaths), request) == std::end(kPlainPaths)) return names;
    size_t at = 0;
    // "/package/manifest/item" becomes an empty name, "package", "manifest" and "item", while
    // "process-description" is a single name. Select reads the leading empty name as the sign to
    // start at node 0.
    if (request[0] == u'/') {
        names.emplace_back();
        at = 1;
    }
    for (;;) {
        size_t end = at;
        while (end < request.size() && request[end] != u'/') {
            const char16_t c = request[end];
            const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' || c == u'_' ||
                               (end > at && c >= u'0' && c <= u'9');
            // The four paths above pass all of these checks. They matter when a path is added to
            // the list: a predicate, a wildcard or an empty step gives an empty result, and the
            // request then goes to the parser.
            if (!plain) return {};
            ++end;
        }
        if (end == at) return {};
        names.emplace_back(request, at, end - at);
        if (end == request.size()) return names;
        at = end + 1;
    }
}

void FillItemPaths(XmlMakeItemPaths& paths) {
    paths.spineItemref = core::String(u"/package/spine/itemref");
    paths.manifestItem = core::String(u"/package/manifest/item");
    paths.manifest = core::String(u"/package/manifest");
    paths.href = core::String(u"@href");
    paths.dependency = core::String(u"dependency|input");
    paths.product = core::String(u"product|output");
    paths.pluginId = core::String(u"@plugin-id");
    paths.id = core::String(u"@id");
    paths.type = core::String(u"@type");
    paths.mediaType = core::String(u"@media-type");
    paths.idref = core::String(u"@idref");
    paths.itemId = core::String(u"");
}

// A negative entry marks a request that has not been parsed. Until ReadItems fills the table,
// Select answers false for every request.
XmlMake::XmlMake() { std::fill(std::begin(requests_), std::end(requests_), -1); }

XmlMake::~XmlMake() {
    // Plug-ins go before anything they might call back.
    plugins_.clear();
}

// Runs one of the engine's requests from `node` and puts the handles found into `out`, which is
// emptied first. True means that the request could be run, not that it found something, so callers
// look at `out` for that.
bool XmlMake::Select(int32_t request, uint32_t node, markup::XmlParser& document, std::vector<uint32_t>& out) {
    out.clear();
    const int32_t first = requests_[request];
    if (first < 0) return false;
    if (!childPaths_[request].empty()) {
        // A plain path of child steps, as the request yields it: at each
        // step the element children of that name (ASCII case ignored, any
        // prefix) of every node reached, in handle order, each once. The
        // item request is asked for every build and walks the whole
        // manifest.
        std::vector<uint32_t> next;
        // `out` holds the nodes reached so far and each name replaces it by the next level. For
        // "/package/manifest/item" it goes from node 0 to the packages, then to their manifests,
        // then to the items.
        out.push_back(childPaths_[request].front().empty() ? 0 : node);
        for (const std::u16string& name : childPaths_[request]) {
            if (name.empty()) continue;
            next.clear();
            for (const uint32_t parent : out) {
                if (!document.IsValidHandle(parent)) continue;
                const markup::ChildList& children = document.NodeAt(parent).children;
                for (uint32_t i = 0; i < children.Count(); ++i) {
                    const uint32_t child = children.Get(i);
                    if (!document.IsValidHandle(child)) continue;
                    const markup::XmlNode& record = document.NodeAt(child);
                    if (record.kind == markup::kElementNode && names::IsAscii(record.text, name.c_str()))
                        next.push_back(child);
                }
            }
            // Children usually come in handle order already, and the check then saves the sort.
            // Duplicates have to be side by side for the next line to remove them.
            if (!std::is_sorted(next.begin(), next.end())) std::sort(next.begin(), next.end());
            next.erase(std::unique(next.begin(), next.end()), next.end());
            out.swap(next);
        }
        return true;
    }
    if (request == kProcessRequest) {
        // "process|@process-id": the node's "process" element children and
        // its "process-id" attribute, in handle order, as the request
        // yields them; walked directly, as it is asked for every item.
        if (!document.IsValidHandle(node)) return true;
        const markup::XmlNode& record = document.NodeAt(node);
        for (uint32_t i = 0; i < record.children.Count(); ++i) {
            const uint32_t child = record.children.Get(i);
            if (!document.IsValidHandle(child)) continue;
            const markup::XmlNode& item = document.NodeAt(child);
            if ((item.kind == markup::kElementNode && names::IsAscii(item.text, u"process")) ||
                (item.kind == markup::kAttributeNode && names::IsAscii(item.name, u"process-id"))) {
                out.push_back(child);
            }
        }
        // The order of the children need not be that of their handles. Callers depend on this
        // order: it settles which process is the first one and in which order the steps run.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return true;
    }
    core::Stack<uint32_t> result;
    const bool ok = requestParser_.Evaluate(document, first, node, result);
    if (requestParser_.Status().lastError != 0) {
        // The parser reported it already; the engine keeps the code.
        status_.lastError = requestParser_.Status().lastError;
        // The parser's code is cleared once it is taken over. Otherwise a later request that
        // succeeds would be charged with this error again.
        requestParser_.Status().lastError = 0;
    }
    // Whatever was found is handed over even if the evaluation failed, so a caller that must tell
    // the two apart has to look at the return value.
    for (uint32_t i = 0; i < result.Count(); ++i) out.push_back(result.Get(i));
    return ok;
}

// Reads the single text that a request yields for a node, from the given document or, when that is
// null, from the engine's own. False covers a missing value as well as a failure, and a missing
// value is not reported.
bool XmlMake::EvaluateItemRequest(core::String& out, uint32_t node, int32_t request, markup::XmlParser* document) {
    if (!document && !document_) return false;
    markup::XmlParser& where = document ? *document : *document_;
    // A plain attribute request is a lookup on the node.
    static const struct {
        int32_t request;
        const char16_t* name;
    } kAttributes[] = {{kHrefRequest, u"href"},        {kPluginIdRequest, u"plugin-id"},
                       {kIdRequest, u"id"},            {kTypeRequest, u"type"},
                       {kMediaTypeRequest, u"media-type"}, {kIdrefRequest, u"idref"},
                       {kItemIdRequest, u"id"}};
    for (const auto& attribute : kAttributes) {
        if (attribute.request != request || requests_[request] < 0 || !attributeRequests_[request]) continue;
        const uint32_t found = names::AttributeOf(where, node, attribute.name);
        if (found == markup::kNoNode) return false;
        // A value without "&" or "<" unescapes to itself.
        const core::String& value = where.NodeAt(found).text;
        if (names::IsPlainWithout(value, "&<")) {
            out = value;
        } else {
            where.GetNodeString(found, out, true);
        }
        out.SelectAll();
        return true;
    }
    std::vector<uint32_t> nodes;
    Select(request, node, where, nodes);
    if (nodes.empty()) return false;
    // The caller wants one value. Taking the first of several would hide a mistake in the package,
    // so this is reported as an error.
    if (nodes.size() > 1) {
        core::ReportError(kXmlMakeSeveralTextsError, status_);
        return false;
    }
    where.GetNodeString(nodes[0], out, true);
    out.SelectAll();
    // Unlike the attribute lookup above, this path also answers false when the engine's status
    // holds an error, although `out` has been filled.
    return status_.lastError == 0;
}

// Gives the item's id as UTF-16, or an empty string when it has none. `scratch` and `out` belong
// to the caller, so that a loop over many items can reuse their buffers.
void XmlMake::ItemIdUnits(uint32_t node, core::String& scratch, std::u16string& out) {
    out.clear();
    if (requests_[kItemIdRequest] >= 0 && attributeRequests_[kItemIdRequest] && document_) {
        // What EvaluateItemRequest and Wide give, without the copies: a
        // value without "&" or "<" unescapes to itself.
        const core::String* value = names::AttributeRef(*document_, node, u"id");
        if (!value) return;
        if (names::IsPlainWithout(*value, "&<")) {
            WideInto(*value, out);
            return;
        }
    }
    if (EvaluateItemRequest(scratch, node, kItemIdRequest, nullptr)) out = Wide(scratch);
}

// Takes on a package document: drops what was known of the last one, parses the requests,
// registers the ids, loads the plug-ins and checks that every item can be expanded. The engine
// keeps a pointer to the document, which must therefore outlive its use here. On false the error
// is in the status.
bool XmlMake::ReadItems(markup::XmlParser& document, const XmlMakeItemPaths& paths, const core::String& packagePath,
                        const std::vector<uint32_t>* plainItems) {
    requestParser_.Reset();
    document_ = &document;
    paths_ = paths;
    packagePath_ = packagePath;
    cacheFolder_ = core::String();
    itemIds_.Clear();
    ClearDeclarations();
    readItems_.clear();
    readItemsNodes_ = 0;
    readItemsWithoutSteps_ = false;
    // The requests.
    const core::String fixed[3] = {core::String(u"process-description"), core::String(u"process|@process-id"),
                                   core::String(u"@*")};
    // The place in this array is the number of the request, so the order must be that of the
    // request constants. A new constant needs its text at the same place.
    const core::String* texts[kRequestCount] = {&paths.spineItemref, &paths.manifestItem, &paths.manifest,
                                                &paths.href,         &paths.dependency,   &paths.product,
                                                &paths.pluginId,     &paths.id,           &paths.type,
                                                &paths.mediaType,    &paths.idref,        &paths.itemId,
                                                &fixed[0],           &fixed[1],           &fixed[2]};
    for (int32_t r = 0; r < kRequestCount; ++r) {
        requests_[r] = -1;
        attributeRequests_[r] = false;
        const core::String* text = texts[r];
        // An item-id request that is left empty takes the text of the id request, so the two then
        // give the same answer.
        if (r == kItemIdRequest && text->IsEmpty()) text = &paths.id;
        // An empty href request is allowed and stays unparsed at -1. Asking for an href then finds
        // nothing, and that is no error.
        if (r == kHrefRequest && text->IsEmpty()) continue;
        requests_[r] = requestParser_.ParseRequest(r, *text);
        if (requests_[r] == markup::kRequestFailed) core::ReportError(kXmlMakeRequestParseError, status_);
        // "@name" requests are answered by a direct lookup.
        const std::u16string wide = Wide(*text);
        // "@media-type" qualifies. "@*" does not, because of the star, nor does
        // "dependency|input", which has no "@" in front. A lone "@" is too short.
        attributeRequests_[r] = wide.size() > 1 && wide[0] == u'@' &&
                                wide.find_first_of(u"@|/[]()*=! ", 1) == std::u16string::npos;
        childPaths_[r] = PlainChildPath(wide);
    }
    // The loop parses every request before it gives up here. The parser's code is taken over only
    // if the engine has none of its own yet.
    if (requestParser_.Status().lastError != 0 || status_.lastError != 0) {
        if (status_.lastError == 0) status_.lastError = requestParser_.Status().lastError;
        return false;
    }
    // The text code page: that of the first node with text.
    textCodePage_ = -1;
    for (uint32_t node = 0; node < document.NodeCount(); ++node) {
        if (!document.NodeAt(node).text.IsEmpty()) {
            textCodePage_ = document.NodeAt(node).text.CodePage();
            break;
        }
    }
    {
        std::filesystem::path folder = std::filesystem::path(xmltext::Native(Wide(packagePath))).parent_path();
        // A package given as a bare file name has no parent path, so the current folder is used
        // instead.
        if (folder.empty()) folder = ".";
        includeScanner_.Reset(xmltext::FromNative(xmltext::RealPath(folder.string()).string()));
    }
    // Items that the package reader showed plain, asked for with the
    // engine's own requests: no plug-in is named, no item has processes and
    // no id is registered twice, so every item is one step without a build
    // and the ids have nothing to resolve (no process description bears
    // one). Too many items go the long way, which names the item in 281.
    if (plainItems && plainItems->size() <= kMaxStepsPerPackage && attributeRequests_[kItemIdRequest] &&
        attributeRequests_[kPluginIdRequest] &&
        childPaths_[kManifestItemRequest] == PlainChildPath(u"/package/manifest/item") &&
        childPaths_[kManifestRequest] == PlainChildPath(u"/package/manifest")) {
        // The id table stays empty on this path. A failure cannot come after this point, so the
        // three values are set and the open is complete.
        readItems_ = *plainItems;
        readItemsNodes_ = document.NodeCount();
        readItemsWithoutSteps_ = true;
        return true;
    }
    // The items, then the process descriptions of each manifest.
    std::vector<uint32_t> items, manifests, descriptions, registered;
    Select(kManifestItemRequest, 0, document, items);
    readItems_ = items;
    readItemsNodes_ = document.NodeCount();
    Select(kManifestRequest, 0, document, manifests);
    // The items come first in the list, followed by the descriptions. The loop below depends on
    // that: an index below `items.size()` is an item.
    registered = items;
    for (const uint32_t manifest : manifests) {
        Select(kProcessDescriptionRequest, manifest, document, descriptions);
        registered.insert(registered.end(), descriptions.begin(), descriptions.end());
    }
    // Whether each item has processes: an item without any is one step
    // with nothing to check below.
    std::vector<uint8_t> hasProcesses(items.size(), 0);
    itemIds_.Reserve(registered.size(), registered.size() * 16);
    core::String idText, pluginId;
    std::u16string id;
    bool withoutSteps = true;
    std::vector<std::pair<uint32_t, int32_t>> pending;
    std::vector<uint32_t> processes;
    for (size_t r = 0; r < registered.size(); ++r) {
        const uint32_t node = registered[r];
        ItemIdUnits(node, idText, id);
        if (!id.empty()) {
            // Items and descriptions share one table, so a description may not use the id of an
            // item either. Nodes without an id are not registered and cannot be referred to.
            if (!itemIds_.Insert(UnitBytes(id), node)) {
                core::ReportError(kXmlMakeIdUsedError, status_, Argument(id));
                return false;
            }
        }
        // The plug-ins of the node and of the processes nested in it, to a
        // bounded depth.
        pending.assign(1, {node, 0});
        while (!pending.empty()) {
            const auto [current, depth] = pending.back();
            pending.pop_back();
            // True for the manifest item itself and not for the processes inside it. Only the
            // item's own plug-in id is kept, for the decision further down.
            const bool item = current == node && r < items.size();
            if (!LoadPlugin(current, item ? &pluginId : nullptr)) return false;
            Select(kProcessRequest, current, document, processes);
            if (item && !processes.empty()) hasProcesses[r] = 1;
            // As DeclareAll asks: a named plug-in other than "xmlmake"
            // declares a step, and so do processes unless "xmlmake" is named.
            if (item && withoutSteps) {
                // Once one item has made this false, it stays false. An item that names "XmlMake"
                // leaves it true even with processes. An item that names another plug-in, or has
                // processes and names none, makes it false.
                if (!pluginId.IsEmpty())
                    withoutSteps = pluginId.EqualsNoCase(u"xmlmake");
                else
                    withoutSteps = processes.empty();
            }
            for (const uint32_t process : processes) {
                // A "process-id" attribute has nothing nested in it. The description it refers to
                // has its own turn in the outer loop, and a reference to an unknown one is caught
                // by the expansion below.
                if (document.NodeAt(process).kind != markup::kElementNode) continue;
                if (depth + 1 > kMaxProcessDepth) {
                    core::ReportError(kXmlMakeFanOutError, status_, Argument(id));
                    return false;
                }
                pending.emplace_back(process, depth + 1);
            }
        }
    }
    // Every item's processes are checked now: a cycle, an unknown process
    // or a fan-out fails the open.
    uint64_t total = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const uint32_t item = items[i];
        if (!hasProcesses[i]) {
            // No steps and no pattern source: one step.
            if (++total > kMaxStepsPerPackage) {
                std::u16string itemId;
                RawAttribute(document, item, u"id", itemId);
                core::ReportError(kXmlMakeFanOutError, status_, Argument(itemId));
                return false;
            }
            continue;
        }
        // The expansion is made here for its checks alone. The steps are counted and the pattern
        // source is not used, as both are worked out again when the item's document is built.
        ItemExpansion expansion(*this, item);
        std::vector<uint32_t> steps;
        uint32_t source = markup::kNoNode;
        if (!expansion.CollectProcesses(steps) || !expansion.FindPatternSource(source)) return false;
        total += std::max<size_t>(steps.size(), 1);
        // The sum is checked after each item, so the message names the item that took the package
        // over the limit. Exactly kMaxStepsPerPackage steps are still accepted.
        if (total > kMaxStepsPerPackage) {
            std::u16string id;
            RawAttribute(document, item, u"id", id);
            core::ReportError(kXmlMakeFanOutError, status_, Argument(id));
            return false;
        }
    }
    // Set at the very end: an open that fails before this leaves the value false, as it was set at
    // the start.
    readItemsWithoutSteps_ = withoutSteps;
    return true;
}

bool XmlMake::BuildItemDocument(uint32_t item, markup::XmlParser& document, bool resolveIdrefs) {
    // Without a document, or with a handle that is no longer valid, the answer is false and
    // nothing is reported. Failures of the expansion itself are reported.
    if (!document_ || !document_->IsValidHandle(item)) return false;
    ItemExpansion expansion(*this, item);
    return expansion.Build(document, resolveIdrefs);
}

// Makes sure that the plug-in a node names is loaded. True also covers the cases with nothing to
// load: no id, an empty one, "xmlmake" in any case, or a plug-in that is loaded already.
// `pluginId`, when given, receives the id, or is left empty if there is none.
bool XmlMake::LoadPlugin(uint32_t node, core::String* pluginId) {
    core::String idText;
    if (pluginId) pluginId->MakeEmpty();
    if (!EvaluateItemRequest(pluginId ? *pluginId : idText, node, kPluginIdRequest, nullptr)) return true;
    if (pluginId) idText = *pluginId;
    const std::u16string id = Wide(idText);
    if (id.empty() || xmltext::EqualsNoCase(id, u"xmlmake")) return true;
    // There is one instance per id, shared by all the nodes that name it. A plug-in can thus meet
    // many steps over its life.
    for (const LoadedPlugin& loaded : plugins_) {
        if (xmltext::EqualsNoCase(Wide(loaded.id), id)) return true;
    }
    const core::String name = Narrowless(id);
    std::unique_ptr<XmlMakePlugin> plugin;
    // The extra factory is asked first, so it can supply its own plug-in under a built-in name.
    // The built-in ones are tried when it returns nothing.
    if (extraFactory_) plugin = extraFactory_(name);
    if (!plugin) plugin = CreateBuiltInPlugin(name);
    if (!plugin) {
        core::ReportError(kXmlMakeLoadPluginError, status_, Argument(id));
        return false;
    }
    // The record is in the list while the plug-in starts, so that a line
    // it logs then names it.
    plugins_.push_back(LoadedPlugin{std::move(plugin), name});
    // The reference is to the plug-in itself, which the record owns through a pointer, so it stays
    // good when the list of records moves in memory.
    XmlMakePlugin& loaded = *plugins_.back().plugin;
    // The host must be attached before Init, as a plug-in may log while it starts.
    loaded.AttachHost(this);
    if (!loaded.Init()) {
        // Removing the record destroys the plug-in, so `loaded` must not be used after this line.
        // A later node with the same id would start a new attempt.
        plugins_.pop_back();
        core::ReportError(kXmlMakeLoadPluginError, status_, Argument(id));
        return false;
    }
    // This pointer does not own the plug-in. It stays good because the record remains in the list
    // once Init has succeeded.
    if (auto* stylesheet = dynamic_cast<XslApplyPlugin*>(&loaded)) stylesheetPlugin_ = stylesheet;
    return true;
}

bool XmlMake::IsStylesheetChecked() const { return stylesheetPlugin_ && stylesheetPlugin_->IsStylesheetChecked(); }

// Finds a plug-in without loading one, so LoadPlugin must have met its id before. Null means that
// the node names no plug-in or one that is not loaded, which includes "xmlmake". The engine keeps
// ownership.
XmlMakePlugin* XmlMake::GetPlugin(uint32_t node, markup::XmlParser& document) {
    core::String idText;
    if (!EvaluateItemRequest(idText, node, kPluginIdRequest, &document)) return nullptr;
    const std::u16string id = Wide(idText);
    for (const LoadedPlugin& loaded : plugins_) {
        if (xmltext::EqualsNoCase(Wide(loaded.id), id)) return loaded.plugin.get();
    }
    return nullptr;
}

void XmlMake::Emit(XmlMakePlugin* plugin, const PluginItemContext* context, int32_t level, const core::String& text) {
    std::u16string pluginId, itemId = u"none";
    for (const LoadedPlugin& loaded : plugins_) {
        if (loaded.plugin.get() == plugin) {
            pluginId = Wide(loaded.id);
            break;
        }
    }
    // Within a step, the names in the step's own markup replace those found above. A line logged
    // outside a step, such as during Init, has the id of the loaded plug-in and "none" for the
    // item.
    if (context && context->itemDocument && context->itemDocument->IsValidHandle(context->stepNode)) {
        itemId.clear();
        RawAttribute(*context->itemDocument, context->stepNode, u"id", itemId);
        pluginId.clear();
        RawAttribute(*context->itemDocument, context->stepNode, u"plugin-id", pluginId);
    }
    if (pluginId.empty()) pluginId = u"none";
    const int32_t prefix = Argument(PluginLinePrefix(pluginId, itemId));
    const int32_t line = core::PutMessageArgument(text, core::kSlotOneOff);
    switch (level) {
        case kLogInfo:
            core::ReportInfo(kXmlMakePluginInfo, status_, prefix, line);
            break;
        case kLogWarning:
            core::ReportWarning(kXmlMakePluginWarning, status_, prefix, line);
            break;
        case kLogError:
            core::ReportError(kXmlMakePluginError, status_, prefix, line);
            break;
        // An unknown level writes no line, and the two arguments stored above go unused.
        default:
            break;
    }
}

void XmlMake::Log(XmlMakePlugin* plugin, const PluginItemContext* context, int32_t level, const core::String& text) {
    // The flag is raised here and not in Emit. LogStepError can thus write an error line without
    // marking it as one that the plug-in logged.
    if (level == kLogError) pluginError_ = true;
    Emit(plugin, context, level, text);
    // The progress display receives the bare text without the prefix. A level outside the known
    // range is shown as information, although Emit writes no line for it.
    if (currentProgress_) currentProgress_->ReportMessage(level >= kLogInfo && level <= kLogError ? level : kLogInfo, text);
}

void XmlMake::LogStepError(XmlMakePlugin* plugin, const PluginItemContext* context, const std::u16string& text) {
    Emit(plugin, context, kLogError, Narrowless(text));
}

bool XmlMake::Step(XmlMakePlugin*, const PluginItemContext*, int32_t count) {
    if (!currentProgress_) return true;
    // The answer is turned round: true from Begin means stop, while true from this method means go
    // on. With no progress attached nothing can stop the build.
    return !currentProgress_->Begin(count);
}

void XmlMake::SetProgress(XmlMakePlugin*, const PluginItemContext*, uint32_t position, uint32_t weight) {
    if (!currentProgress_) return;
    currentProgress_->SetPosition(int32_t(position));
    currentProgress_->SetWeight(double(weight));
}

bool XmlMake::GetCacheFolder(core::String& out) {
    // The path is worked out once and kept until ReadItems clears it, so each package gets a
    // folder of its own.
    if (cacheFolder_.IsEmpty()) {
        std::u16string path = Wide(packagePath_);
        const size_t slash = path.find_last_of(u"/\\");
        const size_t dot = path.rfind(u'.');
        // Only a dot in the file name starts an extension. "books/a.b/book.opf" becomes
        // "books/a.b/book_opfcache". In "books/a.b/book" the last dot is at 7, before the slash at
        // 9, so nothing is cut and the result is the same.
        if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) path.erase(dot);
        path += u"_opfcache";
        cacheFolder_ = Narrowless(path);
    }
    // The path is handed out even when the answer is false, so that a caller can name the folder
    // in a message.
    out = cacheFolder_;
    // A link or a file in its place is refused.
    struct stat info {};
    if (::lstat(xmltext::Native(Wide(cacheFolder_)).c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    // A folder that does not exist yet is fine, as this method creates nothing. Any other failure
    // to look at the path answers false.
    return errno == ENOENT;
}

bool XmlMake::MakeCacheFolder(core::String& out) {
    // errno is cleared so that it tells two refusals apart. If the lookup failed, it holds the
    // reason. If the lookup worked but found no folder, it is still 0 and ENOTDIR is stored
    // instead.
    errno = 0;
    if (!GetCacheFolder(out)) {
        cacheFolderError_ = errno != 0 && errno != ENOENT ? errno : ENOTDIR;
        return false;
    }
    errno = 0;
    // A folder that is already there counts as success, so a second build can use the same one.
    if (core::CreateFolder(cacheFolder_) || errno == EEXIST) errno = 0;
    cacheFolderError_ = errno;
    struct stat info {};
    // What counts is what stands at the path now, whatever the creation answered. lstat does not
    // follow a link, so a link to a folder does not pass either.
    if (::lstat(xmltext::Native(Wide(cacheFolder_)).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    if (cacheFolderError_ == 0) cacheFolderError_ = ENOTDIR;
    return false;
}

bool XmlMake::FindProduct(const core::String& id, core::String& path, core::String& mediaType) const {
    // Asked for every spine entry and manifest item of a package, most of
    // which have no build step.
    if (productIndex_.empty()) return false;
    // Ids are folded to one case here and in IndexProducts alike. Both sides must use the same
    // folding, or nothing would be found. When the answer is false, the two results are left
    // untouched.
    const auto found = productIndex_.find(xmltext::FoldAscii(Wide(id)));
    if (found == productIndex_.end()) return false;
    const XmlMakeEntry& entry = entries_[found->second];
    path = entry.path;
    mediaType = entry.mediaType;
    return true;
}

bool XmlMake::GetProduct(int32_t n, core::String& id, core::String& path, core::String& mediaType) const {
    if (n < 0 || size_t(n) >= productEntries_.size()) return false;
    // `n` counts the products and not the entries. If the entries are a dependency and two
    // products, number 1 is the entry at index 2. A number out of range answers false.
    const XmlMakeEntry& entry = entries_[productEntries_[size_t(n)]];
    id = entry.id;
    path = entry.path;
    mediaType = entry.mediaType;
    return true;
}

// Rebuilds both lookup tables from the entries. They hold positions in `entries_`, so this has to
// run again after entries are added, removed or reordered, and before FindProduct or GetProduct is
// used.
void XmlMake::IndexProducts() {
    productIndex_.clear();
    productEntries_.clear();
    productIndex_.reserve(entries_.size() / 4);
    for (size_t i = 0; i < entries_.size(); ++i) {
        const XmlMakeEntry& entry = entries_[i];
        if (entry.kind == kDependencyEntry) continue;
        if (entry.kind == kProductEntry) productEntries_.push_back(i);
        // A manifest item that is no build item answers through the
        // package's own lookup, whose ids compare byte for byte.
        if (entry.kind == kManifestFileEntry && entry.stepNode == markup::kNoNode) continue;
        // An id that is already in the index is not replaced, so of two entries whose ids differ
        // only in case the earlier one answers.
        productIndex_.emplace(xmltext::FoldAscii(Wide(entry.id)), i);
    }
}

void XmlMake::ClearDeclarations() {
    // The product tables hold positions in this list, so they are emptied together with it. A
    // position left behind would point past its end.
    entries_.clear();
    deferredFiles_.clear();
    buildOrder_.clear();
    productIndex_.clear();
    productEntries_.clear();
}

}  // namespace package
