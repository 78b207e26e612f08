#pragma once
// CssParser: the style context of one content document. It reads the
// document's style sheets (linked files, "style" element text, the files
// they @import) into rule sets, writes them back out as a style sheet dump,
// and, while the body is written, keeps a stack of computed styles, one per
// open element that has a style, each with the markup of the book's HTML
// subset that the book document writes around and inside that element.
//
// Rule sets live in an arena owned by the parser: a CssRule names a run of
// selectors and a run of declarations, and every text of them is a CssText
// handle into the parser's text pool, in the rule's code page. A sheet of
// millions of tiny rule sets therefore costs a few dozen bytes a rule, and
// nothing moves while rules accumulate. Read texts with CssParser::Text.
//
// The cascade (CssCascade.cpp) orders the declarations of the rule sets
// that match an element, and of its "style" attribute, by importance,
// specificity and reading order and applies them to a CssStyle; StyleToMarkup
// (CssMarkup.cpp) turns that style into markup and attribute edits. The
// sorted and applied rule declarations are reused for later elements with
// the same name, class, id and pseudo-class.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "convert/CssAncestorPath.h"
#include "convert/InputRoot.h"
#include "core/ByteSink.h"
#include "core/ReportStatus.h"
#include "core/Storage.h"
#include "core/String.h"

namespace bookdb {
class BuildContext;
}
namespace markup {
class XmlParser;
}

namespace convert {

// A text held in the parser's pool: `length` bytes from `offset`. An empty
// text matches anything where a selector part is compared.
struct CssText {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool IsEmpty() const { return length == 0; }
};

// One selector: the parts of its subject ("p.note#x:link" has all four)
// and its context, the compounds before the subject as they stand, with
// one blank between two or " > " for a child combinator, and a last " >"
// when the subject is the child ("div.body ul" for "div.body ul li",
// "nav > ol >" for "nav>ol>li"); empty for a simple selector.
struct CssSelector {
    CssText element;
    CssText className;
    CssText id;
    CssText pseudoClass;
    CssText context;
};

struct CssDeclaration {
    CssText property;
    CssText value;           // trimmed; "!important" stays part of it
    int32_t specificity = 0;  // stamped by the cascade
    int32_t order = 0;        // reading order across the document's sheets
};

// A rule set: its selectors and declarations are runs of the parser's
// selector and declaration lists. A rule set may have neither.
struct CssRule {
    uint32_t firstSelector = 0;
    uint32_t selectorCount = 0;
    uint32_t firstDeclaration = 0;
    uint32_t declarationCount = 0;
    int32_t codePage = -1;  // of every text of the rule set
};

// The computed style of one element (no inheritance: only what the rule
// sets matching the element and its "style" attribute say). Texts are kept
// in UTF-8; lengths as NormalizeCssLength wrote them; keywords as numbers.
// Some members have no effect on the book's markup.
struct CssStyle {
    explicit CssStyle(int32_t codePage);

    std::string fontFamily;
    int32_t fontStyle = 0;    // 1 italic
    int32_t fontVariant = 0;  // 1 small caps
    int32_t fontWeight = 0;   // 1 bold
    std::string fontSize;     // "1".."7", "+1".."+3", "-1".."-3"
    std::string color;
    std::string backgroundColor;
    std::string backgroundImage;
    int32_t backgroundRepeat = 0;
    int32_t backgroundAttachment = 0;
    std::string backgroundPosition;
    std::string wordSpacing;
    std::string letterSpacing;
    int32_t textDecoration = 0;  // 1 underline, 2 overline, 3 line-through, 4 blink
    std::string verticalAlign;
    int32_t textTransform = 3;
    std::string textAlign;
    std::string textIndent;
    std::string lineHeight;
    std::string marginTop, marginRight, marginBottom, marginLeft;
    std::string borderStyle;
    std::string borderWidth;
    std::string width;
    std::string height;
    int32_t floatKind = 2;  // "float": left 0, right 1, none 2
    int32_t clear = 2;
    uint32_t borderSides = 0;  // 1 top, 2 left, 4 bottom, 8 right, 0x10 whole border
    int32_t display = 0;
    int32_t whiteSpace = 0;
    int32_t listStyleType = 0;
    std::string listStyleImage;
    int32_t listStylePosition = 1;
    int32_t pageBreakBefore = 0;  // auto 0, always 1, avoid 2, left 3, right 4, inherit 5
    int32_t pageBreakAfter = 0;

