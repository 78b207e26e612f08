#pragma once
// CssParser: the style context of one content document. It collects the
// rule sets of the document's style sheets and, while the body is written,
// keeps a stack of computed styles, one per open element that has a style,
// each with the markup of the book's HTML subset that the book document
// writes around and inside that element.
//
// The style sheet parser and the cascade are not built yet: this context
// reads no rules, and an element's inline "style" attribute yields an
// empty style (no markup) whose only effect is that no CSS reaches the
// book (see CssParserStandIn.cpp).

#include <cstdint>
#include <memory>

#include "core/ReportStatus.h"
#include "core/Storage.h"
#include "core/String.h"

namespace bookdb {
class BuildContext;
}
namespace markup {
class XmlParser;
}

namespace convert {

// The computed style of one element and the markup written for it.
struct CssStyle {
    explicit CssStyle(int32_t codePage);

    core::String elementName;
    core::String markupBeforeStart;  // before the start tag
    core::String markupAfterStart;   // right after it
    core::String markupBeforeEnd;    // right before the end tag
    core::String markupAfterEnd;     // after the end tag
};

class CssParser {
public:
    // options bit 0 keeps font families out of the markup.
    CssParser(uint32_t options, bookdb::BuildContext* buildContext);
    ~CssParser();
    CssParser(const CssParser&) = delete;
    CssParser& operator=(const CssParser&) = delete;

    core::ReportStatus& Status() { return status_; }

    // The file against which the sheets' references are resolved.
    void SetBasePath(const core::String& path);
    // The built-in rules every document starts from.
    void AddDefaultRules();
    // Reads a linked style sheet; false when it cannot be read.
    bool LoadFile(const core::String& path, int32_t sourceCodePage, int32_t textCodePage);
    // Reads the rules of a "style" element's text.
    bool ParseText(const core::String& cssText);

    // Computes the element's style and pushes it; true when one was pushed.
    // May edit the element's attributes.
    bool ComputeElementStyle(markup::XmlParser& document, uint32_t node);
    // Makes the style the innermost one (the last step of computing it);
    // false, with the style deleted, when the stack cannot grow.
    bool PushStyle(CssStyle* style);
    // Deletes the innermost style; nothing when there is none.
    void PopStyle();
    // The innermost style, null when none is open.
    CssStyle* InnermostStyle();
    uint32_t StyleCount() const { return styleStack_.Size(); }

private:
    core::ReportStatus status_;
    core::Storage<CssStyle*> styleStack_{4};
    // Kept for the rule reader, which is not built yet.
    [[maybe_unused]] uint32_t options_ = 0;
    core::String basePath_;
    [[maybe_unused]] bookdb::BuildContext* buildContext_ = nullptr;  // not owned; may be null
};

}  // namespace convert
