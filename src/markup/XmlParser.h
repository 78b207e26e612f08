#pragma once
// XmlParser: the one document class for XML and for tolerant HTML that need
// not be well formed. A document owns a flat arena of XmlNode records that
// refer to each other by 32-bit indices (node handles), never by pointers:
// a handle is the node's index in the arena, node 0 is the root, and
// handles are handed out in creation order and never reused while the
// document lives. Deleting only marks nodes; ClearNodes and Reset start
// again at 0.
//
// The parse loop fills the arena, the writer serialises it through the
// four overridable callbacks below, the request language queries it, and
// the operations declared here read and edit it. Every error and warning of
// the document is recorded on its status. Name comparisons ignore ASCII
// case and compare whole names; names are stored without their prefix,
// which is kept as a namespace pair index instead.
//
// No walk over a tree recurses: tag soup nests without limit, so every walk
// keeps its own stack.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ReportStatus.h"
#include "core/Stack.h"
#include "core/Storage.h"
#include "core/String.h"
#include "markup/ChildList.h"
#include "markup/MarkupErrors.h"
#include "markup/NamespaceRegistry.h"
#include "markup/OpenElementIndex.h"

namespace core {
class FileFilter;
class FileHandle;
class ProgressStep;
class TextScanner;
}  // namespace core

namespace markup {

class HtmlDtd;
struct DtdElement;
class ParseCall;
class XmlParser;
class XmlWriter;

// Parse modes: the narrower jobs of the one parse loop.
constexpr int32_t kParseFull = 0;          // the whole text
constexpr int32_t kParseTemplate = 1;      // only "xsl:" elements are markup
constexpr int32_t kParseRawBlocks = 2;     // "begin", "end" and "filter" hold raw text
constexpr int32_t kParseHtmlCharset = 3;   // HTML head, then its meta charset is applied
constexpr int32_t kParseXmlEncoding = 4;   // prolog, then its declared encoding is applied
constexpr int32_t kParseTemplateHead = 5;  // template up to the first "xsl:" start tag
constexpr int32_t kParseHtmlHead = 6;      // HTML head only
constexpr int32_t kParseProlog = 7;        // prolog only
constexpr int32_t kParseOneTag = 8;        // skips to and reads one tag per call
constexpr int32_t kParsePull = 9;          // one start tag, end tag or text run per call

// Node kinds.
constexpr int32_t kTextNode = 0;       // character data, whitespace runs and whole CDATA sections
constexpr int32_t kAttributeNode = 1;  // a child of the element that carries it
constexpr int32_t kDirectiveNode = 2;  // declaration, processing instruction or comment
constexpr int32_t kElementNode = 3;
constexpr int32_t kStrayEndTagNode = 4;  // an end tag that closed nothing
constexpr int32_t kRootNode = 5;         // node 0; also the kind of a record not yet filled
constexpr int32_t kDeletedNode = 6;      // left in the arena by deletion, unreachable
constexpr int32_t kAnyNode = 7;          // any kind, in node iteration

// The handle that names no node.
constexpr uint32_t kNoNode = 0xFFFFFFFF;

// Output marks read by the writer.
constexpr uint8_t kWriteNormally = 0;
constexpr uint8_t kWriteContentOnly = 1;  // the content without the element's own tags
constexpr uint8_t kWriteNothing = 2;      // neither the node nor its subtree

// One node record of the arena.
struct XmlNode {
    // An element's or stray end tag's local name; an attribute's value; a
    // text node's text; a directive's text between the angle brackets,
    // beginning with "!" or "?"; empty for the root.
    core::String text;
    // The local name of an attribute; empty for every other kind.
    core::String name;
    // The (prefix, namespace) pair of the document's registry, -1 none.
    int32_t namespacePair = -1;
    // Handles in document order; attributes are children too and, after a
    // parse, precede the content.
    ChildList children;
    uint32_t parent = kNoNode;
    int32_t kind = kRootNode;
    uint8_t closed = 0;        // closed by its end tag, by "/>" or by the DTD
    uint8_t emptyElement = 0;  // the start tag ended with "/>"
    uint8_t outputMark = kWriteNormally;
    int32_t dtdWord = -1;     // kept for the optional HTML DTD
    int32_t dtdElement = -1;  // DTD element index, -1 none
    uint32_t sourceStart = 0;  // byte offsets into the parsed text
    uint32_t sourceEnd = 0;
    int32_t line = -1;  // 1-based