    // In the code page given at construction.
    core::String markupBeforeStart;  // before the start tag
    core::String markupAfterStart;   // right after it
    core::String markupBeforeEnd;    // right before the end tag
    core::String markupAfterEnd;     // after the end tag
    core::String elementName;
};

// What an open styled element keeps once its style is computed: its name
// and its markup. Identical records are shared between elements.
struct CssStyleMarkup {
    core::String elementName;
    core::String markupBeforeStart;
    core::String markupAfterStart;
    core::String markupBeforeEnd;
    core::String markupAfterEnd;
    uint32_t references = 0;
    std::string key;
};

// Length kinds of NormalizeCssLength.
enum class CssLengthKind { kFontSize, kBorder, kBox, kLineHeight };
// Value classes of ParseCssLength.
enum class CssLengthClass { kNone, kPixels, kEm, kPercent, kUnitless };

// Reads a number and a unit from the value; kNone without a number or
// with an unknown unit. Pixels, em and percent come converted.
CssLengthClass ParseCssLength(const std::string& value, double& number);
// The target becomes the book's form of the length (empty when the value
// gives none, also for a magnitude above 1,000,000 or a value that is
// not finite).
void NormalizeCssLength(std::string& target, CssLengthKind kind, const std::string& value);
// Applies one declaration (property and value in UTF-8) to the style;
// false when no applier knows the property.
bool ApplyCssDeclaration(CssStyle& style, const std::string& property, const std::string& value);
bool IsMonospaceFamily(const std::string& family);
// Whole border flag, or two adjacent sides.
bool IsBorderComplete(uint32_t sides);

// Markup helpers: append to a UTF-8 markup text. Kind 0 a start tag, 1 an
// end tag, 2 an empty element. Attribute values are escaped.
void AppendTag(std::string& markup, int kind, const char* name, bool close);
void AppendAttribute(std::string& markup, const char* name, const std::string& value);
void AppendTagEnd(std::string& markup);
void PrependTag(std::string& markup, int kind, const char* name);

// The depth at which @import chains stop (its text names it) and the warning,
// naming the sheet left out, that says so.
constexpr int32_t kCssMaxSheetDepth = 32;
constexpr int32_t kCssImportTooDeepWarning = 109;
// "Info(cssparser): @rules other than @import and @charset are not supported."
constexpr int32_t kCssAtRuleInfo = 111;
// "Info(cssparser): One or more CSS file not found."
constexpr int32_t kCssFileNotFoundInfo = 112;
// "Info(cssparser): Invalid syntax for url(), ignoring the URI."
constexpr int32_t kCssBadUrlInfo = 113;
// "Error(parsing): Could no load template file for parsing."
constexpr int32_t kCssLoadError = 30;

// Options bit 0: no font family in the markup, and neither "font-family"
// nor "color: #000000" in the dump.
constexpr uint32_t kCssNoFontFamily = 1;

class CssParser {
public:
    // options bit 0 keeps font families out; buildContext (not owned, may
    // be null) receives the files that sheets reference.
    CssParser(uint32_t options, bookdb::BuildContext* buildContext);
    ~CssParser();
    CssParser(const CssParser&) = delete;
    CssParser& operator=(const CssParser&) = delete;

    core::ReportStatus& Status() { return status_; }

    // --- Reading ---------------------------------------------------------

