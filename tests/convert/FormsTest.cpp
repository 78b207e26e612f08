// Forms and event attributes: forms and their controls reach the script
// index with their stream positions and texts, form names are unique over
// the build, and event attributes are compiled for their syntax errors and
// written unchanged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptIndexTesting.h"
#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/Forms.h"
#include "core/RecordingSink.h"
#include "BookOutput.h"
#include "bookdb/IndexReader.h"
#include "convert/BuildBook.h"

namespace {

using coretest::CapturedMessages;
using scripttest::Build;
using scripttest::EntryOf;
using scripttest::ScriptEntry;
using scripttest::TextPlace;

// Tag numbers of a script index entry as these tests read them. 1 holds the kind, 2 a control's
// position, 6 a form's start and end, 7 flag pairs, 11 the text triples; 21 and 22 hold the entry
// numbers of a form and of a control.
constexpr uint32_t kTag1 = 1, kTag2 = 2, kTag6 = 6, kTag7 = 7, kTag11 = 11, kFormLink = 21, kControlLink = 22;

// The 779 triples of an entry as (kind, position, length) rows.
std::vector<std::vector<uint32_t>> Texts(const ScriptEntry& e) {
    std::vector<std::vector<uint32_t>> rows;
    const std::vector<uint32_t> values = e.Tag(kTag11);
    // Testing i + 2 against the size keeps all three reads in range and drops a trailing
    // incomplete triple: seven values give two rows. An empty list gives no rows, since nothing is
    // subtracted from the unsigned size.
    for (size_t i = 0; i + 2 < values.size(); i += 3) rows.push_back({values[i], values[i + 1], values[i + 2]});
    return rows;
}

// One form with seven controls is converted, then read back twice over: from the returned text, to
// prove that the stored positions point at the right tags, and from the index entries, to prove
// kinds, texts, flags and links.
TEST(Forms, AFormAndItsControlsEnterTheScriptIndex) {
    CapturedMessages messages;
    Build build;
    const std::string stream = build.Convert(
        "form.html",
        "<p>Before</p><form name=\"order\" action=\"/buy?a=1&amp;b=2\" method=\"post\" onsubmit=\"return f_ok()\">"
        "<input type=\"TEXT\" name=\"who\" value=\"Caf&#233;\"/>"
        "<input type=\"checkbox\" name=\"gift\" checked=\"checked\"/>"
        "<input type=\"radio\" name=\"way\" value=\"post\"/>"
        "<input type=\"colour\" name=\"odd\"/>"
        "<select name=\"size\"><option value=\"s\">Small</option><option>Medium</option><option>Large</option>"
        "</select>"
        "<textarea name=\"note\" value=\"n\">ignored</textarea>"
        "<button name=\"go\" value=\"Go!\">Go</button>"
        "</form><p>After</p>");
    // The streamed operand is evaluated only when the check fails, so All()[0] is not reached
    // while the list is empty.
    EXPECT_TRUE(messages.All().empty()) << messages.All()[0];
    // The form is written unchanged.
    EXPECT_NE(stream.find("<form name=\"order\" action=\"/buy?a=1&amp;b=2\" method=\"post\""), std::string::npos)
        << stream;

    const std::vector<ScriptEntry> entries = build.Entries();
    // Each control adds two entries, one under its name and one under its position, so 1 + 7 * 2 =
    // 15. Just the size of this list is compared; "0" stands where a position key comes, and the
    // real keys are checked one by one below.
    const std::vector<std::string> keys = {"order",     "order.who",  "0", "order.gift", "0", "order.way",  "0",
                                           "order.odd", "0",          "order.size", "0", "order.note", "0",
                                           "order.go",  "0"};
    ASSERT_EQ(entries.size(), keys.size());
    const ScriptEntry form = entries[0];
    EXPECT_EQ(form.key, "order");
    // The form's span runs from its start tag to its end tag.
    const std::vector<uint32_t> span = form.Tag(kTag6);
    // Fatal on purpose: the next two lines index both values.
    ASSERT_EQ(span.size(), 2u);
    EXPECT_EQ(stream.substr(span[0], 11), "<form name=");
    // The second value is the offset where the end tag starts, not the offset behind it.
    EXPECT_EQ(stream.substr(span[1], 7), "</form>");
    EXPECT_EQ(form.Tag(kTag1), std::vector<uint32_t>{1});
    bookdb::IndexBuilder& index = build.Scripts();
    // Builds an expected row from a kind and what TextPlace gives for the value, so no test has to
    // know where the index stores its texts. It takes the index by reference because the lookup
    // must run on the builder that the form's entry came from.
    auto text = [&](uint32_t kind, const std::string& value) {
        std::vector<uint32_t> row = {kind};
        for (uint32_t v : TextPlace(index, value)) row.push_back(v);
        return row;
    };
    // Texts as written (no decoding), the empty enctype included; the
    // onsubmit last.
    const std::vector<std::vector<uint32_t>> formTexts = {
        text(0, "/buy?a=1&amp;b=2"), text(2, "post"), text(1, ""), text(8, "return f_ok()")};
    // The order of the rows counts: action, method, enctype, onsubmit, that is kinds 0, 2, 1, 8.
    // The form's action keeps its &amp; here, while the control value Caf&#233; below is expected
    // decoded to UTF-8.
    EXPECT_EQ(Texts(form), formTexts);
    EXPECT_FALSE(form.Has(kTag7));

    // What one control's entry must hold. The flags are (number, value) pairs as they stand in tag
    // 7, so a checked box gives {5, 1} and a control without flags an empty list.
    struct ControlCase {
        const char* key;
        uint32_t kind;
        const char* value;  // null: no 779
        std::vector<uint32_t> flags;
        const char* startTag;
    };
    // Rows follow the order of the tags in the markup. "TEXT" matches whatever its case, and the
    // unknown type "colour" falls back to kind 2 like a text field. Textarea and button take their
    // value attribute, not their content, and the select takes "s" from its first option as none
    // is selected.
    const std::vector<ControlCase> controls = {
        {"order.who", 2, "Caf\xC3\xA9", {}, "<input type=\"TEXT\""},
        {"order.gift", 4, nullptr, {5, 1}, "<input type=\"checkbox\""},
        {"order.way", 11, "post", {}, "<input type=\"radio\""},
        {"order.odd", 2, nullptr, {}, "<input type=\"colour\""},
        {"order.size", 12, "s", {}, "<select"},
        {"order.note", 13, "n", {}, "<textarea"},
        {"order.go", 14, "Go!", {}, "<button"},
    };
    for (size_t i = 0; i < controls.size(); ++i) {
        const ControlCase& c = controls[i];
        SCOPED_TRACE(c.key);
        // The entries after the form come in pairs, the control first. Control 0 sits at 1 and 2,
        // control 6 at 13 and 14, the last of the 15.
        const ScriptEntry& control = entries[1 + 2 * i];
        const ScriptEntry& position = entries[2 + 2 * i];
        ASSERT_EQ(control.key, c.key);
        const std::vector<uint32_t> at = control.Tag(kTag2);
        ASSERT_EQ(at.size(), 1u);
        // The position is that of the "<" of the start tag, so the text from there must begin with
        // the tag as written, including the case of TYPE values such as "TEXT".
        EXPECT_EQ(stream.substr(at[0], std::string(c.startTag).size()), c.startTag);
        EXPECT_EQ(control.Tag(kTag1), std::vector<uint32_t>{c.kind});
        if (c.value) {
            // Exactly one row is allowed: a control has its value under kind 3 and no other text.
            EXPECT_EQ(Texts(control), std::vector<std::vector<uint32_t>>{text(3, c.value)});
        } else {
            EXPECT_FALSE(control.Has(kTag11));
        }
        EXPECT_EQ(control.Tag(kTag7), c.flags);
        // Links are entry numbers, not keys, so they hold only for the index they were read from.
        EXPECT_EQ(control.Tag(kFormLink), std::vector<uint32_t>{uint32_t(form.number)});
        // The position entry leads from the control's place to both.
        EXPECT_EQ(position.key, std::to_string(at[0]));
        EXPECT_EQ(position.Tag(kFormLink), std::vector<uint32_t>{uint32_t(form.number)});
        EXPECT_EQ(position.Tag(kControlLink), std::vector<uint32_t>{uint32_t(control.number)});
    }
}

// One select and what its entry must say. A null value means that no text row is written. A
// selectedIndex of 0 covers both a first option taken by default and a select with no option at
// all.
struct SelectCase {
    const char* what;
    const char* options;
    const char* value;
    uint32_t selectedIndex;
    int warnings93;
};

// Each row's options are put into the same form and select, and the entry f.s is checked for
// value, index and number of warnings.
TEST(Forms, ASelectTakesItsValueAndIndexFromOneOption) {
    // Options are numbered from 0 in the order of their start tags, across groups and inside
    // options left open: with A, B and C in two groups, a selected C gives 2. The first selected
    // option wins, and each later one adds a warning without changing value or index, so three
    // selected options give two warnings.
    const std::vector<SelectCase> cases = {
        {"none selected: the first option", "<option value=\"a\">A</option><option>B</option><option>C</option>", "a",
         0, 0},
        {"the selected one, by its text", "<option>A</option><option selected=\"selected\">B</option>", "B", 1, 0},
        {"two selected: the first of them, warned", "<option>A</option><option selected>B</option><option>C</option>"
         "<option selected value=\"d\">D</option>", "B", 1, 1},
        {"an option inside a group counts", "<optgroup label=\"g\"><option>A</option><option selected>"
         "B&amp;C</option></optgroup>", "B&C", 1, 0},
        {"no option: no value", "", nullptr, 0, 0},
        {"an empty value attribute is the value, not the text", "<option value=\"\">A</option>", nullptr, 0, 0},
        {"all the text of the option, markup left out", "<option> <b>bold</b> and <i>it</i></option>",
         " bold and it", 0, 0},
        {"an option left open holds the options after it", "<option>A<option>B<option>C", "ABC", 0, 0},
        {"a selected option inside an open one", "<option>A<option selected>B</option>C</option>", "B", 1, 0},
        {"groups count their options in order", "<optgroup><option>A</option></optgroup><optgroup>"
         "<option value=\"b\">B</option><option selected value=\"c\">C</option></optgroup>", "c", 2, 0},
        {"a selected option without text", "<option>A</option><option selected></option>", nullptr, 1, 0},
        {"a third selected option warns again", "<option selected>A</option><option selected>B</option>"
         "<option selected>C</option>", "A", 0, 2},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedMessages messages;
        // A new build for each row: the form name f would otherwise be taken from the second row
        // on, and the message counts would add up.
        Build build;
        build.Convert("select.html", std::string("<form name=\"f\"><select name=\"s\">") + c.options + "</select></form>");
        const ScriptEntry select = EntryOf(build.Entries(), "f.s");
        // Fatal, because without the entry the checks for missing tags below would pass for the
        // wrong reason.
        ASSERT_EQ(select.Tag(kTag1), std::vector<uint32_t>{12});
        if (c.value) {
            // Values are looked up decoded: the option text B&amp;C is expected in the index as
            // B&C.
            std::vector<uint32_t> row = {3};
            for (uint32_t v : TextPlace(build.Scripts(), c.value)) row.push_back(v);
            EXPECT_EQ(Texts(select), std::vector<std::vector<uint32_t>>{row});
        } else {
            EXPECT_FALSE(select.Has(kTag11));
        }
        // Index 0 is not written.
        const std::vector<uint32_t> flags =
            c.selectedIndex ? std::vector<uint32_t>{6, c.selectedIndex} : std::vector<uint32_t>{};
        EXPECT_EQ(select.Tag(kTag7), flags);
        EXPECT_EQ(messages.Count("multiple selection in <SELECT>"), c.warnings93);
    }
}

// The options of a select come after it, one piece at a time: the select
// keeps its place among the controls, in or out of a form, and a select
// the file never closes still gets its value.
TEST(Forms, ASelectKeepsItsPlaceWhileItsOptionsCome) {
    CapturedMessages messages;
    Build build;
    // The first of these options carries no selected attribute and the second does, so the select
    // s already has its value and index when the input and the option D arrive.
    const std::string options = "<option value=\"a\">A</option><option selected>B &amp; C</option>";
    const std::string stream = build.Convert(
        "order.html", "<select name=\"lost\"><option>x</option></select><form name=\"f\">"
                      "<input name=\"before\"/><select name=\"s\" multiple>" + options +
                      "<input name=\"inside\"/><option selected>D</option></select><input name=\"after\"/></form>"
                      "<form name=\"g\"><select name=\"open\"><option value=\"1\">1</option>"
                      "<option selected>last</option>");
    // The select's markup is written as it came.
    EXPECT_NE(stream.find("<select name=\"s\" multiple=\"\"><option value=\"a\">A</option><option selected=\"\">"
                          "B &amp; C</option><input name=\"inside\"/><option selected=\"\">D</option></select>"),
              std::string::npos)
        << stream;
    // The select named "lost" stands outside any form; it warns once and gets no entry, as the
    // list of keys below shows.
    EXPECT_EQ(messages.Count("does not have any <FORM> parent tag"), 1);
    // The select s has the multiple attribute and a second selected option, D. The select in g has
    // one selected option, which alone gives no warning in the table of the test before.
    EXPECT_EQ(messages.Count("multiple selection in <SELECT>"), 2);
    const std::vector<ScriptEntry> entries = build.Entries();
    std::vector<std::string> keys;
    for (const ScriptEntry& e : entries) {
        // Position entries have keys made of digits, so dropping keys that begin with a digit
        // leaves the named ones. This works here because no form in this text gets a generated
        // name, which would begin with a digit too.
        if (e.key[0] < '0' || e.key[0] > '9') keys.push_back(e.key);
    }
    // The open form's name is taken; its controls wait for its end.
    EXPECT_EQ(keys, (std::vector<std::string>{"f", "f.before", "f.s", "f.inside", "f.after", "g"}));
    const ScriptEntry select = EntryOf(entries, "f.s");
    std::vector<uint32_t> row = {3};
    for (uint32_t v : TextPlace(build.Scripts(), "B & C")) row.push_back(v);
    EXPECT_EQ(Texts(select), std::vector<std::vector<uint32_t>>{row});
    // Still index 1, the option B & C: D came later and changed nothing.
    EXPECT_EQ(select.Tag(kTag7), (std::vector<uint32_t>{6, 1}));
    const std::vector<uint32_t> at = select.Tag(kTag2);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(stream.substr(at[0], 7), "<select");
    // The form g is still open: its select waits in it with its value.
    const convert::FormRecord& open = build.builder.currentForm;
    // Fatal, because the entry is dereferenced next. The control is held in the builder's
    // currentForm, which outlives the Convert call.
    ASSERT_EQ(open.controls.Size(), 1u);
    const convert::FormControlEntry& last = *open.controls.Get(0);
    EXPECT_EQ(last.selectedIndex, 1);
    // The value is converted to UTF-8 in a local String, then compared by buffer and length so
    // that no terminator is relied on.
    core::String value(last.value);
    value.ConvertToCodePage(core::kCodePageUtf8);
    EXPECT_EQ(std::string(value.Buffer(), size_t(value.Length())), "last");
}

// Case is ignored, and an empty or unknown type gives 2, the kind of a text field. "select" is no
// input type, so it gives 2 as well and not 12, the kind of the select tag.
TEST(Forms, InputTypesGiveTheirKinds) {
    const std::vector<std::pair<const char*, int32_t>> cases = {
        {"text", 2},   {"TEXT", 2},   {"password", 2}, {"", 2},       {"checkbox", 4}, {"File", 5},  {"button", 6},
        {"hidden", 7}, {"reset", 8},  {"submit", 9},   {"image", 10}, {"Radio", 11},   {"select", 2}};
    for (const auto& [type, kind] : cases) {
        EXPECT_EQ(convert::InputKind(core::String(type, core::kCodePageUtf8)), kind) << type;
    }
}

// Digits run from 0 to 9 and then A to Z, without leading zeros. 1000 = 27 * 36 + 28, and 27 is R
// and 28 is S, hence RS; 36 is the first counter with two digits.
TEST(Forms, GeneratedNamesCountInBase36) {
    const std::vector<std::pair<int32_t, const char*>> cases = {
        {1, "1__form"}, {9, "9__form"}, {10, "A__form"}, {35, "Z__form"}, {36, "10__form"}, {1000, "RS__form"}};
    for (const auto& [counter, name] : cases) {
        core::String s = convert::FormNameFor(counter);
        s.ConvertToCodePage(core::kCodePageUtf8);
        EXPECT_EQ(std::string(s.Buffer(), size_t(s.Length())), name);
    }
}

// Three files go into one build, so both the set of used names and the counter for generated names
// must outlive a single file.
TEST(Forms, FormNamesAreUniqueOverTheBuild) {
    CapturedMessages messages;
    Build build;
    const std::string first = build.Convert("one.html", "<form name=\"f\"><input name=\"a\"/></form>");
    const std::string second = build.Convert("two.html", "<form name=\"f\"><input name=\"b\"/></form>");
    const std::string third = build.Convert("three.html", "<form action=\"x\"><input name=\"c\"/></form>");
    // This is the warning of the third file, the one converted last.
    EXPECT_EQ(build.lastDocumentWarning, convert::kWarningUnnamedForm);
    EXPECT_NE(first.find("<form name=\"f\">"), std::string::npos) << first;
    // The second form takes the first generated name of the build and keeps
    // it in the text; the unnamed one gains the next.
    EXPECT_NE(second.find("<form name=\"1__form\">"), std::string::npos) << second;
    EXPECT_NE(third.find("<form action=\"x\" name=\"2__form\">"), std::string::npos) << third;
    // The newline ends the searched text, so a longer name that starts with f would not match.
    EXPECT_EQ(messages.Count("Following form name was already used:   f\n"), 1);
    EXPECT_EQ(messages.Count("<FORM> tag does not have a name attribute"), 1);
    // The build's status still holds the repeated name of the second file, although the unnamed
    // form of the third one warned later. The two values are therefore not interchangeable.
    EXPECT_EQ(build.builder.status.lastWarning, convert::kWarningFormNameUsed);
    const std::vector<ScriptEntry> entries = build.Entries();
    // The controls' keys carry the generated form names. EntryOf gives an entry with an empty key
    // when nothing matches, so comparing the key proves that the entry exists.
    for (const char* key : {"f.a", "1__form.b", "2__form.c"}) EXPECT_EQ(EntryOf(entries, key).key, key);
}

// The open form lives in the builder and not in the conversion of one file, so b from the second
// file joins f. The end tag there closes the form, which leaves c without a parent: one warning
// and no entry.
TEST(Forms, AFormLeftOpenCollectsTheControlsOfTheNextFile) {
    CapturedMessages messages;
    Build build;
    build.Convert("one.html", "<form name=\"f\"><input name=\"a\"/>");
    build.Convert("two.html", "<input name=\"b\"/></form><input name=\"c\"/>");
    const std::vector<ScriptEntry> entries = build.Entries();
    EXPECT_EQ(EntryOf(entries, "f.a").key, "f.a");
    EXPECT_EQ(EntryOf(entries, "f.b").key, "f.b");
    EXPECT_EQ(EntryOf(entries, "f.c").key, "");
    EXPECT_EQ(messages.Count("does not have any <FORM> parent tag"), 1);
    // The form spans both files' text.
    const std::string stream = build.Stream();
    // Start and end come from different files, so both are offsets into the text of the whole
    // build, not into that of either file.
    const std::vector<uint32_t> span = EntryOf(entries, "f").Tag(kTag6);
    ASSERT_EQ(span.size(), 2u);
    EXPECT_EQ(stream.substr(span[0], 5), "<form");
    EXPECT_EQ(stream.substr(span[1], 7), "</form>");
}

// The first end tag finds nothing open and warns. Form b opens inside a and warns as nested, the
// next end tag closes a, and the last one again finds nothing open: two warnings for end tags, one
// for nesting.
TEST(Forms, MisplacedFormTagsWarnAndStayInTheText) {
    CapturedMessages messages;
    Build build;
    const std::string stream =
        build.Convert("bad.html", "</form><form name=\"a\"><form name=\"b\"><input/></form></form><p>x</p>");
    EXPECT_EQ(messages.Count("</FORM> found without any previously opened <FORM> tag"), 2);
    EXPECT_EQ(messages.Count("nested <FORM> tags are not supported"), 1);
    EXPECT_EQ(messages.Count("<INPUT>, <SELECT> or <TEXTAREA> tag does not have a name attribute"), 1);
    EXPECT_NE(stream.find("<form name=\"a\"><form name=\"b\"><input/></form></form>"), std::string::npos) << stream;
    // The nested form's end closed the outer one; the nested form reached
    // no index entry but its name was taken.
    const std::vector<ScriptEntry> entries = build.Entries();
    EXPECT_TRUE(EntryOf(entries, "a").Has(kTag6));
    EXPECT_FALSE(EntryOf(entries, "b").Has(kTag6));
}

// The last argument of Convert, 0, marks the text as that of a sub frame. The form then has no
// span, the control no position, and no entry is made under a position, which leaves two entries
// instead of three.
TEST(Forms, FormsOfASubFrameHaveNoPositions) {
    Build build;
    build.Convert("frame.html", "<form name=\"f\"><input name=\"a\" value=\"v\"/></form>", 0);
    const std::vector<ScriptEntry> entries = build.Entries();
    ASSERT_EQ(entries.size(), 2u);  // no position entry
    EXPECT_FALSE(entries[0].Has(kTag6));
    EXPECT_EQ(entries[0].Tag(kTag1), std::vector<uint32_t>{1});
    EXPECT_FALSE(entries[1].Has(kTag2));
    // The link 0 is the number of the form's entry, the first in the index. Unlike a selected
    // index of 0, it is written out.
    EXPECT_EQ(entries[1].Tag(kFormLink), std::vector<uint32_t>{0});
}

TEST(Forms, WithoutAFreeNameAFormStaysOutOfTheIndex) {
    CapturedMessages messages;
    Build build;
    // Every name the next 2000 attempts (the two forms' tries) could make
    // is taken.
    for (int32_t counter = 1; counter <= 2 * convert::kFormNameAttempts; ++counter) {
        core::String name = convert::FormNameFor(counter);
        int32_t entry = -1;
        // InsertKey is expected to return false for each of these new names. The buffer goes in
        // just as FormNameFor makes it, because the bytes must equal those the builder tries, or
        // the names would still count as free.
        ASSERT_FALSE(build.Scripts().InsertKey(false, nullptr, 0, &entry, uint32_t(name.Length()),
                                               reinterpret_cast<const uint8_t*>(name.Buffer())));
    }
    build.Convert("one.html", "<form name=\"taken\"><input name=\"a\"/></form>");
    // Counted after the first file, whose form "taken" needs no generated name and enters
    // normally. What follows must leave this number alone.
    const uint32_t before = build.Scripts().EntryCount();
    // Both forms need a generated name, one for want of a name and one because its own is used,
    // and each spends its own kFormNameAttempts tries. That is why twice that many names were
    // inserted: with fewer, the second form would find a free one.
    const std::string stream = build.Convert(
        "two.html", "<form><input name=\"b\"/></form><form name=\"taken\"><input name=\"c\"/></form>");
    // Nothing was added: neither form was merged into another's entry.
    EXPECT_EQ(build.Scripts().EntryCount(), before);
    // Two values are one start and end, those of the form in one.html.
    EXPECT_EQ(EntryOf(build.Entries(), "taken").Tag(kTag6).size(), 2u);
    // No name attribute was added to the first form, and the second keeps the name it came with.
    EXPECT_NE(stream.find("<form><input name=\"b\"/></form><form name=\"taken\">"), std::string::npos) << stream;
    EXPECT_EQ(messages.Count("Following form name was already used:   taken\n"), 1);
    // The next form of the build is not taken for a nested one.
    EXPECT_EQ(messages.Count("nested <FORM>"), 0);
}

TEST(Forms, WithoutAnIndexSetFormsStillClose) {
    CapturedMessages messages;
    // Built with false there is no index set, so no names are recorded. Forms must still open and
    // close in the builder's state, or the second form would count as nested and y would lack a
    // parent.
    Build build(false);
    const std::string stream =
        build.Convert("one.html", "<form name=\"a\"><input name=\"x\"/></form><form><input name=\"y\"/></form>");
    EXPECT_EQ(messages.Count("nested <FORM>"), 0);
    EXPECT_EQ(messages.Count("does not have any <FORM> parent tag"), 0);
    EXPECT_EQ(build.builder.status.lastWarning, 0);
    // The unnamed form gets no generated name here, and the status check above shows that it does
    // not warn either.
    EXPECT_NE(stream.find("<form><input name=\"y\"/></form>"), std::string::npos) << stream;
}

TEST(Forms, EventAttributesAreCheckedAndWrittenUnchanged) {
    CapturedMessages messages;
    Build build;
    // The entities in the first handler must be decoded before compiling, since the raw &amp;&amp;
    // would not parse, yet they are written back undecoded. The unclosed brackets in onmouseover
    // give no warning, so that attribute is not compiled.
    const std::string stream = build.Convert("events.html",
                                             "<p onclick=\"if (a &amp;&amp; b) f_go(event);\">fine</p>\n"
                                             "<p title=\"t\"\n"
                                             "   onClick=\"f_go(;\">broken</p>\n"
                                             "<p onmouseover=\"((\">not checked</p>"
                                             "<p onload=\"var x = 1;\nx = ;\">second line</p>");
    // Values are kept to the letter, even broken ones; the attribute name onClick, though, comes
    // out in lower case.
    for (const char* kept : {"onclick=\"if (a &amp;&amp; b) f_go(event);\"", "onclick=\"f_go(;\"",
                             "onmouseover=\"((\""}) {
        EXPECT_NE(stream.find(kept), std::string::npos) << kept << "\n" << stream;
    }
    const char kWarning[] = "Warning(rovaze): Some syntax error happened in a script (script will not execute).";
    // Fatal, so that both messages exist for the checks below, which print All()[0] and All()[1].
    ASSERT_EQ(messages.Count(kWarning), 2) << (messages.All().empty() ? "" : messages.All()[0]);
    // The attribute's own line, and the line within a value of two.
    EXPECT_EQ(messages.Count("line: 0000003"), 1) << messages.All()[0];
    EXPECT_EQ(messages.Count("line: 0000005"), 1) << messages.All()[1];
    EXPECT_EQ(messages.Count("events.html"), 2);
    EXPECT_EQ(build.lastDocumentWarning, convert::kWarningScriptSyntax);
}

}  // namespace

