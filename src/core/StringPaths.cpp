// Path members of String: selecting the parts of a path and rewriting paths.
// Characters are read through the encoded view, so a separator byte inside
// a multibyte character is never taken for a separator.

#include <cstring>
#include <string>
#include <vector>

#include "core/CharTables.h"
#include "core/Cp1252Tables.h"
#include "core/Crc32.h"
#include "core/Folders.h"
#include "core/String.h"
#include "core/TextStepping.h"

namespace core {
namespace {

bool IsSeparator(uint32_t c) { return c == '/' || c == '\\'; }

// One character of a view: where it starts, how wide it is, what it is.
struct Char {
    int32_t pos;
    int32_t width;
    uint32_t c;
};

std::vector<Char> CharsOf(const EncodedView& view, int32_t from = 0, int32_t to = -1) {
    if (to < 0 || to > view.length) to = view.length;
    std::vector<Char> chars;
    if (view.kind != kKindMultiByte) {
        // One unit per character: two bytes of UTF-16, one byte of the
        // single-byte pages; read in place, as CharWidthAt and DecodeCharAt
        // would read them.
        const int32_t width = view.kind == kKindUtf16 ? 2 : 1;
        int32_t pos = from < 0 ? 0 : from;
        if (pos < to) chars.reserve(size_t((to - pos) / width + 1));
        for (; pos < to && pos + width <= view.length; pos += width) {
            uint32_t c = view.bytes[pos];
            if (width == 2) {
                char16_t unit;
                std::memcpy(&unit, view.bytes + pos, 2);
                c = unit;
            }
            chars.push_back({pos, width, c});
        }
        return chars;
    }
    for (int32_t pos = from < 0 ? 0 : from; pos < to && HasCharAt(view, pos);) {
        const int32_t width = CharWidthAt(view, pos);
        chars.push_back({pos, width, DecodeCharAt(view, pos, width)});
        pos += width;
    }
    return chars;
}

// The characters of a view read one at a time, for a loop that looks at
// each once: what CharsOf answers, without building the list (links and
// paths are taken apart once per reference).
class CharRange {
public:
    class Iterator {
    public:
        Iterator(const EncodedView* view, int32_t pos, int32_t to) : view_(view), to_(to) { Settle(pos); }
        const Char& operator*() const { return ch_; }
        const Char* operator->() const { return &ch_; }
        Iterator& operator++() {
            Settle(ch_.pos + ch_.width);
            return *this;
        }
        bool operator!=(const Iterator& other) const { return done_ != other.done_; }

    private:
        void Settle(int32_t pos) {
            done_ = !(pos < to_ && HasCharAt(*view_, pos));
            if (done_) return;
            if (view_->kind == kKindUtf16) {
                char16_t unit;
                std::memcpy(&unit, view_->bytes + pos, 2);
                ch_ = {pos, 2, unit};
                return;
            }
            if (view_->kind != kKindMultiByte) {
                ch_ = {pos, 1, view_->bytes[pos]};
                return;
            }
            const int32_t width = CharWidthAt(*view_, pos);
            ch_ = {pos, width, DecodeCharAt(*view_, pos, width)};
        }
        const EncodedView* view_;
        int32_t to_;
        Char ch_{0, 0, 0};
        bool done_ = true;
    };

