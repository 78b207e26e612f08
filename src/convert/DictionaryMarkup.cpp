// The dictionary handlers of the book document (DictionaryMarkup.h).

#include "convert/DictionaryMarkup.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "bookdb/IndexCallerAdapters.h"
#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "convert/BuildBook.h"
#include "core/Escaping.h"
#include "core/MessageArguments.h"
#include "core/TextScanner.h"
#include "core/WideString.h"
#include "markup/XmlWriter.h"
#include "script/FormatLabel.h"

namespace convert {

namespace {

// The dictionary elements, by prefix and local name.
enum class Part {
    kNone,
    kEntry,         // idx:entry, tei-ms:entry
    kOrth,          // idx:orth, tei-ms:orth
    kGramgrp,       // idx:gramgrp, tei-ms:gramgrp
    kShort,         // idx:short, tei-ms:short
    kKey,           // idx:key, tei-ms:key
    kSubentry,      // idx:subentry
    kString,        // idx:string
    kExtSubentry,   // idx:ext-subentry
    kInfl,          // idx:infl
    kIform,         // idx:iform
    kExcludeKeys,   // idx:exclude-keys
    kCompoundKeys,  // idx:compound-keys
    kOtherPart,     // idx:link, idx:uint, idx:int
};

// Goes by the prefix of the node's namespace pair and by the local name, both without regard to
// case. Stray end tags are classified like elements, so a caller that needs a real element must
// test the kind as well, as IsEntryElement does.
Part ClassifyElement(const BookDocument& document, uint32_t node) {
    if (!document.IsValidHandle(node)) return Part::kNone;
    const markup::XmlNode& n = document.NodeAt(node);
    if (n.kind != markup::kElementNode && n.kind != markup::kStrayEndTagNode) return Part::kNone;
    const core::String* prefix = document.Namespaces().PairPrefix(n.namespacePair);
    if (!prefix) return Part::kNone;
    const bool idx = prefix->EqualsNoCase(u"idx");
    if (!idx && !prefix->EqualsNoCase(u"tei-ms")) return Part::kNone;
    const core::String& name = n.text;
    // Names are compared in full only against those that share their first
    // letter (byte-coded names; UTF-16 ones are compared against all).
    char16_t first = 0;
    if (name.Kind() != core::kKindUtf16 && name.Buffer() && name.RangeStart() >= 0 &&
        name.RangeStart() < name.RangeEnd()) {
        // Setting bit 0x20 folds an ASCII capital to its small letter: 'E' is 0x45 and becomes
        // 0x65, 'e'. For UTF-16 names first stays 0, which switches the quick test below off.
        first = char16_t(uint8_t(name.Buffer()[name.RangeStart()]) | 0x20);
    }
    // The letters are the first letters of the names compared below. A name added there with a new
    // first letter needs that letter here too, or byte-coded documents would get kNone for it.
    if (first != 0 && std::u16string_view(u"eogskcilu").find(first) == std::u16string_view::npos) return Part::kNone;
    if (name.EqualsNoCase(u"entry")) return Part::kEntry;
    if (name.EqualsNoCase(u"orth")) return Part::kOrth;
    if (name.EqualsNoCase(u"gramgrp")) return Part::kGramgrp;
    if (name.EqualsNoCase(u"short")) return Part::kShort;
    if (name.EqualsNoCase(u"key")) return Part::kKey;
    // The names from here on exist with the prefix idx alone: tei-ms:infl, for example, is kNone.
    if (!idx) return Part::kNone;
    if (name.EqualsNoCase(u"subentry")) return Part::kSubentry;
    if (name.EqualsNoCase(u"string")) return Part::kString;
    if (name.EqualsNoCase(u"ext-subentry")) return Part::kExtSubentry;
    if (name.EqualsNoCase(u"infl")) return Part::kInfl;
    if (name.EqualsNoCase(u"iform")) return Part::kIform;
    if (name.EqualsNoCase(u"exclude-keys")) return Part::kExcludeKeys;
    if (name.EqualsNoCase(u"compound-keys")) return Part::kCompoundKeys;
    if (name.EqualsNoCase(u"link") || name.EqualsNoCase(u"uint") || name.EqualsNoCase(u"int")) {
        return Part::kOtherPart;
    }
    return Part::kNone;
}

bool IsBlankByte(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string Trimmed(std::string text) {
    size_t a = 0, b = text.size();
    while (a < b && IsBlankByte(uint8_t(text[a]))) ++a;
    while (b > a && IsBlankByte(uint8_t(text[b - 1]))) --b;
    return text.substr(a, b - a);
}

// The String's bytes in the code page (unchanged when it has none).
std::string BytesIn(const core::String& text, int32_t codePage) {
    if (text.IsEmpty()) return std::string();
    if (codePage > 0 && text.CodePage() != codePage) {
        core::String copy(text);
        copy.ConvertToCodePage(codePage);
        return std::string(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length()));
    }
    return std::string(text.Buffer() ? text.Buffer() : "", size_t(text.Length()));
}

// The pointer is good only while the string lives and stays unchanged, and no zero byte marks the
// end for the callee: the length is passed beside it.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Calls visit(node, part) for every descendant element of the entry in
// document order. A nested entry is visited but its subtree is not: what
// lies in it belongs to it alone. Iterative, so any depth is fine.
template <class Visit>
void WalkEntry(BookDocument& document, uint32_t entry, Visit visit) {
    // The second number is the index of the child to look at next, so a node whose subtree is done
    // is taken up again where it was left.
    std::vector<std::pair<uint32_t, uint32_t>> stack;  // (node, next child)
    stack.emplace_back(entry, 0);
    while (!stack.empty()) {
        const uint32_t node = stack.back().first;
        const markup::XmlNode& parent = document.NodeAt(node);
        if (stack.back().second >= parent.children.Count()) {
            stack.pop_back();
            continue;
        }
        // The index is advanced before the child is pushed, because emplace_back may move the
        // stack's elements.
        const uint32_t child = parent.children.Get(stack.back().second++);
        // Attributes and texts stand among the children too, so the kind has to be tested before a
        // child counts as an element.
        if (!document.IsValidHandle(child) || document.NodeAt(child).kind != markup::kElementNode) continue;
        const Part part = ClassifyElement(document, child);
        visit(child, part);
        // Elements that are no dictionary part are visited with kNone and entered as well, so a
        // headword wrapped in ordinary markup is still found.
        if (part != Part::kEntry) stack.emplace_back(child, 0);
    }
}

// Every descendant element of the node (nested entries included).
template <class Visit>
void WalkElements(BookDocument& document, uint32_t top, Visit visit) {
    // The same walk as WalkEntry, but without the stop at nested entries and without a Part for
    // the visitor, which classifies the node itself if it needs to.
    std::vector<std::pair<uint32_t, uint32_t>> stack;
    stack.emplace_back(top, 0);
    while (!stack.empty()) {
        const markup::XmlNode& parent = document.NodeAt(stack.back().first);
        if (stack.back().second >= parent.children.Count()) {
            stack.pop_back();
            continue;
        }
        const uint32_t child = parent.children.Get(stack.back().second++);
        if (!document.IsValidHandle(child) || document.NodeAt(child).kind != markup::kElementNode) continue;
        visit(child);
        stack.emplace_back(child, 0);
    }
}

// The attribute's value as written, or false when the element has none.
bool RawAttribute(BookDocument& document, uint32_t element, const char16_t* name, core::String& out) {
    return document.GetAttributeValue(element, core::String(name), out, false);
}

// A missing attribute counts as no, and so does a value other than "yes" in whatever case.
bool AttributeIsYes(BookDocument& document, uint32_t element, const char16_t* name) {
    core::String value;
    return RawAttribute(document, element, name, value) && value.EqualsNoCase(u"yes");
}

int32_t FileArgument(BookDocument& document) { return core::PutMessageArgument(document.fileName, 2); }

// Reports with the element's line and file.
void ErrorAt(BookDocument& document, core::ReportStatus& status, int32_t code, uint32_t element) {
    core::ReportError(code, status, document.NodeAt(element).line, FileArgument(document));
}
void WarningAt(BookDocument& document, core::ReportStatus& status, int32_t code, uint32_t element) {
    core::ReportWarning(code, status, document.NodeAt(element).line, FileArgument(document));
}
// Errors 187 and 188 print their first argument as the file: a line
// number there would be printed as whatever text sits in that slot.
void FileErrorAt(BookDocument& document, core::ReportStatus& status, int32_t code) {
    core::ReportError(code, status, FileArgument(document));
}

// The result is -1 when there is no output. Callers have to choose what that means: some handlers
// go on with 0, the short part handlers and DictionaryEntryEndHandler leave their work undone.
int64_t OutputPosition(core::FileHandle* output) {
    return output ? BookBuilder::StreamPosition(*output) : -1;
}

// Enters a property name of this entry; true on a conflict (error 199 to
// report) or failure.
bool EnterPropertyName(BookDocument& document, const std::string& name, int32_t value) {
    // The value tells the kinds of names apart: 0 for the reserved names, 1 for keys, 2 for
    // strings and 4 for subentries. The handler of an entry fills the table with the reserved
    // names before the collectors enter theirs.
    return document.ids.AddValue(U(name), uint32_t(name.size()), value);
}

// DictionaryEntryHandler compares the table's node count with the length of this list and looks up
// "format" by name to see whether the table is fresh, so "format" must stay in the list and no
// name may stand in it twice.
constexpr const char16_t* kReservedNames[] = {
    u"anchor",    u"url",        u"bof",       u"eof",         u"orth",         u"gramgrp",
    u"move_previous", u"move_next", u"move_first", u"move_last", u"move_random", u"find_next",
    u"find_first", u"infl",      u"add_line",  u"remove_line", u"format",
};

// One record of an entry's headwords and grammar groups.
struct HeadwordRecord {
    std::string text;  // as written, in the index code page
    int32_t number = -1;  // entry number; a grammar group's key number
    uint32_t element = markup::kNoNode;
    bool group = false;
};

// Element notation: the idx:infl groups below a headword become edit rules
// and rule groups of the inflection table.
void CollectInflections(BookDocument& document, uint32_t headword, const std::string& text, int32_t entry,
                        int32_t index) {
    bookdb::IndexSet& set = *document.Builder().indexSet;
    bookdb::InflectionTable& table = set.Inflections();
    const int32_t codePage = set.CodePage();
    const FoldedForms& folded = document.foldedForms;
    // The walk covers the whole subtree of the headword, so an idx:infl that lies below two
    // headwords, one inside the other, gives rules for both.
    WalkElements(document, headword, [&](uint32_t node) {
        if (ClassifyElement(document, node) != Part::kInfl) return;
        // The two lists run in parallel: rules[i] belongs to names[i]. A form adds to both or to
        // neither.
        std::vector<uint32_t> rules, names;
        auto addForm = [&](bool hasValue, int32_t line, const std::string_view form, const std::string_view name) {
            if (!hasValue) {
                // A form without a value costs a warning and is passed over; the other forms of
                // the group still count.
                core::ReportWarning(kIformValueWarning, document.Builder().status, line, FileArgument(document));
                return;
            }
            const int32_t namePosition = bookdb::AddIndexStringBytes(
                table.RuleIndex(), reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()));
            // The rule leads from the headword's text to the form. The form's name has been stored
            // by then, and its position is used only if the rule was made too.
            const int32_t rule = table.AddEditRule(U(text), uint32_t(text.size()),
                                                   reinterpret_cast<const uint8_t*>(form.data()), uint32_t(form.size()));
            if (namePosition == -1 || rule == -1) return;
            rules.push_back(uint32_t(rule));
            names.push_back(uint32_t(namePosition));
        };
        const markup::XmlNode& infl = document.NodeAt(node);
        // The forms folded out of the arena stood among the children still
        // there: each comes before the child that followed it.
        const FoldedForms::Group* group = folded.Find(node, infl.sourceStart);
        size_t next = 0;
        auto addFolded = [&](uint32_t before) {
            // Forms are taken in the order they were folded for as long as their slot is not above
            // the child's index. With slots 1, 2 and 4, the call for child 2 adds the first two
            // and leaves the third for later.
            for (; group && next < group->forms.size() && folded.forms[group->forms[next]].slot <= before; ++next) {
                const FoldedForm& f = folded.forms[group->forms[next]];
                const std::string_view bytes(folded.bytes);
                // The name's bytes follow directly on the value's in the shared buffer, so its
                // start needs no field of its own: a value at 40 with length 5 has its name at 45.
                addForm(f.hasValue, f.line, bytes.substr(f.value, f.valueLength),
                        bytes.substr(f.value + f.valueLength, f.nameLength));
            }
        };
        for (uint32_t i = 0; i < infl.children.Count(); ++i) {
            addFolded(i);
            const uint32_t child = infl.children.Get(i);
            if (ClassifyElement(document, child) != Part::kIform) continue;
            core::String value, name;
            // An empty value counts as a missing one. The name is of no use without a value, so it
            // is not read then.
            const bool hasValue = RawAttribute(document, child, u"value", value) && !value.IsEmpty();
            if (hasValue) RawAttribute(document, child, u"name", name);
            // The views point into temporary strings that live until the call is over. addForm
            // must therefore not keep a view; it keeps the rule number and string position.
            addForm(hasValue, document.NodeAt(child).line, BytesIn(value, codePage), BytesIn(name, codePage));
        }
        // The largest possible slot lets through the forms that stood behind the last child still
        // there, or those of a group with no children left.
        addFolded(UINT32_MAX);
        // A group without a single usable form is not entered but reported, even if its forms have
        // already been warned about one by one.
        if (!rules.empty() && !names.empty()) {
            table.AddRuleGroup(rules, names, index, entry);
        } else {
            WarningAt(document, document.Builder().status, kEmptyInflectionsWarning, node);
        }
    });
}

// A text node of blanks only (tab, line feed, carriage return, space: what
// the writer collapses), its range the whole text.
bool IsBlankText(const BookDocument& document, uint32_t node) {
    const markup::XmlNode& text = document.NodeAt(node);
    if (text.kind != markup::kTextNode || text.children.Count() != 0) return false;
    const core::String& s = text.text;
    // Text of length 0 does not count as blank, and neither does a text whose range is narrower
    // than its buffer.
    if (s.RangeStart() != 0 || s.RangeEnd() != s.Length() || s.Length() == 0 || !s.Buffer()) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.Buffer());
    const int32_t unit = s.Kind() == core::kKindUtf16 ? 2 : 1;
    // An odd number of bytes cannot be whole UTF-16 units; without this test the loop would read a
    // byte past the end.
    if (s.Length() % unit != 0) return false;
    for (int32_t i = 0; i < s.Length(); i += unit) {
        // UTF-16 units are put together low byte first, so the bytes 20 00 are a blank and 00 20
        // are not.
        const uint32_t c = unit == 2 ? uint32_t(bytes[i] | (bytes[i + 1] << 8)) : bytes[i];
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ') return false;
    }
    return true;
}