    XmlNode() = default;
    // Copies every field: the Strings' ranges, the child list, the flags,
    // positions and line.
    XmlNode(const XmlNode& other);
    XmlNode& operator=(const XmlNode& other);

    // The first attribute child with that name (prefix not compared), -1 none.
    uint32_t FindAttribute(const XmlParser& document, const core::String& attributeName) const;
    // The first attribute child with that name and prefix, -1 none.
    uint32_t FindPrefixedAttribute(const XmlParser& document, const core::String& attributeName,
                                   const core::String& prefix) const;
    // The n-th (from 0) child element with that name, -1 none.
    uint32_t FindChildElement(const XmlParser& document, const core::String& elementName, uint32_t n) const;
    // The value of the named attribute, decoded when asked; false (out
    // untouched) when there is no such attribute.
    bool GetAttributeValue(const XmlParser& document, const core::String& attributeName, core::String& out,
                           bool decode) const;
    // The first text child of an element or the root, always decoded; false
    // when there is none.
    bool GetFirstText(const XmlParser& document, core::String& out) const;

    // The node's local name equals the name and the prefix of its pair
    // (empty without a pair) equals the prefix.
    bool HasQualifiedName(const XmlParser& document, const core::String& localName, const core::String& prefix) const;
    // The node's local name equals the name; with checkNamespace and a pair,
    // the pair's namespace must equal the given one too.
    bool HasNameInNamespace(const XmlParser& document, const core::String& localName, const core::String& nameSpace,
                            bool checkNamespace) const;
};

// Supplies the byte filters through which a document reads and writes its
// files. Nothing in the system attaches one, so files go unfiltered.
class FileFilterProvider {
public:
    virtual ~FileFilterProvider() = default;
    // A new filter; the FileHandle that receives it owns it.
    virtual core::FileFilter* CreateFileFilter() = 0;
};

// Names of elements that a pull parse reads whole (see
// XmlParser::AddKeptElementName), made once and shared by every document
// that keeps the same ones: a book keeps the same names in each of its
// content files.
class KeptNameSet {
public:
    // Adds "prefix:name", or the name alone without a prefix.
    void Add(const char16_t* prefix, const char16_t* name);
    // Whether the qualified name is one of them (ASCII case ignored).
    bool Contains(const core::String& qualifiedName) const;

private:
    core::Storage<core::String> names_{4};
    uint64_t lengths_ = 0;        // as XmlParser's own kept names' filter
    uint64_t shapes_[2] = {0, 0};
};

class XmlParser {
public:
    // The node arena's pages hold 2^kArenaShift records.
    static constexpr uint8_t kArenaShift = 8;

    // A document holding only its root (handle 0), which is the current node.
    XmlParser();
    // Derived documents (book document, package readers) are destroyed
    // through this class too, so the destructor is virtual.
    virtual ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Callbacks of the writer; derived documents override them.
    // Whether the node is to be written; the base answers true.
    virtual bool FilterNode(core::FileHandle* output, uint32_t node);
    // After an element's start tag; the base does nothing.
    virtual void AfterStartTag(XmlWriter& writer, uint32_t node);
    // Before an end tag; the base does nothing.
    virtual void BeforeEndTag(core::FileHandle* output, uint32_t node);
    // After an end tag; the base does nothing.
    virtual void AfterEndTag(XmlWriter& writer, uint32_t node);
    // Takes ownership of the provider, deleting the old one.
    virtual void SetFileFilterProvider(std::unique_ptr<FileFilterProvider> provider);
    // A pull parse asks this of an element without attributes whose start
    // tag is followed at once by its own end tag ("<b></b>", names equal
    // but for ASCII case): true reads both tags as one piece, the element
    // closed inside it, instead of a piece with the element left open and
    // a piece with a stray end tag. The base answers false.
    virtual bool JoinsEndTag(uint32_t element);
    // Called by a pull parse (mode 9) for every element that closes inside
    // the element it reads whole (`keptElement`), once its end is read, so
    // that a subclass can fold what it needs of the element into a record
    // of its own and drop it (DropLastNode). The base does nothing.
    virtual void KeptElementClosed(uint32_t element, uint32_t keptElement);
    // DropLastSubtree for a text node, or a closed element whose only
    // children are attributes. False, with nothing changed, otherwise.
    bool DropLastNode(uint32_t node);

