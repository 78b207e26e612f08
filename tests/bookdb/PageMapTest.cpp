/*
 * Feeds hand-made page lists to the page map code and compares the ranges, positions and bytes
 * that come out with values worked out by hand. The first tests take the stages one at a time: a
 * label gets a kind and a value, labelled positions are compressed into ranges, and ranges become
 * a section's JSON text. The middle tests read page lists from XML, both from a finished tree and
 * straight from a file, and expect the same pages. The last ones run the whole path: sources are
 * added to a map, Build resolves their targets through an anchor list filled beforehand, and the
 * sections are read back from the written body or from memory.
 */
#include "bookdb/PageMap.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "bookdb/BigEndian.h"
#include "core/FileHandle.h"
#include "markup/XmlParser.h"
#include "support/ScratchFolder.h"

namespace {

using bookdb::ResolvedPage;
using core::String;

String Utf8(const char* text) { return String(text, 65001); }

// Converts a copy, since the argument is const and the conversion works in place. The null test
// matters because std::string must not be built from a null pointer, even with length 0.
std::string Narrow(const String& text) {
    String copy(text);
    copy.ConvertToCodePage(65001);
    return std::string(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length()));
}

// A parse failure is recorded but does not stop the test, because a function that returns a value
// cannot use the ASSERT macros. The caller then goes on with whatever the reader left in the
// value.
Json::Value ParseJson(const String& text) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(Narrow(text), value));
    return value;
}

// The table marks the edge between roman and custom labels: "XIII" is roman 13 while "XIIII" is
// custom, and "MM" counts as custom although "MCMXC" is read as 1990. Custom and empty labels have
// the value 0.
TEST(PageMapTest, ClassifiesLabelsAndReadsTheirValues) {
    struct Case {
        const char* label;
        int32_t kind;
        uint32_t value;
    } cases[] = {
        {"", bookdb::kPageLabelEmpty, 0},  {"12", bookdb::kPageLabelArabic, 12},
        {"007", bookdb::kPageLabelArabic, 7}, {"iv", bookdb::kPageLabelRoman, 4},
        {"xiv", bookdb::kPageLabelRoman, 14}, {"MCMXC", bookdb::kPageLabelRoman, 1990},
        {"XIII", bookdb::kPageLabelRoman, 13}, {"XIIII", bookdb::kPageLabelCustom, 0},
        {"MM", bookdb::kPageLabelCustom, 0},  {"VV", bookdb::kPageLabelCustom, 0},
        {"A-3", bookdb::kPageLabelCustom, 0}, {"1a", bookdb::kPageLabelCustom, 0},
    };
    // PageLabelValue gets the expected kind from the table, not the one just computed, so a wrong
    // classification does not also show up as a wrong value.
    for (const Case& c : cases) {
        const String label = Utf8(c.label);
        EXPECT_EQ(bookdb::ClassifyPageLabel(label), c.kind) << c.label;
        EXPECT_EQ(bookdb::PageLabelValue(c.kind, label), c.value) << c.label;
    }
}

// Turns (label, position) pairs into range text by the same two calls for each test:
// BuildPageRanges fills the positions and the ranges, and FormatPageRanges prints the ranges. The
// order list holds the indexes that PushBack returned, so the pages are visited as listed.
// Positions are appended to positionsOut, which is why a caller that uses one vector twice clears
// it in between.
String Ranges(const std::vector<std::pair<const char*, uint32_t>>& labels, std::vector<uint32_t>* positionsOut = nullptr) {
    core::Storage<ResolvedPage> pages;
    core::Storage<uint32_t> order;
    for (const auto& [label, position] : labels) {
        ResolvedPage page;
        page.label = Utf8(label);
        page.position = position;
        order.PushBack(pages.PushBack(page));
    }
    core::Storage<uint32_t> positions;
    core::Storage<bookdb::PageMapRange> ranges;
    bookdb::BuildPageRanges(pages, order, positions, ranges);
    if (positionsOut)
        for (uint32_t i = 0; i < positions.Size(); ++i) positionsOut->push_back(*positions.Get(i));
    return bookdb::FormatPageRanges(ranges);
}

