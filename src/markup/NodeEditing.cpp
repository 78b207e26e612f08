// Node creation, lookups, texts and tree editing of XmlParser.

#include "core/Allocation.h"
#include "core/Escaping.h"
#include "markup/NameCompare.h"
#include "markup/WalkStack.h"
#include "markup/XmlParser.h"

namespace markup {

namespace {

// A position among a node's children during a walk.
struct Frame {
    uint32_t node = kNoNode;
    // The next child to visit, so a frame uncovered by a pop goes on where it stopped.
    uint32_t position = 0;
};

const core::String& EmptyString() {
    // A static object, so that references to it, such as those PrefixOf returns, stay valid after
    // the call.
    static const core::String empty;
    return empty;
}

// The prefix text of a pair; empty for -1 and unknown pairs.
const core::String& PrefixOf(const XmlParser& document, int32_t pair) {
    const core::String* prefix = document.Namespaces().PairPrefix(pair);
    return prefix ? *prefix : EmptyString();
}

// Node texts are stored with their escapes; the getters pass decode to choose between the plain
// characters and the stored form. The last argument of ConvertXmlEscapes gives the direction:
// false decodes here, true escapes in CopyEscaped.
void CopyText(const core::String& source, core::String& out, bool decode) {
    if (decode) {
        core::ConvertXmlEscapes(source, out, false);
    } else {
        out = source;
    }
}

void CopyEscaped(const core::String& source, core::String& out, bool escape) {
    if (escape) {
        core::ConvertXmlEscapes(source, out, true);
    } else {
        out = source;
    }
}

// Appends ASCII markup characters in the String's own encoding; a String
// that has no encoding yet takes UTF-16.
void AppendMarkup(core::String& out, const char16_t* literal) {
    if (out.Kind() == core::kKindNone) {
        out.Append(core::String(literal));
        return;
    }
    int32_t units = 0;
    while (literal[units]) ++units;
    // Room for the whole literal is made once, before its characters go in one by one.
    core::MakeRoomToAppend(out, 4 * units);
    for (const char16_t* c = literal; *c; ++c) out.AppendChar(*c);
}

// Appends a name or text (converted as Append does).
void AppendPiece(core::String& out, const core::String& piece) {
    // Ranges count bytes. Twice the piece's bytes covers single-byte text that is widened to
    // UTF-16: 10 bytes become 20.
    core::MakeRoomToAppend(out, 2 * (piece.RangeEnd() - piece.RangeStart()));
    out.Append(piece);
}

// The index of the child in the node's children, or -1.
int32_t ChildPosition(const XmlNode& node, uint32_t child) {
    // A linear search that yields a position in the list, which Remove and Insert take, and not a
    // node handle. A handle listed twice is found at its first place.
    for (uint32_t i = 0; i < node.children.Count(); ++i) {
        if (node.children.Get(i) == child) return int32_t(i);
    }
    return -1;
}

bool AppendHandle(core::Stack<uint32_t>& list, uint32_t handle) {
    // Success is read from the count: it has grown by exactly one when the handle went in. The
    // overload for ChildList passes on the result of Append itself.
    const uint32_t before = list.Count();
    list.Append(handle);
    return list.Count() == before + 1;
}

bool AppendHandle(ChildList& list, uint32_t handle) { return list.Append(handle); }

}  // namespace

// Creation.

bool XmlParser::AttachNew(uint32_t parent, uint32_t handle) {
    // The handle goes to the end of the parent's list, so children stand in the order they were
    // made. No other record may be made between NewRecord and this call, because a failure cuts
    // the arena at this handle and would take later records along.
    if (AppendHandle(NodeAt(parent).children, handle)) return true;
    core::ReportError(core::kStorageAllocationError, status_);
    arena_.SetSize(handle);  // the new record was the last one and was never handed out
    return false;
}

// Adds an element, or a stray end tag, as the parent's last child. The record gets the local name,
// and the prefix goes back to the caller with namespacePair left unset: in a start tag the xmlns
// attributes that may bind the prefix come after the name, so it cannot be resolved yet.
uint32_t XmlParser::AddElement(uint32_t parent, const core::String& qualifiedName, core::String& prefix,
                               int32_t position, bool endTag) {
    if (!IsValidHandle(parent)) {
        core::ReportError(kNodeCreationError, status_);
        return kNoNode;
    }
    // The hook runs before NewRecord, so nodes it might add get lower handles and AttachNew can
    // still cut the arena at the new one.
    if (callsNodeAdding_) NodeAdding(parent, endTag ? kStrayEndTagNode : kElementNode);
    int32_t colon = -1;
    int32_t colonEnd = -1;
    uint32_t handle = kNoNode;
    XmlNode* node = nullptr;
    if (CountNameColons(qualifiedName, colon, colonEnd) == 0) {
        // The common name without prefix goes straight into the record.
        prefix = core::String();
        node = NewRecord(handle);
        if (!node) return kNoNode;
        node->text.AssignKeepingBuffer(qualifiedName);
    } else {
        core::String localName;
        // The name is split before the record is made, and the local name is then handed over to
        // the record.
        SplitQualifiedName(*this, qualifiedName, prefix, localName);
        node = NewRecord(handle);
        if (!node) return kNoNode;
        node->text.TakeOver(localName);
    }
    node->kind = endTag ? kStrayEndTagNode : kElementNode;
    node->parent = parent;
    // With position -1 the node starts where its name starts. For a name at 11 to 15, a caller
    // that passes 10 gets the range 10 to 15, and -1 gives 11 to 15.
    node->sourceStart = uint32_t(position == -1 ? qualifiedName.RangeStart() : position);
    node->sourceEnd = uint32_t(qualifiedName.RangeEnd());
    node->line = lineCounter_;
    return AttachNew(parent, handle) ? handle : kNoNode;
}

uint32_t XmlParser::AddAttribute(uint32_t element, const core::String& qualifiedName) {
    if (!IsValidHandle(element)) {
        core::ReportError(kNodeCreationError, status_);
        return kNoNode;
    }
    if (callsNodeAdding_) NodeAdding(element, kAttributeNode);
    // A stray end tag takes no attributes; the caller gets kNoNode without a reported error.
    if (NodeAt(element).kind == kStrayEndTagNode) return kNoNode;
    core::String prefix;
    int32_t colon = -1;
    int32_t colonEnd = -1;
    uint32_t handle = kNoNode;
    XmlNode* node = nullptr;
    if (CountNameColons(qualifiedName, colon, colonEnd) == 0) {
        node = NewRecord(handle);
        if (!node) return kNoNode;
        node->name.AssignKeepingBuffer(qualifiedName);
    } else {
        core::String localName;
        SplitQualifiedName(*this, qualifiedName, prefix, localName);
        node = NewRecord(handle);
        if (!node) return kNoNode;
        node->name.TakeOver(localName);
    }
    node->kind = kAttributeNode;
    // The pair is the one in force at this moment. A prefix without a binding gives -1, which
    // PrefixOf reads as the empty prefix.
    node->namespacePair = namespaces_.FindPrefix(prefix);
    node->parent = element;
    node->sourceStart = uint32_t(qualifiedName.RangeStart());
    node->sourceEnd = uint32_t(qualifiedName.RangeEnd());
    node->line = lineCounter_;
    return AttachNew(element, handle) ? handle : kNoNode;
}

// The shared way to add a node that has a text but no name to split. The text is stored as it
// comes, escapes included, and the source range is taken from the text's own range.
uint32_t XmlParser::CreateNode(uint32_t parent, int32_t kind, const core::String& text) {
    if (!IsValidHandle(parent)) {
        core::ReportError(kNodeCreationError, status_);
        return kNoNode;
    }
    if (callsNodeAdding_) NodeAdding(parent, kind);
    uint32_t handle = kNoNode;
    XmlNode* node = NewRecord(handle);
    if (!node) return kNoNode;
    node->text.AssignKeepingBuffer(text);
    node->kind = kind;
    node->parent = parent;
    node->sourceStart = uint32_t(text.RangeStart());
    node->sourceEnd = uint32_t(text.RangeEnd());
    node->line = lineCounter_;
    return AttachNew(parent, handle) ? handle : kNoNode;
}

uint32_t XmlParser::AddText(uint32_t parent, const core::String& text) { return CreateNode(parent, kTextNode, text); }

uint32_t XmlParser::AddDirective(uint32_t parent, const core::String& text) {
    return CreateNode(parent, kDirectiveNode, text);
}

// Adds a copy of a ready-made record. Its child list is copied as handles, so the children
// themselves are not duplicated and their parent fields stay as they were; CopyNodes is the way to
// copy a whole subtree.
uint32_t XmlParser::AppendChild(uint32_t parent, const XmlNode& record) {
    if (!IsValidHandle(parent)) {
        core::ReportError(kNodeCreationError, status_);
        return kNoNode;
    }
    uint32_t handle = kNoNode;
    XmlNode* node = NewRecord(handle);
    if (!node) return kNoNode;
    *node = record;
    // The assignment above brought the parent of the source record along, so it is set afterwards.
    node->parent = parent;
    // A child list that could not take its copy would be a damaged node.
    if (node->children.Count() != record.children.Count()) {
        core::ReportError(core::kStorageAllocationError, status_);
        arena_.SetSize(handle);
        return kNoNode;
    }
    return AttachNew(parent, handle) ? handle : kNoNode;
}

// Lookups.

uint32_t XmlParser::FindPrefixedAttribute(const XmlNode& node, const core::String& attributeName,
                                          const core::String& prefix, bool checkPrefix) const {
    // Attributes stand in the child list among texts and elements, so the whole list is searched
    // and the first match wins. Other kinds of node give kNoNode at once.
    if (node.kind != kElementNode && node.kind != kRootNode) return kNoNode;
    for (uint32_t i = 0; i < node.children.Count(); ++i) {
        const uint32_t child = node.children.Get(i);
        if (!IsValidHandle(child)) continue;
        const XmlNode& attribute = NodeAt(child);
        if (attribute.kind != kAttributeNode || !NamesEqual(attribute.name, attributeName)) continue;
        // The prefixes are compared as text, not by the namespaces they are bound to. With idx:id
        // before a plain id, a search for id without the check finds idx:id, and with an empty
        // prefix it finds the plain one.
        if (!checkPrefix || NamesEqual(PrefixOf(*this, attribute.namespacePair), prefix)) return child;
    }
    return kNoNode;
}

uint32_t XmlParser::FindPrefixedAttribute(uint32_t node, const core::String& attributeName, const core::String& prefix,
                                          bool checkPrefix) {
    return FindPrefixedAttribute(GetNode(node), attributeName, prefix, checkPrefix);
}

uint32_t XmlParser::FindPrefixedAttributeOf(uint32_t node, const core::String& attributeName,
                                            const core::String& prefix) {
    return FindPrefixedAttribute(GetNode(node), attributeName, prefix, true);
}

uint32_t XmlParser::FindAttribute(uint32_t node, const core::String& attributeName) {
    return FindPrefixedAttribute(GetNode(node), attributeName, EmptyString(), false);
}

uint32_t XmlParser::FindChildElement(uint32_t node, const core::String& elementName) {
    return GetNode(node).FindChildElement(*this, elementName, 0);
}

uint32_t XmlNode::FindAttribute(const XmlParser& document, const core::String& attributeName) const {
    return document.FindPrefixedAttribute(*this, attributeName, EmptyString(), false);
}

uint32_t XmlNode::FindPrefixedAttribute(const XmlParser& document, const core::String& attributeName,
                                        const core::String& prefix) const {
    return document.FindPrefixedAttribute(*this, attributeName, prefix, true);
}

// Looks at direct children and compares local names, so the prefix of an element plays no part.
uint32_t XmlNode::FindChildElement(const XmlParser& document, const core::String& elementName, uint32_t n) const {
    for (uint32_t i = 0; i < children.Count(); ++i) {
        const uint32_t child = children.Get(i);
        if (!document.IsValidHandle(child)) continue;
        const XmlNode& element = document.NodeAt(child);
        if (element.kind != kElementNode || !NamesEqual(element.text, elementName)) continue;
        // n is the number of matches still to be skipped: with n = 2 the first two matches lower
        // it to 0 and the third is returned.
        if (n-- == 0) return child;
    }
    return kNoNode;
}

// Values and texts.

bool XmlNode::GetAttributeValue(const XmlParser& document, const core::String& attributeName, core::String& out,
                                bool decode) const {
    const uint32_t attribute = FindAttribute(document, attributeName);
    // A missing attribute leaves out untouched. One that is there with an empty value gives true,
    // so callers can tell the two apart.
    if (attribute == kNoNode) return false;
    CopyText(document.NodeAt(attribute).text, out, decode);
    return true;
}

// Takes the first text that is a direct child and decodes it; texts inside child elements are not
// reached. GetInnerText gathers those as well.
bool XmlNode::GetFirstText(const XmlParser& document, core::String& out) const {
    if (kind != kElementNode && kind != kRootNode) return false;
    for (uint32_t i = 0; i < children.Count(); ++i) {
        const uint32_t child = children.Get(i);
        if (document.IsValidHandle(child) && document.NodeAt(child).kind == kTextNode) {
            CopyText(document.NodeAt(child).text, out, true);
            return true;
        }
    }
    return false;
}

bool XmlParser::GetNodeString(uint32_t node, core::String& out, bool decode) {
    if (node == kNoNode) return false;
    // What the text is depends on the kind of node: the value for an attribute, the local name for
    // an element, the characters for a text.
    CopyText(GetNode(node).text, out, decode);
    return true;
}

bool XmlParser::GetAttributeValue(uint32_t node, const core::String& attributeName, core::String& out, bool decode) {
    const uint32_t attribute = FindAttribute(node, attributeName);
    return attribute != kNoNode && GetNodeString(attribute, out, decode);
}

bool XmlParser::GetPrefixedAttributeValue(uint32_t node, const core::String& attributeName,
                                          const core::String& prefix, core::String& out) {
    const uint32_t attribute = FindPrefixedAttributeOf(node, attributeName, prefix);
    // The value is handed out as stored, with its escapes.
    return attribute != kNoNode && GetNodeString(attribute, out, false);
}

bool XmlParser::GetChildElementText(uint32_t node, const core::String& elementName, core::String& out, bool decode) {
    const XmlNode& element = GetNode(node);
    if (element.kind != kElementNode || element.children.Count() == 0) return false;
    // The node itself may be the element asked for. If it has the name but no text of its own, the
    // search goes on among its child elements, where one of the same name may be nested.
    if (NamesEqual(element.text, elementName)) {
        for (uint32_t i = 0; i < element.children.Count(); ++i) {
            const uint32_t child = element.children.Get(i);
            if (IsValidHandle(child) && NodeAt(child).kind == kTextNode) {
                CopyText(NodeAt(child).text, out, decode);
                return true;
            }
        }
    }
    const uint32_t found = element.FindChildElement(*this, elementName, 0);
    if (found == kNoNode) return false;
    out.MakeEmpty();
    const XmlNode& child = NodeAt(found);
    // The text is taken when it is the child's single child node. Otherwise out stays empty, and
    // the result is still true because the element exists.
    if (child.children.Count() == 1 && IsValidHandle(child.children.Get(0))) {
        const XmlNode& only = NodeAt(child.children.Get(0));
        if (only.kind == kTextNode) CopyText(only.text, out, decode);
    }
    return true;
}

// Lists the text nodes at and below the node in document order; a text or attribute node given as
// the start is listed itself. The walk keeps its own stack in place of recursion, so deep nesting
// uses memory of the stack object and not of the call stack.
bool XmlParser::CollectTextNodes(uint32_t node, core::Stack<uint32_t>& texts) {
    texts.Reset();
    if (!IsValidHandle(node)) {
        core::ReportError(kNodeMissingError, status_);
        return false;
    }
    const int32_t kind = NodeAt(node).kind;
    bool ok = kind != kTextNode && kind != kAttributeNode ? true : AppendHandle(texts, node);
    WalkStack<Frame> walk;
    ok = ok && walk.Push(Frame{node, 0});
    while (ok && !walk.Empty()) {
        Frame& frame = walk.Top();
        const XmlNode& current = NodeAt(frame.node);
        if (frame.position >= current.children.Count()) {
            walk.Pop();
            continue;
        }
        // The position moves on before the child is pushed, so the walk resumes at the next
        // sibling when the child's frame is popped. The frame is not used after the push.
        const uint32_t child = current.children.Get(frame.position++);
        if (!IsValidHandle(child)) continue;
        const int32_t childKind = NodeAt(child).kind;
        if (childKind == kTextNode) {
            ok = AppendHandle(texts, child);
        } else if (childKind == kElementNode) {
            // Elements alone are entered; attributes and directives below the start contribute
            // nothing.
            ok = walk.Push(Frame{child, 0});
        }
    }
    if (!ok) core::ReportError(core::kStorageAllocationError, status_);
    return ok;
}

bool XmlParser::GetInnerText(uint32_t node, core::String& out, int32_t codePage, bool decode) {
    out.MakeEmpty();
    if (node == kNoNode) return false;
    core::Stack<uint32_t> texts;
    if (!CollectTextNodes(node, texts) || texts.Count() == 0) return false;
    // With codePage -1 the first text decides the encoding, and AppendPiece converts the later
    // ones to it.
    out.SetCodePage(codePage != -1 ? codePage : NodeAt(texts.Get(0)).text.CodePage());
    // The sum is 64 bits wide because many texts together can exceed an int32_t. Above that range
    // the reservation is left out. The sum counts source bytes, so after a conversion it is an
    // estimate and the appends may still have to grow out.
    int64_t total = 0;
    for (uint32_t i = 0; i < texts.Count(); ++i) {
        const core::String& text = NodeAt(texts.Get(i)).text;
        total += text.RangeEnd() - text.RangeStart();
    }
    if (total < INT32_MAX) out.ReserveBytes(int32_t(total));
    for (uint32_t i = 0; i < texts.Count(); ++i) AppendPiece(out, NodeAt(texts.Get(i)).text);
    out.SelectAll();
    // Decoding comes after the joining, so the whole text is converted in one pass.
    if (decode) core::ConvertXmlEscapes(out, false);
    return true;
}

bool XmlParser::GetNodeXml(uint32_t node, core::String& out, bool withTags, int32_t codePage) {
    out.MakeEmpty();
    if (node == kNoNode) return false;
    if (!IsValidHandle(node)) {
        core::ReportError(kNodeMissingError, status_);
        return false;
    }
    const XmlNode& record = NodeAt(node);
    switch (record.kind) {
    case kElementNode:
        out.SetCodePage(codePage != -1 ? codePage : record.text.CodePage());
        return WriteNodeMarkup(record, out, withTags);
    case kRootNode:
        // The root has no tags of its own.
        if (codePage != -1) out.SetCodePage(codePage);
        return WriteNodeMarkup(record, out, false);
    case kTextNode:
    case kAttributeNode:
    case kDirectiveNode:
        // These kinds come back in their own code page; codePage and withTags have no effect on
        // them.
        out = record.text;
        return true;
    default:
        return false;
    }
}

// Writes the subtree as markup with a stack of open elements: a start tag when an element is met,
// its end tag when its children are used up. An element b with the attribute id and the text x
// gives its start tag with id, then x, then the end tag. Children that are neither text nor
// element, apart from attributes in the start tag, are passed over.
bool XmlParser::WriteNodeMarkup(const XmlNode& node, core::String& out, bool withTags) {
    auto startTag = [this, &out](const XmlNode& element) {
        AppendMarkup(out, u"<");
        AppendPiece(out, element.text);
        for (uint32_t i = 0; i < element.children.Count(); ++i) {
            const uint32_t child = element.children.Get(i);
            if (!IsValidHandle(child) || NodeAt(child).kind != kAttributeNode) continue;
            const XmlNode& attribute = NodeAt(child);
            AppendMarkup(out, u" ");
            AppendPiece(out, attribute.name);
            AppendMarkup(out, u"=\"");
            // The value goes out as stored, so escapes in it are not escaped a second time.
            AppendPiece(out, attribute.text);
            AppendMarkup(out, u"\"");
        }
        AppendMarkup(out, element.emptyElement ? u"/>" : u">");
    };
    struct Open {
        // A pointer into the arena is enough here, because the walk adds and drops no nodes.
        const XmlNode* node;
        uint32_t position;
        bool tags;
    };
    WalkStack<Open> walk;
    if (withTags) startTag(node);
    bool ok = walk.Push(Open{&node, 0, withTags});
    while (ok && !walk.Empty()) {
        Open& open = walk.Top();
        if (open.position >= open.node->children.Count()) {
            // The outermost node can be written without tags; elements below it are pushed with
            // tags set. An empty element was already closed by its start tag.
            if (open.tags && !open.node->emptyElement) {
                AppendMarkup(out, u"</");
                AppendPiece(out, open.node->text);
                AppendMarkup(out, u">");
            }
            walk.Pop();
            continue;
        }
        const uint32_t child = open.node->children.Get(open.position++);
        if (!IsValidHandle(child)) continue;
        const XmlNode& record = NodeAt(child);
        if (record.kind == kTextNode) {
            AppendPiece(out, record.text);
        } else if (record.kind == kElementNode) {
            startTag(record);
            ok = walk.Push(Open{&record, 0, true});
        }
    }
    // Selects everything written, since readers such as AppendPiece and GetInnerText go by the
    // range.
    out.SelectAll();
    if (!ok) core::ReportError(core::kStorageAllocationError, status_);
    // A failed append leaves its error on out, so one check at the end covers the pieces.
    return ok && out.LastError() == 0;
}

// Editing.

bool XmlParser::SetAttributeValue(uint32_t node, const core::String& attributeName, const core::String& value,
                                  const core::String& prefix, bool escape) {
    if (!IsValidHandle(node) || (NodeAt(node).kind != kElementNode && NodeAt(node).kind != kRootNode)) {
        core::ReportError(kNodeCreationError, status_);
        return false;
    }
    // An attribute with this name and prefix keeps its place and its record; its text alone is
    // replaced. Otherwise a new one goes to the end of the child list.
    const uint32_t attribute = FindPrefixedAttribute(NodeAt(node), attributeName, prefix, true);
    if (attribute != kNoNode) {
        CopyEscaped(value, NodeAt(attribute).text, escape);
        return true;
    }
    XmlNode record;
    record.kind = kAttributeNode;
    record.name = attributeName;
    // The prefix has to be bound already: without a binding the pair is -1, and later lookups see
    // the attribute as unprefixed.
    record.namespacePair = namespaces_.FindPrefix(prefix);
    CopyEscaped(value, record.text, escape);
    return AppendChild(node, record) != kNoNode;
}

bool XmlParser::RemoveAttribute(uint32_t node, const core::String& attributeName, const core::String& prefix) {
    const uint32_t attribute = FindPrefixedAttributeOf(node, attributeName, prefix);
    return attribute != kNoNode && DeleteNode(attribute);
}

// Lists the descendants of the node, each parent before its children; the node itself is not in
// the list. Nothing is changed, so a false result leaves the tree whole.
bool XmlParser::CollectSubtree(uint32_t node, core::Storage<uint32_t>& nodes) {
    WalkStack<Frame> walk;
    if (!walk.Push(Frame{node, 0})) return false;
    while (!walk.Empty()) {
        Frame& frame = walk.Top();
        const XmlNode& current = NodeAt(frame.node);
        if (frame.position >= current.children.Count()) {
            walk.Pop();
            continue;
        }
        const uint32_t child = current.children.Get(frame.position++);
        if (!IsValidHandle(child)) continue;
        if (nodes.PushBack(child) < 0 || !walk.Push(Frame{child, 0})) return false;
    }
    return true;
}

void XmlParser::MarkDeleted(core::Storage<uint32_t>& nodes) {
    // Runs from the last entry to the first, which reaches children before their parents. The test
    // i-- > 0 lets an unsigned index stop after 0, and an empty list does nothing.
    for (uint32_t i = nodes.Size(); i-- > 0;) {
        XmlNode& node = NodeAt(*nodes.Get(i));
        node.kind = kDeletedNode;
        node.children.Clear();
    }
}

bool XmlParser::DeleteNode(uint32_t node) {
    // Node 0 is the root and has no parent list to be taken from, so deleting it means clearing
    // the document.
    if (node == 0) {
        ClearNodes();
        return true;
    }
    if (!IsValidHandle(node)) {
        core::ReportError(kNodeMissingError, status_);
        return false;
    }
    core::Storage<uint32_t> below(8);
    // The handles are gathered before anything is marked, because the walk needs the child lists
    // that MarkDeleted clears. The records stay in the arena, so the handles of other nodes do not
    // shift.
    if (!CollectSubtree(node, below)) {
        core::ReportError(core::kStorageAllocationError, status_);
        return false;
    }
    MarkDeleted(below);
    RemoveChildIndex(NodeAt(node).parent, node);
    return true;
}

bool XmlParser::DeleteContent(uint32_t node) {
    if (node == 0) {
        ClearNodes();
        return true;
    }
    if (!IsValidHandle(node)) {
        core::ReportError(kNodeMissingError, status_);
        return false;
    }
    const XmlNode& parent = NodeAt(node);
    // DeleteNode removes the entry from this same list, so the loop runs backwards: with children
    // 5, 6 and 7, removing 7 leaves 5 and 6 at their positions.
    for (uint32_t i = parent.children.Count(); i-- > 0;) {
        const uint32_t child = parent.children.Get(i);
        // A child handle of 0 must not reach DeleteNode, which would clear the whole document.
        // Attributes belong to the tag and not to the content, and stay.
        if (child == 0 || !IsValidHandle(child) || NodeAt(child).kind == kAttributeNode) continue;
        if (!DeleteNode(child)) return false;
    }
    return true;
}

// Removes the newest subtree by shortening the arena, where DeleteNode leaves its records in
// place. It refuses unless the node is its parent's last child and every record after it belongs
// to it, since the cut takes everything from the node on.
bool XmlParser::DropLastSubtree(uint32_t node) {
    const uint32_t count = NodeCount();
    if (node == 0 || node >= count) return false;
    const uint32_t parent = NodeAt(node).parent;
    // The parse's current node must stay: it may not lie in what goes.
    if (!IsValidHandle(parent) || parent >= node || currentNode_ >= node) return false;
    const ChildList& siblings = NodeAt(parent).children;
    if (siblings.Count() == 0 || siblings.Get(siblings.Count() - 1) != node) return false;
    // Each later node hangs below one made before it, from the node on.
    for (uint32_t later = node + 1; later < count; ++later) {
        // With node 7 and 10 records, 8 must hang below 7, and 9 below 7 or 8. As each parent was
        // itself checked earlier, this proves that the later records are descendants of the node.
        const uint32_t above = NodeAt(later).parent;
        if (above < node || above >= later) return false;
    }
    return DropNodesFrom(node);
}

bool XmlParser::RemoveChildIndex(uint32_t node, uint32_t child) {
    if (!IsValidHandle(node)) return true;
    XmlNode& parent = NodeAt(node);
    const int32_t position = ChildPosition(parent, child);
    if (position < 0) return true;
    parent.children.Remove(uint32_t(position));
    return false;
}

bool XmlParser::DropNodesFrom(uint32_t first) {
    // The root cannot be dropped this way, and a start beyond the arena has nothing to drop.
    if (first == 0 || first >= arena_.Size()) return false;
    // Last first: a node's later siblings go before it, so each one that
    // hangs under a kept parent is that parent's last child when it goes.
    for (uint32_t handle = arena_.Size(); handle-- > first;) {
        const uint32_t parent = arena_.Get(handle)->parent;
        // A parent at first or later is cut off together with its child list, so that list needs
        // no repair.
        if (parent >= first || !IsValidHandle(parent)) continue;
        ChildList& children = arena_.Get(parent)->children;
        if (children.Count() > 0 && children.Get(children.Count() - 1) == handle) {
            children.Remove(children.Count() - 1);
        } else {
            RemoveChildIndex(parent, handle);
        }
    }
    arena_.SetSize(first);
    return true;
}

// Climbs the parent fields from the node. A node counts as lying in its own subtree, so MoveNode
// also refuses to move a node below itself.
bool XmlParser::IsInSubtree(uint32_t node, uint32_t ancestor) const {
    // Bounded by the node count, so damaged parent fields cannot loop forever.
    for (uint32_t steps = 0; IsValidHandle(node) && steps <= NodeCount(); ++steps) {
        if (node == ancestor) return true;
        node = NodeAt(node).parent;
    }
    return false;
}

bool XmlParser::MoveNode(uint32_t node, uint32_t newParent) {
    // Moving a node below one of its own descendants would cut the pair off from the root and
    // close a loop of parents.
    if (node == 0 || !IsValidHandle(node) || !IsValidHandle(newParent) || IsInSubtree(newParent, node)) {
        core::ReportError(kNodeMissingError, status_);
        return false;
    }
    XmlNode& moved = NodeAt(node);
    const uint32_t oldParent = moved.parent;
    // The old position is taken before the append, and stays right when both parents are the same,
    // as the new entry goes behind it: moving 4 in the list 4, 5, 6 gives 4, 5, 6, 4 and then 5,
    // 6, 4.
    const int32_t position = IsValidHandle(oldParent) ? ChildPosition(NodeAt(oldParent), node) : -1;
    if (position < 0) {
        core::ReportError(kXmlParserError, status_);
        return false;
    }
    // Attach first, so that running out of memory leaves the node where it was.
    if (!AppendHandle(NodeAt(newParent).children, node)) {
        core::ReportError(core::kStorageAllocationError, status_);
        return false;
    }
    NodeAt(oldParent).children.Remove(uint32_t(position));
    moved.parent = newParent;
    return true;
}

// Copies one record without its child list; the caller hangs the copy in place and fills the list.
// After a failure the record can still be in the arena, and CopyNodes removes it by restoring the
// arena's size.
bool XmlParser::CopyRecord(const XmlParser& source, uint32_t sourceNode, uint32_t parent, uint32_t& handle) {
    const XmlNode& from = source.NodeAt(sourceNode);
    XmlNode* to = NewRecord(handle);
    if (!to) return false;
    to->text = from.text;
    to->name = from.name;
    to->namespacePair = from.namespacePair;
    if (&source != this && from.namespacePair != -1) {
        // Pair indices are the registry's own; beyond the pre-declared ones
        // they differ between documents, so the pair is looked up by its text.
        const core::String* prefix = source.Namespaces().PairPrefix(from.namespacePair);
        const core::String* nameSpace = source.Namespaces().PairNamespace(from.namespacePair);
        // FindOrAddPair adds the pair to this registry without binding its prefix, so the copy
        // does not change how names parsed later are resolved.
        to->namespacePair = prefix && nameSpace ? namespaces_.FindOrAddPair(*prefix, *nameSpace) : -1;
    }
    to->parent = parent;
    to->kind = from.kind;
    to->closed = from.closed;
    to->emptyElement = from.emptyElement;
    to->outputMark = from.outputMark;
    to->dtdWord = from.dtdWord;
    to->dtdElement = from.dtdElement;
    to->sourceStart = from.sourceStart;
    to->sourceEnd = from.sourceEnd;
    to->line = from.line;
    // A String that could not take its copy would leave a damaged node.
    return to->text.LastError() == 0 && to->name.LastError() == 0;
}

bool XmlParser::CopyNodes(uint32_t parent, const XmlParser& source, uint32_t sourceNode, bool childrenOnly,
                         int32_t position, uint32_t& copied) {
    copied = kNoNode;
    // A position must lie between 0 and the number of children, where that number means behind the
    // last; -1 appends. Within one document a node cannot be copied to a place inside itself.
    if (!source.IsValidHandle(sourceNode) || !IsValidHandle(parent) ||
        (position != -1 && (position < 0 || uint32_t(position) > NodeAt(parent).children.Count())) ||
        (&source == this && IsInSubtree(parent, sourceNode))) {
        core::ReportError(kNodeMissingError, status_);
        return false;
    }
    const XmlNode& top = source.NodeAt(sourceNode);
    // A root is not copied as a node, as the target has its own; its children are copied in its
    // place.
    const bool onlyChildren = childrenOnly || top.kind == kRootNode;
    const uint32_t arenaSize = NodeCount();
    // The copies are built unattached and hung under the parent at the end,
    // so a failure only has to drop the new arena records.
    core::Stack<uint32_t> tops;
    bool ok = true;
    const uint32_t topCount = onlyChildren ? top.children.Count() : 1;
    for (uint32_t t = 0; ok && t < topCount; ++t) {
        const uint32_t from = onlyChildren ? top.children.Get(t) : sourceNode;
        if (!source.IsValidHandle(from)) continue;
        uint32_t handle = kNoNode;
        ok = CopyRecord(source, from, parent, handle) && AppendHandle(tops, handle);
        // An original still being walked, its copy, and the next child of the original to copy.
        struct Pair {
            uint32_t from;
            uint32_t to;
            uint32_t position;
        };
        WalkStack<Pair> walk;
        ok = ok && walk.Push(Pair{from, handle, 0});
        while (ok && !walk.Empty()) {
            Pair& pair = walk.Top();
            const XmlNode& original = source.NodeAt(pair.from);
            if (pair.position >= original.children.Count()) {
                walk.Pop();
                continue;
            }
            const uint32_t child = original.children.Get(pair.position++);
            if (!source.IsValidHandle(child)) continue;
            const uint32_t copyParent = pair.to;
            uint32_t childCopy = kNoNode;
            // The copy joins its parent's list in the order of the original's children, and is
            // pushed afterwards so that its own children follow.
            ok = CopyRecord(source, child, copyParent, childCopy) &&
                 AppendHandle(NodeAt(copyParent).children, childCopy) && walk.Push(Pair{child, childCopy, 0});
        }
    }
    ChildList& siblings = NodeAt(parent).children;
    uint32_t inserted = 0;
    for (; ok && inserted < tops.Count(); ++inserted) {
        ok = position == -1 ? siblings.Append(tops.Get(inserted))
                            : siblings.Insert(uint32_t(position) + inserted, tops.Get(inserted));
    }
    if (!ok) {
        for (uint32_t i = 0; i < inserted; ++i) {
            siblings.Remove(position == -1 ? siblings.Count() - 1 : uint32_t(position));
        }
        arena_.SetSize(arenaSize);
        core::ReportError(core::kStorageAllocationError, status_);
        return false;
    }
    // copied names a node when one node was asked for. After a copy of children it stays kNoNode,
    // and the return value alone tells success.
    if (!onlyChildren && tops.Count() == 1) copied = tops.Get(0);
    return true;
}

uint32_t XmlParser::CopySubtree(uint32_t parent, const XmlParser& source, uint32_t sourceNode, bool childrenOnly,
                                int32_t position) {
    uint32_t copied = kNoNode;
    // The result of CopyNodes is not passed on, so kNoNode here means a failure or a successful
    // copy of children. Callers that must know which use CopyNodes.
    CopyNodes(parent, source, sourceNode, childrenOnly, position, copied);
    return copied;
}

uint32_t XmlParser::ReplaceNode(uint32_t node, const XmlParser& source, uint32_t sourceNode) {
    uint32_t copied = kNoNode;
    if (node == 0) {
        // Clearing this document first would destroy a source inside it.
        if (&source == this || !source.IsValidHandle(sourceNode)) {
            core::ReportError(kNodeMissingError, status_);
            return kNoNode;
        }
        ClearNodes();
        CopyNodes(0, source, sourceNode, false, -1, copied);
        return copied;
    }
    if (!IsValidHandle(node) || !source.IsValidHandle(sourceNode)) {
        core::ReportError(kNodeMissingError, status_);
        return kNoNode;
    }
    // The copy takes the node's own position and pushes the node one further: replacing 5 in the
    // list 4, 5, 6 by a copy 9 gives 4, 9, 5, 6, and deleting 5 leaves 4, 9, 6.
    const uint32_t parent = NodeAt(node).parent;
    const int32_t position = IsValidHandle(parent) ? ChildPosition(NodeAt(parent), node) : -1;
    if (position < 0) {
        core::ReportError(kXmlParserError, status_);
        return kNoNode;
    }
    // The copy goes in first, so a failed copy leaves the node in place and
    // a source inside the node is still whole when it is copied.
    if (!CopyNodes(parent, source, sourceNode, false, position, copied)) return kNoNode;
    DeleteNode(node);
    return copied;
}

bool XmlParser::RemoveXmlDeclaration() {
    if (NodeCount() == 0) return false;
    const XmlNode& root = NodeAt(0);
    for (uint32_t i = 0; i < root.children.Count(); ++i) {
        const uint32_t child = root.children.Get(i);
        if (!IsValidHandle(child) || NodeAt(child).kind != kDirectiveNode) continue;
        // The first directive below the root decides: if it does not begin with ?xml the search
        // ends with false, and later directives are not looked at. The stored text begins after
        // the opening angle bracket.
        return NodeAt(child).text.StartsWithNoCase(u"?xml") && DeleteNode(child);
    }
    return false;
}

bool IsElementNamed(const XmlParser& document, uint32_t node, const char16_t* name) {
    if (!document.IsValidHandle(node)) return false;
    const XmlNode& record = document.NodeAt(node);
    // Compares the local name without regard to ASCII case; the prefix is not looked at. An
    // invalid handle gives false, so the result of a failed lookup can be passed in directly.
    return record.kind == kElementNode && record.text.EqualsNoCase(name);
}

}  // namespace markup
