// The HTML tag and attribute names with their codes, in code order.

#include "core/HtmlNames.h"
#include "core/NameTreeBuilder.h"

namespace core {

namespace {

// The codes run from 1 to 209 without gaps, so each row's code is its index plus one. The
// functions below name codes by bare number, so a row put in the middle would shift every later
// code away from its case labels and ranges. A new name belongs at the end, with kHtmlNameCount
// raised to match and its code added below if it is an element or a boolean attribute.
constexpr std::array<NameKey, kHtmlNameCount> kHtmlNameKeys = {{
    {"HTML", 1},
    {"BODY", 2},
    {"META", 3},
    {"LINK", 4},
    {"TITLE", 5},
    {"HEAD", 6},
    {"H1", 7},
    {"H2", 8},
    {"H3", 9},
    {"H4", 10},
    {"H5", 11},
    {"H6", 12},
    {"BIG", 13},
    {"SMALL", 14},
    {"U", 15},
    {"I", 16},
    {"BOLD", 17},
    {"B", 18},
    {"STRONG", 19},
    {"S", 20},
    {"STRIKE", 21},
    {"CODE", 22},
    {"SAMP", 23},
    {"KBD", 24},
    {"Q", 25},
    {"CITE", 26},
    {"VAR", 27},
    {"EM", 28},
    {"DFN", 29},
    {"TT", 30},
    {"P", 31},
    {"BR", 32},
    {"HR", 33},
    {"BLOCKQUOTE", 34},
    {"CENTER", 35},
    {"DIV", 36},
    {"SPAN", 37},
    {"UL", 38},
    {"OL", 39},
    {"LI", 40},
    {"DL", 41},
    {"DT", 42},
    {"DD", 43},
    {"TABLE", 44},
    {"TR", 45},
    {"TD", 46},
    {"TH", 47},
    {"A", 48},
    {"SCRIPT", 49},
    {"IMG", 50},
    {"ALIGN", 51},
    {"COLOR", 52},
    {"BGCOLOR", 53},
    {"WIDTH", 54},
    {"HEIGHT", 55},
    {"SRC", 56},
    {"CLASS", 57},
    {"RECINDEX", 58},
    {"FILEPOS", 59},
    {"INLINE", 60},
    {"BORDER", 61},
    {"CELLSPACING", 62},
    {"CELLPADDING", 63},
    {"REFERENCE", 64},
    {"METADATA", 65},
    {"TYPE", 66},
    {"GUIDE", 67},
    {"LOGHOST", 68},
    {"URL", 69},
    {"ENCODING", 70},
    {"PREFIX", 71},
    {"LOGAS", 72},
    {"THEAD", 73},
    {"TFOOT", 74},
    {"TBODY", 75},
    {"MAP", 76},
    {"AREA", 77},
    {"SUB", 78},
    {"SUP", 79},
    {"CLEAN", 80},
    {"FORM", 81},
    {"INPUT", 82},
    {"BUTTON", 83},
    {"SELECT", 84},
    {"OPTGROUP", 85},
    {"OPTION", 86},
    {"TEXTAREA", 87},
    {"LABEL", 88},
    {"COLSPAN", 89},
    {"ROWSPAN", 90},
    {"VALIGN", 91},
    {"ID", 92},
    {"BACKGROUND", 93},
    {"LANG", 94},
    {"SHAPE", 95},
    {"COORDS", 96},
    {"HREF", 97},
    {"NAME", 98},
    {"SUMMARY", 99},
    {"ACTION", 100},
    {"METHOD", 101},
    {"ENCTYPE", 102},
    {"FOR", 103},
    {"ACCESSKEY", 104},
    {"VALUE", 105},
    {"CHECKED", 106},
    {"DISABLED", 107},
    {"READONLY", 108},
    {"SIZE", 109},
    {"MAXLENGTH", 110},
    {"ALT", 111},
    {"USEMAP", 112},
    {"TABINDEX", 113},
    {"MULTIPLE", 114},
    {"STYLE", 115},
    {"MEDIA", 116},
    {"ONCLICK", 117},
    {"DC:TITLE", 118},
    {"DC:LANGUAGE", 119},
    {"ZEL:IGNORE", 120},
    {"ZEL:PAGEBREAK", 121},
    {"ZEL:SECTION", 122},
    {"ZEL:PAGE_ROLE", 123},
    {"TOPMARGIN", 124},
    {"LEFTMARGIN", 125},
    {"RIGHTMARGIN", 126},
    {"BOTTOMMARGIN", 127},
    {"HSPACE", 128},
    {"VSPACE", 129},
    {"LORECINDEX", 130},
    {"HIRECINDEX", 131},
    {"FONT", 132},
    {"FACE", 133},
    {"ZEL:NU", 134},
    {"DESCENT", 135},
    {"BORDERCOLOR", 136},
    {"ZEL:FRAMESET", 137},
    {"ONCHANGE", 138},
    {"SELECTED", 139},
    {"ZEL:TTS", 140},
    {"PHON", 141},
    {"ENDFILEPOS", 142},
    {"ZEL:DEMOEND", 143},
    {"ONSUBMIT", 144},
    {"ONRESET", 145},
    {"ZEL:AUTO-SUBMIT", 146},
    {"ONLOAD", 147},
    {"ZEL:PERSISTENT", 148},
    {"INPUT_RESTRICT", 149},
    {"RSS", 150},
    {"CHANNEL", 151},
    {"DESCRIPTION", 152},
    {"LANGUAGE", 153},
    {"COPYRIGHT", 154},
    {"MANAGINGEDITOR", 155},
    {"WEBMASTER", 156},
    {"PUBDATE", 157},
    {"LASTBUILDDATE", 158},
    {"CATEGORY", 159},
    {"GENERATOR", 160},
    {"DOCS", 161},
    {"CLOUD", 162},
    {"TTL", 163},
    {"IMAGE", 164},
    {"TEXTINPUT", 165},
    {"SKIPHOURS", 166},
    {"SKIPDAYS", 167},
    {"ITEM", 168},
    {"AUTHOR", 169},
    {"COMMENTS", 170},
    {"ENCLOSURE", 171},
    {"GUID", 172},
    {"SOURCE", 173},
    {"FEED", 174},
    {"ENTRY", 175},
    {"ITEMS", 176},
    {"UPDATED", 177},
    {"SUBTITLE", 178},
    {"RIGHTS", 179},
    {"PUBLISHED", 180},
    {"CONTRIBUTOR", 181},
    {"CONTENT", 182},
    {"LOGO", 183},
    {"ICON", 184},
    {"RDF:RDF", 185},
    {"RDF:SEQ", 186},
    {"RDF:LI", 187},
    {"DC:PUBLISHER", 188},
    {"DC:CREATOR", 189},
    {"DC:RIGHTS", 190},
    {"DC:DATE", 191},
    {"DC:DESCRIPTION", 192},
    {"DC:SUBJECT", 193},
    {"SY:UPDATEPERIOD", 194},
    {"SY:UPDATEFREQUENCY", 195},
    {"SY:UPDATEBASE", 196},
    {"VERSION", 197},
    {"RDF:RESOURCE", 198},
    {"RDF:ABOUT", 199},
    {"CONTENT:ENCODED", 200},
    {"HTTP-EQUIV", 201},
    {"XML", 202},
    {"XML:LANG", 203},
    {"DCTERMS:ABSTRACT", 204},
    {"REL", 205},
    {"VIDEO", 206},
    {"AUDIO", 207},
    {"MEDIARECINDEX", 208},
    {"CONTROLS", 209},
}};

// The row count is a template argument and must be known at compile time, so the keys are walked
// twice: once to count the rows and once to fill them. No tree is built at run time.
constexpr auto kHtmlNameRows = BuildNameTree<CountNameTreeRows(kHtmlNameKeys)>(kHtmlNameKeys);

// Tells element names from attribute names, which share one range of codes. The three ranges are
// HTML to IMG, THEAD to LABEL and RSS to SY:UPDATEBASE. For example, 50 (IMG) is an element and 51
// (ALIGN) is not.
constexpr bool IsElementCode(int code) {
    if (code >= 1 && code <= 50) return true;
    if (code >= 73 && code <= 88) return true;
    if (code >= 150 && code <= 196) return true;
    // These elements stand singly or in short runs among attribute names, so a range around them
    // would take in attributes too.
    switch (code) {
    case 64: case 65: case 67: case 118: case 119: case 120: case 121: case 122:
    case 132: case 137: case 140: case 141: case 143: case 200: case 202: case 204:
    case 206: case 207:
        return true;
    default:
        return false;
    }
}

// Gives the flags that tell how an element nests and closes, without kHtmlNameReported, which
// BuildHtmlNameFlags adds. A code may stand under one case label only, so an element with two
// traits needs a case of its own that joins both flags, as HR has.
constexpr uint32_t ElementGroup(int code) {
    switch (code) {
    // BIG ... TT, SPAN, A, SUB, SUP, LABEL, FONT
    case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22:
    case 23: case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 37: case 48:
    case 78: case 79: case 88: case 132:
        return kHtmlNameInline;
    // P, DIV, H1-H6, UL, OL, DL, TABLE, BLOCKQUOTE, CENTER, FORM
    case 31: case 36: case 7: case 8: case 9: case 10: case 11: case 12: case 38: case 39:
    case 41: case 44: case 34: case 35: case 81:
        return kHtmlNameBlockStart;
    case 33:  // HR
        return kHtmlNameBlockStart | kHtmlNameVoid;
    case 3: case 4: case 32: case 50: case 77: case 82:  // META, LINK, BR, IMG, AREA, INPUT
        return kHtmlNameVoid;
    case 49:  // SCRIPT
        return kHtmlNameRawText;
    // Elements with no special handling, such as LI (40) and TD (46), end here and still count as
    // reported. Attribute codes get 0 as well.
    default:
        return 0;
    }
}

// None of these codes passes IsElementCode, so kHtmlNameNoValue does not meet the element flags in
// one entry.
constexpr bool IsBooleanAttribute(int code) {
    switch (code) {
    case 60: case 106: case 107: case 108: case 114: case 134: case 139:  // INLINE ... SELECTED
        return true;
    default:
        return false;
    }
}

// Runs at compile time to fill a table indexed by the code itself, hence the extra entry: slot 0
// belongs to no name and stays 0. HR (33) gets 0x20 | 0x2 | 0x4 = 0x26, CHECKED (106) gets 0x200,
// and an attribute that takes a value, such as WIDTH (54), keeps 0.
constexpr std::array<uint32_t, kHtmlNameCount + 1> BuildHtmlNameFlags() {
    std::array<uint32_t, kHtmlNameCount + 1> flags{};
    for (int code = 1; code <= kHtmlNameCount; ++code) {
        if (IsElementCode(code)) flags[size_t(code)] |= kHtmlNameReported | ElementGroup(code);
        if (IsBooleanAttribute(code)) flags[size_t(code)] |= kHtmlNameNoValue;
    }
    return flags;
}

constexpr auto kHtmlNameFlags = BuildHtmlNameFlags();

}  // namespace

// Callers that walk the tree themselves get the same rows that LookupHtmlName searches, so both
// ways lead to the same codes.
NameTree HtmlNameTree() { return kHtmlNameRows; }

bool LookupHtmlName(std::u16string_view name, int& code) {
    int value = 0;
    // No name has the code 0, so a value of 0 counts as not found. The search writes to a local,
    // which leaves the caller's code unchanged on failure.
    if (!LookupNameNoCase(kHtmlNameRows, name, value) || value == 0) return false;
    code = value;
    return true;
}

uint32_t HtmlNameFlags(int code) {
    // The range is tested on the signed code before the cast. A code of -1 or 210 therefore gives
    // 0 instead of an index outside the table.
    return code >= 1 && code <= kHtmlNameCount ? kHtmlNameFlags[size_t(code)] : 0;
}

}  // namespace core