// Whether a rule of the style sheets may style an idx:iform that carries
// only "value" and "name": one whose subject names no class or id and no
// element or one that ends in "iform", or one with a pseudo-class (a
// child's place among its siblings would change without the forms).
bool MayStyleForms(const CssParser& css) {
    for (uint32_t i = 0; i < css.RuleCount(); ++i) {
        const CssRule& rule = css.Rule(i);
        for (uint32_t k = 0; k < rule.selectorCount; ++k) {
            const CssSelector& selector = css.Selector(rule, k);
            // Tested before class and id, so a selector with both a class and a pseudo-class
            // counts too. The context is not looked at: a rule that could match only somewhere
            // else still keeps the forms in the tree, which costs memory but no styling.
            if (!selector.pseudoClass.IsEmpty()) return true;
            if (!selector.className.IsEmpty() || !selector.id.IsEmpty()) continue;
            if (selector.element.IsEmpty()) return true;
            std::string element = BytesIn(css.Text(selector.element, rule.codePage), core::kCodePageUtf8);
            for (char& c : element) c = char(core::FoldAsciiCase(uint8_t(c)));
            // Comparing the end lets the prefix be written in whatever way: "idx|IForm" is folded
            // to "idx|iform" and matches. The size test keeps size() - 5 from wrapping round for
            // short names.
            if (element.size() >= 5 && element.compare(element.size() - 5, 5, "iform") == 0) return true;
        }
    }
    return false;
}

