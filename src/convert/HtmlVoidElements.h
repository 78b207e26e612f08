#pragma once
// The HTML elements that never have an end tag (written by hand from the
// HTML 4 and 5 element lists).

namespace convert {

inline constexpr const char16_t* kHtmlVoidElements[] = {
    u"area", u"base", u"basefont", u"br",   u"col",    u"embed", u"frame", u"hr",    u"img",
    u"input", u"isindex", u"keygen", u"link", u"meta", u"param", u"source", u"track", u"wbr",
};

}  // namespace convert