// A range prints as (number of its first page counted from 1, kind, start). In the first row the
// labels i to iv are pages 1 to 4, so "1" opens the arabic range at 5 and "A" the custom one at 8.
// Roman and arabic ranges give just their first value and count up from it, while a custom range
// has to spell out its labels, joined by "|".
TEST(PageMapTest, CompressesLabelsIntoRanges) {
    struct Case {
        std::vector<std::pair<const char*, uint32_t>> pages;
        const char* expected;
    } cases[] = {
        {{{"i", 0}, {"ii", 5}, {"iii", 9}, {"iv", 20}, {"1", 30}, {"2", 40}, {"3", 50}, {"A", 60}, {"B", 70}},
         "(1,r,1),(5,a,1),(8,c,A|B)"},
        {{{"1", 0}, {"2", 10}, {"5", 20}}, "(1,a,1),(3,a,5)"},  // a gap starts a new range
        {{{"A", 0}, {"B", 10}, {"C", 20}, {"D", 30}}, "(1,c,A|B|C|D)"},
        {{{"C", 0}, {"D", 10}}, "(1,r,100),(2,r,500)"},  // without letters before, C is roman
        {{{"x", 0}, {"3", 10}, {"4", 20}}, "(1,r,10),(2,a,3)"},
    };
    // The row of C and D yields two ranges because they are read as 100 and 500, which do not
    // follow each other. In the row before it the same letters come after A and B and stay in that
    // custom range.
    for (const Case& c : cases) EXPECT_EQ(Narrow(Ranges(c.pages)), c.expected) << c.expected;
}

TEST(PageMapTest, DropsRepeatedPositionsAndEmptyLabels) {
    std::vector<uint32_t> positions;
    // The first page at a position wins: "2" at 0 is dropped in favour of "1", and the page
    // without label at 10 goes too. What is left is 1, 2, 3 at 0, 20, 30, which counts up without
    // a gap and so makes one range. Had the later page won, the labels would be 2, 2, 3.
    EXPECT_EQ(Narrow(Ranges({{"1", 0}, {"2", 0}, {"", 10}, {"2", 20}, {"3", 30}}, &positions)), "(1,a,1)");
    EXPECT_EQ(positions, (std::vector<uint32_t>{0, 20, 30}));
    // A first page without label keeps its position but starts no range.
    positions.clear();
    // The range starts at page 2 because the unlabelled page still takes number 1. Leaving its
    // position out would shift the page numbers of the ranges after it.
    EXPECT_EQ(Narrow(Ranges({{"", 0}, {"1", 10}, {"2", 20}}, &positions)), "(2,a,1)");
    EXPECT_EQ(positions, (std::vector<uint32_t>{0, 10, 20}));
}

// Checks a section as a whole: the JSON must survive a real parser, and the side fields must agree
// with the text and the positions.
TEST(PageMapTest, SectionJsonParsesToTheRanges) {
    bookdb::PageMap map;
    core::Storage<ResolvedPage> pages;
    core::Storage<uint32_t> order;
    // The last label holds a character outside ASCII and a "|" of its own. Both have to come
    // through the JSON unchanged.
    const char* labels[] = {"i", "ii", "1", "2", "Plate \xC3\xA9|1"};
    for (uint32_t i = 0; i < 5; ++i) {
        ResolvedPage page;
        page.label = Utf8(labels[i]);
        // Positions run from 0 to 4000, so the first build fits into 16 bits.
        page.position = i * 1000;
        order.PushBack(pages.PushBack(page));
    }
    bookdb::PageMapSection section;
    ASSERT_TRUE(map.BuildSection(section, pages, order));
    EXPECT_EQ(section.positionWidth, 16);
    EXPECT_EQ(section.positions.Size(), 5u);
    EXPECT_EQ(section.textLength, section.text.Length());
    const Json::Value json = ParseJson(section.text);
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(json["description"].asString(), "PageMap from source by quirepress");
    EXPECT_EQ(json["pageMap"].asString(), "(1,r,1),(3,a,1),(5,c,Plate \xC3\xA9|1)");

    // A page beyond 65535 needs 32-bit positions.
    pages.Get(4)->position = 70000;
    // The order list refers to pages by index, so changing the stored page is enough for the
    // second build. The same section object is filled again and must not keep its old width. The
    // width belongs to the section, so one large position widens the others as well.
    ASSERT_TRUE(map.BuildSection(section, pages, order));
    EXPECT_EQ(section.positionWidth, 32);
}

