#pragma once
// The HTML tag and attribute names the book formats know, in one tree of
// upper-case keys, each with its code (1 "HTML", 2 "BODY" ... 209
// "CONTROLS"). Element and attribute names share the codes' range; the
// converter's element table and the script compiler's reader give the codes
// their meaning.

#include <cstdint>
#include <string_view>

#include "core/NameTree.h"

namespace core {

constexpr int kHtmlNameCount = 209;

// The tree; look names up with LookupNameNoCase or ContinueNameLookupNoCase.
NameTree HtmlNameTree();

// True with the name's code when `name` is one, in any ASCII case.
bool LookupHtmlName(std::u16string_view name, int& code);

// Name flags. An element: kHtmlNameReported (a reader hands its tags out),
// kHtmlNameInline (a phrase element, which a start tag's implied closing
// looks through), kHtmlNameBlockStart (its start tag ends an open P),
// kHtmlNameVoid (it has no content and no end tag), kHtmlNameRawText (its
// content is text up to the next "</"). An attribute: kHtmlNameNoValue (a
// boolean attribute, stored without a value).
constexpr uint32_t kHtmlNameInline = 0x1;
constexpr uint32_t kHtmlNameBlockStart = 0x2;
constexpr uint32_t kHtmlNameVoid = 0x4;
constexpr uint32_t kHtmlNameRawText = 0x8;
constexpr uint32_t kHtmlNameReported = 0x20;
constexpr uint32_t kHtmlNameNoValue = 0x200;

// The flags of a code; 0 outside 1-209.
uint32_t HtmlNameFlags(int code);

}  // namespace core
