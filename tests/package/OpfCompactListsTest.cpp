// The package read with its manifest, spine and guide held as tables
// (OpfReader::SetCompactLists) answers every question as the package read
// whole does: the same reports, the same answers, the same edits of the
// spine; a package the tables cannot show is read whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/RecordingSink.h"
#include "package/OpfPackage.h"
#include "package/PackageTesting.h"
#include "support/ScratchFolder.h"

namespace {

using coretest::CapturedMessages;
using packagetest::FixturePath;
using packagetest::Package;
using packagetest::SimplePackage;
using packagetest::U;
using packagetest::Utf8;
using packagetest::Utf8List;
using testing_support::ScratchFolder;

// Everything a build asks of an opened package, in the order a build asks
// it, including the spine edits it makes.
std::vector<std::string> Answers(package::OpfPackage& package) {
    // Each answer becomes one line of text, and ExpectSameAnswers compares two such lists by
    // position. A query added here must therefore push the same lines whichever way the package
    // was read, and must name nothing that differs between the readings.
    std::vector<std::string> out;
    core::String id, href, mediaType, idref, linear, title, type, onclick;
    const int32_t items = package.CountManifestItems();
    out.push_back("items " + std::to_string(items));
    std::vector<std::string> ids;
    // The loop runs one index past the count, so the refusal is recorded too: with 2 items it asks
    // for 0, 1 and 2.
    for (int32_t i = 0; i <= items; ++i) {
        // The dash marks an output that the call left alone, which would otherwise look like one
        // it set to empty. The media type is not reset, so what an earlier call left in it is
        // compared as well.
        id = U("-");
        href = U("-");
        const bool found = package.GetManifestItem(i, id, href, mediaType);
        out.push_back("item " + std::to_string(found) + " " + Utf8(id) + " " + Utf8(href) + " " + Utf8(mediaType));
        if (found) ids.push_back(Utf8(id));
    }
    // Items asked out of order, then every id and some that are none.
    for (int32_t i : {2, 0, 1}) {
        // Nothing is reset here: when index 2 does not exist, the line shows what the failed call
        // did to the values of the last successful one.
        const bool found = package.GetManifestItem(i, id, href, mediaType);
        out.push_back("again " + std::to_string(found) + " " + Utf8(id) + " " + Utf8(href));
    }
    // Names the index walk may not have given. An item without a media type, such as "nomedia" in
    // the plain case, is not counted by index yet can be looked up, and "A" tests that ids
    // differing in letter case stay apart.
    ids.insert(ids.end(), {"", "missing", "A", "nomedia", "x"});
    for (const std::string& name : ids) {
        href = U("-");
        mediaType = U("-");
        const bool found = package.LookupManifestItem(U(name), href, mediaType);
        const uint32_t node = package.FindManifestNode(U(name));
        core::String itemTitle;
        // The title is read through the node to show that it stands for the right item. The node
        // number itself stays out of the answers, since the two readings hold different sets of
        // nodes.
        if (node != markup::kNoNode) package.GetAttributeValue(node, U("title"), itemTitle, true);
        out.push_back("lookup " + name + " " + std::to_string(found) + " " + Utf8(href) + " " + Utf8(mediaType) +
                      " node " + std::to_string(node != markup::kNoNode) + " " + Utf8(itemTitle));
    }
    // Run twice, before and after the move at the end, so both the order as read and the edited
    // order are compared.
    const auto spine = [&]() {
        out.push_back("spine " + std::to_string(package.CountSpineItems()));
        int32_t cursor = 0;
        while (true) {
            const int32_t before = cursor;
            // A dash still in idref after a failed call means no entry was read, which ends the
            // walk. An entry whose idref names no item also fails, but it moves the cursor and
            // writes idref, so it is listed and the walk goes on.
            idref = U("-");
            linear = U("-");
            const bool found = package.GetSpineItem(cursor, href, mediaType, &idref, &linear);
            // Past the last entry (the tree's cursor may pass what follows it).
            if (!found && (cursor == before || Utf8(idref) == "-")) break;
            // In the plain case the entry for "a" gives "  a=a.html text/html /no"; an entry that
            // names no item has "?" in place of the path and media type.
            out.push_back("  " + Utf8(idref) + (found ? "=" + Utf8(href) + " " + Utf8(mediaType) : "?") + " /" +
                          Utf8(linear));
        }
    };
    spine();
    const int32_t references = package.CountGuideReferences();
    out.push_back("guide " + std::to_string(references));
    for (int32_t i = 0; i <= references; ++i) {
        title = U("-");
        const bool found = package.GetGuideReference(i, title, href, type, onclick);
        out.push_back("  " + std::to_string(found) + " " + Utf8(title) + "|" + Utf8(href) + "|" + Utf8(type) + "|" +
                      Utf8(onclick));
    }
    // PackagesAnswerAsWhole writes toc='ncx' and page-map='pic' into the spine. In its plain case
    // these lead to "toc.ncx" and "p q.png"; where no item has such an id, the refusal is what
    // gets compared.
    for (const char* attribute : {"toc", "page-map"}) {
        href = U("-");
        out.push_back(std::string(attribute) + " " + std::to_string(package.GetSpineAttributeItem(U(attribute), href)) +
                      " " + Utf8(href));
    }
    for (const char16_t* word : {u"nav", u"cover-image"}) {
        href = U("-");
        out.push_back("property " + std::to_string(package.GetItemWithProperty(word, href)) + " " + Utf8(href));
    }
    // The type is asked for in lower case while the plain case writes its first letters in
    // capitals, so both readings must treat letter case alike.
    const uint32_t typed = package.FindManifestItemByType(U("zel-special-medicinteract-definitions"), mediaType, href);
    core::String target;
    // The && keeps the attribute from being asked of kNoNode when no item has the type.
    out.push_back("typed " + std::to_string(typed != markup::kNoNode) + " " + Utf8(href) + " " + Utf8(mediaType) +
                  " " + std::to_string(typed != markup::kNoNode &&
                                       package.GetAttributeValue(typed, U("merge-into"), target, true)) +
                  Utf8(target));
    core::Storage<core::String> paths{4}, types{4};
    package.ListResourceFiles(paths, types);
    // The folder is cut off to leave the file name. A path without a slash stays whole, because
    // npos + 1 wraps round to 0.
    for (const std::string& path : Utf8List(paths)) out.push_back("resource " + path.substr(path.rfind('/') + 1));
    package.ListAspPages(paths);
    for (const std::string& path : Utf8List(paths)) out.push_back("asp " + path.substr(path.rfind('/') + 1));
    core::Storage<core::StringPair> audio{4};
    package.ListSpineAudio(audio);
    for (uint32_t i = 0; i < audio.Size(); ++i)
        out.push_back("audio " + Utf8(audio.Get(i)->first) + " " + Utf8(audio.Get(i)->second));
    // The cover page moved to the end, then an id that no entry has.
    out.push_back("moved " + std::to_string(package.MoveSpineItemToEnd(U("a"))) + " " +
                  std::to_string(package.MoveSpineItemToEnd(U("none"))));
    // The move changes the package, so it comes after the other queries; anything asked below it
    // would see the edited spine.
    spine();
    return out;
}

// What one opening leaves behind, copied out as plain values because the package and the message
// capture end with Open.
struct Opened {
    bool opened = false;
    // Taken after opening, so it tells whether tables are really in use and not whether they were
    // asked for.
    bool compact = false;
    int32_t lastError = 0;
    std::vector<std::string> messages;
    // Stays empty when the package did not open.
    std::vector<std::string> answers;
};

// Each call opens a package of its own, since Answers edits the spine and a second round on the
// same object would start from the moved order.
Opened Open(const std::string& path, bool compact) {
    Opened result;
    CapturedMessages messages;
    package::OpfPackage package;
    package.SetCompactLists(compact);
    // The choice between tables and tree has to be made before this call, as it decides how the
    // file is read.
    result.opened = package.Open(U(path));
    result.compact = package.HasCompactLists();
    result.lastError = package.Status().lastError;
    if (result.opened) result.answers = Answers(package);
    // Collected after the queries, so reports made while answering are compared along with those
    // of the opening.
    result.messages = messages.All();
    return result;
}

// Opens the same file once each way and compares the results. Failures are EXPECTs, so one
// difference does not hide the others.
void ExpectSameAnswers(const std::string& path, bool compactExpected) {
    const Opened whole = Open(path, false);
    const Opened compact = Open(path, true);
    // If this opening used tables too, the comparison would set the tables against themselves.
    EXPECT_FALSE(whole.compact);
    // A package that fell back to the tree would pass the comparisons below without its tables
    // being tried, so the expected way of reading is checked by itself.
    EXPECT_EQ(compact.compact, compactExpected);
    EXPECT_EQ(compact.opened, whole.opened);
    EXPECT_EQ(compact.lastError, whole.lastError);
    EXPECT_EQ(compact.messages, whole.messages);
    // The first answer that differs.
    const size_t common = std::min(compact.answers.size(), whole.answers.size());
    size_t at = 0;
    while (at < common && compact.answers[at] == whole.answers[at]) ++at;
    // Only the first difference is printed, not two whole lists. With 5 and 7 answers whose first
    // 5 agree, at stops at 5, this line compares "" with "", and the size check below fails.
    EXPECT_EQ(at == common ? "" : compact.answers[at], at == common ? "" : whole.answers[at]) << "answer " << at;
    EXPECT_EQ(compact.answers.size(), whole.answers.size());
}

TEST(OpfCompactListsTest, FixturePackagesAnswerAsWhole) {
    for (const char* file : {"opf1/book.opf", "opf2/content.opf", "epub3/package.opf", "utf16/book.opf"}) {
        SCOPED_TRACE(file);
        // The EPUB 3 fixture has a collection, which only the tree shows.
        ExpectSameAnswers(FixturePath(file), std::string(file) != "epub3/package.opf");
    }
}

TEST(OpfCompactListsTest, PackagesAnswerAsWhole) {
    // The references differ in what they lack (href, type, onclick), and a comment and loose text
    // stand between them, so numbering and missing values are compared along with the decoding of
    // escapes.
    const std::string guide =
        "<guide><reference type='cover' title='C &amp; D' href='a.html#top'/>\n"
        "<reference type='text' title='No href'/><reference title='Only title' href='b%20c.html'/>"
        "<!-- a note --> text <reference type='toc' title='Last' href='b.html' onclick='go(&quot;x&quot;)'/></guide>";
    const struct {
        const char* name;
        std::string text;
        // Whether the tables can hold this package. With false it must be read whole even though
        // tables were asked for.
        bool compact;
    } cases[] = {
        {"plain",
         SimplePackage("<item id='a' href='a.html' media-type='text/html'/>\n"
                       "<item id='b' href='b.html' media-type='application/xhtml+xml' title='Bee'/>\n"
                       "<item id='nomedia' href='n.html'/>\n<item id='empty' href='e.html' media-type=''/>\n"
                       "<item id='track' href='t.mp3' media-type='audio/mpeg' title='Track &amp; one'/>\n"
                       "<item id='pic' href='p%20q.png' media-type='image/png' properties='cover-image'/>\n"
                       "<item id='nav' href='nav.xhtml' media-type='application/xhtml+xml' properties='nav'/>\n"
                       "<item id='asp' href='page.asp' media-type='text/asp'/>\n"
                       "<item id='ncx' href='toc.ncx' media-type='application/x-dtbncx+xml'/>\n"
                       "<item id='defs' href='d.xml' media-type='text/xml' "
                       "type='ZEL-special-medicinteract-definitions' merge-into='dict'/>\n"
                       "<item href='noid.html' media-type='text/html'/>",
                       "<itemref idref='track'/><itemref idref='a' linear='no'/>\n<itemref idref='nomedia'/>",
                       guide),
         true},
        // Ids that differ in letter case only: the spine lists both as one.
        {"case ids",
         SimplePackage("<item id='a' href='a.html' media-type='text/html'/><item id='A' href='b.html' "
                       "media-type='text/html'/><item id='c' href='c.html' media-type='text/html'/>",
                       "<itemref idref='A'/>"),
         true},
        // Two items of one id: the build engine judges it on the nodes.
        {"duplicate ids",
         SimplePackage("<item id='a' href='a.html' media-type='text/html'/><item id='a' href='b.html' "
                       "media-type='text/html'/>",
                       "<itemref idref='a'/>"),
         false},
        {"ids the engine decodes",
         SimplePackage("<item id='x&amp;y' href='a.html' media-type='text/html'/>", "<itemref idref='x&amp;y'/>"),
         false},
        // An item left open swallows the next: the tree's reading holds.
        {"unclosed item",
         SimplePackage("<item id='a' href='a.html' media-type='text/html'>\n<item id='b' href='b.html' "
                       "media-type='text/html'/>\n",
                       "<itemref idref='a'/><itemref idref='b'/>", guide),
         false},
        // The package's end tag makes the guide its child again.
        {"unclosed spine and guide",
         Package("<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:language>en</dc:language></metadata>"
                 "<manifest><item id='a' href='a.html' media-type='text/html'/></manifest><spine>"
                 "<itemref idref='a'/><guide><reference type='text' title='T' href='a.html'/>"),
         true},
        {"unclosed manifest",
         Package("<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:language>en</dc:language></metadata>"
                 "<manifest><item id='a' href='a.html' media-type='text/html'/><item id='b' href='b.html'"),
         false},
        {"unknown idref",
         SimplePackage("<item id='a' href='a.html' media-type='text/html'/>", "<itemref idref='a'/><itemref/>"),
         true},
        {"build step",
         SimplePackage("<item id='a' href='a.html' media-type='text/html' plugin-id='xmlmake'/>", "<itemref idref='a'/>"),
         false},
        {"two manifests",
         SimplePackage("<item id='a' href='a.html' media-type='text/html'/>", "<itemref idref='a'/>",
                       "<manifest><item id='b' href='b.html' media-type='text/html'/></manifest>"),
         false},
        {"other element in the spine",
         SimplePackage("<item id='a' href='a.html' media-type='text/html'/><item id='b' href='b.html' "
                       "media-type='text/html'/>",
                       "<itemref idref='a'/><note idref='b'/>"),
         false},
        {"empty sections",
         Package("<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:language>en</dc:language></metadata>"
                 "<manifest/><spine/><guide/>"),
         true},
        {"no manifest", Package("<metadata><dc-metadata/></metadata><spine/>"), true},
        {"prefixed elsewhere",
         Package("<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:language>en</dc:language></metadata>"
                 "<manifest xmlns:o='urn:other'><o:item id='a' href='a.html' media-type='text/html'/></manifest>"
                 "<spine><itemref idref='a'/></spine>"),
         false},
        {"attributes without values",
         SimplePackage("<item id='a' href='a.html' media-type='text/html' properties/><item id href='b.html' "
                       "media-type='text/html'/>",
                       "<itemref idref linear/>"),
         true},
    };
    // The cases share one folder, so their names, which are also the file names, must differ.
    ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        // The spine names the table of contents and a page map.
        const size_t spine = text.find("<spine>");
        // 7 is the length of "<spine>". Cases written with "<spine/>" do not match and keep a
        // spine without attributes.
        if (spine != std::string::npos) text.replace(spine, 7, "<spine toc='ncx' page-map='pic'>");
        ExpectSameAnswers(folder.Write(std::string(c.name) + ".opf", text), c.compact);
    }
}

