// Stand-in for the cascade, which is not built yet. It keeps the style stack
// that the book document drives, matches none of the rules that were read,
// and gives an element with a non-empty inline "style" attribute an
// empty style: no markup is written for it, and its "style" and "class"
// attributes are removed, as the mapping onto the book's markup does, so
// that no CSS reaches the book.

#include "convert/CssParser.h"

#include "markup/XmlParser.h"

namespace convert {

bool CssParser::ComputeElementStyle(markup::XmlParser& document, uint32_t node) {
    const core::String styleName(u"style");
    core::String value;
    if (!document.GetAttributeValue(node, styleName, value, true) || value.IsBlank()) return false;
    const markup::XmlNode& element = document.NodeAt(node);
    auto* style = new (std::nothrow) CssStyle(element.text.CodePage());
    if (!style) return false;
    style->elementName = element.text;
    if (!PushStyle(style)) return false;
    const core::String noPrefix;
    document.RemoveAttribute(node, styleName, noPrefix);
    document.RemoveAttribute(node, core::String(u"class"), noPrefix);
    return true;
}

bool CssParser::PushStyle(CssStyle* style) {
    if (styleStack_.PushBack(style) >= 0) return true;
    delete style;
    return false;
}

void CssParser::PopStyle() {
    if (styleStack_.Size() == 0) return;
    delete *styleStack_.Back();
    styleStack_.SetSize(styleStack_.Size() - 1);
}

CssStyle* CssParser::InnermostStyle() { return styleStack_.Size() ? *styleStack_.Back() : nullptr; }

}  // namespace convert
