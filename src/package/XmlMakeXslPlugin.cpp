/*
 * Runs an XSL transformation as a build step and writes its result as a UTF-16 file. ParseItem
 * turns the step element into paths and an output kind; DeclareEntries and Build both call it, so
 * the declared product is the file that is written. Init must have created stylesheet_ before
 * Build, which reloads it for each step, merges the embedded add-to-xsl content and passes control
 * to Transform. That loads the input, or takes the step element itself, and has the engine replace
 * the output. Refusals and errors go to the host's log.
 */
#include "package/XmlMakeXslPlugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <vector>

#include "core/Crc32.h"
#include "core/Escaping.h"
#include "markup/XmlParser.h"
#include "package/ComError.h"
#include "package/NodeNames.h"
#include "package/XmlMake.h"
#include "package/XmlMakeText.h"
#include "platform/Components.h"
#include "platform/XmlDom.h"

namespace package {

using xmltext::Narrowless;
using xmltext::Wide;

namespace {

// The element's local name equals the name, case-sensitively.
bool NameIs(const markup::XmlParser& document, uint32_t node, const char16_t* name) {
    // The whole name must match with its case, so "Input" is not taken for "input".
    return Wide(document.NodeAt(node).text) == name;
}

// An attribute's value, markup escapes decoded; false when absent.
bool Attribute(const markup::XmlParser& document, uint32_t node, const char16_t* name, std::u16string& out) {
    const core::String* value = names::AttributeRef(document, node, name);
    if (!value) return false;
    core::String copy;
    names::CopyValue(*value, copy);
    core::ConvertXmlEscapes(copy, false);
    copy.SelectAll();
    out = Wide(copy);
    return true;
}

// A URL scheme ("http:", "file:", ...): a letter, then letters, digits,
// "+", "-" or ".", then ":".
bool HasScheme(const std::u16string& href) {
    if (href.empty()) return false;
    const auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (!letter(href[0])) return false;
    for (size_t i = 1; i < href.size(); ++i) {
        const char16_t c = href[i];
        if (c == u':') return true;
        // A character outside the scheme set before any colon settles it: "text/a:b.xml" stops at
        // the slash and is a path. A single letter is enough, so "c:/a.xml" counts as having a
        // scheme.
        if (!letter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return false;
    }
    return false;
}

// An href made a path: percent-decoded once, then absolute against the
// package path. Empty when it cannot be.
std::u16string HrefToPath(const PluginItemContext& context, const std::u16string& href) {
    core::String decoded;
    core::DecodeUrlPath(Narrowless(href), decoded);
    decoded.SelectAll();
    const std::u16string path = Wide(decoded);
    // Tested after decoding, since an escape may have produced the NUL, which would cut the path
    // short in a system call.
    if (path.empty() || path.find(u'\0') != std::u16string::npos) return {};
    return xmltext::Resolve(context.packagePath, true, path);
}

// The position of the file name's extension dot, npos without one.
size_t ExtensionDot(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"/\\");
    const size_t dot = path.rfind(u'.');
    // A dot before the last separator belongs to a folder: "v1.2/readme" has no extension, while
    // "v1.2/a.xml" gives the position of the second dot.
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return std::u16string::npos;
    return dot;
}

// An absolute native path (a relative package path is taken from the
// working folder).
std::string AbsoluteNative(const std::u16string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(xmltext::Native(path)), error);
    // The error overload is used so that a failure gives an empty string instead of an exception.
    // lexically_normal works on the text alone: it removes "." and ".." without looking at links
    // on disk.
    if (error) return {};
    return absolute.lexically_normal().string();
}

// The package's folder, the tree that steps may read.
std::string PackageFolder(const PluginItemContext& context) {
    const std::string package = AbsoluteNative(Wide(context.packagePath));
    if (package.empty()) return {};
    // Empty when the package path could not be made absolute; otherwise the parent of the package
    // file.
    return std::filesystem::path(package).parent_path().string();
}

// Writes until all bytes are out, since one call may take only some of them. An interrupted call
// is repeated; any other failure, or a call that writes nothing, gives false with the file partly
// written.
bool WriteAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Upper-case hexadecimal without leading zeros: 0x0000001F gives "1F".
std::u16string Hex(uint32_t value) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const uint32_t digit = (value >> shift) & 15;
        // The last digit is exempt from the skipping, so that 0 gives "0" and not an empty text.
        if (digit == 0 && out.empty() && shift > 0) continue;
        out += kDigits[digit];
    }
    return out;
}

