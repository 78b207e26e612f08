// Writing a node tree back out as markup through the document's callbacks.

#include "core/FileHandle.h"
#include "markup/NameCompare.h"
#include "markup/WalkStack.h"
#include "markup/XmlParser.h"
#include "markup/XmlWriter.h"

namespace markup {
namespace {

// How much of a node its output mark leaves out under the writer's options.
constexpr int32_t kSkipNone = 0;
constexpr int32_t kSkipOwnTags = 1;  // an element's content without its tags
constexpr int32_t kSkipAll = 2;

// Leaf kinds have no content to keep, so a mark other than kWriteNormally drops them once either
// option is on. For the rest each mark needs its own option: with only kWriteDropMarked set, a
// kWriteContentOnly text is left out while an element so marked is written whole.
int32_t SkipLevel(const XmlNode& node, const XmlWriter& writer) {
    const bool drop = writer.HasOption(kWriteDropMarked);
    const bool unwrap = writer.HasOption(kWriteUnwrapMarked);
    switch (node.kind) {
        case kTextNode:
        case kAttributeNode:
        case kDirectiveNode:
            return node.outputMark != kWriteNormally && (drop || unwrap) ? kSkipAll : kSkipNone;
        default:
            if (node.outputMark == kWriteNothing && drop) return kSkipAll;
            if (node.outputMark == kWriteContentOnly && unwrap) return kSkipOwnTags;
            return kSkipNone;
    }
}

// One element (or the root) whose content is being written.
struct WriteFrame {
    uint32_t node = kNoNode;
    uint32_t position = 0;    // next child to look at
    bool pre = false;         // for the children
    bool writeTags = false;   // skip level 0: end phase and callbacks
    bool accepted = false;    // FilterNode let the tags through
    bool selfClosed = false;  // the start tag ended the element
};

}  // namespace

// The pieces of one node's markup, sharing the writer and the node's code
// page for markup characters while the writer has none.
class NodeWriter {
public:
    NodeWriter(XmlParser& document, XmlWriter& writer) : document_(document), writer_(writer) {}

    bool Char(uint32_t node, char16_t c) {
        const int32_t codePage =
            writer_.CodePage() != core::kCodePageUnset ? writer_.CodePage() : document_.NodeAt(node).text.CodePage();
        return Track(writer_.WriteChar(c, codePage));
    }
    bool Text(const core::String& text, bool collapse) { return Track(writer_.WriteString(text, collapse)); }
    // A value as stored (double quotes already references), with each ">"
    // written as a reference too: a reader that ends a tag at the first ">"
    // still finds the whole value.
    void AttributeValue(const core::String& value) {
        static const core::String kGreater(u">");
        if (value.CountOccurrences(kGreater, true) == 0) {
            Text(value, false);
            return;
        }
        core::String escaped(value);
        escaped.Replace(kGreater, core::String(u"&gt;"), -1);
        Text(escaped, false);
    }
    // "prefix:" when the node has a prefix; always lower case.
    void Prefix(uint32_t node) {
        const core::String* own = document_.Namespaces().PairPrefix(document_.NodeAt(node).namespacePair);
        if (!own || own->IsEmpty()) return;
        core::String prefix(*own);
        prefix.ToLowerCase();
        Text(prefix, Collapse());
        Char(node, u':');
    }
    bool Collapse() const { return writer_.HasOption(kWriteCollapse); }

    // The hold taken by WriteNode is suspended while the callback has the writer's output, then
    // resumed with the value SuspendHold returned. A refusal is not a failure and leaves ok_
    // alone.
    bool Filter(uint32_t node) {
        const int32_t holds = writer_.SuspendHold();
        const bool accepted = document_.FilterNode(writer_.Output(), node);
        writer_.ResumeHold(holds);
        return accepted;
    }
    void AfterStartTag(uint32_t node) {
        const int32_t holds = writer_.SuspendHold();
        document_.AfterStartTag(writer_, node);
        writer_.ResumeHold(holds);
    }
    void BeforeEndTag(uint32_t node) {
        const int32_t holds = writer_.SuspendHold();
        document_.BeforeEndTag(writer_.Output(), node);
        writer_.ResumeHold(holds);
    }
    void AfterEndTag(uint32_t node) {
        const int32_t holds = writer_.SuspendHold();
        document_.AfterEndTag(writer_, node);
        writer_.ResumeHold(holds);
    }

