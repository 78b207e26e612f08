#include "convert/Scripts.h"

#include <string_view>
#include <type_traits>
#include <vector>

#include "bookdb/BuildContext.h"
#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "convert/Forms.h"
#include "core/Allocation.h"
#include "core/ArgumentSlots.h"
#include "core/ByteBuffer.h"
#include "core/Encoding.h"
#include "core/MessageArguments.h"
#include "core/TextScanner.h"
#include "core/WideString.h"
#include "script/ScriptCode.h"
#include "script/ScriptCompile.h"
#include "script/TextSource.h"

namespace convert {

namespace {

using Units = std::u16string;

constexpr char16_t kLanguageDirective[] = u"@Language=Javascript";

template <class Char>
bool IsBlankUnit(Char c) {
    return c == Char(' ') || c == Char('\t') || c == Char('\r') || c == Char('\n');
}

// The whole text as UTF-16 units; false when it cannot be converted.
bool ToUnits(const core::String& text, Units& units) {
    units.clear();
    if (text.IsEmpty()) return true;
    // The whole text, whatever its range.
    core::String copy;
    if (!copy.SetBytesInCodePage(text.CodePage(), text.Length(), text.Buffer()) || !copy.ToUtf16()) return false;
    units.assign(copy.Units(), size_t(copy.Length()) / 2);
    return true;
}

// The units as a String in the code page (UTF-8 when it is unset).
bool FromUnits(const Units& units, int32_t codePage, core::String& out) {
    out.Clear();
    if (!out.SetBytesInCodePage(core::kCodePageUtf16, int32_t(units.size() * 2), units.data())) return false;
    if (codePage <= 0) codePage = core::kCodePageUtf8;
    return codePage == core::kCodePageUtf16 || out.ConvertToCodePage(codePage);
}

// Whether the script scans read the text's bytes as they are instead of
// its UTF-16 units: valid UTF-8, whose bytes of 0x80 and above only ever
// make up characters of 0x80 and above, or bytes that are all ASCII. The
// scans look for ASCII characters alone, so both readings find the same.
bool ReadAsBytes(const core::String& text) {
    if (text.Kind() == core::kKindUtf16 || !text.Buffer()) return false;
    if (text.CodePage() == core::kCodePageUtf8) return core::IsValidUtf8(text.Buffer(), text.Length());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.Buffer());
    uint8_t any = 0;
    for (int32_t i = 0; i < text.Length(); ++i) any |= bytes[i];
    return any < 0x80;
}

// The whole text's bytes (see ReadAsBytes).
std::string_view BytesOf(const core::String& text) {
    return text.Buffer() ? std::string_view(text.Buffer(), size_t(text.Length())) : std::string_view();
}

// The bytes as a String of the text's code page (UTF-8 when it is unset),
// as FromUnits would give them back.
bool FromBytes(const std::string& bytes, int32_t codePage, core::String& out) {
    out.Clear();
    return out.SetBytesInCodePage(codePage > 0 ? codePage : core::kCodePageUtf8, int32_t(bytes.size()), bytes.data());
}

// The number of bytes the units take in the code page, -1 when they
// cannot be converted.
int64_t EncodedLength(const char16_t* units, size_t count, int32_t codePage) {
    if (count == 0) return 0;
    core::String s;
    if (!FromUnits(Units(units, count), codePage, s)) return -1;
    return s.Length();
}

// One line of a text: where it starts and how many units it has, without
// its break. A script of many short lines is split into these rather than
// into copies of its lines.
struct LineSpan {
    size_t start = 0;
    size_t length = 0;
};

// Lines end at CR, LF or CR LF; the text after the last break is a line too.
template <class Text>
void SplitLines(const Text& text, std::vector<LineSpan>& lines) {
    lines.clear();
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = text[i];
        if (c != '\r' && c != '\n') continue;
        lines.push_back({start, i - start});
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    lines.push_back({start, text.size() - start});
}

template <class Text>
void Trim(const Text& text, LineSpan& line) {
    while (line.length > 0 && IsBlankUnit(text[line.start])) ++line.start, --line.length;
    while (line.length > 0 && IsBlankUnit(text[line.start + line.length - 1])) --line.length;
}

void Trim(Units& line) {
    LineSpan span{0, line.size()};
    Trim(line, span);
    line = line.substr(span.start, span.length);
}

template <class Text>
bool IsBlankLine(const Text& text, const LineSpan& line) {
    for (size_t p = line.start; p < line.start + line.length; ++p) {
        if (!IsBlankUnit(text[p])) return false;
    }
    return true;
}

// The position after the string literal whose quote is at `at` (a
// backslash escapes the next unit); npos when it is not closed before the
// end or a line break.
template <class Text>
size_t SkipString(const Text& text, size_t at) {
    const auto quote = text[at];
    for (size_t p = at + 1; p < text.size(); ++p) {
        const auto c = text[p];
        if (c == '\\') {
            if (p + 1 < text.size() && (text[p + 1] == '\r' || text[p + 1] == '\n')) return Units::npos;
            ++p;
        } else if (c == quote) {
            return p + 1;
        } else if (c == '\r' || c == '\n') {
            return Units::npos;
        }
    }
    return Units::npos;
}

void ReportAt(int32_t code, core::ReportStatus& status, int32_t line, const core::String& fileName, bool warning) {
    const int32_t file = core::PutMessageArgument(fileName, core::kSlotOneOff);
    if (warning) {
        core::ReportWarning(code, status, line, file);
    } else {
        core::ReportError(code, status, line, file);
    }
}

// The comment and string scan of one line (see CleanScriptText), over
// UTF-16 units or bytes.
template <class Char>
struct LineCleaner {
    using Line = std::basic_string<Char>;
    static constexpr Char kCommentEnd[] = {Char('*'), Char('/'), Char(0)};

