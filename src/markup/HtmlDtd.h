#pragma once
// HtmlDtd: an optional companion of XmlParser that knows the HTML 4 element
// structure. Attached to a parser (XmlParser::SetDtd), it receives every
// start tag, end tag and the end of each parse call; it then opens omitted
// parents (html, body, tbody, tr), closes elements whose end tag may be left
// out, drops forbidden placements, defers out-of-order end tags and reports
// structural faults with the "DTD" message family. Nothing in the book build
// attaches one.
//
// A DTD keeps no per-parse state: everything that belongs to a parse lives in
// the parser's open-element stack and nodes, so one DTD can serve any number
// of parsers and parses (one thread at a time: reports share the program's
// argument slots).

#include <cstdint>
#include <memory>
#include <vector>

#include "core/String.h"
#include "core/StringDictionary.h"

namespace markup {

class XmlParser;
class DtdGroup;
struct DtdElement;

// The relation of a contained element to its container.
constexpr int32_t kDtdNotMentioned = 0;
constexpr int32_t kDtdExcluded = 1;  // not at any depth; wins over every other code
constexpr int32_t kDtdRequired = 2;
constexpr int32_t kDtdOptional = 3;
constexpr int32_t kDtdAnyNumber = 4;
constexpr int32_t kDtdOneOrMore = 5;
constexpr int32_t kDtdForbidden = 6;  // the start tag is refused

// What ImpliedLevels answers for a placement the DTD refuses outright.
constexpr int32_t kDtdPlacementForbidden = 0x7FFFFFFF;

// The DTD's reports.
constexpr int32_t kDtdCloseRequiredError = 34;     // closing an unmatched tag whose end tag is required
constexpr int32_t kDtdUnknownElementError = 35;    // opening an element not defined in the DTD
constexpr int32_t kDtdInvalidParentError = 36;     // opening an element on an invalid parent
constexpr int32_t kDtdNotOpenedError = 37;         // closing a node that was not opened
constexpr int32_t kDtdOutOfOrderError = 38;        // closing of a node is out of order
constexpr int32_t kDtdImplicitParentWarning = 18;  // opening an implicit parent
constexpr int32_t kDtdCloseOptionalWarning = 19;   // closing an unmatched tag whose end tag is optional

// How far down the open-element stack an end tag looks for its element;
// deeper counts as not found.
constexpr int32_t kDtdEndTagSearchLimit = 4096;

// One entry of a content model: an element or a group, with its relation.
struct DtdContentEntry {
    DtdElement* element = nullptr;
    DtdGroup* group = nullptr;
    int32_t relation = kDtdNotMentioned;
};

struct DtdElement {
    core::String name;  // code page 20105, lower case
    int32_t id = -1;
    uint8_t startTagOptional = 0;
    uint8_t endTagOptional = 0;
    uint8_t empty = 0;
    uint8_t rootCandidate = 1;  // cleared when some content model mentions it
    std::vector<DtdContentEntry> content;
    DtdElement* impliedParent = nullptr;
    int8_t rank = 0;  // read only by the rank rule
    // The argument slot that holds the name once it was reported, -1 none.
    mutable int32_t nameSlot = -1;

    // Appends an element entry; an element whose start tag may be omitted
    // becomes the child's implied parent.
    void AddChild(DtdElement* child, int32_t relation);
    // Appends a group entry; an element whose start tag may be omitted
    // becomes the implied parent of every member, through subgroups.
    void AddGroup(DtdGroup* group, int32_t relation);
};

// A set of elements with subgroups; membership is transitive.
class DtdGroup {
public:
    void AddMember(DtdElement* element) { members_.push_back(element); }
    void AddSubgroup(DtdGroup* group) { subgroups_.push_back(group); }
    bool Contains(const DtdElement* element) const;
    void SetImpliedParent(DtdElement* parent);
    // Calls f(element) for every member, through subgroups, in definition
    // order; a group reached twice (or through a cycle) is visited once.
    template <typename F>
    void ForEachMember(F&& f) const;

private:
    std::vector<DtdElement*> members_;
    std::vector<DtdGroup*> subgroups_;
};

class HtmlDtd {
public:
    // The raw-text and text elements, the fourteen groups and the element
    // dictionary; implied parents on. No element yet: DefineHtml4 adds them.
    HtmlDtd();
    virtual ~HtmlDtd();
    HtmlDtd(const HtmlDtd&) = delete;
    HtmlDtd& operator=(const HtmlDtd&) = delete;

    // Fills the id-indexed element table, the root element and the relation
    // matrix. False for a DTD whose implied parents form a cycle (it cannot
    // be used) or when memory runs out.
    virtual bool BuildIndex();
    // May the open element be closed implicitly when the new element arrives?
    // The built-in rule: the open element's end tag is optional (true with no
    // open element).
    virtual bool MayCloseImplicitly(const DtdElement* open, const DtdElement* incoming, bool forStartTag) const;

    // The whole HTML 4 DTD: 91 elements, their flags, the content models, the
    // implied parents and ranks, then BuildIndex.
    bool DefineHtml4();

    // Definition. A new element gets the next id; null when the name exists.
    DtdElement* AddElement(const char* name, bool startTagOptional, bool endTagOptional, bool empty);
    DtdGroup* NewGroup();

