#pragma once
// Parsing small texts and writing the resulting tree as a compact line, so
// that a test states the whole expected tree at once:
//   element       name(children)    ~ after the name: not closed, / : "/>"
//   attribute     @name=value
//   text          "text"
//   directive     <text>
//   stray end tag </name>

#include <string>

#include "core/String.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"

namespace markuptest {

// The whole text (not only its range) as UTF-8.
inline std::string Utf8(const core::String& s) {
    core::String copy;
    copy.SetBytes(s.Length(), s.Buffer());
    if (s.Kind() == core::kKindUtf16) {
        copy.SetUtf16Marker();
    } else {
        copy.SetCodePage(s.CodePage());
    }
    if (copy.CodePage() != core::kCodePageUtf8 && copy.CodePage() != core::kCodePageUnset) {
        copy.Convert(core::kKindMultiByte, core::kCodePageUtf8);
    }
    return std::string(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length()));
}

// A scanner over UTF-8 bytes, cursor unset.
inline void SetUtf8(core::TextScanner& text, const std::string& bytes) {
    text.SetBytesInCodePage(core::kCodePageUtf8, int32_t(bytes.size()), bytes.data());
    text.Rewind();
}

inline std::string Dump(const markup::XmlParser& doc, uint32_t node) {
    const markup::XmlNode& n = doc.NodeAt(node);
    std::string out;
    switch (n.kind) {
        case markup::kTextNode:
            return "\"" + Utf8(n.text) + "\"";
        case markup::kAttributeNode:
            return "@" + Utf8(n.name) + "=" + Utf8(n.text);
        case markup::kDirectiveNode:
            return "<" + Utf8(n.text) + ">";
        case markup::kStrayEndTagNode:
            return "</" + Utf8(n.text) + ">";
        case markup::kElementNode:
            out = Utf8(n.text);
            if (n.emptyElement) out += "/";
            if (!n.closed) out += "~";
            break;
        default:
            break;
    }
    out += "(";
    for (uint32_t i = 0; i < n.children.Count(); ++i) {
        if (i) out += " ";
        out += Dump(doc, n.children.Get(i));
    }
    return out + ")";
}

// Parses the UTF-8 text in the mode into a fresh state of the document and
// answers the tree below the root.
inline std::string ParseDump(markup::XmlParser& doc, const std::string& bytes, int32_t mode = 0) {
    core::TextScanner text;
    SetUtf8(text, bytes);
    doc.BeginParse(mode);
    doc.Parse(text);
    std::string out = Dump(doc, 0);
    return out.substr(1, out.size() - 2);
}

}  // namespace markuptest
