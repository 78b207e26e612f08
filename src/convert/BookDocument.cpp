#include "convert/BookDocument.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "bookdb/BuildContext.h"
#include "convert/BookBuilder.h"
#include "convert/ConverterMessages.h"
#include "convert/DictionaryMarkup.h"
#include "convert/HtmlVoidElements.h"
#include "core/Encoding.h"
#include "core/Escaping.h"
#include "core/Folders.h"
#include "core/MessageArguments.h"
#include "core/TextStepping.h"
#include "markup/EncodingDetection.h"
#include "markup/MarkupErrors.h"
#include "markup/XmlWriter.h"

namespace convert {

namespace {

// Whether the folded ASCII name is one of the void elements. Asked for
// every element: a name whose length and first letter fit no void element
// is turned away without a comparison.
bool IsVoidFoldedName(const char* folded, int32_t length) {
    constexpr int32_t kLongest = 8;  // "basefont", "isindex"
    if (length < 2 || length > kLongest) return false;
    for (const char16_t* voidName : kHtmlVoidElements) {
        if (voidName[0] != char16_t(uint8_t(folded[0]))) continue;
        int32_t i = 1;
        while (i < length && voidName[i] == char16_t(uint8_t(folded[i]))) ++i;
        if (i == length && voidName[i] == 0) return true;
    }
    return false;
}

// Whether the name is one of the void elements (ASCII case ignored).
bool IsVoidElementName(const core::String& name) {
    constexpr int32_t kLongest = 8;
    char folded[kLongest];
    int32_t length = 0;
    const core::EncodedView view = core::ViewOf(name);
    const int32_t end = std::min(name.RangeEnd(), view.length);
    for (int32_t pos = std::max(name.RangeStart(), 0); pos < end && core::HasCharAt(view, pos);) {
        const int32_t width = core::CharWidthAt(view, pos);
        const uint32_t c = core::FoldAsciiCase(core::DecodeCharAt(view, pos, width));
        if (c >= 0x80 || length == kLongest) return false;
        folded[length++] = char(c);
        pos += width;
    }
    return IsVoidFoldedName(folded, length);
}

// The names (ASCII, folded, without prefix) of the elements that some
// handler of the element chain (BookDocument::FilterElement) acts on even
// when they carry no attribute and hold nothing. A handler that starts to
// act on another name must add it here, or the chain skips it.
constexpr const char* kChainElementNames[] = {
    "a",      "audio",    "button", "font",   "form",   "frameset", "img",     "input",  "key",
    "li",     "link",     "ol",     "option", "pre",    "script",   "section", "select", "slave-frame",
    "source", "style",    "svg",    "textarea", "ul",   "video",
};

// For each first letter, a bit for each length of a chain name.
constexpr std::array<uint32_t, 26> ChainNameShapes() {
    std::array<uint32_t, 26> shapes{};
    for (const char* name : kChainElementNames) {
        uint32_t length = 0;
        while (name[length] != 0) ++length;
        shapes[uint32_t(name[0] - 'a')] |= uint32_t(1) << length;
    }
    return shapes;
}
constexpr std::array<uint32_t, 26> kChainNameShapes = ChainNameShapes();

// Whether a handler of the chain may act on an element of the folded name.
// Prefixed names (with a colon) are left to the handlers.
bool ChainActsOnName(const char* folded, int32_t length) {
    if (length <= 0 || length > 31) return true;
    if (std::memchr(folded, ':', size_t(length))) return true;
    const uint32_t first = uint8_t(folded[0]);
    if (first < 'a' || first > 'z') return false;
    if (!(kChainNameShapes[first - 'a'] & (uint32_t(1) << length))) return false;
    for (const char* name : kChainElementNames) {
        if (std::strlen(name) == size_t(length) && std::memcmp(name, folded, size_t(length)) == 0) return true;
    }
    return false;
}

// Names (folded) that other steps than the handler chain look for in
// pieces of their own: the style scan and the body's loop see the first
// or last node of a piece. An empty element of these names keeps its
// end tag in a piece of its own.
constexpr const char* kUnjoinedElementNames[] = {"body", "entry", "head", "html", "meta", "option", "title"};

// The folded name of an element, end tag or attribute when it has ASCII
// characters only (as EqualsNoCase reads its units) and fits `capacity`;
// else -1.
int32_t FoldAsciiName(const core::String& text, char* folded, int32_t capacity) {
    const int32_t kind = text.Kind();
    if (!text.Buffer() || kind < core::kKindSingleByte || kind > core::kKindMultiByte) return -1;
    const int32_t start = std::clamp(text.RangeStart(), 0, text.Length());
    const int32_t end = std::clamp(text.RangeEnd(), start, text.Length());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.Buffer()) + start;
    const int32_t unit = kind == core::kKindUtf16 ? 2 : 1;
    if ((end - start) % unit != 0) return -1;
    const int32_t length = (end - start) / unit;
    if (length >= capacity) return -1;
    if (unit == 1) {
        for (int32_t i = 0; i < length; ++i) {
            const uint8_t c = bytes[i];
            if (c == 0 || c >= 0x80) return -1;
            folded[i] = char(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        }
        return length;
    }
    for (int32_t i = 0; i < length; ++i) {
        const uint32_t c = uint32_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (c == 0 || c >= 0x80) return -1;
        folded[i] = char(core::FoldAsciiCase(c));
    }
    return length;
}

// The elements that the piecewise parse reads whole: (prefix, name).
constexpr const char16_t* kKeptElements[][2] = {
    {u"tei-ms", u"entry"}, {u"idx", u"entry"},        {nullptr, u"entry"},
    {nullptr, u"textarea"}, {u"zel", u"button"},      {u"zel", u"slave-frame"}, {nullptr, u"script"},
    {u"idx", u"ext-subentry"}, {nullptr, u"pre"},     {nullptr, u"video"},  {nullptr, u"audio"},
    {nullptr, u"svg"},
};

// Where a parse stands in its text, to come back to.
struct TextPlace {
    int32_t cursor = -1;
    uint8_t step = 1;