std::u16string Decimal(int64_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// Text with "&", "<", ">" and (in attributes) '"' escaped.
void AppendEscaped(std::u16string& out, const std::u16string& text, bool attribute) {
    for (const char16_t c : text) {
        // Each unit is tested once and the output is not read again, so the "&" of an added escape
        // is not escaped a second time. In attributes, line breaks and tabs become references such
        // as "&#10;", because an XML parser would otherwise turn them into spaces.
        if (c == u'&') out += u"&amp;";
        else if (c == u'<') out += u"&lt;";
        else if (c == u'>') out += u"&gt;";
        else if (attribute && c == u'"') out += u"&quot;";
        else if (attribute && (c == u'\n' || c == u'\r' || c == u'\t')) out += u"&#" + Decimal(c) + u";";
        else out += c;
    }
}

// A stored text (attribute value or character data) with its references
// decoded.
std::u16string DecodedText(const core::String& stored) {
    // The decoding works on a separate string, which leaves the text stored in the parse tree as
    // it was.
    core::String text = Narrowless(Wide(stored));
    text.SetSilent(true);
    core::DecodeCharacterReferences(text);
    text.SelectAll();
    return Wide(text);
}

// The prefix of a node's namespace pair, empty without one.
std::u16string PrefixOf(const markup::XmlParser& document, const markup::XmlNode& node) {
    const core::String* prefix = document.Namespaces().PairPrefix(node.namespacePair);
    return prefix ? Wide(*prefix) : std::u16string();
}

std::u16string NamespaceOf(const markup::XmlParser& document, int32_t pair) {
    // The two book vocabularies have fixed pair numbers and are answered from constants; other
    // pairs are looked up in the document's own table.
    if (pair == markup::kZelPair) return kBookVocabularyNamespaces.zel;
    if (pair == markup::kIdxPair) return kBookVocabularyNamespaces.idx;
    const core::String* name = document.Namespaces().PairNamespace(pair);
    return name ? Wide(*name) : std::u16string();
}

// The namespace declarations an element makes, as (prefix, name); the
// default namespace has the empty prefix.
void DeclarationsOf(const markup::XmlParser& document, uint32_t element, std::map<std::u16string, std::u16string>& scope) {
    const markup::XmlNode& record = document.NodeAt(element);
    for (uint32_t i = 0; i < record.children.Count(); ++i) {
        const uint32_t child = record.children.Get(i);
        if (!document.IsValidHandle(child)) continue;
        const markup::XmlNode& attribute = document.NodeAt(child);
        if (attribute.kind != markup::kAttributeNode) continue;
        const std::u16string prefix = PrefixOf(document, attribute);
        const std::u16string name = Wide(attribute.name);
        // A later declaration of the same prefix overwrites the earlier one. Callers rely on this:
        // they go from the outermost element inwards, so that the nearest declaration wins.
        if (prefix == u"xmlns") scope[name] = DecodedText(attribute.text);
        else if (prefix.empty() && name == u"xmlns") scope[u""] = DecodedText(attribute.text);
    }
}

// A null `name` accepts the first element child, whatever it is called. An invalid parent gives
// kNoNode, as does a parent without a match.
uint32_t FirstElementChild(const markup::XmlParser& document, uint32_t parent, const char16_t* name) {
    if (!document.IsValidHandle(parent)) return markup::kNoNode;
    const markup::XmlNode& record = document.NodeAt(parent);
    for (uint32_t i = 0; i < record.children.Count(); ++i) {
        const uint32_t child = record.children.Get(i);
        if (!document.IsValidHandle(child) || document.NodeAt(child).kind != markup::kElementNode) continue;
        if (!name || names::IsAscii(document.NodeAt(child).text, name)) return child;
    }
    return markup::kNoNode;
}

}  // namespace

// Fills the numbered places of the template; the code comes out in hexadecimal, the positions in
// decimal.
std::u16string FormatParseError(const std::u16string& reason, uint32_t code, int32_t line, int32_t linepos,
                                int64_t filepos, const std::u16string& srcText) {
    static const std::u16string kTemplate =
        u"Parsing error: %1 (code: %5) at line %2,%3 (filepos: %6) (source text is: \"%4\")";
    std::u16string out;
    for (size_t i = 0; i < kTemplate.size(); ++i) {
        // Only the template is scanned, in a single pass, so a "%2" inside the reason or the
        // source text is copied as it stands. The range test leaves just "%6" for the default
        // branch.
        if (kTemplate[i] == u'%' && i + 1 < kTemplate.size() && kTemplate[i + 1] >= u'1' && kTemplate[i + 1] <= u'6') {
            switch (kTemplate[i + 1]) {
                case u'1': out += reason; break;
                case u'2': out += Decimal(line); break;
                case u'3': out += Decimal(linepos); break;
                case u'4': out += srcText; break;
                case u'5': out += Hex(code); break;
                default: out += Decimal(filepos); break;
            }
            ++i;
        } else {
            out += kTemplate[i];
        }
    }
    return out;
}