// Attribute notation: the forms of the first non-empty "infl" attribute of
// each record become suffix rules and keys with tag 25 to their headword.
void CollectInflectionAttributes(BookDocument& document, bookdb::IndexBuilder& index,
                                 const std::vector<HeadwordRecord>& records,
                                 const std::vector<std::vector<size_t>>& groupRuns) {
    bookdb::IndexSet& set = *document.Builder().indexSet;
    const int32_t codePage = set.CodePage();
    for (size_t r = 0; r < records.size(); ++r) {
        const HeadwordRecord& record = records[r];
        const markup::XmlNode& element = document.NodeAt(record.element);
        std::string list;
        for (uint32_t i = 0; i < element.children.Count(); ++i) {
            const uint32_t child = element.children.Get(i);
            if (!document.IsValidHandle(child)) continue;
            const markup::XmlNode& attribute = document.NodeAt(child);
            // Attributes are children of their element. An empty "infl" is passed over, so a later
            // one that holds text is used.
            if (attribute.kind != markup::kAttributeNode || !attribute.name.EqualsNoCase(u"infl")) continue;
            if (attribute.text.IsEmpty()) continue;
            list = BytesIn(attribute.text, codePage);
            break;
        }
        if (list.empty()) continue;
        std::vector<const uint8_t*> bases;
        std::vector<uint32_t> lengths;
        // The target is the entry that an inflected form leads to: the record's own entry for a
        // headword, and the first headword of its run for a grammar group, whose own number
        // belongs to another index.
        int32_t target = record.number;
        if (record.group) {
            const std::vector<size_t>& run = groupRuns[r];
            if (run.empty()) continue;
            for (size_t h : run) {
                // The pointers reach into the texts of the records, which stay unchanged here.
                // bases and lengths must keep the same order.
                bases.push_back(U(records[h].text));
                lengths.push_back(uint32_t(records[h].text.size()));
            }
            target = records[run.front()].number;
        }
        // The added comma closes the last form as well, so the loop needs no special case for it:
        // "goes, went" becomes "goes, went," and gives "goes" and "went".
        list += ',';
        size_t from = 0;
        for (size_t comma = list.find(','); comma != std::string::npos;
             from = comma + 1, comma = list.find(',', from)) {
            const std::string form = Trimmed(list.substr(from, comma - from));
            if (form.empty()) continue;
            bool notToBeKeyed = false;
            // A headword's form is set against that headword alone. For a grammar group the
            // closest of the run's headwords serves as the base, and the group's key number goes
            // along; a headword passes -1 in its place.
            const bool failed =
                record.group
                    ? bookdb::AddInflectionSuffixRuleForClosestBase(set.Inflections(), U(form), uint32_t(form.size()),
                                                                    bases, lengths, notToBeKeyed, record.number)
                    : bookdb::AddInflectionSuffixRule(set.Inflections(), U(record.text), uint32_t(record.text.size()),
                                                      U(form), uint32_t(form.size()), notToBeKeyed, -1);
            // When notToBeKeyed comes back set, the form gets no key of its own. A failed form
            // does not stop the ones after it.
            if (failed || notToBeKeyed) continue;
            const uint32_t value = uint32_t(target);
            bookdb::AddIndexKey(index, U(form), uint32_t(form.size()), true, &value, kInflectedFormTag, nullptr);
        }
    }
}

}  // namespace

// Called when an element inside a kept one has been read. An idx:iform that only gives a rule is
// noted as a few bytes in foldedForms and its node is dropped at once, so long form tables do not
// fill the arena. CollectInflections later merges the notes with the forms that stayed in the
// tree.
void BookDocument::KeptElementClosed(uint32_t element, uint32_t keptElement) {
    if (!builder_.indexSet) return;
    FoldedForms& folded = foldedForms;
    // Only the forms of the element being read are kept.
    const uint32_t keptStart = IsValidHandle(keptElement) ? NodeAt(keptElement).sourceStart : 0;
    // The handle alone is not enough to tell two kept elements apart, so the source start is
    // compared too; a change of either one discards the notes of the element before.
    if (folded.keptElement != keptElement || folded.keptStart != keptStart) {
        folded.Clear();
        folded.keptElement = keptElement;
        folded.keptStart = keptStart;
    }
    if (ClassifyElement(*this, element) != Part::kIform) return;
    const markup::XmlNode& form = NodeAt(element);
    const uint32_t infl = form.parent;
    if (ClassifyElement(*this, infl) != Part::kInfl) return;
    // A form with any other attribute, or with content, is left as it is:
    // only its rule is folded, nothing the writer would act on.
    bool value = false, name = false;
    // Only "value" and "name" are allowed, at most once each and in either order. A child that is
    // no attribute, such as text, also ends the folding and leaves the node in the tree.
    for (uint32_t i = 0; i < form.children.Count(); ++i) {
        const markup::XmlNode& attribute = NodeAt(form.children.Get(i));
        if (attribute.kind != markup::kAttributeNode) return;
        const bool isValue = attribute.name.EqualsNoCase(u"value");
        if (!isValue && !attribute.name.EqualsNoCase(u"name")) return;
        bool& seen = isValue ? value : name;
        if (seen) return;
        seen = true;
    }
    // The style sheets are searched again only when the number of rules has changed; otherwise the
    // answer of the last search holds. Without this each form would go through the rules again.
    if (folded.rulesChecked != css_.RuleCount()) {
        folded.styled = MayStyleForms(css_);
        folded.rulesChecked = css_.RuleCount();
    }
    if (folded.styled) return;
    // What CollectInflections reads of it.
    const int32_t codePage = builder_.indexSet->CodePage();
    core::String valueText, nameText;
    FoldedForm record;
    // Must follow the same rules as the loop over the children in CollectInflections, or a folded
    // form would give another result than one left in the tree.
    record.hasValue = RawAttribute(*this, element, u"value", valueText) && !valueText.IsEmpty();
    if (record.hasValue) RawAttribute(*this, element, u"name", nameText);
    record.line = form.line;
    const markup::XmlNode& parent = NodeAt(infl);
    // The form is the last child of its idx:infl, so its slot equals the number of children before
    // it, and the next child to be added takes that index. With three children, the form included,
    // the slot is 2.
    record.slot = parent.children.Count() - 1;
    const uint32_t inflStart = parent.sourceStart;
    const std::string valueBytes = BytesIn(valueText, codePage), nameBytes = BytesIn(nameText, codePage);
    // Offsets and form numbers are stored in 32 bits, hence the limits. DropLastNode comes last in
    // the condition because it changes the tree: if it declines, nothing has been noted and the
    // form is read from the tree, so no form is counted twice or lost.
    if (folded.forms.size() >= UINT32_MAX || folded.bytes.size() + valueBytes.size() + nameBytes.size() >= UINT32_MAX ||
        !DropLastNode(element)) {
        return;
    }
    // From here on the node is gone. Line, slot, source start and both texts were copied before
    // the drop, and the references form and parent are no longer used.
    record.value = uint32_t(folded.bytes.size());
    record.valueLength = uint32_t(valueBytes.size());
    record.nameLength = uint32_t(nameBytes.size());
    folded.bytes += valueBytes;
    folded.bytes += nameBytes;
    // The key holds the handle in the upper 32 bits and the source start in the lower: handle 3
    // and start 100 give 0x300000064. The cast to 64 bits comes before the shift, as a 32-bit
    // value cannot be shifted by 32.
    const auto [group, added] =
        folded.groupOf.try_emplace(uint64_t(infl) << 32 | inflStart, uint32_t(folded.groups.size()));
    // The number entered in the map was the size of groups before this push, so it is the index of
    // the new group. For a later form of the same idx:infl nothing is added and the first group is
    // used again.
    if (added) folded.groups.push_back({infl, inflStart, {}});
    folded.groups[group->second].forms.push_back(uint32_t(folded.forms.size()));
    folded.forms.push_back(record);
    JoinTrailingBlanks(infl);
}

