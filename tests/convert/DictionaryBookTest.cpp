// Dictionary books built by the program and read back: the named index, its
// key indexes and the inflection index as a reading device finds them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BookOutput.h"
#include "bookdb/IndexReader.h"
#include "bookdb/InflectionRuleReader.h"
#include "bookdb/TrailingEntryReader.h"
#include "support/RunProgram.h"

namespace {

using bookdbtest::ReadEntry;
using bookdbtest::ReadIndex;
using convertbook::BookFolder;
using convertbook::CountOf;
using convertbook::ReadBook;

void CopyFixture(const BookFolder& folder, const std::string& name) {
    std::filesystem::copy_file(std::string(QP_FIXTURES) + "/convert/" + name, folder.Book(name),
                               std::filesystem::copy_options::overwrite_existing);
}

// Every index of the book by its name ("" for unnamed ones, which are the
// inflection index (type 2) and the naming index).
struct BookIndexes {
    std::map<std::string, ReadIndex> byName;
    ReadIndex inflections;

    explicit BookIndexes(const ReadBook& book) {
        const auto& records = book.file.records;
        for (uint32_t r = book.zero.textRecordCount + 1; r < records.size(); ++r) {
            const bookdbtest::Bytes& p = records[r];
            if (p.size() < 192 || std::string(p.begin(), p.begin() + 4) != "INDX" || bookdbtest::Read32(p, 12) != 0 ||
                bookdbtest::Read32(p, 16) != 2) {
                continue;
            }
            ReadIndex index = bookdbtest::ReadIndexRecords(records, r);
            EXPECT_EQ(index.error, "") << "record " << r;
            if (index.type == 2) {
                inflections = index;
            } else if (!index.name.empty()) {
                byName[index.name] = index;
            }
        }
    }
};

// The entries of an index with their keys as text.
struct Entries {
    const ReadIndex* index = nullptr;
    std::vector<ReadEntry> all;
    std::vector<std::string> keys;