namespace {

// A form still open when the build ends has no end position to enter.
TEST(Forms, AFormNeverClosedLeavesTheBookWhole) {
    CapturedMessages messages;
    Build build;
    build.Convert("open.html", "<form name=\"open\"><input name=\"a\"/>");
    build.builder.title = core::String("Open", core::kCodePageUtf8);
    convertbook::BookFolder folder;
    // Any result but 2 is accepted here; what counts is the written file, which is loaded and
    // checked next.
    EXPECT_NE(convert::BuildBook(build.builder, converttest::Utf16(folder.Book("open.ruxa")), 2, 2, 0,
                                 core::kCodePageUtf8, 1, false, nullptr),
              2);
    convertbook::ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("open.ruxa"))) << book.problem;
    // The number at offset 72 of the first record is used below as the record where the script
    // index starts, so it must not be 0xFFFFFFFF.
    const uint32_t record = booktest::Be32(book.file.records[0], 72);
    ASSERT_NE(record, 0xFFFFFFFFu);
    // The form's name was taken when it opened; it never reached its end.
    const bookdbtest::ReadIndex index = bookdbtest::ReadIndexRecords(book.file.records, record);
    EXPECT_TRUE(index.error.empty()) << index.error;
    // Just the form's own entry exists, without tags: kind, span, texts and controls are entered
    // when a form closes, so the control a never got an entry.
    ASSERT_EQ(index.AllEntries().size(), 1u);
    EXPECT_TRUE(index.AllEntries()[0].tags.empty());
}

}  // namespace