    // The file against which the @import references of ParseText resolve.
    void SetBasePath(const core::String& path);
    // Appends the built-in rule set "pre { margin-top: 0 }" (texts in the
    // code page) unless some rule set already has the element "pre".
    void AddDefaultRules(int32_t codePage);
    // Loads, decodes and parses a style sheet file. defaultCodePage labels
    // a sheet without byte-order mark or @charset; targetCodePage (-1: keep)
    // is the code page its rules are stored in. False (info 112 or error 30)
    // when nothing could be read.
    bool LoadFile(const core::String& path, int32_t defaultCodePage, int32_t targetCodePage);
    // Sheets outside the root (not owned; null: none) count as missing.
    void SetInputRoot(const InputRoot* root) { inputRoot_ = root; }
    // Parses style element text; @import resolves against the base path.
    bool ParseText(const core::String& cssText);
    // The same, reading the text itself when it is as a fresh copy would be
    // (its own, not a range of a larger text; no errors, cursor not moved).
    bool ParseText(core::String&& cssText);
    // Reads declarations from just after "{" (or from the start of a
    // "style" attribute's text) up to the closing "}" or the end of the
    // text, appending them to the rule (a rule that is the last one read,
    // or one not yet in `Rules`). `text` is positioned by `position` (byte
    // offset of the first character to read) and is read in its own code
    // page, which the rule must share. Answers the byte offset after the
    // block.
    int32_t ParseDeclarations(core::String& text, int32_t position, CssRule& rule);

    // --- What was read ---------------------------------------------------

    uint32_t RuleCount() const { return rules_.Size(); }
    const CssRule& Rule(uint32_t i) const { return *rules_.Get(i); }
    const CssSelector& Selector(const CssRule& rule, uint32_t k) const {
        return *selectors_.Get(rule.firstSelector + k);
    }
    CssDeclaration& Declaration(const CssRule& rule, uint32_t k) {
        return *declarations_.Get(rule.firstDeclaration + k);
    }
    const CssDeclaration& Declaration(const CssRule& rule, uint32_t k) const {
        return *declarations_.Get(rule.firstDeclaration + k);
    }
    // The text as a String of the code page.
    core::String Text(const CssText& text, int32_t codePage) const;
    int32_t DeclarationCounter() const { return declarationCounter_; }
    uint32_t Options() const { return options_; }

    // Where the arena stands, and a return to it: the cascade parses a
    // "style" attribute into a scratch rule and then drops what it added.
    struct ArenaMark {
        uint32_t rules = 0, selectors = 0, declarations = 0, pool = 0;
    };
    ArenaMark Mark() const;
    void RollBack(const ArenaMark& mark);

    // --- The style sheet dump --------------------------------------------

    // Writes every rule set to the file (created anew); false with error 24
    // when it cannot be opened or fully written.
    bool WriteStyleSheet(const core::String& fileName);
    // Every rule set, in order, through the sink; false when it took fewer
    // bytes than given.
    bool WriteRules(core::ByteSink& sink);
    bool WriteRules(core::FileHandle& file);
    bool WriteRule(core::ByteSink& sink, const CssRule& rule, uint32_t options);

    // --- Computed styles -------------------------------------------------

    // Computes the element's style and pushes it; true when one was pushed.
    // Edits the element's attributes ("style" and "class" go).
    bool ComputeElementStyle(markup::XmlParser& document, uint32_t node);
    // Makes the style's markup the innermost one and deletes the style;
    // false when the stack cannot grow.
    bool PushStyle(CssStyle* style);
    // The element whose style was computed last is opened: elements inside
    // it match descendant and child selectors against it (as it was before
    // its style edited it). False, and nothing opened, when the last style
    // computed was another element's or no selector has a context. Each
    // opened element is left once, innermost first.
    bool EnterElement(uint32_t node);
    void LeaveElement();
    // Drops the innermost style; nothing when there is none.
    void PopStyle();
    // The innermost style, null when none is open.
    const CssStyleMarkup* InnermostStyle() const;
    uint32_t StyleCount() const { return styleStack_.Size(); }
    // Fills the style's markup strings and edits the element's attributes.
    void StyleToMarkup(uint32_t options, CssStyle& style, markup::XmlParser& document, uint32_t node);
    // Whether matched rule declarations are reused between elements (on by
    // default; off gives the plain scan over every rule set).
    void SetReuseMatches(bool reuse) { reuseMatches_ = reuse, ClearMatchCache(); }
    // Whether a rule set matches the element; its specificity when it does.
    bool RuleMatches(const CssRule& rule, const std::string& name, const CssClassList& classes,
                     const std::string& id, const std::string& pseudoClass, int32_t& specificity);

private:
    class Reader;

