// The built-in HTML 4 DTD as data: elements with their tag flags, the
// groups, and the content models in definition order. Written by hand from
// the HTML 4 element structure.

#include <cstring>
#include <string_view>
#include <vector>

#include "markup/HtmlDtd.h"

namespace markup {

namespace {

// Elements in creation order (their ids).
constexpr const char* kElementNames[] = {
    "sub",      "sup",     "span",   "bdo",      "basefont", "font",     "br",       "body",  "address",
    "div",      "center",  "a",      "map",      "area",     "link",     "img",      "object", "param",
    "applet",   "hr",      "p",      "pre",      "q",        "blockquote", "ins",    "del",   "dl",
    "dt",       "dd",      "ol",     "ul",       "dir",      "menu",     "li",       "form",  "label",
    "input",    "select",  "optgroup", "option", "textarea", "fieldset", "legend",   "button", "table",
    "caption",  "thead",   "tfoot",  "tbody",    "colgroup", "col",      "tr",       "th",    "td",
    "frameset", "frame",   "iframe", "noframes", "head",     "title",    "isindex",  "base",  "meta",
    "style",    "script",  "noscript", "html",   "tt",       "i",        "b",        "u",     "s",
    "strike",   "big",     "small",  "em",       "strong",   "dfn",      "code",     "samp",  "kbd",
    "var",      "cite",    "abbr",   "acronym",  "h1",       "h2",       "h3",       "h4",    "h5",
    "h6",
};

// A name listed here does more than set both tag flags: AddChild and AddGroup make an element with
// an optional start tag the implied parent of what its content model holds. So "tr" becomes the
// implied parent of "th" and "td", and "tbody" that of "tr".
constexpr const char* kBothTagsOptional[] = {"body", "tbody", "tr", "head", "html"};
// Names from the other two lists need no entry here, because DefineHtml4 derives their optional
// end tag from those lists.
constexpr const char* kEndTagOptional[] = {"p",     "dt",    "dd",       "li", "option",
                                           "thead", "tfoot", "colgroup", "th", "td"};
constexpr const char* kEmpty[] = {"basefont", "br",    "area",    "link", "img",  "param", "hr",
                                  "input",    "col",   "frame",   "isindex", "base", "meta"};

// The match is exact and case-sensitive, so list entries must be spelled as in kElementNames; one
// that matches no element has no effect and raises no error.
bool Listed(const char* name, const char* const* list, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(name, list[i]) == 0) return true;
    }
    return false;
}

// A content model line: the containers, then the entries they get. An
// entry names an element, "%group", "#text" or "#raw".
struct ContentModel {
    // Each container receives the whole entry list in order, so elements with equal content share
    // one line.
    std::vector<const char*> containers;
    // The number is a kDtd relation code: 1 excluded, 2 required, 3 optional, 4 any number, 5 one
    // or more.
    std::vector<std::pair<const char*, int32_t>> entries;
};

}  // namespace