    static TextPlace Of(const core::TextScanner& text) { return {text.Cursor(), text.Step()}; }
    void RestoreIn(core::TextScanner& text) const {
        text.SetCursor(cursor);
        text.SetStep(step);
        text.ClearWarning();
    }
};

// A Windows-1252 text of ASCII bytes only is, byte for byte, its own UTF-8
// form: it is relabelled instead of being converted through UTF-16, which
// would build two more copies of the whole document.
bool IsAsciiCp1252ForUtf8(const core::String& text, int32_t target) {
    if (target != core::kCodePageUtf8 || text.Kind() != core::kKindSingleByte ||
        text.CodePage() != core::kCodePage1252 || !text.Buffer() || text.Length() <= 0) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.Buffer());
    const size_t n = size_t(text.Length());
    uint8_t any = 0;
    for (size_t i = 0; i < n; ++i) any |= bytes[i];
    return any < 0x80;
}

// A markup file that names no encoding falls back on the system's code
// page, unless its bytes hold UTF-8: an XHTML file is XML, whose text is
// UTF-8 when nothing names another encoding, and an HTML file written where
// text is UTF-8 is UTF-8 too. Any other file keeps the code page it was
// given.
bool IsUndeclaredUtf8(const core::String& text, int32_t detection) {
    return detection == markup::kCharsetMissing && text.CodePage() == markup::kAnsiCodePage &&
           markup::HoldsUndeclaredUtf8(text);
}

// Where the style scan may still find work once the body has started: the
// offset of the last "<" at or after `from` that can open an element named
// "body", "style" or "link" (ASCII case ignored, a prefix allowed), -1 when
// there is none. The test reads name characters after the "<" and any
// blanks (the parser takes no name after a blank) and accepts every name
// that ends in one of the three, so it errs only towards "may": a piece
// that starts after that "<" cannot give the scan an element it acts on.
// One pass over the text, however many pieces it has.
int32_t LastStyleScanTarget(const core::EncodedView& text, int32_t from) {
    const int32_t unit = text.kind == core::kKindUtf16 ? 2 : 1;
    const int32_t n = text.length - (text.length % unit);
    auto unitAt = [&](int32_t p) -> uint32_t {
        return unit == 2 ? uint32_t(text.bytes[p] | (text.bytes[p + 1] << 8)) : text.bytes[p];
    };
    auto isNameChar = [](uint32_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == ':' || c == '-' || c == '.';
    };
    int32_t last = -1;
    for (int32_t p = std::max(from, 0); p + unit <= n; p += unit) {
        if (unit == 1) {
            const void* hit = std::memchr(text.bytes + p, '<', size_t(n - p));
            if (!hit) break;
            p = int32_t(static_cast<const uint8_t*>(hit) - text.bytes);
        } else if (unitAt(p) != '<') {
            continue;
        }
        int32_t q = p + unit;
        while (q + unit <= n && core::IsBlankChar(unitAt(q))) q += unit;
        const int32_t start = q;
        while (q + unit <= n && isNameChar(unitAt(q))) q += unit;
        const int32_t length = (q - start) / unit;
        // The name's last characters, folded.
        char tail[5] = {};
        const int32_t kept = std::min(length, 5);
        for (int32_t i = 0; i < kept; ++i) {
            tail[5 - kept + i] = char(core::FoldAsciiCase(unitAt(q - (kept - i) * unit)));
        }
        const auto endsWith = [&](const char* word, int32_t size) {
            return length >= size && std::memcmp(tail + 5 - size, word, size_t(size)) == 0;
        };
        if (endsWith("body", 4) || endsWith("style", 5) || endsWith("link", 4)) last = p;
    }
    return last;
}

// The key of a name of ASCII characters only (one unit each): its folded
// bytes. False, with a partial key, for any other name.
bool AsciiNameKey(const core::String& name, std::string& key) {
    const int32_t kind = name.Kind();
    if (!name.Buffer() || kind < core::kKindSingleByte || kind > core::kKindMultiByte) return false;
    const int32_t start = std::clamp(name.RangeStart(), 0, name.Length());
    const int32_t end = std::clamp(name.RangeEnd(), start, name.Length());
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.Buffer());
    const int32_t unit = kind == core::kKindUtf16 ? 2 : 1;
    if ((end - start) % unit != 0) return false;
    for (int32_t p = start; p < end; p += unit) {
        const uint32_t c = unit == 2 ? uint32_t(bytes[p] | (bytes[p + 1] << 8)) : bytes[p];
        if (c >= 0x80) return false;
        key.push_back(char(core::FoldAsciiCase(c)));
    }
    return true;
}

// The content of a text node that is a whole CDATA section (the parser
// keeps its markers), escaped as HTML text: its markers mean nothing to the
// book's reader, which would hide the content or read its "<" and "&" as
// markup. False for any other text and for UTF-16 text.
bool EscapedCdataContent(const core::String& text, core::String& html) {
    static constexpr char kOpen[] = "<![CDATA[";
    static constexpr char kClose[] = "]]>";
    constexpr int32_t kOpenLength = 9, kCloseLength = 3;
    if (text.Kind() == core::kKindUtf16 || !text.Buffer() || text.Length() < kOpenLength + kCloseLength) return false;
    const char* bytes = text.Buffer();
    const int32_t length = text.Length();
    if (std::memcmp(bytes, kOpen, kOpenLength) != 0 ||
        std::memcmp(bytes + length - kCloseLength, kClose, kCloseLength) != 0) {
        return false;
    }
    std::string escaped;
    for (int32_t i = kOpenLength; i < length - kCloseLength; ++i) {
        switch (bytes[i]) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += bytes[i];
        }
    }
    html.SetBytesInCodePage(text.CodePage(), int32_t(escaped.size()), escaped.data());
    html.SelectAll();
    return true;
}

}  // namespace

