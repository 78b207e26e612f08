/*
 * Free functions that let a test state a tree in a few calls. Each creator takes the parent's
 * handle and gives back the new node's handle, or kNoNode when the node could not be made, so a
 * tree is stated from the root (handle 0) downwards. Text and Xml turn results into std::u16string
 * for comparing.
 */
#pragma once
// Builds small trees the way the parse loop does, through the node creators.

#include <string>

#include "core/Encoding.h"
#include "core/String.h"
#include "markup/XmlParser.h"

namespace markuptest {

inline core::String S(const char16_t* text) { return core::String(text); }

// Converts a copy, which leaves the caller's string in its own code page. Length counts bytes,
// hence the halving.
inline std::u16string Text(const core::String& s) {
    core::String copy(s);
    copy.ToUtf16();
    return std::u16string(copy.Units(), size_t(copy.Length() / 2));
}

inline uint32_t Element(markup::XmlParser& doc, uint32_t parent, const char16_t* qualifiedName) {
    core::String prefix;
    const uint32_t element = doc.AddElement(parent, S(qualifiedName), prefix);
    // As at the end of a start tag.
    if (element != markup::kNoNode) doc.NodeAt(element).namespacePair = doc.Namespaces().FindPrefix(prefix);
    return element;
}

inline uint32_t Attribute(markup::XmlParser& doc, uint32_t element, const char16_t* qualifiedName,
                          const char16_t* value) {
    const uint32_t attribute = doc.AddAttribute(element, S(qualifiedName));
    if (attribute != markup::kNoNode) doc.NodeAt(attribute).text = S(value);
    return attribute;
}

inline uint32_t TextNode(markup::XmlParser& doc, uint32_t parent, const char16_t* text) {
    return doc.AddText(parent, S(text));
}

inline std::u16string Xml(markup::XmlParser& doc, uint32_t node, bool withTags = true) {
    core::String out;
    doc.GetNodeXml(node, out, withTags, core::kCodePageUtf16);
    return Text(out);
}

}  // namespace markuptest