void BookDocument::JoinTrailingBlanks(uint32_t infl) {
    // The blanks that came after the last folded form join those before
    // it: the writer, collapsing or copying, writes the two texts as it
    // writes them joined, and the text below a headword reads the same, so
    // forms written one a line no longer leave a node each.
    const markup::XmlNode& parent = NodeAt(infl);
    const uint32_t count = parent.children.Count();
    if (count < 2) return;
    const uint32_t last = parent.children.Get(count - 1);
    const uint32_t before = parent.children.Get(count - 2);
    // The text that took blanks before is known to hold blanks only.
    FoldedForms& folded = foldedForms;
    // The later text must be the newest node of the document, since only the last node can be
    // dropped. blankText spares the earlier text a new scan; as it grows with each join, scanning
    // it every time would make long tables slow.
    if (last + 1 != NodeCount() || !IsBlankText(*this, last) ||
        (before != folded.blankText && !IsBlankText(*this, before))) {
        return;
    }
    // Texts in different encodings are left apart rather than joined, since bytes of two encodings
    // in one String could not be read as one text.
    if (NodeAt(before).text.Kind() != NodeAt(last).text.Kind() ||
        NodeAt(before).text.CodePage() != NodeAt(last).text.CodePage()) {
        return;
    }
    // A copy, because the text goes away with its node in the next line.
    const core::String blanks(NodeAt(last).text);
    if (!DropLastNode(last)) return;
    core::String& into = NodeAt(before).text;
    core::MakeRoomToAppend(into, blanks.Length());
    // Selecting the whole text afterwards keeps to what IsBlankText asks for, a range that covers
    // the full length.
    into.AppendThenSelectAll(blanks);
    folded.blankText = before;
}

// --- Supporting operations -----------------------------------------------------

EntryStyle ParseEntryStyle(const std::string& text) {
    // Reads a comma-separated list: "bold, italic" sets two flags. The names are matched in small
    // letters only, an unknown one is ignored, and an empty text leaves the flags as they were
    // made.
    EntryStyle style;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        // Without a further comma the length is npos, which makes substr take the rest of the
        // text.
        const size_t length = comma == std::string::npos ? std::string::npos : comma - from;
        const std::string item = Trimmed(text.substr(from, length));
        if (item == "bold") style.bold = true;
        if (item == "italic") style.italic = true;
        if (item == "underlined") style.underlined = true;
        if (item == "inactive") style.inactive = true;
        if (item == "numbered") style.numbered = true;
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return style;
}

// Widens the short parts over markup and blanks that lie between them or at the entry's edges,
// then joins parts that touch. With start 100 and the 26 bytes "<p><b>ab</b> <b>cd</b></p>", the
// parts 106 to 108 and 116 to 118 become 100 to 108 and 108 to 126, and then the single part 100
// to 126. The parts must come in ascending order.
void AdjustShortParts(const uint8_t* bytes, uint32_t length, int32_t start, core::Stack<PositionRecord>& parts) {
    // Empty parts, and parts whose start or end was never set or lie the
    // wrong way round, have no text to widen.
    for (uint32_t i = parts.Count(); i-- > 0;) {
        const PositionRecord& part = parts.Get(i);
        if (part.words[kRecordStart] < 0 || part.words[kRecordEnd] <= part.words[kRecordStart]) parts.Remove(i);
    }
    const uint32_t count = parts.Count();
    if (count == 0) return;
    uint32_t current = 0;
    bool firstInside = true;  // no byte of the current part seen yet
    uint32_t visible = 0;     // visible bytes since the previous part (or the entry start)
    uint32_t visibleAfterLast = 0;
    bool inTag = false;
    for (uint32_t i = 0; i < length; ++i) {
        const int64_t position = int64_t(start) + i;
        // An end is the position after the last byte, so a part is over once the position reaches
        // it. The count of visible bytes starts anew here, for the gap before the next part.
        while (current < count && parts.Get(current).words[kRecordEnd] <= position) {
            ++current;
            firstInside = true;
            visible = 0;
        }
        const uint8_t c = bytes[i];
        if (current < count && parts.Get(current).words[kRecordStart] <= position) {
            if (firstInside && visible == 0) {
                // At the first byte of a part, if nothing visible stood in the gap, the start
                // moves back to the end of the part before, or to the start of the entry for the
                // first part. One visible byte in the gap leaves the start where it is.
                parts.At(current).words[kRecordStart] =
                    current > 0 ? parts.Get(current - 1).words[kRecordEnd] : start;
            }
            firstInside = false;
        } else {
            if (c == '<') {
                inTag = true;
            } else if (c == '>') {
                inTag = false;
            } else if (!inTag && c != '\t' && c != 0x10 && c != 0x13 && c != '\n' && c != '\r' && c != ' ' &&
                       c != 0xA0) {
                // Only bytes outside tags can be visible, so the letters of "</b>" do not count.
                ++visible;
                // Counted apart from visible, because what follows the last part decides on its
                // end and not on another part's start.
                if (position >= parts.Get(count - 1).words[kRecordEnd]) ++visibleAfterLast;
            }
            continue;
        }
        // The tag state is followed inside a part too, so that a tag which opens before the part's
        // end and closes behind it does not look like text.
        if (c == '<') inTag = true;
        if (c == '>') inTag = false;
    }
    if (visibleAfterLast == 0) parts.At(count - 1).words[kRecordEnd] = start + int32_t(length);
    // After a join i stays where it is, so the lengthened part is compared with the next one as
    // well and three touching parts end up as one.
    for (uint32_t i = 1; i < parts.Count();) {
        if (parts.Get(i).words[kRecordStart] == parts.Get(i - 1).words[kRecordEnd]) {
            parts.At(i - 1).words[kRecordEnd] = parts.Get(i).words[kRecordEnd];
            parts.Remove(i);
        } else {
            ++i;
        }
    }
}

// A single part counts as the whole entry when fewer than 8 bytes lie outside it. In an entry of
// 100 bytes a part of 93 does (101 > 100) and one of 92 does not (100 > 100 fails). The sums are
// done in 64 bits so they cannot overflow.
uint32_t ShortPartTagCode(const PositionRecord& part, uint32_t partCount, int32_t entryLength) {
    const int64_t partLength = int64_t(part.words[kRecordEnd]) - part.words[kRecordStart];
    return partCount == 1 && partLength + 8 > entryLength ? kWholeShortPartTag : kShortPartTag;
}

// Splits the text into lower-case words. Excluded words vanish, and compound words are held back
// and put before the next key. With "the" excluded and "new" as compound, "The New York Times"
// gives "new york" and "times".
std::vector<std::string> EachWordKeys(const core::String& text, const core::StringDictionary& exclude,
                                      const core::StringDictionary& compound) {
    std::vector<std::string> keys;
    core::TextScanner scanner;
    scanner = text;
    scanner.ToLowerCase();
    scanner.SetCursor(0);
    std::string held;
    for (;;) {
        scanner.MarkWord();
        if (scanner.RangeIsEmpty()) break;
        const std::string word(scanner.Buffer() + scanner.RangeStart(),
                               size_t(scanner.RangeEnd() - scanner.RangeStart()));
        scanner.MoveToRangeEnd();
        // Tested before the compound list, so a word on both lists is excluded. An excluded word
        // does not clear what is held: "new the york" also gives "new york".
        if (exclude.Find(U(word), uint32_t(word.size())) >= 0) continue;
        if (compound.Find(U(word), uint32_t(word.size())) >= 0) {
            held += word;
            held += ' ';
            continue;
        }
        keys.push_back(held + word);
        // Held words are given up only to a following key. At the end of the text, held words with
        // no key behind them produce none.
        held.clear();
    }
    return keys;
}

// The kind is tested besides the part because ClassifyElement also answers kEntry for a stray end
// tag.
bool IsEntryElement(const BookDocument& document, uint32_t node) {
    return document.IsValidHandle(node) && document.NodeAt(node).kind == markup::kElementNode &&
           ClassifyElement(document, node) == Part::kEntry;
}

