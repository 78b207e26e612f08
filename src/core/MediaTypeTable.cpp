/*
 * Answers questions about media types by scanning the constant row table from the top. FindRow
 * does the text searches for both MIME types and extensions, and the code and yes/no lookups only
 * translate its row pointer. CodeOf chains two such searches, and VideoCode and AudioCode replace
 * its not-found code with one for their category.
 */
#include "core/MediaTypeTable.h"

namespace core {

namespace {

// Letters outside A to Z pass unchanged, so accented capitals do not match their small forms.
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c; }

bool EqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool InCategory(const MediaTypeRow& row, std::int32_t category) {
    return category == kMediaAnyCategory || row.category == category;
}

// field selects the member to compare. The pointer returned leads into the constant table, so it
// stays valid.
template <typename Field>
const MediaTypeRow* FindRow(std::u16string_view text, std::int32_t category, Field field) {
    for (const MediaTypeRow& row : kMediaTypeRows)
        if (InCategory(row, category) && EqualIgnoringAsciiCase(row.*field, text)) return &row;
    return nullptr;
}

}  // namespace

std::int32_t MediaTypeTable::CodeOfMimeType(std::u16string_view mimeType, std::int32_t category) {
    const MediaTypeRow* row = FindRow(mimeType, category, &MediaTypeRow::mimeType);
    return row ? row->code : kMediaCodeNotFound;
}

std::int32_t MediaTypeTable::CodeOfExtension(std::u16string_view extension, std::int32_t category) {
    const MediaTypeRow* row = FindRow(extension, category, &MediaTypeRow::extension);
    return row ? row->code : kMediaCodeNotFound;
}

bool MediaTypeTable::HasMimeType(std::u16string_view mimeType, std::int32_t category) {
    return FindRow(mimeType, category, &MediaTypeRow::mimeType) != nullptr;
}

bool MediaTypeTable::HasExtension(std::u16string_view extension, std::int32_t category) {
    return FindRow(extension, category, &MediaTypeRow::extension) != nullptr;
}

std::int32_t MediaTypeTable::CodeOf(std::u16string_view mimeType, std::u16string_view extension,
                                    std::int32_t category) {
    const std::int32_t code = CodeOfMimeType(mimeType, category);
    // The MIME type wins even when the extension names another row: video/mpeg with mpeg gives 43,
    // not 44.
    return code != kMediaCodeNotFound ? code : CodeOfExtension(extension, category);
}

std::u16string_view MediaTypeTable::ExtensionOf(std::int32_t code, std::int32_t category) {
    // The category is compared directly, not through InCategory, so kMediaAnyCategory finds no
    // row.
    for (const MediaTypeRow& row : kMediaTypeRows)
        if (row.code == code && row.category == category) return row.extension;
    return {};
}

std::int32_t MediaTypeTable::VideoCode(std::u16string_view mimeType, std::u16string_view extension) {
    // Rows of other categories are skipped, so audio/mpeg with mp3 ends as kMediaCodeOtherVideo
    // here.
    const std::int32_t code = CodeOf(mimeType, extension, kMediaVideo);
    return code == kMediaCodeNotFound ? kMediaCodeOtherVideo : code;
}

std::int32_t MediaTypeTable::AudioCode(std::u16string_view mimeType, std::u16string_view extension) {
    const std::int32_t code = CodeOf(mimeType, extension, kMediaAudio);
    return code == kMediaCodeNotFound ? kMediaCodeOtherAudio : code;
}

}  // namespace core
