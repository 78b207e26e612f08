// The cascade: which rule sets match an element, in which order their
// declarations apply, the appliers, length normalisation, and the stack of
// open styles (shared markup records).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "convert/CssParser.h"
#include "core/Encoding.h"
#include "core/Escaping.h"
#include "markup/XmlParser.h"

namespace convert {

namespace {

// Works out one element's style at a time. ComputeElementStyle gathers the declarations of the
// matching rule sets and of the "style" attribute, puts them in cascade order and runs them
// through the appliers into a CssStyle, where a later value overwrites an earlier one. MapStyle
// gets that style with the document, and the markup texts end up in a reference-counted record
// shared by equal styles and pushed on styleStack_. Matching uses lower-case selector copies,
// rebuilt when the number of rule sets changes, and its results are cached by element identity and
// holding contexts. EnterElement and LeaveElement keep the ancestor path that those contexts
// depend on.
std::string Utf8(const core::String& text) {
    if (text.IsEmpty() || !text.Buffer()) return std::string();
    // Text in these two code pages is copied byte for byte, so raw bytes come through unchecked.
    if (text.CodePage() == core::kCodePageUtf8 || text.CodePage() == core::kCodePageRaw) {
        return std::string(text.Buffer(), size_t(text.Length()));
    }
    // The conversion works on a copy so that the caller's text keeps its code page and range. A
    // failed conversion gives the empty string, which a caller cannot tell from empty text.
    core::String copy(text);
    copy.SelectAll();
    if (!copy.ConvertToCodePage(core::kCodePageUtf8) || !copy.Buffer()) return std::string();
    return std::string(copy.Buffer(), size_t(copy.Length()));
}

// The UTF-8 text of an attribute value with its references decoded, as
// Utf8 of the decoded value would give it. A whole value of ASCII without
// "&" (no reference) and "<" (no CDATA section) decodes to itself.
std::string DecodedUtf8(const core::String& value) {
    const int32_t codePage = value.CodePage();
    // The shortcut returns the whole buffer, so it is taken only when the value's range covers the
    // whole buffer too.
    if (value.Buffer() && value.RangeStart() <= 0 && value.RangeEnd() >= value.Length() &&
        (codePage == core::kCodePageUtf8 || codePage == core::kCodePageRaw || codePage == core::kCodePage1252)) {
        // The bytes are read as unsigned: with a signed char, bytes from 0x80 up would be negative
        // and pass the "< 0x80" test as ASCII.
        const auto* bytes = reinterpret_cast<const uint8_t*>(value.Buffer());
        const int32_t n = value.Length();
        // Only a run that reaches the end takes the shortcut: "note" stops at i = 4 = n and is
        // returned as it is, while "a&amp;b" stops at i = 1 and goes through the full decoding.
        int32_t i = 0;
        while (i < n && bytes[i] != 0 && bytes[i] < 0x80 && bytes[i] != '&' && bytes[i] != '<') ++i;
        if (i == n) return std::string(value.Buffer(), size_t(n));
    }
    core::String decoded;
    core::ConvertXmlEscapes(value, decoded, false);
    return Utf8(decoded);
}

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters stay as they are and the length
// never changes. LowerSelectors counts on that when it reserves its pool.
void LowerAscii(std::string& s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
}

std::string Lowered(std::string s) {
    LowerAscii(s);
    return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A run of blanks separates once and no part is ever empty, so callers may read part[0] without a
// test. A value of blanks alone gives an empty list.
std::vector<std::string> SplitBlanks(const std::string& value) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && IsBlank(value[i])) ++i;
        const size_t start = i;
        while (i < value.size() && !IsBlank(value[i])) ++i;
        if (i > start) parts.push_back(value.substr(start, i - start));
    }
    return parts;
}

// Cuts a last "!important" (in any case, blanks allowed after the "!") and
// the blanks before it from a declaration's value; true when it had one.
bool CutImportantMark(std::string& value) {
    static constexpr size_t kWord = 9;  // "important"
    // For "red ! important " the end moves from 16 to 15, the word starts at 6, the "!" is found
    // at 4 and the cut falls at 3, which leaves "red".
    size_t end = value.size();
    while (end > 0 && IsBlank(value[end - 1])) --end;
    // The extra 1 is for the "!", so the word without room for its mark is refused before substr
    // is called with a wrapped position.
    if (end < kWord + 1 || Lowered(value.substr(end - kWord, kWord)) != "important") return false;
    size_t mark = end - kWord;
    while (mark > 0 && IsBlank(value[mark - 1])) --mark;
    if (mark == 0 || value[mark - 1] != '!') return false;
    --mark;
    while (mark > 0 && IsBlank(value[mark - 1])) --mark;
    // The value is changed only once the whole mark has been found. A value that was the mark
    // alone becomes empty, and callers have to test for that.
    value.resize(mark);
    return true;
}

// The keyword's number in the list, -1 when it is none of them.
int32_t Keyword(const std::string& lowered, std::initializer_list<const char*> words) {
    // The number is the word's place in the list, so the order of the lists below fixes what the
    // CssStyle members hold: moving a word changes the stored numbers.
    int32_t i = 0;
    for (const char* w : words) {
        if (lowered == w) return i;
        ++i;
    }
    return -1;
}

// An unknown word leaves the member alone, so the declaration applied before it stays in force:
// "float: middle" after "float: left" keeps 0.
void SetKeyword(int32_t& member, const std::string& value, std::initializer_list<const char*> words) {
    const int32_t k = Keyword(Lowered(value), words);
    if (k >= 0) member = k;
}

// Like the other appliers, returns true when the property belongs to its group, even if the value
// could not be used. That ends the search in ApplyCssDeclaration, so false means only that the
// name is not known here.
bool ApplyFontProperty(CssStyle& style, const std::string& property, const std::string& value) {
    if (property == "font") return true;
    if (property == "font-family") {
        // Of a list that starts with a quoted name only that name is kept, without quotes:
        // "Times", serif gives Times. Without a closing quote the rest of the text is taken, and
        // an unquoted list is stored whole.
        if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
            const size_t end = value.find(value[0], 1);
            style.fontFamily = value.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        } else {
            style.fontFamily = value;
        }
        return true;
    }
    if (property == "font-style") {
        const std::string v = Lowered(value);
        if (v == "italic" || v == "oblique") style.fontStyle = 1;
        if (v == "normal") style.fontStyle = 0;
        return true;
    }
    if (property == "font-variant") {
        SetKeyword(style.fontVariant, value, {"normal", "smallcaps"});
        return true;
    }
    if (property == "font-weight") {
        // The weights fall into two states, with the border between 400 and 500. Other words and
        // numbers leave the earlier weight in place.
        const std::string v = Lowered(value);
        if (v == "normal" || v == "lighter" || v == "100" || v == "200" || v == "300" || v == "400") {
            style.fontWeight = 0;
        } else if (v == "bold" || v == "bolder" || v == "500" || v == "600" || v == "700" || v == "800" ||
                   v == "900") {
            style.fontWeight = 1;
        }
        return true;
    }
    if (property == "font-size") {
        NormalizeCssLength(style.fontSize, CssLengthKind::kFontSize, value);
        return true;
    }
    return false;
}

