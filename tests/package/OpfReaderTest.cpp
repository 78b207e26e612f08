// The package reader: sections in both layouts, the opening checks,
// metadata, guide, spine and manifest answers, over a table of fixture
// packages and small packages written inline.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/RecordingSink.h"
#include "package/OpfPackage.h"
#include "package/OpfReader.h"
#include "package/PackageTesting.h"
#include "support/ScratchFolder.h"

namespace {

using coretest::CapturedMessages;
using packagetest::FixturePath;
using packagetest::SimplePackage;
using packagetest::U;
using packagetest::Utf8;
using packagetest::Utf8List;
using testing_support::ScratchFolder;

// Every spine entry as "idref=href" ("idref?" when it names no item).
std::vector<std::string> SpineEntries(package::OpfReader& reader) {
    std::vector<std::string> entries;
    core::String href, mediaType, idref;
    int32_t cursor = 0;
    for (int32_t n = reader.CountSpineItems(); n > 0; --n) {
        idref.MakeEmpty();
        const bool found = reader.GetSpineItem(cursor, href, mediaType, &idref);
        entries.push_back(Utf8(idref) + (found ? "=" + Utf8(href) : "?"));
    }
    return entries;
}

std::string DcText(package::OpfReader& reader, const char* name, int32_t occurrence = 0) {
    core::String out;
    return reader.GetMetadataTextWhere(U("dc"), U(name), out, occurrence) ? Utf8(out) : "<none>";
}

std::string XText(package::OpfReader& reader, const char* name) {
    core::String out;
    return reader.GetMetadataText(U(name), out) ? Utf8(out) : "<none>";
}

// The paths of the list with the fixture folder cut off.
std::vector<std::string> Relative(const core::Storage<core::String>& paths, const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& path : Utf8List(paths))
        out.push_back(path.compare(0, folder.size() + 1, folder + "/") == 0 ? path.substr(folder.size() + 1)
                                                                               : "outside:" + path);
    return out;
}

struct FixtureCase {
    const char* file;
    const char* title;
    const char* language;
    const char* databaseName;
    int32_t codePage;
    int32_t manifestCount;
    std::vector<std::string> spine;
    std::vector<std::string> resources;
};

TEST(OpfReaderTest, FixturePackagesOpenInEveryLayout) {
    const std::vector<FixtureCase> cases = {
        // The older layout under its own default namespace; an unprefixed
        // package element matches whatever default namespace is declared.
        // Unlisted documents follow in manifest order (a media type in
        // capitals still names a document); the style sheet, images, audio,
        // the NCX and the ASP page stay out. An item without media type is
        // not counted but the spine still finds it.
        {"opf1/book.opf", "Old Layout", "en-us", "OldBook", 65001, 10,
         {"ch1=chapter 1.html", "notype=notype.html", "track=audio/track#1.mp3", "ch2=C++.html",
          "bare=audio\\bare.take.wav", "later=later.html", "last=last.htm"},
         {"images/cover.jpg", "audio/track#1.mp3", "audio/bare.take.wav"}},
        // The newer layout with every element prefixed; a "manifest" of
        // another vocabulary after the real one changes nothing.
        {"opf2/content.opf", "Prefixed Package", "fr", "<none>", 65001, 4, {"text=text.xhtml"}, {"cover.png"}},
        // EPUB 3: the navigation document stays out of the spine ("navigation"
        // is another word), and the dictionary collection's own metadata does
        // not replace the package's.
        {"epub3/package.opf", "Dictionary Three", "de", "<none>", 65001, 6,
         {"a=a.xhtml", "b=b.xhtml", "idx=index.xhtml"},
         {"cover.jpg"}},
        // UTF-16 with a byte-order mark: escapes decode to UTF-8 bytes read
        // back as characters.
        {"utf16/book.opf", "Grüße aus Köln", "de-DE", "<none>", 65002, 2, {"kapitel=café eins.xhtml"},
         {"bilder/übersicht.png"}},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = FixturePath(c.file);
        const std::string folder = path.substr(0, path.rfind('/'));
        CapturedMessages messages;
        package::OpfPackage package;
        ASSERT_TRUE(package.Open(U(path)));
        EXPECT_TRUE(messages.All().empty()) << messages.All().front();
        EXPECT_EQ(package.PackageCodePage(), c.codePage);
        EXPECT_EQ(DcText(package, "Title"), c.title);
        EXPECT_EQ(DcText(package, "LANGUAGE"), c.language);
        EXPECT_EQ(XText(package, "DatabaseName"), c.databaseName);
        EXPECT_EQ(package.CountManifestItems(), c.manifestCount);
        EXPECT_EQ(SpineEntries(package), c.spine);
        EXPECT_EQ(package.CountSpineItems(), int32_t(c.spine.size()));
        core::Storage<core::String> paths, mediaTypes;
        ASSERT_TRUE(package.ListResourceFiles(paths, mediaTypes));
        EXPECT_EQ(Relative(paths, folder), c.resources);
        EXPECT_EQ(mediaTypes.Size(), paths.Size());
    }
}