    core::ReportStatus& status;
    const core::String& fileName;
    bool inComment = false;
    int32_t commentLine = 0;
    bool ok = true;
    Line out;

    // Cleans the line in place.
    void Clean(Line& line, int32_t number) {
        out.clear();
        size_t pos = 0;
        const size_t n = line.size();
        if (inComment) {
            const size_t end = line.find(kCommentEnd);
            if (end == Line::npos) {
                line.clear();
                return;
            }
            pos = end + 2;
            inComment = false;
        }
        while (pos < n) {
            const Char c = line[pos];
            if (c == '"' || c == '\'') {
                const size_t after = SkipString(line, pos);
                if (after == Line::npos) {
                    ReportAt(kErrorStringNotClosed, status, number, fileName, false);
                    ok = false;
                    out.append(line, pos, Line::npos);
                    break;
                }
                out.append(line, pos, after - pos);
                pos = after;
            } else if (c == '/' && pos + 1 < n && line[pos + 1] == '*') {
                const size_t end = line.find(kCommentEnd, pos + 2);
                if (end == Line::npos) {
                    inComment = true;
                    commentLine = number;
                    break;
                }
                pos = end + 2;
                // A comment between two tokens separates them.
                if (pos < n && !out.empty() && !IsBlankUnit(out.back()) && !IsBlankUnit(line[pos])) out += Char(' ');
            } else if (c == '/' && pos + 1 < n && line[pos + 1] == '/') {
                break;
            } else {
                out += c;
                ++pos;
            }
        }
        line.swap(out);
    }
};

template <class Char>
bool IsNameUnit(Char c) {
    const auto u = static_cast<std::make_unsigned_t<Char>>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
           u >= 0x80;
}

size_t FindUnits(const Units& text, const char16_t* what, size_t from, size_t end) {
    const size_t at = text.find(what, from);
    return at == Units::npos || at >= end ? Units::npos : at;
}

size_t CountLineFeeds(const Units& text, size_t from, size_t end) {
    size_t n = 0;
    for (size_t i = from; i < end && i < text.size(); ++i) n += text[i] == u'\n';
    return n;
}

// Finds a literal ignoring ASCII case.
bool ContainsNoCase(const Units& text, const char16_t* what) {
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    const Units needle(what);
    if (needle.size() > text.size()) return false;
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && fold(text[i + k]) == fold(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// Marks a script element's content (all but its attributes) not to be
// written, and lets go of its texts, which nothing reads again.
void DropScriptContent(markup::XmlParser& document, uint32_t element) {
    markup::XmlNode& node = document.NodeAt(element);
    for (uint32_t i = 0; i < node.children.Count(); ++i) {
        markup::XmlNode& child = document.NodeAt(node.children.Get(i));
        if (child.kind == markup::kAttributeNode) continue;
        child.outputMark = markup::kWriteNothing;
        if (child.kind == markup::kTextNode) child.text.Clear();
    }
}

// CleanScriptText over the text's units or bytes: the cleaned lines joined
// by CR LF into `joined`; false when a string or comment was not closed.
template <class Char>
bool CleanLines(std::basic_string_view<Char> text, int32_t& lineOffset, std::basic_string<Char>& joined,
                core::ReportStatus& status, bool* commentOpen, bool keepLines, const core::String& fileName) {
    static constexpr Char kCommentStart[] = {Char('<'), Char('!'), Char('-'), Char('-')};
    std::vector<LineSpan> lines;
    SplitLines(text, lines);
    size_t first = 0;
    size_t end = lines.size();
    if (!keepLines) {
        for (LineSpan& line : lines) Trim(text, line);
        while (first < end && lines[first].length == 0) ++first;
        if (first < end && lines[first].length >= 4 &&
            text.compare(lines[first].start, 4, std::basic_string_view<Char>(kCommentStart, 4)) == 0) {
            ++first;
        }
        while (end > first && IsBlankLine(text, lines[end - 1])) --end;
        lineOffset += int32_t(first);
    }
    LineCleaner<Char> cleaner{status, fileName, false, 0, true, {}};
    cleaner.inComment = commentOpen && *commentOpen;
    cleaner.commentLine = lineOffset;
    // Cleaning only shortens a line; the breaks may grow to two units.
    joined.clear();
    joined.reserve(text.size() + (end - first));
    std::basic_string<Char> line;
    for (size_t i = first; i < end; ++i) {
        line.assign(text, lines[i].start, lines[i].length);
        cleaner.Clean(line, lineOffset + int32_t(i - first));
        if (i > first) {
            joined += Char('\r');
            joined += Char('\n');
        }
        joined += line;
    }
    if (commentOpen) {
        *commentOpen = cleaner.inComment;
    } else if (cleaner.inComment) {
        ReportAt(kErrorCommentNotClosed, status, cleaner.commentLine, fileName, false);
        cleaner.ok = false;
    }
    return cleaner.ok;
}

// A global function found by ScanGlobalFunctions: its name and the offsets
// of its line's start and of the end of its body.
template <class Char>
struct FoundFunction {
    std::basic_string<Char> name;
    size_t start, end;
};

// The scan of ScanGlobalFunctions over the text's units or bytes; false
// (with the error reported) when a declaration is faulty.
template <class Char>
bool FindGlobalFunctions(std::basic_string_view<Char> u, int32_t firstLine, core::ReportStatus& status,
                         const core::String& fileName, std::vector<FoundFunction<Char>>& found) {
    static constexpr Char kFunction[] = {Char('f'), Char('u'), Char('n'), Char('c'), Char('t'), Char('i'), Char('o'),
                                         Char('n')};
    using Text = std::basic_string_view<Char>;
    const size_t n = u.size();
    int32_t line = firstLine;
    auto nextLine = [&](size_t p) {
        const size_t feed = u.find(Char('\n'), p);
        if (feed == Text::npos) return n;
        ++line;
        return feed + 1;
    };
    auto skipSpace = [&](size_t p) {
        while (p < n && IsBlankUnit(u[p])) {
            if (u[p] == '\n') ++line;
            ++p;
        }
        return p;
    };
    // Walks a balanced group from the opening unit at p; the position after
    // its closing unit, or npos when the text ends first.
    auto skipGroup = [&](size_t p, Char open, Char close) {
        int32_t depth = 0;
        while (p < n) {
            const Char c = u[p];
            if (c == '"' || c == '\'') {
                const size_t after = SkipString(u, p);
                if (after == Text::npos) return Text::npos;
                p = after;
                continue;
            }
            if (c == open) ++depth;
            if (c == close && --depth == 0) return p + 1;
            if (c == '\n') ++line;
            ++p;
        }
        return Text::npos;
    };
    for (size_t pos = 0; pos < n;) {
        const size_t lineStart = pos;
        const bool declaration = u.compare(pos, 8, Text(kFunction, 8)) == 0 && pos + 8 < n && IsBlankUnit(u[pos + 8]);
        if (!declaration) {
            pos = nextLine(pos);
            continue;
        }
        const int32_t declarationLine = line;
        size_t p = pos + 8;
        while (p < n && (u[p] == ' ' || u[p] == '\t')) ++p;
        const size_t nameStart = p;
        while (p < n && IsNameUnit(u[p])) ++p;
        const Text name = u.substr(nameStart, p - nameStart);
        if (name.size() < 2 || (name[0] != 'f' && name[0] != 'F') || name[1] != '_') {
            ReportAt(kErrorFunctionPrefix, status, declarationLine, fileName, false);
            return false;
        }
        p = skipSpace(p);
        if (p < n && u[p] == '(') {
            p = skipGroup(p, Char('('), Char(')'));
        } else {
            p = Text::npos;
        }
        if (p != Text::npos) p = skipSpace(p);
        if (p == Text::npos || p >= n || u[p] != '{') {
            ReportAt(kErrorArgumentList, status, line, fileName, false);
            return false;
        }
        p = skipGroup(p, Char('{'), Char('}'));
        if (p == Text::npos) {
            ReportAt(kErrorBraceMissing, status, declarationLine, fileName, false);
            return false;
        }
        found.push_back({std::basic_string<Char>(name), lineStart, p});
        pos = nextLine(p);
    }
    return true;
}

}  // namespace

// --- Cleaning and checking ---------------------------------------------------------

bool CleanScriptText(int32_t& lineOffset, core::String& out, core::ReportStatus& status, bool* commentOpen,
                     bool keepLines, const core::String& in, const core::String& fileName) {
    bool ok = true;
    bool stored = false;
    if (ReadAsBytes(in)) {
        std::string joined;
        ok = CleanLines(BytesOf(in), lineOffset, joined, status, commentOpen, keepLines, fileName);
        stored = FromBytes(joined, in.CodePage(), out);
    } else {
        Units text;
        if (!ToUnits(in, text)) {
            core::ReportError(kErrorNotEnoughMemory, status);
            return false;
        }
        Units joined;
        ok = CleanLines(std::u16string_view(text), lineOffset, joined, status, commentOpen, keepLines, fileName);
        stored = FromUnits(joined, in.CodePage(), out);
    }
    if (!stored) {
        core::ReportError(kErrorNotEnoughMemory, status);
        return false;
    }
    out.SetSourceNameSlot(in.SourceNameSlot());
    return ok;
}

bool ScanGlobalFunctions(ScriptScan& scan, int32_t firstLine, core::ReportStatus& status,
                         const core::String& fileName) {
    auto store = [&](const core::String& name, int64_t start, int64_t end) {
        ScriptFunctionSpan span;
        span.name = name;
        span.start = uint32_t(start);
        span.end = uint32_t(end);
        if (scan.functions.PushBack(span) < 0) {
            core::ReportError(core::kStorageAllocationError, status);
            return false;
        }
        return true;
    };
    if (ReadAsBytes(scan.text)) {
        // Byte offsets are the offsets.
        std::vector<FoundFunction<char>> found;
        if (!FindGlobalFunctions(BytesOf(scan.text), firstLine, status, fileName, found)) return false;
        const int32_t codePage = scan.text.CodePage() > 0 ? scan.text.CodePage() : core::kCodePageUtf8;
        for (const FoundFunction<char>& f : found) {
            core::String name;
            if (!name.SetBytesInCodePage(codePage, int32_t(f.name.size()), f.name.data())) {
                core::ReportError(kErrorNotEnoughMemory, status);
                return false;
            }
            if (!store(name, int64_t(f.start), int64_t(f.end))) return false;
        }
        return true;
    }
    Units u;
    if (!ToUnits(scan.text, u)) {
        core::ReportError(kErrorNotEnoughMemory, status);
        return false;
    }
    std::vector<FoundFunction<char16_t>> found;
    if (!FindGlobalFunctions(std::u16string_view(u), firstLine, status, fileName, found)) return false;

    // Unit offsets to byte offsets of the text, segment by segment in order.
    const size_t n = u.size();
    const int32_t codePage = scan.text.CodePage();
    const bool sameOffsets = scan.text.Kind() != core::kKindUtf16 && size_t(scan.text.Length()) == n;
    size_t previous = 0;
    int64_t bytes = 0;
    auto byteOffset = [&](size_t unit) -> int64_t {
        if (sameOffsets) return int64_t(unit);
        const int64_t segment = EncodedLength(u.data() + previous, unit - previous, codePage);
        if (segment < 0) return -1;
        bytes += segment;
        previous = unit;
        return bytes;
    };
    for (const FoundFunction<char16_t>& f : found) {
        const int64_t start = byteOffset(f.start);
        const int64_t end = byteOffset(f.end);
        core::String name;
        if (start < 0 || end < 0 || !FromUnits(f.name, core::kCodePageUtf16, name)) {
            core::ReportError(kErrorNotEnoughMemory, status);
            return false;
        }
        if (!store(name, start, end)) return false;
    }
    return true;
}

bool ScanScript(const core::String& text, core::ReportStatus& status, ScriptScan& scan, int32_t& line,
                const core::String& fileName) {
    // The codes recorded before stay: an earlier error must not be
    // forgotten because this script is clean.
    const int32_t errorBefore = status.lastError;
    bool ok = CleanScriptText(line, scan.text, status, nullptr, false, text, fileName);
    if (ok) ok = ScanGlobalFunctions(scan, line, status, fileName);
    if (!ok) scan.status.lastError = status.lastError != 0 ? status.lastError : errorBefore;
    return ok;
}

uint64_t ScriptEndPosition(uint64_t textBytes, uint32_t unitBytes) {
    constexpr uint64_t kTagCharacters = 45;  // without the digits
    for (uint32_t digits = 1; digits < 20; ++digits) {
        const uint64_t value = unitBytes * (kTagCharacters + digits) + textBytes;
        uint32_t count = 1;
        for (uint64_t v = value; v >= 10; v /= 10) ++count;
        if (count == digits) return value;
    }
    return 0;
}

std::string ScriptStartTag(uint64_t textBytes, uint32_t unitBytes) {
    return "<SCRIPT TYPE=\"text/javascript\" ENDFILEPOS=+" + std::to_string(ScriptEndPosition(textBytes, unitBytes)) +
           " >";
}

// --- The builder ------------------------------------------------------------------------

void BookBuilder::AddGlobalFunction(const core::String& name, uint32_t functionStart, uint32_t functionEnd,
                                    uint32_t textStart, uint32_t textEnd, bool topLevel) {
    if (!indexSet) return;
    bookdb::IndexBuilder& index = indexSet->ScriptIndex();
    core::String key(u"{");
    core::String bytes(name);
    if (!key.ConvertToCodePage(index.CodePage()) || !bytes.ConvertToCodePage(index.CodePage())) {
        core::ReportError(core::kStorageAllocationError, status);
        return;
    }
    std::string keyBytes(key.Buffer(), size_t(key.Length()));
    keyBytes.append(bytes.Buffer() ? bytes.Buffer() : "", size_t(bytes.Length()));
    const uint32_t before = index.EntryCount();
    int32_t entry = -1;
    if (index.InsertKey(false, nullptr, 0, &entry, uint32_t(keyBytes.size()),
                        reinterpret_cast<const uint8_t*>(keyBytes.data())) ||
        entry < 0) {
        core::ReportError(core::kStorageAllocationError, status);
        return;
    }
    if (uint32_t(entry) < before) {
        // The first function keeps its entry: a second span on it would
        // leave the reader two bodies for one name.
        core::ReportError(kErrorGlobalFunctionUsed, status, core::PutMessageArgument(name, core::kSlotOneOff));
        return;
    }
    uint32_t base = 0;
    uint32_t document = 0;
    if (!topLevel && textDocuments.Count() > 0) {
        document = textDocuments.Count() - 1;
        base = textDocuments.At(document).start;
    }
    const uint32_t functionSpan[2] = {functionStart - base, functionEnd - functionStart};
    const uint32_t textSpan[2] = {textStart - base, textEnd - textStart};
    const uint32_t zero = 0;
    bool failed = index.SetTagValue(entry, functionSpan, kTagFunctionSpan) ||
                  index.SetTagValue(entry, textSpan, kTagScriptSpan) ||
                  index.SetTagValue(entry, &zero, kTagFunctionMarker);
    if (!topLevel) failed = failed || index.SetTagValue(entry, &document, kTagTextDocument);
    if (failed) core::ReportError(core::kStorageAllocationError, status);
}

// --- The handler ------------------------------------------------------------------------

bool BookDocument::ScriptHandler(core::FileHandle* output, uint32_t element) {
    if (!NameIs(element, u"script")) return true;
    static const core::String kSrc(u"src"), kType(u"type");
    const int32_t line = NodeAt(element).line;
    const uint32_t src = FindAttribute(element, kSrc);
    if (src != markup::kNoNode && builder_.buildContext) {
        builder_.buildContext->AddReferencedFile(bookdb::kSourceScript, int32_t(NodeAt(src).sourceStart),
                                                 bookdb::kReferenceMarkup, NodeAt(src).text);
    }
    core::String type;
    if (src != markup::kNoNode || !GetAttributeValue(element, kType, type, false) ||
        !type.EqualsNoCase(u"text/javascript")) {
        ReportAt(kWarningUnsupportedScript, Status(), line, fileName, true);
        // A browser never shows a script's content: the book must not show
        // its code as text either.
        DropScriptContent(*this, element);
        return false;
    }
    if (!output) return true;
    int32_t firstLine = line;
    ScriptScan scan;
    {
        core::String content;
        GetNodeXml(element, content, false);
        if (!ScanScript(content, Status(), scan, firstLine, fileName)) return true;
    }

    // The content is replaced by the cleaned text.
    DropScriptContent(*this, element);
    const bool wide = scan.text.Kind() == core::kKindUtf16;
    const uint32_t textBytes = uint32_t(scan.text.Length());
    core::String tag(ScriptStartTag(textBytes, wide ? 2 : 1).c_str(), core::kCodePageUtf8);
    core::String endTag("</SCRIPT>", core::kCodePageUtf8);
    if (wide) {
        tag.ToUtf16();
        endTag.ToUtf16();
    }
    if (!WriteMarkup(output, tag)) return false;
    const int64_t textStart = BookBuilder::StreamPosition(*output);
    if (!WriteMarkup(output, scan.text)) return false;
    const int64_t textEnd = BookBuilder::StreamPosition(*output);
    if (textStart >= 0 && textEnd >= 0) {
        for (uint32_t i = 0; i < scan.functions.Size(); ++i) {
            const ScriptFunctionSpan& span = *scan.functions.Get(i);
            builder_.AddGlobalFunction(span.name, uint32_t(textStart) + span.start, uint32_t(textStart) + span.end,
                                       uint32_t(textStart), uint32_t(textEnd), topLevel != 0);
        }
    }
    WriteMarkup(output, endTag);
    // Compiled for its messages only; its line 1 is the cleaned text's first.
    // The compiler reads UTF-16: the cleaned text is let go first.
    core::WideString units;
    if (!scan.text.IsEmpty() && !units.FromString(scan.text)) return false;
    scan.text.Clear();
    CompileForMessages(units, *this, firstLine - 1, false);
    return false;
}

// --- ASP pages ----------------------------------------------------------------------------

bool BookDocument::ConvertAspPage(core::TextScanner& text, core::FileHandle& output, bool aspAsScript,
                                  core::ReportStatus& status) {
    Units page;
    if (!ToUnits(text, page)) {
        core::ReportError(kErrorNotEnoughMemory, status);
        return false;
    }
    // Alternating text runs and code blocks; runs.size() == blocks.size() + 1.
    std::vector<Units> runs;
    std::vector<Units> blocks;
    std::vector<int32_t> blockLines;
    int32_t line = 1;
    size_t pos = 0;
    for (;;) {
        const size_t open = page.find(u"<%", pos);
        if (open == Units::npos) {
            runs.push_back(page.substr(pos));
            break;
        }
        runs.push_back(page.substr(pos, open - pos));
        line += int32_t(CountLineFeeds(page, pos, open));
        // The block ends at the first "%>" before the next "<%".
        const size_t next = page.find(u"<%", open + 2);
        const size_t close = FindUnits(page, u"%>", open + 2, next == Units::npos ? page.size() : next);
        if (close == Units::npos) {
            ReportAt(kErrorAspEndMissing, status, line, fileName, false);
            return false;
        }
        blocks.push_back(page.substr(open + 2, close - open - 2));
        blockLines.push_back(line);
        line += int32_t(CountLineFeeds(page, open, close));
        pos = close + 2;
    }
    if (blocks.empty()) {
        core::ReportError(kErrorAspFirstLine, status, core::kNoArgument,
                          core::PutMessageArgument(fileName, core::kSlotOneOff));
        return false;
    }
    Units directive = blocks[0];
    Trim(directive);
    if (directive.empty() || directive[0] != u'@' || !ContainsNoCase(directive, u"Language") ||
        !ContainsNoCase(directive, u"=") || !ContainsNoCase(directive, u"Javascript")) {
        ReportAt(kErrorAspFirstLine, status, blockLines[0], fileName, false);
        return false;
    }
    if (!ContainsNoCase(directive, u"Codepage=")) {
        ReportAt(kWarningAspCodePageMissing, status, blockLines[0], fileName, true);
    }
    blocks[0] = kLanguageDirective;

    // Every block cleaned, its lines kept; a comment left open swallows the
    // text up to the next block, all but its line breaks.
    bool commentOpen = false;
    for (size_t i = 0; i < blocks.size(); ++i) {
        core::String in;
        core::String out;
        if (!FromUnits(blocks[i], core::kCodePageUtf16, in)) {
            core::ReportError(kErrorNotEnoughMemory, status);
            return false;
        }
        int32_t blockLine = blockLines[i];
        CleanScriptText(blockLine, out, status, &commentOpen, true, in, fileName);
        if (!ToUnits(out, blocks[i])) {
            core::ReportError(kErrorNotEnoughMemory, status);
            return false;
        }
        if (commentOpen) {
            Units& run = runs[i + 1];
            const size_t feeds = CountLineFeeds(run, 0, run.size());
            run.clear();
            for (size_t k = 0; k < feeds; ++k) run += u"\r\n";
        }
    }

    Units written;
    for (size_t i = 0; i < runs.size(); ++i) {
        written += runs[i];
        if (i < blocks.size()) {
            written += u"<%";
            written += blocks[i];
            written += u"%>";
        }
    }
    core::String bytes;
    if (!FromUnits(written, text.CodePage(), bytes)) {
        core::ReportError(kErrorNotEnoughMemory, status);
        return false;
    }
    const int64_t start = BookBuilder::StreamPosition(output);
    const uint32_t length = uint32_t(bytes.Length());
    if (start < 0 || (length != 0 && output.Write(bytes.Buffer(), length) != length)) {
        core::ReportError(kErrorTempFile, status);
        return false;
    }

    // The page as written is what is compiled.
    core::WideString source;
    if (!written.empty() && !source.FromString(bytes)) {
        core::ReportError(kErrorNotEnoughMemory, status);
        return false;
    }
    script::CompositeTextSource composite;
    if (!composite.AddChunk(source)) {
        core::ReportError(kErrorNotEnoughMemory, status);
        return false;
    }
    script::ScriptPageRequest request;
    request.kind = script::kPageKindAsp;
    request.end = int32_t(source.Length());
    script::ScriptCode code;
    script::ScriptCompileError error;
    const int32_t result = script::CompileScriptPage(request, &composite, code, error);
    if (result != script::kPageOk) {
        // The checks above leave the conversion nothing to refuse but a
        // lack of memory.
        if (result != script::kPageCompileFailed) error.code = script::kCompileOutOfMemory;
        script::ReportScriptCompileError(error, core::PutMessageArgument(fileName, core::kSlotOneOff), status);
        return true;
    }
    core::ByteBuffer serialized;
    if (!code.Serialize(serialized, text.CodePage()) || !serialized.Ok()) {
        core::ReportError(kErrorNotEnoughMemory, status);
        return false;
    }
    if (!aspAsScript) return true;
    std::vector<uint8_t> codeBytes(serialized.Size());
    if (!codeBytes.empty()) serialized.Bytes().ReadRange(0, uint32_t(codeBytes.size()), codeBytes.data());
    const uint32_t count = uint32_t(codeBytes.size());
    if (output.Seek(int32_t(start), core::kFileBegin) != uint32_t(start) ||
        (count != 0 && output.Write(codeBytes.data(), count) != count) || !output.SetLength(uint32_t(start) + count)) {
        core::ReportError(kErrorTempFile, status);
        return false;
    }
    output.Seek(0, core::kFileEnd);
    return true;
}

}  // namespace convert
