#pragma once
// Lookups in the list of media file types (MediaTypeRows.h). Every lookup
// walks the rows in order and stops at the first match; texts are compared
// whole, with ASCII letters folded to lower case. A category of
// kMediaAnyCategory matches every row, except in ExtensionOf.

#include <cstdint>
#include <string_view>

#include "core/MediaTypeRows.h"

namespace core {

class String;

class MediaTypeTable {
public:
    // The code of the first row of the category with this MIME type or
    // extension; kMediaCodeNotFound when none.
    static std::int32_t CodeOfMimeType(std::u16string_view mimeType, std::int32_t category);
    static std::int32_t CodeOfExtension(std::u16string_view extension, std::int32_t category);
    static bool HasMimeType(std::u16string_view mimeType, std::int32_t category);
    static bool HasExtension(std::u16string_view extension, std::int32_t category);

    // By MIME type, else by extension.
    static std::int32_t CodeOf(std::u16string_view mimeType, std::u16string_view extension, std::int32_t category);

    // The extension of the first row with exactly this code and category;
    // empty when none.
    static std::u16string_view ExtensionOf(std::int32_t code, std::int32_t category);

    static bool IsVideoMimeType(std::u16string_view mimeType) { return HasMimeType(mimeType, kMediaVideo); }
    static bool IsAudioMimeType(std::u16string_view mimeType) { return HasMimeType(mimeType, kMediaAudio); }
    static bool IsVideoExtension(std::u16string_view extension) { return HasExtension(extension, kMediaVideo); }
    static bool IsAudioExtension(std::u16string_view extension) { return HasExtension(extension, kMediaAudio); }
    static bool IsImageExtension(std::u16string_view extension) { return HasExtension(extension, kMediaImage); }
    static std::u16string_view VideoExtension(std::int32_t code) { return ExtensionOf(code, kMediaVideo); }
    static std::u16string_view AudioExtension(std::int32_t code) { return ExtensionOf(code, kMediaAudio); }

    // CodeOf in the video or audio category, with a type that the table
    // lacks given kMediaCodeOtherVideo or kMediaCodeOtherAudio.
    static std::int32_t VideoCode(std::u16string_view mimeType, std::u16string_view extension);
    static std::int32_t AudioCode(std::u16string_view mimeType, std::u16string_view extension);

    // The same lookups by the range of a String, in any encoding (a text
    // that cannot be read as UTF-16 matches nothing). The extensions come
    // back as UTF-16 Strings, empty when none.
    static std::int32_t CodeOfMimeType(const String& mimeType, std::int32_t category);
    static std::int32_t CodeOfExtension(const String& extension, std::int32_t category);
    static bool HasMimeType(const String& mimeType, std::int32_t category);
    static bool HasExtension(const String& extension, std::int32_t category);
    static std::int32_t CodeOf(const String& mimeType, const String& extension, std::int32_t category);
    static void ExtensionOf(std::int32_t code, std::int32_t category, String& extension);
    static bool IsVideoMimeType(const String& mimeType) { return HasMimeType(mimeType, kMediaVideo); }
    static bool IsAudioMimeType(const String& mimeType) { return HasMimeType(mimeType, kMediaAudio); }
    static bool IsVideoExtension(const String& extension) { return HasExtension(extension, kMediaVideo); }
    static bool IsAudioExtension(const String& extension) { return HasExtension(extension, kMediaAudio); }
    static bool IsImageExtension(const String& extension) { return HasExtension(extension, kMediaImage); }
    static void VideoExtension(std::int32_t code, String& extension) { ExtensionOf(code, kMediaVideo, extension); }
    static void AudioExtension(std::int32_t code, String& extension) { ExtensionOf(code, kMediaAudio, extension); }
    static std::int32_t VideoCode(const String& mimeType, const String& extension);
    static std::int32_t AudioCode(const String& mimeType, const String& extension);
};

}  // namespace core
