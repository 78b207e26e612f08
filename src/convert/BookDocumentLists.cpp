// The handlers that rewrite ordinary HTML into the book's subset: ordered
// lists get explicit item numbers (so numbering survives the piecewise
// parse), preformatted text becomes line breaks and non-breaking spaces, a
// monospace "font" is wrapped in "tt", and a non-crossable page break
// records a break position with the builder.

#include <string>

#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "convert/ConverterMessages.h"
#include "core/MediaTypeTable.h"
#include "markup/XmlWriter.h"

namespace convert {

namespace {

// Each byte is widened through uint8_t, so it reaches AppendChar as a value from 0 to 255 and
// never as a negative char. Appending by character lets the same literal serve an output string of
// either width.
void AppendAscii(core::String& out, const char* text) {
    for (; *text; ++text) out.AppendChar(uint8_t(*text));
}

// A decimal number in the encoding of `like`.
core::String DecimalIn(const core::String& like, int32_t value) {
    core::String number;
    number.SetCodePage(like.Kind() == core::kKindUtf16 ? core::kCodePageUtf16 : like.CodePage());
    // The magnitude is taken in unsigned arithmetic, so even the lowest int32_t, which has no
    // positive counterpart, is written correctly: -5 gives "-" and then 5.
    if (value < 0) number.AppendChar('-');
    number.AppendNumber(value < 0 ? 0u - uint32_t(value) : uint32_t(value), 10);
    number.SelectAll();
    return number;
}

// The literal in the encoding of `like`.
core::String LiteralIn(const core::String& like, const char16_t* literal) {
    core::String text(literal);
    // With an unset code page there is nothing to match, and the literal stays in UTF-16.
    if (like.CodePage() != core::kCodePageUnset) text.MatchEncoding(like);
    return text;
}

// Whether the value holds "courier" or "monospace", ASCII case ignored.
bool IsMonospaceFace(const core::String& face) {
    core::String units(face);
    // A value that cannot be converted counts as not monospaced. Length() is in bytes, hence the
    // halving below. The search is by substring, so "Courier New, serif" matches.
    if (!units.ToUtf16()) return false;
    std::u16string lowered;
    for (int32_t i = 0; i < units.Length() / 2; ++i) {
        const char16_t c = units.Units()[i];
        lowered += (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    }
    return lowered.find(u"courier") != std::u16string::npos || lowered.find(u"monospace") != std::u16string::npos;
}

bool ExtensionIs(const core::String& path, bool (*test)(const core::String&)) {
    core::String extension(path);
    extension.SelectAroundLast('/', '\\', true, false, -1);
    extension.CropToRange();
    // When the crop leaves nothing, the extension is looked for in the whole path. A path without
    // an extension answers false and the test is not called.
    if (extension.IsEmpty()) extension = path;
    extension.SelectExtension(false);
    return !extension.RangeIsEmpty() && test(extension);
}

}  // namespace

// Unordered lists take a level too, so that an "li" of a "ul" nested in an "ol" neither gets a
// number nor uses up one of the outer list's.
void BookDocument::ListStartHandler(uint32_t element) {
    const bool ordered = NameIs(element, u"ol");
    if (!ordered && !NameIs(element, u"ul")) return;
    listDepth = listDepth == -1 ? 0 : listDepth + 1;
    ListLevel level;
    if (ordered) {
        level.kind = kListOrdered;
        level.nextNumber = 1;
        core::String start;
        if (GetAttributeValue(element, core::String(u"start"), start, true)) level.nextNumber = start.ParseInteger();
    } else {
        level.kind = kListUnordered;
        level.nextNumber = -1;
    }
    // The depth is already raised when memory runs out here. The matching end tag therefore still
    // balances, and ListItemHandler's size check passes over the level that has no storage.
    if (!listLevels.Reserve(uint32_t(listDepth) + 1)) return;
    *listLevels.At(uint32_t(listDepth)) = level;
}

void BookDocument::ListItemHandler(uint32_t element) {
    if (listDepth < 0 || uint32_t(listDepth) >= listLevels.Size() || !NameIs(element, u"li")) return;
    ListLevel& level = *listLevels.Get(uint32_t(listDepth));
    if (level.kind != kListOrdered) return;
    const core::String valueName(u"value");
    core::String value;
    if (GetAttributeValue(element, valueName, value, true)) {
        // The item keeps its own value and the count goes on from it: after value="7" the next
        // item without one gets 8.
        level.nextNumber = value.ParseInteger() + 1;
        return;
    }
    const core::String& name = NodeAt(element).text;
    // Attribute name and number are built in the encoding of the element's name. The count
    // advances only if the attribute was set, so a failure leaves no gap in the numbers.
    if (SetAttributeValue(element, LiteralIn(name, u"value"), DecimalIn(name, level.nextNumber), core::String(),
                          true)) {
        ++level.nextNumber;
    }
}

// Either name closes the innermost level, whichever kind opened it. The enclosing level keeps its
// nextNumber, so an outer ordered list resumes where it stood. A stray end tag at depth -1 leaves
// the depth at -1.
void BookDocument::ListEndHandler(uint32_t node) {
    if (!NameIs(node, u"ol") && !NameIs(node, u"ul")) return;
    if (listDepth >= 0 && uint32_t(listDepth) < listLevels.Size()) *listLevels.Get(uint32_t(listDepth)) = ListLevel();
    listDepth = listDepth <= 0 ? -1 : listDepth - 1;
}

// Rewrites the text nodes below the element in the tree, before the children are written.
// Returning false drops only the "pre" tags, as the line breaks and blanks are now explicit. A
// text whose conversion fails keeps its old content.
bool BookDocument::PreHandler(uint32_t element) {
    if (!NameIs(element, u"pre")) return true;
    core::Stack<uint32_t> texts;
    CollectTextNodes(element, texts);
    for (uint32_t i = 0; i < texts.Count(); ++i) {
        markup::XmlNode& node = NodeAt(texts.Get(i));
        if (node.kind != markup::kTextNode) continue;
        core::String html;
        if (ConvertPreformattedText(node.text, html)) node.text = html;
    }
    return false;
}

// The two arguments must be different strings, since `html` is cleared before `text` is copied.
bool ConvertPreformattedText(const core::String& text, core::String& html) {
    html.Clear();
    html.SetCodePage(text.Kind() == core::kKindUtf16 ? core::kCodePageUtf16 : text.CodePage());
    core::String source(text);
    source.SelectAll();
    // In these code pages an ASCII byte is a character of its own, and the
    // same byte in the result.
    const bool asciiRuns = text.Kind() != core::kKindUtf16 &&
                           (text.CodePage() == core::kCodePage1252 || text.CodePage() == core::kCodePageUtf8);
    const auto* bytes = reinterpret_cast<const uint8_t*>(source.Buffer());
    // Control characters and the blank end a run, because the loop below treats some of them
    // specially. Bytes from 0x80 up are left to NextChar.
    const auto plain = [](uint8_t b) { return b > 0x20 && b < 0x80; };
    int32_t position = -1;
    uint8_t step = 0;
    int32_t blanks = 0;  // of the current run
    bool lineStart = true;
    // Room for the longest piece a character becomes ("&nbsp; &nbsp; " in
    // UTF-16), doubled as it runs out: a long block stays linear.
    constexpr int32_t kLongestPiece = 32;
    for (;;) {
        const uint32_t c = source.NextChar(position, step);
        if (c == 0) break;
        // Skipped before any state changes, so "\r\n" gives one "<br/>" and a carriage return
        // between blanks does not split their run.
        if (c == '\r') continue;
        // The longest piece, the tab's, has 14 characters: 28 bytes in UTF-16, within the 32
        // reserved.
        core::MakeRoomToAppend(html, kLongestPiece);
        if (c == ' ') {
            // Inside a line "a   b" becomes "a &nbsp; b". At the start of a line three blanks
            // become "&nbsp;&nbsp; ": the first by lineStart, the second by its odd count, the
            // third plain.
            if (blanks % 2 == 1 || lineStart) {
                AppendAscii(html, "&nbsp;");
            } else {
                html.AppendChar(' ');
            }
            ++blanks;
            lineStart = false;
            continue;
        }
        blanks = 0;
        if (c == '\n') {
            AppendAscii(html, "<br/>");
            lineStart = true;
            continue;
        }
        lineStart = false;
        if (c == '\t') {
            // c is compared with 0x80 before it is narrowed, as 0x141 would otherwise pass for
            // 0x41.
            AppendAscii(html, "&nbsp; &nbsp; ");
        } else if (asciiRuns && c < 0x80 && plain(uint8_t(c))) {
            // The plain characters that follow go out with it in one piece.
            int32_t end = position + 1;
            while (end < source.Length() && plain(bytes[end])) ++end;
            core::MakeRoomToAppend(html, end - position);
            html.AppendBytes(html.CodePage(), bytes + position, end - position);
            // Leaves the scan as if the run's last character had just been read. For a run of five
            // bytes at 4, end is 9, bytes 4 to 8 are copied and reading resumes at 9.
            position = end - 1;
            step = 1;
        } else {
            html.AppendChar(c);
        }
    }
    html.SelectAll();
    return html.LastError() == 0;
}

// monospaceDepth holds the depth of the "font" that opened the "tt", or -1. While it is set,
// nested monospace fonts open no second one. With faces serif, courier, monospace nested, only
// depth 2 writes "<tt>", and only its end writes "</tt>".
bool BookDocument::FontStartHandler(core::FileHandle* output, uint32_t element) {
    if (!NameIs(element, u"font")) return true;
    ++fontDepth;
    core::String face;
    if (monospaceDepth == -1 && GetAttributeValue(element, core::String(u"face"), face, true) &&
        IsMonospaceFace(face)) {
        WriteMarkup(output, LiteralIn(NodeAt(element).text, u"<tt>"));
        monospaceDepth = fontDepth;
    }
    return true;
}

void BookDocument::FontEndHandler(markup::XmlWriter& writer, uint32_t node) {
    if (!NameIs(node, u"font")) return;
    // Compared before the depth drops, so it is this element's own depth that is tested. A stray
    // end tag at depth 0 cannot match, since a recorded depth is at least 1.
    if (fontDepth == monospaceDepth) {
        WriteMarkup(writer.Output(), LiteralIn(NodeAt(node).text, u"</tt>"));
        monospaceDepth = -1;
    }
    if (fontDepth > 0) --fontDepth;
}

// Keeps "crossable" of a zel:pagebreak out of the output. The attribute stays in the tree, where
// PageBreakEndHandler reads it.
bool BookDocument::PageBreakAttributeHandler(uint32_t attribute) {
    const markup::XmlNode& node = NodeAt(attribute);
    return !(NameIs(attribute, u"crossable") && node.parent != markup::kNoNode &&
             HasPrefixedName(node.parent, u"zel", u"pagebreak"));
}

void BookDocument::PageBreakEndHandler(markup::XmlWriter& writer, uint32_t element) {
    if (!HasPrefixedName(element, u"zel", u"pagebreak")) return;
    core::String crossable;
    if (GetAttributeValue(element, core::String(u"crossable"), crossable, true) && crossable.EqualsNoCase(u"no")) {
        const int64_t position = writer.Output() ? BookBuilder::StreamPosition(*writer.Output()) : -1;
        // The recorded position is one before the current stream position, so 500 gives 499.
        // Position 0 and a missing output record nothing, which keeps the subtraction from
        // wrapping.
        if (position > 0) builder_.AddBreakPosition(uint32_t(position - 1), 0);
    }
    writer.SetAtSpace(true);
}

bool WriteBodyStartTag(core::FileHandle& output, core::TextScanner& text) {
    if (text.LastError() != 0) return false;
    // A plain parser without the book document's callbacks is used, so no handler drops or
    // rewrites the tag's attributes.
    markup::XmlParser document;
    document.BeginParse(markup::kParsePull);
    for (int32_t before = text.Cursor(); !document.Parse(text); before = text.Cursor()) {
        if (text.Cursor() == before) break;  // a piece that consumed nothing would come again
        const uint32_t first = document.NodeCount() > 1 ? 1 : markup::kNoNode;
        if (first != markup::kNoNode && document.NodeAt(first).kind == markup::kElementNode &&
            document.NodeAt(first).text.EqualsNoCase(u"body")) {
            markup::XmlWriter writer(&document.Status(), &output, core::String(), text.CodePage(),
                                     kBookWriterOptions);
            writer.SetAtSpace(false);
            document.WriteNode(writer, 0, false);
            return document.Status().lastError == 0;
        }
        // Each piece is discarded before the next, so the first node after the root is always the
        // current piece's.
        document.ClearNodes();
    }
    // An error the text already carries is left as the reason; the missing body is reported only
    // when there is none.
    if (text.LastError() == 0) core::ReportError(kNoBodyError, text.Status(), text.SourceNameSlot());
    return false;
}

bool IsVideoFile(const core::String& path) {
    return ExtensionIs(path, [](const core::String& e) { return core::MediaTypeTable::IsVideoExtension(e); });
}

bool IsAudioFile(const core::String& path) {
    return ExtensionIs(path, [](const core::String& e) { return core::MediaTypeTable::IsAudioExtension(e); });
}

}  // namespace convert