BookDocument::BookDocument(BookBuilder& builder) : builder_(builder), css_(builder.cssSettings, builder.buildContext) {
    css_.SetInputRoot(&builder.inputRoot);
}

BookDocument::~BookDocument() = default;

BookDocument::ElementNameScope::ElementNameScope(BookDocument& document, uint32_t element)
    : document_(document), node_(document.scopeNode_), length_(document.scopeNameLength_) {
    std::memcpy(name_, document.scopeName_, sizeof name_);
    document.scopeNode_ = markup::kNoNode;
    document.scopeNameLength_ = -1;
    if (!document.IsValidHandle(element)) return;
    const markup::XmlNode& n = document.NodeAt(element);
    const bool attribute = n.kind == markup::kAttributeNode;
    if (n.kind != markup::kElementNode && n.kind != markup::kStrayEndTagNode && !attribute) return;
    // A name of ASCII characters only is folded, anything else stays
    // uncached.
    const int32_t length =
        FoldAsciiName(attribute ? n.name : n.text, document.scopeName_, int32_t(sizeof document.scopeName_));
    if (length < 0) return;
    document.scopeNameLength_ = length;
    document.scopeNode_ = element;
}

BookDocument::ElementNameScope::~ElementNameScope() {
    document_.scopeNode_ = node_;
    document_.scopeNameLength_ = length_;
    std::memcpy(document_.scopeName_, name_, sizeof name_);
}

bool BookDocument::NodeNameIs(uint32_t node, const char16_t* name) {
    const markup::XmlNode& n = NodeAt(node);
    return (n.kind == markup::kAttributeNode ? n.name : n.text).EqualsNoCase(name);
}

bool BookDocument::HasPrefixedNameSlow(uint32_t node, const char16_t* prefix, const char16_t* name) {
    const markup::XmlNode& n = NodeAt(node);
    if (n.kind != markup::kElementNode && n.kind != markup::kStrayEndTagNode) return false;
    return NameIs(node, name) && n.HasQualifiedName(*this, n.text, core::String(prefix));
}

bool BookDocument::WriteMarkup(core::FileHandle* output, const core::String& markup) {
    if (markup.IsEmpty() || !output) return true;
    if (output->Write(markup.Buffer(), uint32_t(markup.Length())) == uint32_t(markup.Length())) return true;
    core::ReportFileError(kFileAccessError, Status(), *output);
    return false;
}

// --- Writer callbacks -------------------------------------------------------

bool BookDocument::FilterNode(core::FileHandle* output, uint32_t node) {
    if (!IsValidHandle(node)) return true;
    switch (NodeAt(node).kind) {
        case markup::kAttributeNode:
            return FilterAttribute(output, node);
        case markup::kElementNode:
            return FilterElement(output, node);
        case markup::kTextNode: {
            if (!selectScans_.empty()) OptionTextHandler(node);
            // A CDATA section of the text (not of a script) is written as the
            // text it holds.
            const uint32_t parent = NodeAt(node).parent;
            core::String html;
            if ((IsValidHandle(parent) && (NameIs(parent, u"script") || NameIs(parent, u"style"))) ||
                !EscapedCdataContent(NodeAt(node).text, html)) {
                ReferencedFileHandler(output, node);
                return true;
            }
            if (!html.IsEmpty()) WriteMarkup(output, html);
            return false;
        }
        default:
            ReferencedFileHandler(output, node);
            return true;
    }
}

bool BookDocument::FilterAttribute(core::FileHandle* output, uint32_t attribute) {
    const ElementNameScope scope(*this, attribute);
    if (!IdAttributeHandler(output, attribute) || !LinkHandler(output, attribute) ||
        !ImageAttributeHandler(output, attribute) || !MediaAttributeHandler(output, attribute) ||
        !PageBreakAttributeHandler(attribute)) {
        return false;
    }
    if (NameIs(attribute, u"class")) return false;
    if (NameIs(attribute, u"lang")) builder_.flags |= kBuilderLanguageFlag;
    EventAttributeHandler(output, attribute);
    ReferencedFileHandler(output, attribute);
    return true;
}

bool BookDocument::FilterElement(core::FileHandle* output, uint32_t element) {
    const ElementNameScope scope(*this, element);
    const markup::XmlNode& node = NodeAt(element);
    const bool styled = ComputeStyle(element);
    // An element that never gets an end tag needs no tracking unless it
    // has a style to close.
    // The scope holds the name folded unless it is not ASCII or too long.
    const bool endless = !node.closed && (scopeNode_ == element ? IsVoidFoldedName(scopeName_, scopeNameLength_)
                                                                 : IsVoidElementName(node.text));
    if (styled || !endless) {
        const bool open = PushOpenElement(element, styled, endless);
        if (open) openElements_.Back()->entered = css_.EnterElement(element);
        if (!open && styled) css_.PopStyle();  // a style no element owns would be closed by the wrong end tag
        if (open && styled) WriteMarkup(output, css_.InnermostStyle()->markupBeforeStart);
    }
    // An element without prefix, attributes or content, of a name no
    // handler acts on, passes the chain unchanged (the dictionary handlers
    // act only on prefixed elements).
    if (skipInertElements_ && scopeNode_ == element && NodeAt(element).children.Count() == 0 &&
        subentries.Count() == 0 && shortParts.Count() == 0 && !ChainActsOnName(scopeName_, scopeNameLength_)) {
        const core::String* prefix = Namespaces().PairPrefix(NodeAt(element).namespacePair);
        if (!prefix || prefix->IsEmpty()) return true;
    }
    ListStartHandler(element);
    ListItemHandler(element);
    for (uint32_t i = 0; i < subentries.Count(); ++i) {
        if (uint32_t(subentries.At(i).words[0]) == element) SubentryStartHandler(output, element, subentries.At(i));
    }
    for (uint32_t i = 0; i < shortParts.Count(); ++i) {
        if (uint32_t(shortParts.At(i).words[0]) == element) ShortPartStartHandler(output, element, shortParts.At(i));
    }
    if (!DictionaryEntryHandler(output, element) || !ExtSubentryHandler(output, element) ||
        !DictionaryPartFilter(output, element) || !KeyElementFilter(output, element) ||
        !SlaveFrameHandler(output, element) || !FormHandler(output, element) ||
        !FormControlHandler(output, element) || !FramesetHandler(output, element) ||
        !NamedAnchorHandler(output, element) || !ScriptHandler(output, element) || !PreHandler(element) ||
        !FontStartHandler(output, element) || !ImageAttributeHandler(output, element) ||
        !MediaElementHandler(output, element) || !SvgPictureHandler(output, element)) {
        return false;
    }
    if (NameIs(element, u"style") || NameIs(element, u"link")) {
        // Their content was taken by the style scan.
        markup::XmlNode& dropped = NodeAt(element);
        dropped.outputMark = markup::kWriteNothing;
        for (uint32_t i = 0; i < dropped.children.Count(); ++i) {
            NodeAt(dropped.children.Get(i)).outputMark = markup::kWriteNothing;
        }
        return false;
    }
    if (!MediaSourceFilter(output, element)) return false;
    ReferencedFileHandler(output, element);
    return true;
}