// The written section keeps its text length and its page count in 16-bit fields, as the body tests
// below read them. Here both are too large: 70,000 pages, and at least three characters for each
// label in the text. BuildSection has to refuse, because cut down to 16 bits the count would read
// as 4464.
TEST(PageMapTest, RefusesASectionWhoseLengthsWouldWrap) {
    bookdb::PageMap map;
    core::Storage<ResolvedPage> pages;
    core::Storage<uint32_t> order;
    for (uint32_t i = 0; i < 70000; ++i) {  // one custom range of 70,000 labels
        ResolvedPage page;
        page.label = Utf8("x-y");
        // Distinct positions keep the pages from being dropped as repeats, which would leave a
        // section small enough to pass.
        page.position = i;
        order.PushBack(pages.PushBack(page));
    }
    bookdb::PageMapSection section;
    EXPECT_FALSE(map.BuildSection(section, pages, order));
}

// The second pair puts a quote into the name and a line break into the value. Unescaped, either
// would make the text invalid JSON, so a successful parse that gives both back shows that names
// are escaped as well as values.
TEST(PageMapTest, HeaderPropertiesSerialiseAsStringMembers) {
    core::Storage<core::StringPair> pairs;
    pairs.PushBack(core::StringPair(Utf8("fileRevisionId"), Utf8("1")));
    pairs.PushBack(core::StringPair(String(u"quote\"d"), String(u"line\nbreak")));
    const Json::Value json = ParseJson(bookdb::SerializeProperties(pairs));
    EXPECT_EQ(json["fileRevisionId"].asString(), "1");
    EXPECT_EQ(json["quote\"d"].asString(), "line\nbreak");
}

// Builds <ncx><pageList><pageTarget>... or <page-map><page .../>... by hand.
uint32_t Element(markup::XmlParser& doc, uint32_t parent, const char16_t* name) {
    String prefix;
    return doc.AddElement(parent, String(name), prefix);
}

// Builds the trees in memory, so that the handlers are tested without the file reader. A page
// comes out as a pair of its label and its target, the target being resolved against the folder of
// the source document.
TEST(PageMapTest, HandlersReadTheirKindOfList) {
    const String source(u"/books/one/toc.ncx");
    {
        markup::XmlParser doc;
        // Parent 0 puts the element at the top of the document, and the index returned serves as
        // the parent of the next one.
        const uint32_t list = Element(doc, Element(doc, 0, u"ncx"), u"pageList");
        for (const char16_t* label : {u"1", u"2"}) {
            const uint32_t target = Element(doc, list, u"pageTarget");
            doc.AddText(Element(doc, Element(doc, target, u"navLabel"), u"text"), String(label));
            doc.SetAttributeValue(Element(doc, target, u"content"), String(u"src"), String(u"text/ch1.html#p1"),
                                  String(), false);
        }
        Element(doc, list, u"navPoint");  // not a page item
        bookdb::NcxPageListHandler handler;
        core::Storage<core::StringPair> pages;
        ASSERT_TRUE(bookdb::ReadPageList(handler, doc, source, pages));
        ASSERT_EQ(pages.Size(), 2u);
        EXPECT_EQ(Narrow(pages.Get(1)->first), "2");
        // "text/ch1.html#p1" is taken relative to /books/one/, the folder of toc.ncx, and keeps
        // its fragment, which the anchor lookup needs later.
        EXPECT_EQ(Narrow(pages.Get(1)->second), "/books/one/text/ch1.html#p1");
    }
    {
        markup::XmlParser doc;
        const uint32_t map = Element(doc, 0, u"page-map");
        const uint32_t page = Element(doc, map, u"page");
        doc.SetAttributeValue(page, String(u"name"), String(u"xi"), String(), false);
        doc.SetAttributeValue(page, String(u"href"), String(u"../two/a.html"), String(), false);
        Element(doc, map, u"page");  // no attributes: ignored
        bookdb::PageMapFileHandler handler;
        core::Storage<core::StringPair> pages;
        ASSERT_TRUE(bookdb::ReadPageList(handler, doc, source, pages));
        ASSERT_EQ(pages.Size(), 1u);
        // The ".." is folded away: from /books/one/ the target "../two/a.html" becomes
        // /books/two/a.html. Anchors are looked up by path, so a target left with its dots would
        // not compare equal to the plain path.
        EXPECT_EQ(Narrow(pages.Get(0)->second), "/books/two/a.html");
        // The NCX handler finds no list in a page-map document.
        bookdb::NcxPageListHandler ncx;
        core::Storage<core::StringPair> none;
        EXPECT_FALSE(bookdb::ReadPageList(ncx, doc, source, none));
    }
}