XslApplyPlugin::XslApplyPlugin() = default;
XslApplyPlugin::~XslApplyPlugin() = default;

// Null when the platform's XML support cannot be initialized; each caller tests for this before
// using the document.
std::unique_ptr<platform::XmlDomDocument> XslApplyPlugin::CreateDomDocument() {
    if (!platform::XmlDomDocument::Initialize()) return nullptr;
    return std::make_unique<platform::XmlDomDocument>();
}

// Creates the one stylesheet document that all steps of this plugin share. Without it Build
// returns false.
bool XslApplyPlugin::Init() {
    stylesheet_ = CreateDomDocument();
    return stylesheet_ != nullptr;
}

// Releases the shared stylesheet; another Init is needed before the next Build.
bool XslApplyPlugin::Term() {
    stylesheet_.reset();
    return true;
}

// Used when a step names no stylesheet. It holds an output instruction but no templates; these
// have to come from the add-to-xsl child, which ParseItem demands in that case. The prefixes zel,
// xlink and idx are declared in it for them.
std::u16string XslApplyPlugin::DefaultStylesheet() {
    return u"<xsl:stylesheet version=\"1.0\" xmlns:zel=\"" + std::u16string(kBookVocabularyNamespaces.zel) +
           u"\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           u"xmlns:idx=\"" +
           std::u16string(kBookVocabularyNamespaces.idx) + u"\"><xsl:output method=\"xml\"/></xsl:stylesheet>";
}

