#pragma once
// Inside the package library: the build engine's small text and path
// helpers. The engine keeps ids and paths as UTF-16 std::u16string for its
// maps and comparisons and hands core::String values to plug-ins.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/NativePath.h"
#include "core/String.h"
#include "package/NodeNames.h"

namespace package {
namespace xmltext {

// The range of the String as UTF-16 units.
inline std::u16string Wide(const core::String& text) {
    const int32_t start = std::max(text.RangeStart(), 0);
    const int32_t end = std::min(text.RangeEnd(), text.Length());
    if (end <= start || !text.Buffer()) return {};
    if (text.Kind() == core::kKindUtf16) return std::u16string(text.Units() + start / 2, size_t(end - start) / 2);
    // ASCII text of any byte code page widens unit for unit.
    if (text.Kind() == core::kKindSingleByte || text.Kind() == core::kKindMultiByte) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.Buffer()) + start;
        std::u16string out(size_t(end - start), u'\0');
        bool ascii = true;
        for (int32_t i = 0; i < end - start && ascii; ++i) {
            ascii = bytes[i] < 0x80;
            out[size_t(i)] = char16_t(bytes[i]);
        }
        if (ascii) return out;
    }
    core::String copy;
    names::CopyValue(text, copy);
    copy.SetSilent(true);
    if (copy.IsEmpty()) return {};
    if (!copy.ToUtf16() || !copy.Buffer()) return {};
    return std::u16string(copy.Units(), size_t(copy.Length() / 2));
}

// A UTF-16 String holding the units (NUL units included).
inline core::String Narrowless(const std::u16string& units) {
    core::String text(u"");
    if (!units.empty()) text.AppendBytes(core::kCodePageUtf16, units.data(), int32_t(units.size() * 2));
    text.SelectAll();
    return text;
}

inline char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

inline std::u16string FoldAscii(std::u16string text) {
    for (char16_t& c : text) c = LowerAscii(c);
    return text;
}

inline bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

inline bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

inline bool EndsWithNoCase(const std::u16string& text, const std::u16string& suffix) {
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// A UTF-8 file-system path ("\" read as "/"); a NUL unit ends it.
inline std::string Native(const std::u16string& path) { return core::NativePath(Narrowless(path)); }

inline std::u16string FromNative(const std::string& path) { return Wide(core::FromNativePath(path)); }

// The path made absolute against the base (a file when baseIsFile) and
// normalised lexically.
inline std::u16string Resolve(const core::String& base, bool baseIsFile, const std::u16string& path) {
    core::String basis(base);
    basis.SetSilent(true);
    basis.ToUtf16();
    basis.SelectAll();
    core::String target = Narrowless(path);
    target.SetSilent(true);
    basis.ResolvePath(target, baseIsFile);
    target.SelectAll();
    return Wide(target);
}

// The real form of a path: links of the part that exists resolved, the
// rest normalised. Empty when the file system cannot answer.
inline std::filesystem::path RealPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path real = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    if (error) return {};
    return real.lexically_normal();
}

// Whether the real path lies inside the real folder (or is it).
inline bool IsWithin(const std::filesystem::path& folder, const std::filesystem::path& path) {
    if (folder.empty() || path.empty()) return false;
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *f != *p) return false;
    }
    return true;
}

}  // namespace xmltext
}  // namespace package
