// Dictionary markup converted in process: what the entries put into the
// index set, and the pieces (short-part widening, each-word keys, entry
// styles) on their own.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "convert/ConvertTesting.h"
#include "convert/DictionaryMarkup.h"
#include "core/RecordingSink.h"
#include "support/ScratchFolder.h"

namespace {

using converttest::StreamBytes;
using converttest::Utf16;
using coretest::CapturedMessages;
using testing_support::ScratchFolder;

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Converts a few HTML files, in order, with an index set of the code page.
struct Dictionary {
    CapturedMessages messages;
    ScratchFolder folder;
    convert::BookBuilder builder;
    std::string text;
    std::vector<uint32_t> fileStarts;
    bool converted = true;

    explicit Dictionary(const std::vector<std::pair<std::string, std::string>>& files, int32_t codePage = 1252) {
        EXPECT_TRUE(builder.Start(false));
        builder.BeginTextDocument();
        EXPECT_TRUE(builder.CreateIndexSet(codePage, 9, core::String(), core::String()));
        builder.WriteBytes(builder.mainStream, "<html>", 6);  // no file starts at 0, which means none
        for (const auto& [name, body] : files) {
            const std::string path = folder.Write(name, "<html><head><title>t</title></head><body>" + body + "</body></html>");
            fileStarts.push_back(uint32_t(convert::BookBuilder::StreamPosition(builder.mainStream)));
            converted &= builder.AddContentFile(Utf16(path), codePage, 1, 0, false);
        }
        text = StreamBytes(builder.mainStream);
    }
    explicit Dictionary(const std::string& body, int32_t codePage = 1252) : Dictionary({{"a.html", body}}, codePage) {}