// Fills `step` from the step element. A false result carries a text in step.fault only for a
// refused URL or an output equal to the input; other malformed steps fail without one, and the
// callers log the fault only when it is set. The paths are stored at the very end, so a failed
// step leaves them empty.
bool XslApplyPlugin::ParseItem(const PluginItemContext& context, XslStep& step) {
    step = XslStep{};
    if (!context.itemDocument || !context.itemDocument->IsValidHandle(context.stepNode)) return false;
    const markup::XmlParser& document = *context.itemDocument;
    const uint32_t element = context.stepNode;
    uint32_t input = markup::kNoNode, stylesheet = markup::kNoNode, output = markup::kNoNode;
    uint32_t addToXsl = markup::kNoNode, addToXml = markup::kNoNode;
    const markup::XmlNode& record = document.NodeAt(element);
    for (uint32_t i = 0; i < record.children.Count(); ++i) {
        const uint32_t child = record.children.Get(i);
        if (!document.IsValidHandle(child) || document.NodeAt(child).kind != markup::kElementNode) continue;
        // Points to the variable that belongs to the child's name. Elements with other names leave
        // it null and are ignored.
        uint32_t* slot = nullptr;
        if (NameIs(document, child, u"input")) slot = &input;
        else if (NameIs(document, child, u"stylesheet")) slot = &stylesheet;
        else if (NameIs(document, child, u"output")) slot = &output;
        else if (NameIs(document, child, u"add-to-xsl")) slot = &addToXsl;
        else if (NameIs(document, child, u"add-to-xml")) slot = &addToXml;
        if (!slot) continue;
        if (*slot != markup::kNoNode) return false;  // at most once
        *slot = child;
    }
    // Recorded before the stylesheet is looked at, because the test for a missing stylesheet
    // depends on it.
    step.hasAddToXsl = addToXsl != markup::kNoNode;

    // The three hrefs; a URL scheme is refused (no network).
    std::u16string inputHref, inputIdref, stylesheetHref, outputHref, mediaType, outputId;
    bool haveInput = false, haveOutputHref = false;
    if (input != markup::kNoNode) {
        // An input child takes the place of the step's own href. If the child has no usable href
        // the step fails, without falling back to the attribute. With neither of them the step
        // remains valid, and Transform takes the step element itself as input.
        if (!Attribute(document, input, u"href", inputHref) || inputHref.empty()) return false;
        haveInput = true;
        Attribute(document, input, u"idref", inputIdref);
    } else if (Attribute(document, element, u"href", inputHref) && !inputHref.empty()) {
        haveInput = true;
    }
    if (stylesheet != markup::kNoNode) {
        if (!Attribute(document, stylesheet, u"href", stylesheetHref) || stylesheetHref.empty()) return false;
    } else {
        Attribute(document, element, u"stylesheet", stylesheetHref);
    }
    // Something must supply the rules: a stylesheet, embedded add-to-xsl content, or both.
    if (stylesheetHref.empty() && !step.hasAddToXsl) return false;
    bool haveOutputId = false;
    if (output != markup::kNoNode) {
        // An empty href on the output child counts as none, so the path is then derived from the
        // input or the id.
        haveOutputHref = Attribute(document, output, u"href", outputHref) && !outputHref.empty();
        Attribute(document, output, u"media-type", mediaType);
        haveOutputId = Attribute(document, output, u"id", outputId);
    }
    // The step's own id is used only when the output child has no id attribute; an empty id on the
    // child still takes precedence.
    if (!haveOutputId) Attribute(document, element, u"id", outputId);
    // Absent hrefs are empty here and pass, since an empty text has no scheme.
    for (const std::u16string* href : {&inputHref, &stylesheetHref, &outputHref}) {
        if (HasScheme(*href)) {
            step.fault = u"network and URL addresses are not read or written: " + *href;
            return false;
        }
    }

    std::u16string inputPath, stylesheetPath, outputPath;
    if (haveInput) {
        inputPath = HrefToPath(context, inputHref);
        if (inputPath.empty()) return false;
    }
    if (!stylesheetHref.empty()) {
        stylesheetPath = HrefToPath(context, stylesheetHref);
        if (stylesheetPath.empty()) return false;
    }

    // The output kind from the media type, then from the extension.
    if (mediaType == u"text/html") step.kind = XslOutputKind::kHtml;
    else if (mediaType == u"text/xml") step.kind = XslOutputKind::kXml;
    if (haveOutputHref) {
        outputPath = HrefToPath(context, outputHref);
        if (outputPath.empty()) return false;
        const size_t dot = ExtensionDot(outputPath);
        // Extensions that begin with "htm" in any case mean HTML, all others and none at all mean
        // XML. Thus "page.HTM" is HTML, and "report.txt" without a media type is XML.
        const bool html = dot != std::u16string::npos && xmltext::StartsWithNoCase(outputPath.substr(dot + 1), u"htm");
        const XslOutputKind byExtension = html ? XslOutputKind::kHtml : XslOutputKind::kXml;
        // The extension decides only when the media type did not. If both speak they must agree:
        // text/html with "a.xml" is refused.
        if (step.kind == XslOutputKind::kUnknown) step.kind = byExtension;
        else if (step.kind != byExtension) return false;
    } else {
        // Without an output href the default is HTML, and the path is that of the input with its
        // extension exchanged: "text/a.xml" gives "text/a.html".
        if (step.kind == XslOutputKind::kUnknown) step.kind = XslOutputKind::kHtml;
        if (!inputPath.empty()) {
            const size_t dot = ExtensionDot(inputPath);
            outputPath = dot == std::u16string::npos ? inputPath : inputPath.substr(0, dot);
        } else {
            // With neither an output href nor an input file, the id names a file in the cache
            // folder, so it must be a plain file name. The id "list" gives "xslapply-list.html".
            if (outputId.empty() || outputId.find_first_of(u"/\\") != std::u16string::npos ||
                outputId.find(u'\0') != std::u16string::npos || context.cacheFolder.IsEmpty())
                return false;
            outputPath = xmltext::Resolve(context.packagePath, true, Wide(context.cacheFolder) + u"/xslapply-" + outputId);
            if (outputPath.empty()) return false;
        }
        outputPath += step.kind == XslOutputKind::kHtml ? u".html" : u".xml";
    }
    // This happens easily with a derived path: input "a.xml" with the media type text/xml gives
    // "a.xml" again, and the source would be lost.
    if (!inputPath.empty() && outputPath == inputPath) {
        step.fault = u"the output would overwrite the input: " + inputPath;
        return false;
    }
    step.inputPath = Narrowless(inputPath);
    step.inputIdref = Narrowless(inputIdref);
    step.stylesheetPath = Narrowless(stylesheetPath);
    step.outputPath = Narrowless(outputPath);
    step.outputId = Narrowless(outputId);
    return true;
}

