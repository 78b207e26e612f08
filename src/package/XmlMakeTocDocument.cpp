#include "package/XmlMakeTocDocument.h"

#include <algorithm>
#include <cstring>

#include "core/Encoding.h"
#include "core/Escaping.h"
#include "core/TextScanner.h"
#include "markup/EncodingDetection.h"
#include "markup/XmlParser.h"
#include "markup/XmlWriter.h"
#include "package/NodeNames.h"
#include "package/XmlMakeText.h"
#include "package/XmlMakeTocPlugin.h"

namespace package {

using xmltext::Wide;

namespace {

bool Unsettled(const core::String& text) {
    return text.CodePage() == core::kCodePageUnset || text.CodePage() == core::kCodePageRaw;
}

// Settles the code page of text read without a byte-order mark: the meta
// charset, else the XML declaration's encoding, else UTF-8 for a document
// with an XML declaration, else UTF-8 when the bytes hold it and nothing
// named an unknown charset (as the book's reading of the document), else
// Windows-1252.
void SettleEncoding(core::TextScanner& text) {
    core::TextScanner scan;
    scan.TakeOver(text);
    scan.SetCodePage(core::kCodePageRaw);
    markup::XmlParser scratch;
    bool unknownCharset = false;
    for (const int32_t mode : {markup::kParseHtmlCharset, markup::kParseXmlEncoding, markup::kParseProlog}) {
        scratch.Reset();
        scratch.Status().silent = true;
        scratch.SetMode(mode);
        scan.Rewind();
        scratch.Parse(scan);
        if (scratch.Status().lastWarning == markup::kCharsetUnsupported) unknownCharset = true;
        if (mode == markup::kParseProlog) {
            for (uint32_t node = 0; node < scratch.NodeCount(); ++node) {
                const markup::XmlNode& directive = scratch.NodeAt(node);
                if (directive.kind == markup::kDirectiveNode && directive.text.StartsWithNoCase(u"?xml")) {
                    scan.SetCodePage(core::kCodePageUtf8);
                    break;
                }
            }
        }
        if (!Unsettled(scan)) break;
    }
    if (Unsettled(scan)) {
        const bool utf8 = !unknownCharset && markup::HoldsUndeclaredUtf8(scan);
        scan.SetCodePage(utf8 ? core::kCodePageUtf8 : core::kCodePage1252);
    }
    text.TakeOver(scan);
    text.Rewind();
}

// The UTF-8 bytes of a String's range; empty when it cannot be converted.
std::string Utf8Of(const core::String& text) {
    core::String copy;
    names::CopyValue(text, copy);
    copy.SetSilent(true);
    if (copy.IsEmpty()) return {};
    if (!(copy.Kind() == core::kKindMultiByte && copy.CodePage() == core::kCodePageUtf8) &&
        !copy.ConvertToCodePage(core::kCodePageUtf8))
        return {};
    return std::string(copy.Buffer(), size_t(copy.Length()));
}

std::string Utf8Of(const std::u16string& text) { return Utf8Of(xmltext::Narrowless(text)); }

// The heading's text: every text below it, character references decoded.
std::string TitleOf(markup::XmlParser& document, uint32_t element) {
    core::String text;
    if (!document.GetInnerText(element, text, -1, false)) return {};
    text.SetSilent(true);
    if (!text.ToUtf16()) return {};
    text.SelectAll();
    core::DecodeCharacterReferences(text);
    text.SelectAll();
    return Utf8Of(text);
}

// The parse loop's own character classes: blanks, and the ASCII name
// characters (anything else is no name character).
bool IsBlankUnit(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsNameStartUnit(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool IsNameUnit(uint32_t c) { return IsNameStartUnit(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The start tag of an element read again from the text: where its name
// ends and where its attributes lie (byte offsets).
struct TagAttribute {
    int32_t nameStart = 0;
    int32_t nameEnd = 0;
    int32_t valueStart = -1;  // -1: no "=" and value
    int32_t valueEnd = -1;
    int32_t end = 0;  // past the closing quote
};

// Reads a start tag the way the parse loop reads it (names, "=", quoted
// values ending at their quote or at ">", unquoted ones at a blank or ">",
// any other character passed over), so that the positions it finds are
// those of the parsed attributes. A quoted value runs on past a ">" to its
// quote, as in the parse, when no "<" comes first and the quote is
// followed by the end, a ">", a "/" or a blank.
class StartTagReader {
public:
    explicit StartTagReader(const core::String& text)
        : bytes_(reinterpret_cast<const uint8_t*>(text.Buffer())), length_(text.Length()) {
        if (text.Kind() == core::kKindUtf16) {
            width_ = 2;
        } else if (text.Kind() == core::kKindMultiByte && text.CodePage() != core::kCodePageUtf8) {
            // Trail bytes of these code pages may look like ASCII.
            leadBytes_.Init(text.CodePage());
            multiByte_ = true;
        }
    }

    uint32_t At(int32_t p) const {
        if (p < 0 || p + width_ > length_) return 0xFFFFFFFF;
        return width_ == 2 ? uint32_t(bytes_[p] | (bytes_[p + 1] << 8)) : uint32_t(bytes_[p]);
    }
    int32_t Width() const { return width_; }
    // The bytes of the character at p.
    int32_t CharWidth(int32_t p) const {
        if (multiByte_ && p >= 0 && p < length_ && bytes_[p] >= 0x80) return 1 + leadBytes_.TrailCount(bytes_[p]);
        return width_;
    }

    // Whether the quote closes at or after p before any "<", followed by
    // the end, a ">", a "/" or a blank.
    bool QuoteClosesBeforeTag(int32_t p, uint32_t quote) const {
        for (; p < length_; p += CharWidth(p)) {
            const uint32_t c = At(p);
            if (c == '<') return false;
            if (c != quote) continue;
            const int32_t next = p + CharWidth(p);
            if (next >= length_) return true;
            const uint32_t after = At(next);
            return after == '>' || after == '/' || IsBlankUnit(after);
        }
        return false;
    }

    // False when no start tag can be read at `start`.
    bool Read(int32_t start, int32_t& nameStart, int32_t& nameEnd, std::vector<TagAttribute>& attributes) const {
        attributes.clear();
        if (At(start) != '<') return false;
        int32_t p = SkipBlanks(start + width_);
        nameStart = p;
        if (!IsNameStartUnit(At(p))) return false;
        while (IsNameUnit(At(p))) p += width_;
        nameEnd = p;
        while (true) {
            p = SkipBlanks(p);
            if (p >= length_) return false;
            const uint32_t c = At(p);
            if (IsNameStartUnit(c)) {
                TagAttribute attribute;
                attribute.nameStart = p;
                while (IsNameUnit(At(p))) p += width_;
                attribute.nameEnd = attribute.end = p;
                p = SkipBlanks(p);
                if (At(p) == '=') {
                    p = SkipBlanks(p + width_);
                    const uint32_t quote = At(p);
                    if (quote == '"' || quote == '\'') {
                        p += width_;
                        attribute.valueStart = p;
                        while (p < length_ && At(p) != quote && At(p) != '>') p += CharWidth(p);
                        if (At(p) == '>' && QuoteClosesBeforeTag(p, quote)) {
                            while (At(p) != quote) p += CharWidth(p);
                        }
                        attribute.valueEnd = std::min(p, length_);
                        if (At(p) == quote) p += width_;
                    } else {
                        attribute.valueStart = p;
                        while (p < length_ && !IsBlankUnit(At(p)) && At(p) != '>') p += CharWidth(p);
                        attribute.valueEnd = std::min(p, length_);
                    }
                    attribute.end = std::min(p, length_);
                }
                attributes.push_back(attribute);
            } else if (c == '>') {
                return true;
            } else if (c == '/') {
                p = SkipBlanks(p + width_);
                if (At(p) == '>') return true;
                p += CharWidth(p);
            } else {
                p += CharWidth(p);
            }
        }
    }

    // Whether the name in [start, end) has the local part "id".
    bool IsIdName(int32_t start, int32_t end) const {
        int32_t local = start;
        for (int32_t p = start; p < end; p += width_) {
            if (At(p) == ':') local = p + width_;
        }
        if (end - local != 2 * width_) return false;
        return (At(local) | 0x20) == 'i' && (At(local + width_) | 0x20) == 'd';
    }

    // Whether the value in [start, end) begins with the ASCII text.
    bool StartsWithAscii(int32_t start, int32_t end, const char* text) const {
        if (start < 0) return false;
        for (int32_t p = start; *text; ++text, p += width_) {
            if (p >= end || At(p) != uint32_t(uint8_t(*text))) return false;
        }
        return true;
    }

    // The first position at or after p that is not a blank.
    int32_t SkipBlanks(int32_t p) const {
        while (p < length_ && IsBlankUnit(At(p))) p += width_;
        return p;
    }

private:
    const uint8_t* bytes_;
    int32_t length_;
    int32_t width_ = 1;
    bool multiByte_ = false;
    core::LeadByteTable leadBytes_;
};

// One change of an element's id.
struct AnchorChange {
    uint32_t element;
    std::u16string anchor;  // empty: the generated id goes
};

// One edit of the bytes: [start, end) becomes `text` (ASCII).
struct ByteEdit {
    int32_t start;
    int32_t end;
    std::string text;
};

class HeadingWalk {
public:
    HeadingWalk(markup::XmlParser& document, const std::vector<TocLevel>& levels, const std::string& href,
                TocDocumentResult& out)
        : document_(document), href_(href), out_(out) {
        for (const TocLevel& level : levels) {
            Level folded;
            std::u16string tag = Wide(level.tag);
            const size_t colon = tag.rfind(u':');
            if (colon != std::u16string::npos) tag.erase(0, colon + 1);
            folded.tag = xmltext::FoldAscii(tag);
            folded.attribute = Wide(level.attribute);
            folded.value = xmltext::FoldAscii(Wide(level.value));
            levels_.push_back(std::move(folded));
        }
    }

    void Run() {
        struct Frame {
            uint32_t node;
            uint32_t next;
        };
        std::vector<Frame> stack{{0, 0}};
        while (!stack.empty()) {
            const uint32_t container = stack.back().node;
            const uint32_t index = stack.back().next++;
            const markup::XmlNode& record = document_.NodeAt(container);
            if (index >= record.children.Count()) {
                stack.pop_back();
                continue;
            }
            const uint32_t child = record.children.Get(index);
            if (!document_.IsValidHandle(child) || document_.NodeAt(child).kind != markup::kElementNode) continue;
            Visit(child);
            // Script and style hold no markup, whatever the parse made of them.
            const core::String& name = document_.NodeAt(child).text;
            if (!names::IsAscii(name, u"script") && !names::IsAscii(name, u"style")) stack.push_back({child, 0});
        }
        while (open_ > 0) CloseItem();
    }

    std::vector<AnchorChange>& Changes() { return changes_; }

private:
    struct Level {
        std::u16string tag;        // folded
        std::u16string attribute;  // as given
        std::u16string value;      // folded
    };

    bool Matches(const Level& level, uint32_t element, const std::u16string& name) {
        if (!level.tag.empty() && xmltext::FoldAscii(name) != level.tag) return false;
        if (level.attribute.empty()) return true;
        const uint32_t attribute = FindAttribute(element, level.attribute);
        if (attribute == markup::kNoNode) return false;
        if (level.value.empty()) return true;
        core::String value;
        names::CopyValue(document_.NodeAt(attribute).text, value);
        value.SetSilent(true);
        core::ConvertXmlEscapes(value, false);
        value.SelectAll();
        return xmltext::FoldAscii(Wide(value)) == level.value;
    }

    uint32_t FindAttribute(uint32_t element, const std::u16string& name) {
        const markup::XmlNode& record = document_.NodeAt(element);
        for (uint32_t i = 0; i < record.children.Count(); ++i) {
            const uint32_t child = record.children.Get(i);
            if (!document_.IsValidHandle(child)) continue;
            const markup::XmlNode& attribute = document_.NodeAt(child);
            if (attribute.kind == markup::kAttributeNode && xmltext::EqualsNoCase(Wide(attribute.name), name))
                return child;
        }
        return markup::kNoNode;
    }

    void Visit(uint32_t element) {
        const std::u16string name = Wide(document_.NodeAt(element).text);
        const size_t tries = std::min(levels_.size(), size_t(open_) + 1);
        size_t matched = 0;
        for (size_t n = 0; n < tries && matched == 0; ++n) {
            if (Matches(levels_[n], element, name)) matched = n + 1;
        }
        std::u16string own;
        const uint32_t idNode = names::AttributeOf(document_, element, u"id");
        if (idNode != markup::kNoNode) {
            core::String value;
            names::CopyValue(document_.NodeAt(idNode).text, value);
            value.SetSilent(true);
            core::ConvertXmlEscapes(value, false);
            value.SelectAll();
            own = Wide(value);
        }
        const bool generated = own.compare(0, 8, kTocAnchorPrefix) == 0;
        if (matched == 0) {
            if (idNode != markup::kNoNode && generated) changes_.push_back({element, u""});
            return;
        }
        std::u16string anchor = own;
        if (own.empty() || generated) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%X", counter_++);
            anchor = kTocAnchorPrefix;
            for (const char* d = digits; *d; ++d) anchor += char16_t(*d);
            if (idNode == markup::kNoNode || own != anchor) changes_.push_back({element, anchor});
        }
        while (open_ >= matched) CloseItem();
        if (pending_) out_.fragment += '>';
        out_.fragment += "<item href=\"";
        AppendEscapedAttribute(out_.fragment, href_ + "#" + Utf8Of(anchor));
        out_.fragment += "\" title=\"";
        AppendEscapedAttribute(out_.fragment, TitleOf(document_, element));
        out_.fragment += '"';
        pending_ = true;
        ++open_;
        ++out_.headings;
    }

    void CloseItem() {
        out_.fragment += pending_ ? "/>" : "</item>";
        pending_ = false;
        --open_;
    }

    markup::XmlParser& document_;
    const std::string& href_;
    TocDocumentResult& out_;
    std::vector<Level> levels_;
    std::vector<AnchorChange> changes_;
    size_t open_ = 0;       // items open, the current depth
    bool pending_ = false;  // the last item's start tag is not ended yet
    uint32_t counter_ = 0;
};

// The ASCII text in the units of the document.
std::string Units(const std::string& ascii, int32_t width) {
    if (width == 1) return ascii;
    std::string out;
    out.reserve(ascii.size() * 2);
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The byte edits for the changes; false when a start tag does not read as
// the parse saw it.
bool PlanEdits(markup::XmlParser& document, const core::String& text, const std::vector<AnchorChange>& changes,
               std::vector<ByteEdit>& edits) {
    const StartTagReader reader(text);
    const int32_t width = reader.Width();
    std::vector<TagAttribute> attributes;
    for (const AnchorChange& change : changes) {
        const markup::XmlNode& element = document.NodeAt(change.element);
        int32_t nameStart = 0, nameEnd = 0;
        if (!reader.Read(int32_t(element.sourceStart), nameStart, nameEnd, attributes)) return false;
        // The name read must be the element's (its local part).
        int32_t local = nameStart;
        for (int32_t p = nameStart; p < nameEnd; p += width) {
            if (reader.At(p) == ':') local = p + width;
        }
        const int32_t nameStartOfNode = std::max(element.text.RangeStart(), 0);
        const int32_t nameLength = std::min(element.text.RangeEnd(), element.text.Length()) - nameStartOfNode;
        if (nameEnd - local != nameLength ||
            (nameLength > 0 && std::memcmp(text.Buffer() + local, element.text.Buffer() + nameStartOfNode,
                                           size_t(nameLength)) != 0))
            return false;
        const TagAttribute* id = nullptr;
        for (const TagAttribute& attribute : attributes) {
            if (reader.IsIdName(attribute.nameStart, attribute.nameEnd)) {
                id = &attribute;
                break;
            }
        }
        // The attribute read must be the one the parse found first.
        const uint32_t idNode = names::AttributeOf(document, change.element, u"id");
        if ((idNode == markup::kNoNode) != (id == nullptr)) return false;
        if (id) {
            const markup::XmlNode& parsed = document.NodeAt(idNode);
            const bool hasValue = id->valueStart >= 0 && id->valueEnd > id->valueStart;
            if (int32_t(parsed.sourceStart) != (hasValue ? id->valueStart : id->nameStart)) return false;
            if (int32_t(parsed.sourceEnd) != (hasValue ? id->valueEnd : id->nameEnd)) return false;
        }
        const std::string anchor = Utf8Of(change.anchor);
        if (change.anchor.empty()) {
            // Every generated id goes (a second one would otherwise become
            // the element's id and go only at the next run).
            for (const TagAttribute& attribute : attributes) {
                if (&attribute != id && !(reader.IsIdName(attribute.nameStart, attribute.nameEnd) &&
                                          reader.StartsWithAscii(attribute.valueStart, attribute.valueEnd, "zel_toc_")))
                    continue;
                // A "=" after it would then follow what comes before it
                // ("a id='zel_toc_1' ='b'" would give a the value "b"): the
                // tag would read otherwise, so it is left as it stands.
                if (reader.At(reader.SkipBlanks(attribute.end)) == '=') return false;
                int32_t start = attribute.nameStart;
                // The blanks before it go too, unless the next attribute
                // follows without one ("id='x'class='y'").
                const uint32_t next = reader.At(attribute.end);
                if (IsBlankUnit(next) || next == '>' || next == '/' || next == 0xFFFFFFFF) {
                    while (start - width >= nameEnd && IsBlankUnit(reader.At(start - width))) start -= width;
                }
                edits.push_back({start, attribute.end, ""});
            }
        } else if (!id) {
            edits.push_back({nameEnd, nameEnd, Units(" id=\"" + anchor + "\"", width)});
        } else if (id->valueStart >= 0) {
            edits.push_back({id->valueStart, id->valueEnd, Units(anchor, width)});
        } else {
            edits.push_back({id->nameStart, id->nameEnd, Units("id=\"" + anchor + "\"", width)});
        }
    }
    std::sort(edits.begin(), edits.end(), [](const ByteEdit& a, const ByteEdit& b) { return a.start < b.start; });
    for (size_t i = 1; i < edits.size(); ++i) {
        if (edits[i].start < edits[i - 1].end) return false;
    }
    return true;
}

}  // namespace

void AppendEscapedAttribute(std::string& out, const std::string& utf8) {
    for (const char c : utf8) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default:
                // Control characters have no place in XML text.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
                break;
        }
    }
}

namespace {

// The file's bytes as a text: a byte-order mark settles the code page (a
// big-endian text is turned little-endian, an odd last byte of a UTF-16
// text set aside); without one the code page stays unset.
struct LoadedBytes {
    core::TextScanner text;
    std::string body;
    size_t mark = 0;
    bool bigEndian = false;
    std::string tail;
};

bool LoadBytes(const std::string& bytes, LoadedBytes& loaded) {
    if (bytes.size() > kMaxTocDocumentBytes) return false;
    int32_t codePage = core::kCodePageUnset;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        loaded.mark = 3, codePage = core::kCodePageUtf8;
    } else if (bytes.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        loaded.mark = 2, codePage = core::kCodePageUtf16;
    } else if (bytes.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        loaded.mark = 2, codePage = core::kCodePageUtf16, loaded.bigEndian = true;
    }
    loaded.body = bytes.substr(loaded.mark);
    if (codePage == core::kCodePageUtf16) {
        if (loaded.body.size() % 2) {
            loaded.tail = loaded.body.substr(loaded.body.size() - 1);
            loaded.body.pop_back();
        }
        if (loaded.bigEndian) {
            for (size_t i = 0; i + 1 < loaded.body.size(); i += 2) std::swap(loaded.body[i], loaded.body[i + 1]);
        }
    }
    loaded.text.SetSilent(true);
    if (!loaded.text.SetBytes(int32_t(loaded.body.size()), loaded.body.data())) return false;
    if (codePage != core::kCodePageUnset) loaded.text.SetCodePage(codePage);
    return true;
}

// Whether bytes without a byte-order mark settle to that code page.
bool ReadsAlike(const std::string& bytes, int32_t codePage) {
    core::TextScanner text;
    text.SetSilent(true);
    if (!text.SetBytes(int32_t(bytes.size()), bytes.data())) return false;
    SettleEncoding(text);
    return text.CodePage() == codePage;
}

// Parses the whole text in the full mode, silently; false when the parse
// stopped short.
bool ParseWhole(core::TextScanner& text, markup::XmlParser& document) {
    document.Status().silent = true;
    if (text.Length() == 0) return true;
    document.BeginParse(markup::kParseFull);
    text.Rewind();
    const bool stopped = document.Parse(text);
    return !stopped && text.Cursor() >= text.Length();
}

}  // namespace

bool ManifestItemFragment(const std::string& bytes, const core::String& id, std::string& fragment) {
    fragment.clear();
    LoadedBytes loaded;
    if (!LoadBytes(bytes, loaded)) return false;
    core::TextScanner& text = loaded.text;
    if (Unsettled(text)) {
        // The XML declaration's encoding, else UTF-8.
        markup::XmlParser scratch;
        scratch.Status().silent = true;
        scratch.SetMode(markup::kParseXmlEncoding);
        text.SetCodePage(core::kCodePageRaw);
        text.Rewind();
        scratch.Parse(text);
        if (Unsettled(text)) text.SetCodePage(core::kCodePageUtf8);
    }
    markup::XmlParser document;
    if (!ParseWhole(text, document)) return false;
    document.RemoveXmlDeclaration();
    uint32_t item = markup::kNoNode;
    const markup::XmlNode& root = document.NodeAt(0);
    for (uint32_t i = 0; i < root.children.Count() && item == markup::kNoNode; ++i) {
        const uint32_t child = root.children.Get(i);
        if (document.IsValidHandle(child) && document.NodeAt(child).kind == markup::kElementNode &&
            names::IsAscii(document.NodeAt(child).text, u"item"))
            item = child;
    }
    if (item == markup::kNoNode) return false;
    core::String href = xmltext::Narrowless(Wide(id) + u".html");
    if (!document.SetAttributeValue(item, core::String(u"href"), href, core::String(u""), true)) return false;
    core::String written;
    written.SetCodePage(core::kCodePageUtf8);
    {
        markup::XmlWriter writer(&document.Status(), &written);
        if (!document.WriteNode(writer, 0, false)) return false;
    }
    if (written.Length() > 0) fragment.assign(written.Buffer(), size_t(written.Length()));
    return true;
}

bool AnchorTocHeadings(const std::string& bytes, const std::vector<TocLevel>& levels, const core::String& href,
                       TocDocumentResult& out) {
    out = TocDocumentResult();
    LoadedBytes loaded;
    if (!LoadBytes(bytes, loaded)) {
        out.error = u"document too large";
        return false;
    }
    core::TextScanner& text = loaded.text;
    const bool guessed = Unsettled(text);
    if (guessed) SettleEncoding(text);
    const bool bigEndian = loaded.bigEndian;
    // A malformed sequence would take the markup after it into its
    // character (the book refuses such a document too).
    if (text.IsMalformedUtf8()) {
        out.error = u"document is not valid UTF-8";
        return false;
    }

    markup::XmlParser document;
    if (!ParseWhole(text, document)) {
        out.error = u"document could not be parsed whole";
        return false;
    }

    core::String escapedHref;
    core::String plainHref(href);
    plainHref.SelectAll();
    plainHref.SetSilent(true);
    core::ConvertUrlEscapes(plainHref, escapedHref, true);
    escapedHref.SelectAll();
    const std::string link = Utf8Of(escapedHref);

    HeadingWalk walk(document, levels, link, out);
    walk.Run();
    if (walk.Changes().empty()) return true;

    std::vector<ByteEdit> edits;
    if (!PlanEdits(document, text, walk.Changes(), edits)) {
        out.fragment.clear();
        out.error = u"the anchors could not be placed in the document";
        return false;
    }
    std::string rewritten;
    rewritten.reserve(size_t(text.Length()) + edits.size() * 24 + 8);
    int32_t at = 0;
    for (const ByteEdit& edit : edits) {
        rewritten.append(text.Buffer() + at, size_t(edit.start - at));
        rewritten += edit.text;
        at = edit.end;
    }
    rewritten.append(text.Buffer() + at, size_t(text.Length() - at));
    if (guessed && !ReadsAlike(rewritten, text.CodePage())) {
        // The ids taken out held the only bytes that made the document
        // Windows-1252: the book would read the rewritten text in another
        // encoding than the headings were read.
        out.fragment.clear();
        out.error = u"the anchors would change how the document's encoding is read";
        return false;
    }
    if (bigEndian) {
        for (size_t i = 0; i + 1 < rewritten.size(); i += 2) std::swap(rewritten[i], rewritten[i + 1]);
    }
    out.rewritten = bytes.substr(0, loaded.mark) + rewritten + loaded.tail;
    out.modified = true;
    return true;
}

}  // namespace package