    // Lookup: the name in code page 20105, lower case; null when absent.
    DtdElement* FindElement(const core::String& name) const;
    DtdElement* FindElement(const char* name) const;
    DtdElement* ElementById(int32_t id) const;
    int32_t ElementCount() const { return int32_t(byId_.size()); }
    DtdElement* RootElement() const { return root_; }
    DtdElement* RawTextElement() const { return rawText_.get(); }
    DtdElement* TextElement() const { return text_.get(); }
    // The matrix cell (container row, contained column); 0 outside.
    int32_t Relation(int32_t container, int32_t contained) const;
    void SetRelation(int32_t container, int32_t contained, int32_t relation);
    // Whether the contained element is excluded (code 1) by the container.
    bool Excludes(int32_t container, int32_t contained) const;
    // The words of the container's exclusion row (bit per contained id).
    const uint64_t* ExclusionWords(int32_t container) const;
    int32_t ExclusionWordCount() const { return words_; }

    bool ImpliedParentsEnabled() const { return impliedParents_ != 0; }
    void SetImpliedParentsEnabled(bool on) { impliedParents_ = on ? 1 : 0; }

    // The least number of implicit operations (closing an open element,
    // opening an implied parent) that makes the element admissible at that
    // level of the parser's open-element stack (-1: below the stack); -1
    // when impossible, kDtdPlacementForbidden when the placement is refused.
    int32_t ImpliedLevels(XmlParser& parser, int32_t level, const DtdElement* element) const;

    // The parse loop's hooks. OpenElement handles one start tag: the element
    // is created and pushed (with the implied parents it needs) and its
    // handle stored in `created`, or the tag is dropped (kNoNode). Answers
    // true when the element's content is raw text ("script", "style").
    // A start of -1 means the tag name's range start.
    bool OpenElement(int32_t start, const core::String& tagName, XmlParser& parser, uint32_t& created) const;
    // Handles one end tag; answers the element that the tag itself closed,
    // kNoNode when it closed none.
    uint32_t CloseElement(XmlParser& parser, const core::String& tagName, int32_t endPosition) const;
    // Closes every element still open, at the end of the input.
    void CloseAll(XmlParser& parser, const core::String& text, int32_t endPosition) const;

    // The groups of the built-in DTD.
    DtdGroup* headMisc = nullptr;
    DtdGroup* heading = nullptr;
    DtdGroup* list = nullptr;
    DtdGroup* preformatted = nullptr;
    DtdGroup* fontstyle = nullptr;
    DtdGroup* phrase = nullptr;
    DtdGroup* special = nullptr;
    DtdGroup* formctrl = nullptr;
    DtdGroup* inlineGroup = nullptr;
    DtdGroup* block = nullptr;
    DtdGroup* flow = nullptr;
    DtdGroup* preExclusion = nullptr;
    DtdGroup* headContent = nullptr;
    DtdGroup* htmlContent = nullptr;

protected:
    // Set by DefineHtml4; read by the rank rule.
    DtdElement* formElement_ = nullptr;
    DtdElement* tableElement_ = nullptr;

private:
    struct Levels;
    // Opens what the element needs before it can be pushed: closes open
    // elements and opens implied parents.
    void OpenImplied(XmlParser& parser, const core::String& text, const DtdElement* element, int32_t position) const;
    // The level counts of the element and its chain of implied parents, from
    // the lowest level that closing can reach up to `level`.
    void FillLevels(XmlParser& parser, int32_t level, const DtdElement* element, Levels& levels) const;
    // Closes the top node with its report (none when its end tag was seen).
    void CloseTop(XmlParser& parser, const core::String& text, int32_t endPosition) const;
    void Report(bool error, int32_t code, XmlParser& parser, const core::String& text, const DtdElement* element,
                const core::String* tagName) const;

    std::unique_ptr<DtdElement> rawText_;
    std::unique_ptr<DtdElement> text_;
    std::vector<std::unique_ptr<DtdElement>> elements_;  // id order
    std::vector<DtdElement*> byId_;                      // after BuildIndex
    std::vector<std::unique_ptr<DtdGroup>> groups_;
    core::StringDictionary dictionary_;
    DtdElement* root_ = nullptr;
    std::vector<int32_t> matrix_;       // count x count
    std::vector<uint64_t> exclusions_;  // count x words_ bits
    int32_t words_ = 0;
    uint8_t impliedParents_ = 1;
};

// The alternative closing rule by element ranks, which the built-in DTD does
// not use.
class RankedHtmlDtd : public HtmlDtd {
public:
    bool MayCloseImplicitly(const DtdElement* open, const DtdElement* incoming, bool forStartTag) const override;
};

template <typename F>
void DtdGroup::ForEachMember(F&& f) const {
    // Groups nest only a few levels; an explicit stack keeps a hand-made
    // cycle of subgroups from recursing (it is walked once per group).
    std::vector<const DtdGroup*> pending{this};
    std::vector<const DtdGroup*> seen;
    while (!pending.empty()) {
        const DtdGroup* group = pending.back();
        pending.pop_back();
        bool repeated = false;
        for (const DtdGroup* s : seen) repeated = repeated || s == group;
        if (repeated) continue;
        seen.push_back(group);
        for (DtdElement* e : group->members_) f(e);
        for (auto it = group->subgroups_.rbegin(); it != group->subgroups_.rend(); ++it) pending.push_back(*it);
    }
}

}  // namespace markup