// Adds the product first, then dependencies on the input and the stylesheet as far as the step
// names them. Nothing is added when ParseItem fails.
bool XslApplyPlugin::DeclareEntries(const PluginItemContext& context, XmlMakeEntryList& entries) {
    XslStep step;
    if (!ParseItem(context, step)) {
        if (!step.fault.empty()) Log(context, kLogError, step.fault);
        return false;
    }
    if (!step.stylesheetPath.IsEmpty()) {
        stylesheetDeclared_ = true;
        // Only a stylesheet inside the package's folder tree is read.
        if (stylesheetChecked_) {
            // stylesheetChecked_ is only cleared here, never set: after one stylesheet outside the
            // tree or without a valid marker, later steps no longer run the test. The outcome does
            // not fail the step, whose entries are declared either way. Both paths go through
            // RealPath, so that like is compared with like.
            const std::filesystem::path folder = xmltext::RealPath(PackageFolder(context));
            const std::filesystem::path sheet = xmltext::RealPath(AbsoluteNative(Wide(step.stylesheetPath)));
            if (!xmltext::IsWithin(folder, sheet) || !CheckChecksumMarker(step.stylesheetPath)) stylesheetChecked_ = false;
        }
    }
    XmlMakeEntry product;
    product.kind = kProductEntry;
    product.path = step.outputPath;
    product.id = step.outputId;
    product.mediaType = core::String(step.kind == XslOutputKind::kHtml ? u"text/html" : u"text/xml");
    entries.push_back(std::move(product));
    // An idref without a path cannot occur, since ParseItem reads it only from an input child with
    // an href. A step that is its own input declares no input dependency.
    if (!step.inputPath.IsEmpty() || !step.inputIdref.IsEmpty()) {
        XmlMakeEntry dependency;
        dependency.kind = kDependencyEntry;
        dependency.path = step.inputPath;
        dependency.id = step.inputIdref;
        entries.push_back(std::move(dependency));
    }
    if (!step.stylesheetPath.IsEmpty()) {
        XmlMakeEntry dependency;
        dependency.kind = kDependencyEntry;
        dependency.path = step.stylesheetPath;
        entries.push_back(std::move(dependency));
    }
    return true;
}

void XslApplyPlugin::Log(const PluginItemContext& context, int32_t level, const std::u16string& text) {
    host_->Log(this, &context, level, Narrowless(text));
}

void XslApplyPlugin::LogFile(const PluginItemContext& context, const std::u16string& path, int32_t kind) {
    static const char16_t* const kTexts[] = {u"Loaded file: ", u"Loading file: ", u"Saving file: ", u"Saved file: "};
    // The kind is a plain integer here, so it is checked before it indexes the texts, whose order
    // must match the kind constants.
    if (kind < 0 || kind > 3) return;
    Log(context, kLogInfo, kTexts[kind] + path);
}

void XslApplyPlugin::LogParseError(const PluginItemContext& context, const platform::XmlDomDocument& dom,
                                   const std::u16string& name) {
    // The error text holds a line and a position but no file name, so the name is logged in a line
    // of its own before it.
    LogFile(context, name, kLoadingFile);
    const platform::XmlDomParseError& error = dom.ParseError();
    Log(context, kLogError,
        FormatParseError(error.reason, error.errorCode, error.line, error.linepos, error.filepos, error.srcText));
}

void XslApplyPlugin::LogComError(const PluginItemContext& context, const std::u16string& name, uint32_t result) {
    LogFile(context, name, kLoadedFile);
    core::String text;
    // When no text can be made for the result code, only the file line above is logged.
    if (FormatComError(text, platform::HRESULT(result))) Log(context, kLogError, Wide(text));
}

void XslApplyPlugin::LogRefusals(const PluginItemContext& context, platform::XmlDomDocument& dom) {
    for (const std::u16string& line : dom.Refusals()) Log(context, kLogError, line);
    // Cleared once logged, so that a later call for the same document does not repeat the lines.
    dom.ClearRefusals();
}