    CharRange(const EncodedView& view, int32_t from, int32_t to)
        : view_(view), from_(from < 0 ? 0 : from), to_(to < 0 || to > view.length ? view.length : to) {}
    Iterator begin() const { return Iterator(&view_, from_, to_); }
    Iterator end() const { return Iterator(&view_, to_, to_); }

private:
    EncodedView view_;
    int32_t from_;
    int32_t to_;
};

CharRange CharsIn(const EncodedView& view, int32_t from = 0, int32_t to = -1) { return CharRange(view, from, to); }

// Byte offset where the file name starts (just past the last separator).
int32_t NameStart(const EncodedView& view) {
    int32_t start = 0;
    for (const Char& ch : CharsIn(view)) {
        if (IsSeparator(ch.c)) start = ch.pos + ch.width;
    }
    return start;
}

// Byte offset of the last '.' of the file name, or -1.
int32_t ExtensionDot(const EncodedView& view) {
    int32_t dot = -1;
    for (const Char& ch : CharsIn(view, NameStart(view))) {
        if (ch.c == '.') dot = ch.pos;
    }
    return dot;
}

// Appends an ASCII character in the encoding of kind.
void AppendAscii(std::string& bytes, int32_t kind, char c) {
    bytes += c;
    if (kind == kKindUtf16) bytes += '\0';
}

// Replaces the whole text by bytes of the same encoding, keeping the wipe
// flag and the source name; range = whole text, cursor -1, step 1.
void ReplaceText(String& s, const std::string& bytes) {
    const int32_t kind = s.Kind();
    const int32_t codePage = s.CodePage();
    const bool wipe = s.WipeOnFree();
    const int32_t slot = s.SourceNameSlot();
    if (!s.SetBytes(int32_t(bytes.size()), bytes.data())) return;
    if (kind == kKindUtf16) {
        s.SetUtf16Marker();
    } else {
        s.SetCodePage(codePage);
    }
    s.SetWipeOnFree(wipe);
    s.SetSourceNameSlot(slot);
    s.SetStep(1);
}

// A copy of the whole text of s (not only its range).
String WholeCopy(const String& s) {
    String copy;
    copy.SetBytesInCodePage(s.CodePage(), s.Length(), s.Buffer());
    if (s.Kind() == kKindUtf16) copy.SetUtf16Marker();
    copy.SetSourceNameSlot(s.SourceNameSlot());
    return copy;
}

// End of the base folder of a path held in view: for a file its folder, for
// a folder the text without a final separator; the root "/" stays.
int32_t BaseFolderEnd(const EncodedView& view, bool baseIsFile) {
    const std::vector<Char> chars = CharsOf(view);
    if (chars.empty()) return 0;
    if (baseIsFile) {
        for (size_t i = chars.size(); i-- > 0;) {
            if (IsSeparator(chars[i].c)) return i == 0 ? chars[i].width : chars[i].pos;
        }
        return 0;
    }
    if (chars.size() > 1 && IsSeparator(chars.back().c)) return chars.back().pos;
    return view.length;
}

// One folder up from [0, end): to the last separator before end; the root
// "/" and an empty relative base stay where they are.
int32_t ParentEnd(const EncodedView& view, int32_t end) {
    const std::vector<Char> chars = CharsOf(view, 0, end);
    for (size_t i = chars.size(); i-- > 0;) {
        if (IsSeparator(chars[i].c)) return i == 0 ? chars[i].width : chars[i].pos;
    }
    return 0;
}

bool StartsWithUrl(const String& path) {
    String whole = WholeCopy(path);
    whole.SelectAll();
    return whole.StartsWithNoCase(u"http:") || whole.StartsWithNoCase(u"https:");
}

}  // namespace

void String::SelectAroundLast(uint32_t a, uint32_t b, bool after, bool withSeparator, int32_t count) {
    const EncodedView view = ViewOf(*this);
    int32_t found = -1, foundWidth = 0, seen = 0;
    for (const Char& ch : CharsIn(view, cursor_ < 0 ? 0 : cursor_)) {
        if (count >= 0 && seen++ >= count) break;
        if (ch.c == a || ch.c == b) {
            found = ch.pos;
            foundWidth = ch.width;
        }
    }
    if (found >= 0) {
        rangeStart_ = 0;
        rangeEnd_ = withSeparator ? found + foundWidth : found;
    }
    if (after) {
        rangeStart_ = rangeEnd_;
        rangeEnd_ = length_;
    }
    ClearWarning();
}

void String::SelectFolder(bool withSeparator) {
    Rewind();
    SelectAroundLast('/', '\\', false, withSeparator, -1);
}

void String::SelectExtension(bool withDot) {
    const EncodedView view = ViewOf(*this);
    const int32_t dot = ExtensionDot(view);
    if (dot < 0) {
        rangeStart_ = rangeEnd_ = length_;
    } else {
        rangeStart_ = withDot ? dot : dot + CharWidthAt(view, dot);
        rangeEnd_ = length_;
    }
    ClearWarning();
}

void String::SelectRadix(bool keepFolder, bool keepExtension) {
    const EncodedView view = ViewOf(*this);
    const int32_t dot = ExtensionDot(view);
    rangeStart_ = keepFolder ? 0 : NameStart(view);
    rangeEnd_ = keepExtension || dot < 0 ? length_ : dot;
    ClearWarning();
}

void String::SelectRoot() {
    const EncodedView view = ViewOf(*this);
    if (HasCharAt(view, 0) && DecodeCharAt(view, 0, CharWidthAt(view, 0)) == '/') {
        rangeStart_ = 0;
        rangeEnd_ = CharWidthAt(view, 0);
        cursor_ = 0;
    } else {
        rangeStart_ = rangeEnd_ = 0;
        cursor_ = -1;
        ClearErrors();
    }
}

void String::SelectWithoutTrailingBackslash() {
    rangeStart_ = 0;
    rangeEnd_ = BaseFolderEnd(ViewOf(*this), false);
    cursor_ = -1;
    ClearWarning();
}

void String::SelectFirstComponent() {
    const std::vector<Char> chars = CharsOf(ViewOf(*this));
    rangeStart_ = 0;
    rangeEnd_ = length_;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (IsSeparator(chars[i].c) && i > 0) {
            rangeEnd_ = chars[i].pos + chars[i].width;
            break;
        }
    }
    ClearWarning();
}

