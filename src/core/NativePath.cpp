/*
 * Converts paths between String objects and the UTF-8 form of the platform layer. On the way down,
 * text is brought to UTF-16 first and then encoded character by character; on the way up, a name
 * is widened and appended to a String.
 */
#include "core/NativePath.h"

#include <vector>

#include "core/Encoding.h"

namespace core {
namespace {

std::string Utf16ToNative(const char16_t* units, size_t count) {
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count && units[i] != 0; ++i) {
        uint32_t c = units[i];
        // A surrogate pair takes two units: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        // The bound on i + 1 keeps a high surrogate at the end from reading past the text.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c == '\\') c = '/';
        uint8_t bytes[6];
        const int32_t n = EncodeUtf8(c, bytes);
        out.append(reinterpret_cast<const char*>(bytes), size_t(n));
    }
    return out;
}

}  // namespace

std::string NativePath(const String& path) {
    if (path.Kind() == kKindUtf16 || path.CodePage() == kCodePageUtf16) {
        // Length counts bytes, so it is halved to get units.
        return Utf16ToNative(path.Units(), path.Buffer() ? size_t(path.Length()) / 2 : 0);
    }
    if (path.Length() == 0) return std::string();
    // A copy of the whole text, not only the range.
    String whole;
    whole.SetSilent(true);  // a path that cannot be converted is simply not found
    whole.SetBytesInCodePage(path.CodePage(), path.Length(), path.Buffer());
    if (!whole.ToUtf16()) return std::string();
    return Utf16ToNative(whole.Units(), size_t(whole.Length()) / 2);
}

std::string NativePath(const char16_t* path) {
    if (!path) return std::string();
    size_t n = 0;
    while (path[n]) ++n;
    return Utf16ToNative(path, n);
}

bool AppendNativeName(String& out, const std::string& name) {
    // Done before the empty-name return, so that even an empty name leaves an empty `out` marked
    // as UTF-16.
    if (out.Length() == 0) out.SetUtf16Marker();
    if (name.empty()) return out.LastError() == 0;
    // UTF-8 never needs more UTF-16 units than it has bytes: four bytes become at most two units.
    std::vector<char16_t> units(name.size() + 1);
    int32_t capacity = int32_t(units.size() * 2);
    if (MultiByteToWide(int32_t(name.size()), name.data(), kCodePageUtf8, units.data(), capacity)) {
        return false;
    }
    out.AppendBytes(kCodePageUtf16, units.data(), capacity);
    return out.LastError() == 0;
}

String FromNativePath(const std::string& path) {
    String out(u"");
    AppendNativeName(out, path);
    // Copies take only the range, so the new path must cover its whole text.
    out.SelectAll();
    return out;
}

}  // namespace core
