// A book with forms, event attributes and scripts, built by the program as
// users run it and read back: the script index holds the forms, their
// controls and the global functions with positions that land in the text.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "BookOutput.h"
#include "bookdb/IndexReader.h"
#include "support/RunProgram.h"

namespace {

using convertbook::BookFolder;
using convertbook::CountOf;
using convertbook::ReadBook;

// Two kinds of pair occur here: kFormSpan holds two text offsets, while kFunctionSpan and
// kScriptSpan hold an offset and a length. kText holds groups of three numbers, and the two link
// tags hold positions in key order, not text offsets.
constexpr uint32_t kKind = 1, kControlAt = 2, kFunctionMarker = 3, kFormSpan = 6, kFlag = 7, kFunctionSpan = 8,
                   kScriptSpan = 9, kText = 11, kFormLink = 21, kControlLink = 22;

// An absent tag and a tag without values both come back as an empty vector, so callers check the
// size before they index the result.
std::vector<uint32_t> Tag(const bookdbtest::ReadEntry& e, uint32_t tag) {
    const auto found = e.tags.find(tag);
    return found == e.tags.end() ? std::vector<uint32_t>{} : found->second;
}

TEST(FormsScriptsBook, FormsAndFunctionsReachTheScriptIndex) {
    BookFolder folder;
    folder.CopyFixture("forms-scripts.html", "forms.html");
    const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"forms.html"});
    // The expected exit code is 1 although the log must hold no "Error(" line; this input yields
    // warnings only.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(folder.Leftovers().empty());
    EXPECT_EQ(CountOf(run.output, "Warning(rovaze): Some syntax error happened in a script (script will not execute)."),
              1u)
        << run.output;
    EXPECT_EQ(CountOf(run.output, "line: 0000020"), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, "only scripts with <script type=\"text/javascript\"> are supported"), 1u)
        << run.output;
    EXPECT_EQ(CountOf(run.output, "<FORM> tag does not have a name attribute"), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, "Error("), 0u) << run.output;

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("forms.ruxa"))) << book.problem;
    const std::string& text = book.text;
    // Markup must survive as written: the malformed call stays in its attribute and the ampersands
    // stay escaped. The last string shows a form carrying the generated name 1__form.
    for (const char* kept : {"onclick=\"f_check(;\"", "onclick=\"if (a &amp;&amp; b) f_check(this.form);\"",
                             "<form action=\"/second\" name=\"1__form\">"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
    // Each SCRIPT tag's number counts the bytes up to its end tag.
    const std::string start = "<SCRIPT TYPE=\"text/javascript\" ENDFILEPOS=+";
    size_t scripts = 0;
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1), ++scripts) {
        // The count starts at the "<" of the tag itself. With a tag at 1000 and the number 120,
        // the end tag must begin at 1120.
        const size_t number = std::stoul(text.substr(at + start.size()));
        EXPECT_EQ(text.compare(at + number, 9, "</SCRIPT>"), 0) << text.substr(at, number + 9);
    }
    EXPECT_EQ(scripts, 2u);

    const uint32_t record = booktest::Be32(book.file.records[0], 72);
    // The record number comes from the book, so it is bounded here before it is used to read the
    // index.
    ASSERT_LT(record, book.file.records.size());
    const bookdbtest::ReadIndex index = bookdbtest::ReadIndexRecords(book.file.records, record);
    ASSERT_TRUE(index.error.empty()) << index.error;
    std::map<std::string, bookdbtest::ReadEntry> byKey;
    std::map<std::string, uint32_t> place;  // key -> position in key order
    std::vector<bookdbtest::ReadEntry> positions;
    for (const bookdbtest::ReadEntry& e : index.AllEntries()) {
        const std::string key(e.key.begin(), e.key.end());
        // The right side is evaluated before the new key is inserted, so the first key gets 0, the
        // second 1. This matches the entry order only while keys are distinct.
        place[key] = uint32_t(place.size());
        byKey[key] = e;
        // Keys that start with a digit are position entries, except those built on a generated
        // form name, such as 1__form and 1__form.h.
        if (!key.empty() && key[0] >= '0' && key[0] <= '9' && key.find("__form") == std::string::npos) {
            positions.push_back(e);
        }
    }
    auto textOf = [&](const bookdbtest::ReadEntry& e, size_t i) {
        const std::vector<uint32_t> t = Tag(e, kText);
        return t.size() >= 3 * i + 3 ? index.StringAt(t[3 * i + 1], int32_t(t[3 * i + 2])) : "<none>";
    };

    // A missing key makes operator[] insert an empty entry, and the size check on the span then
    // stops the test. Later insertions leave this reference valid, as std::map does not move its
    // elements.
    const bookdbtest::ReadEntry& order = byKey["order"];
    const std::vector<uint32_t> span = Tag(order, kFormSpan);
    ASSERT_EQ(span.size(), 2u);
    EXPECT_EQ(text.compare(span[0], 18, "<form name=\"order\""), 0);
    EXPECT_EQ(text.compare(span[1], 7, "</form>"), 0);
    EXPECT_EQ(Tag(order, kKind), std::vector<uint32_t>{1});
    const std::vector<uint32_t> texts = Tag(order, kText);
    ASSERT_EQ(texts.size(), 9u);
    // The leading numbers are compared in stored order, which is 0, 2, 1 and not ascending.
    EXPECT_EQ((std::vector<uint32_t>{texts[0], texts[3], texts[6]}), (std::vector<uint32_t>{0, 2, 1}));
    EXPECT_EQ(textOf(order, 0), "/buy");
    EXPECT_EQ(textOf(order, 1), "post");
    EXPECT_EQ(textOf(order, 2), "");
    EXPECT_EQ(Tag(order, kFlag), (std::vector<uint32_t>{9, 1}));
    EXPECT_EQ(textOf(byKey["1__form"], 0), "/second");

    struct ControlCase {
        const char* key;
        uint32_t kind;
        // A null value means the entry must have no kText tag values at all.
        const char* value;
        std::vector<uint32_t> flag;
        const char* startTag;
    };
    const std::vector<ControlCase> controls = {
        {"order.who", 2, "Ann & Bob", {}, "<input type=\"text\" name=\"who\""},
        {"order.gift", 4, nullptr, {5, 1}, "<input type=\"checkbox\""},
        {"order.size", 12, "s", {}, "<select name=\"size\">"},
        {"1__form.h", 7, "1", {}, "<input type=\"hidden\""},
    };
    for (const ControlCase& c : controls) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(byKey.count(c.key), 1u);
        const bookdbtest::ReadEntry& e = byKey[c.key];
        const std::vector<uint32_t> at = Tag(e, kControlAt);
        ASSERT_EQ(at.size(), 1u);
        EXPECT_EQ(text.compare(at[0], std::string(c.startTag).size(), c.startTag), 0) << text.substr(at[0], 40);
        EXPECT_EQ(Tag(e, kKind), std::vector<uint32_t>{c.kind});
        if (c.value) {
            EXPECT_EQ(Tag(e, kText).size(), 3u);
            EXPECT_EQ(textOf(e, 0), c.value);
        } else {
            EXPECT_TRUE(Tag(e, kText).empty());
        }
        EXPECT_EQ(Tag(e, kFlag), c.flag);
        // The form's key is the part before the first dot: "order.who" gives "order".
        const std::string form = std::string(c.key).substr(0, std::string(c.key).find('.'));
        EXPECT_EQ(Tag(e, kFormLink), std::vector<uint32_t>{place[form]});
        // Its position entry leads back to it and its form.
        const bookdbtest::ReadEntry& position = byKey[std::to_string(at[0])];
        // The position entry's key is the control's offset in decimal, so a control at 512 is
        // looked up as "512".
        EXPECT_EQ(Tag(position, kFormLink), std::vector<uint32_t>{place[form]});
        EXPECT_EQ(Tag(position, kControlLink), std::vector<uint32_t>{place[c.key]});
    }
    // The loop found an entry for each control; equal counts rule out extra ones. The list was
    // filled earlier, so lookups in the loop cannot add to it.
    EXPECT_EQ(positions.size(), controls.size());

    // The first body has an unmatched brace inside a quoted string, so its end is found only if
    // braces in strings are not counted.
    const std::vector<std::pair<std::string, std::string>> functions = {
        {"{f_check", "function f_check(form) {\r\n\r\n\r\nvar s = 'it\\'s \"quoted\" {';\r\n"
                     "return form.who.value != \"\";\r\n}"},
        {"{f_total", "function f_total(a, b) { if (a < b) return b; return a; }"},
    };
    for (const auto& [key, body] : functions) {
        SCOPED_TRACE(key);
        ASSERT_EQ(byKey.count(key), 1u);
        const bookdbtest::ReadEntry& e = byKey[key];
        const std::vector<uint32_t> function = Tag(e, kFunctionSpan);
        const std::vector<uint32_t> script = Tag(e, kScriptSpan);
        ASSERT_EQ(function.size(), 2u);
        ASSERT_EQ(script.size(), 2u);
        EXPECT_EQ(text.substr(function[0], function[1]), body);
        // The script span starts just after the ">" of the start tag, so the two bytes before it
        // are checked. Its offset plus length must land on the end tag: 200 and 50 give 250.
        EXPECT_EQ(text.compare(script[0] - 2, 2, " >"), 0);
        EXPECT_EQ(text.compare(script[0] + script[1], 9, "</SCRIPT>"), 0);
        EXPECT_EQ(Tag(e, kFunctionMarker), std::vector<uint32_t>{0});
    }
}

}  // namespace
