/*
 * Collects the book's metadata and the guide's reference markup while documents are converted, and
 * later hands the metadata to the EXTH record list. Text items and their types sit in two parallel
 * lists, as do numbers, so a value and its type share an index. Adding an item updates a running
 * byte tally and applies the size limit at once, which may shorten items stored earlier. An info
 * message follows when the text fits. Guide references are appended to one growing string, whose
 * code page must be settled before the first append.
 */
#include "convert/Guide.h"

#include <string>
#include <string_view>
#include <vector>

#include "bookdb/ExthRecordList.h"
#include "convert/BookBuilder.h"
#include "core/Escaping.h"
#include "core/Folders.h"
#include "core/MessageArguments.h"

namespace convert {

namespace {

// The closing ";" is left out on purpose: a backward scan that meets one knows that the reference
// before it is complete.
template <class Unit>
bool IsReferenceUnit(Unit c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

// A cut at `cut` that falls inside a character reference ("&name;",
// "&#233;") moves to the reference's "&".
template <class Unit>
int32_t BeforeReference(const Unit* units, int32_t cut, int32_t count) {
    // Bounds the scan in both directions, so a long run of letters after a stray "&" neither costs
    // much nor moves the cut far back.
    constexpr int32_t kLongestReference = 40;
    for (int32_t i = cut - 1; i >= 0 && cut - i <= kLongestReference; --i) {
        if (units[i] == '&') {
            // With "a&#233;b" and a cut at 4, the backward scan stops at the "&" at 1, this scan
            // runs from 4 to the ";" at 6, and the cut becomes 1. Without a ";" the "&" is plain
            // text and the cut stays.
            int32_t j = cut;
            while (j < count && j - i <= kLongestReference && IsReferenceUnit(units[j])) ++j;
            return j < count && units[j] == ';' ? i : cut;
        }
        if (!IsReferenceUnit(units[i])) return cut;
    }
    return cut;
}

// The text items over the limit: the last non-empty review, then the last
// non-empty description, lose what is too much (warning 84 each). Error
// 233 when the text is still too large; false then.
bool ApplyMetadataLimit(core::Storage<core::String>& values, MetadataTally& tally, core::ReportStatus& status) {
    for (std::vector<uint32_t>* shrinkable : {&tally.reviews, &tally.descriptions}) {
        if (tally.textBytes <= kMetadataTextLimit) break;
        if (shrinkable->empty()) continue;
        core::String& item = *values.Get(shrinkable->back());
        const int64_t excess = tally.textBytes - kMetadataTextLimit;
        // An item of 100 bytes with an excess of 30 is cut at or before byte 70; with an excess of
        // 100 or more it is emptied. The boundary may remove more than the excess, so the tally
        // drops by what really went.
        const int32_t kept = excess < item.Length() ? CharacterBoundaryBefore(item, int32_t(item.Length() - excess)) : 0;
        tally.textBytes -= item.Length() - kept;
        core::String cut;
        cut.SetBytesInCodePage(item.CodePage(), kept, item.Buffer());
        item = cut;
        // The emptied item keeps its place in the value list, because the types and the tally
        // refer to positions there. Dropping its index makes a later call shorten the item before
        // it.
        if (item.IsEmpty()) shrinkable->pop_back();
        core::ReportWarning(kWarningMetadataCut, status);
    }
    if (tally.textBytes > kMetadataTextLimit) {
        core::ReportError(kErrorTooMuchMetadata, status);
        return false;
    }
    return true;
}

// A type without a label is reported as the quoted value alone.
void ReportLabelled(core::ReportStatus& status, uint32_t type, const core::String& value) {
    core::String text("", core::kCodePageUtf8);
    if (const char* label = MetadataLabel(type)) text.AppendBytes(core::kCodePageUtf8, label, 16);
    text.AppendBytes(core::kCodePageUtf8, "\"", 1);
    text.Append(value);
    text.AppendBytes(core::kCodePageUtf8, "\"", 1);
    core::ReportInfo(kInfoMetadataAdded, status, core::PutMessageArgument(text, 2));
}

// ` name="value"` with the value escaped for markup, in UTF-16.
void AppendAttribute(core::String& markup, const char16_t* name, const core::String& value) {
    markup.AppendWide(u" ");
    markup.AppendWide(name);
    markup.AppendWide(u"=\"");
    core::String text(value);
    text.ToUtf16();
    core::String escaped;
    core::ConvertXmlEscapes(text, escaped, true);
    escaped.SelectAll();
    markup.Append(escaped);
    markup.AppendWide(u"\"");
}

}  // namespace

// Lengths are bytes for UTF-16 text too. There a limit of 7 gives 3 units; if the third is a high
// surrogate the cut drops to 2 units, and 4 is returned.
int32_t CharacterBoundaryBefore(const core::String& text, int32_t length) {
    if (length <= 0) return 0;
    if (length >= text.Length()) return text.Length();
    if (text.Kind() == core::kKindUtf16) {
        const char16_t* units = text.Units();
        int32_t cut = length / 2;
        if (cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
        return BeforeReference(units, cut, text.Length() / 2) * 2;
    }
    const char* bytes = text.Buffer();
    int32_t cut = length;
    // Continuation bytes are stepped over backwards: in the bytes 61 C3 A9 a limit of 2 would
    // split the second character, so the cut becomes 1.
    if (text.CodePage() == core::kCodePageUtf8) {
        while (cut > 0 && (uint8_t(bytes[cut]) & 0xC0) == 0x80) --cut;
    }
    return BeforeReference(bytes, cut, text.Length());
}

void ReportMetadataItem(core::ReportStatus& status, const core::String& value, uint32_t type) {
    ReportLabelled(status, type, value);
}

void ReportMetadataNumber(core::ReportStatus& status, uint32_t value, uint32_t type) {
    core::String number("", core::kCodePageUtf8);
    number.AppendNumber(value, 16);
    number.SelectAll();
    ReportLabelled(status, type, number);
}

void BookBuilder::AddAuthors(const core::String& authors, int32_t codePage) {
    core::String all(authors);
    all.ToUtf16();
    const int32_t count = all.Length() / 2;
    const std::u16string_view text(all.Units(), size_t(count));
    int32_t start = 0;
    for (int32_t i = 0; i <= count; ++i) {
        // The pass at i == count flushes the last author, which has no separator after it. A ";"
        // that ends a character reference does not split, so "A; B &amp; C" gives "A" and "B &amp;
        // C".
        if (i < count && (text[size_t(i)] != u';' || core::EndsCharacterReference(text, size_t(i)))) continue;
        // Each piece is copied alone, so that many pieces cost what the
        // text does.
        const std::u16string unitsOfPiece(text.substr(size_t(start), size_t(i - start)));
        core::String piece(unitsOfPiece.c_str());
        piece.Rewind();
        piece.SelectTrimmed();
        piece.CropToRange();
        if (!piece.IsEmpty()) AddMetadataText(piece, codePage, kMetadataCreator);
        start = i + 1;
    }
}

void BookBuilder::AddMetadataText(const core::String& value, int32_t codePage, uint32_t type) {
    core::String copy(value);
    // Converted before it is stored, so that the tally counts bytes in the stored encoding.
    copy.ConvertToCodePage(codePage);
    if (textMetadataValues.PushBack(copy) < 0) return;
    if (textMetadataTypes.PushBack(type) < 0) {
        // Takes the value back when its type could not be stored; otherwise later values would be
        // paired with the wrong types.
        textMetadataValues.SetSize(textMetadataValues.Size() - 1);
        return;
    }
    const core::String& added = *textMetadataValues.Back();
    metadataTally.textBytes += added.Length();
    // Empty items are not recorded as shrinkable, since cutting them would free nothing.
    if (!added.IsEmpty() && type == kMetadataReview) metadataTally.reviews.push_back(textMetadataValues.Size() - 1);
    if (!added.IsEmpty() && type == kMetadataDescription) {
        metadataTally.descriptions.push_back(textMetadataValues.Size() - 1);
    }
    if (!ApplyMetadataLimit(textMetadataValues, metadataTally, status)) return;
    // Read again from the list, because the limit may just have shortened this very item.
    ReportMetadataItem(status, *textMetadataValues.Back(), type);
}

void BookBuilder::AddMetadataNumber(uint32_t value) {
    if (numericMetadataValues.PushBack(value) < 0) return;
    if (numericMetadataTypes.PushBack(kMetadataStartReading) < 0) {
        numericMetadataValues.SetSize(numericMetadataValues.Size() - 1);
        return;
    }
    // A number adds nothing to the text tally, so this changes nothing unless earlier text is
    // still over the limit.
    if (!ApplyMetadataLimit(textMetadataValues, metadataTally, status)) return;
    ReportMetadataNumber(status, value, kMetadataStartReading);
}

// The title stays outside the text lists and is not tallied here; a later call replaces it.
void BookBuilder::SetTitle(const core::String& value) {
    title = value;
    ReportMetadataItem(status, value, kMetadataTitle);
}

void BookBuilder::SetCoverPath(const core::String& value, const core::String& documentPath) {
    core::String path(value);
    path.ToUtf16();
    // A relative path is resolved against the document that names it; an empty one stays empty and
    // clears the cover.
    if (!path.IsEmpty() && !core::IsAbsolutePath(path)) documentPath.ResolvePath(path, true);
    coverPath = path;
}

void BookBuilder::AddGuideReference(const core::String& title, const core::String& type, const core::String& href,
                                    const core::String& onclick, int32_t codePage) {
    // The first call fixes the code page of the whole guide, even if its reference is then refused
    // for an empty title.
    if (guideText.IsEmpty() && guideText.CodePage() == core::kCodePageUnset) guideText.SetCodePage(codePage);
    if (title.IsEmpty()) {
        core::ReportWarning(kWarningEmptyGuideTitle, status);
        return;
    }
    core::String markup(u"<reference");
    AppendAttribute(markup, u"title", title);
    // The type is written even when empty, unlike href and onclick.
    AppendAttribute(markup, u"type", type);
    if (!href.IsEmpty()) AppendAttribute(markup, u"href", href);
    if (!onclick.IsEmpty()) AppendAttribute(markup, u"onclick", onclick);
    markup.AppendWide(u" />");
    markup.SelectAll();
    // Characters the book's single-byte code page lacks stay as references.
    core::String converted;
    if (guideText.CodePage() == 1252) {
        core::ToCp1252WithReferences(markup, converted);
    } else {
        converted = markup;
        converted.ConvertToCodePage(guideText.CodePage());
    }
    converted.SelectAll();
    core::MakeRoomToAppend(guideText, converted.Length());
    guideText.Append(converted);
    guideText.SelectAll();  // readers copy the range
}

void BookBuilder::WriteMetadataRecords(bookdb::ExthRecordList& exth) const {
    for (uint32_t i = 0; i < textMetadataValues.Size(); ++i)
        exth.Set(*textMetadataTypes.Get(i), *textMetadataValues.Get(i), true);
    for (uint32_t i = 0; i < numericMetadataValues.Size(); ++i) {
        const uint32_t value = *numericMetadataValues.Get(i);
        // Most significant byte first, whatever the machine's byte order: 0x00012345 becomes 00 01
        // 23 45.
        const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        exth.SetBytes(*numericMetadataTypes.Get(i), bytes, 4, true);
    }
}

}  // namespace convert