// The other tests show that the answers agree; this one also shows that the tables really take the
// place of the nodes.
TEST(OpfCompactListsTest, LongListsLeaveFewNodes) {
    std::string items, spine, guide;
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        items += "<item id='d" + n + "' href='d" + n + ".html' media-type='text/html'/>\n";
        // Every document is listed in the spine. Opening appends unlisted ones, which would add to
        // the count expected below.
        spine += "<itemref idref='d" + n + "'/>\n";
        guide += "<reference type='text' title='R" + n + "' href='d" + n + ".html#a'/>\n";
    }
    ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Write("long.opf", SimplePackage(items, spine, "<guide>" + guide + "</guide>"));
    package::OpfPackage package;
    package.SetCompactLists(true);
    ASSERT_TRUE(package.Open(U(path)));
    EXPECT_TRUE(package.HasCompactLists());
    // The three lists hold 9000 elements, and a tree would need at least a node for each, so a
    // count under 64 means that none of the lists was kept as nodes.
    EXPECT_LT(package.NodeCount(), 64u);
    EXPECT_EQ(package.CountManifestItems(), 3000);
    EXPECT_EQ(package.CountSpineItems(), 3000);
    EXPECT_EQ(package.CountGuideReferences(), 3000);
    // Opens the file afresh both ways and compares the long lists in full: the index walk alone
    // gives 3001 lines and the lookups 3005, the found ids and the five fixed names.
    ExpectSameAnswers(path, true);
}

}  // namespace