bool String::GetFragment(String& out) const {
    const EncodedView view = ViewOf(*this);
    for (const Char& ch : CharsIn(view)) {
        if (ch.c == '?') break;
        if (ch.c == '#') {
            const int32_t start = ch.pos + ch.width;
            out.SetBytesInCodePage(codePage_, length_ - start, buffer_ + start);
            if (kind_ == kKindUtf16) out.SetUtf16Marker();
            return true;
        }
    }
    out.MakeEmpty();
    return false;
}

bool String::RemoveFragment() {
    for (const Char& ch : CharsIn(ViewOf(*this))) {
        if (ch.c != '#') continue;
        const int32_t start = rangeStart_, end = rangeEnd_, cursor = cursor_;
        length_ = ch.pos;
        rangeStart_ = start < length_ ? start : length_;
        rangeEnd_ = end < length_ ? end : length_;
        cursor_ = cursor < length_ ? cursor : (cursor < 0 ? -1 : length_);
        return true;
    }
    return false;
}

void String::TrimTrailingSeparator() {
    const int32_t end = BaseFolderEnd(ViewOf(*this), false);
    if (end < length_) length_ = end;
    rangeStart_ = 0;
    rangeEnd_ = length_;
    cursor_ = -1;
}

void String::ReplaceExtension(const String& extension) {
    SelectExtension(false);
    if (rangeStart_ < rangeEnd_) {
        const int32_t start = rangeStart_;
        std::string bytes(buffer_, size_t(start));
        String replacement;
        replacement.SetBytesInCodePage(codePage_, 0, nullptr);
        if (kind_ == kKindUtf16) replacement.SetUtf16Marker();
        replacement.Append(extension);
        if (replacement.LastError() == 0) {
            bytes.append(replacement.Buffer() ? replacement.Buffer() : "", size_t(replacement.Length()));
            ReplaceText(*this, bytes);
        } else {
            ReportError(replacement.LastError(), status_);
        }
    }
    SelectAll();
}

void String::AppendRelativePath(const String& relative, bool baseIsFile) {
    const EncodedView view = ViewOf(*this);
    int32_t baseEnd = BaseFolderEnd(view, baseIsFile);

    const EncodedView rel = ViewOf(relative);
    const int32_t relEnd = relative.RangeEnd() < rel.length ? relative.RangeEnd() : rel.length;
    const std::vector<Char> chars = CharsOf(rel, relative.RangeStart(), relEnd);
    size_t i = 0;
    auto at = [&](size_t k) -> uint32_t { return k < chars.size() ? chars[k].c : 0; };
    for (;;) {
        if (at(i) == '.' && IsSeparator(at(i + 1))) {
            i += 2;
        } else if (at(i) == '.' && at(i + 1) == '.' && (i + 2 == chars.size() || IsSeparator(at(i + 2)))) {
            i += i + 2 == chars.size() ? 2 : 3;
            baseEnd = ParentEnd(view, baseEnd);
        } else {
            break;
        }
    }
    std::string bytes(buffer_ ? buffer_ : "", size_t(baseEnd));
    if (baseEnd > 0) {
        const std::vector<Char> base = CharsOf(view, 0, baseEnd);
        if (!base.empty() && !IsSeparator(base.back().c)) AppendAscii(bytes, kind_, '/');
        ReplaceText(*this, bytes);
    } else {
        // An empty base takes the relative path's encoding.
        Clear();
        SetCodePage(relative.CodePage());
        if (relative.Kind() == kKindUtf16) SetUtf16Marker();
    }
    String rest(relative);
    rest.SetRange(i < chars.size() ? chars[i].pos - relative.RangeStart() : rest.Length(), rest.Length());
    if (rest.RangeStart() < 0) rest.SetRange(0, rest.Length());
    if (!rest.RangeIsEmpty()) Append(rest);
    SelectAll();
}