// A page list read from its file in one pass gives the pages of the whole
// tree, in order: only items of the first list of the first root (of a
// navigation document: of the first page-list "nav", wherever it is), items
// without label or target left out, nested ones not items, whether the
// text is closed or cut off.
TEST(PageMapTest, PageListFilesReadInOnePassAsTheirWholeTree) {
    testing_support::TmpdirFolder folder;
    // Leaves the pageTarget open on purpose. The caller writes the end tag, and can therefore nest
    // a second target inside or cut the text off before the element is closed.
    const auto target = [](const std::string& label, const std::string& src) {
        return "<pageTarget><navLabel><text>" + label + "</text></navLabel><content src=\"" + src + "\"/>";
    };
    // Three pages count here: 1, ii and 3. The navPoint lies outside the list, "nested" sits
    // inside another item, one target has no content element, and "other" belongs to a second
    // list.
    const std::string ncx = "<?xml version=\"1.0\"?>\n<ncx><navMap><navPoint><content src=\"x.html\"/></navPoint>"
                            "</navMap>\n<pageList>" +
                            target("1", "a.html#p1") + "</pageTarget>" + target("ii", "a.html#p2") +
                            target("nested", "a.html#n") + "</pageTarget></pageTarget>" +
                            "<pageTarget><navLabel><text>no target</text></navLabel></pageTarget>" +
                            target("3", "b.html") + "</pageTarget></pageList><pageList>" + target("other", "c.html") +
                            "</pageTarget></pageList></ncx>";
    // A navigation document's page list: the first "nav" of that type
    // wherever it stands, its first "ol", that list's own items.
    const std::string pages = "<nav epub:type=\"page-list\"><ol><li><a href=\"a.html#p1\">1</a></li>"
                              "<li><a href=\"a.html#p2\"> <b>ii</b>\n</a>"
                              "<ol><li><a href=\"x.html\">in</a></li></ol></li>"
                              "<li><span>3</span></li><li><a href=\"b.html\">4</a></li></ol>"
                              "<ol><li><a href=\"c.html\">second list</a></li></ol></nav>";
    // The table of contents comes first, so taking the first nav of whatever type would give the
    // page "T". The div stays open, which places the page list that follows deeper than the body's
    // own children.
    const std::string html = "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
                             "<body><nav epub:type=\"toc\"><ol><li><a href=\"t.html\">T</a></li></ol></nav><div>";
    enum Kind { kNcx, kFile, kNav };
    struct Case {
        const char* what;
        std::string text;
        Kind kind;
        uint32_t pages;
    };
    // The last number of a case is the count of pages both readers must give. The first cut falls
    // after the content of page 3 but before its end tag, and the page still counts. In the
    // page-map, page "in" is nested inside another element and page 2 has no target, which leaves
    // 1 and 3, the latter never closed.
    const std::vector<Case> cases = {
        {"closed", ncx, kNcx, 3},
        {"cut off", ncx.substr(0, ncx.find("</pageTarget></pageList>")), kNcx, 3},
        {"the first root only", "<ncx/>" + ncx, kNcx, 0},
        {"no list", "<ncx><navMap/></ncx>", kNcx, 0},
        {"the list's name in other cases", "<ncx><PAGELIST>" + target("4", "a.html") + "</pageTarget></pagelist></ncx>",
         kNcx, 1},
        {"a page-map", "<page-map><page name=\"1\" href=\"a.html\"/><x><page name=\"in\" href=\"b.html\"/></x>"
                       "<page name=\"2\"/><page name=\"3\" href=\"c.html#z\"></page-map>",
         kFile, 2},
        {"a navigation document", html + pages + "</div>" + pages + "</body></html>", kNav, 3},
        {"a navigation document cut off", html + pages.substr(0, pages.find("<li><span>")), kNav, 2},
        {"a page list by its role",
         html + "<nav role=\"doc-pagelist\"><ol><li><a href=\"a.html\">1</a></li></ol></nav>", kNav, 1},
        {"no page list", html + "</div></body></html>", kNav, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        folder.Write("list.xml", c.text);
        const String path(folder.Path("list.xml").c_str(), 65001);
        // The handlers are made anew for each case, so nothing carries over from one text to the
        // next. Within a case, one handler serves both readers in turn, so ReadPageList must not
        // depend on what LoadPageList left behind in it.
        bookdb::NcxPageListHandler ncxHandler;
        bookdb::PageMapFileHandler fileHandler;
        bookdb::NavPageListHandler navHandler;
        // The casts give the branches of the conditional a common type. Without them the compiler
        // finds none among the three handler classes.
        bookdb::PageListHandler& handler = c.kind == kNcx    ? static_cast<bookdb::PageListHandler&>(ncxHandler)
                                           : c.kind == kFile ? static_cast<bookdb::PageListHandler&>(fileHandler)
                                                             : navHandler;
        core::Storage<core::StringPair> streamed;
        const bool found = bookdb::LoadPageList(handler, path, streamed);
        markup::XmlParser whole;
        whole.LoadFile(path);
        core::Storage<core::StringPair> read;
        // The two readers must also agree on whether there was a list at all. Comparing them with
        // each other would miss a mistake they share, and the fixed page counts below guard
        // against that.
        EXPECT_EQ(bookdb::ReadPageList(handler, whole, path, read), found);
        // The sizes are asserted before the loop, since it uses one index for both lists.
        ASSERT_EQ(streamed.Size(), c.pages);
        ASSERT_EQ(read.Size(), c.pages);
        for (uint32_t i = 0; i < read.Size(); ++i) {
            EXPECT_EQ(Narrow(streamed.Get(i)->first), Narrow(read.Get(i)->first));
            EXPECT_EQ(Narrow(streamed.Get(i)->second), Narrow(read.Get(i)->second));
        }
    }
}

// Anchors of files in one folder: (file, fragment, position).
struct AnchorAt {
    const char* file;
    const char* fragment;
    uint32_t position;
};
// The folder must end with a slash, because the file name is appended directly. A failed ASSERT
// leaves this helper but not the test that called it.
void AddAnchors(bookdb::AnchorList& anchors, const std::string& folder, std::initializer_list<AnchorAt> list) {
    for (const AnchorAt& a : list)
        ASSERT_TRUE(anchors.Add(Utf8((folder + a.file).c_str()), Utf8(a.fragment), a.position, true));
}

// The PAGE body the map writes, read back from a file in the folder.
std::string WrittenBody(bookdb::PageMap& map, const testing_support::TmpdirFolder& folder) {
    {
        // The inner block ends the life of the handle before the same file is opened for reading.
        // The check is an EXPECT because the function returns a string.
        core::FileHandle body(Utf8(folder.Path("body.bin").c_str()), core::kFlagsWriteCreate);
        EXPECT_TRUE(map.WriteBody(body));
    }
    return folder.Read("body.bin");
}

// An NCX page list and a page-map file, resolved through the anchors and
// written as the PAGE body.
TEST(PageMapTest, BuildsAndWritesOneSectionPerSource) {
    testing_support::TmpdirFolder folder;
    // The extension is in capitals, and the file still has to be read as an NCX. Page ii points to
    // "A.html#P2" while the anchor is "p2" in a.html, so the lookup must ignore case. Page 2 has
    // no anchor and drops out, and the second "Map" repeats a position.
    folder.Write("toc.NCX",
                 "<?xml version=\"1.0\"?><ncx><navMap/><pageList>"
                 "<pageTarget><navLabel><text>i</text></navLabel><content src=\"text/a.html#p1\"/></pageTarget>"
                 "<pageTarget><navLabel><text>ii</text></navLabel><content src=\"text/A.html#P2\"/></pageTarget>"
                 "<pageTarget><navLabel><text>1</text></navLabel><content src=\"text/b.html#p3\"/></pageTarget>"
                 "<pageTarget><navLabel><text>2</text></navLabel><content src=\"text/b.html#nowhere\"/></pageTarget>"
                 "<pageTarget><navLabel><text>3</text></navLabel><content src=\"text/b.html\"/></pageTarget>"
                 "<pageTarget><navLabel><text>Map</text></navLabel><content src=\"text/c.html#m\"/></pageTarget>"
                 "<pageTarget><navLabel><text>Map</text></navLabel><content src=\"text/c.html#m\"/></pageTarget>"
                 "</pageList></ncx>");
    folder.Write("pages.xml",
                 "<page-map><page name=\"7\" href=\"text/c.html#m\"/><page name=\"8\" href=\"text/c.html#far\"/>"
                 "</page-map>");
    folder.Write("broken.xml", "<other><page name=\"1\" href=\"text/a.html#p1\"/></other>");
    bookdb::AnchorList anchors;
    // The anchors are added out of order, so the lookup may not rely on the order of the calls.
    // The one with an empty fragment stands for the file itself and answers the target
    // "text/b.html".
    AddAnchors(anchors, folder.Path("text/"),
               {{"c.html", "m", 900}, {"b.html", "", 500}, {"a.html", "p2", 100}, {"a.html", "p1", 0},
                {"b.html", "p3", 400}, {"c.html", "far", 70000}});

    bookdb::PageMap map;
    map.AddSource(Utf8(folder.Path("toc.NCX").c_str()));
    // A missing file and one with a foreign root element give no section, but they do not make
    // Build fail or disturb the sources after them.
    map.AddSource(Utf8(folder.Path("missing.xml").c_str()));
    map.AddSource(Utf8(folder.Path("broken.xml").c_str()));
    map.AddSource(Utf8(folder.Path("pages.xml").c_str()));
    ASSERT_TRUE(map.Build(anchors));
    ASSERT_EQ(map.SectionCount(), 2u);

    const std::string bytes = WrittenBody(map, folder);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(bookdb::GetBig16(b), 1u);
    // Asserted before going on, because the fixed offsets below hold for two sections: the table
    // of 32-bit section offsets starts at 4, so the length of the header text follows at 4 + 4 * 2
    // = 12 and the text itself at 16.
    ASSERT_EQ(bookdb::GetBig16(b + 2), 2u);
    const uint32_t headerLength = bookdb::GetBig32(b + 12);
    EXPECT_EQ(ParseJson(Utf8(bytes.substr(16, headerLength).c_str()))["fileRevisionId"].asString(), "1");
    // Offsets count from the start of the body, which is offset 8 of the record.
    uint32_t offset = 16 + headerLength;
    // With page 2 gone, 1 and 3 no longer follow each other, so 3 opens a range of its own as page
    // 4. The second source reaches 70000 and needs 32 bits, while the first stays at 16: the width
    // is chosen for each section separately.
    const struct {
        const char* ranges;
        uint32_t width;
        std::vector<uint32_t> positions;
    } expected[] = {
        {"(1,r,1),(3,a,1),(4,a,3),(5,c,Map)", 16, {0, 100, 400, 500, 900}},
        {"(1,a,7)", 32, {900, 70000}},
    };
    // Walks the sections with a running offset and compares it with the offset table. A section is
    // four 16-bit fields, then its JSON, then the positions.
    for (uint32_t s = 0; s < 2; ++s) {
        EXPECT_EQ(bookdb::GetBig32(b + 4 + 4 * s), offset) << s;
        const uint8_t* section = b + bookdb::GetBig32(b + 4 + 4 * s);
        EXPECT_EQ(bookdb::GetBig16(section), 1u);
        const uint32_t jsonLength = bookdb::GetBig16(section + 2), count = bookdb::GetBig16(section + 4);
        const uint32_t width = bookdb::GetBig16(section + 6);
        EXPECT_EQ(width, expected[s].width);
        const std::string json(reinterpret_cast<const char*>(section + 8), jsonLength);
        EXPECT_EQ(ParseJson(Utf8(json.c_str()))["pageMap"].asString(), expected[s].ranges);
        std::vector<uint32_t> positions;
        for (uint32_t i = 0; i < count; ++i) {
            // The width is in bits, so position i starts i * width / 8 bytes after the JSON: 2
            // bytes apart at 16 bits, 4 at 32.
            const uint8_t* p = section + 8 + jsonLength + i * width / 8;
            positions.push_back(width == 32 ? bookdb::GetBig32(p) : bookdb::GetBig16(p));
        }
        EXPECT_EQ(positions, expected[s].positions);
        offset += 8 + jsonLength + count * width / 8;
    }
    // The sections must fill the body exactly, with no padding between them and nothing after the
    // last. Their positions take 5 * 2 = 10 and 2 * 4 = 8 bytes.
    EXPECT_EQ(offset, bytes.size());
}

// Page targets whose fragments are written with percent escapes: each is
// looked up as written, then decoded ("%41" stays literal for an id that
// holds it; "100%" has no escape at all).
TEST(PageMapTest, FragmentsWithPercentEscapesFindTheIdsTheyDecodeTo) {
    testing_support::TmpdirFolder folder;
    folder.Write("pages.xml",
                 "<page-map><page name=\"1\" href=\"text/a.html#p%C3%A9\"/><page name=\"2\" href=\"text/a.html#x%41\"/>"
                 "<page name=\"3\" href=\"text/a.html#y%41\"/><page name=\"4\" href=\"text/a.html#100%\"/>"
                 "<page name=\"5\" href=\"text/a.html#z%41\"/></page-map>");
    const std::string text = folder.Path("text/");
    bookdb::AnchorList anchors;
    // Both "xA" and "x%41" exist, so page 2 shows which is tried first: the id as written gives
    // 200, the decoded one would give 300. For "y%41" just the decoded id exists, and "p%C3%A9"
    // decodes to the two bytes of one UTF-8 character.
    const std::pair<const char*, uint32_t> ids[] = {
        {"p\xC3\xA9", 100}, {"xA", 300}, {"x%41", 200}, {"yA", 400}, {"100%", 500}};
    for (const auto& [id, position] : ids) ASSERT_TRUE(anchors.Add(Utf8((text + "a.html").c_str()), Utf8(id), position, true));

    bookdb::PageMap map;
    map.AddSource(Utf8(folder.Path("pages.xml").c_str()));
    ASSERT_TRUE(map.Build(anchors));
    ASSERT_EQ(map.SectionCount(), 1u);
    const std::string bytes = WrittenBody(map, folder);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* section = b + bookdb::GetBig32(b + 4);
    const uint32_t jsonLength = bookdb::GetBig16(section + 2), count = bookdb::GetBig16(section + 4);
    // The loop below steps by two bytes, which is right for 16-bit positions alone.
    ASSERT_EQ(bookdb::GetBig16(section + 6), 16u);
    std::vector<uint32_t> positions;
    for (uint32_t i = 0; i < count; ++i) positions.push_back(bookdb::GetBig16(section + 8 + jsonLength + 2 * i));
    // Page 5 names "zA", which no anchor has: it is dropped.
    EXPECT_EQ(positions, (std::vector<uint32_t>{100, 200, 400, 500}));
}

// An EPUB 3 navigation document's page list: the first nav typed
// "page-list" (or with the role "doc-pagelist"), not the table of contents
// before it; labels are the links' whole text, references decoded and
// blanks collapsed; items without a link are skipped.
TEST(PageMapTest, NavigationDocumentsGiveTheirPageLists) {
    testing_support::TmpdirFolder folder;
    const std::string head =
        "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
        "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>N</title></head><body>";
    // The item with "&#50;" is page 2 and continues the range begun by page 1, which works only if
    // the reference is decoded before the label is classified. The tab in the last label collapses
    // to a single blank and gives "A & B". Picking the table of contents instead would yield the
    // label 9.
    folder.Write("nav.xhtml", head +
                                  "<nav epub:type=\"toc\"><ol><li><a href=\"text/c.html#m\">9</a></li></ol></nav>"
                                  "<section><nav epub:type=\"page-list\" hidden=\"\"><h2>Pages</h2><ol>"
                                  "<li><a href=\"text/a.html#p1\">i</a></li>"
                                  "<li><a href=\"text/a.html#p2\">\n <span>ii</span> </a></li>"
                                  "<li><a href=\"text/b.html#p3\">1</a></li><li><span>2</span></li>"
                                  "<li><a href=\"text/b.html\">&#50;</a></li>"
                                  "<li><a href=\"text/c.html#m\">A &amp;\tB</a></li></ol></nav></section>"
                                  "</body></html>");
    folder.Write("role.xhtml", head + "<nav role=\"doc-pagelist\"><ol><li><a href=\"text/c.html#far\">7</a></li>"
                                      "</ol></nav></body></html>");
    folder.Write("none.xhtml", head + "<nav epub:type=\"toc\"><ol><li><a href=\"text/a.html#p1\">1</a></li>"
                                      "</ol></nav></body></html>");
    bookdb::AnchorList anchors;
    AddAnchors(anchors, folder.Path("text/"),
               {{"a.html", "p1", 0}, {"a.html", "p2", 100}, {"b.html", "p3", 400}, {"b.html", "", 500},
                {"c.html", "m", 900}, {"c.html", "far", 1000}});

    bookdb::PageMap map;
    // The kind of source is fixed by the call that adds it, not found out from the file: nav.xhtml
    // is added both ways, and just this way gives pages. The file without a page list leaves no
    // empty section, so role.xhtml becomes section 1.
    map.AddNavigationSource(Utf8(folder.Path("nav.xhtml").c_str()));
    map.AddNavigationSource(Utf8(folder.Path("none.xhtml").c_str()));
    map.AddNavigationSource(Utf8(folder.Path("role.xhtml").c_str()));
    map.AddSource(Utf8(folder.Path("nav.xhtml").c_str()));  // read as a page-map file: nothing
    ASSERT_TRUE(map.Build(anchors));
    ASSERT_EQ(map.SectionCount(), 2u);
    const std::vector<std::string> expected = {"(1,r,1),(3,a,1),(5,c,A & B)", "(1,a,7)"};
    for (uint32_t s = 0; s < 2; ++s) {
        EXPECT_EQ(ParseJson(map.Section(s).text)["pageMap"].asString(), expected[s]) << s;
    }
    std::vector<uint32_t> positions;
    const core::Storage<uint32_t>& kept = map.Section(0).positions;
    for (uint32_t i = 0; i < kept.Size(); ++i) positions.push_back(*kept.Get(i));
    EXPECT_EQ(positions, (std::vector<uint32_t>{0, 100, 400, 500, 900}));
}

// Two ways to end up without pages: no source at all, and a source whose one page finds no anchor
// because the list is empty. Build answers false for both and leaves the same number in the
// status.
TEST(PageMapTest, NoSourceOrNoPageGivesNoPageMap) {
    bookdb::AnchorList anchors;
    bookdb::PageMap empty;
    EXPECT_FALSE(empty.Build(anchors));
    EXPECT_EQ(empty.Status().lastInfo, 85);
    testing_support::TmpdirFolder folder;
    folder.Write("pages.xml", "<page-map><page name=\"1\" href=\"a.html#x\"/></page-map>");
    bookdb::PageMap unresolved;
    unresolved.AddSource(Utf8(folder.Path("pages.xml").c_str()));
    EXPECT_FALSE(unresolved.Build(anchors));
    EXPECT_EQ(unresolved.Status().lastInfo, 85);
}

}  // namespace
