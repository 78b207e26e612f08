// The mapping of a computed style onto the book's markup: attribute edits
// on the element and the four markup texts written around and inside it.

#include "convert/CssParser.h"
#include "core/Encoding.h"
#include "markup/XmlParser.h"

namespace convert {

namespace {

// Escapes the four characters that would end a quoted attribute value or open a tag or entity.
// Each ampersand is escaped, so the value must be raw text: one already escaped would come out
// escaped twice.
void AppendEscaped(std::string& markup, const std::string& value) {
    for (char c : value) {
        switch (c) {
        case '"': markup += "&quot;"; break;
        case '&': markup += "&amp;"; break;
        case '<': markup += "&lt;"; break;
        case '>': markup += "&gt;"; break;
        default: markup += c;
        }
    }
}

// Folds ASCII letters only; other bytes must match exactly.
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    // Both texts must end together, so "pre" does not match "p", and an empty style value matches
    // none of the keywords tested here.
    return i == a.size() && b[i] == 0;
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (EqualsNoCase(name, n)) return true;
    }
    return false;
}

// Gives an empty string for empty text and for a failed conversion alike. For an element name,
// MapStyle then matches no tag and takes its branches for other elements.
std::string Utf8Of(const core::String& text) {
    if (text.IsEmpty() || !text.Buffer()) return std::string();
    if (text.CodePage() == core::kCodePageUtf8) return std::string(text.Buffer(), size_t(text.Length()));
    // The conversion changes the String it works on, so it runs on a copy and the caller's text
    // keeps its encoding.
    core::String copy(text);
    copy.SelectAll();
    if (!copy.ConvertToCodePage(core::kCodePageUtf8) || !copy.Buffer()) return std::string();
    return std::string(copy.Buffer(), size_t(copy.Length()));
}

// UTF-8 text in the encoding of `like`.
core::String In(const core::String& like, const std::string& utf8) {
    core::String text;
    text.SetCodePage(core::kCodePageUtf8);
    text.SetBytesInCodePage(core::kCodePageUtf8, int32_t(utf8.size()), utf8.data());
    text.SelectAll();
    // With a model that is UTF-8 or has no code page set, the text stays UTF-8.
    if (like.CodePage() != core::kCodePageUnset && like.CodePage() != core::kCodePageUtf8) text.MatchEncoding(like);
    return text;
}

// The attribute edits that a style makes, in order, before they are made.
struct PlannedEdit {
    // Not owned: the pointer must outlive the plan. MapStyle passes string literals.
    const char16_t* attribute;
    std::string value;
    bool onlyIfAbsent;
};

// An empty div whose height makes the vertical gap, for places where the element itself gets no
// height attribute.
void Spacer(std::string& markup, const std::string& height) {
    AppendTag(markup, 0, "div", false);
    AppendAttribute(markup, "height", height);
    AppendTagEnd(markup);
    AppendTag(markup, 1, "div", true);
}

}  // namespace

// Kind 0 writes a start tag, 1 an end tag and 2 an empty-element tag. With close false the tag
// stays open for AppendAttribute, and AppendTagEnd must then finish it.
void AppendTag(std::string& markup, int kind, const char* name, bool close) {
    markup += '<';
    if (kind == 1) markup += '/';
    markup += name;
    if (kind == 2) markup += '/';
    if (close) markup += '>';
}

// Valid only while a tag is still open at the end of the markup. The value is escaped here; the
// name is written as it is.
void AppendAttribute(std::string& markup, const char* name, const std::string& value) {
    markup += ' ';
    markup += name;
    markup += "=\"";
    AppendEscaped(markup, value);
    markup += '"';
}

void AppendTagEnd(std::string& markup) { markup += '>'; }

// Inserting at the front puts the tag prepended last first, so end tags prepended in the order of
// their start tags come out properly nested.
void PrependTag(std::string& markup, int kind, const char* name) {
    std::string tag;
    AppendTag(tag, kind, name, true);
    markup.insert(0, tag);
}

bool IsMonospaceFamily(const std::string& family) {
    std::string lowered = family;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    // The name may stand anywhere in the family list: "Courier New" matches, and so does "Arial,
    // monospace".
    return lowered.find("courier") != std::string::npos || lowered.find("monospace") != std::string::npos;
}

// Bit 0x10 is enough alone; otherwise two sides that meet at a corner are needed. Top and left (1
// + 2 = 3) pass, while top and bottom (1 + 4 = 5) do not.
bool IsBorderComplete(uint32_t sides) {
    if (sides & 0x10) return true;
    const uint32_t top = 1, left = 2, bottom = 4, right = 8;
    auto both = [sides](uint32_t a, uint32_t b) { return (sides & a) && (sides & b); };
    return both(bottom, right) || both(right, top) || both(top, left) || both(left, bottom);
}

void CssParser::StyleToMarkup(uint32_t options, CssStyle& style, markup::XmlParser& document, uint32_t node) {
    MapStyle(options, style, document, node, nullptr);
}