    explicit Entries(const ReadIndex& x) : index(&x), all(x.AllEntries()) {
        for (const ReadEntry& e : all) keys.push_back(x.KeyText(e.key));
    }
    // Positions (in key order) of the entries with that key.
    std::vector<uint32_t> Find(const std::string& key) const {
        std::vector<uint32_t> found;
        for (uint32_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) found.push_back(i);
        return found;
    }
    // The one headword entry (tag 1 or 22) of that key.
    const ReadEntry* Headword(const std::string& key, uint32_t* position = nullptr) const {
        const ReadEntry* hit = nullptr;
        for (uint32_t i : Find(key)) {
            if (!all[i].tags.count(1) && !all[i].tags.count(22)) continue;
            EXPECT_EQ(hit, nullptr) << "two headword entries " << key;
            hit = &all[i];
            if (position) *position = i;
        }
        EXPECT_NE(hit, nullptr) << key;
        return hit;
    }
    uint32_t PositionOf(const std::string& key) const {
        uint32_t position = ~0u;
        Headword(key, &position);
        return position;
    }
};

std::vector<uint32_t> Tag(const ReadEntry* e, uint32_t tag) {
    if (!e || !e->tags.count(tag)) return {};
    return e->tags.at(tag);
}

// The visible text from a position: tags dropped, blanks collapsed, trimmed.
std::string VisibleFrom(const std::string& text, size_t start, size_t length = std::string::npos) {
    std::string out;
    bool inTag = false;
    const size_t end = length == std::string::npos ? text.size() : std::min(text.size(), start + length);
    for (size_t i = start; i < end; ++i) {
        const char c = text[i];
        if (c == '<') inTag = true;
        if (!inTag) {
            const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
            if (!blank) out += c;
            else if (!out.empty() && out.back() != ' ') out += ' ';
        }
        if (c == '>') inTag = false;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void CheckDictionaryBook(const std::string& option) {
    SCOPED_TRACE(option.empty() ? "UTF-8" : option);
    BookFolder folder;
    CopyFixture(folder, "dictionary.html");
    std::vector<std::string> arguments = {"dictionary.html"};
    if (!option.empty()) arguments.push_back(option);
    const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), arguments);
    // The fixture names no cover, which is the only warning the build may
    // give.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(CountOf(run.output, "Warning("), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, "Warning(rovaze): Cover not specified"), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, "Error("), 0u) << run.output;
    EXPECT_TRUE(folder.Leftovers().empty());

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("dictionary.ruxa"))) << book.problem;
    const std::string& text = book.text;
    const BookIndexes indexes(book);
    ASSERT_TRUE(indexes.byName.count("words"));
    ASSERT_TRUE(indexes.byName.count("topics"));
    ASSERT_TRUE(indexes.byName.count("places"));
    const Entries words(indexes.byName.at("words"));
    const Entries topics(indexes.byName.at("topics"));
    const Entries places(indexes.byName.at("places"));
    const Entries inflections(indexes.inflections);

    // One entry per headword; tag 1 where its entry's text starts (the text
    // keeps character references as written, the keys are decoded).
    const std::map<std::string, std::string> firstWords = {
        {"run", "run to move fast"},    {"go", "go to leave a place"}, {"caf\xC3\xA9", "caf&eacute; a small"},
        {"sing", "to make music"},      {"city", "a large town."},     {"bridge", "a way over water"},
        {"house", "a building to live"}, {"tree", "a tall plant"},     {"sea", "salt water and waves"},
        {"sun", "the star of the day"}, {"moon", "the light of"}};
    for (const auto& [headword, start] : firstWords) {
        SCOPED_TRACE(headword);
        const std::vector<uint32_t> position = Tag(words.Headword(headword), 1);
        ASSERT_EQ(position.size(), 1u);
        EXPECT_EQ(VisibleFrom(text, position[0]).rfind(start, 0), 0u) << VisibleFrom(text, position[0]).substr(0, 40);
    }
    // Further headwords point at the first one (tag 22) and have no tag 1.
    for (const auto& [second, first] : std::map<std::string, std::string>{{"runs", "run"}, {"sang", "sing"}}) {
        const ReadEntry* e = words.Headword(second);
        EXPECT_EQ(Tag(e, 22), std::vector<uint32_t>{words.PositionOf(first)}) << second;
        EXPECT_TRUE(Tag(e, 1).empty()) << second;
    }
    EXPECT_EQ(words.all.size(), firstWords.size() + 2 + 3) << "headwords, two further ones, three forms";

    // Grammar groups: tag 40 names the group's key in the inflection index.
    auto groupOf = [&](const std::string& headword) {
        std::vector<std::string> groups;
        for (uint32_t v : Tag(words.Headword(headword), 40)) groups.push_back(v < inflections.keys.size() ? inflections.keys[v] : "?");
        return groups;
    };
    EXPECT_EQ(groupOf("run"), std::vector<std::string>{"verb"});
    EXPECT_EQ(groupOf("runs"), std::vector<std::string>{"verb"});
    EXPECT_EQ(groupOf("sing"), std::vector<std::string>{"irregular"});
    EXPECT_EQ(groupOf("sang"), std::vector<std::string>{"irregular"});
    EXPECT_EQ(groupOf("moon"), std::vector<std::string>{"noun"});
    EXPECT_TRUE(groupOf("go").empty());

    // "infl" forms: keys whose tag 25 leads to their headword.
    for (const auto& [form, headword] :
         std::map<std::string, std::string>{{"running", "runs"}, {"runner", "runs"}, {"singing", "sing"}}) {
        const std::vector<uint32_t> found = words.Find(form);
        ASSERT_EQ(found.size(), 1u) << form;
        EXPECT_EQ(Tag(&words.all[found[0]], 25), std::vector<uint32_t>{words.PositionOf(headword)}) << form;
    }

    // idx:iform values: the rule group of the headword's entry turns each
    // form into the headword, and names it.
    const std::vector<uint32_t> group = Tag(words.Headword("go"), 42);
    ASSERT_EQ(group.size(), 1u);
    ASSERT_LT(group[0], inflections.all.size());
    const ReadEntry& rules = inflections.all[group[0]];
    const std::vector<uint32_t> rulePositions = Tag(&rules, 26), names = Tag(&rules, 5);
    ASSERT_EQ(rulePositions.size(), 2u);
    ASSERT_EQ(names.size(), 2u);
    const std::pair<const char*, const char*> forms[] = {{"went", "past"}, {"gone", "participle"}};
    for (size_t k = 0; k < 2; ++k) {
        ASSERT_LT(rulePositions[k], inflections.all.size());
        EXPECT_EQ(bookdbtest::ApplyRule(inflections.all[rulePositions[k]].key, forms[k].first), "go") << forms[k].first;
        EXPECT_EQ(indexes.inflections.StringAt(names[k]), forms[k].second);
    }

    // Key indexes: every key entry leads back to its headword's entry (tag
    // 37); each-word keys are lower-cased words and compounds.
    auto keyTargets = [&](const Entries& keys, const std::string& key) {
        const std::vector<uint32_t> found = keys.Find(key);
        EXPECT_EQ(found.size(), 1u) << key;
        return found.empty() ? std::vector<uint32_t>{} : Tag(&keys.all[found[0]], 37);
    };
    EXPECT_EQ(topics.keys, std::vector<std::string>{"sport"});
    EXPECT_EQ(keyTargets(topics, "sport"), std::vector<uint32_t>{words.PositionOf("run")});
    std::vector<std::string> placeKeys = places.keys;
    std::sort(placeKeys.begin(), placeKeys.end());
    EXPECT_EQ(placeKeys, (std::vector<std::string>{"bay", "city", "new york", "san francisco"}));
    for (const char* key : {"city", "new york"}) EXPECT_EQ(keyTargets(places, key), std::vector<uint32_t>{words.PositionOf("city")});
    for (const char* key : {"bay", "san francisco"}) EXPECT_EQ(keyTargets(places, key), std::vector<uint32_t>{words.PositionOf("bridge")});
    // The scriptable key: a foreign-key tag on the entry leads to its keys.
    std::vector<uint32_t> back = Tag(words.Headword("city"), 53);
    std::sort(back.begin(), back.end());
    std::vector<uint32_t> cityKeys = {places.Find("city").at(0), places.Find("new york").at(0)};
    std::sort(cityKeys.begin(), cityKeys.end());
    EXPECT_EQ(back, cityKeys);
    EXPECT_TRUE(Tag(words.Headword("bridge"), 53).empty());

    // Named properties of "house": the sub-entry's offset and the string.
    const ReadEntry* house = words.Headword("house");
    const uint32_t houseStart = Tag(house, 1).at(0);
    std::vector<std::string> properties;
    for (const auto& [tag, values] : house->tags) {
        if (tag < 69 || tag > 100 || values.size() != 1) continue;
        const std::string asString = indexes.byName.at("words").StringAt(values[0]);
        properties.push_back(asString == "common word" ? asString : VisibleFrom(text, houseStart + values[0]).substr(0, 7));
    }
    std::sort(properties.begin(), properties.end());
    EXPECT_EQ(properties, (std::vector<std::string>{"common word", "houses:"}));

    // The external sub-entry extends "tree" with its span.
    const std::vector<uint32_t> extra = Tag(words.Headword("tree"), 101);
    ASSERT_EQ(extra.size(), 2u);
    EXPECT_EQ(text.substr(extra[0], extra[1]), "an oak is a tree");

    // Short parts: the one of "run" is the whole entry (tag 8); "sea" has two.
    const std::vector<uint32_t> whole = Tag(words.Headword("run"), 8);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0], Tag(words.Headword("run"), 1).at(0));
    EXPECT_EQ(VisibleFrom(text, whole[0], whole[1]), "run to move fast");
    const std::vector<uint32_t> sea = Tag(words.Headword("sea"), 6);
    ASSERT_EQ(sea.size(), 4u);
    EXPECT_EQ(VisibleFrom(text, sea[0], sea[1]), "salt water");
    EXPECT_EQ(VisibleFrom(text, sea[2], sea[3]), "waves");

    // The scriptable entry: its length (tag 2) covers its text, and the
    // text records it crosses refer to it in their trailing entries.
    const ReadEntry* city = words.Headword("city");
    const uint32_t cityStart = Tag(city, 1).at(0);
    ASSERT_EQ(Tag(city, 2).size(), 1u);
    const std::string cityText = VisibleFrom(text, cityStart, Tag(city, 2)[0]);
    EXPECT_EQ(cityText.rfind("a large town.", 0), 0u);
    EXPECT_NE(cityText.find("The City of New York"), std::string::npos);
    EXPECT_EQ(cityText.find("a way over"), std::string::npos);
    ASSERT_EQ(book.zero.extraFlags & 2, 2u);
    uint32_t referring = 0;
    for (uint32_t r = 1; r <= book.zero.textRecordCount; ++r) {
        bookdbtest::StrippedRecord parts;
        ASSERT_TRUE(bookdbtest::StripTrailingEntries(book.file.records[r], book.zero.extraFlags, parts));
        std::vector<bookdbtest::SpanRef> refs;
        ASSERT_TRUE(bookdbtest::DecodeSpans(parts.spans, refs));
        for (const bookdbtest::SpanRef& ref : refs) referring += ref.entry == words.PositionOf("city");
    }
    EXPECT_EQ(referring, 2u) << "the two records the entry crosses";

    // The markup left the text; all of its text stayed.
    EXPECT_EQ(text.find("idx:"), std::string::npos);
    EXPECT_EQ(text.find("<key"), std::string::npos);
    EXPECT_EQ(text.find("</key"), std::string::npos);
    for (const char* kept : {"hidden key text", "houses: more than one house", "an oak is a tree", "to move fast",
                             "The City of New York", "San Francisco Bay"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
}

TEST(DictionaryBook, EntriesBecomeIndexesInUtf8Books) { CheckDictionaryBook(""); }
TEST(DictionaryBook, EntriesBecomeIndexesInWesternBooks) { CheckDictionaryBook("-western"); }

// The book of a page, with the program's messages (the folder's path
// taken out).
struct PageBook {
    std::string output;
    std::vector<bookdbtest::Bytes> records;  // all but record 0, which holds the random id
};
PageBook BuildPage(const std::string& head, const std::string& body) {
    BookFolder folder;
    folder.Write("page.html", "<html><head><title>t</title>" + head + "</head><body>" + body);
    PageBook result;
    const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"page.html"});
    result.output = run.output;
    for (size_t at; (at = result.output.find(folder.Book())) != std::string::npos;) {
        result.output.erase(at, folder.Book().size());
    }
    ReadBook book;
    EXPECT_TRUE(book.Load(folder.Book("page.ruxa"))) << book.problem;
    result.records.assign(book.file.records.begin() + (book.file.records.empty() ? 0 : 1), book.file.records.end());
    return result;
}