void BookDocument::AfterStartTag(markup::XmlWriter& writer, uint32_t node) {
    if (!IsValidHandle(node)) return;
    const markup::XmlNode& element = NodeAt(node);
    if (element.kind != markup::kElementNode) return;
    const int32_t open = FindOpenElement(node);
    if (open < 0 || open != int32_t(openElements_.Size()) - 1) return;
    core::FileHandle* output = writer.Output();
    if (openElements_.Get(uint32_t(open))->styled && !element.emptyElement) {
        WriteMarkup(output, css_.InnermostStyle()->markupAfterStart);
    }
    // No end tag will come: close it at once.
    if (openElements_.Get(uint32_t(open))->endless) CloseLastOpenElement(output, true, true);
}

bool BookDocument::EndTagPassesHandlers(uint32_t node) {
    if (!skipInertElements_ || scopeNode_ != node || ChainActsOnName(scopeName_, scopeNameLength_)) return false;
    const core::String* prefix = Namespaces().PairPrefix(NodeAt(node).namespacePair);
    return !prefix || prefix->IsEmpty();
}

void BookDocument::BeforeEndTag(core::FileHandle* output, uint32_t node) {
    if (!IsValidHandle(node)) return;
    const ElementNameScope scope(*this, node);
    const markup::XmlNode& n = NodeAt(node);
    const bool passes = n.kind == markup::kElementNode && EndTagPassesHandlers(node);
    if (passes) {
        // Straight to the open element it closes.
    } else if (n.kind == markup::kElementNode) {
        ListEndHandler(node);
        for (uint32_t i = 0; i < shortParts.Count(); ++i) {
            if (uint32_t(shortParts.At(i).words[0]) == node) ShortPartEndHandler(output, node, shortParts.At(i));
        }
        DictionaryEntryEndHandler(output, node);
    } else if (n.kind == markup::kStrayEndTagNode) {
        ListEndHandler(node);
        // The writer lower-cases the names of elements only; an end tag
        // that closes one must match it.
        NodeAt(node).text.ToLowerCase();
    } else {
        return;
    }
    if (!passes) FormEndHandler(output, node);
    int32_t open = -1;
    if (n.kind == markup::kElementNode) {
        open = FindOpenElement(node);
    } else {
        open = FindPendingElement(n.text);
        strayEndMatch_ = open;
    }
    if (open < 0) return;
    CloseOpenElementsAbove(output, open);
    if (openElements_.Get(uint32_t(open))->styled) WriteMarkup(output, css_.InnermostStyle()->markupBeforeEnd);
}

void BookDocument::AfterEndTag(markup::XmlWriter& writer, uint32_t node) {
    if (!IsValidHandle(node)) return;
    const ElementNameScope scope(*this, node);
    const markup::XmlNode& n = NodeAt(node);
    core::FileHandle* output = writer.Output();
    if (n.kind == markup::kElementNode && EndTagPassesHandlers(node)) {
        const int32_t open = FindOpenElement(node);
        if (open >= 0) {
            CloseOpenElementsAbove(output, open);
            CloseLastOpenElement(output, false, true);
        }
        return;
    }
    if (n.kind == markup::kElementNode) {
        PageBreakEndHandler(writer, node);
        ExtSubentryEndHandler(writer, node);
        ExtSubentrySpaceHandler(writer, node);
        DictionaryEntrySpaceHandler(writer, node);
        FontEndHandler(writer, node);
        const int32_t open = FindOpenElement(node);
        if (open >= 0) {
            CloseOpenElementsAbove(output, open);
            CloseLastOpenElement(output, false, true);
        }
    } else if (n.kind == markup::kStrayEndTagNode) {
        if (strayEndMatch_ >= 0 && strayEndMatch_ == int32_t(openElements_.Size()) - 1) {
            CloseLastOpenElement(output, false, true);
        }
        strayEndMatch_ = -1;
    } else {
        return;
    }
    FramesetEndHandler(writer, node);
    if (n.kind == markup::kStrayEndTagNode) FontEndHandler(writer, node);
}