    // A new filter from the provider (owned by the caller), null without one.
    core::FileFilter* CreateFileFilter();

    core::ReportStatus& Status() { return status_; }
    const core::ReportStatus& Status() const { return status_; }
    NamespaceRegistry& Namespaces() { return namespaces_; }
    const NamespaceRegistry& Namespaces() const { return namespaces_; }

    // Parse mode 0-9 (see the parse loop).
    int32_t Mode() const { return mode_; }
    void SetMode(int32_t mode) { mode_ = mode; }
    // The line of the parse position; new nodes take it as their line.
    int32_t LineCounter() const { return lineCounter_; }
    void SetLineCounter(int32_t line) { lineCounter_ = line; }
    // The node under which parsing attaches new nodes; 0 between parses.
    uint32_t CurrentNode() const { return currentNode_; }
    void SetCurrentNode(uint32_t node) { currentNode_ = node; }
    // The open elements of a parse, innermost last.
    core::Storage<uint32_t>& OpenElements() { return openElements_; }
    // Tag names that a pull parse (mode 9) reads whole.
    core::Storage<core::String>& KeptElementNames() { return keptNames_; }
    // When not -1, every loaded file is converted to this code page first.
    int32_t ForcedCodePage() const { return forcedCodePage_; }
    void SetForcedCodePage(int32_t codePage) { forcedCodePage_ = codePage; }

    // Lifetime.
    // Empties the arena and the open-element stack (keeping their memory)
    // and creates a fresh root, handle 0, as the current node. Old handles
    // become invalid.
    void ClearNodes();
    // For reuse between unrelated parses: frees arena and open-element pages
    // beyond 50 nodes and 5 entries, empties both, zeroes state, mode and
    // raw-text flag, creates a fresh root and clears the last error and
    // warning. Kept names, registry, provider and forced code page stay.
    void Reset();
    // Reset, and the node records kept past it emptied as a new parse's:
    // for a parser kept to serve many parses, so that no large text it
    // read outlives its parse.
    void ResetReleasingTexts();

    // Node access. The node count includes deleted nodes.
    uint32_t NodeCount() const { return arena_.Size(); }
    bool IsValidHandle(uint32_t handle) const { return handle < arena_.Size(); }
    // The node; a handle at or beyond the count reports error 20 and yields
    // the root record, so callers never reach a missing node.
    XmlNode& GetNode(uint32_t handle);
    // The same without a report, for handles already checked.
    XmlNode& NodeAt(uint32_t handle) {
        return handle < arena_.Size() ? *arena_.Get(handle) : MissingNode();
    }
    const XmlNode& NodeAt(uint32_t handle) const {
        return handle < arena_.Size() ? *arena_.Get(handle) : const_cast<XmlParser*>(this)->MissingNode();
    }

    // Node creation. Each appends the new node to the arena and its handle
    // as the parent's last child, and answers the handle, or -1 (nothing
    // attached) when the arena cannot grow.
    // An element (or, with endTag, a stray end tag) named by the local part
    // of the qualified name; its prefix goes to `prefix`. Source start is
    // `position`, or the name's range start for -1; source end the name's
    // range end. The pair stays -1 until the start tag ends. Error 31 for a
    // bad parent.
    uint32_t AddElement(uint32_t parent, const core::String& qualifiedName, core::String& prefix,
                        int32_t position = -1, bool endTag = false);
    // An attribute without value; its pair is the current binding of its
    // prefix. Error 31 for a bad element handle; -1 without a report for a
    // stray end tag.
    uint32_t AddAttribute(uint32_t element, const core::String& qualifiedName);
    // A text or directive node holding the text's range. Error 31 for a bad
    // parent.
    uint32_t AddText(uint32_t parent, const core::String& text);
    uint32_t AddDirective(uint32_t parent, const core::String& text);
    // A copy of the record under the parent. Error 31 for a bad parent.
    uint32_t AppendChild(uint32_t parent, const XmlNode& record);