// The idx:iform elements of an entry are folded out of the parse as they
// close; a style rule that may apply to them keeps them as nodes. Both ways
// give the same book and the same messages, whatever surrounds the forms.
TEST(DictionaryBook, FoldedInflectionFormsGiveTheSameBook) {
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "<idx:iform name=\"n" + std::to_string(i % 7) + "\" value=\"walk" + std::to_string(i) + "\"/>";
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"forms between blanks, one without a value, others that stay nodes",
         "<idx:entry name=\"w\"><idx:orth>walk<idx:infl>\n <idx:iform name=\"past\" value=\"walked\"/>\n"
         " <idx:iform name=\"x\"/> <idx:iform value=\"walkin\" class=\"c\"/><idx:iform VALUE=\"walks\" Name=\"s\">"
         "</idx:iform><idx:iform value=\"walkt\">text</idx:iform><b>b</b><idx:iform value=\"walker\"/>"
         "<idx:iform value=\"a\" value=\"b\"/></idx:infl></idx:orth> to move.</idx:entry><p>after</p></body></html>"},
        {"several groups, an empty one, an infl attribute, a nested entry",
         "<idx:entry name=\"w\"><idx:orth value=\"run\" infl=\"runs, running\">run<idx:infl>"
         "<idx:iform value=\"ran\"/></idx:infl><idx:infl><idx:iform name=\"none\"/></idx:infl><idx:infl inflgrp=\"g\">"
         "<idx:iform name=\"p\" value=\"runned\"/></idx:infl></idx:orth>"
         "<idx:entry name=\"w\"><idx:orth>inner<idx:infl><idx:iform value=\"inners\"/></idx:infl></idx:orth>"
         "</idx:entry> end</idx:entry></body></html>"},
        {"two thousand forms and two entries", "<idx:entry name=\"w\"><idx:orth>walk<idx:infl>" + many +
         "</idx:infl></idx:orth> x</idx:entry><idx:entry name=\"w\"><idx:orth>go<idx:infl><idx:iform value=\"went\"/>"
         "</idx:infl></idx:orth> y</idx:entry></body></html>"},
        {"forms one a line inside the headword's text",
         "<idx:entry name=\"w\"><idx:orth>wa<idx:infl>\n  <idx:iform value=\"a\"/>\n  <idx:iform value=\"b\"/>\n\t"
         "<idx:iform value=\"c\"/> \n<idx:iform value=\"d\" id=\"x\"/>\n <idx:iform value=\"e\"/>\n</idx:infl>lk"
         "</idx:orth> x</idx:entry></body></html>"},
        {"forms one a line inside preformatted text",
         "<pre>a\n<idx:entry name=\"w\"><idx:orth>p<idx:infl>\n <idx:iform value=\"q\"/>\n <idx:iform value=\"r\"/>"
         "\n</idx:infl></idx:orth> b\n c</idx:entry></pre></body></html>"},
        {"an entry cut off by the end of the file",
         "<idx:entry name=\"w\"><idx:orth>cut<idx:infl><idx:iform value=\"cuts\"/><idx:iform name=\"p\" value=\"cutting\"/>"},
        {"an entry cut off inside a form", "<idx:entry name=\"w\"><idx:orth>cut<idx:infl><idx:iform value=\"cuts\"/>"
         "<idx:iform name=\"p\" value=\"cutt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PageBook folded = BuildPage("", c.body);
        const PageBook nodes = BuildPage("<style>idx\\:iform { }</style>", c.body);
        EXPECT_EQ(folded.output, nodes.output);
        ASSERT_EQ(folded.records.size(), nodes.records.size());
        // The inflection index is there to compare.
        EXPECT_NE(folded.output.find("Found UNICODE range"), std::string::npos) << folded.output;
        for (size_t r = 0; r < folded.records.size(); ++r) {
            const bookdbtest::Bytes& record = folded.records[r];
            // The sources archive holds the two pages as they differ.
            if (record.size() >= 4 && std::string(record.begin(), record.begin() + 4) == "SRCS") continue;
            EXPECT_TRUE(record == nodes.records[r]) << "record " << r + 1;
        }
        EXPECT_TRUE(std::any_of(folded.records.begin(), folded.records.end(), [](const bookdbtest::Bytes& record) {
            return record.size() >= 4 && std::string(record.begin(), record.begin() + 4) == "INDX";
        }));
    }
}