bool BookDocument::JoinsEndTag(uint32_t element) {
    // Read as one piece, the element is closed by its own end tag: the
    // element end-tag handlers (list, short part, dictionary entry, page
    // break, subentry, font, form, frameset) run instead of the stray
    // end tag's, and all of them pass over an unprefixed element whose
    // name is not one of the chain's. Its style and open-element record
    // close the same way either way.
    if (!joinEmptyElements_ || !IsValidHandle(element) || subentries.Count() != 0 || shortParts.Count() != 0) {
        return false;
    }
    const markup::XmlNode& node = NodeAt(element);
    if (node.kind != markup::kElementNode || node.children.Count() != 0) return false;
    char folded[16];
    const int32_t length = FoldAsciiName(node.text, folded, int32_t(sizeof folded));
    if (length <= 0 || IsVoidFoldedName(folded, length) || ChainActsOnName(folded, length)) return false;
    for (const char* name : kUnjoinedElementNames) {
        if (std::strlen(name) == size_t(length) && std::memcmp(name, folded, size_t(length)) == 0) return false;
    }
    const core::String* prefix = Namespaces().PairPrefix(node.namespacePair);
    return !prefix || prefix->IsEmpty();
}

// --- Open elements and their styles ------------------------------------------

bool BookDocument::PushOpenElement(uint32_t node, bool styled, bool endless) {
    const uint32_t index = openElements_.Size();
    if (!openOfNode_.Reserve(node + 1)) return false;
    while (openOfNode_.Size() <= node) *openOfNode_.At(openOfNode_.Size()) = -1;
    OpenElement* open = openElements_.AppendSlot();
    if (!open) return false;
    *open = OpenElement();
    open->node = node;
    open->styled = styled;
    open->endless = endless;
    *openOfNode_.Get(node) = int32_t(index);
    return true;
}

int32_t BookDocument::FindOpenElement(uint32_t node) const {
    if (node >= openOfNode_.Size()) return -1;
    const int32_t index = *openOfNode_.Get(node);
    // The entry may be left over from an earlier piece whose node had the
    // same number: only an attached element of this node counts.
    if (index < int32_t(detachedCount_) || index >= int32_t(openElements_.Size()) ||
        openElements_.Get(uint32_t(index))->node != node) {
        return -1;
    }
    return index;
}

int32_t BookDocument::PendingNameNumber(const core::String& name, bool add) {
    // ASCII letters folded, every other character kept whole: names compare
    // as String::Compare without case compares them, in any encoding.
    nameKey_.clear();
    if (!AsciiNameKey(name, nameKey_)) {
        nameKey_.clear();
        core::AppendFoldedKey(name, nameKey_);
    }
    // Numbers are never taken back: a recent name answers from its slot.
    RecentName& recent = recentNames_[(nameKey_.size() * 31 + (nameKey_.empty() ? 0 : uint8_t(nameKey_[0]))) %
                                      kRecentNames];
    if (recent.number >= 0 && recent.key == nameKey_) return recent.number;
    const auto found = pendingNames_.find(nameKey_);
    int32_t number = -1;
    if (found != pendingNames_.end()) {
        number = found->second;
    } else {
        if (!add) return -1;
        number = int32_t(innermostPending_.Size());
        if (!innermostPending_.Reserve(uint32_t(number) + 1)) return -1;
        *innermostPending_.At(uint32_t(number)) = -1;
        pendingNames_.emplace(nameKey_, number);
    }
    recent.key = nameKey_;
    recent.number = number;
    return number;
}

int32_t BookDocument::FindPendingElement(const core::String& name) {
    if (detachedCount_ == 0) return -1;
    const int32_t number = PendingNameNumber(name, false);
    return number < 0 ? -1 : *innermostPending_.Get(uint32_t(number));
}

void BookDocument::CloseLastOpenElement(core::FileHandle* output, bool beforeEnd, bool afterEnd) {
    if (openElements_.Size() == 0) return;
    const uint32_t index = openElements_.Size() - 1;
    OpenElement* open = openElements_.Back();
    if (open->styled) {
        if (const CssStyleMarkup* style = css_.InnermostStyle()) {
            if (beforeEnd) WriteMarkup(output, style->markupBeforeEnd);
            if (afterEnd) WriteMarkup(output, style->markupAfterEnd);
        }
        css_.PopStyle();
    }
    if (open->entered) css_.LeaveElement();
    if (!selectScans_.empty()) SelectElementClosed(index);
    if (index < detachedCount_) {
        // The innermost detached element of its name: the next lower one
        // of that name takes its place.
        if (open->name >= 0) *innermostPending_.Get(uint32_t(open->name)) = open->below;
        detachedCount_ = index;
    } else if (open->node < openOfNode_.Size()) {
        *openOfNode_.Get(open->node) = -1;
    }
    *open = OpenElement();
    openElements_.SetSize(index);
}

void BookDocument::CloseOpenElementsAbove(core::FileHandle* output, int32_t index) {
    while (int32_t(openElements_.Size()) > index + 1) CloseLastOpenElement(output, true, true);
}

void BookDocument::DetachOpenElements(core::FileHandle* output) {
    // Only the elements this piece opened are attached: the detached ones
    // below them are never visited again.
    // An element left open inside a piece lost its end tag with the piece.
    for (uint32_t i = detachedCount_; i < openElements_.Size(); ++i) {
        const OpenElement* open = openElements_.Get(i);
        if (IsValidHandle(open->node) && NodeAt(open->node).parent != 0) {
            CloseOpenElementsAbove(output, int32_t(i) - 1);
            break;
        }
    }
    for (uint32_t i = detachedCount_; i < openElements_.Size(); ++i) {
        OpenElement* open = openElements_.Get(i);
        if (open->node < openOfNode_.Size()) *openOfNode_.Get(open->node) = -1;
        // Its name is taken once, as a number shared by every element of
        // that name.
        open->name = IsValidHandle(open->node) ? PendingNameNumber(NodeAt(open->node).text, true) : -1;
        open->below = -1;
        if (open->name >= 0) {
            int32_t& innermost = *innermostPending_.Get(uint32_t(open->name));
            open->below = innermost;
            innermost = int32_t(i);
        }
        open->node = markup::kNoNode;
    }
    detachedCount_ = openElements_.Size();
}

// --- Loading ----------------------------------------------------------------

