// Loading markup files into a document: read, settle the encoding, refuse
// malformed UTF-8, convert to the forced code page when one is set, parse
// under the root.

#include "core/TextScanner.h"
#include "markup/EncodingDetection.h"
#include "markup/XmlParser.h"

namespace markup {

int32_t XmlParser::ReadMarkupFile(const core::String& name, core::TextScanner& text, bool quietEncoding) {
    text.SetSilent(status_.silent);
    text.Clear();
    text.SetCodePage(core::kCodePageUnset);
    if (!name.LoadTextFile(text, CreateFileFilter())) {
        core::ReportError(kLoadFileError, status_, core::kNoArgument, text.SourceNameSlot());
        return -1;
    }
    // The encoding: a byte-order mark has settled it already; otherwise
    // the XML declaration, else UTF-8.
    XmlParser scratch;
    scratch.BeginParse(kParseXmlEncoding);
    scratch.Status().silent = quietEncoding || status_.silent;
    text.Rewind();
    scratch.Parse(text);
    if (text.CodePage() == core::kCodePageUnset || text.CodePage() == core::kCodePageRaw) {
        text.SetCodePage(core::kCodePageUtf8);
    }
    // In a malformed sequence the parse would take the bytes after the
    // lead as the character's, markup included, and read another tree
    // than the file holds: the file is passed over like one that cannot
    // be read.
    if (text.IsMalformedUtf8()) {
        core::ReportError(kInvalidUtf8Error, status_, text.SourceNameSlot());
        return -1;
    }
    const int32_t codePage = text.CodePage();
    if (forcedCodePage_ != -1) text.Convert(core::CodePageKind(forcedCodePage_), forcedCodePage_);
    text.Rewind();
    return codePage;
}

int32_t XmlParser::LoadFiles(const core::String* names, int32_t count) {
    core::TextScanner text;
    int32_t result = -1;
    bool first = true;
    for (int32_t i = 0; i < count; ++i) {
        // Only the first file's encoding warnings are shown.
        const int32_t codePage = ReadMarkupFile(names[i], text, !first);
        if (codePage == -1) continue;
        if (first) result = codePage;
        first = false;
        mode_ = kParseFull;
        Parse(text);
    }
    return result;
}

int32_t XmlParser::LoadFile(const core::String& name) { return LoadFiles(&name, 1); }

}  // namespace markup