TEST(OpfReaderTest, MetadataOfTheOlderLayout) {
    package::OpfPackage package;
    ASSERT_TRUE(package.Open(U(FixturePath("opf1/book.opf"))));
    // Only prefixed elements answer for "dc": the unprefixed Creator before
    // them is passed over.
    EXPECT_EQ(DcText(package, "Creator"), "Ann Author; Bob Writer");
    EXPECT_EQ(DcText(package, "Creator", 1), "<none>");
    core::String out;
    EXPECT_FALSE(package.GetMetadataTextWhere(U(""), U("Creator"), out));
    // An attribute condition, value compared ignoring case.
    const core::String scheme = U("scheme"), isbn = U("isbn");
    ASSERT_TRUE(package.GetMetadataTextWhere(U("DC"), U("identifier"), out, 0, &scheme, &isbn));
    EXPECT_EQ(Utf8(out), "978-0-00");
    EXPECT_EQ(DcText(package, "Subject"), "Fiction & more");
    ASSERT_TRUE(package.GetMetadataAttribute(U("dc"), U("subject"), U("basiccode"), out, 0));
    EXPECT_EQ(Utf8(out), "FIC000");
    EXPECT_FALSE(package.GetMetadataAttribute(U("dc"), U("subject"), U("basiccode"), out, 1));
    // The x-metadata section.
    EXPECT_EQ(XText(package, "EmbeddedCover"), "images/cover.jpg");
    ASSERT_TRUE(package.GetFirstMetadataAttribute(U("SRP"), U("Currency"), out));
    EXPECT_EQ(Utf8(out), "USD");
    EXPECT_EQ(XText(package, "Title"), "<none>");
    // "DatabaseName" inside dc-metadata is never read as the database name.
    EXPECT_EQ(XText(package, "DatabaseName"), "OldBook");
}

TEST(OpfReaderTest, GuideSpineAttributesAndAudio) {
    package::OpfPackage package;
    ASSERT_TRUE(package.Open(U(FixturePath("opf1/book.opf"))));
    ASSERT_EQ(package.CountGuideReferences(), 2);
    core::String title, href, type, onclick(u"left over");
    ASSERT_TRUE(package.GetGuideReference(0, title, href, type, onclick));
    EXPECT_EQ(Utf8(title), "Contents & more");
    EXPECT_EQ(Utf8(href), "chapter 1.html#toc");
    EXPECT_EQ(Utf8(type), "toc");
    EXPECT_EQ(Utf8(onclick), "");
    ASSERT_TRUE(package.GetGuideReference(1, title, href, type, onclick));
    EXPECT_EQ(Utf8(href), "C++.html");
    EXPECT_FALSE(package.GetGuideReference(2, title, href, type, onclick));

    ASSERT_TRUE(package.GetTocItem(href));
    EXPECT_EQ(Utf8(href), "toc.ncx");
    EXPECT_FALSE(package.GetPageMapItem(href));

    core::Storage<core::StringPair> audio;
    ASSERT_TRUE(package.ListSpineAudio(audio));
    ASSERT_EQ(audio.Size(), 2u);
    EXPECT_EQ(Utf8(audio.Get(0)->first), "audio/track#1.mp3");
    EXPECT_EQ(Utf8(audio.Get(0)->second), "First & Best");
    // Without a title: the file name without folder and extension.
    EXPECT_EQ(Utf8(audio.Get(1)->first), "audio\\bare.take.wav");
    EXPECT_EQ(Utf8(audio.Get(1)->second), "bare.take");

    core::Storage<core::String> pages;
    ASSERT_TRUE(package.ListAspPages(pages));
    ASSERT_EQ(pages.Size(), 1u);
    EXPECT_EQ(Utf8(*pages.Get(0)), FixturePath("opf1/page.asp"));

    // The linear value travels with its entry when it moves to the end.
    ASSERT_TRUE(package.MoveSpineItemToEnd(U("TRACK")));
    EXPECT_FALSE(package.MoveSpineItemToEnd(U("missing")));
    core::String mediaType, idref, linear;
    int32_t cursor = 0;
    std::vector<std::string> order;
    while (package.GetSpineItem(cursor, href, mediaType, &idref, &linear))
        order.push_back(Utf8(idref) + (linear.IsEmpty() ? "" : ":" + Utf8(linear)));
    EXPECT_EQ(order, (std::vector<std::string>{"ch1", "notype", "ch2", "bare", "later", "last", "track:no"}));
}