// Colours, images and positions are stored as written, with no check of their syntax. Only the
// keyword members turn down a value they do not know.
bool ApplyColorProperty(CssStyle& style, const std::string& property, const std::string& value) {
    if (property == "color") {
        style.color = value;
    } else if (property == "background-color") {
        style.backgroundColor = value;
    } else if (property == "background-image") {
        style.backgroundImage = value;
    } else if (property == "background-position") {
        style.backgroundPosition = value;
    } else if (property == "background-repeat") {
        SetKeyword(style.backgroundRepeat, value, {"repeat", "repeat-x", "repeat-y", "no-repeat"});
    } else if (property == "background-attachement") {
        SetKeyword(style.backgroundAttachment, value, {"scroll", "fixed"});
    } else {
        return false;
    }
    return true;
}

// Spacing and alignment keep their text, while indent and line height are normalised and so end up
// empty when their value cannot be read.
bool ApplyTextProperty(CssStyle& style, const std::string& property, const std::string& value) {
    if (property == "word-spacing") {
        style.wordSpacing = value;
    } else if (property == "letter-spacing") {
        style.letterSpacing = value;
    } else if (property == "vertical-align") {
        style.verticalAlign = value;
    } else if (property == "text-align") {
        style.textAlign = value;
    } else if (property == "text-indent") {
        NormalizeCssLength(style.textIndent, CssLengthKind::kBox, value);
    } else if (property == "line-height") {
        NormalizeCssLength(style.lineHeight, CssLengthKind::kLineHeight, value);
    } else if (property == "text-decoration") {
        SetKeyword(style.textDecoration, value, {"none", "underline", "overline", "line-through", "blink"});
    } else if (property == "text-transform") {
        SetKeyword(style.textTransform, value, {"capitalize", "uppercase", "lowercase", "none"});
    } else {
        return false;
    }
    return true;
}

bool ApplyMarginProperty(CssStyle& style, const std::string& property, const std::string& value) {
    if (property.compare(0, 6, "margin") != 0) return false;
    // The sides stand in the order of the CSS shorthand (top, right, bottom, left), and the
    // endings further down must keep the same order because both arrays share one index.
    std::string* sides[4] = {&style.marginTop, &style.marginRight, &style.marginBottom, &style.marginLeft};
    if (property == "margin") {
        std::vector<std::string> parts = SplitBlanks(value);
        // Values after the fourth are dropped, since sides has only four places to write to.
        if (parts.size() > 4) parts.resize(4);
        // No value (a CSS-wide keyword's initial one): no margins.
        if (parts.empty()) {
            for (std::string* side : sides) side->clear();
            return true;
        }
        // Each given value goes to its own side first and the missing sides are then copied from
        // the opposite or only one: "1em 2em" gives top 1em and right 2em, then bottom 1em and
        // left 2em.
        for (size_t i = 0; i < parts.size(); ++i) NormalizeCssLength(*sides[i], CssLengthKind::kBox, parts[i]);
        if (parts.size() == 1) {
            style.marginRight = style.marginBottom = style.marginLeft = style.marginTop;
        } else if (parts.size() == 2) {
            style.marginBottom = style.marginTop;
            style.marginLeft = style.marginRight;
        } else if (parts.size() == 3) {
            style.marginLeft = style.marginRight;
        }
        return true;
    }
    // A single side is recognised by its ending alone, the "margin" at the start having been
    // checked above.
    const char* endings[4] = {"-top", "-right", "-bottom", "-left"};
    for (int i = 0; i < 4; ++i) {
        const std::string ending(endings[i]);
        if (property.size() > ending.size() &&
            property.compare(property.size() - ending.size(), ending.size(), ending) == 0) {
            NormalizeCssLength(*sides[i], CssLengthKind::kBox, value);
            return true;
        }
    }
    return false;
}

bool ApplyBoxProperty(CssStyle& style, const std::string& property, const std::string& value) {
    if (ApplyMarginProperty(style, property, value)) return true;
    // Bits of borderSides: 1 top, 2 left, 4 bottom, 8 right, and 0x10 for the border as a whole.
    uint32_t side = 0;
    if (property == "border") side = 0x10;
    if (property == "border-top") side = 1;
    if (property == "border-left") side = 2;
    if (property == "border-bottom") side = 4;
    if (property == "border-right") side = 8;
    if (side != 0) {
        // Sides add up over several declarations, but there is one style and one width for all of
        // them: "border-top: 1px solid" followed by "border-left: dotted" gives sides 3, width "1"
        // and style "dotted".
        style.borderSides |= side;
        // The parts may come in any order, each recognised by its form. A part that is neither a
        // style word nor starts with a digit, such as a colour name, is passed over.
        for (const std::string& part : SplitBlanks(value)) {
            if (Keyword(Lowered(part), {"none", "dotted", "dashed", "solid", "double", "groove", "ridge", "inset",
                                        "outset"}) >= 0) {
                style.borderStyle = part;
            } else if (part[0] >= '0' && part[0] <= '9') {
                NormalizeCssLength(style.borderWidth, CssLengthKind::kBorder, part);
            }
        }
        return true;
    }
    if (property == "border-style") {
        // Giving a style or a width without naming a side marks the whole border, as "border"
        // itself does.
        style.borderSides |= 0x10;
        style.borderStyle = value;
    } else if (property == "border-width") {
        style.borderSides |= 0x10;
        NormalizeCssLength(style.borderWidth, CssLengthKind::kBorder, value);
    } else if (property == "width") {
        NormalizeCssLength(style.width, CssLengthKind::kBox, value);
    } else if (property == "height") {
        NormalizeCssLength(style.height, CssLengthKind::kBox, value);
    } else if (property == "float") {
        SetKeyword(style.floatKind, value, {"left", "right", "none"});
    } else if (property == "clear") {
        SetKeyword(style.clear, value, {"left", "right", "none", "both"});
    } else {
        return false;
    }
    return true;
}