TEST(DictionaryBook, FaultyMarkupIsReportedOnceEach) {
    BookFolder folder;
    CopyFixture(folder, "dictionary-errors.html");
    const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"dictionary-errors.html"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(folder.Leftovers().empty());
    const char* messages[] = {
        "Warning(rovaze): encountered an empty \"idx:key\" tag.",
        "Warning(rovaze): Missing value attribute on <idx:iform> tag.",
        "Warning(rovaze): No inflections found in inflections group tag <idx:infl>.",
        "Warning(rovaze): encountered an \"idx:entry\" definition without an \"idx:orth\" parameter.",
        "Warning(rovaze): A space has been found between an identifier and the separator character",
        "Error(rovaze): Two <idx:entry> tags cannot have the same id.",
        "Error(rovaze): nested entries (<idx:entry> in <idx:entry>) and short entries (<idx:short>) are incompatible.",
        "Error(rovaze): Unnamed subentry: <idx:subentry> taggs must have a \"name\" attribute.",
        "Error(rovaze): Mandatory \"extends\" attribute missing.",
        "Error(rovaze): The <idx:string> tag must have both \"name\" and \"value\" attributes.",
        "Error(rovaze): Property name error:",
        "Error(rovaze): A syntax error has been found in the format label",
        "Error(rovaze): Inconsistent exact=\"yes\" usage on <idx:key>.",
    };
    for (const char* message : messages) EXPECT_EQ(CountOf(run.output, message), 1u) << message << "\n" << run.output;
    // Messages about markup name the line it is on.
    EXPECT_EQ(CountOf(run.output, "empty \"idx:key\" tag.       line: 0000007 in file: "), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, "separator character\n       line: 0000012 in file: "), 1u) << run.output;
}

}  // namespace