TEST(OpfReaderTest, ManifestQueriesOfThePrefixedLayout) {
    package::OpfPackage package;
    ASSERT_TRUE(package.Open(U(FixturePath("opf2/content.opf"))));
    core::String out, href, mediaType, id;
    ASSERT_TRUE(package.GetMetaContent(U("COVER"), out));
    EXPECT_EQ(Utf8(out), "cover-img");
    EXPECT_FALSE(package.GetMetaContent(U("thumbnail"), out));
    ASSERT_TRUE(package.LookupManifestItem(out, href, mediaType));
    EXPECT_EQ(Utf8(href), "cover.png");
    EXPECT_EQ(Utf8(mediaType), "image/png");
    // Ids compare byte for byte.
    EXPECT_FALSE(package.LookupManifestItem(U("Cover-Img"), href, mediaType));
    EXPECT_EQ(package.FindManifestNode(U("Cover-Img")), markup::kNoNode);

    const uint32_t drugs = package.FindManifestItemByType(U("ZEL-special-medicinteract-definitions"), mediaType, href);
    ASSERT_NE(drugs, markup::kNoNode);
    EXPECT_EQ(drugs, package.FindManifestNode(U("drugs")));
    EXPECT_EQ(Utf8(href), "drugs.xml");
    EXPECT_EQ(Utf8(mediaType), "text/xml");
    EXPECT_EQ(package.FindManifestItemByType(U("zel-special-medicinteract-interactions"), mediaType, href),
              markup::kNoNode);
    ASSERT_TRUE(package.GetSpineAttributeItem(U("page-map"), href));
    EXPECT_EQ(Utf8(href), "toc.ncx");

    // Items by index, in any order: the position cache never answers for
    // another index.
    std::vector<std::string> ids;
    for (int32_t index : {2, 0, 3, 1, 3, -1, 4}) {
        ids.push_back(package.GetManifestItem(index, id, href, mediaType) ? Utf8(id) : "-");
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"ncx", "text", "drugs", "cover-img", "drugs", "-", "-"}));
}

TEST(OpfReaderTest, PathsKeepThePlusAndDecodeEscapes) {
    ScratchFolder folder;
    const std::string path = folder.Write(
        "p.opf", SimplePackage("<item id='a' href='C++%20Notes.xhtml' media-type='application/xhtml+xml'/>"
                               "<item id='b' href='a+b%2Bc%25.png' media-type='image/png'/>",
                               "<itemref idref='a'/>",
                               "<guide><reference type='text' href='C++%20Notes.xhtml#p+1'/></guide>"));
    package::OpfPackage package;
    ASSERT_TRUE(package.Open(U(path)));
    core::String href, mediaType, id, title, type, onclick;
    ASSERT_TRUE(package.LookupManifestItem(U("a"), href, mediaType));
    EXPECT_EQ(Utf8(href), "C++ Notes.xhtml");
    ASSERT_TRUE(package.GetManifestItem(1, id, href, mediaType));
    EXPECT_EQ(Utf8(href), "a+b+c%.png");
    ASSERT_TRUE(package.GetGuideReference(0, title, href, type, onclick));
    EXPECT_EQ(Utf8(href), "C++ Notes.xhtml#p+1");
    core::Storage<core::String> paths, mediaTypes;
    ASSERT_TRUE(package.ListResourceFiles(paths, mediaTypes));
    EXPECT_EQ(Utf8List(paths), std::vector<std::string>{folder.Path("a+b+c%.png")});
}

// The package declared ISO-8859-1 (its bytes are written as they are).
std::string Latin1(std::string text) {
    const std::string from = "encoding=\"utf-8\"";
    text.replace(text.find(from), from.size(), "encoding=\"iso-8859-1\"");
    return text;
}

struct OpenCase {
    const char* name;
    std::string text;
    int32_t error;         // 0: the package opens
    const char* message;   // a part of the one message printed
    int32_t spineItems;    // after the failed check, -1 not looked at
};