bool ApplyClassificationProperty(CssStyle& style, const std::string& property, const std::string& value) {
    if (property == "display") {
        SetKeyword(style.display, value, {"block", "inline", "list-item", "oeb-page-head", "oeb-page-foot", "none"});
    } else if (property == "white-space") {
        SetKeyword(style.whiteSpace, value, {"normal", "pre", "nowrap"});
    } else if (property == "list-style-type") {
        SetKeyword(style.listStyleType, value,
                   {"disc", "circle", "square", "decimal", "lower-roman", "upper-roman", "lower-alpha", "upper-alpha",
                    "none"});
    } else if (property == "list-style-image") {
        style.listStyleImage = value;
    } else if (property == "list-style-position") {
        SetKeyword(style.listStylePosition, value, {"inside", "outside"});
    } else if (property == "page-break-before") {
        SetKeyword(style.pageBreakBefore, value, {"auto", "always", "avoid", "left", "right", "inherit"});
    } else if (property == "page-break-after") {
        SetKeyword(style.pageBreakAfter, value, {"auto", "always", "avoid", "left", "right", "inherit"});
    } else {
        return false;
    }
    return true;
}

// The cast drops the fraction, so rounding is the caller's work: NormalizeCssLength adds 0.5 to a
// value that is not negative. Its limit on the size of the number keeps the cast within range.
void AppendDecimal(std::string& target, double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    target += buffer;
}

// The parts of a compound selector as the reader splits them: the element
// runs to "." "#" or ":", the class to "#" or ":", the id and the
// pseudo-class to the end.
CssCompound CompoundOf(const std::string& text) {
    CssCompound compound;
    std::string* parts[4] = {&compound.element, &compound.className, &compound.id, &compound.pseudoClass};
    int part = 0;
    for (const char c : text) {
        // A separator is looked for only where it may still start a later part: "p.note.big#top"
        // gives the element "p", the class text "note.big" with its inner dot, and the id "top".
        int next = -1;
        if (part == 0 && c == '.') next = 1;
        if ((part == 0 || part == 1) && c == '#') next = 2;
        if ((part == 0 || part == 1) && c == ':') next = 3;
        if (next >= 0) {
            part = next;
        } else {
            *parts[part] += c;
        }
    }
    // "*" is any element.
    if (compound.element == "*") compound.element.clear();
    return compound;
}

// 100 for an id, 10 for each class, 1 for an element name.
int32_t SpecificityOf(const std::string& element, const std::string& className, const std::string& id) {
    // The class text holds several classes joined by dots, so "note.big" has one dot and counts as
    // two. The cap of nine keeps classes below the weight of an id: "p.note.big#top" is 100 + 20 +
    // 1 = 121. A pseudo-class adds nothing.
    const int32_t classes = className.empty() ? 0 : 1 + int32_t(std::count(className.begin(), className.end(), '.'));
    return (id.empty() ? 0 : 100) + std::min(classes, 9) * 10 + (element.empty() ? 0 : 1);
}

}  // namespace

// --- Lengths ------------------------------------------------------------------

