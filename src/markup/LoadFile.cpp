// Loading markup files into a document: read, settle the encoding, refuse
// malformed UTF-8, convert to the forced code page when one is set, parse
// under the root.

#include "core/TextScanner.h"
#include "markup/EncodingDetection.h"
#include "markup/XmlParser.h"

namespace markup {

int32_t XmlParser::LoadFiles(const core::String* names, int32_t count) {
    XmlParser scratch;
    core::TextScanner text;
    text.SetSilent(status_.silent);
    int32_t result = -1;
    bool first = true;
    for (int32_t i = 0; i < count; ++i) {
        text.Clear();
        text.SetCodePage(core::kCodePageUnset);
        if (!names[i].LoadTextFile(text, CreateFileFilter())) {
            core::ReportError(kLoadFileError, status_, core::kNoArgument, text.SourceNameSlot());
            continue;
        }
        // The encoding: a byte-order mark has settled it already; otherwise
        // the XML declaration, else UTF-8. Only the first file's encoding
        // warnings are shown.
        scratch.BeginParse(kParseXmlEncoding);
        scratch.Status().silent = !first || status_.silent;
        text.Rewind();
        scratch.Parse(text);
        scratch.Reset();
        if (text.CodePage() == core::kCodePageUnset || text.CodePage() == core::kCodePageRaw) {
            text.SetCodePage(core::kCodePageUtf8);
        }
        // In a malformed sequence the parse would take the bytes after the
        // lead as the character's, markup included, and read another tree
        // than the file holds: the file is passed over like one that cannot
        // be read.
        if (text.IsMalformedUtf8()) {
            core::ReportError(kInvalidUtf8Error, status_, text.SourceNameSlot());
            continue;
        }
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
