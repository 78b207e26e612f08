#include "markup/EncodingDetection.h"

#include <algorithm>

#include "core/TextScanner.h"
#include "markup/CharsetTable.h"
#include "markup/NameCompare.h"
#include "markup/XmlParser.h"
#include "platform/Utf8.h"

namespace markup {

namespace {

bool NeedsNoCharset(const core::String& text) {
    return text.CodePage() == core::kCodePageUtf8 || text.CodePage() == core::kCodePageUtf16;
}

bool Unsettled(const core::String& text) {
    return text.CodePage() == core::kCodePageUnset || text.CodePage() == core::kCodePageRaw;
}

// Looks through `source` for the name `keyword` and copies what follows it
// into `value`. Declaration style ("encoding"): blanks, one character (the
// "="), blanks, then a quoted or bare value. Meta style ("charset"): blanks,
// "=", blanks, then a name. Anything that is not a name is stepped over a
// character at a time.
// FindNamedValue over text of ASCII bytes alone (a declaration almost
// always is), byte by byte with the scanner's rules: blanks are tab, LF, CR
// and space; a name starts with a letter, "_" or ":" and goes on with those,
// digits, "-" and "."; a quoted value ends at its quote or ">", a bare one
// at a blank or ">". -1 when the text is not such bytes, else whether a
// value was found.
int32_t FindNamedValueInAscii(const core::String& source, const char16_t* keyword, bool metaStyle,
                              core::String& value) {
    if (!source.Buffer() || (source.Kind() != core::kKindSingleByte && source.Kind() != core::kKindMultiByte))
        return -1;
    const int32_t first = std::clamp(source.RangeStart(), 0, source.Length());
    const int32_t last = std::clamp(source.RangeEnd(), first, source.Length());
    const auto* b = reinterpret_cast<const uint8_t*>(source.Buffer()) + first;
    const int32_t n = last - first;
    for (int32_t i = 0; i < n; ++i)
        if (b[i] >= 0x80) return -1;
    const auto blank = [](uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    const auto letter = [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto nameStart = [&](uint8_t c) { return letter(c) || c == '_' || c == ':'; };
    const auto nameChar = [&](uint8_t c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
    };
    const auto isKeyword = [&](int32_t start, int32_t end) {
        int32_t k = 0;
        for (; start + k < end; ++k) {
            const uint32_t c = core::FoldAsciiCase(b[start + k]);
            if (keyword[k] == 0 || c != core::FoldAsciiCase(keyword[k])) return false;
        }
        return keyword[k] == 0;
    };
    int32_t pos = 0;
    const auto skipBlanks = [&] {
        while (pos < n && blank(b[pos])) ++pos;
    };
    skipBlanks();
    while (pos < n) {
        skipBlanks();
        const int32_t start = pos;
        if (pos < n && nameStart(b[pos])) {
            do {
                ++pos;
            } while (pos < n && nameChar(b[pos]));
        }
        if (pos == start) {
            pos = start + 1;
            continue;
        }
        if (!isKeyword(start, pos)) continue;
        skipBlanks();
        int32_t valueStart = 0, valueEnd = 0;
        if (metaStyle) {
            if (pos >= n || b[pos] != '=') return 0;
            ++pos;
            skipBlanks();
            valueStart = pos;
            if (pos < n && nameStart(b[pos])) {
                do {
                    ++pos;
                } while (pos < n && nameChar(b[pos]));
            }
            valueEnd = pos;
        } else {
            if (pos < n) ++pos;
            skipBlanks();
            if (pos < n && (b[pos] == '"' || b[pos] == '\'')) {
                const uint8_t quote = b[pos++];
                valueStart = pos;
                while (pos < n && b[pos] != quote && b[pos] != '>') ++pos;
                valueEnd = pos;
                if (pos >= n) valueStart = pos;  // no closing quote or ">": no value
            } else {
                valueStart = pos;
                while (pos < n && !blank(b[pos]) && b[pos] != '>') ++pos;
                valueEnd = pos;
            }
        }
        if (valueEnd <= valueStart) return 0;
        // Labelled as the source is, as a copy of its range would be.
        value.SetBytesInCodePage(source.CodePage(), valueEnd - valueStart, b + valueStart);
        if (source.CodePage() == core::kCodePageUnset) value.SetUndeclaredBytes();
        value.SelectAll();
        return 1;
    }
    return 0;
}

bool FindNamedValue(const core::String& source, const char16_t* keyword, bool metaStyle, core::String& value) {
    const int32_t ascii = FindNamedValueInAscii(source, keyword, metaStyle, value);
    if (ascii >= 0) return ascii != 0;
    core::TextScanner scan;
    scan = source;
    if (scan.Kind() == core::kKindNone) scan.SetCodePage(core::kCodePageRaw);
    scan.SetSilent(true);
    scan.Rewind();
    scan.SkipBlanks();
    while (scan.Cursor() >= 0 && scan.Cursor() < scan.Length()) {
        scan.MarkName();
        if (scan.RangeIsEmpty()) {
            scan.MoveToRangeStart();
            scan.Next();
            continue;
        }
        if (!scan.EqualsNoCase(keyword)) {
            scan.MoveToRangeEnd();
            continue;
        }
        scan.MoveToRangeEnd();
        scan.SkipBlanks();
        if (metaStyle) {
            if (scan.Cursor() >= scan.Length() || scan.CurrentChar() != '=') return false;
            scan.Next();
            scan.SkipBlanks();
            scan.MarkName();
        } else {
            scan.Next();
            scan.SkipBlanks();
            scan.MarkAttributeValue();
        }
        if (scan.RangeIsEmpty()) return false;
        value = scan;
        return true;
    }
    return false;
}

}  // namespace

int32_t ApplyCharsetName(core::String& text, const core::String& name) {
    if (name.RangeIsEmpty()) return kCharsetMissing;
    for (int32_t i = 0; i < kCharsetRowCount; ++i) {
        if (core::CompareNoCase(name, kCharsetRows[i].name, false) == 0) {
            text.SetCodePage(kCharsetRows[i].codePage);
            return kCharsetApplied;
        }
    }
    return kCharsetUnsupported;
}

int32_t ApplyCodePageNumber(int32_t number, core::String& text) {
    for (int32_t i = 0; i < kCharsetRowCount; ++i) {
        if (kCharsetRows[i].codePage == number) {
            text.SetCodePage(number);
            return kCharsetApplied;
        }
    }
    return kCharsetUnsupported;
}

int32_t XmlDeclarationEncoding(XmlParser& document, core::String& text) {
    if (NeedsNoCharset(text)) return kCharsetApplied;
    core::String name;
    for (uint32_t node = 0; node < document.NodeCount(); ++node) {
        const XmlNode& directive = document.NodeAt(node);
        if (directive.kind != kDirectiveNode) continue;
        FindNamedValue(directive.text, u"encoding", false, name);
        break;  // only the first directive counts, whatever it is
    }
    return ApplyCharsetName(text, name);
}

int32_t XmlParser::DetectMetaCharset(core::String& text) {
    if (NeedsNoCharset(text)) return kCharsetApplied;
    const core::String httpEquiv(u"http-equiv");
    const core::String content(u"content");
    const core::String charset(u"charset");
    core::String value;
    core::String name;
    for (uint32_t node = 0; node < NodeCount(); ++node) {
        const XmlNode& meta = NodeAt(node);
        if (meta.kind != kElementNode || !NameIs(meta.text, u"meta")) continue;
        // The short form names the charset in an attribute of its own,
        // blanks around it aside; an empty value names nothing and the
        // search goes on.
        if (GetAttributeValue(node, charset, value, false)) {
            value.SelectTrimmed();
            if (!value.RangeIsEmpty()) {
                name = value;
                break;
            }
        }
        if (FindAttribute(node, httpEquiv) == kNoNode) continue;
        if (!GetAttributeValue(node, content, value, false)) continue;
        if (FindNamedValue(value, u"charset", true, name)) break;
    }
    return ApplyCharsetName(text, name);
}

int32_t XslStylesheetEncoding(XmlParser& document, core::String& text) {
    if (NeedsNoCharset(text)) return kCharsetApplied;
    core::String name;
    for (uint32_t node = 0; node < document.NodeCount(); ++node) {
        if (document.NodeAt(node).kind != kElementNode) continue;
        document.GetAttributeValue(node, core::String(u"encoding"), name, false);
        break;
    }
    return ApplyCharsetName(text, name);
}

namespace {

// One parser per thread serves every detection: building a parser (its node
// arena and namespace table) costs more than scanning a small document's
// prolog, and a package may hold a hundred thousand documents. Its
// namespace table is renewed only when a scan left declarations behind.
XmlParser& ScratchParser() {
    thread_local XmlParser scratch;
    thread_local const NamespaceRegistry pristine;
    const NamespaceRegistry& namespaces = scratch.Namespaces();
    if (namespaces.PairCount() != pristine.PairCount() || namespaces.BindingCount() != pristine.BindingCount() ||
        namespaces.ScopeCount() != pristine.ScopeCount())
        scratch.Namespaces() = pristine;
    return scratch;
}

}  // namespace

bool HoldsUndeclaredUtf8(const core::String& text) {
    if (text.Kind() != core::kKindSingleByte || !text.Buffer() || text.Length() <= 0) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.Buffer());
    const int32_t n = text.Length();
    bool nonAscii = false;
    for (int32_t i = 0; i < n;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        bool bad;
        i += platform::DecodeUtf8Char(bytes + i, n - i, c, bad);
        if (bad) return false;
        nonAscii = true;
    }
    return nonAscii;
}

int32_t DetectTextEncoding(int32_t sourceType, core::String& text) {
    if (text.LastError() != 0) return kCharsetApplied;
    text.Rewind();
    if (!Unsettled(text)) return kCharsetApplied;
    int32_t result = kCharsetApplied;
    if (sourceType == kSourceAnsiText) {
        text.SetCodePage(kAnsiCodePage);
    } else if (sourceType == kSourceAspPage) {
        text.SelectAll();
        if (text.StartsWithNoCase(u"<%@")) {
            text.SetCursor(0);
            if (text.Find(core::String(u"Codepage="), false) && !text.RangeIsEmpty()) {
                // Only what follows the directive's name is scanned.
                core::TextScanner scan;
                text.SetRange(text.RangeEnd(), text.Length());
                scan = text;
                if (scan.Kind() == core::kKindNone) scan.SetCodePage(core::kCodePageRaw);
                scan.SetSilent(true);
                scan.Rewind();
                scan.MarkDigits();
                if (!scan.RangeIsEmpty()) {
                    result = ApplyCodePageNumber(int32_t(scan.ParseNumber(10)), text);
                } else {
                    scan.MarkAttributeValue();
                    result = ApplyCharsetName(text, scan);
                }
            }
        }
        text.Rewind();
    } else {
        // Raw bytes and an unset code page are read alike here; the scans
        // work on the text itself, lent to a scanner.
        core::TextScanner scan;
        scan.TakeOver(text);
        const bool wasUnset = scan.CodePage() == core::kCodePageUnset;
        if (wasUnset) scan.SetCodePage(core::kCodePageRaw);
        XmlParser& scratch = ScratchParser();
        result = kCharsetMissing;
        for (const int32_t mode : {kParseXmlEncoding, kParseHtmlCharset, kParseProlog}) {
            scratch.Reset();
            scratch.Status().silent = true;
            scratch.SetMode(mode);
            scan.Rewind();
            scratch.Parse(scan);
            if (scratch.Status().lastWarning == kCharsetUnsupported) result = kCharsetUnsupported;
            if (mode == kParseProlog) {
                for (uint32_t node = 0; node < scratch.NodeCount(); ++node) {
                    const XmlNode& directive = scratch.NodeAt(node);
                    if (directive.kind == kDirectiveNode && directive.text.StartsWithNoCase(u"?xml")) {
                        scan.SetCodePage(core::kCodePageUtf8);
                        break;
                    }
                }
            }
            if (!Unsettled(scan)) {
                result = kCharsetApplied;
                break;
            }
        }
        // The parser stays for the next document; what it read does not.
        scratch.ResetReleasingTexts();
        if (wasUnset && scan.CodePage() == core::kCodePageRaw) scan.SetCodePage(core::kCodePageUnset);
        text.TakeOver(scan);
    }
    if (Unsettled(text)) text.SetCodePage(kAnsiCodePage);
    text.Rewind();
    return result;
}

}  // namespace markup