TEST(OpfReaderTest, OpeningChecksReportOneErrorInTheirOrder) {
    const std::string dc = "<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>T</dc:title></metadata>";
    const std::vector<OpenCase> cases = {
        {"neither manifest nor spine", packagetest::Package("<metadata/>"), 170,
         "No MANIFEST tag found in opf file", -1},
        {"no spine", packagetest::Package(dc + "<manifest/>"), 171, "No SPINE tag found in opf file", -1},
        {"metadata without a dc child", packagetest::Package("<metadata><title>T</title></metadata><manifest/><spine/>"),
         172, "No DC-METADATA tag found in opf file", -1},
        {"no metadata at all", packagetest::Package("<manifest/><spine/>"), 172, "No DC-METADATA tag found", -1},
        // A dc-metadata section counts even without a dc element in it.
        {"empty dc-metadata", packagetest::Package("<metadata><dc-metadata/></metadata><manifest/><spine/>"), 0, "", -1},
        // A bound prefix other than dc does not make the newer layout.
        {"prefix of another name",
         packagetest::Package("<metadata xmlns:x='urn:x'><x:title>T</x:title></metadata><manifest/><spine/>"), 172,
         "No DC-METADATA", -1},
        // Ids are compared byte for byte: the entry names nothing. Appending
        // unlisted documents ignores case, so "ch" is not added either.
        {"idref differing in case",
         SimplePackage("<item id='ch' href='ch.html' media-type='text/html'/>", "<itemref idref='CH'/>"), 173,
         "the id in the spine does not match any item in the manifest: CH", 1},
        {"unknown idref",
         SimplePackage("<item id='ch' href='ch.html' media-type='text/html'/>",
                       "<itemref idref='ch'/><itemref idref='gone'/>"),
         173, "manifest: gone", 2},
        {"itemref without idref", SimplePackage("<item id='ch' href='ch.html' media-type='text/html'/>", "<itemref/>"),
         173, "manifest: ", 2},
        // A missing idref is the empty id, which an item may carry.
        {"itemref without idref and an item with an empty id",
         SimplePackage("<item id='' href='e.html' media-type='text/html'/>", "<itemref/>"), 0, "", -1},
        // Only itemrefs of the package are checked.
        {"unknown idref on an element of another namespace",
         SimplePackage("<item id='ch' href='ch.html' media-type='text/html'/>",
                       "<x:itemref xmlns:x='urn:x' idref='gone'/><itemref idref='ch'/>"),
         0, "", -1},
        // The documents are appended before the check, which still fails.
        {"unknown idref and unlisted documents",
         SimplePackage("<item id='a' href='a.html' media-type='text/html'/>"
                       "<item id='b' href='b.html' media-type='text/html'/>",
                       "<itemref idref='gone'/>"),
         173, "manifest: gone", 3},
        // Single-byte text compares byte for byte as well; appending folds
        // only ASCII letters, so the document joins the spine.
        {"single-byte package, idref differing in case", Latin1(SimplePackage(
             "<item id='\xE9t\xE9' href='a.html' media-type='text/html'/>", "<itemref idref='\xC9T\xC9'/>")),
         173, "manifest: ", 2},
        {"single-byte package, idref matching", Latin1(SimplePackage(
             "<item id='\xE9t\xE9' href='a.html' media-type='text/html'/>", "<itemref idref='\xE9t\xE9'/>")),
         0, "", -1},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const std::string path = folder.Write("p.opf", c.text);
        CapturedMessages messages;
        package::OpfPackage package;
        EXPECT_EQ(package.Open(U(path)), c.error == 0);
        EXPECT_EQ(package.Status().lastError, c.error);
        if (c.error == 0) {
            EXPECT_TRUE(messages.All().empty());
            continue;
        }
        ASSERT_EQ(messages.All().size(), 1u);
        EXPECT_NE(messages.All()[0].find(c.message), std::string::npos) << messages.All()[0];
        if (c.spineItems >= 0) {
            EXPECT_EQ(package.CountSpineItems(), c.spineItems);
        }
    }
}

TEST(OpfReaderTest, ReaderOpensWithoutCheckingTheSpine) {
    ScratchFolder folder;
    const std::string path =
        folder.Write("p.opf", SimplePackage("<item id='ch' href='ch.html' media-type='text/html'/>"
                                            "<item id='nav' href='nav.html' media-type='text/html' properties='nav'/>",
                                            "<itemref idref='gone'/><itemref idref='nav'/>"));
    package::OpfReader reader;
    ASSERT_TRUE(reader.Open(U(path)));
    // The unknown entry ends a walk; a spine that lists the navigation
    // document keeps it.
    EXPECT_EQ(SpineEntries(reader), (std::vector<std::string>{"gone?", "nav=nav.html", "ch=ch.html"}));
    EXPECT_FALSE(reader.CheckSpineIds());
    EXPECT_EQ(reader.Status().lastError, package::kUnknownSpineIdError);
}

TEST(OpfReaderTest, SharedIdsAndItemsWithoutId) {
    ScratchFolder folder;
    const std::string path = folder.Write(
        "p.opf", SimplePackage("<item id='dup' href='one.png' media-type='image/png'/>"
                               "<item id='dup' href='two.png' media-type='image/png'/>"
                               "<item href='anonymous.html' media-type='text/html'/>"
                               "<item id='d' href='d.html' media-type='text/html'/>"
                               "<item id='d' href='d2.html' media-type='text/html'/>",
                               ""));
    CapturedMessages messages;
    // The build engine refuses ids used twice (274); the reader alone opens.
    {
        package::OpfPackage refused;
        EXPECT_FALSE(refused.Open(U(path)));
        EXPECT_EQ(refused.Engine().Status().lastError, package::kXmlMakeIdUsedError);
        EXPECT_EQ(messages.Count("Error(xmlmake): Item or process id already used: dup"), 1);
    }
    const size_t before = messages.All().size();
    package::OpfReader package;
    ASSERT_TRUE(package.Open(U(path)));
    EXPECT_EQ(messages.All().size(), before);
    // The first item keeps a shared id; the listing still shows both files.
    core::String href, mediaType;
    ASSERT_TRUE(package.LookupManifestItem(U("dup"), href, mediaType));
    EXPECT_EQ(Utf8(href), "one.png");
    core::Storage<core::String> paths, mediaTypes;
    ASSERT_TRUE(package.ListResourceFiles(paths, mediaTypes));
    EXPECT_EQ(Utf8List(paths), (std::vector<std::string>{folder.Path("one.png"), folder.Path("two.png")}));
    // A document without an id cannot be named by the spine and is not
    // appended; a shared document id is appended once.
    EXPECT_EQ(SpineEntries(package), std::vector<std::string>{"d=d.html"});
}