void CssParser::ApplyEdits(markup::XmlParser& document, uint32_t node, const std::vector<MarkupEdit>& edits,
                           const FoundAttributes* found) {
    static const core::String styleName(u"style"), className(u"class"), none;
    core::String value;
    for (const MarkupEdit& edit : edits) {
        // The test runs against the node given here, not when the edit was planned, so a value the
        // element already has wins over the style.
        if (edit.onlyIfAbsent && document.GetAttributeValue(node, edit.probe, value, false)) continue;
        document.SetAttributeValue(node, edit.name, edit.value, core::String(), true);
    }
    // No CSS reaches the book: every "style" goes, also a repeated one (the
    // book document drops any other "class"). RemoveAttribute takes the
    // first attribute of the name without a prefix: a found one without a
    // namespace is that one.
    const auto remove = [&](uint32_t foundNode, const core::String& name) {
        if (found == nullptr) {
            // The name is recognised by its address, so callers must pass the static object
            // itself; an equal copy would get the single removal below.
            if (&name == &styleName) {
                // Repeats until RemoveAttribute reports that nothing was removed.
                while (document.RemoveAttribute(node, name, none)) {
                }
            } else {
                document.RemoveAttribute(node, name, none);
            }
        } else if (foundNode != markup::kNoNode) {
            if (document.NodeAt(foundNode).namespacePair < 0) {
                document.DeleteNode(foundNode);
            } else {
                document.RemoveAttribute(node, name, none);
            }
        }
    };
    // Node numbers in "found" are used after the edits above, so they must still be valid at this
    // point.
    remove(found ? found->styleNode : markup::kNoNode, styleName);
    remove(found ? found->classNode : markup::kNoNode, className);
}