// Writes an element of the item document as markup that can be parsed on its own. Cut out of its
// surroundings it would lose the namespace declarations of its ancestors, so these are gathered
// first and written into its start tag. The tree is then walked with an explicit stack, so deep
// nesting does not use up the call stack.
std::u16string XslApplyPlugin::ElementMarkup(const PluginItemContext& context, uint32_t element) {
    const markup::XmlParser& document = *context.itemDocument;
    // The declarations in scope: the package element's and the manifest's,
    // then those of the element's ancestors in the item document, nearest
    // last; the element's own are written as its attributes.
    std::map<std::u16string, std::u16string> scope;
    if (context.engine && context.engine->PackageDocument()) {
        const markup::XmlParser& package = *context.engine->PackageDocument();
        // Handle 0 is the document node, so its first element child is the root element. The
        // ancestor walk further down ends at the same handle.
        const uint32_t root = FirstElementChild(package, 0, nullptr);
        if (root != markup::kNoNode) {
            DeclarationsOf(package, root, scope);
            const uint32_t manifest = FirstElementChild(package, root, u"manifest");
            if (manifest != markup::kNoNode) DeclarationsOf(package, manifest, scope);
        }
    }
    std::vector<uint32_t> ancestors;
    for (uint32_t node = document.NodeAt(element).parent; document.IsValidHandle(node) && node != 0;
         node = document.NodeAt(node).parent) {
        ancestors.push_back(node);
    }
    // The climb collected the nearest ancestor first. Going through the list backwards applies the
    // outermost first, so that the nearest overwrites it.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) DeclarationsOf(document, *it, scope);
    std::map<std::u16string, std::u16string> own;
    DeclarationsOf(document, element, own);
    // The element's own declarations are written with its other attributes. Left in `scope` they
    // would appear twice in one start tag, which is not well-formed.
    for (const auto& entry : own) scope.erase(entry.first);

    // Prefixes the fragment uses that nothing declares (the book's own
    // pre-declared ones among them).
    std::vector<uint32_t> walk{element};
    while (!walk.empty()) {
        const uint32_t node = walk.back();
        walk.pop_back();
        const markup::XmlNode& record = document.NodeAt(node);
        if (record.kind != markup::kElementNode && record.kind != markup::kAttributeNode) continue;
        const std::u16string prefix = PrefixOf(document, record);
        // "xmlns" marks a declaration and "xml" is predefined by the XML standard, so neither
        // needs one. A prefix declared only on a deeper element is added as well; that inner
        // declaration still governs its own part of the tree.
        if (!prefix.empty() && prefix != u"xmlns" && prefix != u"xml" && !own.count(prefix) && !scope.count(prefix))
            scope[prefix] = NamespaceOf(document, record.namespacePair);
        if (record.kind != markup::kElementNode) continue;
        for (uint32_t i = 0; i < record.children.Count(); ++i) {
            const uint32_t child = record.children.Get(i);
            if (document.IsValidHandle(child)) walk.push_back(child);
        }
    }

    std::u16string out;
    struct Open {
        uint32_t node;
        // The index of the next child to look at, which lets the walk resume after a nested
        // element is closed.
        uint32_t position;
    };
    const auto qualified = [&](const markup::XmlNode& record, const core::String& local) {
        const std::u16string prefix = PrefixOf(document, record);
        return prefix.empty() ? Wide(local) : prefix + u":" + Wide(local);
    };
    const auto startTag = [&](uint32_t node, bool first) {
        const markup::XmlNode& record = document.NodeAt(node);
        out += u"<" + qualified(record, record.text);
        // Only the outermost element carries the gathered declarations; nested elements inherit
        // them.
        if (first) {
            for (const auto& [prefix, name] : scope) {
                out += prefix.empty() ? u" xmlns=\"" : u" xmlns:" + prefix + u"=\"";
                AppendEscaped(out, name, true);
                out += u"\"";
            }
        }
        for (uint32_t i = 0; i < record.children.Count(); ++i) {
            const uint32_t child = record.children.Get(i);
            // Attributes are kept among the children, so this pass picks them out before the tag
            // is closed; the walk below then finds nothing to write for them.
            if (!document.IsValidHandle(child) || document.NodeAt(child).kind != markup::kAttributeNode) continue;
            const markup::XmlNode& attribute = document.NodeAt(child);
            out += u" " + qualified(attribute, attribute.name) + u"=\"";
            AppendEscaped(out, DecodedText(attribute.text), true);
            out += u"\"";
        }
        out += u">";
    };
    std::vector<Open> stack;
    startTag(element, true);
    stack.push_back(Open{element, 0});
    while (!stack.empty()) {
        Open& open = stack.back();
        const markup::XmlNode& record = document.NodeAt(open.node);
        if (open.position >= record.children.Count()) {
            // An element without content also gets a separate end tag, so it comes out as
            // "<a></a>".
            out += u"</" + qualified(record, record.text) + u">";
            stack.pop_back();
            continue;
        }
        // The position must advance before a child is pushed: push_back may move the stack's
        // storage, after which `open` would no longer be valid.
        const uint32_t child = record.children.Get(open.position++);
        if (!document.IsValidHandle(child)) continue;
        const markup::XmlNode& node = document.NodeAt(child);
        if (node.kind == markup::kTextNode) {
            const std::u16string text = Wide(node.text);
            // A CDATA section is stored with its delimiters and copied unchanged. Other text is
            // decoded and escaped again, so a stored "&lt;" comes out as "&lt;" and not as
            // "&amp;lt;".
            if (text.rfind(u"<![CDATA[", 0) == 0) out += text;
            else AppendEscaped(out, DecodedText(node.text), false);
        } else if (node.kind == markup::kElementNode) {
            startTag(child, false);
            stack.push_back(Open{child, 0});
        }
    }
    return out;
}