namespace {

// Whether UTF-16 units are a path that NormalizePath leaves as it is: no
// backslash, no empty segment but a leading or a final one, no "." or
// ".." segment.
bool IsNormalUtf16Path(const char16_t* units, size_t count) {
    size_t start = 0;
    for (size_t i = 0; i <= count; ++i) {
        if (i < count && units[i] != u'/') {
            if (units[i] == u'\\') return false;
            continue;
        }
        const size_t length = i - start;
        if (length == 0 && start != 0 && i != count) return false;
        if (length == 1 && units[start] == u'.') return false;
        if (length == 2 && units[start] == u'.' && units[start + 1] == u'.') return false;
        start = i + 1;
    }
    return true;
}

}  // namespace

void String::NormalizePath() {
    // Most paths have nothing to normalise: left as they are, in the state
    // the rebuild below leaves a String in.
    if (kind_ == kKindUtf16 && buffer_ && length_ % 2 == 0 &&
        IsNormalUtf16Path(reinterpret_cast<const char16_t*>(buffer_), size_t(length_ / 2))) {
        SetUtf16Marker();
        cursor_ = -1;
        step_ = 1;
        rangeStart_ = 0;
        rangeEnd_ = length_;
        return;
    }
    const EncodedView view = ViewOf(*this);
    const std::vector<Char> chars = CharsOf(view);
    struct Segment {
        int32_t start, end;
        bool separatorAfter;
    };
    std::vector<Segment> kept;
    const bool absolute = !chars.empty() && IsSeparator(chars[0].c) && chars[0].c == '/';
    size_t i = 0;
    while (i < chars.size()) {
        const size_t first = i;
        while (i < chars.size() && !IsSeparator(chars[i].c)) ++i;
        const int32_t start = first < chars.size() ? chars[first].pos : length_;
        const int32_t end = i < chars.size() ? chars[i].pos : length_;
        const bool separatorAfter = i < chars.size();
        if (separatorAfter) ++i;
        const size_t n = i - first - (separatorAfter ? 1 : 0);
        if (n == 0 || (n == 1 && chars[first].c == '.')) continue;
        if (n == 2 && chars[first].c == '.' && chars[first + 1].c == '.') {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back({start, end, separatorAfter});
    }
    std::string bytes;
    if (absolute) AppendAscii(bytes, kind_, '/');
    for (const Segment& s : kept) {
        bytes.append(buffer_ + s.start, size_t(s.end - s.start));
        if (s.separatorAfter) AppendAscii(bytes, kind_, '/');
    }
    ReplaceText(*this, bytes);
}

namespace {

// ResolvePath of a UTF-16 relative path on a UTF-16 base where nothing is
// left for NormalizePath to do: the base's folder, a separator and the
// path. False, path untouched, when that does not hold (a path that begins
// with "." or could be a URL, a base without a folder, a result that is
// not normal).
bool ResolveSimpleUtf16(const String& base, String& path, bool baseIsFile) {
    if (base.Kind() != kKindUtf16 || path.Kind() != kKindUtf16 || !base.Buffer() || !path.Buffer()) return false;
    const size_t baseCount = size_t(base.Length() / 2), pathCount = size_t(path.Length() / 2);
    if ((base.Length() | path.Length()) & 1 || pathCount == 0) return false;
    const char16_t* const baseUnits = base.Units();
    const char16_t* const pathUnits = path.Units();
    const char16_t first = pathUnits[0];
    if (first == u'/' || first == u'\\' || first == u'.' || first == u'h' || first == u'H' || first >= 0x80) return false;
    // BaseFolderEnd, in units.
    size_t baseEnd = baseCount;
    if (baseIsFile) {
        baseEnd = 0;
        for (size_t i = baseCount; i-- > 0;) {
            if (baseUnits[i] == u'/' || baseUnits[i] == u'\\') {
                baseEnd = i == 0 ? 1 : i;
                break;
            }
        }
    } else if (baseCount > 1 && (baseUnits[baseCount - 1] == u'/' || baseUnits[baseCount - 1] == u'\\')) {
        baseEnd = baseCount - 1;
    }
    if (baseEnd == 0) return false;
    std::u16string units;
    units.reserve(baseEnd + 1 + pathCount);
    units.append(baseUnits, baseEnd);
    const char16_t last = baseUnits[baseEnd - 1];
    if (last != u'/' && last != u'\\') units.push_back(u'/');
    units.append(pathUnits, pathCount);
    if (!IsNormalUtf16Path(units.data(), units.size())) return false;
    String result;
    result.SetBytesInCodePage(base.CodePage(), int32_t(units.size() * 2), reinterpret_cast<const char*>(units.data()));
    result.SetUtf16Marker();
    result.SetSourceNameSlot(base.SourceNameSlot());
    result.SelectAll();
    const int32_t slot = path.SourceNameSlot();
    path = result;
    path.SetSourceNameSlot(slot);
    return true;
}

}  // namespace

bool String::ResolvePath(String& path, bool baseIsFile) const {
    // Most paths of a package join their base as they are.
    if (ResolveSimpleUtf16(*this, path, baseIsFile)) return LastError() != 0 || path.LastError() != 0;
    if (IsAbsolutePath(path) || StartsWithUrl(path)) return path.LastError() != 0 || LastError() != 0;
    String result = WholeCopy(*this);
    if (path.Length() > 0) {
        String relative = WholeCopy(path);
        relative.SelectAll();
        result.AppendRelativePath(relative, baseIsFile);
        result.NormalizePath();
    }
    result.SelectAll();
    const bool failed = result.LastError() != 0 || LastError() != 0;
    const int32_t slot = path.SourceNameSlot();
    path = result;
    path.SetSourceNameSlot(slot);
    return failed || path.LastError() != 0;
}

bool String::MakeRelativePath(const String& base, bool baseIsFile) {
    if (!IsAbsolutePath(*this)) return true;
    // The base folder, with a final separator.
    const EncodedView baseView = ViewOf(base);
    const int32_t baseEnd = BaseFolderEnd(baseView, baseIsFile);
    std::vector<Char> folder = CharsOf(baseView, 0, baseEnd);
    if (folder.empty() || !IsSeparator(folder.back().c)) folder.push_back({baseEnd, 0, '/'});

    const std::vector<Char> path = CharsOf(ViewOf(*this));
    size_t shared = 0;
    while (shared < path.size() && shared < folder.size() && path[shared].c == folder[shared].c) ++shared;
    size_t firstComponent = 0;
    while (firstComponent < path.size() && !IsSeparator(path[firstComponent].c)) ++firstComponent;
    if (shared < firstComponent + 1) return false;

    size_t lastSeparator = 0;
    for (size_t i = 0; i < shared; ++i) {
        if (IsSeparator(path[i].c)) lastSeparator = i;
    }
    std::string bytes;
    for (size_t i = shared; i < folder.size(); ++i) {
        if (!IsSeparator(folder[i].c)) continue;
        AppendAscii(bytes, kind_, '.');
        AppendAscii(bytes, kind_, '.');
        AppendAscii(bytes, kind_, '/');
    }
    const int32_t restStart = path[lastSeparator].pos + path[lastSeparator].width;
    bytes.append(buffer_ + restStart, size_t(length_ - restStart));
    ReplaceText(*this, bytes);
    return LastError() != 0;
}

bool String::MakeSafeFileName(const String& source) {
    const String copy(source);  // the source's range
    MakeEmpty();
    if (copy.Kind() == kKindUtf16) {
        SetUtf16Marker();
    } else {
        SetCodePage(copy.CodePage());
    }
    bool changed = false;
    for (const Char& ch : CharsIn(ViewOf(copy))) {
        const uint32_t c = ch.c;
        if (c == ' ') {
            if (length_ > 0) AppendChar('_');
            changed = true;
            continue;
        }
        if (c > 0xFFFF) {
            changed = true;
            continue;
        }
        const int category = CharCategory(char16_t(c));
        if (category == kCategoryUpperCase || category == kCategoryLowerCase || category == kCategoryDecimalDigit ||
            c == '-' || c == '.' || c == '_') {
            char16_t base = StripAccent(char16_t(c));
            if (base == 0) base = char16_t(c);
            AppendChar(base);
            if (base != c) changed = true;
        } else {
            changed = true;
        }
    }
    if (changed) {
        String wide(copy);
        wide.SetSilent(true);
        if (wide.Kind() != kKindUtf16) wide.ToUtf16();
        const Crc32 crc;
        const uint32_t sum =
            crc.Checksum(size_t(wide.Length()), reinterpret_cast<const uint8_t*>(wide.Buffer() ? wide.Buffer() : ""));
        if (length_ > 0) AppendChar('_');
        AppendPaddedNumber(sum, 16, 8);
    }
    SelectAll();
    return changed;
}

}  // namespace core
