// The output settings of a package's x-metadata section, read with requests
// from the document root.

#include "core/Stack.h"
#include "markup/XslParser.h"
#include "package/OpfReader.h"

namespace package {

namespace {

// Entries are tried from top to bottom and the first fit wins. Entries without the prefix flag
// must fit the whole value, so "application/x-corvessa-subscription" doesn't catch the longer
// "-feed" and "-magazine" values below it.
struct ContentTypeEntry {
    const char16_t* value;
    bool prefix;  // the value begins with it; otherwise the whole value
    int32_t code;
};

// In the order of the tests: the first entry that fits gives the code.
constexpr ContentTypeEntry kContentTypes[] = {
    {u"text/x-oeb1-document", false, 2},
    {u"application/x-corvessa-subscription", false, 257},
    {u"application/x-corvessa-subscription-feed", false, 258},
    {u"application/x-corvessa-subscription-magazine", false, 259},
    {u"application/x-corvessa-message", false, 6},
    {u"image/", true, 513},
    {u"application/msword", false, 514},
    {u"application/vnd.ms-excel", false, 515},
    {u"application/vnd.ms-powerpoint", false, 516},
    {u"text/plain", false, 517},
    {u"text/html", false, 518},
    {u"application/vnd.corvessa-game", false, 102},
    {u"application/vnd.corvessa-franklin-ua-game", false, 101},
    {u"audio/", true, 4},
};

// The first node that the request yields from the root; -1 when it
// reports an error or yields nothing.
uint32_t FirstMatch(markup::XmlParser& document, const char16_t* request) {
    core::Stack<uint32_t> nodes;
    // An error drops the nodes found so far, so a failed request looks the same to the caller as
    // one that found nothing.
    if (markup::SelectNodes(core::String(request), document, 0, nodes) != 0 || nodes.Count() == 0)
        return markup::kNoNode;
    return nodes.Get(0);
}

void ReadAttribute(markup::XmlParser& document, uint32_t element, const char16_t* name, core::String& out) {
    // Emptied first, so that no earlier text stays in `out`. The caller is not told whether the
    // attribute was found.
    out = core::String(u"");
    document.GetAttributeValue(element, core::String(name), out, true);
    out.SelectAll();
}

}  // namespace

// Each out pointer may be null, and its setting is then skipped. With no matching elements the
// results are 0 for `aspAsBinary`, 1 for `keepFolders`, -1 for `contentType` and a freshly reset
// `audio`.
void OpfReader::ReadOutputSettings(uint8_t* aspAsBinary, uint8_t* keepFolders, int32_t* contentType,
                                   AudioOutputSettings* audio) {
    if (aspAsBinary)
        *aspAsBinary = FirstMatch(*this, u"/package/metadata/x-metadata/output[@asp-as-binary='yes']") != markup::kNoNode;
    // The sense is turned round: the request looks for flattening, so a match gives 0, while a
    // missing attribute or another value such as 'no' gives 1.
    if (keepFolders)
        *keepFolders =
            FirstMatch(*this, u"/package/metadata/x-metadata/output[@flatten-dynamic-dir='yes']") == markup::kNoNode;
    if (contentType) {
        *contentType = -1;
        const uint32_t attribute = FirstMatch(*this, u"/package/metadata/x-metadata/output/@content-type");
        if (attribute != markup::kNoNode) {
            const core::String& value = NodeAt(attribute).text;
            bool known = false;
            for (const ContentTypeEntry& entry : kContentTypes) {
                // Letter case is ignored in both tests: "Image/PNG" fails the whole-value entries
                // before it, then fits the prefix "image/" and gives 513.
                if (entry.prefix ? value.StartsWithNoCase(entry.value) : value.EqualsNoCase(entry.value)) {
                    *contentType = entry.code;
                    known = true;
                    break;
                }
            }
            // An unknown value keeps -1 and is reported as a warning only; an empty one keeps -1
            // silently.
            if (!known && !value.RangeIsEmpty()) core::ReportWarning(kUnknownContentTypeWarning, Status());
        }
    }
    if (audio) {
        *audio = AudioOutputSettings();
        const uint32_t element = FirstMatch(*this, u"/package/metadata/x-metadata/audio-output");
        if (element != markup::kNoNode) {
            // Set only once the element is found. The four values below stay text; nothing here
            // checks that they are numbers.
            audio->present = true;
            ReadAttribute(*this, element, u"max-bit-rate", audio->maxBitRate);
            ReadAttribute(*this, element, u"max-frequency", audio->maxFrequency);
            ReadAttribute(*this, element, u"max-channels", audio->maxChannels);
            ReadAttribute(*this, element, u"ogg-pass-through", audio->oggPassThrough);
        }
    }
}

}  // namespace package
