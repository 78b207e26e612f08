// The HTML driver: a book from one HTML file. Its head gives the title, the
// authors and the cover; the file itself becomes the book's text.

#include <memory>
#include <string>

#include "bookdb/BuildContext.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "convert/BuildBook.h"
#include "convert/BuildDrivers.h"
#include "convert/ConverterMessages.h"
#include "core/Escaping.h"
#include "core/MessageArguments.h"
#include "core/TextScanner.h"
#include "markup/EncodingDetection.h"
#include "markup/XmlParser.h"

namespace convert {
namespace {

constexpr int32_t kUnsupportedEncodingWarning = 12;
constexpr int32_t kParsingFilesInfo = 3;
constexpr int32_t kMetadataInfo = 39;
// The book type of HTML input.
constexpr int32_t kHtmlDocumentType = 2;
constexpr uint32_t kStreamBufferSize = 1u << 16;

// What the head of the file says about the book.
struct HeadFacts {
    core::String title;
    core::String author;
    core::String cover;
};

// The element's attribute of that name (ASCII case ignored), as written;
// null when there is none.
const core::String* FindAttribute(const markup::XmlParser& parser, const markup::XmlNode& element,
                                  const char16_t* name) {
    for (uint32_t i = 0; i < element.children.Count(); ++i) {
        const uint32_t child = element.children.Get(i);
        if (!parser.IsValidHandle(child)) continue;
        const markup::XmlNode& attribute = parser.NodeAt(child);
        if (attribute.kind == markup::kAttributeNode && attribute.name.EqualsNoCase(name)) return &attribute.text;
    }
    return nullptr;
}

// The value of the element's attribute of that name with its XML escapes
// undone; false when there is none.
bool AttributeValue(const markup::XmlParser& parser, const markup::XmlNode& element, const char16_t* name,
                    core::String& value) {
    const core::String* written = FindAttribute(parser, element, name);
    return written != nullptr && core::ConvertXmlEscapes(*written, value, false);
}

// Text that a reader shows as the book's title or author: in UTF-16, with
// its named and numeric character references decoded (a reference to a
// character that the book's code page lacks is then converted like any
// other such character).
core::String ShownText(const core::String& written) {
    core::String text(written);
    text.ToUtf16();
    core::DecodeCharacterReferences(text);
    return text;
}

// Every element in node order: the last TITLE's first text, the cover and
// the author of the META elements.
void ReadHead(markup::XmlParser& parser, int32_t textCodePage, HeadFacts& facts) {
    for (uint32_t handle = 0; handle < parser.NodeCount(); ++handle) {
        const markup::XmlNode& node = parser.NodeAt(handle);
        if (node.kind != markup::kElementNode) continue;
        if (node.text.EqualsNoCase(u"TITLE")) {
            core::String title;
            if (node.GetFirstText(parser, title)) {
                title.ConvertToCodePage(textCodePage);
                facts.title = ShownText(title);
            }
        } else if (node.text.EqualsNoCase(u"META")) {
            core::String name;
            if (!AttributeValue(parser, node, u"NAME", name)) continue;
            if (name.EqualsNoCase(u"Cover")) {
                core::String content;
                if (AttributeValue(parser, node, u"CONTENT", content)) {
                    content.ToUtf16();
                    facts.cover = content;
                }
            } else if (name.EqualsNoCase(u"Author")) {
                if (const core::String* content = FindAttribute(parser, node, u"CONTENT")) {
                    facts.author = ShownText(*content);
                }
            }
        }
    }
}

// Info 39 for the title: the key padded to 16 characters, then the title in
// double quotes.
void ReportTitle(BookBuilder& builder) {
    core::String text(u"dc:Title        \"");
    core::String title(builder.title);
    title.ToUtf16();
    text.Append(title);
    text.AppendWide(u"\"");
    core::ReportInfo(kMetadataInfo, builder.status, core::PutMessageArgument(text, 2));
}

}  // namespace

int32_t BuildFromHtml(const core::String& outputPath, const core::String& inputPath, bookdb::BuildContext& context,
                      int32_t compression, int32_t imageSizeMode, bool allScripts, bool utf8Output, bool allowJpeg,
                      bool parseBack) {
    BookBuilder builder;
    if (!builder.Start(allowJpeg)) return 2;
    // The text is written in many small pieces.
    builder.mainStream.SetWriteBuffer(kStreamBufferSize);
    builder.frameStream.SetWriteBuffer(kStreamBufferSize);
    builder.buildContext = &context;
    if (allScripts) builder.flags = 2;

    // The head is read from the file's own text, in its own encoding. The
    // parses below change only the text's label and place; the body's
    // conversion takes the text over, labelled as loaded.
    LoadedText loaded;
    core::TextScanner& text = loaded.text;
    loaded.loaded = inputPath.LoadTextFile(text, nullptr);
    // A file that cannot be read (a folder, say) has had its error line:
    // nothing is built from it.
    if (!loaded.loaded && text.LastError() == kCoreFileAccessError) return 2;
    loaded.codePage = text.CodePage();
    // The head's parser goes once the head is read: its tree holds the
    // head's style elements whole, which the conversion reads again.
    auto parser = std::make_unique<markup::XmlParser>();
    parser->BeginParse(markup::kParseHtmlCharset);
    parser->Parse(text);
    if (parser->Status().lastWarning == kUnsupportedEncodingWarning) {
        core::ReportWarning(kUnsupportedEncodingWarning, builder.status, core::PutMessageArgument(inputPath, 2));
    }
    if (text.CodePage() == core::kCodePageUnset || text.CodePage() == core::kCodePageRaw) {
        // Nothing named an encoding (or named one unknown): as the body's
        // conversion reads the file.
        const bool utf8 =
            parser->Status().lastWarning != kUnsupportedEncodingWarning && markup::HoldsUndeclaredUtf8(text);
        text.SetCodePage(utf8 ? core::kCodePageUtf8 : core::kCodePage1252);
    }
    parser->Reset();
    text.Rewind();
    parser->BeginParse(markup::kParseHtmlHead);
    parser->Parse(text);

    const int32_t codePage = utf8Output ? core::kCodePageUtf8 : core::kCodePage1252;
    if (!builder.CreateIndexSet(codePage, 0, core::String(), core::String())) return 2;

    HeadFacts facts;
    ReadHead(*parser, text.CodePage(), facts);
    parser.reset();
    if (facts.title.IsEmpty()) {
        facts.title = inputPath;
        facts.title.SelectRadix(false, false);
        facts.title.CropToRange();
    }
    facts.title.ConvertToCodePage(codePage);
    builder.title = facts.title;
    ReportTitle(builder);
    builder.AddAuthors(facts.author, codePage);
    // A relative cover is named from the HTML file's folder, wherever the
    // program was started.
    if (!facts.cover.IsEmpty()) builder.SetCoverPath(facts.cover, inputPath);
    core::ReportInfo(kParsingFilesInfo, builder.status, 2);

    builder.BeginTextDocument();
    if (!builder.WriteHead(builder.mainStream)) return 2;
    if (!builder.AddContentFile(inputPath, codePage, 1, 0, false, &loaded)) return 2;
    return BuildBook(builder, outputPath, compression, kHtmlDocumentType, 0, codePage, imageSizeMode, parseBack);
}

}  // namespace convert
