/*
 * Holds an HTML DTD as elements, groups and a matrix of content relations, and uses it to place
 * start and end tags on a parser's stack of open elements. Elements and content are added first;
 * BuildIndex then derives the id table, the root, the matrix and the exclusion bits that the
 * queries read. For a start tag, a count of implicit operations decides whether it is dropped,
 * reported or fitted in by closing open elements and pushing implied parents. An end tag is
 * matched against the stack, and one that comes too early may leave a mark on its node so that it
 * closes later without a report.
 */
#include "markup/HtmlDtd.h"

#include <algorithm>
#include <cstring>

#include "core/ArgumentSlots.h"
#include "core/MessageArguments.h"
#include "core/MessageSink.h"
#include "core/ReportStatus.h"
#include "core/TextStepping.h"
#include "markup/NameCompare.h"
#include "markup/XmlParser.h"

namespace markup {

namespace {

constexpr int32_t kMaxLevels = kDtdPlacementForbidden;
constexpr int32_t kDtdWordDeferred = 1;  // the element's end tag was seen out of order

// One more implicit operation; a refused placement stays refused.
int32_t PlusOne(int32_t levels) { return levels == kMaxLevels ? levels : levels + 1; }

// Step 8 of the level count: the cheaper way, ties going to closing.
int32_t Cheaper(int32_t viaParent, int32_t viaClosing) {
    // -1 means that the way does not exist, so it is tested before the numbers are compared;
    // otherwise it would win as the smallest. Parent -1 with closing 3 gives 3, and -1 on both
    // sides stays -1.
    if (viaClosing == -1) return viaParent;
    if (viaParent == -1) return viaClosing;
    return viaParent < viaClosing ? viaParent : viaClosing;
}

// The lower-case ASCII key of a name's range; false when it holds anything
// else (no element of a DTD is named so).
bool NameKey(const core::String& name, std::string& key) {
    key.clear();
    const core::EncodedView view = core::ViewOf(name);
    for (int32_t pos = std::max(name.RangeStart(), 0); pos < name.RangeEnd() && core::HasCharAt(view, pos);) {
        const int32_t width = core::CharWidthAt(view, pos);
        const uint32_t c = core::FoldAsciiCase(core::DecodeCharAt(view, pos, width));
        // A zero character has to be refused because the key is looked up as a C string, whose
        // length would end at that character.
        if (c == 0 || c >= 0x80) return false;
        key.push_back(char(c));
        pos += width;
    }
    return !key.empty();
}

// The local part of a tag name's range (after its last colon), as a String
// of its own.
core::String LocalPart(const core::String& tagName) {
    // The result keeps the whole tag name in its buffer and marks the local part by its range:
    // "o:p" gets the range 2 to 3. A name that ends in a colon gets an empty range, which NameKey
    // turns down.
    core::String local(tagName);  // copies the range only
    const core::EncodedView view = core::ViewOf(local);
    int32_t start = 0;
    for (int32_t pos = 0; pos < local.Length() && core::HasCharAt(view, pos);) {
        const int32_t width = core::CharWidthAt(view, pos);
        pos += width;
        if (core::DecodeCharAt(view, pos - width, width) == ':') start = pos;
    }
    local.SetRange(start, local.Length());
    return local;
}

// CloseElement sets this mark. A marked node costs nothing to close in the level counts, does not
// block other end tags and is popped without a report.
bool DeferredEnd(const XmlNode& node) { return node.dtdWord >= kDtdWordDeferred; }

// Whether the argument slot still holds the (ASCII) name: slots are shared by
// every report, and a kept one is handed out again when the pool runs out.
bool SlotHolds(int32_t slot, const core::String& name) {
    core::MessageSink* sink = core::CurrentMessageSink();
    if (!sink || !sink->Lock()) return false;
    const char16_t* text = sink->Arguments().Text(slot);
    bool same = text != nullptr;
    const core::EncodedView view = core::ViewOf(name);
    int32_t i = 0;
    // The loop stops at the first difference, so a slot text shorter than the name is not read
    // past its terminating zero. The check after the loop rejects a slot text that is longer than
    // the name.
    for (; same && i < view.length; ++i) same = text[i] == char16_t(view.bytes[i]);
    same = same && text[i] == 0;
    sink->Unlock();
    return same;
}

}  // namespace

// Definition.

void DtdElement::AddChild(DtdElement* child, int32_t relation) {
    // The implied parent is a single pointer, so the last container with an optional start tag to
    // list the child wins. The container's startTagOptional must be set before its content is
    // added.
    DtdContentEntry entry;
    entry.element = child;
    entry.relation = relation;
    content.push_back(entry);
    if (startTagOptional && child) child->impliedParent = this;
}

// Only members already in the group receive the implied parent here, so fill a group before adding
// it. Relations are different: BuildIndex expands the group later and sees the members it has by
// then.
void DtdElement::AddGroup(DtdGroup* group, int32_t relation) {
    DtdContentEntry entry;
    entry.group = group;
    entry.relation = relation;
    content.push_back(entry);
    if (startTagOptional && group) group->SetImpliedParent(this);
}

bool DtdGroup::Contains(const DtdElement* element) const {
    bool found = false;
    ForEachMember([&](const DtdElement* member) { found = found || member == element; });
    return found;
}

void DtdGroup::SetImpliedParent(DtdElement* parent) {
    ForEachMember([parent](DtdElement* member) { member->impliedParent = parent; });
}

HtmlDtd::HtmlDtd() {
    rawText_ = std::make_unique<DtdElement>();
    rawText_->name = core::String("#raw", 20105);
    text_ = std::make_unique<DtdElement>();
    text_->name = core::String("#pcdata", 20105);
    DtdGroup** named[] = {&headMisc,  &heading,       &list,        &preformatted, &fontstyle,
                          &phrase,    &special,       &formctrl,    &inlineGroup,  &block,
                          &flow,      &preExclusion,  &headContent, &htmlContent};
    for (DtdGroup** group : named) *group = NewGroup();
}

HtmlDtd::~HtmlDtd() = default;

DtdGroup* HtmlDtd::NewGroup() {
    groups_.push_back(std::make_unique<DtdGroup>());
    return groups_.back().get();
}

DtdElement* HtmlDtd::AddElement(const char* name, bool startTagOptional, bool endTagOptional, bool empty) {
    bool added = false;
    // The dictionary's number and the position in elements_ must stay equal, because FindElement
    // uses one as the index of the other. A duplicate name therefore returns nullptr before
    // anything is appended.
    const int32_t id = dictionary_.Insert(reinterpret_cast<const uint8_t*>(name), uint32_t(std::strlen(name)), added);
    if (id < 0 || !added) return nullptr;
    auto element = std::make_unique<DtdElement>();
    element->name = core::String(name, 20105);
    element->id = int32_t(elements_.size());
    element->startTagOptional = startTagOptional;
    element->endTagOptional = endTagOptional;
    element->empty = empty;
    elements_.push_back(std::move(element));
    return elements_.back().get();
}

DtdElement* HtmlDtd::FindElement(const char* name) const {
    const int32_t node = dictionary_.Find(reinterpret_cast<const uint8_t*>(name), uint32_t(std::strlen(name)));
    return node >= 0 && uint32_t(node) < elements_.size() ? elements_[uint32_t(node)].get() : nullptr;
}

DtdElement* HtmlDtd::FindElement(const core::String& name) const {
    std::string key;
    return NameKey(name, key) ? FindElement(key.c_str()) : nullptr;
}

// The table behind this is filled by BuildIndex, so before that call each id gives nullptr. Node
// ids of -1 also end here, and MayCloseImplicitly takes the resulting null as closable.
DtdElement* HtmlDtd::ElementById(int32_t id) const {
    return id >= 0 && size_t(id) < byId_.size() ? byId_[size_t(id)] : nullptr;
}

// Must run again after elements or content are added, since the matrix and exclusion bits are
// computed only here. On false the id table is already renewed, while the root, matrix and bits
// keep their former state.
bool HtmlDtd::BuildIndex() {
    // Element ids are the dictionary's insertion order, which is also the
    // order of elements_; the table by id is that order.
    byId_.clear();
    for (auto& element : elements_) byId_.push_back(element.get());
    const int32_t count = int32_t(byId_.size());

    // A cycle of implied parents would send every placement round forever.
    for (DtdElement* element : byId_) {
        // A chain without repeats cannot have more steps than there are elements. With 3 elements,
        // a fourth step proves a cycle.
        int32_t steps = 0;
        for (const DtdElement* p = element->impliedParent; p; p = p->impliedParent) {
            if (++steps > count) return false;
        }
    }

    // Being listed in any content, even as an exclusion or in the element's own content, ends an
    // element's candidacy. If several candidates remain, the last one added becomes the root; if
    // none does, the root stays null.
    for (DtdElement* element : byId_) {
        for (const DtdContentEntry& entry : element->content) {
            if (entry.element) entry.element->rootCandidate = 0;
            if (entry.group) entry.group->ForEachMember([](DtdElement* member) { member->rootCandidate = 0; });
        }
    }
    root_ = nullptr;
    for (DtdElement* element : byId_) {
        if (element->rootCandidate) root_ = element;
    }

    // Rounds up to whole 64-bit words for each container: 64 elements need 1 word, 65 need 2.
    words_ = (count + 63) / 64;
    matrix_.assign(size_t(count) * size_t(count), kDtdNotMentioned);
    exclusions_.assign(size_t(count) * size_t(words_), 0);
    for (DtdElement* element : byId_) {
        for (const DtdContentEntry& entry : element->content) {
            auto set = [&](const DtdElement* child) {
                if (child && child->id >= 0 && child->id < count) SetRelation(element->id, child->id, entry.relation);
            };
            if (entry.element) set(entry.element);
            if (entry.group) entry.group->ForEachMember(set);
        }
    }
    return true;
}

int32_t HtmlDtd::Relation(int32_t container, int32_t contained) const {
    const int32_t count = ElementCount();
    if (container < 0 || contained < 0 || container >= count || contained >= count) return kDtdNotMentioned;
    // One row per container: with 3 elements, container 2 and child 1 are at index 2 * 3 + 1 = 7.
    return matrix_[size_t(container) * size_t(count) + size_t(contained)];
}

// Within a container the last entry for a child wins, so an element listed after its group can
// refine the group's relation. An exclusion holds in either order. The bit is set together with
// the cell, which keeps exclusions_ and matrix_ in agreement.
void HtmlDtd::SetRelation(int32_t container, int32_t contained, int32_t relation) {
    const int32_t count = ElementCount();
    if (container < 0 || contained < 0 || container >= count || contained >= count) return;
    int32_t& cell = matrix_[size_t(container) * size_t(count) + size_t(contained)];
    if (cell == kDtdExcluded) return;  // an exclusion is never overwritten
    cell = relation;
    if (relation == kDtdExcluded) {
        exclusions_[size_t(container) * size_t(words_) + size_t(contained) / 64] |= uint64_t(1) << (contained % 64);
    }
}

bool HtmlDtd::Excludes(int32_t container, int32_t contained) const {
    return Relation(container, contained) == kDtdExcluded;
}

// Returns a pointer into exclusions_, good until BuildIndex fills it again. Null for an unknown
// container lets DtdExclusionsAt carry the inherited bits on unchanged.
const uint64_t* HtmlDtd::ExclusionWords(int32_t container) const {
    if (container < 0 || container >= ElementCount()) return nullptr;
    return exclusions_.data() + size_t(container) * size_t(words_);
}

bool HtmlDtd::MayCloseImplicitly(const DtdElement* open, const DtdElement*, bool) const {
    return !open || open->endTagOptional;
}

// Rank decides only when the open element's end tag is required. A start tag must outrank the open
// element, while for an end tag an equal rank is enough: with both at rank 3, a start tag does not
// close it but an end tag does.
bool RankedHtmlDtd::MayCloseImplicitly(const DtdElement* open, const DtdElement* incoming, bool forStartTag) const {
    const bool optional = !open || open->endTagOptional;
    // The form element ignores the rank comparison. Its start tag closes only elements that have
    // an optional end tag and a rank of at most 1; for its end tag either condition is enough.
    if (incoming && incoming == formElement_) {
        if (forStartTag) return open && open->endTagOptional && open->rank <= 1;
        return optional || (open && open->rank <= 1);
    }
    if (open && incoming && open == tableElement_ && incoming == tableElement_) return true;
    if (optional) return true;
    if (!incoming) return false;
    return forStartTag ? incoming->rank > open->rank : incoming->rank >= open->rank;
}

// Level counts.
//
// The count for (level, element) depends on the count for the element's
// implied parent at the same level and on the count for the element one
// level down. Both chains are followed bottom-up instead of recursively: the
// levels that closing can reach are found first, then each level is filled
// for the element and its chain of implied parents, so a tag costs time
// linear in the depth it reaches, and nothing recurses on the stack.

struct HtmlDtd::Levels {
    std::vector<const DtdElement*> chain;  // the element, its implied parent, ...
    int32_t low = -1;                      // lowest level filled (-1: the document top)
    int32_t high = -1;
    std::vector<int32_t> values;  // level-major, chain.size() per level

