// The String forms of the media type lookups (MediaTypeTable.h): each reads
// the String's range as UTF-16 and asks the view form.

#include "core/MediaTypeTable.h"
#include "core/String.h"

#include <algorithm>

namespace core {
namespace {

// The range of `text` as UTF-16: its own units when it is UTF-16, else the
// units of `converted`, which receives a UTF-16 copy. Empty when the text
// cannot be converted.
std::u16string_view Utf16Range(const String& text, String& converted) {
    const String* wide = &text;
    if (text.Kind() != kKindUtf16) {
        converted = text;
        converted.SetSilent(true);
        if (converted.LastError() != 0 || !converted.ToUtf16()) return {};
        wide = &converted;
    }
    if (!wide->Buffer()) return {};
    const int32_t start = std::max(0, wide->RangeStart()) / 2;
    const int32_t end = std::min(wide->RangeEnd(), wide->Length()) / 2;
    if (end <= start) return {};
    return std::u16string_view(wide->Units() + start, static_cast<size_t>(end - start));
}

}  // namespace

std::int32_t MediaTypeTable::CodeOfMimeType(const String& mimeType, std::int32_t category) {
    String converted;
    return CodeOfMimeType(Utf16Range(mimeType, converted), category);
}

std::int32_t MediaTypeTable::CodeOfExtension(const String& extension, std::int32_t category) {
    String converted;
    return CodeOfExtension(Utf16Range(extension, converted), category);
}

bool MediaTypeTable::HasMimeType(const String& mimeType, std::int32_t category) {
    String converted;
    return HasMimeType(Utf16Range(mimeType, converted), category);
}

bool MediaTypeTable::HasExtension(const String& extension, std::int32_t category) {
    String converted;
    return HasExtension(Utf16Range(extension, converted), category);
}

std::int32_t MediaTypeTable::CodeOf(const String& mimeType, const String& extension, std::int32_t category) {
    String convertedType;
    String convertedExtension;
    return CodeOf(Utf16Range(mimeType, convertedType), Utf16Range(extension, convertedExtension), category);
}

void MediaTypeTable::ExtensionOf(std::int32_t code, std::int32_t category, String& extension) {
    const std::u16string_view found = ExtensionOf(code, category);
    extension.SetBytesInCodePage(kCodePageUtf16, static_cast<int32_t>(found.size() * 2),
                                 found.empty() ? nullptr : found.data());
}

std::int32_t MediaTypeTable::VideoCode(const String& mimeType, const String& extension) {
    String convertedType;
    String convertedExtension;
    return VideoCode(Utf16Range(mimeType, convertedType), Utf16Range(extension, convertedExtension));
}

std::int32_t MediaTypeTable::AudioCode(const String& mimeType, const String& extension) {
    String convertedType;
    String convertedExtension;
    return AudioCode(Utf16Range(mimeType, convertedType), Utf16Range(extension, convertedExtension));
}

}  // namespace core