TEST(OpfReaderTest, IdsAlikeButForLetterCaseStayApart) {
    // Two documents whose ids differ only in letter case: each exact id
    // finds its own item, and a spine that names one lists both (the
    // spine's names are compared ignoring case), so neither is appended.
    ScratchFolder folder;
    const std::string path = folder.Write(
        "p.opf", SimplePackage("<item id='Ch1' href='upper.html' media-type='text/html'/>"
                               "<item id='ch1' href='lower.html' media-type='text/html'/>"
                               "<item id='CH2' href='two.html' media-type='text/html'/>"
                               "<item id='x' href='x.html' media-type='text/html'/>",
                               "<itemref idref='ch1'/><itemref idref='CH2'/>"));
    package::OpfPackage package;
    ASSERT_TRUE(package.Open(U(path)));
    EXPECT_EQ(SpineEntries(package), (std::vector<std::string>{"ch1=lower.html", "CH2=two.html", "x=x.html"}));
    core::String href, mediaType;
    for (const auto& [id, file] : std::vector<std::pair<const char*, const char*>>{
             {"Ch1", "upper.html"}, {"ch1", "lower.html"}, {"CH2", "two.html"}}) {
        ASSERT_TRUE(package.LookupManifestItem(U(id), href, mediaType)) << id;
        EXPECT_EQ(Utf8(href), file) << id;
    }
    EXPECT_FALSE(package.LookupManifestItem(U("ch2"), href, mediaType));
    EXPECT_FALSE(package.LookupManifestItem(U("CH1"), href, mediaType));
}

// A reader whose manifest has one more item, only through the three
// virtual operations: every walk must see it.
class ReaderWithProduct : public package::OpfReader {
public:
    int32_t CountManifestItems() override { return OpfReader::CountManifestItems() + 1; }
    bool GetManifestItem(int32_t index, core::String& id, core::String& href, core::String& mediaType) override {
        if (index < OpfReader::CountManifestItems()) return OpfReader::GetManifestItem(index, id, href, mediaType);
        if (index > OpfReader::CountManifestItems()) return false;
        id = U("made");
        href = U("made.png");
        mediaType = U("image/png");
        return true;
    }
    bool LookupManifestItem(const core::String& id, core::String& href, core::String& mediaType) override {
        if (!id.EqualsNoCase(u"made")) return OpfReader::LookupManifestItem(id, href, mediaType);
        href = U("made.png");
        mediaType = U("audio/made");
        return true;
    }
};

TEST(OpfReaderTest, EveryWalkGoesThroughTheManifestOperations) {
    ScratchFolder folder;
    const std::string path = folder.Write(
        "p.opf", SimplePackage("<item id='ch' href='ch.html' media-type='text/html'/>",
                               "<itemref idref='ch'/><itemref idref='made'/>"));
    ReaderWithProduct reader;
    ASSERT_TRUE(reader.Open(U(path)));
    EXPECT_TRUE(reader.CheckSpineIds());
    EXPECT_EQ(SpineEntries(reader), (std::vector<std::string>{"ch=ch.html", "made=made.png"}));
    core::Storage<core::String> paths, mediaTypes;
    ASSERT_TRUE(reader.ListResourceFiles(paths, mediaTypes));
    EXPECT_EQ(Utf8List(paths), std::vector<std::string>{folder.Path("made.png")});
    core::Storage<core::StringPair> audio;
    ASSERT_TRUE(reader.ListSpineAudio(audio));
    EXPECT_EQ(Utf8(audio.Get(0)->second), "made");
}

TEST(OpfReaderTest, UnreadableOrMalformedFilesFailToOpen) {
    ScratchFolder folder;
    CapturedMessages messages;
    package::OpfPackage missing;
    EXPECT_FALSE(missing.Open(U(folder.Path("none.opf"))));
    EXPECT_EQ(missing.Status().lastError, 30);
    // Text that holds no package at all.
    package::OpfPackage empty;
    EXPECT_FALSE(empty.Open(U(folder.Write("empty.opf", ""))));
    package::OpfPackage noise;
    EXPECT_FALSE(noise.Open(U(folder.Write("noise.opf", "\x01\x02<<>>&&;;"))));
    // Every query answers without sections.
    core::String out, href, mediaType, id;
    EXPECT_FALSE(noise.GetMetadataText(U("Title"), out));
    EXPECT_FALSE(noise.GetMetaContent(U("cover"), out));
    EXPECT_EQ(noise.CountGuideReferences(), 0);
    EXPECT_EQ(noise.CountSpineItems(), 0);
    EXPECT_EQ(noise.CountManifestItems(), 0);
    EXPECT_FALSE(noise.GetManifestItem(0, id, href, mediaType));
    EXPECT_FALSE(noise.LookupManifestItem(U("x"), href, mediaType));
    int32_t cursor = 0;
    EXPECT_FALSE(noise.GetSpineItem(cursor, href, mediaType));
    core::Storage<core::String> paths, types;
    EXPECT_TRUE(noise.ListResourceFiles(paths, types));
    EXPECT_EQ(paths.Size(), 0u);
}

}  // namespace