bool BookDocument::ConvertEncoding(const core::String& path, core::TextScanner& text, int32_t* detected,
                                   int32_t target, LoadedText* earlier) {
    core::String extension(path);
    extension.SelectExtension(false);
    if (extension.EqualsNoCase(u"html") || extension.EqualsNoCase(u"htm") || extension.EqualsNoCase(u"xml") ||
        extension.EqualsNoCase(u"xhtml")) {
        documentKind = kDocumentHtml;
    } else if (extension.EqualsNoCase(u"asp")) {
        documentKind = kDocumentAsp;
    } else {
        documentKind = markupByMediaType ? kDocumentHtml : kDocumentText;
    }
    fileName = path;

    // A filter would have changed the bytes read: only an unfiltered load
    // can stand in for one.
    std::unique_ptr<core::FileFilter> filter(CreateFileFilter());
    if (earlier && earlier->loaded && !filter) {
        path.TakeLoadedText(text, earlier->text, earlier->codePage);
        earlier->loaded = false;
    } else if (!builder_.inputRoot.Admits(path)) {
        // Outside the input root: reported as a file that cannot be read.
        text.SetSourceNameSlot(core::PutMessageArgument(path, 1));
        text.ClearErrors();
        core::ReportError(kCoreFileAccessError, text.Status(), text.SourceNameSlot());
        return false;
    } else if (!path.LoadTextFile(text, filter.release())) {
        // Named with its reason by the load; there is nothing to convert.
        return false;
    }
    const int32_t detection = markup::DetectTextEncoding(documentKind == kDocumentHtml ? 0 : documentKind, text);
    if (documentKind == kDocumentHtml && IsUndeclaredUtf8(text, detection)) {
        text.SetCodePage(core::kCodePageUtf8);
    }
    if (detected) *detected = text.CodePage();
    if (text.IsMalformedUtf8()) {
        core::ReportError(kInvalidUtf8Error, Status(), text.SourceNameSlot());
        return false;
    }
    if (text.LastError() == 0) {
        text.SelectAll();
        if (!core::DecodeNumericReferences(text)) core::ReportError(kEncodingConversionError, Status());
    }
    if (text.LastError() == 0 && target != -1 && target != text.CodePage()) {
        if (IsAsciiCp1252ForUtf8(text, target)) {
            text.SetCodePage(core::kCodePageUtf8);
        } else if (!text.ToUtf16()) {
            core::ReportError(kEncodingConversionError, Status());
            return false;
        }
        if (target == 1252) {
            text.SelectAll();
            if (core::ToCp1252WithReferences(text)) core::ReportInfo(kEntitiesIntroducedInfo, Status());
        } else if (!text.ConvertToCodePage(target)) {
            core::ReportError(kEncodingConversionError, Status());
        }
    }
    text.Rewind();
    return text.LastError() == 0;
}

bool BookDocument::ResolveStyleSheetPath(const core::String& href, core::String& path) {
    core::String decoded(href);
    decoded.ToUtf16();
    core::DecodeCharacterReferences(decoded);
    core::DecodeUrlPath(decoded, path);
    fileName.ResolvePath(path, true);
    core::String extension(path);
    extension.SelectExtension(false);
    if (extension.EqualsNoCase(u"css") && core::IsNonEmptyFile(path) && builder_.inputRoot.Admits(path)) return true;
    // A book often names its one style sheet wrongly: take the folder's
    // only sheet.
    core::String pattern(fileName);
    pattern.ToUtf16();
    pattern.SelectFolder(true);
    pattern.CropToRange();
    pattern.AppendWide(u"*.css");
    core::Stack<core::String> found;
    if (!core::FindFiles(pattern, found) || found.Count() != 1) return false;
    path = found.Get(0);
    return builder_.inputRoot.Admits(path);
}

// --- Conversion -------------------------------------------------------------

bool BookDocument::PullPiece(core::TextScanner& text) {
    const int32_t before = text.Cursor();
    if (Parse(text)) return false;
    if (text.Cursor() != before) return true;
    // A piece that consumed nothing would be parsed again and again.
    core::ReportError(markup::kXmlParserError, Status());
    ClearNodes();
    return false;
}

void BookDocument::AddKeptElementNames() {
    // Made once for every document of the program.
    static const markup::KeptNameSet* const kept = [] {
        static markup::KeptNameSet names;
        for (const auto& element : kKeptElements) names.Add(element[0], element[1]);
        return &names;
    }();
    ShareKeptElementNames(kept);
}

void BookDocument::TakeLinkElement(uint32_t linkNode, int32_t sourceCodePage, int32_t textCodePage,
                                   bookdb::BuildContext* buildContext) {
    core::String rel, type, href;
    // A link without a type names a style sheet in CSS; any other type
    // named keeps the sheet out.
    const bool typed = GetAttributeValue(linkNode, core::String(u"type"), type, true);
    if (!GetAttributeValue(linkNode, core::String(u"rel"), rel, true) || !rel.EqualsNoCase(u"stylesheet") ||
        (typed && !type.EqualsNoCase(u"text/css")) ||
        !GetAttributeValue(linkNode, core::String(u"href"), href, false) || href.IsEmpty()) {
        return;
    }
    core::String path;
    if (ResolveStyleSheetPath(href, path)) {
        css_.LoadFile(path, sourceCodePage, textCodePage);
    } else {
        // The book is built without the sheet's formatting: the user hears so.
        core::ReportInfo(kCssFileNotFoundInfo, css_.Status(), core::PutMessageArgument(path, 2));
    }
    if (buildContext) {
        const uint32_t attribute = FindAttribute(linkNode, core::String(u"href"));
        buildContext->AddReferencedFile(bookdb::kSourceCss, int32_t(NodeAt(attribute).sourceStart),
                                        bookdb::kReferenceMarkup, href);
    }
}