    bookdb::IndexSet& Set() { return *builder.indexSet; }
    bookdb::IndexBuilder* Named(const std::string& name) {
        for (uint32_t i = 0; i < Set().IndexCount(); ++i) {
            const std::vector<uint8_t>& n = Set().Index(int32_t(i))->Name();
            if (std::string(n.begin(), n.end()) == name) return Set().Index(int32_t(i));
        }
        return nullptr;
    }
    bookdb::IndexBuilder* KeyIndex(const std::string& name) {
        for (uint32_t i = 0; i < Set().KeyIndexCount(); ++i) {
            const std::vector<uint8_t>& n = Set().KeyIndex(int32_t(i))->Name();
            if (std::string(n.begin(), n.end()) == name) return Set().KeyIndex(int32_t(i));
        }
        return nullptr;
    }
    // The entry of a key (the last one of equal keys), -1 when none.
    static int32_t Entry(bookdb::IndexBuilder& index, const std::string& key) {
        std::vector<uint8_t> form;
        index.KeyForm(U(key), uint32_t(key.size()), form);
        int32_t found = -1;
        for (uint32_t e = 0; e < index.EntryCount(); ++e) {
            uint32_t length = 0;
            const uint8_t* k = index.GetKey(int32_t(e), length);
            if (std::vector<uint8_t>(k, k + length) == form) found = int32_t(e);
        }
        return found;
    }
    // The values a link tag (21-68) recorded for an entry.
    static std::vector<uint32_t> Links(const bookdb::IndexBuilder& index, uint32_t tag, int32_t entry) {
        std::vector<uint32_t> values;
        for (const bookdb::IndexLink& link : index.Links(tag))
            if (int32_t(link.entry) == entry) values.push_back(link.value);
        return values;
    }
    int Count(const std::string& message) const { return messages.Count(message); }
};

const char kError199[] = "Error(rovaze): Property name error";
const char kError207[] = "Error(rovaze): Inconsistent exact=\"yes\" usage";

// --- Pieces ------------------------------------------------------------------

struct Part {
    int32_t start, end;
};

std::vector<Part> Adjust(const std::string& bytes, int32_t start, const std::vector<Part>& parts) {
    core::Stack<convert::PositionRecord> list(6);
    for (const Part& p : parts) {
        convert::PositionRecord record;
        record.words[convert::kRecordStart] = p.start;
        record.words[convert::kRecordEnd] = p.end;
        list.Append(record);
    }
    convert::AdjustShortParts(U(bytes), uint32_t(bytes.size()), start, list);
    std::vector<Part> out;
    for (uint32_t i = 0; i < list.Count(); ++i)
        out.push_back({list.Get(i).words[convert::kRecordStart], list.Get(i).words[convert::kRecordEnd]});
    return out;
}

bool operator==(const Part& a, const Part& b) { return a.start == b.start && a.end == b.end; }
std::ostream& operator<<(std::ostream& out, const Part& p) { return out << "[" << p.start << "," << p.end << ")"; }

TEST(DictionaryMarkup, ShortPartsWidenOverInvisibleStretchesAndMerge) {
    // Bytes start at stream position 100.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<Part> in, out;
    } cases[] = {
        {"markup and blanks around one part: the whole entry", "<b> run</b> \t", {{104, 107}}, {{100, 113}}},
        {"visible text before stays out", "see <i>sun</i>", {{107, 110}}, {{107, 114}}},
        {"visible text after stays out", "<i>sun</i> hot", {{103, 106}}, {{100, 106}}},
        {"two parts with markup between merge", "<b>a</b> <i>b</i>", {{103, 104}, {112, 113}}, {{100, 117}}},
        {"two parts with text between stay apart", "a and b", {{100, 101}, {106, 107}}, {{100, 101}, {106, 107}}},
        {"empty and unset parts vanish", "abc", {{101, 101}, {-1, -1}, {102, -1}, {102, 101}}, {}},
        {"no-break space and tag bytes are not visible", "\xA0<p>x", {{104, 105}}, {{100, 105}}},
        {"a line feed between parts is not visible", "a\nb", {{100, 101}, {102, 103}}, {{100, 103}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Adjust(c.bytes, 100, c.in), c.out);
    }
}

TEST(DictionaryMarkup, WholeEntryShortPartAtSevenBytesShortOfTheEntry) {
    convert::PositionRecord part;
    part.words[convert::kRecordStart] = 10;
    part.words[convert::kRecordEnd] = 20;
    EXPECT_EQ(convert::ShortPartTagCode(part, 1, 17), convert::kWholeShortPartTag);
    EXPECT_EQ(convert::ShortPartTagCode(part, 1, 18), convert::kShortPartTag);
    EXPECT_EQ(convert::ShortPartTagCode(part, 2, 10), convert::kShortPartTag);

    // The same through a conversion: 7 (8) visible bytes besides the part.
    for (const auto& [before, tag] : {std::pair<std::string, uint32_t>{"1234567", 8}, {"12345678", 6}}) {
        SCOPED_TRACE(before);
        Dictionary d("<idx:entry><idx:orth value=\"a\"/>" + before + "<idx:short>x</idx:short></idx:entry>");
        bookdb::IndexBuilder& words = *d.Named("");
        const int32_t a = Dictionary::Entry(words, "a");
        const std::vector<uint32_t> start = words.TagValues(a, 1);
        ASSERT_EQ(start.size(), 1u);
        EXPECT_EQ(d.text.substr(start[0], before.size() + 1), before + "x");
        EXPECT_EQ(words.TagValues(a, tag), (std::vector<uint32_t>{start[0] + uint32_t(before.size()), 1}));
        EXPECT_TRUE(words.TagValues(a, tag == 8 ? 6 : 8).empty());
    }
}

TEST(DictionaryMarkup, EachWordKeys) {
    core::StringDictionary exclude, compound;
    auto keys = [&](const char* text) {
        return convert::EachWordKeys(core::String(text, core::kCodePage1252), exclude, compound);
    };
    bookdb::AddKeyList(core::String("New, san", core::kCodePage1252), compound);
    EXPECT_EQ(keys("New York"), (std::vector<std::string>{"new york"}));
    EXPECT_EQ(keys("San New York City"), (std::vector<std::string>{"san new york", "city"}));
    EXPECT_EQ(keys("caf&eacute; au lait"), (std::vector<std::string>{"caf&eacute;", "au", "lait"}));
    bookdb::AddKeyList(core::String("york, the", core::kCodePage1252), exclude);
    EXPECT_EQ(keys("New York"), std::vector<std::string>{}) << "the held-back word is dropped at the end";
    EXPECT_EQ(keys("The New York Times"), (std::vector<std::string>{"new times"}));
}

TEST(DictionaryMarkup, EntryStyles) {
    const convert::EntryStyle style = convert::ParseEntryStyle(" bold ,italic,, underlined,shiny,numbered");
    EXPECT_TRUE(style.bold && style.italic && style.underlined && style.numbered);
    EXPECT_FALSE(style.inactive);
    EXPECT_FALSE(convert::ParseEntryStyle("Bold").bold) << "names are compared as written";
}

TEST(DictionaryMarkup, BadNodesAreReportedNotRead) {
    convert::BookBuilder builder;
    convert::BookDocument document(builder);
    EXPECT_FALSE(convert::IsOutermostEntry(document, 12345));
    EXPECT_EQ(document.Status().lastError, convert::kNodeMissingError);
    document.Status().lastError = 0;
    EXPECT_FALSE(convert::BelongsToEntry(document, 0, 999));
    EXPECT_EQ(document.Status().lastError, convert::kNodeMissingError);
}

// --- Entries -----------------------------------------------------------------

TEST(DictionaryMarkup, HeadwordsGroupsAndTheirTags) {
    Dictionary d(
        "<p>before</p><idx:entry name=\"words\"><idx:gramgrp value=\"verb\"/><idx:orth>ran</idx:orth> "
        "<idx:orth value=\"run\" style=\"bold, numbered\" indent=\"258\"/><idx:gramgrp value=\"past\" infl=\"running\"/>"
        "<idx:orth value=\"go\"/> text</idx:entry>");
    ASSERT_TRUE(d.converted);
    bookdb::IndexBuilder& words = *d.Named("words");
    const int32_t ran = Dictionary::Entry(words, "ran"), run = Dictionary::Entry(words, "run"),
                  go = Dictionary::Entry(words, "go");
    ASSERT_GE(ran, 0);
    ASSERT_GE(run, 0);
    ASSERT_GE(go, 0);
    // Tag 1 on the first headword only: where the entry's text starts.
    ASSERT_EQ(words.TagValues(ran, 1).size(), 1u);
    EXPECT_EQ(d.text.substr(words.TagValues(ran, 1)[0], 8), "ran text");
    EXPECT_TRUE(words.TagValues(run, 1).empty());
    EXPECT_EQ(Dictionary::Links(words, 22, run), std::vector<uint32_t>{uint32_t(ran)});
    EXPECT_EQ(Dictionary::Links(words, 22, go), std::vector<uint32_t>{uint32_t(ran)});
    EXPECT_TRUE(Dictionary::Links(words, 22, ran).empty());
    // Tag 40: "verb" comes before every headword and applies to the first;
    // "past" to the run before it (ran, run); "go" has none.
    bookdb::IndexBuilder& groups = d.Set().Inflections().RuleIndex();
    const uint32_t verb = uint32_t(Dictionary::Entry(groups, "verb")), past = uint32_t(Dictionary::Entry(groups, "past"));
    EXPECT_EQ(Dictionary::Links(words, 40, ran), (std::vector<uint32_t>{verb, past}));
    EXPECT_EQ(Dictionary::Links(words, 40, run), std::vector<uint32_t>{past});
    EXPECT_TRUE(Dictionary::Links(words, 40, go).empty());
    // The group's "infl" form is ruled against its closest base (run) and
    // keyed with tag 25 to the group's first headword (ran).
    const int32_t running = Dictionary::Entry(words, "running");
    ASSERT_GE(running, 0);
    EXPECT_EQ(Dictionary::Links(words, 25, running), std::vector<uint32_t>{uint32_t(ran)});
    // Indent (low byte of 258) and style.
    EXPECT_EQ(words.Entry(run)->level, 2);
    EXPECT_EQ(words.Entry(run)->style, 1u | 0x1E0u);
    // The markup is gone, the text stays.
    EXPECT_EQ(d.text.find("idx:"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("text"), std::string::npos);
}

TEST(DictionaryMarkup, InflectionGroupsAndAttributeForms) {
    Dictionary d(
        "<idx:entry><idx:orth value=\"walk\" infl=\" walks , walked,, \">walk"
        "<idx:infl><idx:iform name=\"third\" value=\"walks\"/><idx:iform name=\"x\"/>"
        "<idx:iform name=\"past\" value=\"walked\"/></idx:infl>"
        "<idx:infl><idx:iform name=\"none\"/></idx:infl></idx:orth></idx:entry>");
    EXPECT_EQ(d.Count("Warning(rovaze): Missing value attribute on <idx:iform> tag."), 2);
    EXPECT_EQ(d.Count("Warning(rovaze): No inflections found in inflections group tag <idx:infl>."), 1);
    bookdb::IndexBuilder& words = *d.Named("");
    const int32_t walk = Dictionary::Entry(words, "walk");
    ASSERT_GE(walk, 0);
    // Two extra keys pointing back at the headword; the empty items skipped.
    EXPECT_EQ(words.EntryCount(), 3u);
    for (const char* form : {"walks", "walked"}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(Dictionary::Links(words, 25, Dictionary::Entry(words, form)), std::vector<uint32_t>{uint32_t(walk)});
    }
    EXPECT_TRUE(d.Set().Inflections().HasGroups());
    // One rule group of two rules; the names went into the rule index's strings.
    bookdb::IndexBuilder& rules = d.Set().Inflections().RuleIndex();
    EXPECT_GE(rules.StringTable().NodeCount(), 2u);
}

TEST(DictionaryMarkup, KeysLinkBackAndScriptableKeysGetForeignTags) {
    Dictionary d(
        "<idx:exclude-keys value=\"of\"/><idx:compound-keys value=\"new\">old</idx:compound-keys>"
        "<idx:entry name=\"w\"><idx:orth value=\"city\"/>"
        "<idx:key name=\"places\" each-word=\"yes\" scriptable=\"yes\" style=\"italic\">City of New York</idx:key>"
        "<idx:key type=\"topics\" value=\"town\"/><key>plain</key></idx:entry>");
    bookdb::IndexBuilder& words = *d.Named("w");
    const int32_t city = Dictionary::Entry(words, "city");
    bookdb::IndexBuilder* places = d.KeyIndex("places");
    bookdb::IndexBuilder* topics = d.KeyIndex("topics");
    ASSERT_TRUE(places && topics);
    EXPECT_EQ(places->EntryCount(), 2u);
    const int32_t cityKey = Dictionary::Entry(*places, "city"), newYork = Dictionary::Entry(*places, "new york");
    ASSERT_GE(newYork, 0);
    EXPECT_EQ(Dictionary::Links(*places, 37, cityKey), std::vector<uint32_t>{uint32_t(city)});
    EXPECT_EQ(Dictionary::Links(*places, 37, newYork), std::vector<uint32_t>{uint32_t(city)});
    EXPECT_EQ(Dictionary::Links(words, 53, city), (std::vector<uint32_t>{uint32_t(cityKey), uint32_t(newYork)}));
    EXPECT_EQ(places->Entry(newYork)->style, 2u) << "style on the last key added";
    EXPECT_EQ(places->Entry(cityKey)->style, 0u);
    EXPECT_EQ(Dictionary::Links(*topics, 37, Dictionary::Entry(*topics, "town")), std::vector<uint32_t>{uint32_t(city)});
    // Key elements leave the text, their text stays.
    EXPECT_EQ(d.text.find("key"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("plain"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("City of New York"), std::string::npos) << d.text;
}

TEST(DictionaryMarkup, ReservedKeyNameSkipsTheRestOfTheEntry) {
    Dictionary d(
        "<idx:entry id=\"e1\"><idx:orth value=\"a\"/><idx:short>s</idx:short><idx:key name=\"orth\" value=\"k\"/>"
        "<idx:subentry name=\"sub\">x</idx:subentry><idx:string name=\"st\" value=\"v\"/></idx:entry>");
    EXPECT_EQ(d.Count(kError199), 1);
    bookdb::IndexBuilder& words = *d.Named("");
    const int32_t a = Dictionary::Entry(words, "a");
    ASSERT_GE(a, 0) << "the headword stays";
    const bookdb::IndexEntryRecord* record = words.Entry(a);
    for (uint32_t tag : {6u, 8u, 69u, 70u}) EXPECT_TRUE(words.TagValues(a, tag).empty()) << tag;
    EXPECT_EQ(record->masks[2], 0u) << "no property tags";
    EXPECT_LT(d.Set().EntryIds().Find(U(std::string("e1")), 2), 0) << "no id";
}

TEST(DictionaryMarkup, StringNamedLikeAKeyFailsAfterTheKeys) {
    Dictionary d(
        "<idx:entry id=\"e1\" scriptable=\"yes\"><idx:orth value=\"a\"/><idx:key name=\"note\" value=\"k\"/>"
        "<idx:subentry name=\"sub\">x</idx:subentry><idx:string name=\"note\" value=\"v\"/></idx:entry>");
    EXPECT_EQ(d.Count(kError199), 1);
    bookdb::IndexBuilder& words = *d.Named("");
    const int32_t a = Dictionary::Entry(words, "a");
    ASSERT_GE(a, 0);
    EXPECT_EQ(d.KeyIndex("note")->EntryCount(), 1u) << "the key came first";
    // The sub-entry, the scriptable span and the id are still recorded.
    const std::vector<uint32_t> start = words.TagValues(a, 1);
    ASSERT_EQ(start.size(), 1u);
    const std::vector<uint32_t> offset = words.TagValues(a, 69);
    ASSERT_EQ(offset.size(), 1u);
    EXPECT_EQ(d.text[start[0] + offset[0]], 'x');
    EXPECT_EQ(words.TagValues(a, 2), std::vector<uint32_t>{1u}) << "scriptable entry's length";
    ASSERT_EQ(d.Set().Spans().Size(), 1u);
    EXPECT_EQ(d.Set().Spans().Get(0)->start, int32_t(start[0]));
    const int32_t id = d.Set().EntryIds().Find(U(std::string("e1")), 2);
    ASSERT_GE(id, 0);
    EXPECT_TRUE(d.Set().EntryIds().RecordAt(id)->defined);
}

TEST(DictionaryMarkup, InconsistentExactKeysReportedOnce) {
    Dictionary d(
        "<idx:entry><idx:orth value=\"a\"/><idx:key name=\"k\" exact=\"yes\" value=\"A\"/></idx:entry>"
        "<idx:entry><idx:orth value=\"b\"/><idx:key name=\"k\" value=\"b\"/></idx:entry>"
        "<idx:entry><idx:orth value=\"c\"/><idx:key name=\"k\" value=\"c\"/></idx:entry>"
        "<idx:entry><idx:orth value=\"d\"/><idx:key name=\"j\" value=\"d\"/><idx:key name=\"j\" exact=\"yes\" "
        "value=\"e\"/></idx:entry>");
    EXPECT_EQ(d.Count(kError207), 1) << "later inconsistencies add nothing while 207 is the last error";
    EXPECT_TRUE(d.KeyIndex("k")->IsExact());
    EXPECT_EQ(d.KeyIndex("k")->EntryCount(), 3u) << "processing goes on";
}

TEST(DictionaryMarkup, EntryHrefTakesAnEarlierFilesStart) {
    Dictionary d({{"first.html", "<p>first file</p>"},
                  {"second.html",
                   "<p>second</p><idx:entry href=\"first.html#x\"><idx:orth value=\"one\"/>t</idx:entry>"
                   "<idx:entry href=\"third.html\"><idx:orth value=\"two\"/>u</idx:entry>"},
                  {"third.html", "<p>third</p>"}});
    bookdb::IndexBuilder& words = *d.Named("");
    EXPECT_EQ(words.TagValues(Dictionary::Entry(words, "one"), 1), std::vector<uint32_t>{d.fileStarts[0]});
    // A file not converted yet has no start anchor: the current position stays.
    const std::vector<uint32_t> two = words.TagValues(Dictionary::Entry(words, "two"), 1);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(d.text[two[0]], 'u');
}

TEST(DictionaryMarkup, EntriesLandInTheIndexNamedByNameOrType) {
    Dictionary d(
        "<idx:entry name=\"n\" type=\"t\"><idx:orth value=\"a\"/></idx:entry>"
        "<idx:entry type=\"t\"><idx:orth value=\"b\"/></idx:entry>"
        "<idx:entry><idx:orth value=\"c\"/></idx:entry>");
    ASSERT_EQ(d.Set().IndexCount(), 3u);
    EXPECT_EQ(Dictionary::Entry(*d.Named("n"), "a"), 0);
    EXPECT_EQ(Dictionary::Entry(*d.Named("t"), "b"), 0);
    EXPECT_EQ(Dictionary::Entry(*d.Named(""), "c"), 0);
}

TEST(DictionaryMarkup, NestedEntriesOwnTheirParts) {
    // The inner sub-entry and short part belong to the inner entry; the
    // outer entry has a short part of its own: error 195.
    Dictionary d(
        "<idx:entry><idx:orth value=\"outer\"/><idx:entry><idx:orth value=\"inner\"/>"
        "<idx:subentry name=\"s\">sub</idx:subentry><idx:short>in</idx:short></idx:entry> tail</idx:entry>"
        "<idx:entry><idx:orth value=\"solo\"/><idx:short>a</idx:short><idx:entry><idx:orth value=\"in2\"/></idx:entry>"
        "</idx:entry>");
    EXPECT_EQ(d.Count("Error(rovaze): nested entries"), 1);
    bookdb::IndexBuilder& words = *d.Named("");
    const int32_t outer = Dictionary::Entry(words, "outer"), inner = Dictionary::Entry(words, "inner");
    EXPECT_TRUE(words.TagValues(outer, 69).empty());
    EXPECT_EQ(words.TagValues(inner, 69).size(), 1u);
    EXPECT_TRUE(words.TagValues(outer, 6).empty() && words.TagValues(outer, 8).empty());
    EXPECT_FALSE(words.TagValues(inner, 6).empty() && words.TagValues(inner, 8).empty());
}

TEST(DictionaryMarkup, ShortPartWithoutTextSetsNoTag) {
    Dictionary d("<idx:entry><idx:orth value=\"a\"/>x<idx:short/> y</idx:entry>");
    bookdb::IndexBuilder& words = *d.Named("");
    const int32_t a = Dictionary::Entry(words, "a");
    EXPECT_TRUE(words.TagValues(a, 6).empty());
    EXPECT_TRUE(words.TagValues(a, 8).empty());
}

TEST(DictionaryMarkup, ExternalSubentriesAndEntryIds) {
    Dictionary d(
        "<idx:entry id=\"t\"><idx:orth value=\"tree\"/></idx:entry>"
        "<idx:entry id=\"t\"><idx:orth value=\"twice\"/></idx:entry>"
        "<idx:ext-subentry name=\"oak\" extends=\"t\" scriptable=\"yes\">an oak</idx:ext-subentry>"
        "<idx:ext-subentry name=\"elm\" extends=\"t\">elm</idx:ext-subentry>"
        "<idx:ext-subentry extends=\"t\">no name</idx:ext-subentry>"
        "<idx:ext-subentry name=\"x\">no target</idx:ext-subentry>");
    EXPECT_EQ(d.Count("Error(rovaze): Two <idx:entry> tags cannot have the same id."), 1);
    EXPECT_EQ(d.Count("Error(rovaze): Unnamed subentry"), 1);
    EXPECT_EQ(d.Count("Error(rovaze): Mandatory \"extends\" attribute missing."), 1);
    const int32_t id = d.Set().EntryIds().Find(U(std::string("t")), 1);
    ASSERT_GE(id, 0);
    const bookdb::EntryIdTable::Record& record = *d.Set().EntryIds().RecordAt(id);
    ASSERT_EQ(record.references.size(), 2u);
    const bookdb::EntryIdTable::Reference& oak = record.references[0];
    EXPECT_EQ(d.text.substr(size_t(oak.start), size_t(oak.length)), "an oak");
    EXPECT_EQ(record.references[1].length, -1) << "not scriptable: no end";
    EXPECT_EQ(d.text.find("ext-subentry"), std::string::npos);
    EXPECT_NE(d.text.find("no target"), std::string::npos);
}

// Deep and wide entries: every walk is iterative and each node is visited
// once per walk.
TEST(DictionaryMarkup, DeepAndManyNestedEntriesConvertQuickly) {
    const auto started = std::chrono::steady_clock::now();
    std::string deep = "<idx:entry><idx:orth value=\"deep\"/>";
    for (int i = 0; i < 100000; ++i) deep += "<span>";
    deep += "<idx:short>bottom</idx:short>";
    for (int i = 0; i < 100000; ++i) deep += "</span>";
    deep += "</idx:entry>";
    std::string nested = "<idx:entry><idx:orth value=\"top\"/>";
    for (int i = 0; i < 10000; ++i) nested += "<idx:entry><idx:orth value=\"n" + std::to_string(i) + "\"/>";
    for (int i = 0; i < 10000; ++i) nested += "</idx:entry>";
    nested += "</idx:entry>";
    Dictionary d({{"deep.html", deep}, {"nested.html", nested}});
    bookdb::IndexBuilder& words = *d.Named("");
    EXPECT_EQ(words.EntryCount(), 10002u);
    const int32_t bottom = Dictionary::Entry(words, "deep");
    EXPECT_FALSE(words.TagValues(bottom, 8).empty());
    EXPECT_NE(d.text.find("bottom"), std::string::npos);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 60.0);
}

}  // namespace

namespace {

// Without an index set the entries stay in the text; the parts and keys
// are dropped all the same, their text kept.
TEST(DictionaryMarkup, WithoutIndexSetOnlyThePartsLeaveTheText) {
    ScratchFolder folder;
    const std::string path = folder.Write(
        "a.html", "<html><body><idx:entry><idx:orth>a</idx:orth> b <key>k</key> <idx:short>s</idx:short></idx:entry>"
                  "<idx:exclude-keys value=\"x\">e</idx:exclude-keys></body></html>");
    converttest::Conversion c;
    const std::string stream = c.Convert(path);
    EXPECT_TRUE(c.converted);
    EXPECT_NE(stream.find("<idx:entry>a b k s</idx:entry>"), std::string::npos) << stream;
    EXPECT_NE(stream.find("<idx:exclude-keys value=\"x\">e</idx:exclude-keys>"), std::string::npos) << stream;
}

}  // namespace
