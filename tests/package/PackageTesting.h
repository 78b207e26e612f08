#pragma once
// Helpers of the package tests: Strings to and from UTF-8, fixture paths,
// and packages written from a few lines of markup.

#include <string>
#include <vector>

#include "core/Storage.h"
#include "core/String.h"
#include "markup/XmlParser.h"
#include "support/ScratchFolder.h"

namespace packagetest {

// A UTF-8 text as a UTF-16 String, as callers hold paths and names.
inline core::String U(const std::string& utf8) {
    core::String s(utf8.c_str(), core::kCodePageUtf8);
    s.ToUtf16();
    s.SelectAll();
    return s;
}

// The whole text of a String as UTF-8.
inline std::string Utf8(const core::String& text) {
    core::String copy(text);
    copy.SelectAll();
    if (copy.IsEmpty()) return {};
    if (!(copy.Kind() == core::kKindMultiByte && copy.CodePage() == core::kCodePageUtf8))
        copy.ConvertToCodePage(core::kCodePageUtf8);
    return std::string(copy.Buffer(), size_t(copy.Length()));
}

inline std::vector<std::string> Utf8List(const core::Storage<core::String>& list) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.Size(); ++i) out.push_back(Utf8(*list.Get(i)));
    return out;
}

inline std::string FixturePath(const std::string& name) { return std::string(QP_FIXTURES) + "/package/" + name; }

// A package document around the given sections.
inline std::string Package(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">\n" +
           body + "\n</package>\n";
}

// The usual sections: dc metadata with a title, the given manifest and spine.
inline std::string SimplePackage(const std::string& manifest, const std::string& spine,
                                 const std::string& more = "") {
    return Package("<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title>"
                   "<dc:language>en</dc:language></metadata>\n<manifest>" +
                   manifest + "</manifest>\n<spine>" + spine + "</spine>" + more);
}

// The element children of a node, in document order.
inline std::vector<uint32_t> ChildElements(markup::XmlParser& document, uint32_t node) {
    std::vector<uint32_t> out;
    const markup::XmlNode& record = document.NodeAt(node);
    for (uint32_t i = 0; i < record.children.Count(); ++i) {
        const uint32_t child = record.children.Get(i);
        if (document.IsValidHandle(child) && document.NodeAt(child).kind == markup::kElementNode) out.push_back(child);
    }
    return out;
}

// An attribute's value as UTF-8 (entities decoded); `missing` when the
// node has no such attribute.
inline std::string Attribute(markup::XmlParser& document, uint32_t node, const char* name,
                             const char* missing = "") {
    core::String value;
    if (!document.GetAttributeValue(node, U(name), value, true)) return missing;
    return Utf8(value);
}

}  // namespace packagetest