CssLengthClass ParseCssLength(const std::string& value, double& number) {
    // The class returned decides whether number means anything: with an unknown unit, as in
    // "3foo", number is already 3 although the result is kNone.
    number = 0;
    const char* text = value.c_str();
    while (*text && IsBlank(*text)) ++text;
    // Only a plain decimal number: no hexadecimal, infinity or NaN words.
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    if (!((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9'))) return CssLengthClass::kNone;
    // The longest decimal number: sign, digits, fraction, exponent.
    const char* end = p;
    while (*end >= '0' && *end <= '9') ++end;
    if (*end == '.') {
        ++end;
        while (*end >= '0' && *end <= '9') ++end;
    }
    // The "e" belongs to the number only when digits follow it, with or without a sign. So "2em"
    // is 2 with the unit "em", while "1e3px" is 1000 pixels.
    if (*end == 'e' || *end == 'E') {
        const char* exponent = end + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        if (*exponent >= '0' && *exponent <= '9') {
            end = exponent;
            while (*end >= '0' && *end <= '9') ++end;
        }
    }
    // strtod gets only the characters accepted above. Given all of "0x10" it could read a
    // hexadecimal 16; here the number is 0 and the unit "x10" is refused.
    number = std::strtod(std::string(text, size_t(end - text)).c_str(), nullptr);
    std::string unit(end);
    while (!unit.empty() && IsBlank(unit.back())) unit.pop_back();
    LowerAscii(unit);
    if (unit == "px") return CssLengthClass::kPixels;
    // Absolute units are turned into pixels at 96 to the inch, 72 points or 6 picas being an inch:
    // 12pt becomes 16, and 2.54cm becomes 96.
    if (unit == "pt") return number *= 4.0 / 3.0, CssLengthClass::kPixels;
    if (unit == "pc") return number *= 16, CssLengthClass::kPixels;
    if (unit == "in") return number *= 96, CssLengthClass::kPixels;
    if (unit == "cm") return number *= 96 / 2.54, CssLengthClass::kPixels;
    if (unit == "mm") return number *= 96 / 25.4, CssLengthClass::kPixels;
    if (unit == "em" || unit == "m") return CssLengthClass::kEm;
    // An "ex" counts as half an "em", so 2ex is returned as 1 in the em class.
    if (unit == "ex" || unit == "x") return number *= 0.5, CssLengthClass::kEm;
    if (unit == "%") return CssLengthClass::kPercent;
    if (unit.empty()) return CssLengthClass::kUnitless;
    return CssLengthClass::kNone;
}

void NormalizeCssLength(std::string& target, CssLengthKind kind, const std::string& value) {
    // The target is emptied before anything is read, so a value that cannot be used removes an
    // earlier length. This differs from SetKeyword, which keeps the old state.
    target.clear();
    std::string word = value;
    while (!word.empty() && IsBlank(word.back())) word.pop_back();
    LowerAscii(word);
    if (kind == CssLengthKind::kFontSize) {
        // Entry i of words becomes entry i of sizes: the absolute words give the HTML font sizes 1
        // to 7, the last two a step relative to the surrounding size.
        const char* words[] = {"xx-large", "x-large", "large", "medium", "small", "x-small", "xx-small", "larger", "smaller"};
        const char* sizes[] = {"7", "6", "5", "4", "3", "2", "1", "+1", "-1"};
        for (int i = 0; i < 9; ++i) {
            if (word == words[i]) {
                target = sizes[i];
                return;
            }
        }
    }
    // A border width is kept only as present or not, so the three width words all become "1".
    if (kind == CssLengthKind::kBorder && (word == "thin" || word == "medium" || word == "thick")) {
        target = "1";
        return;
    }
    double number = 0;
    CssLengthClass unit = ParseCssLength(value, number);
    // An exponent can make the number infinite, as in "1e999". Such numbers and those beyond a
    // million either way leave the target empty, which also keeps the later integer cast in range.
    if (unit == CssLengthClass::kNone || !std::isfinite(number) || std::fabs(number) > 1000000.0) return;
    // A number without a unit is a factor for a line height, so 1.5 becomes 150%. For the other
    // kinds it counts as pixels.
    if (unit == CssLengthClass::kUnitless) {
        if (kind == CssLengthKind::kLineHeight) {
            number *= 100;
            unit = CssLengthClass::kPercent;
        } else {
            unit = CssLengthClass::kPixels;
        }
    }
    if (kind == CssLengthKind::kFontSize) {
        // Pixel sizes are sorted into the seven HTML font sizes by upper limits: 12pt arrives here
        // as 16, which is below 17, and gives "3".
        if (unit == CssLengthClass::kPixels) {
            target = number < 11.5 ? "1" : number < 14.5 ? "2" : number < 17 ? "3" : number < 21 ? "4"
                   : number < 28  ? "5" : number < 40   ? "6" : "7";
            return;
        }
        // Percentages are brought to the em scale so that both share the limits below: 80% is 0.8
        // and gives "-1", 120% is 1.2 and gives "+1".
        if (unit == CssLengthClass::kPercent) number /= 100;
        if (number < 0.52) {
            target = "-3";
        } else if (number < 0.67) {
            target = "-2";
        } else if (number < 0.88) {
            target = "-1";
        } else if (number > 1.93) {
            target = "+3";
        } else if (number > 1.48) {
            target = "+2";
        } else if (number > 1.14) {
            target = "+1";
        }
        // From 0.88 to 1.14 no branch applies and the target stays empty: the size is close enough
        // to the surrounding one to need no step.
        return;
    }
    if (kind == CssLengthKind::kBorder) {
        // A width above zero becomes "1" and others "0", so 3px and 0.2px give the same border. A
        // percentage leaves the target empty.
        if (unit != CssLengthClass::kPercent) target = number > 0 ? "1" : "0";
        return;
    }
    // A line height in em is the same measure as a percentage, so 1.5em is written as 150%.
    if (kind == CssLengthKind::kLineHeight && unit == CssLengthClass::kEm) {
        number *= 100;
        unit = CssLengthClass::kPercent;
    }
    // The sign is written first and the amount rounded without it, so halves go away from zero:
    // -1.6px becomes 1.6 + 0.5 = 2.1 and is written "-2".
    if (number < 0) {
        target = "-";
        number = -number;
    }
    AppendDecimal(target, number + 0.5);
    // Pixels are written without a unit, so 12pt for a box length comes out as "16".
    if (unit == CssLengthClass::kEm) target += "em";
    if (unit == CssLengthClass::kPercent) target += "%";
}

namespace {

// "inherit", "initial", "unset" or "revert", in any case; other values
// are not lowered to find out.
bool IsCssWideKeyword(const std::string& value) {
    // The shortest of the four words has five letters and the longest seven, so other lengths are
    // turned away without making a copy.
    if (value.size() < 5 || value.size() > 7) return false;
    const std::string keyword = Lowered(value);
    return keyword == "inherit" || keyword == "initial" || keyword == "unset" || keyword == "revert";
}

// The value that gives a property its initial state: the initial keyword
// of a keyword property, else the empty text. Null for the properties
// that keep a CSS-wide keyword as they always did: the border shorthands
// and parts (an empty value would still mark the sides) and the page breaks
// (whose keywords include "inherit").
const char* InitialValueOf(const std::string& property) {
    // Each initial word has to stand in the list of the applier for its property. SetKeyword
    // ignores a word it does not know, and the property would then keep its old state instead of
    // being reset.
    static const std::pair<const char*, const char*> keywords[] = {
        {"font-style", "normal"},    {"font-variant", "normal"},     {"font-weight", "normal"},
        {"text-decoration", "none"}, {"text-transform", "none"},     {"background-repeat", "repeat"},
        {"float", "none"},           {"clear", "none"},              {"background-attachement", "scroll"},
        {"display", "block"},        {"white-space", "normal"},      {"list-style-type", "disc"},
        {"list-style-position", "outside"}};
    if (property.compare(0, 6, "border") == 0 || property.compare(0, 10, "page-break") == 0) return nullptr;
    for (const auto& [name, initial] : keywords) {
        if (property == name) return initial;
    }
    // Empty text resets what remains: text members become empty, NormalizeCssLength clears its
    // target, and "margin" without parts clears its four sides.
    return "";
}

}  // namespace

bool ApplyCssDeclaration(CssStyle& style, const std::string& property, const std::string& value) {
    // The appliers compare with lower-case names, so this is what makes property names match in
    // any case.
    const std::string name = Lowered(property);
    // A CSS-wide keyword gives the property its initial value back, so that
    // the element shows its parent's through the nesting of the markup:
    // taken as written, "color: inherit" became a font element's colour.
    if (IsCssWideKeyword(value)) {
        const char* initial = InitialValueOf(name);
        // The call goes one level deep at most, because no initial value is itself a CSS-wide
        // keyword. A null falls through, so "page-break-before: inherit" is looked up in that
        // property's own list.
        if (initial) return ApplyCssDeclaration(style, name, initial);
    }
    // The groups are asked in turn until one knows the name. A false result therefore means an
    // unknown property, not a bad value.
    return ApplyFontProperty(style, name, value) || ApplyColorProperty(style, name, value) ||
           ApplyTextProperty(style, name, value) || ApplyBoxProperty(style, name, value) ||
           ApplyClassificationProperty(style, name, value);
}

// --- Styles and their stack ---------------------------------------------------

CssStyle::CssStyle(int32_t codePage) {
    // The markup texts take the element's code page. MatchRules passes -1 for a style that only
    // holds properties, and ComputeElementStyle sets the code pages on the copy it makes from it.
    for (core::String* s : {&elementName, &markupBeforeStart, &markupAfterStart, &markupBeforeEnd, &markupAfterEnd}) {
        s->SetCodePage(codePage);
    }
}

CssStyleMarkup* CssParser::KeepRecord(core::String& elementName, core::String& beforeStart, core::String& afterStart,
                                      core::String& beforeEnd, core::String& afterEnd) {
    // The key: every markup text with its code page.
    std::string key;
    // The lengths keep the texts apart in the key: without them "ab" followed by "c" and "a"
    // followed by "bc" would look alike, and two different styles would share a record.
    for (const core::String* s : {&elementName, &beforeStart, &afterStart, &beforeEnd, &afterEnd}) {
        key += std::to_string(s->CodePage());
        key += ':';
        key += std::to_string(s->Length());
        key += ':';
        if (s->Length() > 0) key.append(s->Buffer(), size_t(s->Length()));
    }
    CssStyleMarkup* record = nullptr;
    auto found = markupRecords_.find(key);
    if (found != markupRecords_.end()) {
        record = found->second;
    } else {
        record = new (std::nothrow) CssStyleMarkup;
        if (!record) return nullptr;
        // The texts are handed over only when a new record is made, so after the call the caller
        // must not count on its own strings. If a record is found they are not touched.
        record->elementName.TakeOver(elementName);
        record->markupBeforeStart.TakeOver(beforeStart);
        record->markupAfterStart.TakeOver(afterStart);
        record->markupBeforeEnd.TakeOver(beforeEnd);
        record->markupAfterEnd.TakeOver(afterEnd);
        // The record keeps its own copy of the key because ReleaseRecord needs it to find the map
        // entry.
        record->key = key;
        markupRecords_.emplace(std::move(key), record);
    }
    // The count goes up for a found and for a new record alike: each successful call gives the
    // caller one reference, to be passed on to an owner or given back through ReleaseRecord.
    ++record->references;
    return record;
}

// Null is accepted, so an entry that never got a record can be released too. The map entry goes
// before the record because the key is read from the record, and a later KeepRecord must not find
// a deleted one.
void CssParser::ReleaseRecord(CssStyleMarkup* record) {
    if (record && --record->references == 0) {
        markupRecords_.erase(record->key);
        delete record;
    }
}

bool CssParser::PushStyle(CssStyle* style) {
    if (!style) return false;
    CssStyleMarkup* record = KeepRecord(style->elementName, style->markupBeforeStart, style->markupAfterStart,
                                        style->markupBeforeEnd, style->markupAfterEnd);
    // The style belongs to this method from the call on, so it is deleted whether or not a record
    // was made. The caller must not use it after a false result either.
    delete style;
    if (!record) return false;
    if (styleStack_.PushBack(record) < 0) {
        // With no place on the stack nobody owns the new reference, so it is given back here.
        ReleaseRecord(record);
        return false;
    }
    return true;
}

void CssParser::PopStyle() {
    if (styleStack_.Size() == 0) return;
    // The pointer is read before the stack shrinks, and the reference is released only after the
    // stack no longer holds it.
    CssStyleMarkup* record = *styleStack_.Back();
    styleStack_.SetSize(styleStack_.Size() - 1);
    ReleaseRecord(record);
}

bool CssParser::EnterElement(uint32_t node) {
    // Only the element that ComputeElementStyle noted last can be entered, and only once, as the
    // note is erased. A false result has put nothing on the ancestor path, so no LeaveElement may
    // follow it.
    if (enteringNode_ != node) return false;
    enteringNode_ = markup::kNoNode;
    ancestors_.Enter(entering_);
    return true;
}

void CssParser::LeaveElement() { ancestors_.Leave(); }

void CssParser::ClearMatchCache() {
    // The slots point into matchCache_, so they are emptied before the entries they point to are
    // destroyed.
    for (BareSlot& slot : bareSlots_) slot.entry = nullptr;
    // Each entry owns a reference to its record. Giving it back deletes the record only when the
    // style stack does not hold it as well.
    for (auto& [key, entry] : matchCache_) ReleaseRecord(entry.record);
    matchCache_.clear();
}

// Null when no style is open. The pointer is only lent: the record can be deleted once PopStyle
// has released it.
const CssStyleMarkup* CssParser::InnermostStyle() const {
    return styleStack_.Size() ? *styleStack_.Get(styleStack_.Size() - 1) : nullptr;
}

// --- Matching -----------------------------------------------------------------

std::string CssParser::Utf8Text(const CssText& text, int32_t codePage) const {
    if (codePage != core::kCodePageUtf8 && codePage != core::kCodePageRaw) return Utf8(Text(text, codePage));
    // Bytes that Utf8 would give as they are.
    std::string out;
    // The sum is made in 64 bits so that a large offset cannot wrap around and pass the test. A
    // span that reaches past the pool gives empty text.
    if (text.IsEmpty() || uint64_t(text.offset) + text.length > pool_.Size()) return out;
    out.resize(text.length);
    for (uint32_t i = 0; i < text.length; ++i) out[i] = *pool_.Get(text.offset + i);
    return out;
}

void CssParser::LowerSelectors() {
    lowered_.clear();
    // lowered_ runs parallel to selectors_: a selector's copy has the same index, firstSelector +
    // k.
    lowered_.resize(selectors_.Size());
    loweredPool_.clear();
    // As many bytes as the parts have (lowering UTF-8 keeps the length): a
    // large sheet's pool is not copied as it grows.
    size_t partBytes = 0;
    for (uint32_t i = 0; i < selectors_.Size(); ++i) {
        const CssSelector& s = *selectors_.Get(i);
        partBytes += size_t(s.element.length) + s.className.length + s.id.length + s.pseudoClass.length;
    }
    loweredPool_.reserve(partBytes);
    // Chain numbers are handed out anew below, so the old chains go first. Cache keys built from
    // the old chains then no longer fit, which is why ComputeElementStyle clears the match cache
    // along with this call.
    ancestors_.Clear();
    std::vector<CssContextStep> context;
    std::string element, className, id, pseudoClass;
    for (uint32_t r = 0; r < rules_.Size(); ++r) {
        const CssRule& rule = *rules_.Get(r);
        for (uint32_t k = 0; k < rule.selectorCount; ++k) {
            const CssSelector& s = Selector(rule, k);
            LoweredSelector l;
            element = Lowered(Utf8Text(s.element, rule.codePage));
            className = Lowered(Utf8Text(s.className, rule.codePage));
            id = Lowered(Utf8Text(s.id, rule.codePage));
            pseudoClass = Lowered(Utf8Text(s.pseudoClass, rule.codePage));
            // "*.note" is ".note". A "*" alone stays a name no element has:
            // its rule set would put its markup on every element.
            if (element == "*" && !(className.empty() && id.empty() && pseudoClass.empty())) element.clear();
            int32_t specificity = SpecificityOf(element, className, id);
            l.offset = uint32_t(loweredPool_.size());
            const std::string* const parts[] = {&element, &className, &id, &pseudoClass};
            // The four parts lie one after another from l.offset, so one offset and four lengths
            // find each of them: "p.note" is stored as "pnote" with the lengths 1, 4, 0 and 0.
            for (int part = 0; part < 4; ++part) {
                l.length[part] = uint32_t(parts[part]->size());
                loweredPool_ += *parts[part];
            }
            // A rule set without declarations can change nothing, so no chain is made for its
            // context.
            if (!s.context.IsEmpty() && rule.declarationCount > 0) {
                // The compounds, a ">" standing before a child (a last one
                // before the subject).
                context.clear();
                // The flag always tells about the next compound: "div > p" before the subject "em"
                // gives div, then p as a child, and leaves it false. If ">" is the last token it
                // stays true and passes to the subject.
                bool child = false;
                for (const std::string& token : SplitBlanks(Lowered(Utf8Text(s.context, rule.codePage)))) {
                    if (token == ">") {
                        child = true;
                        continue;
                    }
                    context.push_back({CompoundOf(token), child});
                    child = false;
                    const CssCompound& c = context.back().compound;
                    // The context counts with the subject: "#top p.note em" is 100 + 11 for the
                    // context and 1 for the subject, 112 in all.
                    specificity += SpecificityOf(c.element, c.className, c.id);
                }
                // Below the 1000 of a "style" attribute, which beats every rule set.
                specificity = std::min(specificity, 999);
                l.subjectIsChild = child;
                l.chain = int16_t(ancestors_.AddChain(context, child));
            }
            l.specificity = int16_t(specificity);
            if (lowered_.size() <= rule.firstSelector + k) lowered_.resize(rule.firstSelector + k + 1);
            lowered_[rule.firstSelector + k] = std::move(l);
        }
    }
    // The number of rule sets is the mark by which RuleMatches and ComputeElementStyle see whether
    // these copies are still current.
    matchCacheRules_ = rules_.Size();
    IndexRules();
}

void CssParser::IndexRules() {
    ruleIndex_.Clear();
    ruleIndex_.Reserve(selectors_.Size());
    for (uint32_t r = 0; r < rules_.Size(); ++r) {
        const CssRule& rule = *rules_.Get(r);
        // Rule sets without declarations stay out of the index. The others are added once for each
        // selector, under the same lowered parts that SubjectMatches compares.
        if (rule.declarationCount == 0) continue;
        for (uint32_t k = 0; k < rule.selectorCount; ++k) {
            const LoweredSelector& s = lowered_[rule.firstSelector + k];
            ruleIndex_.Add(LoweredText(s, kLoweredElement), LoweredText(s, kLoweredClass), LoweredText(s, kLoweredId), r);
        }
    }
}

void CssParser::CandidateRules(const std::string& name, const std::string& className, const std::string& id) {
    ruleIndex_.Candidates(name, className, id, candidates_);
}

bool CssParser::SubjectMatches(const LoweredSelector& s, const std::string& name, const CssClassList& classes,
                               const std::string& id, const std::string& pseudoClass) const {
    // A part the selector leaves out accepts any element, while a part it names must fit, so all
    // four conditions have to hold together.
    return (s.length[kLoweredElement] == 0 || LoweredText(s, kLoweredElement) == name) &&
           (s.length[kLoweredClass] == 0 || classes.Matches(LoweredText(s, kLoweredClass))) &&
           (s.length[kLoweredId] == 0 || LoweredText(s, kLoweredId) == id) &&
           (s.length[kLoweredPseudoClass] == 0 || LoweredText(s, kLoweredPseudoClass) == pseudoClass);
}

bool CssParser::RuleMatches(const CssRule& rule, const std::string& name, const CssClassList& classes,
                            const std::string& id, const std::string& pseudoClass, int32_t& specificity) {
    // The selectors are read from the lowered copies, so these have to cover all current rule sets
    // before the loop indexes them.
    if (matchCacheRules_ != rules_.Size() || lowered_.size() < selectors_.Size()) LowerSelectors();
    for (uint32_t k = 0; k < rule.selectorCount; ++k) {
        const LoweredSelector& s = lowered_[rule.firstSelector + k];
        if (!SubjectMatches(s, name, classes, id, pseudoClass)) continue;
        // A fitting subject is not enough for a selector with a context: its ancestor chain must
        // hold as well. A ">" right before the subject asks the narrower question for a child.
        if (s.chain != CssAncestorPath::kNoChain &&
            !(s.subjectIsChild ? ancestors_.HoldsForChild(s.chain) : ancestors_.Holds(s.chain))) {
            continue;
        }
        specificity = s.specificity;
        return true;
    }
    return false;
}

void CssParser::MatchRules(const std::string& name, const std::string& className, const std::string& id,
                           const std::string& pseudoClass, MatchEntry& entry) {
    // A few words each: the value is read again when it is applied.
    struct Candidate {
        bool important;
        int32_t specificity;
        int32_t order;
        uint32_t rule;
        uint32_t declaration;
    };
    std::vector<Candidate> candidates;
    // With reuse, only the rules that the index gives; else every rule set.
    if (reuseMatches_) CandidateRules(name, className, id);
    const CssClassList classes(className);
    const uint32_t count = reuseMatches_ ? uint32_t(candidates_.size()) : rules_.Size();
    for (uint32_t c = 0; c < count; ++c) {
        const uint32_t r = reuseMatches_ ? candidates_[c] : c;
        CssRule& rule = *rules_.Get(r);
        int32_t specificity = 0;
        if (rule.declarationCount == 0 || !RuleMatches(rule, name, classes, id, pseudoClass, specificity)) continue;
        for (uint32_t k = 0; k < rule.declarationCount; ++k) {
            CssDeclaration& declaration = Declaration(rule, k);
            declaration.specificity = specificity;
            std::string value = Utf8Text(declaration.value, rule.codePage);
            // The mark is cut from a copy, since the pool keeps the value as written. That is why
            // it has to be cut again when the value is applied.
            const bool important = CutImportantMark(value);
            if (value.empty()) continue;  // the mark alone
            candidates.push_back({important, specificity, declaration.order, r, k});
        }
    }
    // The "!important" declarations after all others.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // A later declaration overwrites an earlier one, so the strongest must come last. With
        // "color: red !important" at specificity 1 and "color: blue" at 100, blue is applied first
        // and red after it, and red remains.
        if (a.important != b.important) return b.important;
        // Between equal importance the specificity decides, then the order number. Candidates
        // equal in all three stay as they were collected.
        return a.specificity != b.specificity ? a.specificity < b.specificity : a.order < b.order;
    });
    // An entry counts as matched only when a declaration with a value was found. Otherwise its
    // style stays null, so callers have to test matched before they read it.
    entry.matched = !candidates.empty();
    if (!entry.matched) return;
    entry.style = std::make_unique<CssStyle>(-1);
    for (const Candidate& c : candidates) {
        const CssRule& rule = *rules_.Get(c.rule);
        const CssDeclaration& declaration = Declaration(rule, c.declaration);
        std::string property = Utf8Text(declaration.property, rule.codePage);
        std::string value = Utf8Text(declaration.value, rule.codePage);
        CutImportantMark(value);  // without its "!important"
        ApplyCssDeclaration(*entry.style, property, value);
        // These have already been applied here. They are kept as well because declarations of a
        // "style" attribute come later and must not override them.
        if (c.important) entry.important.emplace_back(std::move(property), std::move(value));
    }
}

namespace {

// The attributes of an element that matching reads: the first of each name,
// as FindAttribute would find it, in one walk over the element's children.
struct MatchAttributes {
    // kNoNode stands for an attribute that the element does not have.
    uint32_t href = markup::kNoNode, classNode = markup::kNoNode, idNode = markup::kNoNode,
             styleNode = markup::kNoNode;
    bool repeatedStyle = false;
};

MatchAttributes FindMatchAttributes(const markup::XmlParser& document, const markup::XmlNode& element) {
    MatchAttributes found;
    for (uint32_t i = 0; i < element.children.Count(); ++i) {
        const uint32_t child = element.children.Get(i);
        if (!document.IsValidHandle(child)) continue;
        const markup::XmlNode& attribute = document.NodeAt(child);
        if (attribute.kind != markup::kAttributeNode) continue;
        const core::String& n = attribute.name;
        if (n.EqualsNoCase(u"class")) {
            if (found.classNode == markup::kNoNode) found.classNode = child;
        } else if (n.EqualsNoCase(u"style")) {
            // Only the first "style" is read, but a repeated one is noted because
            // ComputeElementStyle then does not pass the found handles to ApplyEdits.
            found.repeatedStyle = found.repeatedStyle || found.styleNode != markup::kNoNode;
            if (found.styleNode == markup::kNoNode) found.styleNode = child;
        } else if (found.idNode == markup::kNoNode && n.EqualsNoCase(u"id")) {
            found.idNode = child;
        } else if (found.href == markup::kNoNode && n.EqualsNoCase(u"href")) {
            found.href = child;
        }
    }
    return found;
}

CssIdentity IdentityOf(const markup::XmlParser& document, const markup::XmlNode& element,
                       const MatchAttributes& found) {
    CssIdentity identity;
    // An element node has its name in text, while an attribute node has its name in name and its
    // value in text.
    identity.name = Lowered(Utf8(element.text));
    // The only pseudo-class given here is "link", for an "a" with an "href". Selectors with
    // another pseudo-class, such as "a:hover", find no match with such an identity.
    if (identity.name == "a" && found.href != markup::kNoNode) identity.pseudoClass = "link";
    if (found.classNode != markup::kNoNode) {
        identity.className = Lowered(DecodedUtf8(document.NodeAt(found.classNode).text));
    }
    if (found.idNode != markup::kNoNode) identity.id = Lowered(DecodedUtf8(document.NodeAt(found.idNode).text));
    return identity;
}

}  // namespace

bool CssParser::ComputeElementStyle(markup::XmlParser& document, uint32_t node) {
    static const core::String styleName(u"style"), none;
    // This reference is good only until the document is edited. After the first edit below the
    // node is looked up again.
    const markup::XmlNode& element = document.NodeAt(node);
    const int32_t codePage = element.text.CodePage();
    const MatchAttributes attributes = FindMatchAttributes(document, element);
    const uint32_t href = attributes.href, classAttribute = attributes.classNode, idAttribute = attributes.idNode,
                   styleAttribute = attributes.styleNode;
    const bool repeated = attributes.repeatedStyle;  // a second "style"
    const bool hasStyle = styleAttribute != markup::kNoNode;
    // Without rule sets and a "style" attribute nothing applies.
    if (rules_.Size() == 0 && !hasStyle) return false;
    core::String styleValue;
    std::unique_ptr<MatchEntry> scratch;
    MatchEntry* entry = nullptr;
    // An element with no attribute that matching reads takes the entry of
    // the last such element when its name has the same bytes: its key, the
    // lowered name alone, would be the same.
    const bool bare = classAttribute == markup::kNoNode && idAttribute == markup::kNoNode &&
                      href == markup::kNoNode && !hasStyle;
    // Entries may be reused only while the lowered selectors belong to the present rule sets, so
    // this is settled before any lookup.
    const bool cacheCurrent = matchCacheRules_ == rules_.Size() && lowered_.size() >= selectors_.Size();
    const core::String& text = element.text;
    // The slot comes from the name's length and first byte alone, so different names can share
    // one. The comparison of the whole name below makes that a missed shortcut and not a wrong
    // match.
    BareSlot& slot = bareSlots_[(uint32_t(text.Length()) * 31u +
                                 (text.Length() > 0 && text.Buffer() ? uint8_t(text.Buffer()[0]) : 0u)) %
                                kBareSlots];
    // The shortcut needs an empty ancestor path: with descendant selectors in play, two elements
    // of the same name may match different rule sets depending on where they stand.
    if (bare && reuseMatches_ && cacheCurrent && ancestors_.Empty() && slot.entry && slot.name.CodePage() == codePage &&
        slot.name.Kind() == text.Kind() && slot.name.Length() == text.Length() &&
        (text.Length() == 0 || std::memcmp(slot.name.Buffer(), text.Buffer(), size_t(text.Length())) == 0)) {
        entry = slot.entry;
    } else {
        // Values with their references decoded.
        const CssIdentity identity = IdentityOf(document, element, attributes);
        const std::string &name = identity.name, &classText = identity.className, &id = identity.id,
                          &pseudoClass = identity.pseudoClass;
        if (hasStyle) core::ConvertXmlEscapes(document.NodeAt(styleAttribute).text, styleValue, false);

        // The rule sets, reused for the same name, class, id and pseudo-class
        // (and the same contexts of descendant selectors holding).
        if (!cacheCurrent) {
            // Entries in the cache were matched against the old selector copies, so both are
            // renewed together.
            LowerSelectors();
            ClearMatchCache();
        }
        const bool contexts = !ancestors_.Empty();
        if (reuseMatches_) {
            matchKey_ = name;
            const std::string* const parts[] = {&classText, &id, &pseudoClass};
            for (const std::string* part : parts) {
                // A zero byte between the parts keeps the class "ab" with the id "c" apart from
                // the class "a" with the id "bc".
                matchKey_ += '\0';
                matchKey_ += *part;
            }
            if (contexts) {
                matchKey_ += '\0';
                // The chains that hold become part of the key, so a "p" inside a matching ancestor
                // and one outside it get separate entries.
                ancestors_.AppendHoldingChains(matchKey_);
            }
            auto found = matchCache_.find(matchKey_);
            if (found != matchCache_.end()) {
                entry = &found->second;
            } else {
                constexpr size_t kMaxEntries = 4096;
                // A full cache is emptied as a whole. This must come before the new entry is made,
                // or the entry would go with it.
                if (matchCache_.size() >= kMaxEntries) ClearMatchCache();
                entry = &matchCache_[matchKey_];
                MatchRules(name, classText, id, pseudoClass, *entry);
            }
            if (bare && !contexts) {
                slot.entry = entry;
                slot.name = text;
            }
        } else {
            // Without reuse the entry lives only for this call, so nothing computed from it may be
            // stored in it for later.
            scratch = std::make_unique<MatchEntry>();
            entry = scratch.get();
            MatchRules(name, classText, id, pseudoClass, *entry);
        }
        // What the element was, for its content, once it is opened.
        if (contexts) {
            // EnterElement puts this on the ancestor path only when the element is opened, so an
            // element never counts as its own ancestor here.
            entering_ = identity;
            enteringNode_ = node;
        }
    }

    // Without declarations of its own, an element whose name was seen with
    // this entry before takes the same edits and the same shared record.
    if (styleValue.IsEmpty() && entry->record && entry->recordName.CodePage() == codePage &&
        entry->recordName.Length() == element.text.Length() &&
        (element.text.Length() == 0 ||
         std::memcmp(entry->recordName.Buffer(), element.text.Buffer(), size_t(element.text.Length())) == 0)) {
        if (styleStack_.PushBack(entry->record) < 0) return false;
        // The stack owns a reference besides the one of the cache entry. It is counted after the
        // push, so a failed push leaves the count right.
        ++entry->record->references;
        const FoundAttributes found{classAttribute, styleAttribute};
        ApplyEdits(document, node, entry->edits, repeated ? nullptr : &found);
        return true;
    }

    // The "style" attribute, at specificity 1000: after every rule set but
    // before their "!important" declarations, its own after those.
    std::vector<std::pair<std::string, std::string>> inlineDeclarations, inlineImportant;
    if (!styleValue.IsEmpty()) {
        // The attribute's declarations use the parser's shared storage only for a moment: they are
        // copied into strings before RollBack returns to this mark.
        const ArenaMark mark = Mark();
        CssRule attributeRule;
        attributeRule.codePage = styleValue.CodePage();
        // The position of the attribute in the source is set for this one parse and put back to -1
        // right after.
        urlPosition_ = int32_t(document.NodeAt(styleAttribute).sourceStart);
        ParseDeclarations(styleValue, 0, attributeRule);
        urlPosition_ = -1;
        for (uint32_t k = 0; k < attributeRule.declarationCount; ++k) {
            CssDeclaration& declaration = Declaration(attributeRule, k);
            declaration.specificity = 1000;
            std::string value = Utf8(Text(declaration.value, attributeRule.codePage));
            // The call both sorts the declaration into its list and removes the mark from value,
            // so it has to come before the test for an empty value.
            auto& list = CutImportantMark(value) ? inlineImportant : inlineDeclarations;
            if (!value.empty()) list.emplace_back(Utf8(Text(declaration.property, attributeRule.codePage)), value);
        }
        RollBack(mark);
        core::String empty;
        empty.MatchEncoding(element.text);
        document.SetAttributeValue(node, styleName, empty, core::String(), false);
    }
    // With "color: red" in the attribute and "color: blue !important" in a rule set, the list is
    // red, then blue, and blue remains. A "color: green !important" in the attribute is added last
    // and wins over both.
    if (!inlineDeclarations.empty() || !inlineImportant.empty()) {
        if (entry->matched) {
            inlineDeclarations.insert(inlineDeclarations.end(), entry->important.begin(), entry->important.end());
        }
        inlineDeclarations.insert(inlineDeclarations.end(), inlineImportant.begin(), inlineImportant.end());
    }
    if (!entry->matched && inlineDeclarations.empty()) {
        // A "style" attribute that yields nothing goes too: no CSS, not
        // even an empty attribute, reaches the book.
        if (hasStyle) {
            // An attribute name can be repeated, so the removal goes on until the call finds none
            // left.
            while (document.RemoveAttribute(node, styleName, none)) {
            }
        }
        return false;
    }

    // A copy, taken again: setting an attribute may have moved the nodes.
    const core::String elementName = document.NodeAt(node).text;
    CssStyle style(codePage);
    if (entry->matched) {
        // Copies the rule sets' style but not its (empty) markup code pages.
        style = *entry->style;
        // The texts are cleared along with setting the code page, since the assignment replaced
        // what the constructor had set up.
        for (core::String* s : {&style.elementName, &style.markupBeforeStart, &style.markupAfterStart,
                                &style.markupBeforeEnd, &style.markupAfterEnd}) {
            s->Clear();
            s->SetCodePage(codePage);
        }
    }
    // The attribute's declarations are applied on top of the rule sets' style, so only the
    // properties they name change.
    for (const auto& [property, text] : inlineDeclarations) ApplyCssDeclaration(style, property, text);
    style.elementName = elementName;
    // What the rule sets alone make of the element is kept for the next
    // element of the same name and entry.
    const bool keep = !scratch && inlineDeclarations.empty();
    std::vector<MarkupEdit> edits;
    // The edits are collected only when they will be stored. For later elements with this entry,
    // ApplyEdits repeats them without mapping the style again.
    MapStyle(options_, style, document, node, keep ? &edits : nullptr);
    // The texts may move into the record here, so style is not read after this. The name for the
    // cache comes from the separate elementName.
    CssStyleMarkup* record = KeepRecord(style.elementName, style.markupBeforeStart, style.markupAfterStart,
                                        style.markupBeforeEnd, style.markupAfterEnd);
    if (!record) return false;
    if (styleStack_.PushBack(record) < 0) {
        ReleaseRecord(record);
        return false;
    }
    if (keep) {
        // The entry may still hold a record for another spelling of the name, whose reference is
        // given back before the pointer is replaced.
        ReleaseRecord(entry->record);
        entry->record = record;
        // The reference from KeepRecord went to the stack, so the cache entry needs one of its
        // own. It keeps the record alive after PopStyle until ClearMatchCache or a replacement
        // releases it.
        ++record->references;
        entry->recordName = elementName;
        entry->edits = std::move(edits);
    }
    return true;
}

}  // namespace convert