bool IsDroppedDictionaryEndTag(const BookDocument& document, uint32_t node, bool hasIndexSet) {
    if (!document.IsValidHandle(node) || document.NodeAt(node).kind != markup::kStrayEndTagNode) return false;
    // The bare name decides here, ahead of the prefix, so the end tag of a key in a foreign
    // namespace is dropped too.
    if (document.NodeAt(node).text.EqualsNoCase(u"key")) return true;
    switch (ClassifyElement(document, node)) {
        case Part::kNone:
        case Part::kKey:
            return false;
        case Part::kEntry:
        case Part::kExcludeKeys:
        case Part::kCompoundKeys:
            // Without an index set DictionaryEntryHandler lets these elements pass, so their end
            // tags are left in as well.
            return hasIndexSet;
        // What remains are exactly the parts for which DictionaryPartFilter returns false, with or
        // without an index set. The two lists must be changed together.
        default:
            return true;
    }
}

bool BelongsToEntry(BookDocument& document, uint32_t node, uint32_t entry) {
    if (!document.IsValidHandle(node) || !document.IsValidHandle(entry)) {
        core::ReportError(kNodeMissingError, document.Status());
        return false;
    }
    // The climb starts at the parent and the nearest entry decides. A node inside a nested entry
    // therefore does not belong to the outer one, while the nested entry element itself does.
    for (uint32_t up = document.NodeAt(node).parent; document.IsValidHandle(up); up = document.NodeAt(up).parent) {
        if (IsEntryElement(document, up)) return up == entry;
    }
    return false;
}

bool IsOutermostEntry(BookDocument& document, uint32_t entry) {
    if (!document.IsValidHandle(entry)) {
        core::ReportError(kNodeMissingError, document.Status());
        return false;
    }
    // Looks at the ancestors alone; whether the node is itself an entry is left to the caller.
    for (uint32_t up = document.NodeAt(entry).parent; document.IsValidHandle(up); up = document.NodeAt(up).parent) {
        if (IsEntryElement(document, up)) return false;
    }
    return true;
}

core::String GetAttributeOrText(BookDocument& document, uint32_t element, const char16_t* name, bool useText) {
    core::String value;
    // With useText an empty attribute counts as a missing one and the element's text is taken
    // instead. Without it the result is then simply empty.
    if ((!RawAttribute(document, element, name, value) || value.IsEmpty()) && useText) {
        document.GetInnerText(element, value, -1, false);
    }
    value.Rewind();
    value.SelectTrimmed();
    // The blanks are cut from the String itself, because BytesIn reads the whole buffer and not
    // just the selected range.
    value.CropToRange();
    value.SelectAll();
    return value;
}

// --- Collectors of one entry -----------------------------------------------------

namespace {

// The headwords and grammar groups of the entry; the entry number of the
// first headword, or -1.
int32_t CollectHeadwords(BookDocument& document, int32_t start, uint32_t entry, int32_t index) {
    // Works in two steps. The walk enters the headwords and grammar groups in document order and
    // notes them in records; then, once the first headword is known, the entries are tied to it
    // and to their groups. The order of records is what the second step relies on.
    bookdb::IndexSet& set = *document.Builder().indexSet;
    bookdb::IndexBuilder& dictionary = *set.Index(index);
    bookdb::IndexBuilder& groups = set.Inflections().RuleIndex();
    const int32_t codePage = set.CodePage();
    core::ReportStatus& builderStatus = document.Builder().status;
    std::vector<HeadwordRecord> records;
    bool failed = false;
    WalkEntry(document, entry, [&](uint32_t node, Part part) {
        if (part != Part::kOrth && part != Part::kGramgrp) return;
        HeadwordRecord record;
        record.element = node;
        record.group = part == Part::kGramgrp;
        const char16_t* second = record.group ? u"gramgrp" : u"orth";
        core::String text;
        // The sources are tried in the order "value", the element's own name as an attribute, then
        // its text. An empty attribute counts as missing, so GetAttributeOrText, which asks for
        // "value" once more, ends up with the text.
        if (!RawAttribute(document, node, u"value", text) || text.IsEmpty()) {
            if (!RawAttribute(document, node, second, text) || text.IsEmpty()) {
                text = GetAttributeOrText(document, node, u"value", true);
            }
        }
        record.text = BytesIn(text, codePage);
        if (record.text.empty()) return;
        if (record.group) {
            int32_t key = -1;
            // Grammar groups are entered in the rule index of the inflection table, not in the
            // dictionary. Their numbers must not be used as entry numbers of the dictionary.
            if (bookdb::AddIndexKey(groups, U(record.text), uint32_t(record.text.size()), false, nullptr, 0, &key) ||
                key < 0) {
                // The walk goes on after a failure, but the function then returns -1, and the
                // caller treats the entry like one without a headword.
                failed = true;
                return;
            }
            record.number = key;
            records.push_back(std::move(record));
            return;
        }
        int32_t number = -1;
        if (bookdb::AddIndexKey(dictionary, U(record.text), uint32_t(record.text.size()), true, nullptr, 0, &number) ||
            number < 0) {
            failed = true;
            return;
        }
        record.number = number;
        CollectInflections(document, node, record.text, number, index);
        records.push_back(record);
        core::String attribute;
        if (RawAttribute(document, node, u"indent", attribute)) {
            // Only the low byte is kept, so 256 gives 0, and an indent of 0 is not stored.
            const uint8_t indent = uint8_t(attribute.ParseInteger() & 0xFF);
            if (indent != 0) dictionary.SetEntryIndent(number, indent);
        }
        if (RawAttribute(document, node, u"style", attribute) && !attribute.IsEmpty()) {
            const EntryStyle style = ParseEntryStyle(BytesIn(attribute, codePage));
            dictionary.SetEntryStyle(number, style.bold, style.italic, style.underlined, style.inactive,
                                     style.numbered);
        }
        if (RawAttribute(document, node, u"format", attribute) && !attribute.IsEmpty()) {
            // References are resolved in the text that is stored later. The pattern is parsed from
            // a UTF-16 copy, whose length in bytes is halved to get the number of characters
            // units.
            core::DecodeCharacterReferences(attribute);
            core::String wide(attribute);
            wide.ToUtf16();
            const core::WideString label(uint32_t(wide.Length() / 2),
                                         reinterpret_cast<const char16_t*>(wide.Buffer()));
            script::DictionaryFormatLabel format;
            const int32_t result = script::ParseFormatPattern(label, format);
            if (result == script::kFormatSyntaxError) {
                // A pattern with a syntax error is reported and not stored. One with a blank
                // before the bar is stored and then warned about. Neither makes the entry fail.
                ErrorAt(document, builderStatus, kFormatLabelError, node);
            } else {
                const int32_t position = dictionary.AddString(attribute);
                const uint32_t value = uint32_t(position);
                if (position == -1 || bookdb::SetIndexTagValue(dictionary, &value, number, kFormatLabelTag)) {
                    failed = true;
                }
                if (result == script::kFormatBlankBeforeBar) {
                    WarningAt(document, builderStatus, kFormatLabelBlankWarning, node);
                }
            }
        }
    });
    // records.size() stands for no headword found. Grammar groups alone are not enough for an
    // entry.
    size_t first = records.size();
    for (size_t i = 0; i < records.size(); ++i) {
        if (!records[i].group) {
            first = i;
            break;
        }
    }
    if (first == records.size() || failed) return -1;
    const int32_t firstNumber = records[first].number;
    const uint32_t startValue = uint32_t(start);
    // Only the first headword carries the start position; the others get the number of the first
    // instead. If two headwords have the numbers 5 and 6, entry 5 holds the start and entry 6
    // holds 5.
    bookdb::SetIndexTagValue(dictionary, &startValue, firstNumber, kEntryStartTag);
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].group || i == first) continue;
        const uint32_t value = uint32_t(firstNumber);
        bookdb::SetIndexTagValue(dictionary, &value, records[i].number, kFirstHeadwordTag);
    }
    // Runs of headwords: a headword after a grammar group (or the first
    // record) starts one; each grammar group applies to the run before it,
    // one before every headword to the first headword.
    std::vector<std::vector<size_t>> groupRuns(records.size());
    std::vector<size_t> run;
    bool afterGroup = true;
    for (size_t i = 0; i < records.size(); ++i) {
        if (!records[i].group) {
            // The run is cleared by the first headword after a group, not by the group, so several
            // groups in a row share it. The order A, B, g1, g2, C, g3 gives g1 and g2 the
            // headwords A and B, and g3 gets C.
            if (afterGroup) run.clear();
            run.push_back(i);
            afterGroup = false;
            continue;
        }
        groupRuns[i] = run.empty() ? std::vector<size_t>{first} : run;
        afterGroup = true;
        const uint32_t key = uint32_t(records[i].number);
        for (size_t h : groupRuns[i]) bookdb::SetIndexTagValue(dictionary, &key, records[h].number, kGrammarGroupTag);
    }
    // Needs the finished groupRuns, since a group's forms are matched against the headwords of its
    // run.
    CollectInflectionAttributes(document, dictionary, records, groupRuns);
    return firstNumber;
}