namespace {

TEST(OpfReaderTest, HostilePackagesEndWithSensibleAnswers) {
    // Items without id, href or media type, a spine of unknown idrefs, a
    // title nested ten thousand levels deep and a plug-in named at the
    // bottom of as deep a chain of processes.
    std::string manifest, spine, title, processes;
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        manifest += i % 3 == 0 ? "<item/>" : i % 3 == 1 ? "<item id='x" + n + "'/>" : "<item href='h" + n + ".png'/>";
        spine += "<itemref idref='unknown" + n + "'/>";
    }
    for (int i = 0; i < 10000; ++i) title += "<span>";
    title += "Deep";
    for (int i = 0; i < 10000; ++i) processes += "<process>";
    processes += "<process plugin-id='apply-xsl'/>";
    const std::string text = packagetest::Package(
        "<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>" + title + "</dc:title></metadata>" +
        "<manifest>" + manifest + "<item id='deep'>" + processes + "</item></manifest><spine>" + spine + "</spine>");
    ScratchFolder folder;
    const std::string path = folder.Write("p.opf", text);

    CapturedMessages messages;
    package::OpfReader reader;
    ASSERT_TRUE(reader.Open(U(path)));
    EXPECT_EQ(DcText(reader, "title"), "Deep");
    EXPECT_EQ(reader.CountManifestItems(), 0);
    EXPECT_EQ(reader.CountSpineItems(), 3000);
    core::String href, mediaType, id;
    int32_t cursor = 0;
    EXPECT_FALSE(reader.GetSpineItem(cursor, href, mediaType));
    EXPECT_EQ(cursor, 1);
    EXPECT_TRUE(reader.LookupManifestItem(U("x1"), href, mediaType));
    EXPECT_TRUE(href.IsEmpty());
    core::Storage<core::String> paths, types;
    EXPECT_TRUE(reader.ListResourceFiles(paths, types));
    EXPECT_EQ(paths.Size(), 0u);
    EXPECT_FALSE(reader.CheckSpineIds());
    EXPECT_EQ(messages.Count("manifest: unknown0"), 1);

    // The unended processes become the item's children when "item" ends,
    // so the engine meets them at once, before the spine is checked: the
    // "apply-xsl" plug-in loads, and the nesting is refused (281).
    package::OpfPackage package;
    EXPECT_FALSE(package.Open(U(path)));
    EXPECT_EQ(package.Engine().Status().lastError, package::kXmlMakeFanOutError);
    EXPECT_EQ(messages.Count("Could not load plugin apply-xsl"), 0);
}

// Every counted manifest item as "id=href:type", through the index walk.
std::vector<std::string> ManifestItems(package::OpfReader& reader) {
    std::vector<std::string> items;
    core::String id, href, mediaType;
    for (int32_t i = 0, n = reader.CountManifestItems(); i < n; ++i) {
        id.MakeEmpty();
        href.MakeEmpty();
        mediaType.MakeEmpty();
        if (!reader.GetManifestItem(i, id, href, mediaType)) {
            items.push_back("<missing>");
            continue;
        }
        items.push_back(Utf8(id) + "=" + Utf8(href) + ":" + Utf8(mediaType));
    }
    return items;
}

std::string Lookup(package::OpfReader& reader, const char* id) {
    core::String href, mediaType;
    return reader.LookupManifestItem(U(id), href, mediaType) ? Utf8(href) + ":" + Utf8(mediaType) : "<none>";
}