// Appends the content of the step's child called `name` to `target`. A step without such a child
// is a success and leaves the target alone. The target must be loaded already, as one without a
// root element is refused.
bool XslApplyPlugin::MergeEmbedded(const PluginItemContext& context, const char16_t* name,
                                   platform::XmlDomDocument& target) {
    const markup::XmlParser& document = *context.itemDocument;
    const markup::XmlNode& record = document.NodeAt(context.stepNode);
    uint32_t found = markup::kNoNode;
    // The search ends at the first match; ParseItem has already refused steps with a second child
    // of that name.
    for (uint32_t i = 0; i < record.children.Count() && found == markup::kNoNode; ++i) {
        const uint32_t child = record.children.Get(i);
        if (document.IsValidHandle(child) && document.NodeAt(child).kind == markup::kElementNode &&
            NameIs(document, child, name))
            found = child;
    }
    if (found == markup::kNoNode) return true;
    std::unique_ptr<platform::XmlDomDocument> scratch = CreateDomDocument();
    if (!scratch) return false;
    // The markup includes the add-to element itself, which gives the fragment the single root that
    // an XML document needs.
    if (!scratch->LoadXml(ElementMarkup(context, found))) {
        LogRefusals(context, *scratch);
        LogParseError(context, *scratch, u"embedded add-to-xml/xsl");
        return false;
    }
    if (!target.HasDocumentElement()) return false;
    return target.AppendChildrenOf(*scratch);
}

// Loads the input, applies the shared stylesheet and replaces the output file. Build must have
// loaded and merged stylesheet_ for this very step beforehand.
bool XslApplyPlugin::Transform(const PluginItemContext& context, const XslStep& step) {
    const std::u16string inputPath = Wide(step.inputPath);
    std::unique_ptr<platform::XmlDomDocument> input = CreateDomDocument();
    if (!input) return false;
    const std::string folder = PackageFolder(context);
    // Set ahead of both ways of loading, so that it already applies while the input is read.
    input->SetRoot(folder);
    if (inputPath.empty()) {
        // The step element serves as input, and its markup already contains an add-to-xml child,
        // so there is no separate merge in this branch.
        if (!input->LoadXml(ElementMarkup(context, context.stepNode), AbsoluteNative(Wide(context.packagePath)))) {
            LogRefusals(context, *input);
            LogParseError(context, *input, u"embedded XML");
            return false;
        }
    } else {
        if (!input->Load(AbsoluteNative(inputPath))) {
            LogRefusals(context, *input);
            LogParseError(context, *input, inputPath);
            return false;
        }
        if (!MergeEmbedded(context, u"add-to-xml", *input)) return false;
    }

    platform::XmlDomResult result;
    platform::XmlDomTransformError error;
    bool ok = input->TransformNode(*stylesheet_, result, error);
    // Logged whether or not the transformation succeeded, since a refusal need not make it fail.
    LogRefusals(context, *input);
    if (!ok) {
        // The description and source are set just for the log call and cleared right after it, so
        // that they cannot turn up with a later error.
        platform::SetErrorInformation(error.description, error.source);
        LogComError(context, inputPath, kTransformFailure);
        platform::ClearErrorInformation();
    } else {
        // FF FE, then the UTF-16 units, written beside the output and put in
        // its place only when something was written.
        uint64_t bytes = 0;
        // `attempted` tells an engine that turned the path down before calling the writer from a
        // writer that ran but produced nothing; the messages below depend on this.
        bool tooLarge = false, attempted = false;
        const bool written = !result.IsEmpty() && context.engine &&
                             context.engine->ReplaceFile(Wide(step.outputPath), [&](const core::String& temp) {
                                 attempted = true;
                                 const std::string path = core::NativePath(temp);
                                 const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
                                 if (fd < 0) return false;
                                 static const char kMark[2] = {'\xFF', '\xFE'};
                                 bool good = WriteAll(fd, kMark, 2) &&
                                             result.WriteUtf16([fd](const char* data, size_t size) {
                                                 return WriteAll(fd, data, size);
                                             }, bytes, tooLarge);
                                 // The close stands on the left so that the descriptor is released
                                 // even when a write has failed.
                                 good = ::close(fd) == 0 && good;
                                 // The mark is not part of `bytes`, so a file that would hold only
                                 // the mark counts as a failure and does not replace the output.
                                 return good && bytes > 0;
                             });
        if (!written) {
            ok = false;
            if (result.IsEmpty() || (attempted && bytes == 0 && !tooLarge))
                Log(context, kLogError, u"the transformation gave an empty result, nothing written: " + Wide(step.outputPath));
            else if (tooLarge)
                Log(context, kLogError, u"the result is larger than 256 MB, nothing written: " + Wide(step.outputPath));
            else
                Log(context, kLogError, u"the output may not be written: " + Wide(step.outputPath));
        }
    }
    if (!ok) {
        // The stylesheet as loaded and merged, for inspection.
        std::string bytes;
        // Also done when the transformation worked but its result could not be written. The
        // outcome of this extra file is ignored, as the step has failed already.
        if (context.engine && stylesheet_->Serialize(bytes)) {
            const std::u16string bad = xmltext::Resolve(context.packagePath, true, Wide(context.cacheFolder) + u"/badxsl.xsl");
            context.engine->ReplaceFile(bad, [&bytes](const core::String& temp) {
                const std::string path = core::NativePath(temp);
                const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) return false;
                const bool good = WriteAll(fd, bytes.data(), bytes.size());
                return ::close(fd) == 0 && good;
            });
        }
        // The name is empty here when the step element itself was the input.
        LogFile(context, inputPath, kLoadedFile);
    }
    return ok;
}

