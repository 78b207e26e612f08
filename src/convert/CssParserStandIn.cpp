// Stand-in for the style sheet parser and the cascade, which are not built
// yet. It keeps the style stack that the book document drives, reads no
// rules, and gives an element with a non-empty inline "style" attribute an
// empty style: no markup is written for it, and its "style" and "class"
// attributes are removed, as the mapping onto the book's markup does, so
// that no CSS reaches the book.

#include "convert/CssParser.h"

#include "markup/XmlParser.h"

namespace convert {

CssStyle::CssStyle(int32_t codePage) {
    for (core::String* s : {&elementName, &markupBeforeStart, &markupAfterStart, &markupBeforeEnd, &markupAfterEnd}) {
        s->SetCodePage(codePage);
    }
}

CssParser::CssParser(uint32_t options, bookdb::BuildContext* buildContext)
    : options_(options), buildContext_(buildContext) {}

CssParser::~CssParser() {
    while (styleStack_.Size() > 0) PopStyle();
}

void CssParser::SetBasePath(const core::String& path) { basePath_ = path; }

void CssParser::AddDefaultRules() {}

bool CssParser::LoadFile(const core::String&, int32_t, int32_t) { return true; }

bool CssParser::ParseText(const core::String&) { return true; }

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
