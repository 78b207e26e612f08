#pragma once
// Inside the package library: names of nodes and their attributes compared
// with ASCII literals without decoding or copying, for the walks over every
// item of a large manifest.

#include <algorithm>
#include <cstdint>

#include "core/String.h"
#include "markup/XmlParser.h"

namespace package {
namespace names {

// Whether the bytes from start to end of the text equal the ASCII literal,
// ASCII case ignored, as EqualsNoCase compares, without decoding: a byte
// that is no ASCII character (a lead byte of any code page) never equals
// one of the literal's, so single-byte and multibyte text compare byte by
// byte and UTF-16 text unit by unit.
inline bool IsAsciiRange(const core::String& text, int32_t start, int32_t end, const char16_t* literal) {
    const auto lower = [](uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (end <= start) return *literal == 0;
    if (!text.Buffer()) return false;
    if (text.Kind() == core::kKindUtf16) {
        const char16_t* units = text.Units() + start / 2;
        const int32_t count = (end - start) / 2;
        int32_t i = 0;
        for (; literal[i]; ++i) {
            if (i >= count || lower(units[i]) != lower(literal[i])) return false;
        }
        return i == count;
    }
    if (text.Kind() != core::kKindSingleByte && text.Kind() != core::kKindMultiByte) {
        core::String range(text);
        range.SetRange(start, end);
        return range.EqualsNoCase(literal);
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.Buffer()) + start;
    const int32_t count = end - start;
    // Most names differ in their first letter.
    if ((bytes[0] | 0x20) != (literal[0] | 0x20)) return false;
    int32_t i = 0;
    for (; literal[i]; ++i) {
        if (i >= count || lower(bytes[i]) != lower(literal[i])) return false;
    }
    return i == count;
}

// The String's range equals the literal.
inline bool IsAscii(const core::String& text, const char16_t* literal) {
    return IsAsciiRange(text, std::max(text.RangeStart(), 0), std::min(text.RangeEnd(), text.Length()), literal);
}

// The first attribute child of the node with that name (prefix not
// compared), -1 none.
inline uint32_t AttributeOf(const markup::XmlParser& document, uint32_t node, const char16_t* name) {
    if (!document.IsValidHandle(node)) return markup::kNoNode;
    const markup::XmlNode& element = document.NodeAt(node);
    for (uint32_t i = 0; i < element.children.Count(); ++i) {
        const uint32_t child = element.children.Get(i);
        if (!document.IsValidHandle(child)) continue;
        const markup::XmlNode& attribute = document.NodeAt(child);
        if (attribute.kind == markup::kAttributeNode && IsAscii(attribute.name, name)) return child;
    }
    return markup::kNoNode;
}

// The value as stored, without a copy; null when the attribute is absent.
inline const core::String* AttributeRef(const markup::XmlParser& document, uint32_t node, const char16_t* name) {
    const uint32_t attribute = AttributeOf(document, node, name);
    return attribute == markup::kNoNode ? nullptr : &document.NodeAt(attribute).text;
}

// Whether the range begins with the ASCII literal, ASCII case ignored.
inline bool StartsWithAscii(const core::String& text, const char16_t* literal) {
    int32_t length = 0;
    while (literal[length]) ++length;
    const int32_t width = text.Kind() == core::kKindUtf16 ? 2 : 1;
    const int32_t start = std::max(text.RangeStart(), 0);
    if (std::min(text.RangeEnd(), text.Length()) - start < length * width) return false;
    return IsAsciiRange(text, start, start + length * width, literal);
}

// Makes `to` a copy of the range of `from` (text, code page, source name)
// in the buffer `to` already has when it is large enough: the walks hand
// out a value per item into the same few Strings.
inline void CopyValue(const core::String& from, core::String& to) {
    const int32_t start = std::max(from.RangeStart(), 0);
    const int32_t end = std::min(from.RangeEnd(), from.Length());
    to.MakeEmpty();
    to.SetCodePage(from.CodePage());
    if (end > start && from.Buffer()) to.AppendBytes(from.CodePage(), from.Buffer() + start, end - start);
    to.SelectAll();
    to.SetCursor(-1);
    to.SetSourceNameSlot(from.SourceNameSlot());
}

}  // namespace names
}  // namespace package