// Runs one step from parsing to the written output. The order is fixed: the stylesheet is loaded,
// then extended with the add-to-xsl content, and only then applied.
bool XslApplyPlugin::Build(const PluginItemContext& context) {
    XslStep step;
    if (!ParseItem(context, step)) {
        if (!step.fault.empty()) Log(context, kLogError, step.fault);
        return false;
    }
    if (!stylesheet_) return false;
    stylesheet_->SetRoot(PackageFolder(context));
    // The document is shared between steps, so lines left from an earlier one are dropped before
    // they could be logged for this step.
    stylesheet_->ClearRefusals();
    const std::u16string stylesheetPath = Wide(step.stylesheetPath);
    if (!stylesheetPath.empty()) {
        if (!stylesheet_->Load(AbsoluteNative(stylesheetPath))) {
            LogRefusals(context, *stylesheet_);
            LogParseError(context, *stylesheet_, stylesheetPath);
            return false;
        }
    } else if (!stylesheet_->LoadXml(DefaultStylesheet(), AbsoluteNative(Wide(context.packagePath)))) {
        LogParseError(context, *stylesheet_, u"");
        return false;
    }
    if (!MergeEmbedded(context, u"add-to-xsl", *stylesheet_)) return false;
    return Transform(context, step);
}

// Looks for "[[CHECKSUM:" followed by eight hexadecimal digits and "]]", and compares the number
// with a CRC-32 over all the bytes. The parameter is a copy because the digits are overwritten on
// the way.
bool CheckChecksumMarkerBytes(std::string bytes) {
    static const char kStart[] = "[[CHECKSUM:";
    constexpr size_t kStartLength = sizeof kStart - 1;
    // 11 characters of start text, 8 digits and 2 brackets make 21; shorter content cannot hold a
    // marker.
    constexpr size_t kLength = kStartLength + 8 + 2;
    if (bytes.size() < kLength) return false;
    size_t at = 0;
    for (;; ++at) {
        at = bytes.find(kStart, at, kStartLength);
        // Once a match would run past the end, any later one would too, so the search can stop.
        if (at == std::string::npos || at + kLength > bytes.size()) return false;
        // The first match with its closing brackets decides. One without them is passed over, and
        // the search resumes one byte further on.
        if (bytes[at + kStartLength + 8] == ']' && bytes[at + kStartLength + 9] == ']') break;
    }
    uint32_t number = 0;
    for (size_t i = at + kStartLength; i < at + kStartLength + 8; ++i) {
        const char c = bytes[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
        else if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
        else return false;
        // Each digit shifts the number by four bits: "0000001F" ends with 1 * 16 + 15 = 31. Eight
        // digits fill the 32 bits exactly. Lower-case letters are refused above.
        number = number * 16 + digit;
        // A checksum cannot cover its own digits, so they count as zero bytes. Whatever creates
        // the marker has to compute over the same form.
        bytes[i] = '\0';
    }
    const core::Crc32 crc;
    // The stored number is the checksum combined with a fixed value, so that value is applied
    // before the comparison. Length and positions are unchanged, since the digits were replaced
    // and not removed.
    return crc.Checksum(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data())) == (number ^ 0x5E19C2A7u);
}

bool CheckChecksumMarker(const core::String& path) {
    const std::string native = AbsoluteNative(Wide(path));
    if (native.empty()) return false;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the
    // regular-file test then refuses it.
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) <= kMaxChecksumFileBytes;
    std::string bytes;
    if (ok) {
        bytes.resize(size_t(info.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // The end of the file before the reported size also fails, so a file that shrank
            // meanwhile is not judged by part of its content.
            if (n <= 0) ok = false;
            else done += size_t(n);
        }
    }
    ::close(fd);
    return ok && CheckChecksumMarkerBytes(std::move(bytes));
}

}  // namespace package