    // ParseText on a text of its own: all of it is read.
    void ParseWholeText(core::String& text);
    // The rule-set scanner over a whole text; `depth` counts the sheets
    // that led to it (1 for a text read directly).
    void ParseRuleSets(core::String& text, int32_t defaultCodePage, const core::String& basePath, int32_t depth);
    bool LoadSheet(const core::String& path, int32_t defaultCodePage, int32_t targetCodePage, int32_t depth);
    void ParseAtRule(Reader& r, int32_t defaultCodePage, const core::String& basePath, int32_t depth);
    void ParseImport(Reader& r, int32_t defaultCodePage, const core::String& basePath, int32_t depth);
    // Appends the selector to the rule set; false when it is refused (a ">"
    // without a compound on either side), which drops the rule set.
    bool ParseSelector(core::String& text, int32_t start, int32_t end, CssRule& rule);
    int32_t ParseDeclarationsFrom(Reader& r, CssRule& rule);
    void RegisterUrl(core::String& value, int32_t offset);
    bool IsLoaded(const core::String& path) const;
    bool AppendSelector(CssRule& rule, const CssSelector& selector);
    bool SelectorsEqual(const CssSelector& a, const CssSelector& b, int32_t codePage) const;
    // Copies bytes into the pool; an empty handle when they cannot be kept.
    CssText Keep(const char* bytes, int32_t count);
    CssText Keep(const core::String& text, int32_t start, int32_t end);
    // Keep for a property name: the same bytes share one text, so that a
    // sheet naming "color" 200,000 times keeps it a few times.
    CssText KeepProperty(const core::String& text, int32_t start, int32_t end);
    static constexpr size_t kMaxPropertyTexts = 256;
    std::unordered_map<std::string, CssText> propertyTexts_;
    bool WriteText(core::ByteSink& sink, const CssText& text);

    core::ReportStatus status_;
    // Small pages: every content file has a parser of its own, most with
    // only the default rule set, and a new page is built whole.
    core::Storage<CssRule> rules_{6};
    int32_t declarationCounter_ = 0;
    core::Storage<CssStyleMarkup*> styleStack_{10};  // large pages: deep stacks grow without copying page tables often
    std::unordered_map<std::string, CssStyleMarkup*> markupRecords_;
    uint32_t options_ = 0;
    core::Storage<core::String> loadedFiles_{4};
    core::String basePath_;
    bookdb::BuildContext* buildContext_ = nullptr;  // not owned; may be null
    const InputRoot* inputRoot_ = nullptr;          // not owned; may be null

    core::Storage<CssSelector> selectors_{6};
    core::Storage<CssDeclaration> declarations_{6};
    core::Storage<char> pool_{12};
    // Hashes of the selectors of the rule set being read, once it has many.
    std::unordered_multimap<uint64_t, uint32_t> selectorIndex_;