// The keys of the entry; true when the rest of the entry must be skipped.
bool CollectKeys(BookDocument& document, uint32_t entry, int32_t index, int32_t entryNumber) {
    bookdb::IndexSet& set = *document.Builder().indexSet;
    const int32_t codePage = set.CodePage();
    bool result = false;
    bool stop = false;
    WalkEntry(document, entry, [&](uint32_t node, Part part) {
        // WalkEntry cannot be broken off, so after a serious error stop makes the remaining visits
        // do nothing.
        if (stop || part != Part::kKey) return;
        core::String text;
        if (!document.GetPrefixedAttributeValue(node, core::String(u"value"), core::String(), text) ||
            text.IsEmpty()) {
            if (!RawAttribute(document, node, u"key", text) || text.IsEmpty()) {
                text = GetAttributeOrText(document, node, u"value", true);
            }
        }
        // A key is empty when no bytes are left in the index code page. It is warned about and
        // passed over without failing the entry.
        if (BytesIn(text, codePage).empty()) {
            WarningAt(document, document.Builder().status, kEmptyKeyWarning, node);
            return;
        }
        core::String attribute;
        uint8_t indent = 0;
        if (RawAttribute(document, node, u"indent", attribute)) indent = uint8_t(attribute.ParseInteger() & 0xFF);
        bool styled = false;
        EntryStyle style;
        if (RawAttribute(document, node, u"style", attribute) && !attribute.IsEmpty()) {
            styled = true;
            style = ParseEntryStyle(BytesIn(attribute, codePage));
        }
        const bool scriptable = AttributeIsYes(document, node, u"scriptable");
        const bool exact = AttributeIsYes(document, node, u"exact");
        // Switched on by whatever non-empty value, unlike "scriptable" and "exact", which ask for
        // "yes".
        const bool eachWord = RawAttribute(document, node, u"each-word", attribute) && !attribute.IsEmpty();

        core::String name;
        // "type" stands in when "name" is missing, not when it is empty. With neither, the empty
        // name selects the key index.
        if (!RawAttribute(document, node, u"name", name)) RawAttribute(document, node, u"type", name);
        const std::string keyName = BytesIn(name, codePage);
        if (EnterPropertyName(document, keyName, 1)) {
            ErrorAt(document, document.Status(), kPropertyNameError, node);
            // The true result makes DictionaryEntryHandler leave out short parts, subentries,
            // strings and the id. Headwords and keys entered before stay in their indexes.
            result = stop = true;
            return;
        }
        int32_t keyTag = -1;
        const int32_t keyIndexNumber = set.GetOrAddKeyIndex(U(keyName), uint32_t(keyName.size()), index, keyTag);
        bookdb::IndexBuilder* keyIndex = set.KeyIndex(keyIndexNumber);
        if (keyIndexNumber < 0 || !keyIndex) {
            FileErrorAt(document, document.Status(), kIndexFailureError);
            result = stop = true;
            return;
        }
        // Keys of one index must agree on "exact". An exact key sets the mark and learns from
        // SetExact whether that clashes; a plain key clashes with an index already marked. The
        // clash is reported but the key is still entered, and a row of such errors gives one
        // message.
        const bool inconsistent = exact ? keyIndex->SetExact() : keyIndex->IsExact();
        if (inconsistent && document.Status().lastError != kInconsistentExactError) {
            ErrorAt(document, document.Status(), kInconsistentExactError, node);
        }
        std::vector<std::string> keys;
        if (eachWord) {
            keys = EachWordKeys(text, set.ExcludeKeys(), set.CompoundKeys());
        } else {
            keys.push_back(BytesIn(text, codePage));
        }
        bool keyFailed = false;
        int32_t lastKey = -1;
        for (const std::string& key : keys) {
            // The key leads to the entry through keyTag. For a scriptable key the entry also gets
            // a value that leads back to the key, under a tag of its own for this pair of indexes.
            const uint32_t value = uint32_t(entryNumber);
            int32_t keyEntry = -1;
            if (bookdb::AddIndexKey(*keyIndex, U(key), uint32_t(key.size()), false, &value, uint32_t(keyTag),
                                    &keyEntry) ||
                keyEntry < 0) {
                keyFailed = true;
                // The other keys are still entered, but one failure is enough to make the result
                // true and to skip indent and style.
                continue;
            }
            lastKey = keyEntry;
            if (!scriptable) continue;
            const int32_t foreignTag = set.AssignForeignKeyTag(index, keyIndexNumber);
            const uint32_t back = uint32_t(keyEntry);
            if (foreignTag < 0 ||
                bookdb::SetIndexTagValue(*set.Index(index), &back, entryNumber, uint32_t(foreignTag))) {
                keyFailed = true;
            }
        }
        if (!keyFailed && lastKey >= 0) {
            // With "each-word" there can be several keys; indent and style go to the last one
            // only.
            if (indent != 0) keyIndex->SetEntryIndent(lastKey, indent);
            if (styled) {
                keyIndex->SetEntryStyle(lastKey, style.bold, style.italic, style.underlined, style.inactive,
                                        style.numbered);
            }
        }
        if (keyFailed) result = true;
    });
    return result;
}

// The short parts of the entry (list 1), with error 195 for an entry that
// also holds a nested entry.
void CollectShortParts(BookDocument& document, uint32_t entry, int32_t index, int32_t entryNumber) {
    uint32_t nested = markup::kNoNode;
    bool hasShort = false;
    WalkEntry(document, entry, [&](uint32_t node, Part part) {
        // WalkEntry shows a nested entry but not what lies in it, so hasShort speaks of the outer
        // entry's own parts. Only the first nested entry is kept, for the line of the error.
        if (part == Part::kEntry && nested == markup::kNoNode) nested = node;
        if (part != Part::kShort) return;
        hasShort = true;
        // Start and end are left unset here. The output position is not known until the element is
        // written, when ShortPartStartHandler and ShortPartEndHandler fill them in.
        PositionRecord record;
        record.words[kRecordNode] = int32_t(node);
        record.words[kRecordEntry] = entryNumber;
        record.words[kRecordIndex] = index;
        document.shortParts.Append(record);
    });
    if (nested != markup::kNoNode && hasShort) {
        ErrorAt(document, document.Builder().status, kNestedShortEntriesError, nested);
    }
}

void CollectSubentries(BookDocument& document, uint32_t entry, int32_t index, int32_t entryNumber, int32_t start) {
    bookdb::IndexSet& set = *document.Builder().indexSet;
    bool stop = false;
    WalkEntry(document, entry, [&](uint32_t node, Part part) {
        // The first error ends the collecting for this entry; records appended before it stay in
        // the list.
        if (stop || part != Part::kSubentry) return;
        core::String name;
        int32_t error = 0;
        int32_t tag = -1;
        if (!RawAttribute(document, node, u"name", name) || name.IsEmpty()) {
            error = kUnnamedSubentryError;
        } else {
            const std::string bytes = BytesIn(name, set.CodePage());
            if (EnterPropertyName(document, bytes, 4)) {
                error = kPropertyNameError;
            } else {
                error = bookdb::AssignConverterPropertyTag(set, U(bytes), uint32_t(bytes.size()), 1, tag, index);
            }
        }
        if (error != 0) {
            if (error == kIndexFailureError) {
                FileErrorAt(document, document.Builder().status, error);
            } else {
                ErrorAt(document, document.Builder().status, error, node);
            }
            stop = true;
            return;
        }
        PositionRecord record;
        record.words[kRecordNode] = int32_t(node);
        record.words[kRecordEntry] = entryNumber;
        record.words[kRecordIndex] = index;
        // Holds the start of the entry, not of the subentry: SubentryStartHandler subtracts it to
        // store a distance within the entry.
        record.words[kRecordStart] = start;
        record.words[kRecordEnd] = -1;
        record.words[kRecordTag] = tag;
        document.subentries.Append(record);
    });
}

