/*
 * Turns skin text into a tree of SkinNode and checks it against fixed tables of elements and
 * attributes. CheckSkin runs ParseSkin first, whose GLib callbacks grow the tree through one
 * shared ParseState, and then CheckTree walks the tree from the root down. The first problem found
 * ends the work and comes back as a message with file and line; an empty string means the skin is
 * sound. The small value parsers at the centre are strict and take no spaces or signs other than a
 * leading minus.
 */
#include "platform/paneui/SkinDocument.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/paneui/DialogBuilder.h"

namespace PaneUI {
namespace {

// The form an attribute's value must have; Valid pairs each kind with its check.
enum class Kind { Text, Bool, Int, Size, Rect, Align };

using AttributeTable = std::map<std::string, Kind>;

// CheckAttributes looks here after the element's own table, so an element may give one of these
// names another kind. Column is kept out of this fallback.
const AttributeTable& CommonAttributes() {
    static const AttributeTable t = {{"name", Kind::Text},   {"text", Kind::Text},
                                     {"tooltip", Kind::Text}, {"width", Kind::Int},
                                     {"height", Kind::Int},   {"visible", Kind::Bool},
                                     {"enabled", Kind::Bool}};
    return t;
}

// An element with an empty table is still known: being a key here is what IsKnownElement tests.
// Column lists its own text and width because it gets no common attributes.
const std::map<std::string, AttributeTable>& Elements() {
    static const std::map<std::string, AttributeTable> t = {
        {"Window", {{"size", Kind::Size}, {"mininfo", Kind::Size}, {"caption", Kind::Rect},
                    {"roundcorner", Kind::Size}}},
        {"Menu", {}},
        {"MenuItem", {}},
        {"Separator", {}},
        {"Control", {}},
        {"Container", {{"vscrollbar", Kind::Bool}, {"hscrollbar", Kind::Bool}}},
        {"VerticalLayout", {{"vscrollbar", Kind::Bool}, {"hscrollbar", Kind::Bool}}},
        {"HorizontalLayout", {{"vscrollbar", Kind::Bool}, {"hscrollbar", Kind::Bool}}},
        {"TabLayout", {{"selectedid", Kind::Int}}},
        {"Label", {{"align", Kind::Align}}},
        {"Text", {{"align", Kind::Align}}},
        {"Button", {}},
        {"Option", {{"selected", Kind::Bool}}},
        {"Edit", {{"readonly", Kind::Bool}}},
        {"Progress", {{"min", Kind::Int}, {"max", Kind::Int}, {"value", Kind::Int}}},
        {"List", {{"itemalign", Kind::Align}, {"vscrollbar", Kind::Bool}, {"hscrollbar", Kind::Bool}}},
        {"Column", {{"text", Kind::Text}, {"width", Kind::Int}}},
    };
    return t;
}

// Tests the form alone; the parsed numbers are thrown away. The array has four slots because a
// Rect, the longest kind, fills four.
bool Valid(Kind kind, const std::string& value) {
    int ints[4];
    bool b = false;
    switch (kind) {
    case Kind::Text: return true;
    case Kind::Bool: return ParseBool(value, b);
    case Kind::Int: return ParseInt(value, ints[0]);
    case Kind::Size: return ParseInts(value, ints, 2);
    case Kind::Rect: return ParseInts(value, ints, 4);
    case Kind::Align: return value == "left" || value == "center" || value == "right";
    }
    return false;
}

// The stack runs from the root to the innermost element still open. Its pointers go into the
// parents' children vectors, which works because a vector grows only after its earlier child has
// been closed and popped.
struct ParseState {
    std::vector<SkinNode*> open;
    SkinNode* root;
    bool haveRoot = false;
};

void StartElement(GMarkupParseContext* context, const gchar* element, const gchar** names,
                  const gchar** values, gpointer data, GError** error) {
    auto* state = static_cast<ParseState*>(data);
    SkinNode node;
    node.element = element;
    int line = 0;
    g_markup_parse_context_get_position(context, &line, nullptr);
    node.line = line;
    // A repeated name is refused here, since Find would return the first value and hide the
    // second.
    for (int i = 0; names[i]; ++i) {
        for (const auto& [n, v] : node.attributes) {
            (void)v;
            if (n == names[i]) {
                g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                            "attribute \"%s\" given twice", names[i]);
                return;
            }
        }
        node.attributes.emplace_back(names[i], values[i]);
    }
    // An empty stack means either that nothing has been read yet or that the root is already
    // closed; haveRoot tells the two apart.
    if (state->open.empty()) {
        if (state->haveRoot) {
            g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                        "a second root element <%s>", element);
            return;
        }
        *state->root = std::move(node);
        state->haveRoot = true;
        state->open.push_back(state->root);
    } else {
        SkinNode* parent = state->open.back();
        // Growing this vector may move earlier siblings, but none of them is on the stack any
        // more. The new node's address is taken after the push for the same reason.
        parent->children.push_back(std::move(node));
        state->open.push_back(&parent->children.back());
    }
}

// GLib reports an end tag only when it matches an open element, so the stack is not empty here.
void EndElement(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
    static_cast<ParseState*>(data)->open.pop_back();
}

// Indentation and line breaks between tags pass; any other character stops the parse. CDATA
// arrives here too, because the context treats it as text.
void Text(GMarkupParseContext*, const gchar* text, gsize length, gpointer, GError** error) {
    for (gsize i = 0; i < length; ++i) {
        if (!g_ascii_isspace(text[i])) {
            g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                        "text outside attributes");
            return;
        }
    }
}

}  // namespace