    // Attribute and child lookup (-1 when nothing matches). Only attribute
    // children of an element or the root count.
    uint32_t FindPrefixedAttribute(const XmlNode& node, const core::String& attributeName, const core::String& prefix,
                                   bool checkPrefix) const;
    uint32_t FindPrefixedAttribute(uint32_t node, const core::String& attributeName, const core::String& prefix,
                                   bool checkPrefix);
    uint32_t FindPrefixedAttributeOf(uint32_t node, const core::String& attributeName, const core::String& prefix);
    uint32_t FindAttribute(uint32_t node, const core::String& attributeName);
    // The first child element with that name.
    uint32_t FindChildElement(uint32_t node, const core::String& elementName);

    // Values and texts. Decoding turns the references for double quote,
    // ampersand, less-than and greater-than back into characters and drops
    // CDATA markers; escaping does the reverse.
    // A copy of the node's text, decoded when asked; false only for -1.
    bool GetNodeString(uint32_t node, core::String& out, bool decode);
    // The named attribute's value; false (out untouched) when it is absent.
    bool GetAttributeValue(uint32_t node, const core::String& attributeName, core::String& out, bool decode);
    // The same with the prefix checked, never decoded.
    bool GetPrefixedAttributeValue(uint32_t node, const core::String& attributeName, const core::String& prefix,
                                   core::String& out);
    // For an element with children: its first text child when it has the
    // name itself, else the only text of its first child element with that
    // name (true, with an empty out, when that child holds no single text).
    bool GetChildElementText(uint32_t node, const core::String& elementName, core::String& out, bool decode);
    // Every text below the node in document order, concatenated in the code
    // page (-1: that of the first text); false and empty when there is none.
    bool GetInnerText(uint32_t node, core::String& out, int32_t codePage, bool decode);
    // The node itself when it is a text or an attribute, then the text
    // children of it and of its descendant elements, in document order;
    // directives, attributes of descendants and stray end tags are left out.
    // False when the list cannot grow.
    bool CollectTextNodes(uint32_t node, core::Stack<uint32_t>& texts);
    // An element's or the root's markup (the element's own tags only with
    // withTags), in the code page (-1: that of the element's name); the
    // text of a text, attribute or directive; empty for a stray end tag, a
    // deleted node or -1.
    bool GetNodeXml(uint32_t node, core::String& out, bool withTags, int32_t codePage = -1);
    // Appends the node's markup: tags with attributes (no prefixes, no
    // escaping) when withTags, then text children unchanged and child
    // elements with their tags; directives are left out.
    bool WriteNodeMarkup(const XmlNode& node, core::String& out, bool withTags);

    // Editing. Failed operations answer false or -1 and leave the tree as it was.
    // Sets the attribute of that name and prefix on an element or the root,
    // appending it as the last child when absent; the value is escaped when
    // asked. Error 31 for a handle that is not an element or the root.
    bool SetAttributeValue(uint32_t node, const core::String& attributeName, const core::String& value,
                           const core::String& prefix, bool escape);
    // Drops the arena's records from `first` to its end, each detached from
    // its parent, and hands their handles out again. They must be nodes no
    // longer open: a finished subtree, or what came inside the innermost
    // open element. False (nothing dropped) for the root or a handle
    // beyond the arena.
    bool DropNodesFrom(uint32_t first);
    // Deletes the attribute of that name and prefix; false when absent.
    bool RemoveAttribute(uint32_t node, const core::String& attributeName, const core::String& prefix);
    // Marks every node below the handle deleted and removes the node from
    // its parent's children; the node keeps its kind and parent field. The
    // root clears the document. Error 15 when memory runs out.
    bool DeleteNode(uint32_t node);
    // Deletes every child that is not an attribute, last first; the root
    // clears the document.
    bool DeleteContent(uint32_t node);
    // Removes the first occurrence of the child from the node's children.
    // True when nothing was removed (bad node handle, child not found).
    bool RemoveChildIndex(uint32_t node, uint32_t child);
    // Makes the node the new parent's last child. Error 20 for a bad handle,
    // the root, or a new parent inside the node's own subtree; error 25 when
    // the node is missing from its parent's children.
    bool MoveNode(uint32_t node, uint32_t newParent);
    // Copies the source node and its subtree from the source document (which
    // may be this one) under the parent at the child position (-1: at the
    // end); with childrenOnly, or for a root, only its children, from that
    // position on. Answers the copy's handle, -1 for children-only copies
    // and failures. Error 20 for a bad handle, a position beyond the
    // parent's children, or a parent inside the source subtree.
    uint32_t CopySubtree(uint32_t parent, const XmlParser& source, uint32_t sourceNode, bool childrenOnly,
                         int32_t position);
    // Puts a copy of the source subtree where the node was and deletes the
    // node; the root clears the document and copies under the root. Errors
    // as for CopySubtree, and 25 when the node has no parent or is missing
    // from its parent's children.
    uint32_t ReplaceNode(uint32_t node, const XmlParser& source, uint32_t sourceNode);
    // Deletes the root's first directive child when it is an XML declaration.
    bool RemoveXmlDeclaration();
    // Removes the node and every node made after it, when those all lie in
    // its subtree and it is its parent's last child (as for an element a
    // parse has just closed): it leaves its parent's children and the arena
    // shrinks back to it, keeping the records for reuse, so that a reader
    // which tabulates a long list while pulling it holds a few records
    // only. False, with nothing changed, otherwise, and when the parse's
    // current node lies in what would go.
    bool DropLastSubtree(uint32_t node);