void CollectStrings(BookDocument& document, uint32_t entry, int32_t index, int32_t entryNumber) {
    bookdb::IndexSet& set = *document.Builder().indexSet;
    bookdb::IndexBuilder& dictionary = *set.Index(index);
    bool stop = false;
    WalkEntry(document, entry, [&](uint32_t node, Part part) {
        if (stop || part != Part::kString) return;
        core::String name, value;
        int32_t error = 0;
        // Both attributes must be there, but the value may be empty.
        if (!RawAttribute(document, node, u"name", name) || !RawAttribute(document, node, u"value", value)) {
            error = kStringAttributesError;
        } else {
            const std::string bytes = BytesIn(name, set.CodePage());
            int32_t tag = -1;
            if (EnterPropertyName(document, bytes, 2)) {
                error = kPropertyNameError;
            } else if ((error = bookdb::AssignConverterPropertyTag(set, U(bytes), uint32_t(bytes.size()), 0, tag,
                                                                   index)) == 0) {
                // The text goes into the dictionary's strings and the entry stores its position
                // under the property's tag. A position of -1 means it could not be added.
                const int32_t position = dictionary.AddString(value);
                const uint32_t stored = uint32_t(position);
                if (position == -1 || bookdb::SetIndexTagValue(dictionary, &stored, entryNumber, uint32_t(tag))) {
                    error = kIndexFailureError;
                }
            }
        }
        if (error != 0) {
            if (error == kIndexFailureError) {
                FileErrorAt(document, document.Builder().status, error);
            } else {
                ErrorAt(document, document.Builder().status, error, node);
            }
            stop = true;
        }
    });
}

void RegisterScriptableEntry(BookDocument& document, uint32_t entry, int32_t index, int32_t entryNumber,
                             int32_t start) {
    if (!AttributeIsYes(document, entry, u"scriptable")) return;
    // The end stays open until DictionaryEntryEndHandler finds the record again by its node.
    PositionRecord record;
    record.words[kRecordNode] = int32_t(entry);
    record.words[kRecordEntry] = entryNumber;
    record.words[kRecordIndex] = index;
    record.words[kRecordStart] = start;
    document.scriptableEntries.Append(record);
}

void DefineEntryId(BookDocument& document, uint32_t entry, int32_t index, int32_t entryNumber) {
    core::String id;
    if (!RawAttribute(document, entry, u"id", id)) return;
    const std::string bytes = BytesIn(id, document.Builder().indexSet->CodePage());
    // Enters the id in the table that ExtSubentryHandler uses to resolve "extends".
    const int32_t error = document.Builder().indexSet->EntryIds().DefineEntry(U(bytes), uint32_t(bytes.size()), index,
                                                                              entryNumber);
    if (error != 0) FileErrorAt(document, document.Status(), error);
}

}  // namespace

// --- Handlers of the book document -----------------------------------------------

bool BookDocument::DictionaryEntryHandler(core::FileHandle* output, uint32_t element) {
    bookdb::IndexSet* set = builder_.indexSet;
    // Without an index set there is nothing to collect, and the element is passed on as ordinary
    // markup.
    if (!set) return true;
    const Part part = ClassifyElement(*this, element);
    if (part == Part::kExcludeKeys || part == Part::kCompoundKeys) {
        const core::String value = GetAttributeOrText(*this, element, u"value", false);
        // EachWordKeys looks at the lists as they are when an entry is read, so an exclude or
        // compound list acts on the entries after it, not on those before.
        bookdb::AddKeyList(value, part == Part::kExcludeKeys ? set->ExcludeKeys() : set->CompoundKeys());
        return false;
    }
    if (part != Part::kEntry) return true;
    const int64_t position = OutputPosition(output);
    int32_t start = position < 0 ? 0 : int32_t(position);

    // The reserved names; a table holding only them is kept as it is.
    constexpr uint32_t kReservedCount = sizeof(kReservedNames) / sizeof(kReservedNames[0]);
    // Names may clash only within one entry, so the names of the entry before are thrown out here.
    // If the count matches and "format" has the value 0, nothing was added since the last filling
    // and the work is spared.
    if (ids.NodeCount() != kReservedCount || ids.GetValue(U(std::string("format")), 6) != 0) {
        ids.Clear();
        for (const char16_t* reserved : kReservedNames) {
            const std::string name = BytesIn(core::String(reserved), set->CodePage());
            EnterPropertyName(*this, name, 0);
        }
    }

    core::String href;
    if (RawAttribute(*this, element, u"href", href) && !href.IsEmpty()) {
        href.ToUtf16();
        href.RemoveFragment();
        href.ToUtf16();
        fileName.ResolvePath(href, true);
        href.ToUtf16();
        bookdb::LinkRecord link;
        link.fileName = href;
        link.fragment = core::String(u"");
        link.fragment.SetUtf16Marker();
        // With "href" the entry starts at the top of the named file instead of the current
        // position: the fragment is cut off, the name is resolved against this file, and the
        // anchor with an empty fragment is looked up. A result of 0 means not found and leaves the
        // start alone.
        const uint32_t found = FindAnchorPosition(builder_, link);
        if (found != 0) start = int32_t(found);
    }

    // shortParts and entryStart serve one entry at a time, and a nested entry replaces them. The
    // scriptable entries are kept until the next outermost entry, because outer and nested ones
    // are open together.
    shortParts.Reset();
    entryStart = start;
    if (IsOutermostEntry(*this, element)) scriptableEntries.Reset();

    core::String name;
    if (!RawAttribute(*this, element, u"name", name)) RawAttribute(*this, element, u"type", name);
    const std::string indexName = BytesIn(name, set->CodePage());
    const int32_t index = set->GetOrAddIndex(U(indexName), uint32_t(indexName.size()));
    if (index < 0 || !set->Index(index)) {
        core::ReportError(kIndexFailureError, Status());
        return false;
    }
    const bool spell = AttributeIsYes(*this, element, u"spell");
    const bool wild = AttributeIsYes(*this, element, u"wild");
    bookdb::SetIndexSpellOptions(*set->Index(index), spell, wild, NodeAt(element).line,
                                 core::PutMessageArgument(fileName, 2));

    // Must come first: the later collectors attach what they find to this entry number.
    const int32_t entryNumber = CollectHeadwords(*this, start, element, index);
    if (entryNumber < 0) {
        WarningAt(*this, builder_.status, kEntryWithoutHeadwordWarning, element);
        return false;
    }
    if (CollectKeys(*this, element, index, entryNumber)) return false;
    CollectShortParts(*this, element, index, entryNumber);
    CollectSubentries(*this, element, index, entryNumber, start);
    CollectStrings(*this, element, index, entryNumber);
    RegisterScriptableEntry(*this, element, index, entryNumber, start);
    DefineEntryId(*this, element, index, entryNumber);
    return false;
}

bool BookDocument::ExtSubentryHandler(core::FileHandle* output, uint32_t element) {
    bookdb::IndexSet* set = builder_.indexSet;
    if (!set || ClassifyElement(*this, element) != Part::kExtSubentry) return true;
    core::String name, extends;
    if (!RawAttribute(*this, element, u"name", name) || name.IsEmpty()) {
        ErrorAt(*this, Status(), kUnnamedSubentryError, element);
        return true;
    }
    const std::string nameBytes = BytesIn(name, set->CodePage());
    // A failure is reported, yet the "extends" attribute is still checked below, so both errors of
    // one element can be seen in one run.
    const int32_t nameNumber = set->InternReferenceKey(U(nameBytes), uint32_t(nameBytes.size()));
    if (nameNumber < 0) FileErrorAt(*this, Status(), kIndexFailureError);
    if (!RawAttribute(*this, element, u"extends", extends) || extends.IsEmpty()) {
        ErrorAt(*this, Status(), kExtendsMissingError, element);
        return true;
    }
    // A name that could not be entered would reach the index phase as -1.
    if (nameNumber < 0) return true;
    const bool scriptable = AttributeIsYes(*this, element, u"scriptable");
    const int64_t position = OutputPosition(output);
    const int32_t start = position < 0 ? 0 : int32_t(position);
    const std::string id = BytesIn(extends, set->CodePage());
    int32_t reference = -1;
    const int32_t error =
        bookdb::AddEntryReference(set->EntryIds(), U(id), uint32_t(id.size()), nameNumber, scriptable, start,
                                  reference);
    if (error != 0) {
        FileErrorAt(*this, Status(), error);
        return true;
    }
    if (scriptable && reference >= 0) {
        PositionRecord record;
        record.words[kRecordNode] = int32_t(element);
        // This list uses the record's fields in another way than the others: the entry field holds
        // the number of the reference and the index field the number of the name.
        // ExtSubentryEndHandler reads them back in the same sense.
        record.words[kRecordEntry] = reference;
        record.words[kRecordIndex] = nameNumber;
        record.words[kRecordStart] = start;
        externalReferences.Append(record);
    }
    return true;
}