void BookDocument::TakeStyleElement(core::TextScanner& text, bookdb::BuildContext* buildContext, uint32_t styleNode) {
    // The CSS text starts at the cursor, just past the start tag's ">"; the
    // node's end is only the end of its name, which is the ">" alone when
    // the tag has no attributes (with attributes, the CSS text began with
    // them and its first rule set was lost).
    uint32_t cssStart = NodeAt(styleNode).sourceEnd;
    const uint32_t unit = text.Kind() == core::kKindUtf16 ? 2 : 1;
    if (text.Cursor() > int32_t(cssStart) && text.Cursor() <= text.Length()) {
        cssStart = uint32_t(text.Cursor());
    } else if (cssStart < uint32_t(text.Length()) && text.Buffer()[cssStart] == '>') {
        cssStart += unit;
    }
    int32_t cssEnd = -1;
    ClearNodes();
    for (;;) {
        const TextPlace before = TextPlace::Of(text);
        const int32_t lineBefore = LineCounter();
        if (!PullPiece(text) || NodeCount() < 2) break;
        const markup::XmlNode& last = NodeAt(NodeCount() - 1);
        const uint32_t lastNode = NodeCount() - 1;
        if (last.kind == markup::kStrayEndTagNode && NameIs(lastNode, u"style")) {
            cssEnd = int32_t(last.sourceStart);
        } else if (last.kind == markup::kStrayEndTagNode &&
                   (NameIs(lastNode, u"head") || NameIs(lastNode, u"body") || NameIs(lastNode, u"html"))) {
            cssEnd = int32_t(last.sourceStart);
            core::ReportInfo(kStyleNotClosedInfo, Status(), core::PutMessageArgument(fileName, 2));
        } else if (last.kind == markup::kElementNode && NameIs(lastNode, u"body")) {
            cssEnd = int32_t(last.sourceStart);
            core::ReportInfo(kStyleNotClosedInfo, Status(), core::PutMessageArgument(fileName, 2));
            before.RestoreIn(text);  // the scan loop is to see the body
            SetLineCounter(lineBefore);
        }
        if (cssEnd >= 0) break;
        ClearNodes();
    }
    if (cssEnd <= int32_t(cssStart)) return;
    core::String cssText;
    cssText.SetBytesInCodePage(text.CodePage(), cssEnd - int32_t(cssStart), text.Buffer() + cssStart);
    if (cssText.IsBlank()) return;
    if (buildContext) buildContext->SetBaseOffset(int32_t(cssStart));
    css_.ParseText(std::move(cssText));
    if (buildContext) buildContext->SetBaseOffset(0);
}