    // Parsing (ParseLoop.cpp). Markup is never rejected: unbalanced, stray
    // or unfinished markup gives "parsing" warnings and a tree that keeps
    // all the text.
    // Prepares a parse in the mode: line 1, the root as current node, no
    // open elements, no kept-element names.
    void BeginParse(int32_t mode);
    // Line 1, the root as current node, no open elements; what every call
    // except a pull parse (mode 9) starts from.
    void ResetParseState();
    // Adds "prefix:name" (or the name alone for a null or empty prefix) to
    // the names that a pull parse reads whole.
    void AddKeptElementName(const core::String* prefix, const core::String& name);
    // Keeps the set's names too, until the next BeginParse; the set (not
    // owned) outlives the parse.
    void ShareKeptElementNames(const KeptNameSet* names) { sharedKeptNames_ = names; }
    // Whether the qualified name's range is one of the kept-element names.
    bool IsKeptElementName(const core::String& qualifiedName) const;
    // Parses from the text's cursor in the current mode, appending under the
    // current node. True when the call consumed nothing or was aborted
    // (errors 1, 29); pull and one-tag callers repeat until it answers true.
    bool Parse(core::TextScanner& text);
    // Matches an end tag (the text's range is its name) against the open
    // elements. The innermost one of that name is closed; elements opened
    // inside it stay unclosed and become its children in order (warning 9).
    // `position` (-1 none) becomes their source end. `stop` reports that the
    // watched element was closed (or, in modes 3 and 6, that the tag is
    // "head"). True when nothing matched.
    bool CloseElement(const core::String& name, bool& stop, uint32_t& closed, int32_t position, uint32_t watched);
    // Gives the element's last attribute the value of the text's range, with
    // each double quote as "&quot;", and declares "xmlns" values. True when
    // rawTextCheck is set and the attribute is content="raw-text".
    bool SetLastAttributeValue(uint32_t element, const core::String& value, bool rawTextCheck);
    // Applies the HTML head's meta charset to the text (result 0, 11 or 12).
    int32_t DetectMetaCharset(core::String& text);

    // Writing (NodeWriting.cpp). Each answers false when something could
    // not be written; the errors are on the writer's status.
    // Prepares the writer's output: fixes an unset code page from the first
    // node that holds text (65001 for UTF-8 text, 65002 for UTF-16), creates
    // the file anew through the file-filter provider's filter, writes the
    // byte-order mark (FF FE for 65002, EF BB BF for 65001; none into an
    // output String) and the prolog, uncollapsed.
    bool BeginOutput(XmlWriter& writer, const core::String& prolog);
    // Writes the node and its subtree, calling the four callbacks around
    // each tag; `pre` keeps the white space of text (inside "pre").
    // Nesting depth is unlimited: the walk keeps its own stack.
    bool WriteNode(XmlWriter& writer, uint32_t node, bool pre);
    // WriteNode from the root.
    bool WriteDocument(XmlWriter& writer);
    // The whole document into a new file, in the code page (-1: chosen from
    // the text), after the byte-order mark and the prolog; all writer
    // options off. Error 24 and nothing written when the file cannot be
    // created.
    bool SaveToFile(int32_t codePage, const core::String& fileName, const core::String& prolog);