bool BookDocument::DictionaryPartFilter(core::FileHandle*, uint32_t element) {
    switch (ClassifyElement(*this, element)) {
        case Part::kOrth:
        case Part::kGramgrp:
        case Part::kShort:
        case Part::kSubentry:
        case Part::kString:
        case Part::kExtSubentry:
        case Part::kInfl:
        case Part::kIform:
        case Part::kOtherPart:
            return false;
        // Entries, key lists and keys are not stopped here: DictionaryEntryHandler and
        // KeyElementFilter deal with them.
        default:
            return true;
    }
}

bool BookDocument::KeyElementFilter(core::FileHandle*, uint32_t element) {
    // Asks for the name without going through ClassifyElement, in line with
    // IsDroppedDictionaryEndTag, which treats the end tag of a key the same way.
    return !(IsValidHandle(element) && NodeAt(element).kind == markup::kElementNode && NameIs(element, u"key"));
}

void BookDocument::SubentryStartHandler(core::FileHandle* output, uint32_t, PositionRecord& record) {
    bookdb::IndexSet* set = builder_.indexSet;
    if (!set) return;
    const int64_t position = OutputPosition(output);
    // Stored as the distance from the start of the entry: an entry at 1000 and a subentry at 1250
    // give 250.
    const uint32_t value = uint32_t((position < 0 ? 0 : position) - record.words[kRecordStart]);
    bookdb::IndexBuilder* index = set->Index(record.words[kRecordIndex]);
    // The entry number is checked against the index before it is used, and it must not be
    // negative, since the cast to unsigned would turn -1 into a huge number.
    if (!index || record.words[kRecordEntry] < 0 || uint32_t(record.words[kRecordEntry]) >= index->EntryCount() ||
        bookdb::SetIndexTagValue(*index, &value, record.words[kRecordEntry], uint32_t(record.words[kRecordTag]))) {
        core::ReportError(kIndexFailureError, set->Status());
    }
}

void BookDocument::ShortPartStartHandler(core::FileHandle* output, uint32_t element, PositionRecord& record) {
    // -1 marks a start not yet set, so only the first call for a part counts.
    if (ClassifyElement(*this, element) != Part::kShort || record.words[kRecordStart] != -1) return;
    const int64_t position = OutputPosition(output);
    if (position >= 0) record.words[kRecordStart] = int32_t(position);
}

void BookDocument::ShortPartEndHandler(core::FileHandle* output, uint32_t element, PositionRecord& record) {
    if (ClassifyElement(*this, element) != Part::kShort) return;
    const int64_t position = OutputPosition(output);
    // Unlike the start, the end is overwritten by a later call, so the last position wins.
    if (position >= 0) record.words[kRecordEnd] = int32_t(position);
}

void BookDocument::DictionaryEntryEndHandler(core::FileHandle* output, uint32_t element) {
    bookdb::IndexSet* set = builder_.indexSet;
    if (!set || !output || !IsEntryElement(*this, element)) return;
    const int64_t position = OutputPosition(output);
    if (position < 0) return;
    const int32_t end = int32_t(position);
    const int32_t entryLength = end - entryStart;
    if (entryStart >= 0 && end > entryStart && shortParts.Count() > 0) {
        // The entry's bytes as written, read back through the file filter.
        std::vector<uint8_t> bytes(static_cast<size_t>(entryLength));
        uint32_t got = 0;
        if (output->Seek(entryStart, core::kFileBegin) == uint32_t(entryStart)) {
            got = output->Read(bytes.data(), uint32_t(entryLength));
        }
        // Puts the output back to the end of the entry whether or not the reading worked;
        // otherwise what is written next would land inside the entry.
        output->Seek(end, core::kFileBegin);
        AdjustShortParts(bytes.data(), got, entryStart, shortParts);
    }
    // Counted after the adjustment, because joined parts are one part by now and ShortPartTagCode
    // asks whether there is a single one.
    const uint32_t parts = shortParts.Count();
    for (uint32_t i = 0; i < parts; ++i) {
        const PositionRecord& part = shortParts.Get(i);
        bookdb::IndexBuilder* index = set->Index(part.words[kRecordIndex]);
        if (!index || part.words[kRecordEntry] < 0 || uint32_t(part.words[kRecordEntry]) >= index->EntryCount()) {
            continue;
        }
        // A part whose start or end was never set, or whose end lies before
        // its start, has no span to store.
        if (part.words[kRecordStart] < 0 || part.words[kRecordEnd] < part.words[kRecordStart]) continue;
        // A short part is stored as two values, its start in the output and its length, not its
        // end.
        const uint32_t values[2] = {uint32_t(part.words[kRecordStart]),
                                    uint32_t(part.words[kRecordEnd] - part.words[kRecordStart])};
        bookdb::SetIndexTagValue(*index, values, part.words[kRecordEntry], ShortPartTagCode(part, parts, entryLength));
    }
    shortParts.Reset();

    for (uint32_t i = 0; i < scriptableEntries.Count(); ++i) {
        PositionRecord& record = scriptableEntries.At(i);
        // The list can also hold entries around this one that are still open; those wait for their
        // own end.
        if (uint32_t(record.words[kRecordNode]) != element) continue;
        record.words[kRecordEnd] = end;
        const int32_t length = end - record.words[kRecordStart];
        bookdb::IndexBuilder* index = set->Index(record.words[kRecordIndex]);
        if (!index) continue;
        const uint32_t value = uint32_t(length);
        bookdb::SetIndexTagValue(*index, &value, record.words[kRecordEntry], kEntryLengthTag);
        // A start taken from "href" need not lie before the end, so a position is added only for a
        // positive length.
        if (length > 0) {
            set->AddPosition(record.words[kRecordStart], length, record.words[kRecordIndex],
                             record.words[kRecordEntry]);
        }
    }
    if (IsOutermostEntry(*this, element)) {
        scriptableEntries.Reset();
        // Subentries of nested entries share this list, so it is emptied when the outermost entry
        // closes and not before.
        subentries.Reset();
    }
}

void BookDocument::ExtSubentryEndHandler(markup::XmlWriter& writer, uint32_t element) {
    bookdb::IndexSet* set = builder_.indexSet;
    if (!set || externalReferences.Count() == 0 || ClassifyElement(*this, element) != Part::kExtSubentry) return;
    const int64_t position = OutputPosition(writer.Output());
    const int32_t end = position < 0 ? 0 : int32_t(position);
    // Runs backwards because records are removed on the way. The end is stored before the removal,
    // as record is a reference into the list.
    for (uint32_t i = externalReferences.Count(); i-- > 0;) {
        const PositionRecord& record = externalReferences.Get(i);
        if (uint32_t(record.words[kRecordNode]) != element) continue;
        bookdb::SetEntryReferenceEnd(set->EntryIds(), record.words[kRecordEntry], record.words[kRecordIndex], end);
        externalReferences.Remove(i);
    }
}

void BookDocument::ExtSubentrySpaceHandler(markup::XmlWriter& writer, uint32_t element) {
    if (ClassifyElement(*this, element) == Part::kExtSubentry) writer.SetLastChar(u' ');
}

void BookDocument::DictionaryEntrySpaceHandler(markup::XmlWriter& writer, uint32_t element) {
    // Goes through IsEntryElement, so a stray end tag of an entry leaves the writer's last
    // character alone.
    if (IsEntryElement(*this, element)) writer.SetLastChar(u' ');
}

}  // namespace convert