// The steps depend on each other: groups and models look elements up by name, so the elements come
// first; the matrix is filled by BuildIndex, so single cells can be changed only after it. Call it
// once per DTD: a second call finds "sub" already defined and returns false at the first element.
// A false return does not undo what was added before it.
bool HtmlDtd::DefineHtml4() {
    for (const char* name : kElementNames) {
        const bool both = Listed(name, kBothTagsOptional, std::size(kBothTagsOptional));
        const bool empty = Listed(name, kEmpty, std::size(kEmpty));
        // Three cases: "tr" gets both flags, "p" only the optional end tag, and "br" is empty,
        // which also makes its end tag optional while its start tag stays required.
        const bool endOptional = both || empty || Listed(name, kEndTagOptional, std::size(kEndTagOptional));
        if (!AddElement(name, both, endOptional, empty)) return false;
    }
    auto e = [this](const char* name) { return FindElement(name); };
    // The looked-up pointer goes into the group unchecked, so every name passed here must appear
    // in kElementNames.
    auto members = [&](DtdGroup* group, std::initializer_list<const char*> names) {
        for (const char* name : names) group->AddMember(e(name));
    };

    members(headMisc, {"script", "style", "meta", "link", "object"});
    members(heading, {"h1", "h2", "h3", "h4", "h5", "h6"});
    members(list, {"ul", "ol", "dir", "menu"});
    members(preformatted, {"pre"});
    members(fontstyle, {"tt", "i", "b", "u", "s", "strike", "big", "small"});
    members(phrase, {"em", "strong", "dfn", "code", "samp", "kbd", "var", "cite", "abbr", "acronym"});
    members(special, {"a", "img", "applet", "object", "font", "basefont", "br", "script", "map", "q", "sub", "sup",
                      "span", "bdo", "iframe"});
    members(formctrl, {"input", "select", "textarea", "label", "button"});
    // Text has no name in kElementNames and comes from the constructor; as a member here it is
    // admitted wherever %inline or %flow is.
    inlineGroup->AddMember(TextElement());
    for (DtdGroup* sub : {fontstyle, phrase, special, formctrl}) inlineGroup->AddSubgroup(sub);
    members(block, {"p", "dl", "div", "center", "noscript", "noframes", "blockquote", "form", "isindex", "hr",
                    "table", "fieldset", "address"});
    // Membership passes through subgroups, so "h1", "ul" and "pre" count as block members, both in
    // the models and when ranks are assigned below.
    for (DtdGroup* sub : {heading, list, preformatted}) block->AddSubgroup(sub);
    flow->AddSubgroup(block);
    flow->AddSubgroup(inlineGroup);
    members(preExclusion, {"img", "object", "applet", "big", "small", "sub", "sup", "font", "basefont"});
    members(headContent, {"title", "isindex", "base"});
    members(htmlContent, {"head", "body", "frameset"});

    struct GroupName {
        const char* name;
        DtdGroup* group;
    };
    const GroupName groups[] = {
        {"%head.misc", headMisc}, {"%heading", heading},     {"%list", list},
        {"%preformatted", preformatted}, {"%fontstyle", fontstyle}, {"%phrase", phrase},
        {"%special", special},    {"%formctrl", formctrl},   {"%inline", inlineGroup},
        {"%block", block},        {"%flow", flow},           {"%pre.exclusion", preExclusion},
        {"%head.content", headContent}, {"%html.content", htmlContent},
    };
    auto groupNamed = [&](const char* name) -> DtdGroup* {
        for (const GroupName& g : groups) {
            if (std::strcmp(g.name, name) == 0) return g.group;
        }
        // Null makes the model loop give up, so a misspelled group name fails the whole
        // definition.
        return nullptr;
    };

    // Line 1: every member of fontstyle, phrase and heading holds %inline.
    for (DtdGroup* group : {fontstyle, phrase, heading}) {
        group->ForEachMember([&](DtdElement* member) { member->AddGroup(inlineGroup, kDtdAnyNumber); });
    }
    // Entries of one line may overlap, and exclusion wins. In "pre", "img" arrives with 4 through
    // %inline and its subgroup %special, then with 1 through %pre.exclusion, and ends up excluded;
    // "form" within "button" works the same way.
    const ContentModel models[] = {
        {{"sub", "sup", "span", "bdo", "font"}, {{"%inline", 4}}},
        {{"body"}, {{"%flow", 4}, {"ins", 4}, {"del", 4}}},
        {{"address"}, {{"%inline", 4}, {"p", 4}}},
        {{"div", "center"}, {{"%flow", 4}}},
        {{"a"}, {{"%inline", 4}, {"a", 1}}},
        {{"map"}, {{"%block", 4}, {"area", 4}}},
        {{"object"}, {{"param", 4}, {"%flow", 4}}},
        {{"applet"}, {{"param", 4}, {"%flow", 4}}},
        {{"p"}, {{"%inline", 4}}},
        {{"pre"}, {{"%inline", 4}, {"%pre.exclusion", 1}}},
        {{"q"}, {{"%inline", 4}}},
        {{"blockquote", "ins", "del"}, {{"%flow", 4}}},
        {{"dl"}, {{"dt", 4}, {"dd", 4}}},
        {{"dt"}, {{"%inline", 4}}},
        {{"dd"}, {{"%flow", 4}}},
        {{"ol"}, {{"li", 5}}},
        {{"ul"}, {{"li", 5}}},
        {{"dir"}, {{"li", 5}, {"%block", 1}}},
        {{"menu"}, {{"li", 5}, {"%block", 1}}},
        {{"li"}, {{"%flow", 4}}},
        {{"form"}, {{"%flow", 4}, {"form", 1}}},
        {{"label"}, {{"%inline", 4}, {"label", 1}}},
        {{"select"}, {{"optgroup", 4}, {"option", 4}}},
        {{"optgroup"}, {{"option", 5}}},
        {{"option"}, {{"#text", 2}}},
        {{"textarea"}, {{"#text", 2}}},
        {{"fieldset"}, {{"#text", 2}, {"legend", 2}, {"%flow", 4}}},
        {{"legend"}, {{"%inline", 4}}},
        {{"button"},
         {{"%flow", 4}, {"a", 1}, {"%formctrl", 1}, {"form", 1}, {"isindex", 1}, {"fieldset", 1}, {"iframe", 1}}},
        {{"table"}, {{"caption", 3}, {"col", 4}, {"colgroup", 4}, {"thead", 3}, {"tfoot", 3}, {"tbody", 5}, {"tr", 5}}},
        {{"caption"}, {{"%inline", 4}}},
        {{"thead", "tfoot", "tbody"}, {{"tr", 5}}},
        {{"colgroup"}, {{"col", 4}}},
        {{"tr"}, {{"th", 4}, {"td", 4}}},
        {{"th", "td"}, {{"%flow", 4}}},
        {{"frameset"}, {{"frameset", 4}, {"frame", 4}, {"noframes", 3}}},
        {{"iframe"}, {{"%flow", 4}}},
        {{"noframes"}, {{"%flow", 4}, {"noframes", 1}}},
        {{"head"}, {{"%head.content", 2}, {"%head.misc", 4}}},
        {{"title"}, {{"#text", 2}, {"%head.misc", 1}}},
        {{"style", "script"}, {{"#raw", 2}}},
        {{"noscript"}, {{"%flow", 4}}},
        {{"html"}, {{"%html.content", 2}}},
    };
    for (const ContentModel& model : models) {
        for (const char* containerName : model.containers) {
            DtdElement* container = e(containerName);
            if (!container) return false;
            for (const auto& [entryName, relation] : model.entries) {
                // The view makes the comparisons below test characters rather than pointers. Entry
                // names must not be empty, since front() is read without a check.
                const std::string_view name(entryName);
                if (name == "#text") {
                    container->AddChild(TextElement(), relation);
                } else if (name == "#raw") {
                    container->AddChild(RawTextElement(), relation);
                } else if (name.front() == '%') {
                    DtdGroup* group = groupNamed(entryName);
                    if (!group) return false;
                    container->AddGroup(group, relation);
                } else {
                    // Anything without a recognised prefix ends here, so a mistyped "#" name is
                    // looked up as an element and fails the definition if none has that name.
                    DtdElement* child = e(entryName);
                    if (!child) return false;
                    container->AddChild(child, relation);
                }
            }
        }
    }

    // The index takes its root from the elements no model mentions; "html" is the only such name
    // in the tables, so adding it to a content model would cost the DTD its root.
    if (!BuildIndex()) return false;

    DtdElement* body = e("body");
    // These three belong both to the %flow of "body" and to the groups of "head", so both
    // containers claim them. The assignment settles on "body", giving the chain "script", "body",
    // "html". It has to follow the models, which set implied parents themselves.
    for (const char* name : {"isindex", "script", "object"}) e(name)->impliedParent = body;
    // Ranks are assigned from general to specific, with later lines overwriting earlier ones:
    // "form" goes from 1 to 2 and "table" from 1 to 3, while "td", no block member, goes from 0 to
    // 2. Elements named in none of these steps, such as "li", keep 0.
    block->ForEachMember([](DtdElement* member) { member->rank = 1; });
    for (const char* name : {"tbody", "thead", "tfoot", "tr", "th", "td", "form"}) e(name)->rank = 2;
    for (const char* name : {"div", "table"}) e(name)->rank = 3;
    formElement_ = e("form");
    tableElement_ = e("table");
    const int32_t div = e("div")->id;
    // Refuses a "div" start tag placed directly in a table or row. The cells of "th" and "td" are
    // left alone, so "div" keeps relation 4 there through %flow.
    SetRelation(tableElement_->id, div, kDtdForbidden);
    SetRelation(e("tr")->id, div, kDtdForbidden);
    return true;
}

}  // namespace markup