    // The optional HTML DTD (HtmlDtd.h), not owned; null (the default) for
    // none. With a DTD attached, the parse hands it every start tag, end tag
    // and the end of each call. The book build never attaches one.
    void SetDtd(const HtmlDtd* dtd) { dtd_ = dtd; }
    const HtmlDtd* Dtd() const { return dtd_; }
    // A new element node named by the qualified name (prefix split off),
    // with the DTD element's index and empty flag (-1 and 0 without one),
    // DTD word 0, the given source positions and the current line, under
    // the top open element (the root when none is open), pushed on the
    // open-element stack. -1 when it cannot be created.
    uint32_t PushElementNode(const core::String& name, const DtdElement* element, int32_t start, int32_t end);
    // The DTD relation code of the child element at that level of the
    // open-element stack: an exclusion (1) by any open element from the
    // bottom up to the level wins; otherwise the cell of the element at the
    // level, or 4 when it has no DTD element; 0 below the stack.
    int32_t ContentRelation(const HtmlDtd& dtd, int32_t level, int32_t childId);

    // Not owned; an attached step is advanced as the parse goes and can
    // cancel it.
    void SetProgressStep(core::ProgressStep* step) { progressStep_ = step; }

    // File loading (LoadFile.cpp). Each file is loaded, its encoding settled
    // (byte-order mark, else the declaration, else UTF-8), converted to the
    // forced code page when one is set, and parsed under the root after the
    // files before it. Answers the code page of the first file that loaded,
    // -1 when none did; an unreadable file reports error 30 and is skipped.
    // What LoadFile does to a file before parsing it: reads it into the
    // text, settles its encoding (the encoding warnings shown unless
    // quietEncoding), refuses malformed UTF-8 and converts it to the forced
    // code page; the text is left rewound. Answers the file's code page, -1
    // (error 30 or the UTF-8 error reported) when it cannot be parsed.
    int32_t ReadMarkupFile(const core::String& name, core::TextScanner& text, bool quietEncoding);
    int32_t LoadFiles(const core::String* names, int32_t count);
    int32_t LoadFile(const core::String& name);

protected:
    // While on, AddElement, AddAttribute, AddText and AddDirective (and so
    // the parse) call NodeAdding before they make a node. Off by default.
    void SetNodeAddingCalls(bool on) { callsNodeAdding_ = on; }
    // Called with the (valid) parent and the kind of the node about to be
    // made (kStrayEndTagNode for an end tag that closed nothing): a derived
    // document may take finished subtrees out of the arena here
    // (DropLastSubtree, DropNodesFrom), since the parse holds no handle
    // below the parent at that moment (StreamedDocument.h). The base does
    // nothing.
    virtual void NodeAdding(uint32_t parent, int32_t kind);

private:
    friend class ParseCall;

    // The largest buffer a node record keeps for its next text.
    static constexpr int32_t kKeptNodeBuffer = 256;
    // The largest child array a node record keeps.
    static constexpr uint32_t kKeptChildRoom = 64;
    // Empties the record's text, name and children, keeping small buffers.
    static void EmptyBuffers(XmlNode& record);
    // EmptyBuffers on the arena's records [from, to).
    void EmptyRecords(uint32_t from, uint32_t to);

    // What NodeAt answers for a handle beyond the arena: the root record,
    // or a fallback while not even the root exists.
    XmlNode& MissingNode();
    // A fresh record appended to the arena; null (error 15) when it cannot grow.
    XmlNode* NewRecord(uint32_t& handle);
    // Appends the handle to the parent's children; on failure drops the
    // last arena record (the new, unattached node) and answers false.
    bool AttachNew(uint32_t parent, uint32_t handle);
    void CreateRoot();
    // Whether `node` is `ancestor` or lies below it, by parent fields.
    bool IsInSubtree(uint32_t node, uint32_t ancestor) const;
    // Every node below the handle, pre-order, any kind.
    bool CollectSubtree(uint32_t node, core::Storage<uint32_t>& nodes);
    // Marks the collected nodes deleted, last first.
    void MarkDeleted(core::Storage<uint32_t>& nodes);
    uint32_t CreateNode(uint32_t parent, int32_t kind, const core::String& text);
    // A copy of the source record (without children) under the parent.
    bool CopyRecord(const XmlParser& source, uint32_t sourceNode, uint32_t parent, uint32_t& handle);
    // CopySubtree, answering whether it succeeded.
    bool CopyNodes(uint32_t parent, const XmlParser& source, uint32_t sourceNode, bool childrenOnly, int32_t position,
                   uint32_t& copied);