    // The cascade's reuse of matches: the style the rule sets give an
    // element, by (name, class, id, pseudo-class), for the rule count it
    // was computed with. Bounded; cleared when full. For an element
    // without declarations of its own the entry also keeps what that style
    // makes of the element: the shared markup record (one reference held)
    // and the attribute edits, for the element name they were made for.
    struct MarkupEdit {
        core::String probe;   // the attribute's name as it is looked up
        core::String name;    // as it is set, in the element's encoding
        core::String value;
        bool onlyIfAbsent = false;
    };
    struct MatchEntry {
        bool matched = false;
        std::unique_ptr<CssStyle> style;  // when matched
        // The "!important" declarations among them (property, value without
        // the mark), applied again after a "style" attribute's others.
        std::vector<std::pair<std::string, std::string>> important;
        CssStyleMarkup* record = nullptr;
        core::String recordName;  // the element name of record and edits
        std::vector<MarkupEdit> edits;
    };
    bool reuseMatches_ = true;
    uint32_t matchCacheRules_ = 0;
    std::unordered_map<std::string, MatchEntry> matchCache_;
    std::string matchKey_;  // scratch
    // Entries of recent elements without class, id, href and style
    // attributes, by their names as they were (the bytes of the node's
    // text), so that a run of such elements skips building the key.
    struct BareSlot {
        MatchEntry* entry = nullptr;  // into matchCache_; null once it is cleared
        core::String name;
    };
    static constexpr uint32_t kBareSlots = 16;
    BareSlot bareSlots_[kBareSlots];
    void ClearMatchCache();
    // StyleToMarkup, keeping the attribute edits it made (null: not kept).
    void MapStyle(uint32_t options, CssStyle& style, markup::XmlParser& document, uint32_t node,
                  std::vector<MarkupEdit>* keptEdits);
    // The element's first "class" and its "style" attribute as one walk over
    // its children found them (markup::kNoNode: none), when "style" is not
    // repeated.
    struct FoundAttributes {
        uint32_t classNode;
        uint32_t styleNode;
    };
    // Makes the edits on the element, then removes every "style" and the
    // first "class" (those found, when given, else by name).
    static void ApplyEdits(markup::XmlParser& document, uint32_t node, const std::vector<MarkupEdit>& edits,
                           const FoundAttributes* found = nullptr);
    // The shared record with these texts (one more reference), null when
    // it cannot be had.
    CssStyleMarkup* KeepRecord(core::String& elementName, core::String& beforeStart, core::String& afterStart,
                               core::String& beforeEnd, core::String& afterEnd);
    void ReleaseRecord(CssStyleMarkup* record);
    // The rule sets by what their selectors require (CssSelectorIndex).
    CssSelectorIndex ruleIndex_;
    std::vector<uint32_t> candidates_;  // scratch
    void IndexRules();
    // Fills candidates_ with the rules that may match, ascending.
    void CandidateRules(const std::string& name, const std::string& className, const std::string& id);
    // Selector parts lower-cased in UTF-8, one per selector, for RuleMatches;
    // their texts lie one after another in loweredPool_.
    enum LoweredPart { kLoweredElement, kLoweredClass, kLoweredId, kLoweredPseudoClass };
    struct LoweredSelector {
        uint32_t offset = 0;       // of the parts in loweredPool_
        uint32_t length[4] = {};   // of each part, by LoweredPart
        int16_t specificity = 0;   // of the subject and the context
        int16_t chain = CssAncestorPath::kNoChain;  // of the context
        bool subjectIsChild = false;                // of the context's last element
    };
    std::vector<LoweredSelector> lowered_;
    std::string loweredPool_;
    std::string_view LoweredText(const LoweredSelector& s, LoweredPart part) const {
        uint32_t at = s.offset;
        for (int i = 0; i < part; ++i) at += s.length[i];
        return std::string_view(loweredPool_).substr(at, s.length[part]);
    }
    // The text in UTF-8 (Utf8 of Text, without the String between).
    std::string Utf8Text(const CssText& text, int32_t codePage) const;
    // The contexts of the descendant and child selectors, and the open
    // elements the book document entered; empty while no selector has a
    // context.
    CssAncestorPath ancestors_;
    CssIdentity entering_;                // of the element whose style was computed last
    uint32_t enteringNode_ = 0xFFFFFFFF;  // its node; markup::kNoNode when none waits
    // While a "style" attribute is read: where its url() references are
    // registered (-1: at their own offset).
    int32_t urlPosition_ = -1;
    void LowerSelectors();
    bool SubjectMatches(const LoweredSelector& s, const std::string& name, const CssClassList& classes,
                        const std::string& id, const std::string& pseudoClass) const;

    void MatchRules(const std::string& name, const std::string& className, const std::string& id,
                    const std::string& pseudoClass, MatchEntry& entry);
};

}  // namespace convert