// Collects attribute edits in a plan and tags in four UTF-8 strings, and touches the document only
// at the end. The steps run from the outermost wrapper to the innermost: each appends its start
// tag to afterStart and prepends its end tag to beforeEnd. A p with a left margin, a colour and
// fontWeight 1 opens blockquote, font, b and closes b, font, blockquote. Moving a step changes the
// nesting.
void CssParser::MapStyle(uint32_t options, CssStyle& style, markup::XmlParser& document, uint32_t node,
                         std::vector<MarkupEdit>* keptEdits) {
    // Held as a local String because it still serves as the encoding model after ApplyEdits has
    // changed the document.
    const core::String elementName = document.NodeAt(node).text;
    const std::string name = Utf8Of(elementName);
    std::vector<PlannedEdit> planned;
    struct {
        std::vector<PlannedEdit>& planned;
        void Set(const char16_t* attribute, const std::string& value) { planned.push_back({attribute, value, false}); }
        void SetIfAbsent(const char16_t* attribute, const std::string& value) {
            planned.push_back({attribute, value, true});
        }
    } element{planned};
    std::string beforeStart, afterStart, beforeEnd, afterEnd;
    // Tags opened after the start tag; closed in exactly the reverse order.
    auto open = [&](const char* tag) {
        AppendTag(afterStart, 0, tag, true);
        PrependTag(beforeEnd, 1, tag);
    };

    // 1. The border state: -1 off, 1 on, 0 unset.
    int border = 0;
    // The style "none" wins over any width. Otherwise the width decides by its first character:
    // "0px" gives -1 and "1px" gives 1. A style without a width counts as on.
    if (EqualsNoCase(style.borderStyle, "none")) {
        border = -1;
    } else if (!style.borderWidth.empty()) {
        border = style.borderWidth[0] == '0' ? -1 : 1;
    } else if (!style.borderStyle.empty()) {
        border = 1;
    }
    const bool breakBefore = style.pageBreakBefore == 1 || style.pageBreakBefore == 3 || style.pageBreakBefore == 4;
    const bool breakAfter = style.pageBreakAfter == 1 || style.pageBreakAfter == 3 || style.pageBreakAfter == 4;
    const bool block = IsOneOf(name, {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6"});
    const bool tableGroup = IsOneOf(name, {"span", "table", "tr", "td"});

    // 2. Page break before.
    if (breakBefore) AppendTag(beforeStart, 2, "zel:pagebreak", true);
    // 3. Top margin.
    if (!style.marginTop.empty()) {
        if (block || EqualsNoCase(name, "span")) {
            element.SetIfAbsent(u"height", style.marginTop);
        } else {
            Spacer(beforeStart, style.marginTop);
        }
    }
    // 4. Left margin: a blockquote.
    double number = 0;
    // Zero, negative and unreadable margins open no blockquote.
    if (!style.marginLeft.empty() && ParseCssLength(style.marginLeft, number) != CssLengthClass::kNone && number > 0) {
        AppendTag(afterStart, 0, "blockquote", false);
        double indent = 0;
        // A negative or unreadable indent leaves the blockquote without a width. Step 5 does not
        // make this test and gives block elements any indent that is not empty.
        if (!style.textIndent.empty() && ParseCssLength(style.textIndent, indent) != CssLengthClass::kNone &&
            indent >= 0) {
            AppendAttribute(afterStart, "width", style.textIndent);
        }
        AppendTagEnd(afterStart);
        PrependTag(beforeEnd, 1, "blockquote");
    }
    // 5. By element.
    if (block || EqualsNoCase(name, "blockquote")) {
        if (!style.textIndent.empty()) element.Set(u"width", style.textIndent);
        if (!style.textAlign.empty()) element.SetIfAbsent(u"align", style.textAlign);
        if (!style.backgroundColor.empty()) element.SetIfAbsent(u"bgcolor", style.backgroundColor);
        if (border == 1 && IsBorderComplete(style.borderSides)) element.Set(u"border", "1");
    } else if (tableGroup) {
        // Replaces a bgcolor the element already has, whereas the block elements above keep
        // theirs.
        if (!style.backgroundColor.empty()) element.Set(u"bgcolor", style.backgroundColor);
        if (!style.textAlign.empty() && IsOneOf(name, {"tr", "td"})) element.SetIfAbsent(u"align", style.textAlign);
        if (IsOneOf(name, {"table", "td"})) {
            if (border == 1 && IsBorderComplete(style.borderSides)) element.Set(u"border", "1");
            // Off is written out only for table and td; for block elements it adds nothing.
            if (border == -1) element.Set(u"border", "0");
        }
    } else if (EqualsNoCase(name, "pre")) {
        AppendTag(afterStart, 0, "div", false);
        AppendAttribute(afterStart, "align", "left");
        AppendTagEnd(afterStart);
        AppendTag(afterStart, 0, "tt", true);
        // The div end tag goes in first and the tt end tag in front of it, because tt was opened
        // inside the div.
        PrependTag(beforeEnd, 1, "div");
        PrependTag(beforeEnd, 1, "tt");
    }
    // 6. Font.
    const bool family = !style.fontFamily.empty() && !(options & kCssNoFontFamily);
    if (!style.fontSize.empty() || !style.fontFamily.empty() || !style.color.empty()) {
        if (EqualsNoCase(name, "font")) {
            if (!style.fontSize.empty()) element.Set(u"size", style.fontSize);
            if (family) element.Set(u"face", style.fontFamily);
            if (!style.color.empty()) element.Set(u"color", style.color);
        } else {
            const bool monospace = family && IsMonospaceFamily(style.fontFamily);
            if (monospace) AppendTag(afterStart, 0, "tt", true);
            AppendTag(afterStart, 0, "font", false);
            if (!style.fontSize.empty()) AppendAttribute(afterStart, "size", style.fontSize);
            if (family) AppendAttribute(afterStart, "face", style.fontFamily);
            if (!style.color.empty()) AppendAttribute(afterStart, "color", style.color);
            AppendTagEnd(afterStart);
            // Same rule as for pre: font was opened inside tt, so its end tag is prepended last.
            if (monospace) PrependTag(beforeEnd, 1, "tt");
            PrependTag(beforeEnd, 1, "font");
        }
    }
    // 7 to 12. Inline faces.
    if (style.fontWeight == 1 && !EqualsNoCase(name, "b")) open("b");
    if (style.fontStyle == 1 && !EqualsNoCase(name, "i")) open("i");
    if (style.textDecoration == 1 && !EqualsNoCase(name, "u")) open("u");
    if (style.textDecoration == 3 && !EqualsNoCase(name, "strike")) open("strike");
    if (EqualsNoCase(style.verticalAlign, "sub") && !EqualsNoCase(name, "sub")) open("sub");
    // The style value is "super" but the tag is "sup", so the two tests compare different words.
    if (EqualsNoCase(style.verticalAlign, "super") && !EqualsNoCase(name, "sup")) open("sup");
    // 13. Bottom margin.
    if (!style.marginBottom.empty()) Spacer(afterEnd, style.marginBottom);
    // 14. Page break after.
    if (breakAfter) AppendTag(afterEnd, 2, "zel:pagebreak", true);
    // 15. The edits, then no CSS reaches the book.
    std::vector<MarkupEdit> edits(planned.size());
    for (size_t i = 0; i < planned.size(); ++i) {
        // The probe stays as built from the literal, while the name and value written to the
        // document take the element name's encoding.
        edits[i].probe = core::String(planned[i].attribute);
        edits[i].name = In(elementName, Utf8Of(core::String(planned[i].attribute)));
        edits[i].value = In(elementName, planned[i].value);
        edits[i].onlyIfAbsent = planned[i].onlyIfAbsent;
    }
    ApplyEdits(document, node, edits);
    // Moved out only after ApplyEdits has used the list. The conditional flags are kept, not their
    // outcome, so applying the list to another node tests that node's own attributes.
    if (keptEdits) *keptEdits = std::move(edits);

    // The texts are stored on the style, not inserted in the document; the caller has to write
    // them around the element.
    style.markupBeforeStart = In(elementName, beforeStart);
    style.markupAfterStart = In(elementName, afterStart);
    style.markupBeforeEnd = In(elementName, beforeEnd);
    style.markupAfterEnd = In(elementName, afterEnd);
}

}  // namespace convert
