// Loading markup files into a document: read, settle the encoding, refuse
// malformed UTF-8, convert to the forced code page when one is set, parse
// under the root.

#include "core/TextScanner.h"
#include "markup/EncodingDetection.h"
#include "markup/XmlParser.h"

namespace markup {

bool XmlParser::LoadText(const core::String& name, core::TextScanner& text, bool showEncodingWarnings) {
    XmlParser scratch;
    text.SetSilent(status_.silent);
    text.Clear();
    text.SetCodePage(core::kCodePageUnset);
    if (!name.LoadTextFile(text, CreateFileFilter())) {
        core::ReportError(kLoadFileError, status_, core::kNoArgument, text.SourceNameSlot());
        return false;
    }
    // The encoding: a byte-order mark has settled it already; otherwise
    // the XML declaration, else UTF-8.
    scratch.BeginParse(kParseXmlEncoding);
    scratch.Status().silent = !showEncodingWarnings || status_.silent;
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
        return false;
    }
    text.Rewind();
    return true;
}

int32_t XmlParser::LoadFiles(const core::String* names, int32_t count) {
    core::TextScanner text;
    int32_t result = -1;
    bool first = true;
    for (int32_t i = 0; i < count; ++i) {
        // Only the first file's encoding warnings are shown.
        if (!LoadText(names[i], text, first)) continue;
        if (first) result = text.CodePage();
        first = false;
        if (forcedCodePage_ != -1) text.Convert(core::CodePageKind(forcedCodePage_), forcedCodePage_);
        text.Rewind();
        mode_ = kParseFull;
        Parse(text);
    }
    return result;
}

int32_t XmlParser::LoadFile(const core::String& name) { return LoadFiles(&name, 1); }

}  // namespace markup