    // A position outside the table gives -1, the same answer as "no way". OpenImplied relies on
    // this when it asks for index 1 of an element without an implied parent. With low -1 and a
    // chain of 2, level 1 and index 1 lead to (1 + 1) * 2 + 1 = 5.
    int32_t At(int32_t level, size_t i) const {
        if (i >= chain.size() || level < low || level > high) return -1;
        return values[size_t(level - low) * chain.size() + i];
    }
};

namespace {

// What step 3 to 7 decide for one node and one element.
enum class Placement { kAdmissible, kForbidden, kOther };

}  // namespace

// The answer is 0 when the element fits at once, kMaxLevels when its placement is refused and -1
// when there is no way; otherwise it is the number of implicit closings and openings. A level of
// -1 asks about the document top.
int32_t HtmlDtd::ImpliedLevels(XmlParser& parser, int32_t level, const DtdElement* element) const {
    if (!element) return -1;
    Levels levels;
    FillLevels(parser, level, element, levels);
    return levels.At(level, 0);
}

void HtmlDtd::FillLevels(XmlParser& parser, int32_t level, const DtdElement* element, Levels& levels) const {
    const HtmlDtd& dtd = *this;
    levels.chain.clear();
    const int32_t limit = dtd.ElementCount() + 2;
    // The length cap ends the walk even if the implied parents form a ring. With implied parents
    // switched off, the chain holds just the element.
    for (const DtdElement* e = element; e && int32_t(levels.chain.size()) <= limit;
         e = dtd.ImpliedParentsEnabled() ? e->impliedParent : nullptr) {
        levels.chain.push_back(e);
    }
    const size_t k = levels.chain.size();
    core::Storage<uint32_t>& open = parser.OpenElements();
    level = std::min(level, int32_t(open.Size()) - 1);

    // Steps 3 to 5 for the node at a level and the chain's i-th element;
    // `relation` receives the content relation when the answer is kOther.
    auto classify = [&](int32_t at, size_t i, int32_t& relation) {
        const XmlNode& node = parser.NodeAt(*open.Get(uint32_t(at)));
        if (node.dtdElement < 0) return Placement::kAdmissible;
        // The container's own ban is checked before ContentRelation, which would answer "excluded"
        // if an outer element also excludes the child. A ban refuses the placement, whereas an
        // exclusion can still be left by closing.
        if (dtd.Relation(node.dtdElement, levels.chain[i]->id) == kDtdForbidden) return Placement::kForbidden;
        relation = parser.ContentRelation(dtd, at, levels.chain[i]->id);
        return relation >= kDtdRequired ? Placement::kAdmissible : Placement::kOther;
    };
    // Whether closing the node is a way (and with which cost added).
    auto closing = [&](int32_t at, size_t i, bool& addOne) {
        const XmlNode& node = parser.NodeAt(*open.Get(uint32_t(at)));
        const DtdElement* openElement = dtd.ElementById(node.dtdElement);
        const DtdElement* e = levels.chain[i];
        // An element that excludes itself also gives way to a new one of its kind, even if its end
        // tag is required. A node marked as deferred may be closed too, but adds nothing to the
        // count.
        if (dtd.MayCloseImplicitly(openElement, e, true) || (openElement == e && dtd.Excludes(e->id, e->id))) {
            addOne = true;
            return true;
        }
        addOne = false;
        return DeferredEnd(node);
    };

    // The lowest level that some element of the chain reaches by closing.
    int32_t low = level;
    // Descends as long as closing helps at least one element of the chain. The level where it
    // stops is filled as well; no element there can close its node, so the missing row beneath it
    // is not needed.
    while (low >= 0) {
        bool passes = false;
        for (size_t i = 0; i < k && !passes; ++i) {
            int32_t relation = 0;
            bool addOne = false;
            passes = classify(low, i, relation) == Placement::kOther && closing(low, i, addOne);
        }
        if (!passes) break;
        --low;
    }
    levels.low = low;
    levels.high = std::max(level, low);
    levels.values.assign(size_t(levels.high - low + 1) * k, -1);

    for (int32_t at = low; at <= levels.high; ++at) {
        int32_t* row = &levels.values[size_t(at - low) * k];
        // Runs from the farthest implied parent back to the element, so row[n + 1] is ready when
        // row[n] needs it. Levels rise for the same reason: closing reads the finished row
        // beneath.
        for (size_t n = k; n-- > 0;) {
            const DtdElement* e = levels.chain[n];
            const int32_t parentLevels = n + 1 < k ? row[n + 1] : -1;
            // For a chain of three whose last member alone is a root candidate, this row becomes
            // 2, 1, 0. If no member is a candidate, the whole row stays -1.
            if (at < 0) {
                // Below the stack: only an implied parent can make room.
                row[n] = !e->rootCandidate && dtd.ImpliedParentsEnabled()
                             ? (parentLevels == -1 ? -1 : PlusOne(parentLevels))
                             : 0;
                continue;
            }
            int32_t relation = 0;
            const Placement placement = classify(at, n, relation);
            if (placement == Placement::kAdmissible) {
                row[n] = 0;
                continue;
            }
            if (placement == Placement::kForbidden) {
                row[n] = kMaxLevels;
                continue;
            }
            // An implied parent is no help against an exclusion, since the excluding element would
            // still be open around it.
            const int32_t viaParent = relation != kDtdExcluded && dtd.ImpliedParentsEnabled() && parentLevels != -1
                                          ? PlusOne(parentLevels)
                                          : -1;
            int32_t viaClosing = -1;
            bool addOne = false;
            if (closing(at, n, addOne)) {
                const int32_t below = levels.At(at - 1, n);
                viaClosing = below == -1 ? -1 : (addOne ? PlusOne(below) : below);
            }
            row[n] = Cheaper(viaParent, viaClosing);
        }
    }
}

// Placement.

bool HtmlDtd::OpenElement(int32_t start, const core::String& tagName, XmlParser& parser, uint32_t& created) const {
    // True only when a node was created and its element's sole content is raw text. False covers
    // both a dropped tag and an ordinary element, so callers tell those apart by `created`.
    created = kNoNode;
    if (start == -1) start = tagName.RangeStart();
    const DtdElement* element = FindElement(LocalPart(tagName));
    const int32_t levels = ImpliedLevels(parser, int32_t(parser.OpenElements().Size()) - 1, element);
    if (levels == kMaxLevels) return false;  // dropped; its content goes to the current node
    // With no legal place the problem is reported, but the node is still pushed under the current
    // top.
    if (levels == -1) {
        if (element) {
            Report(true, kDtdInvalidParentError, parser, tagName, element, nullptr);
        } else {
            Report(true, kDtdUnknownElementError, parser, tagName, nullptr, &tagName);
        }
    } else {
        OpenImplied(parser, tagName, element, start);
    }
    created = parser.PushElementNode(tagName, element, start, tagName.RangeEnd());
    if (created == kNoNode || !element || element->content.size() != 1) return false;
    const DtdContentEntry& only = element->content.front();
    return only.relation > kDtdExcluded && only.element == rawText_.get();
}

// Carries out the cheaper way that FillLevels counted: it closes tops until the element fits or an
// implied parent is the better choice. That parent is placed by the same method first, so the
// outermost implied element is pushed first. The element itself is left for the caller to push.
void HtmlDtd::OpenImplied(XmlParser& parser, const core::String& text, const DtdElement* element,
                          int32_t position) const {
    if (!element) return;
    core::Storage<uint32_t>& open = parser.OpenElements();
    // The counts below the top do not change while the top is closed, so one
    // table serves the whole loop.
    Levels levels;
    bool filled = false;
    bool openParent = false;
    while (open.Size() > 0) {
        const int32_t top = int32_t(open.Size()) - 1;
        const XmlNode& node = parser.NodeAt(*open.Get(uint32_t(top)));
        if (node.dtdElement < 0) return;
        const int32_t relation = parser.ContentRelation(*this, top, element->id);
        if (relation >= kDtdRequired) return;
        if (!filled) {
            FillLevels(parser, top, element, levels);
            filled = true;
        }
        int32_t viaParent = -1;
        if (relation != kDtdExcluded && ImpliedParentsEnabled()) {
            const int32_t parentLevels = levels.At(top, 1);
            viaParent = parentLevels == -1 ? -1 : PlusOne(parentLevels);
        }
        int32_t viaClosing = -1;
        const DtdElement* openElement = ElementById(node.dtdElement);
        const bool closable = MayCloseImplicitly(openElement, element, true) ||
                              (openElement == element && Excludes(element->id, element->id));
        if (closable || DeferredEnd(node)) {
            const int32_t below = levels.At(top - 1, 0);
            viaClosing = below == -1 ? -1 : (closable ? PlusOne(below) : below);
        }
        // Has to choose as Cheaper does, or the steps taken would differ from the count. Costs of
        // 1 by parent and 2 by closing open the parent; 2 and 2 close the top. With neither way,
        // the stack is left as it is.
        if (viaClosing == -1 || (viaParent != -1 && viaParent < viaClosing)) {
            if (viaParent == -1) return;
            openParent = true;
            break;
        }
        CloseTop(parser, text, position);
    }
    // Without openParent the loop has emptied the stack, so the remaining question is whether the
    // element may stand at the document top or its implied parent can be placed there.
    if (!openParent) {
        if (element->rootCandidate || !ImpliedParentsEnabled() ||
            ImpliedLevels(parser, -1, element->impliedParent) == -1) {
            return;
        }
    }
    const DtdElement* parent = element->impliedParent;
    if (!parent) return;
    OpenImplied(parser, text, parent, position);
    Report(false, kDtdImplicitParentWarning, parser, text, parent, nullptr);
    // An implied node starts and ends at the same position, as it has no tag in the source. Its
    // end moves when it is closed with a position of 0 or more.
    parser.PushElementNode(parent->name, parent, position, position);
}

// Closes the top without an end tag of its own: an error if that tag is required, a warning if it
// is optional or the element is unknown. A deferred node is not reported again. A negative
// endPosition keeps the end recorded at the push.
void HtmlDtd::CloseTop(XmlParser& parser, const core::String& text, int32_t endPosition) const {
    core::Storage<uint32_t>& open = parser.OpenElements();
    if (open.Size() == 0) return;
    const uint32_t handle = *open.Get(open.Size() - 1);
    XmlNode& node = parser.NodeAt(handle);
    if (!DeferredEnd(node)) {
        const DtdElement* element = ElementById(node.dtdElement);
        const bool required = element && !element->endTagOptional;
        Report(required, required ? kDtdCloseRequiredError : kDtdCloseOptionalWarning, parser, text, element,
               element ? nullptr : &node.text);
    }
    if (endPosition >= 0) node.sourceEnd = uint32_t(endPosition);
    node.closed = 1;
    open.SetSize(open.Size() - 1);
}

// Returns the handle of the node that the end tag closed, or kNoNode when it closed none.
uint32_t HtmlDtd::CloseElement(XmlParser& parser, const core::String& tagName, int32_t endPosition) const {
    core::Storage<uint32_t>& open = parser.OpenElements();
    const core::String local = LocalPart(tagName);
    const DtdElement* element = FindElement(local);
    if (open.Size() == 0) {
        Report(true, kDtdNotOpenedError, parser, tagName, element, element ? nullptr : &tagName);
        return kNoNode;
    }
    auto pop = [&](uint32_t handle) {
        XmlNode& node = parser.NodeAt(handle);
        if (endPosition >= 0) node.sourceEnd = uint32_t(endPosition);
        node.closed = 1;
        open.SetSize(open.Size() - 1);
    };
    // Nodes whose end tag came too early are closed once they surface. If b is open inside a and a
    // is marked, the end tag of b pops both.
    auto popDeferred = [&]() {
        while (open.Size() > 0 && DeferredEnd(parser.NodeAt(*open.Get(open.Size() - 1)))) {
            pop(*open.Get(open.Size() - 1));
        }
    };

    const int32_t top = int32_t(open.Size()) - 1;
    const uint32_t topHandle = *open.Get(uint32_t(top));
    if (NamesEqual(parser.NodeAt(topHandle).text, local)) {
        pop(topHandle);
        popDeferred();
        return topHandle;
    }

    bool blocked = false;
    int32_t found = -1;
    // Bounds the search by the limit: with a limit of 3 and the top at 5, levels 5, 4 and 3 are
    // examined.
    const int32_t lowest = std::max(0, top - kDtdEndTagSearchLimit + 1);
    for (int32_t at = top; at >= lowest; --at) {
        const XmlNode& node = parser.NodeAt(*open.Get(uint32_t(at)));
        if (at < top && NamesEqual(node.text, local)) {
            found = at;
            break;
        }
        // A blocking node does not end the search, because the report depends on whether the name
        // is open further down: out of order if it is, not opened if it is not.
        if (node.dtdElement >= 0 && !DeferredEnd(node) &&
            !MayCloseImplicitly(ElementById(node.dtdElement), element, false)) {
            blocked = true;
        }
    }
    if (found < 0) {
        Report(true, kDtdNotOpenedError, parser, tagName, element, element ? nullptr : &tagName);
        return kNoNode;
    }
    const uint32_t foundHandle = *open.Get(uint32_t(found));
    if (blocked) {
        Report(true, kDtdOutOfOrderError, parser, tagName, element, element ? nullptr : &tagName);
        // Only an element that is unknown or requires its end tag is marked. For one with an
        // optional end tag, the early tag is reported and then forgotten.
        if (!element || !element->endTagOptional) parser.NodeAt(foundHandle).dtdWord = kDtdWordDeferred;
        return kNoNode;
    }
    while (int32_t(open.Size()) - 1 > found) CloseTop(parser, tagName, endPosition);
    // The nodes above went through CloseTop, which reports them. This one has its end tag, so it
    // is popped without a report.
    pop(foundHandle);
    popDeferred();
    return foundHandle;
}

// Elements still open at the end are closed from the top down, each with the report CloseTop gives
// it.
void HtmlDtd::CloseAll(XmlParser& parser, const core::String& text, int32_t endPosition) const {
    while (parser.OpenElements().Size() > 0) CloseTop(parser, text, endPosition);
}

void HtmlDtd::Report(bool error, int32_t code, XmlParser& parser, const core::String& text,
                     const DtdElement* element, const core::String* tagName) const {
    core::ReportStatus& status = parser.Status();
    if (status.silent) {
        // Recorded as a silent status records them, without taking a slot.
        if (error) {
            core::ReportError(code, status);
        } else {
            core::ReportWarning(code, status);
        }
        return;
    }
    int32_t nameSlot = core::kNoArgument;
    if (element) {
        // An element's name keeps its slot while the slot still holds it.
        if (element->nameSlot < 0 || !SlotHolds(element->nameSlot, element->name)) {
            // The slot number is kept on the element itself, so repeated reports about it reuse
            // one slot until another text takes that slot over.
            element->nameSlot = core::PutMessageArgument(element->name, core::kSlotKept);
        }
        nameSlot = element->nameSlot;
    } else if (tagName) {
        core::String name(*tagName);
        // Cropping changes the string, hence the copy. An empty name leaves nameSlot at
        // kNoArgument.
        if (name.CropToRange() > 0) nameSlot = core::PutMessageArgument(name, core::kSlotOneOff);
    }
    if (error) {
        core::ReportError(code, status, parser.LineCounter(), text.SourceNameSlot(), nameSlot);
    } else {
        core::ReportWarning(code, status, parser.LineCounter(), text.SourceNameSlot(), nameSlot);
    }
}

}  // namespace markup