    // Marks the write as failed without stopping it. The writer's own status gets the error when
    // there is one.
    void ReportUnknown() {
        ok_ = false;
        core::ReportError(kXmlParserError, writer_.Status() ? *writer_.Status() : document_.Status());
    }

    // A text, attribute, directive or stray end tag.
    void Leaf(uint32_t node, bool pre);
    // An element's start tag, or nothing for the root; false when the
    // node's content is not to be written.
    bool Enter(uint32_t node, bool pre, WriteFrame& frame);
    // An element's end tag with its callbacks.
    void Leave(const WriteFrame& frame);

    bool Ok() const { return ok_; }
    void Fail() { ok_ = false; }

private:
    // One failed piece makes Ok() false for good, though later pieces are still attempted.
    bool Track(bool ok) {
        if (!ok) ok_ = false;
        return ok;
    }
    XmlNode& Node(uint32_t node) { return document_.NodeAt(node); }
    // Changes the name in the tree, not only in the output. An element's name is in text and an
    // attribute's in name; other kinds stay as they are.
    void LowerCaseName(uint32_t node) {
        if (!writer_.HasOption(kWriteLowerCase)) return;
        XmlNode& record = Node(node);
        if (record.kind == kElementNode) record.text.ToLowerCase();
        if (record.kind == kAttributeNode) record.name.ToLowerCase();
    }