TEST(OpfReaderTest, ManifestAnswersFollowEditsMadeAfterOpening) {
    // The reader keeps the items' attribute handles from the open; each
    // edit below changes the document under it, and every answer must be
    // that of the document as it is now.
    ScratchFolder folder;
    const std::string path = folder.Write(
        "p.opf", SimplePackage("<item id='a' href='a.png' media-type='image/png'/>"
                               "<item id='b' href='b.html' media-type='text/html'/>"
                               "<item id='c' href='c.gif'/>"
                               "<item id='d' href='d.png' media-type='image/png'/>"
                               "<item id='e' media-type='image/png' href='e1.png' href='e2.png'/>",
                               "<itemref idref='b'/>"));
    package::OpfReader reader;
    ASSERT_TRUE(reader.Open(U(path)));
    const core::String none;
    const uint32_t a = reader.FindManifestNode(U("a")), b = reader.FindManifestNode(U("b"));
    const uint32_t c = reader.FindManifestNode(U("c")), d = reader.FindManifestNode(U("d"));
    const uint32_t e = reader.FindManifestNode(U("e"));
    ASSERT_NE(e, markup::kNoNode);
    EXPECT_EQ(ManifestItems(reader), (std::vector<std::string>{"a=a.png:image/png", "b=b.html:text/html",
                                                               "d=d.png:image/png", "e=e1.png:image/png"}));
    // Edits that make no node come first: the node count stays as it was.
    // A value set in place.
    ASSERT_TRUE(reader.SetAttributeValue(a, U("href"), U("new.png"), none, false));
    EXPECT_EQ(Lookup(reader, "a"), "new.png:image/png");
    // An attribute taken out of an item's children without deleting it.
    const uint32_t bHref = reader.NodeAt(b).FindAttribute(reader, U("href"));
    ASSERT_FALSE(reader.RemoveChildIndex(b, bHref));
    EXPECT_EQ(Lookup(reader, "b"), ":text/html");
    // Attributes reordered within their item: the first of its two "href"
    // moved behind the second, so the second is the one found now.
    EXPECT_EQ(Lookup(reader, "e"), "e1.png:image/png");
    ASSERT_TRUE(reader.MoveNode(reader.NodeAt(e).FindAttribute(reader, U("href")), e));
    EXPECT_EQ(Lookup(reader, "e"), "e2.png:image/png");
    // A listing reads the table until it meets the moved attributes of the
    // last item, then starts over the usual way: each path once.
    core::Storage<core::String> listed, listedTypes;
    ASSERT_TRUE(reader.ListResourceFiles(listed, listedTypes));
    EXPECT_EQ(Utf8List(listed),
              (std::vector<std::string>{folder.Path("new.png"), folder.Path("d.png"), folder.Path("e2.png")}));
    EXPECT_EQ(listedTypes.Size(), 3u);
    // An item moved to the end of the manifest.
    ASSERT_TRUE(reader.MoveNode(a, reader.ManifestNode()));
    EXPECT_EQ(ManifestItems(reader), (std::vector<std::string>{"b=:text/html", "d=d.png:image/png",
                                                               "e=e2.png:image/png", "a=new.png:image/png"}));
    // An attribute deleted: the item is no longer counted.
    ASSERT_TRUE(reader.RemoveAttribute(d, U("media-type"), none));
    EXPECT_EQ(Lookup(reader, "d"), "d.png:");
    EXPECT_EQ(ManifestItems(reader),
              (std::vector<std::string>{"b=:text/html", "e=e2.png:image/png", "a=new.png:image/png"}));
    // An attribute added: the item is counted from now on.
    ASSERT_TRUE(reader.SetAttributeValue(c, U("media-type"), U("image/gif"), none, false));
    EXPECT_EQ(Lookup(reader, "c"), "c.gif:image/gif");
    EXPECT_EQ(ManifestItems(reader), (std::vector<std::string>{"b=:text/html", "c=c.gif:image/gif",
                                                               "e=e2.png:image/png", "a=new.png:image/png"}));
    core::Storage<core::String> paths, mediaTypes;
    ASSERT_TRUE(reader.ListResourceFiles(paths, mediaTypes));
    EXPECT_EQ(Utf8List(paths),
              (std::vector<std::string>{folder.Path("c.gif"), folder.Path("e2.png"), folder.Path("new.png")}));
}

TEST(OpfReaderTest, SpineAnswersFollowEditsMadeAfterOpening) {
    // An opened package keeps each itemref's attribute handles and the item
    // it named; each edit below changes the spine under it, and every walk
    // must be that of the document as it is now.
    ScratchFolder folder;
    const std::string path = folder.Write(
        "p.opf", SimplePackage("<item id='a' href='a.html' media-type='text/html'/>"
                               "<item id='b' href='b.html' media-type='text/html'/>"
                               "<item id='c' href='c.html' media-type='text/html'/>"
                               "<item id='d' href='d.html' media-type='text/html'/>",
                               "<itemref idref='a' linear='no'/> <itemref idref='b'/>"
                               "<itemref idref='c' idref='x'/>"));
    package::OpfPackage package;
    ASSERT_TRUE(package.Open(U(path)));
    const auto walk = [&package]() {
        std::vector<std::string> entries;
        core::String href, mediaType, idref, linear;
        int32_t cursor = 0;
        for (int32_t n = package.CountSpineItems(); n > 0; --n) {
            const bool found = package.GetSpineItem(cursor, href, mediaType, &idref, &linear);
            entries.push_back(Utf8(idref) + (found ? "=" + Utf8(href) : "?") +
                              (linear.IsEmpty() ? "" : "/" + Utf8(linear)));
        }
        return entries;
    };
    const auto itemref = [&package](uint32_t n) {
        uint32_t seen = 0;
        const markup::ChildList& children = package.NodeAt(package.SpineNode()).children;
        for (uint32_t i = 0; i < children.Count(); ++i) {
            const uint32_t child = children.Get(i);
            if (package.NodeAt(child).kind == markup::kElementNode && seen++ == n) return child;
        }
        return markup::kNoNode;
    };
    EXPECT_EQ(walk(), (std::vector<std::string>{"a=a.html/no", "b=b.html", "c=c.html", "d=d.html"}));
    const core::String none;
    // The first of two idrefs moved behind the second.
    const uint32_t third = itemref(2);
    ASSERT_TRUE(package.MoveNode(package.NodeAt(third).FindAttribute(package, U("idref")), third));
    EXPECT_EQ(walk(), (std::vector<std::string>{"a=a.html/no", "b=b.html", "x?", "d=d.html"}));
    // Values changed in place: another item (the node kept, the text in
    // the package's encoding), another linear value.
    package.NodeAt(package.NodeAt(itemref(1)).FindAttribute(package, U("idref"))).text = core::String("d", 65001);
    ASSERT_TRUE(package.SetAttributeValue(itemref(0), U("linear"), U("yes"), none, false));
    EXPECT_EQ(walk(), (std::vector<std::string>{"a=a.html/yes", "d=d.html", "x?", "d=d.html"}));
    // An itemref moved to the end.
    ASSERT_TRUE(package.MoveSpineItemToEnd(U("a")));
    EXPECT_EQ(walk(), (std::vector<std::string>{"d=d.html", "x?", "d=d.html", "a=a.html/yes"}));
    // An idref taken out of its itemref without deleting it.
    const uint32_t first = itemref(0);
    ASSERT_FALSE(package.RemoveChildIndex(first, package.NodeAt(first).FindAttribute(package, U("idref"))));
    EXPECT_EQ(walk(), (std::vector<std::string>{"?", "x?", "d=d.html", "a=a.html/yes"}));
}