// The pointer leads into this node and lasts until its attributes change. Null means absent, which
// differs from a pointer to an empty value.
const std::string* SkinNode::Find(const std::string& name) const {
    for (const auto& [n, v] : attributes)
        if (n == name) return &v;
    return nullptr;
}

bool ParseBool(const std::string& text, bool& value) {
    if (text == "true") value = true;
    else if (text == "false") value = false;
    else return false;
    return true;
}

// Nine characters at most keep the number inside an int: 999999999 fits, and a minus sign uses up
// one of the nine. The output is left alone on failure.
bool ParseInt(const std::string& text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    value = std::atoi(text.c_str());
    return true;
}

// For "10,20" and a count of 2, the first part ends at comma 2 and the second starts at 3 and runs
// to the end. Values before a bad part have already been written when this returns false.
bool ParseInts(const std::string& text, int* values, int count) {
    std::size_t start = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t comma = text.find(',', start);
        const bool last = i == count - 1;
        // A comma must follow each part but the last, so both "10" and "10,20,30" fail for a count
        // of 2.
        if (last != (comma == std::string::npos)) return false;
        const std::string part = text.substr(start, last ? std::string::npos : comma - start);
        if (!ParseInt(part, values[i])) return false;
        start = comma + 1;
    }
    return true;
}

bool ParseSkin(const std::string& text, const std::string& fileName, SkinNode& root,
               std::string& error) {
    // Drops what the caller's node held. After a failure the node may hold the part of the tree
    // read so far.
    root = SkinNode();
    ParseState state{{}, &root};
    GMarkupParser parser = {StartElement, EndElement, Text, nullptr, nullptr};
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &state, nullptr);
    GError* failure = nullptr;
    // The second call finds what the first cannot, such as an element still open when the text
    // ends.
    bool ok = g_markup_parse_context_parse(context, text.data(),
                                           static_cast<gssize>(text.size()), &failure) &&
              g_markup_parse_context_end_parse(context, &failure);
    if (!ok) {
        int line = 0;
        g_markup_parse_context_get_position(context, &line, nullptr);
        error = fileName + ":" + std::to_string(line) + ": " +
                (failure ? failure->message : "malformed skin");
    } else if (!state.haveRoot) {
        // Text holding just a comment can get through GLib without an error, so the missing root
        // is caught here.
        ok = false;
        error = fileName + ": no root element";
    }
    if (failure) g_error_free(failure);
    g_markup_parse_context_free(context);
    return ok;
}

bool IsKnownElement(const std::string& element) { return Elements().count(element) != 0; }

// The element must be known, because at() throws otherwise; CheckTree tests that first. The
// element's place is judged before its attributes.
std::string CheckAttributes(const SkinNode& node, bool isRoot) {
    const auto& table = Elements().at(node.element);
    const bool rootOnly = node.element == "Window" || node.element == "Menu";
    if (isRoot != rootOnly)
        return isRoot ? "the root must be <Window> or <Menu>, not <" + node.element + ">"
                      : "<" + node.element + "> may only be the root";
    for (const auto& [name, value] : node.attributes) {
        auto it = table.find(name);
        Kind kind;
        if (it != table.end()) kind = it->second;
        else if (CommonAttributes().count(name) && node.element != "Column")
            kind = CommonAttributes().at(name);
        else
            return "<" + node.element + "> has no attribute \"" + name + "\"";
        if (!Valid(kind, value))
            return "attribute \"" + name + "\" of <" + node.element + "> has the bad value \"" +
                   value + "\"";
    }
    return {};
}

namespace {

// Checks a node before its children, so the first message follows the order of the text. A custom
// class skips the attribute and place checks, yet its children are still walked.
std::string CheckTree(const SkinNode& node, const std::string& fileName, bool isRoot,
                      const std::string& parent, const std::vector<std::string>& custom) {
    const std::string where = fileName + ":" + std::to_string(node.line) + ": ";
    if (!IsKnownElement(node.element)) {
        bool ok = false;
        for (const auto& c : custom) ok = ok || c == node.element;
        if (!ok) return where + "unknown element <" + node.element + ">";
    } else {
        std::string e = CheckAttributes(node, isRoot);
        if (!e.empty()) return where + e;
        const bool inMenu = node.element == "MenuItem" || node.element == "Separator";
        // Both sides must agree: a <Button> in a <Menu> gives false against true and is refused,
        // as is a <MenuItem> under a <Container>.
        if (inMenu != (parent == "Menu"))
            return where + "<" + node.element + "> " +
                   (inMenu ? "belongs in a <Menu>" : "cannot be inside a <Menu>");
        if ((node.element == "Column") != (parent == "List"))
            return where + "<" + node.element + "> " +
                   (node.element == "Column" ? "belongs in a <List>" : "cannot be inside a <List>");
    }
    for (const auto& child : node.children) {
        std::string e = CheckTree(child, fileName, false, node.element, custom);
        if (!e.empty()) return e;
    }
    return {};
}

}  // namespace

std::string CheckSkin(const std::string& text, const std::string& fileName,
                      const std::vector<std::string>& customClasses) {
    SkinNode root;
    std::string error;
    if (!ParseSkin(text, fileName, root, error)) return error;
    return CheckTree(root, fileName, true, "", customClasses);
}

}  // namespace PaneUI