    XmlParser& document_;
    XmlWriter& writer_;
    bool ok_ = true;
};

// The node is looked up again for each piece rather than held by reference, because callbacks run
// in between.
void NodeWriter::Leaf(uint32_t node, bool pre) {
    LowerCaseName(node);
    const int32_t skip = SkipLevel(Node(node), writer_);
    if (skip != kSkipNone) return;
    switch (Node(node).kind) {
        case kTextNode:
            if (Filter(node)) Text(Node(node).text, Collapse() && !pre);
            return;
        case kAttributeNode:
            // The blank and prefix stay even when the filter refuses the rest.
            Char(node, u' ');
            Prefix(node);
            if (!Filter(node)) return;
            Text(Node(node).name, Collapse());
            Char(node, u'=');
            Char(node, u'"');
            AttributeValue(Node(node).text);
            Char(node, u'"');
            return;
        case kDirectiveNode:
            if (!Filter(node)) return;
            Char(node, u'<');
            Text(Node(node).text, Collapse());
            Char(node, u'>');
            return;
        case kStrayEndTagNode:
            BeforeEndTag(node);
            Char(node, u'<');
            Char(node, u'/');
            Prefix(node);
            Text(Node(node).text, Collapse());
            Char(node, u'>');
            AfterEndTag(node);
            return;
        default:
            ReportUnknown();
            return;
    }
}

// Fills the frame that Leave later reads. Unwrapped tags and tags the filter refuses still give
// true, so the children are walked either way.
bool NodeWriter::Enter(uint32_t node, bool pre, WriteFrame& frame) {
    LowerCaseName(node);
    const int32_t skip = SkipLevel(Node(node), writer_);
    frame.node = node;
    frame.position = 0;
    if (Node(node).kind == kRootNode) {
        // writeTags stays false, so Leave does nothing for the root, and a pre passed in is
        // dropped.
        frame.pre = false;
        return skip != kSkipAll;
    }
    if (skip == kSkipAll) return false;
    // Set before the tags are ruled out, so even an unwrapped pre element keeps its text from
    // being collapsed, and nested elements inherit the setting.
    frame.pre = pre || NameIs(Node(node).text, u"pre");
    frame.writeTags = skip == kSkipNone;
    if (!frame.writeTags) return true;
    frame.accepted = Filter(node);
    const XmlNode& element = Node(node);
    // Self-closed: no end tag follows, whether or not "/" is written.
    if (!element.closed) {
        frame.selfClosed = true;
    } else if (element.emptyElement) {
        frame.selfClosed = true;
        // An element marked empty may still have content: with attributes alone it is self-closed,
        // but a single text child calls for an end tag.
        for (uint32_t i = 0; i < element.children.Count(); ++i) {
            const uint32_t child = element.children.Get(i);
            if (document_.IsValidHandle(child) && Node(child).kind != kAttributeNode) frame.selfClosed = false;
        }
    }
    if (frame.accepted) {
        Char(node, u'<');
        Prefix(node);
        Text(Node(node).text, Collapse());
        // Attributes go out here, inside the start tag; WriteNode passes over them when it walks
        // an element's children. Invalid handles are ignored here and reported there.
        for (uint32_t i = 0; i < Node(node).children.Count(); ++i) {
            const uint32_t child = Node(node).children.Get(i);
            if (document_.IsValidHandle(child) && Node(child).kind == kAttributeNode) Leaf(child, false);
        }
        // An unclosed element gets a slash only on request, a self-closed one by default. With
        // neither option set, an empty closed br is written with the slash and an unclosed br
        // without it.
        const bool slash = !Node(node).closed ? writer_.HasOption(kWriteSlashOnUnclosed)
                                              : frame.selfClosed && !writer_.HasOption(kWriteNoSlashOnEmpty);
        if (slash) Char(node, u'/');
        Char(node, u'>');
    }
    AfterStartTag(node);
    return true;
}

// Each phase has its own condition. A closed empty element without content gets only AfterEndTag,
// and an unclosed one gets nothing. A closed element not marked empty gets both callbacks, with
// the tag between them if the filter accepted it.
void NodeWriter::Leave(const WriteFrame& frame) {
    if (!frame.writeTags) return;
    const uint32_t node = frame.node;
    if (Node(node).closed && !Node(node).emptyElement) BeforeEndTag(node);
    if (frame.accepted && Node(node).closed && !frame.selfClosed) {
        Char(node, u'<');
        Char(node, u'/');
        Prefix(node);
        Text(Node(node).text, Collapse());
        Char(node, u'>');
    }
    if (Node(node).closed) AfterEndTag(node);
}

// Walks the tree with an explicit stack instead of recursion, so deep nesting does not use up the
// call stack. Enter writes an element's start, its frame waits while the children are handled, and
// Leave writes the end. The result is false if any piece failed, even when the rest was written.
bool XmlParser::WriteNode(XmlWriter& writer, uint32_t node, bool pre) {
    if (!IsValidHandle(node)) {
        core::ReportError(kNodeMissingError, status_);
        return false;
    }
    NodeWriter out(*this, writer);
    // Taken after the handle check; each return below has to be preceded by one Release.
    writer.Hold();
    const int32_t kind = NodeAt(node).kind;
    if (kind != kElementNode && kind != kRootNode) {
        out.Leaf(node, pre);
        writer.Release();
        return out.Ok();
    }
    WalkStack<WriteFrame> walk;
    WriteFrame first;
    if (out.Enter(node, pre, first) && !walk.Push(first)) {
        core::ReportError(core::kStorageAllocationError, status_);
        out.Fail();
    }
    while (!walk.Empty()) {
        WriteFrame& frame = walk.Top();
        const XmlNode& current = NodeAt(frame.node);
        // Only an element's attributes go out with a start tag, so those directly under the root
        // are written as leaves.
        const bool isRoot = current.kind == kRootNode;
        uint32_t child = kNoNode;
        while (frame.position < current.children.Count()) {
            const uint32_t candidate = current.children.Get(frame.position++);
            if (!IsValidHandle(candidate)) {
                out.ReportUnknown();
                continue;
            }
            if (isRoot || NodeAt(candidate).kind != kAttributeNode) {
                child = candidate;
                break;
            }
        }
        if (child == kNoNode) {
            // Copied because frame refers to the entry that Pop removes.
            const WriteFrame done = frame;
            walk.Pop();
            out.Leave(done);
            continue;
        }
        const bool childPre = frame.pre;
        const int32_t childKind = NodeAt(child).kind;
        if (childKind != kElementNode && childKind != kRootNode) {
            out.Leaf(child, childPre);
            continue;
        }
        WriteFrame next;
        // Enter has already written the start tag by the time a push can fail. The walk then
        // stops, with no end tags for the elements still open.
        if (out.Enter(child, childPre, next) && !walk.Push(next)) {
            core::ReportError(core::kStorageAllocationError, status_);
            out.Fail();
            break;
        }
    }
    writer.Release();
    return out.Ok();
}

bool XmlParser::WriteDocument(XmlWriter& writer) { return WriteNode(writer, 0, false); }

// The order matters: the code page is settled first, then the writer is reopened, and only then
// are the byte order mark and the prolog written, ahead of any node.
bool XmlParser::BeginOutput(XmlWriter& writer, const core::String& prolog) {
    if (writer.CodePage() == core::kCodePageUnset) {
        for (uint32_t handle = 0; handle < NodeCount(); ++handle) {
            const XmlNode& node = NodeAt(handle);
            // The first undeleted node with text or a name decides, even if later nodes differ.
            // When it is neither UTF-8 nor UTF-16, the code page is left unset here.
            if (node.kind == kDeletedNode || (node.text.IsEmpty() && node.name.IsEmpty())) continue;
            const auto isUtf8 = [](const core::String& s) {
                return !s.IsEmpty() && s.CodePage() == core::kCodePageUtf8;
            };
            const auto isUtf16 = [](const core::String& s) {
                return !s.IsEmpty() && s.Kind() == core::kKindUtf16;
            };
            if (isUtf8(node.text) || isUtf8(node.name)) {
                writer.SetCodePage(core::kCodePageUtf8);
            } else if (isUtf16(node.text) || isUtf16(node.name)) {
                writer.SetCodePage(core::kCodePageUtf16);
            }
            break;
        }
    }
    if (!writer.Reopen(CreateFileFilter())) return false;
    bool ok = true;
    // An output string gets no byte order mark. Otherwise UTF-16 starts with FF FE, the
    // little-endian form, and UTF-8 with EF BB BF; other code pages get none.
    if (!writer.OutputString()) {
        static const uint8_t kUtf16Mark[2] = {0xFF, 0xFE};
        static const uint8_t kUtf8Mark[3] = {0xEF, 0xBB, 0xBF};
        if (writer.CodePage() == core::kCodePageUtf16) ok = writer.WriteRawBytes(kUtf16Mark, 2);
        if (writer.CodePage() == core::kCodePageUtf8) ok = writer.WriteRawBytes(kUtf8Mark, 3);
    }
    // The prolog is written even when the mark failed, and either failure gives false.
    return writer.WriteString(prolog, false) && ok;
}

bool XmlParser::SaveToFile(int32_t codePage, const core::String& fileName, const core::String& prolog) {
    core::FileHandle file;
    XmlWriter writer(&status_, &file, fileName, codePage, 0);
    const bool begun = BeginOutput(writer, prolog);
    // An open file is enough to go on: if only the mark or the prolog failed, the nodes are still
    // written and the final result is false.
    if (!file.IsOpen()) return false;
    writer.SetAtSpace(false);
    const bool written = WriteNode(writer, 0, false);
    // Flushed before the file is closed, and even after a failed write. The results are kept in
    // separate variables so that no step is skipped.
    const bool flushed = writer.Flush();
    file.Close();
    return begun && written && flushed;
}

}  // namespace markup