TEST(OpfReaderTest, ReindexingAndAppendingFollowTheManifestAsItIsNow) {
    ScratchFolder folder;
    const std::string path = folder.Write(
        "p.opf", SimplePackage("<item id='dup' href='one.png' media-type='image/png'/>"
                               "<item id='dup' href='two.png' media-type='image/png'/>"
                               "<item id='x' href='x.html' media-type='text/html'/>"
                               "<item id='y' href='y.html' media-type='text/html'/>",
                               ""));
    package::OpfReader reader;
    ASSERT_TRUE(reader.Open(U(path)));
    EXPECT_EQ(SpineEntries(reader), (std::vector<std::string>{"x=x.html", "y=y.html"}));
    // Items reordered within the manifest: the node count and the number
    // of children stay, the order does not.
    const uint32_t first = reader.FindManifestNode(U("dup"));
    ASSERT_TRUE(reader.MoveNode(first, reader.ManifestNode()));
    ASSERT_TRUE(reader.MoveNode(reader.FindManifestNode(U("x")), reader.ManifestNode()));
    ASSERT_TRUE(reader.IndexManifestIds());
    EXPECT_EQ(Lookup(reader, "dup"), "two.png:image/png");
    // The spine emptied again: the documents are appended in their order now.
    for (const uint32_t itemref : packagetest::ChildElements(reader, reader.SpineNode()))
        ASSERT_TRUE(reader.DeleteNode(itemref));
    ASSERT_TRUE(reader.AddUnlistedDocumentsToSpine());
    EXPECT_EQ(SpineEntries(reader), (std::vector<std::string>{"y=y.html", "x=x.html"}));
}

TEST(OpfReaderTest, LongListsAreWalkedFromWhereTheLastAnswerStood) {
    // Guide references and metadata elements among other children; asking
    // for the entries in order resumes, asking out of order or another
    // question starts again, and both give the same answers.
    std::string metadata, guide;
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        metadata += "<dc:creator>C" + n + "</dc:creator><dc:subject code='s" + n + "'>S" + n + "</dc:subject><x/>";
        guide += "<reference type='t" + n + "' href='g" + n + ".html'/><other/>";
    }
    ScratchFolder folder;
    const std::string path = folder.Write(
        "p.opf", packagetest::Package("<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'>" + metadata +
                                      "</metadata><manifest/><spine/><guide>" + guide + "</guide>"));
    package::OpfReader reader;
    ASSERT_TRUE(reader.Open(U(path)));
    core::String title, href, type, onclick, out;
    for (int32_t index : {0, 1, 2, 29, 5, 5, 6, 28, 0}) {
        ASSERT_TRUE(reader.GetGuideReference(index, title, href, type, onclick));
        EXPECT_EQ(Utf8(href), "g" + std::to_string(index) + ".html");
    }
    EXPECT_FALSE(reader.GetGuideReference(30, title, href, type, onclick));
    for (int32_t occurrence : {0, 1, 2, 3, 1, 29, 7}) {
        EXPECT_EQ(DcText(reader, "Creator", occurrence), "C" + std::to_string(occurrence));
        EXPECT_EQ(DcText(reader, "Subject", occurrence), "S" + std::to_string(occurrence));
        ASSERT_TRUE(reader.GetMetadataAttribute(U("dc"), U("subject"), U("code"), out, occurrence));
        EXPECT_EQ(Utf8(out), "s" + std::to_string(occurrence));
    }
    const core::String code = U("code"), s7 = U("S7");
    ASSERT_TRUE(reader.GetMetadataTextWhere(U("dc"), U("subject"), out, 0, &code, &s7));
    EXPECT_EQ(Utf8(out), "S7");
    EXPECT_EQ(DcText(reader, "Creator", 30), "<none>");
}

}  // namespace