bool BookDocument::CollectStyles(core::TextScanner& text, core::FileHandle& output, int32_t sourceCodePage,
                                 bookdb::BuildContext* buildContext, bool writeBodyTag) {
    if (text.LastError() != 0) return false;
    BeginParse(markup::kParsePull);
    AddKeptElementNames();
    css_.SetBasePath(fileName);
    css_.AddDefaultRules(text.CodePage());

    // Scan: the style sheets of the whole text, and where the body starts.
    bool bodyFound = false;
    TextPlace bodyStart;
    int32_t bodyLine = 1;  // the line counter where the body starts, for the body's parse
    // Once the body has started, the scan acts only on body, style and link
    // elements: past the last place one can start, the pieces would be
    // parsed for nothing (the body's parse reads them anyway), so the scan
    // ends there.
    int32_t lastTarget = -1;
    for (;;) {
        const TextPlace before = TextPlace::Of(text);
        if (bodyFound && before.cursor > lastTarget) break;
        const int32_t lineBefore = LineCounter();
        if (!PullPiece(text)) break;
        const uint32_t first = NodeCount() > 1 ? 1 : markup::kNoNode;
        if (first != markup::kNoNode && NodeAt(first).kind == markup::kElementNode) {
            if (NameIs(first, u"body")) {
                if (!bodyFound) lastTarget = LastStyleScanTarget(core::ViewOf(text), text.Cursor());
                bodyStart = before;
                bodyLine = lineBefore;
                bodyFound = true;
                // The body is parsed with the declarations in force here.
                Namespaces().SetMark();
            } else if (NameIs(first, u"meta") && !bodyFound) {
                core::String name, content;
                if (buildContext && GetAttributeValue(first, core::String(u"name"), name, true) &&
                    name.EqualsNoCase(u"cover") && GetAttributeValue(first, core::String(u"content"), content, false)) {
                    const uint32_t attribute = FindAttribute(first, core::String(u"content"));
                    buildContext->AddReferencedFile(bookdb::kSourceImage, int32_t(NodeAt(attribute).sourceStart),
                                                    bookdb::kReferenceMarkup, content);
                }
            } else if (NameIs(first, u"link")) {
                TakeLinkElement(first, sourceCodePage, text.CodePage(), buildContext);
            } else if (NameIs(first, u"style")) {
                TakeStyleElement(text, buildContext, first);
            }
        }
        ClearNodes();
    }
    ClearNodes();
    foldedForms.Clear();  // the body's parse reads the entries again
    AddKeptElementName(nullptr, core::String(u"style"));

    if (Status().lastError == markup::kCancelledError) return false;
    if (!bodyFound) {
        // Named: a book of many files stops here.
        core::ReportError(kNoBodyError, Status(), core::PutMessageArgument(fileName, 2));
        return false;
    }

    // The body's start tag, from a fresh parse state.
    const core::ReportStatus kept = Status();
    Reset();
    Status() = kept;
    SetMode(markup::kParsePull);
    bodyStart.RestoreIn(text);
    SetLineCounter(bodyLine);
    Parse(text);
    markup::XmlWriter writer(&Status(), &output, core::String(), text.CodePage(), kBookWriterOptions);
    writer.SetAtSpace(false);
    if (writeBodyTag) {
        WriteNode(writer, 0, false);
        DetachOpenElements(&output);
    } else if (NodeCount() > 1 && NodeAt(1).kind == markup::kElementNode && NameIs(1, u"body")) {
        // The start tag is not written, but an "id" or "name" on it is still
        // an anchor: at the document's start, where a link to the file lands.
        NamedAnchorHandler(&output, 1);
    }
    ClearNodes();
    writer.SetAtSpace(true);  // leading white space of the body collapses
    Namespaces().RestoreMark();

    // Elements left out with their content, up to their own end tag (the
    // elements of that name opened inside count towards it; the body's end
    // ends them too): a "nav" with a "hidden" attribute (the landmarks and
    // page lists of EPUB navigation documents), and inside "math" an
    // "annotation" or "annotation-xml" (a formula's source, which no
    // MathML reader shows, and a reader without MathML would show beside
    // the formula's text; the formula's end ends it too). No other element
    // is left out: a hidden footnote is what a link to it shows.
    const char16_t* skipped = nullptr;
    bool skippedAnnotation = false;
    uint32_t skippedOpen = 0;
    uint32_t mathOpen = 0;
    static const core::String kHidden(u"hidden");
    while (Status().lastError != markup::kCancelledError) {
        if (!PullPiece(text)) break;
        const uint32_t first = NodeCount() > 1 ? 1 : markup::kNoNode;
        if (first != markup::kNoNode && NodeAt(first).kind == markup::kStrayEndTagNode && NameIs(first, u"body")) {
            break;
        }
        if (first != markup::kNoNode) {
            const markup::XmlNode& piece = NodeAt(first);
            const bool element = piece.kind == markup::kElementNode;
            const bool opens = element && !piece.closed;
            const bool ends = piece.kind == markup::kStrayEndTagNode;
            // The piece's name is folded once for the checks below.
            const ElementNameScope scope(*this, first);
            const bool math = (element || ends) && NameIs(first, u"math");
            if (skippedOpen != 0 && !(skippedAnnotation && ends && math)) {
                if (NameIs(first, skipped)) {
                    if (opens) ++skippedOpen;
                    if (ends) --skippedOpen;
                }
                ClearNodes();
                continue;
            }
            skippedOpen = 0;
            if (math && opens) ++mathOpen;
            if (math && ends && mathOpen != 0) --mathOpen;
            skipped = nullptr;
            skippedAnnotation = element && mathOpen != 0 &&
                                (NameIs(first, u"annotation") || NameIs(first, u"annotation-xml"));
            if (skippedAnnotation) skipped = NameIs(first, u"annotation") ? u"annotation" : u"annotation-xml";
            if (element && NameIs(first, u"nav") && FindAttribute(first, kHidden) != markup::kNoNode) skipped = u"nav";
            if (skipped) {
                skippedOpen = opens ? 1 : 0;
                ClearNodes();
                continue;
            }
        }
        for (uint32_t i = 1; i < NodeCount(); ++i) {
            markup::XmlNode& n = NodeAt(i);
            if (n.kind == markup::kDirectiveNode) n.outputMark = markup::kWriteNothing;
        }
        // The end tag of a dictionary element whose start tag was dropped
        // (it came in a piece of its own) closes it without being written.
        if (first != markup::kNoNode && IsDroppedDictionaryEndTag(*this, first, builder_.indexSet != nullptr)) {
            BeforeEndTag(&output, first);
            AfterEndTag(writer, first);
            NodeAt(first).outputMark = markup::kWriteNothing;
        }
        WriteNode(writer, 0, false);
        DetachOpenElements(&output);
        ClearNodes();
    }
    ClearNodes();
    // Styles still open would spill into whatever follows the body.
    CloseOpenElementsAbove(&output, -1);
    // Nor does a section span into the next file.
    if (topLevel) {
        const int64_t end = BookBuilder::StreamPosition(output);
        builder_.CloseOpenSections(end < 0 ? 0 : uint32_t(end));
    }

    if (text.LastWarning() == core::kEndOfTextWarning) text.ClearWarning();
    if (output.Write(" ", 1) != 1) core::ReportFileError(kFileAccessError, Status(), output);
    return true;
}

bool BookDocument::WriteNodeChildren(uint32_t node, core::FileHandle& output) {
    markup::XmlWriter writer(&Status(), &output, core::String(), -1, kBookWriterOptions);
    const markup::XmlNode& parent = NodeAt(node);
    for (uint32_t i = 0; i < parent.children.Count(); ++i) {
        const uint32_t child = parent.children.Get(i);
        if (NodeAt(child).kind != markup::kAttributeNode) WriteNode(writer, child, false);
    }
    return Status().lastError == 0;
}

void StripUrlQuery(core::String& text) {
    // UTF-16 and UTF-8 texts: the search below, character by character
    // without building a pattern (every link of a document comes here).
    if ((text.Kind() == core::kKindUtf16 && text.CodePage() == core::kCodePageUtf16) ||
        (text.Kind() == core::kKindMultiByte && text.CodePage() == core::kCodePageUtf8)) {
        text.Rewind();
        const core::EncodedView view = core::ViewOf(text);
        for (int32_t pos = 0; core::HasCharAt(view, pos);) {
            const int32_t width = core::CharWidthAt(view, pos);
            uint32_t c = 0;
            if (view.kind == core::kKindUtf16) {
                char16_t unit;
                std::memcpy(&unit, view.bytes + pos, 2);
                c = unit;
            } else {
                c = view.bytes[pos] < 0x80 ? view.bytes[pos] : core::DecodeCharAt(view, pos, width);
            }
            if (c == u'?') {
                text.SetRange(0, pos);
                text.CropToRange();
                return;
            }
            pos += width;
        }
        core::ReportWarning(core::kEndOfTextWarning, text.Status());
        text.SelectAll();
        return;
    }
    core::String mark(u"?");
    mark.MatchEncoding(text);
    text.Rewind();
    text.Find(mark, true);
    if (text.RangeIsEmpty()) {
        text.SelectAll();
        return;
    }
    text.SetRange(0, text.RangeStart());
    text.CropToRange();
}

}  // namespace convert