    core::ReportStatus status_;
    NamespaceRegistry namespaces_;
    int32_t mode_ = 0;
    bool callsNodeAdding_ = false;
    core::Storage<XmlNode> arena_{kArenaShift};
    uint32_t arenaUsed_ = 0;  // the records ever handed out: their texts may hold buffers
    int32_t lineCounter_ = 1;
    std::unique_ptr<FileFilterProvider> provider_;
    const HtmlDtd* dtd_ = nullptr;  // not owned; the book build attaches none
    core::Storage<core::String> keptNames_{4};
    const KeptNameSet* sharedKeptNames_ = nullptr;  // not owned
    // What the kept names can be, to answer most names without comparing:
    // bit n of keptLengths_ for a name of n characters (names of 63 or more
    // share bit 63), and in keptShapes_ one bit for the name's length with
    // its first and last characters folded (all non-ASCII characters alike),
    // which names of one length share only by chance. Cover the first
    // keptCovered_ names.
    mutable uint64_t keptLengths_ = 0;
    mutable uint64_t keptShapes_[2] = {0, 0};
    mutable uint32_t keptCovered_ = 0;
    core::Storage<uint32_t> openElements_{5};
    // Finds open elements by name for end tags (ParseLoop.cpp).
    OpenElementIndex openIndex_;
    uint32_t currentNode_ = 0;
    int32_t state_ = 0;
    int32_t rawText_ = 0;
    int32_t keptElement_ = 0;
    int32_t forcedCodePage_ = -1;
    core::ProgressStep* progressStep_ = nullptr;  // not owned; nothing attaches one
    // Handed out by GetNode while not even the root exists.
    XmlNode fallback_;
    // The DTD exclusions in force at each open-element level (words of the
    // DTD's exclusion rows, or-ed from the bottom up), and the node each
    // level was computed for: a level stays valid while that node is still
    // open there, since elements leave the stack only from the top.
    const uint64_t* DtdExclusionsAt(const HtmlDtd& dtd, int32_t level);
    std::vector<uint64_t> dtdExclusions_;
    std::vector<uint32_t> dtdExclusionOwners_;
    const HtmlDtd* dtdExclusionsOf_ = nullptr;
};

// Splits a qualified name at its colon into prefix and local name. A name
// without colon is all local name with an empty prefix. A name with more
// than one colon reports error 21 on the document and answers false; the
// local name is then the whole name and the prefix empty.
bool SplitQualifiedName(XmlParser& document, const core::String& qualifiedName, core::String& prefix,
                        core::String& localName);
// The number of colons in the qualified name's range; the last one's
// position and the position after it go to colon and colonEnd (-1 none).
int32_t CountNameColons(const core::String& qualifiedName, int32_t& colon, int32_t& colonEnd);
// Whether the qualified name's local part equals the name.
bool LocalNameEquals(XmlParser& document, const core::String& qualifiedName, const core::String& name);
// "body", "i", "b", "p", "span" or "div": where the head scans of modes 3
// and 6 stop.
bool IsTextBlockElement(const core::String& localName);

// Whether the node is an element whose local name equals the literal,
// ASCII case ignored.
bool IsElementNamed(const XmlParser& document, uint32_t node, const char16_t* name);

// A depth-first walk over the nodes below a container, in document order
// (pre-order), yielding the nodes of one kind (kAnyNode: all, attributes
// included). With descend, every child element is entered as it is passed
// or returned; the walk never climbs above the starting container, which
// itself is never returned. -1 at the end, and on every call after it.
// Running out of memory for the walk's stack reports error 15 on the
// document and ends the walk.
class NodeIterator {
public:
    NodeIterator() = default;
    NodeIterator(const NodeIterator&) = delete;
    NodeIterator& operator=(const NodeIterator&) = delete;

    uint32_t First(XmlParser& document, uint32_t container, int32_t kind, bool descend);
    uint32_t Next(int32_t kind, bool descend);

    uint32_t Current() const { return current_; }
    uint32_t Container() const { return container_; }

private:
    struct Level {
        uint32_t container = kNoNode;
        uint32_t position = 0;
    };

    XmlParser* document_ = nullptr;
    uint32_t current_ = kNoNode;
    uint32_t container_ = kNoNode;
    uint32_t position_ = 0;
    // The containers entered so far and the position to resume each at.
    core::Storage<Level> saved_;
};

}  // namespace markup
