#pragma once
// Inside the package library: names of nodes and their attributes compared
// with ASCII literals without decoding or copying, for the walks over every
// item of a large manifest.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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
    // A name of another length differs without a look at its text, which
    // lies elsewhere in memory.
    int32_t length = 0;
    while (literal[length]) ++length;
    if (text.Kind() == core::kKindUtf16 ? (end - start) / 2 != length
                                        : (text.Kind() == core::kKindSingleByte || text.Kind() == core::kKindMultiByte) &&
                                              end - start != length)
        return false;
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

// Several attributes of the node in one pass over its children: out[k]
// becomes the value of the first attribute child named names[k] (prefix not
// compared), as AttributeRef gives it, or null.
template <size_t N>
inline void AttributeRefs(const markup::XmlParser& document, uint32_t node, const char16_t* const (&names)[N],
                          const core::String* (&out)[N]) {
    for (const core::String*& value : out) value = nullptr;
    if (!document.IsValidHandle(node)) return;
    const markup::XmlNode& element = document.NodeAt(node);
    size_t found = 0;
    for (uint32_t i = 0; i < element.children.Count() && found < N; ++i) {
        const uint32_t child = element.children.Get(i);
        if (!document.IsValidHandle(child)) continue;
        const markup::XmlNode& attribute = document.NodeAt(child);
        if (attribute.kind != markup::kAttributeNode) continue;
        for (size_t k = 0; k < N; ++k) {
            if (!out[k] && IsAscii(attribute.name, names[k])) {
                out[k] = &attribute.text;
                ++found;
                break;
            }
        }
    }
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

// Whether no character of the whole text (not only its range) is one of
// the ASCII characters `stops`, judged without decoding: true only when
// that is certain, so that a caller may skip a decode that would look for
// them. UTF-16 units and single-byte bytes are characters; multibyte text
// is judged only when every byte is ASCII. An empty text holds none.
inline bool IsPlainWithout(const core::String& text, std::string_view stops) {
    if (!text.Buffer() || text.Length() <= 0) return true;
    // The stops as bits, characters 0 to 127.
    uint64_t low = 0, high = 0;
    for (const char c : stops) (uint8_t(c) < 64 ? low : high) |= uint64_t(1) << (uint8_t(c) & 63);
    const auto stopped = [low, high](uint32_t c) { return ((c < 64 ? low : high) >> (c & 63)) & 1; };
    if (text.Kind() == core::kKindUtf16) {
        const char16_t* units = text.Units();
        for (int32_t i = 0, n = text.Length() / 2; i < n; ++i) {
            if (units[i] < 0x80 && stopped(units[i])) return false;
        }
        return true;
    }
    const bool multiByte = text.Kind() == core::kKindMultiByte;
    if (!multiByte && text.Kind() != core::kKindSingleByte) return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.Buffer());
    const size_t n = size_t(text.Length());
    if (multiByte) {
        // Every byte ASCII, eight at a time.
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if (word & 0x8080808080808080ull) return false;
        }
        for (; i < n; ++i)
            if (bytes[i] >= 0x80) return false;
    }
    // A byte of 0x80 or more is no ASCII character of single-byte text.
    for (const char c : stops)
        if (std::memchr(bytes, c, n)) return false;
    return true;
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
