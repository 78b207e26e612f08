// The build engine on small packages of our own, with a listing plug-in
// that declares what its step element lists: its items, processes and
// patterns, plug-in loading and lines, declarations, the checks on declared
// products, stylesheet includes, and the build order.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/RecordingSink.h"
#include "markup/XmlParser.h"
#include "package/NodeNames.h"
#include "package/OpfPackage.h"
#include "package/PackageTesting.h"
#include "package/XmlMake.h"
#include "package/XmlMakePlugins.h"
#include "support/ScratchFolder.h"

namespace {

using coretest::CapturedMessages;
using packagetest::Attribute;
using packagetest::ChildElements;
using packagetest::SimplePackage;
using packagetest::Utf8List;
using packagetest::U;
using packagetest::Utf8;
using testing_support::ScratchFolder;

// What Attribute answers for a missing attribute here.
constexpr const char* kNone = "<none>";

// Declares every "output" child of its step as a product (href, id,
// media-type) and every "input" child as a dependency (href or idref);
// logs each "log" child at its level.
class ListingPlugin : public package::XmlMakePlugin {
public:
    // Log children go to the host at once and make no entry. Entries and lines are handed over
    // before the fail attribute is looked at, so a failing declaration can still have listed
    // products that the engine must drop.
    bool DeclareEntries(const package::PluginItemContext& context, package::XmlMakeEntryList& entries) override {
        markup::XmlParser& document = *context.itemDocument;
        for (const uint32_t child : ChildElements(document, context.stepNode)) {
            const core::String& name = document.NodeAt(child).text;
            package::XmlMakeEntry entry;
            if (package::names::IsAscii(name, u"log")) {
                core::String text;
                document.GetAttributeValue(child, U("text"), text, true);
                // The level must be a number: std::stoi throws on the empty text that a missing
                // level attribute gives.
                host_->Log(this, &context, std::stoi(Attribute(document, child, "level")), text);
                continue;
            }
            if (package::names::IsAscii(name, u"output")) entry.kind = package::kProductEntry;
            else if (package::names::IsAscii(name, u"input")) entry.kind = package::kDependencyEntry;
            else continue;
            document.GetAttributeValue(child, U("href"), entry.path, true);
            // As an id, the idref serves only when there is no id attribute, so an input can name
            // a product or an item by id in place of a path.
            if (!document.GetAttributeValue(child, U("id"), entry.id, true))
                document.GetAttributeValue(child, U("idref"), entry.id, true);
            document.GetAttributeValue(child, U("media-type"), entry.mediaType, true);
            entries.push_back(std::move(entry));
        }
        // compare gives 0 for equal texts, so this is true only when the step has no fail
        // attribute. Any value fails the declaration, even an empty one.
        return !Attribute(document, context.stepNode, "fail", kNone).compare(kNone);
    }
    // Answers success without writing anything, so a built step here does not mean that its
    // product exists on disk.
    bool Build(const package::PluginItemContext&) override { return true; }
    void AttachHost(package::XmlMakeHost* host) override { host_ = host; }

private:
    package::XmlMakeHost* host_ = nullptr;
};

// Counts the plug-ins the factory has made since the last reset. It is shared by the whole test
// program, so a test that reads it sets it to 0 first.
int gCreated = 0;

// Matching the beginning and not the whole id lets a test ask for several distinct plug-ins, such
// as "fake" and "Fake%2".
std::unique_ptr<package::XmlMakePlugin> Factory(const core::String& id) {
    if (!id.StartsWithNoCase(u"fake")) return nullptr;
    ++gCreated;
    return std::make_unique<ListingPlugin>();
}

// A package with the item "ch" and the given manifest, opened with the
// listing plug-in installed for ids that begin with "fake".
struct Opened {
    // First member and so destroyed last, after the package that was opened from it.
    ScratchFolder folder;
    // Created before the package, so that lines printed while it opens are caught.
    std::unique_ptr<CapturedMessages> messages = std::make_unique<CapturedMessages>();
    std::unique_ptr<package::OpfPackage> package = std::make_unique<package::OpfPackage>();
    bool ok = false;

    package::XmlMake& Engine() { return package->Engine(); }
    // 0 when nothing went wrong. An open can succeed and still leave an error here, so tests check
    // both.
    int32_t Error() { return Engine().Status().lastError; }
    int Count(const std::string& text) const { return messages->Count(text); }
    std::string All() const {
        std::string all;
        for (const std::string& m : messages->All()) all += m;
        return all;
    }
    // Item ids of the build order, one per step.
    std::vector<std::string> Order() {
        // An item with several processes appears once for each of its steps, as in {"x", "x"}.
        std::vector<std::string> ids;
        for (const auto& step : Engine().BuildOrder()) ids.push_back(Attribute(*package, step.item, "id", kNone));
        return ids;
    }
    // "kind:id:path" of every entry.
    std::vector<std::string> Entries() {
        // The number is the entry's kind: 0 a product, 1 a manifest file, 2 a dependency. A
        // product one.xml without an id reads "0::one.xml".
        std::vector<std::string> out;
        for (const package::XmlMakeEntry& entry : Engine().Entries()) {
            out.push_back(std::to_string(entry.kind) + ":" + Utf8(entry.id) + ":" + Utf8(entry.path));
        }
        return out;
    }
    bool Has(const std::string& entry) {
        const std::vector<std::string> all = Entries();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }
};

// Writes the files and the package, installs the factory and opens. The result comes back even
// when the open fails, with ok false, so that a test can look at the error and the messages.
std::unique_ptr<Opened> Open(const std::string& manifest, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    auto opened = std::make_unique<Opened>();
    opened->folder.Write("ch.html", "<html><body>ch</body></html>");
    // Written before the open, because stylesheets among them are read while the steps are
    // declared.
    for (const auto& [name, text] : files) opened->folder.Write(name, text);
    opened->folder.Write("p.opf", SimplePackage("<item id='ch' href='ch.html' media-type='text/html'/>" + manifest,
                                                "<itemref idref='ch'/>"));
    // Must come before Open, which already creates the plug-ins; set later, each "fake" id would
    // fail to load.
    opened->package->Engine().SetExtraPluginFactory(Factory);
    opened->ok = opened->package->Open(U(opened->folder.Path("p.opf")));
    return opened;
}

// Makes levels x width process elements that unfold to width to the power of levels steps.
// Descriptions(2, 32) holds 64 elements and means 32 x 32 = 1,024 steps; Descriptions(10, 10)
// holds 100 and means ten thousand million.
std::string Descriptions(int levels, int width) {
    // d0 .. d(levels-1): each lists `width` processes of the next; the last
    // holds plain steps.
    std::string text;
    for (int level = 0; level < levels; ++level) {
        text += "<process-description id='d" + std::to_string(level) + "'>";
        for (int i = 0; i < width; ++i) {
            // Only the last level, where level + 1 equals levels, holds real steps; the levels
            // above refer to the next description by id.
            text += level + 1 < levels ? "<process idref='d" + std::to_string(level + 1) + "'/>"
                                       : "<process plugin-id='fake'/>";
        }
        text += "</process-description>";
    }
    return text;
}

// One manifest and how its open must end. The error may be set although the open succeeds, as in
// the rows for the stylesheet and the command.
struct LoadCase {
    const char* name;
    std::string manifest;
    bool opens;
    int32_t error;
    const char* message;  // a message holding this text, when not null
};

// Goes through the reading of a manifest before anything is built: ids, process references, step
// limits and plug-in ids. Some mistakes fail the open, while a failed declaration only leaves its
// error behind.
TEST(XmlMakeTest, ItemsProcessesAndPluginsAreReadOrTheOpenFails) {
    std::string nested, closing;
    // The comma joins two assignments in one loop body, giving 40 opening tags in one text and 40
    // closing tags in the other.
    for (int i = 0; i < 40; ++i) nested += "<process>", closing += "</process>";
    // A cycle is reported as the path walked until an id comes back, such as p1 > p2 > p1. The
    // step limit lies between the rows of 1,024 and 1,025 steps, and the row of ten to the ten
    // must be stopped by it without all the steps being made. Descriptions or processes 40 deep
    // are refused as well, although they hold few steps.
    const std::vector<LoadCase> cases = {
        {"an id used twice",
         "<item id='a' href='a.html' media-type='text/html'/><item id='a' href='b.html' media-type='text/html'/>",
         false, 274, "Error(xmlmake): Item or process id already used: a\n"},
        {"a description sharing an item's id", "<process-description id='ch' plugin-id='fake'/>", false, 274,
         "already used: ch"},
        // Items the package reader does not index are the engine's too.
        {"an item of another namespace sharing an id",
         "<other:item xmlns:other='urn:other' id='ch' href='x.png' media-type='image/png'/>", false, 274,
         "already used: ch\n"},
        {"an item of a second manifest sharing an id",
         "</manifest><manifest><item id='ch' href='y.html' media-type='text/html'/>", false, 274,
         "already used: ch\n"},
        {"a process id naming an item", "<item id='x' href='x.xml' media-type='text/xml' process-id='ch'/>", false,
         276, "Error(xmlmake): Bad process id (not a process or not a valid id): ch\n"},
        {"a process idref naming nothing",
         "<item id='x' href='x.xml' media-type='text/xml'><process idref='nothing'/></item>", false, 276,
         "valid id): nothing\n"},
        {"a cycle of one",
         "<process-description id='p1'><process idref='p1'/></process-description>"
         "<item id='x' href='x.xml' media-type='text/xml' process-id='p1'/>",
         false, 276, "valid id): p1 > p1\n"},
        {"a cycle of two",
         "<process-description id='p1'><process idref='p2'/></process-description>"
         "<process-description id='p2'><process idref='p1'/></process-description>"
         "<item id='x' href='x.xml' media-type='text/xml' process-id='p1'/>",
         false, 276, "valid id): p1 > p2 > p1\n"},
        {"a cycle of three behind a good step",
         "<process-description id='p1'><process plugin-id='fake'/><process idref='p2'/></process-description>"
         "<process-description id='p2'><process idref='p3'/></process-description>"
         "<process-description id='p3'><process idref='p1'/></process-description>"
         "<item id='x' href='x.xml' media-type='text/xml' process-id='p1'/>",
         false, 276, "valid id): p1 > p2 > p3 > p1\n"},
        {"ten to the ten steps", Descriptions(10, 10) + "<item id='x' href='x.xml' media-type='text/xml' process-id='d0'/>",
         false, 281, "Error(xmlmake): plugin id is missing (or bad process) for item x\n"},
        {"1,025 steps", Descriptions(1, 1025) + "<item id='x' href='x.xml' media-type='text/xml' process-id='d0'/>",
         false, 281, "for item x\n"},
        {"1,024 steps", Descriptions(2, 32) + "<item id='x' href='x.xml' media-type='text/xml' process-id='d0'/>",
         true, 0, nullptr},
        {"descriptions 40 deep", Descriptions(40, 1) + "<item id='x' href='x.xml' media-type='text/xml' process-id='d0'/>",
         false, 281, "for item x\n"},
        {"processes nested 40 deep",
         "<item id='x' href='x.xml' media-type='text/xml'>" + nested + closing + "</item>", false, 281,
         "for item x\n"},
        {"an unknown plug-in", "<item id='x' href='x.xml' media-type='text/xml' plugin-id='xslt'/>", false, 273,
         "Error(xmlmake): Could not load plugin xslt\n"},
        {"a transformation without a stylesheet", "<item id='x' href='x.xml' media-type='text/xml' plugin-id='apply-xsl'/>",
         true, 266, "Error(xmlmake): could not find dependencies for item x\n"},
        {"the table-of-contents plug-in loads", "<process-description id='d' plugin-id='TOC'/>", true, 0, nullptr},
        {"an unregistered component",
         "<item id='x' href='x.xml' media-type='text/xml'><process plugin-id='com:Some.Maker'/></item>", false, 273,
         "Could not load plugin com:Some.Maker\n"},
        {"the engine itself", "<item id='x' href='x.xml' media-type='text/xml' plugin-id='XmlMake'/>", true, 0,
         nullptr},
        {"an empty plug-in id", "<item id='x' href='x.xml' media-type='text/xml' plugin-id=''/>", true, 0, nullptr},
        {"a command", "<item id='run' href='run.sh' media-type='text/plain' plugin-id='cmd:touch canary'/>", true,
         266, "Error(xmlmake): could not find dependencies for item run\n"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        gCreated = 0;
        auto opened = Open(c.manifest);
        EXPECT_EQ(opened->ok, c.opens) << opened->All();
        EXPECT_EQ(opened->Error(), c.error);
        if (c.message) {
            // Exactly one line: an error reported again on its way out of nested processes would
            // be counted twice.
            EXPECT_EQ(opened->Count(c.message), 1) << opened->All();
        } else {
            // A row without a message demands complete silence, not just the absence of an error
            // line.
            EXPECT_TRUE(opened->messages->All().empty()) << opened->All();
        }
        // Matters for the command row, whose plug-in id would create this file if it were run as a
        // command.
        EXPECT_FALSE(opened->folder.Exists("canary"));
    }
}

TEST(XmlMakeTest, ItemAndSpinePathsTakeChildrenOfAnyPrefixAndLetterCase) {
    // The engine's item and spine paths name children step by step: a
    // bare name matches whatever prefix and ASCII letter case, and an
    // element one level deeper is none of them.
    ScratchFolder folder;
    // Items are written with a foreign prefix, in capitals, one level too deep and under a longer
    // name, so each way of matching a step of the path has its own witness.
    const std::string path = folder.Write(
        "p.opf", SimplePackage("<item id='a' href='a.png' media-type='image/png'/>"
                               "<opf:item xmlns:opf='http://www.idpf.org/2007/opf' id='b' href='b.png' "
                               "media-type='image/png'/>"
                               "<ITEM id='c' href='c.png' media-type='image/png'/>"
                               "<other:item xmlns:other='urn:other' id='d' href='d.png' media-type='image/png'/>"
                               "<group><item id='nested' href='n.png' media-type='image/png'/></group>"
                               "<items id='e' href='e.png' media-type='image/png'/>",
                               "<itemref idref='c'/><group><itemref idref='b'/></group><ItemRef idref='a'/>"));
    package::OpfPackage package;
    ASSERT_TRUE(package.Open(U(path)));
    // The local variable named package does not hide the namespace here, since a name before :: is
    // looked up only among namespaces and types.
    std::vector<package::TocMetaItem> entries;
    ASSERT_TRUE(package.Engine().SelectManifestEntries(u"image/png", false, entries));
    std::vector<std::string> seen;
    for (const package::TocMetaItem& entry : entries) seen.push_back(Utf8(entry.name) + "@" + std::to_string(entry.word));
    // The number is the place in the spine, or -1 for an item not in it. c is referenced first and
    // gets 0, a gets 1. The reference to b sits inside a group, one level too deep, so b gets -1
    // and takes no place. The nested item and the "items" element are missing for the same reasons
    // of depth and name.
    EXPECT_EQ(seen, (std::vector<std::string>{"a@1", "b@-1", "c@0", "d@-1"}));
}

TEST(XmlMakeTest, ThreeProcessesMakeThreeStepsOfMergedCopies) {
    // The item and the processes set some of the same attributes, n, href and keep, so that the
    // winner can be seen for each.
    auto opened = Open(
        "<process-description id='pd' plugin-id='fake'>"
        "<process n='1' href='one.xml'><output href='a.out' id='a'/></process>"
        "<process n='2'><output href='b.out' id='b'/></process>"
        "<process n='3' plugin-id='FAKE' keep='x'/></process-description>"
        "<item id='x' href='x.xml' media-type='text/xml' process-id='pd' n='0' keep='item'><note/></item>");
    ASSERT_TRUE(opened->ok) << opened->All();
    markup::XmlParser document;
    // Builds the steps of one item as a document of its own: one copy of the item for each
    // process, with the process merged into it.
    ASSERT_TRUE(opened->Engine().BuildItemDocument(opened->package->FindManifestNode(U("x")), document, false));
    // Node 0 is the root of that document, and its element children are the steps.
    const std::vector<uint32_t> steps = ChildElements(document, 0);
    ASSERT_EQ(steps.size(), 3u);
    // The columns are n, href, plugin-id and keep. A process attribute beats the item's: step 1
    // has n 1 instead of 0 and one.xml instead of x.xml. What the process leaves out comes from
    // the item, so keep is "item" until step 3 sets it to x.
    const std::vector<std::vector<std::string>> expected = {
        {"1", "one.xml", "<none>", "item"}, {"2", "x.xml", "<none>", "item"}, {"3", "x.xml", "FAKE", "x"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Attribute(document, steps[i], "n", kNone), expected[i][0]);
        EXPECT_EQ(Attribute(document, steps[i], "href", kNone), expected[i][1]);
        EXPECT_EQ(Attribute(document, steps[i], "plugin-id", kNone), expected[i][2]);
        EXPECT_EQ(Attribute(document, steps[i], "keep", kNone), expected[i][3]);
        // The reference to the description has done its work and must not appear in the merged
        // copy.
        EXPECT_EQ(Attribute(document, steps[i], "process-id", kNone), kNone);
        // The steps share the item's id, which is why the build order can list one id several
        // times.
        EXPECT_EQ(Attribute(document, steps[i], "id"), "x");
        // The item's content, then the step's.
        EXPECT_EQ(document.NodeAt(ChildElements(document, steps[i])[0]).text.EqualsNoCase(u"note"), true);
    }
    // The note from the item plus the output of the first process; the third process has no
    // content, so its step holds the note alone.
    EXPECT_EQ(ChildElements(document, steps[0]).size(), 2u);
    EXPECT_EQ(ChildElements(document, steps[2]).size(), 1u);
    // Steps 1 and 2 name no plug-in (the description's own is not copied),
    // so the item's declaration fails without a message and the item is a
    // manifest file.
    EXPECT_TRUE(opened->Has("1:x:x.xml"));
    EXPECT_TRUE(opened->messages->All().empty()) << opened->All();
}

// The process's href is a pattern laid over the item's href. The part under the star is the stem,
// and it replaces the star in the values of the step's content.
struct PatternCase {
    const char* name;
    const char* itemHref;
    const char* sourceHref;
    const char* outputHref;
    const char* outputId;
    int32_t error;
    // Null with error 0 marks the row that is checked through the product's id instead.
    const char* product;  // path of product "o" when the item declares
};

TEST(XmlMakeTest, PatternsCutTheStemAndPutItIntoTheSteps) {
    const std::vector<PatternCase> cases = {
        {"the chapter pattern", "ch1.xml", "*.xml", "*.html", "o", 0, "ch1.html"},
        {"case ignored", "CH1.XML", "*.xml", "*.html", "o", 0, "CH1.html"},
        {"prefix and suffix", "pre-ch1.xml", "pre-*.xml", "out/*.html", "o", 0, "out/ch1.html"},
        {"the whole-value pattern", "ch1.xml", "*", "*.html", "o", 0, "ch1.xml.html"},
        {"no star: an empty stem", "ch1.xml", "fixed.xml", "*.html", "o", 0, ".html"},
        {"the id stem", "ch1.xml", "*.xml", "a.html", "*-toc", 0, nullptr},
        {"another extension", "ch1.htm", "*.xml", "*.html", "o", 279, nullptr},
        {"two stars in the pattern", "ch1.xml", "*.*", "*.html", "o", 278, nullptr},
        {"prefix and suffix overlapping", "aba", "ab*ba", "*.html", "o", 279, nullptr},
        {"a pattern as long as the value", "ab", "ab*", "*.html", "o", 279, nullptr},
        {"two stars in a use", "ch1.xml", "*.xml", "*/*.html", "o", 277, nullptr},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The pattern, the output's href and its id come from the row. The item refers to the
        // description by process-id, so the merged step carries both the item's href and the
        // pattern to cut it with.
        auto opened = Open(std::string("<process-description id='pd'><process plugin-id='fake' href='") +
                           c.sourceHref + "'><output href='" + c.outputHref + "' id='" + c.outputId +
                           "' media-type='text/html'/></process></process-description>"
                           "<item id='x' href='" +
                           c.itemHref + "' media-type='text/xml' process-id='pd'/>");
        // A failed declaration leaves the item a manifest file; the open
        // goes on.
        EXPECT_TRUE(opened->ok) << opened->All();
        EXPECT_EQ(opened->Error(), c.error) << opened->All();
        core::String path, mediaType;
        if (c.product) {
            // The product is looked up by the id the output declared, and its path must already
            // have the stem in it.
            ASSERT_TRUE(opened->Engine().FindProduct(U("o"), path, mediaType)) << opened->All();
            EXPECT_EQ(Utf8(path), c.product);
        } else if (c.error == 0) {
            // The star in an id takes its stem from the item's id: x put into "*-toc" gives x-toc.
            EXPECT_TRUE(opened->Engine().FindProduct(U("x-toc"), path, mediaType));
        } else {
            // A pattern error may not leave half a declaration behind: no product is known and the
            // item is listed as a plain file.
            EXPECT_EQ(opened->Engine().CountProducts(), 0);
            EXPECT_TRUE(opened->Has(std::string("1:x:") + c.itemHref));
        }
    }
    // The messages name the item and the pattern or the attribute.
    auto stars = Open("<process-description id='pd'><process plugin-id='fake' href='*.*'/></process-description>"
                      "<item id='x' href='a.b' media-type='text/xml' process-id='pd'/>");
    EXPECT_EQ(stars->Count("Error(xmlmake): Pattern definition must contain one star: x\n"), 1) << stars->All();
    // The offending pattern itself is printed as well, in one line only.
    EXPECT_EQ(stars->Count("*.*"), 1);
    // Here the pattern is good, a.b gives the stem a, and the fault is the two stars in the input
    // that uses it.
    auto use = Open("<process-description id='pd'><process plugin-id='fake' href='*.b'>"
                    "<input href='**'/></process></process-description>"
                    "<item id='x' href='a.b' media-type='text/xml' process-id='pd'/>");
    EXPECT_EQ(use->Count("Error(xmlmake): Patterns use must contain at most one star: x\n"), 1) << use->All();
}

TEST(XmlMakeTest, ProductsShowAsManifestItemsAndOverrideTheirIds) {
    // A step's product that takes its item's id stands in for the item.
    auto opened = Open(
        "<item id='gen' href='gen.xml' media-type='text/xml' plugin-id='fake'>"
        "<output href='made/gen.xhtml' id='gen' media-type='application/xhtml+xml'/>"
        "<output href='made/extra.html' id='extra' media-type='text/html'/></item>"
        "<item id='pic' href='p%20ic.png' media-type='image/png'/>");
    ASSERT_TRUE(opened->ok) << opened->All();
    package::OpfPackage& package = *opened->package;
    core::String href, mediaType, id;
    // The lookup answers with the product's path and type, although the manifest itself says
    // gen.xml and text/xml.
    ASSERT_TRUE(package.LookupManifestItem(U("gen"), href, mediaType));
    EXPECT_EQ(Utf8(href), "made/gen.xhtml");
    EXPECT_EQ(Utf8(mediaType), "application/xhtml+xml");
    // A product's id is found whatever its letter case.
    ASSERT_TRUE(package.LookupManifestItem(U("EXTRA"), href, mediaType));
    EXPECT_EQ(Utf8(href), "made/extra.html");
    // The package's own ids still compare byte for byte.
    EXPECT_FALSE(package.LookupManifestItem(U("PIC"), href, mediaType));
    // The item gen has no line of kind 1: its own product took the id over. Paths are kept
    // decoded, so p%20ic.png reads "p ic.png".
    EXPECT_EQ(opened->Entries(), (std::vector<std::string>{"1:ch:ch.html", "0:gen:made/gen.xhtml",
                                                           "0:extra:made/extra.html", "1:pic:p ic.png"}));
    std::vector<std::string> manifest;
    // The three items of the package come first and the two products after them, five in all. gen
    // is therefore met twice, once as an item answered by its product and once as the product.
    for (int32_t i = 0; i < package.CountManifestItems(); ++i) {
        ASSERT_TRUE(package.GetManifestItem(i, id, href, mediaType));
        manifest.push_back(Utf8(id) + "=" + Utf8(href));
    }
    EXPECT_EQ(manifest, (std::vector<std::string>{"ch=ch.html", "gen=made/gen.xhtml", "pic=p ic.png",
                                                  "gen=made/gen.xhtml", "extra=made/extra.html"}));
    // The spine's second pass walks the package's own items: an item
    // whose type a product changed stays out.
    int32_t cursor = 0;
    // The cursor starts at 0 and is moved on by each call, until the call answers false.
    std::vector<std::string> spine;
    while (package.GetSpineItem(cursor, href, mediaType, &id)) spine.push_back(Utf8(id));
    EXPECT_EQ(spine, (std::vector<std::string>{"ch"}));
    EXPECT_EQ(opened->Order(), std::vector<std::string>{"gen"});
    // The resource listing asks the same operations: an image whose step
    // makes another image under its id lists the product, once for the
    // item it stands in for and once as a product.
    auto image = Open("<item id='pic' href='pic.svg' media-type='image/svg+xml' plugin-id='fake'>"
                      "<output href='made/pic.png' id='pic' media-type='image/png'/></item>");
    ASSERT_TRUE(image->ok) << image->All();
    core::Storage<core::String> paths, types;
    ASSERT_TRUE(image->package->ListResourceFiles(paths, types));
    // Full paths below the package folder, while the entries keep them as written in the manifest.
    EXPECT_EQ(Utf8List(paths), (std::vector<std::string>{image->folder.Path("made/pic.png"),
                                                         image->folder.Path("made/pic.png")}));
    EXPECT_EQ(Utf8List(types), (std::vector<std::string>{"image/png", "image/png"}));
    // A plain item's id on a product of another step is one id twice.
    auto twice = Open("<item id='gen' href='gen.xml' media-type='text/xml' plugin-id='fake'>"
                      "<output href='made/ch.html' id='ch'/></item>");
    EXPECT_FALSE(twice->ok);
    EXPECT_EQ(twice->Count("Error(xmlmake): Same product(=output) for several items, file is ch\n"), 1)
        << twice->All();
}

// One package and its build order. Unlike the table of load cases, a null message here means that
// the messages are not checked.
struct OrderCase {
    const char* name;
    std::string manifest;
    bool opens;
    int32_t error;
    // Compared only for rows that open; a failed open has no order worth reading.
    std::vector<std::string> order;  // item ids of the build order
    const char* message;
    int messageCount;
};

TEST(XmlMakeTest, DeclarationsAndBuildOrder) {
    // Makes an item whose file is named after its id and whose plug-in is the listing one; inner
    // becomes its declarations.
    auto step = [](const std::string& id, const std::string& inner, const std::string& attributes = "") {
        return "<item id='" + id + "' href='" + id + ".xml' media-type='text/xml' plugin-id='fake'" + attributes +
               ">" + inner + "</item>";
    };
    // In "producers first", c and b both need mid.xml, c by path and b through its id m. So p
    // comes first, and the two that were waiting keep their manifest order, giving p, c, b. In the
    // cycle row the line is printed for each of the two waiting steps, hence 2, while "free" is
    // not named. An error line from a plug-in fails the open with 280, but a declaration that only
    // answers false leaves 266 and lets the open go on.
    const std::vector<OrderCase> cases = {
        {"no build items", "<item id='img' href='a.png' media-type='image/png'/><item href='nameless.png'/>", true, 0,
         {}, nullptr, 0},
        {"producers first", step("c", "<input href='mid.xml'/><output href='out.html' id='o'/>") +
                                step("b", "<input idref='m'/><output href='late.html' id='l'/>") +
                                step("p", "<output href='mid.xml' id='m'/>"),
         true, 0, {"p", "c", "b"}, nullptr, 0},
        {"a dependency on an unknown file waits for nothing",
         step("c", "<input href='nowhere.xml'/><output href='c.html' id='o'/>"), true, 0, {"c"}, nullptr, 0},
        {"the same product twice", step("a", "<output href='out.html'/>") + step("b", "<output href='out.html'/>"),
         false, 270, {}, "Error(xmlmake): Same product(=output) for several items, file is out.html\n", 1},
        {"a manifest file before a product of its path",
         "<item id='data' href='out.html' media-type='text/html'/>" + step("a", "<output href='out.html'/>"), false,
         270, {}, "file is out.html\n", 1},
        {"a product id used twice",
         step("a", "<output href='a.html' id='same'/>") + step("b", "<output href='b.html' id='same'/>"), false, 270,
         {}, "file is same\n", 1},
        {"an idref naming nothing", step("a", "<input idref='ghost'/><output href='a.html'/>"), false, 271, {},
         "Error(xmlmake): Bad dependency on ghost\n", 1},
        {"two steps waiting for each other",
         step("a", "<input href='b.html'/><output href='a.html'/>") +
             step("b", "<input href='a.html'/><output href='b.html'/>") + step("free", "<output href='f.html'/>"),
         false, 272, {}, "Error(xmlmake): Could not find build order, following product may cycle: ", 2},
        {"inputs but no product", step("a", "<input href='ch.html'/>"), true, 267, {},
         "Error(xmlmake): Dependencies found but no product for item a\n", 1},
        {"the previous product",
         "<item id='x' href='x.xml' media-type='text/xml'><process plugin-id='fake'><output href='one.xml'/></process>"
         "<process plugin-id='fake'><input href='XMM:PREV'/><output href='two.xml'/></process></item>",
         true, 0, {"x", "x"}, nullptr, 0},
        {"a previous product asked for by the first step",
         "<item id='x' href='x.xml' media-type='text/xml'><process plugin-id='fake' href='xmm:prev'>"
         "<output href='one.xml'/></process></item>",
         true, 0, {}, nullptr, 0},
        {"a plug-in id in two spellings",
         "<item id='a' href='a.xml' media-type='text/xml' plugin-id='FAKE'><output href='a.html'/></item>"
         "<item id='b' href='b.xml' media-type='text/xml' plugin-id='fake'><output href='b.html'/></item>",
         true, 0, {"a", "b"}, nullptr, 0},
        {"a plug-in's warning", step("w", "<log level='1' text='careful'/><output href='w.html'/>"), true, 0, {"w"},
         "Warning(xmlmake plugin): plugin(fake), item(w): \n     careful\n", 1},
        {"a plug-in's error fails the open", step("e", "<log level='2' text='broken'/><output href='e.html'/>"),
         false, 280, {}, "Error(xmlmake plugin): plugin(fake), item(e): \n     broken\n", 1},
        {"a declaration that fails", step("f", "<output href='f.html'/>", " fail='yes'"), true, 266, {},
         "could not find dependencies for item f\n", 1},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        gCreated = 0;
        auto opened = Open(c.manifest);
        EXPECT_EQ(opened->ok, c.opens) << opened->All();
        EXPECT_EQ(opened->Error(), c.error) << opened->All();
        if (c.opens) {
            // One id for each step, so the row of two chained processes expects x twice.
            EXPECT_EQ(opened->Order(), c.order);
        }
        if (c.message) {
            // The count is exact: two for the cycle, which prints a line for each waiting step,
            // and one for the other rows with a message.
            EXPECT_EQ(opened->Count(c.message), c.messageCount) << opened->All();
        }
    }
}

TEST(XmlMakeTest, ThePreviousProductFeedsTheNextStep) {
    // The name that asks for the previous product is written in capitals once and in small letters
    // once, since its letter case does not matter.
    auto opened = Open(
        "<item id='x' href='x.xml' media-type='text/xml'>"
        "<process plugin-id='fake'><output href='one.xml'/></process>"
        "<process plugin-id='fake'><input href='XMM:PREV'/><output href='two.xml'/><output href='three.xml'/></process>"
        "<process plugin-id='fake'><input href='xmm:prev'/><output href='four.xml'/></process></item>");
    // The open succeeds even though the third step cannot be declared; the failure stays with the
    // item.
    ASSERT_TRUE(opened->ok) << opened->All();
    // The second step made two products, so the third has no previous one
    // and the item's declaration fails without a message.
    EXPECT_TRUE(opened->Has("1:x:x.xml"));
    // Neither a step nor a line tells of the failure, so the manifest entry above is its only
    // trace.
    EXPECT_TRUE(opened->messages->All().empty()) << opened->All();

    auto chained = Open(
        "<item id='x' href='x.xml' media-type='text/xml'>"
        "<process plugin-id='fake'><output href='one.xml'/></process>"
        "<process plugin-id='fake'><input href='XMM:PREV'/><output href='two.xml'/></process></item>");
    ASSERT_TRUE(chained->ok) << chained->All();
    // XMM:PREV is replaced by the path itself while the step is declared: the second step depends
    // on "one.xml", the only product of the first. The entries stand in the order the steps
    // declared them.
    EXPECT_EQ(chained->Entries(),
              (std::vector<std::string>{"1:ch:ch.html", "0::one.xml", "2::one.xml", "0::two.xml"}));
    // The dependency on one.xml keeps the two steps in this order; both carry the id of their
    // item.
    EXPECT_EQ(chained->Order(), (std::vector<std::string>{"x", "x"}));
}

TEST(XmlMakeTest, EngineItemsDeclareNothingAndAreNoManifestFiles) {
    // The item names the engine itself as its plug-in, in capitals. Its output element is there to
    // show that it is not read as a product.
    auto opened = Open("<item id='self' href='self.xml' media-type='text/xml' plugin-id='XMLMAKE'>"
                       "<output href='never.html'/></item><item id='img' href='C++%2B.png' media-type='image/png'/>");
    ASSERT_TRUE(opened->ok) << opened->All();
    // Hrefs are decoded as the reader decodes paths: "+" stays a plus.
    EXPECT_EQ(opened->Entries(), (std::vector<std::string>{"1:ch:ch.html", "1:img:C+++.png"}));
    // The engine's own id is recognised before a plug-in is made, so the list stays empty.
    EXPECT_TRUE(opened->Engine().LoadedPlugins().empty());
    // The package's own lookup still knows the item.
    core::String href, mediaType;
    // An item may be absent from the engine's entries and still be known to the package by its id.
    EXPECT_TRUE(opened->package->LookupManifestItem(U("self"), href, mediaType));
    EXPECT_EQ(Utf8(href), "self.xml");
}

TEST(XmlMakeTest, PluginsAreMadeOnceUnderTheFirstSpellingAndNameThemselvesInLines) {
    gCreated = 0;
    auto opened = Open(
        "<item id='a' href='a.xml' media-type='text/xml' plugin-id='FAKE'><output href='a.html'/></item>"
        "<item id='b' href='b.xml' media-type='text/xml' plugin-id='fake'><output href='b.html'/></item>"
        "<item id='c' href='c.xml' media-type='text/xml' plugin-id='Fake%2'>"
        "<log level='1' text='odd'/><output href='c.html'/></item>");
    ASSERT_TRUE(opened->ok) << opened->All();
    // Three items but two plug-ins: a and b share one because ids are compared without letter
    // case, and the third id is a different one.
    EXPECT_EQ(gCreated, 2);
    ASSERT_EQ(opened->Engine().LoadedPlugins().size(), 2u);
    // The first spelling met is kept, and later lines of the shared plug-in use it, whichever item
    // they are about.
    EXPECT_EQ(Utf8(opened->Engine().LoadedPlugins()[0].id), "FAKE");
    EXPECT_EQ(Utf8(opened->Engine().LoadedPlugins()[1].id), "Fake%2");
    // A "%2" in the plug-in id is printed as written.
    EXPECT_EQ(opened->Count("Warning(xmlmake plugin): plugin(Fake%2), item(c): \n     odd\n"), 1) << opened->All();
    // Without a context the item is "none".
    package::XmlMake& engine = opened->Engine();
    // Level 0 prints as Info; levels 1 and 2 print as Warning and Error in the other tests. The
    // plug-in pointer serves to find the id for the line, so it has to come from the engine's own
    // list.
    engine.Log(engine.LoadedPlugins()[0].plugin.get(), nullptr, 0, U("plain"));
    // Neither a known plug-in nor a known level: the line is dropped, not printed with gaps.
    engine.Log(nullptr, nullptr, 7, U("never shown"));
    EXPECT_EQ(opened->Count("Info(xmlmake plugin): plugin(FAKE), item(none): "), 1) << opened->All();
    EXPECT_EQ(opened->Count("never shown"), 0);
}

// A step that the engine must refuse on its own account, although the plug-in declared it without
// complaint.
struct ProductCase {
    const char* name;
    std::string inner;       // the step's content
    std::string attributes;  // more attributes of the step
    // Compared as the beginning of the line, so the row with the absolute path can stop at its
    // first slash and need not spell out the scratch folder.
    const char* line;        // the level-2 line, or null for none
    const char* id = "s";    // the item's id
};

TEST(XmlMakeTest, ProductsThatLeaveThePackageOrHitItsOwnFilesAreRefused) {
    ScratchFolder outside;
    // The spellings "sub/../p.opf" and "./data.xml" show that paths are resolved before they are
    // compared, and "link/x.html" that links on the way are followed too. The last two rows are
    // about ids and not paths: neither a product's id nor a step's may hold a separator.
    const std::vector<ProductCase> cases = {
        {"a parent folder", "<output href='../x.html'/>", "", "product outside the package folder: ../x.html"},
        {"an absolute path", "<output href='" + outside.Path("abs.html") + "'/>", "",
         "product outside the package folder: /"},
        {"through a link", "<output href='link/x.html'/>", "", "product outside the package folder: link/x.html"},
        {"the package file", "<output href='sub/../p.opf'/>", "", "product is the package file: sub/../p.opf"},
        {"the build parameters", "<output href='p_opfcache/build_parameters.xml'/>", "",
         "product is the build parameters file: p_opfcache/build_parameters.xml"},
        {"its own input", "<input href='data.xml'/><output href='./data.xml'/>", "",
         "product is also an input of the step: ./data.xml"},
        {"a product id with a slash", "<output href='a.html' id='a/b'/>", "", nullptr},
        {"a step id with a backslash", "<output href='a.html'/>", "", nullptr, "a\\b"},
    };
    for (const ProductCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand and not with the Open helper, because the link has to be in the folder
        // before the package is opened and the item's id differs by row.
        auto opened = std::make_unique<Opened>();
        // The link is a folder of the package by name, but whatever is written below it would land
        // in the outside folder.
        std::filesystem::create_symlink(outside.Path(), opened->folder.Path("link"));
        opened->folder.Write("ch.html", "<html/>");
        opened->folder.Write("p.opf",
                             SimplePackage("<item id='ch' href='ch.html' media-type='text/html'/>"
                                           "<item id='" + std::string(c.id) + "' href='s.xml' media-type='text/xml' plugin-id='fake'" +
                                               c.attributes + ">" + c.inner + "</item>",
                                           "<itemref idref='ch'/>"));
        opened->Engine().SetExtraPluginFactory(Factory);
        opened->ok = opened->package->Open(U(opened->folder.Path("p.opf")));
        // The step is refused, the item stays a manifest file, nothing is
        // built, and the open goes on with the error counted.
        EXPECT_TRUE(opened->ok) << opened->All();
        // The refusal counts as a failed declaration, so it leaves the same error as a plug-in
        // that could not declare its step.
        EXPECT_EQ(opened->Error(), package::kXmlMakeDeclareError) << opened->All();
        EXPECT_FALSE(opened->package->HasBuildSteps());
        EXPECT_EQ(opened->Engine().CountProducts(), 0);
        EXPECT_EQ(opened->Count("could not find dependencies for item " + std::string(c.id) + "\n"), 1)
            << opened->All();
        if (c.line) {
            // The item is spelled s in the expected text, which fits because the rows that expect
            // a line keep the default id.
            EXPECT_EQ(opened->Count(std::string("Error(xmlmake plugin): plugin(fake), item(s): \n     ") + c.line), 1)
                << opened->All();
        }
        // These lines look like a plug-in's own error, but they must not raise its flag. That flag
        // goes with a failed open, as in the table of declarations, while here the open goes on.
        EXPECT_FALSE(opened->Engine().PluginErrorFlag());
        // Checked in each row, as the folder is shared by all of them and a file left by one would
        // show in the next.
        EXPECT_TRUE(outside.Entries().empty());
    }
}

TEST(XmlMakeTest, StylesheetsBringTheirIncludesOnceAndRingsAreNamed) {
    // Only the opening tag; whoever uses it adds the includes and the closing tag.
    const std::string sheet = "<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' version='1.0'>";
    // Makes a whole stylesheet with an include for each href; with an empty list it is a valid one
    // that includes nothing.
    auto including = [&](const std::vector<std::string>& hrefs) {
        std::string text = sheet;
        for (const std::string& href : hrefs) text += "<xsl:include href='" + href + "'/>";
        return text + "</xsl:stylesheet>";
    };
    // A step with the stylesheet as its input. The output has no id, so its entry reads
    // "0::one.html".
    auto item = [](const std::string& id, const std::string& stylesheet) {
        return "<item id='" + id + "' href='" + id + ".xml' media-type='text/xml' plugin-id='fake'><input href='" +
               stylesheet + "'/><output href='" + id + ".html'/></item>";
    };
    {
        // a includes b and c; b imports c and a missing-free sub/d; c includes nothing.
        auto opened = Open(item("one", "a.xsl") + item("two", "sub/d.xsl"),
                           {{"a.xsl", including({"b.xsl", "c.xsl"})},
                            {"b.xsl", sheet + "<xsl:import href='c.xsl'/><xsl:import href='sub/d.xsl'/></xsl:stylesheet>"},
                            {"c.xsl", including({})},
                            {"sub/d.xsl", including({"../c.xsl"})}});
        ASSERT_TRUE(opened->ok) << opened->All();
        const std::string folder = opened->folder.Path();
        // What a stylesheet brings in follows the step's own entries and has a full path, while
        // the declared input stays as written. c.xsl is listed once for step one although three
        // sheets include it, and again for step two, since each step keeps its own list. In
        // sub/d.xsl the href ../c.xsl is taken relative to sub, not to the package folder.
        EXPECT_EQ(opened->Entries(),
                  (std::vector<std::string>{"1:ch:ch.html", "2::a.xsl", "0::one.html", "2::" + folder + "/b.xsl",
                                            "2::" + folder + "/c.xsl", "2::" + folder + "/sub/d.xsl", "2::sub/d.xsl",
                                            "0::two.html", "2::" + folder + "/c.xsl"}));
    }
    {
        // Three ways into a ring: from a sheet outside it, from a sheet that includes itself, and
        // from a sheet that is part of it.
        auto opened = Open(item("one", "a.xsl") + item("two", "self.xsl") + item("three", "c.xsl"),
                           {{"a.xsl", including({"b.xsl"})},
                            {"b.xsl", including({"c.xsl"})},
                            {"c.xsl", including({"b.xsl"})},
                            {"self.xsl", including({"self.xsl"})}});
        EXPECT_TRUE(opened->ok) << opened->All();
        // A ring is an error of the step and not of the package: the open above succeeds and only
        // this code is left.
        EXPECT_EQ(opened->Error(), package::kXmlMakeDeclareError);
        // The chain begins where the ring does, so a.xsl, which only leads to it, is not named.
        // Step three enters the same ring at c.xsl and gets it turned round: c.xsl > b.xsl >
        // c.xsl.
        EXPECT_EQ(opened->Count("item(one): \n     stylesheets include each other: b.xsl > c.xsl > b.xsl\n"), 1)
            << opened->All();
        EXPECT_EQ(opened->Count("item(two): \n     stylesheets include each other: self.xsl > self.xsl\n"), 1);
        EXPECT_EQ(opened->Count("item(three): \n     stylesheets include each other: c.xsl > b.xsl > c.xsl\n"), 1);
        EXPECT_EQ(opened->Count("could not find dependencies for item "), 3);
        // The outputs were declared together with the stylesheets and are dropped with them.
        EXPECT_EQ(opened->Engine().CountProducts(), 0);
    }
    {
        // A stylesheet that cannot be read, or that includes one, adds
        // nothing and holds nothing back; files outside the package are
        // not read.
        auto opened = Open(item("one", "gone.xsl") + item("two", "a.xsl") + item("three", "../../../../dev/zero.xsl"),
                           {{"a.xsl", including({"missing.xsl", "/dev/zero"})}});
        ASSERT_TRUE(opened->ok) << opened->All();
        EXPECT_EQ(opened->Order(), (std::vector<std::string>{"one", "two", "three"}));
        // One for ch plus an input and an output for each of the three steps, 1 + 3 x 2 = 7. A
        // larger number would mean that an include that cannot be read had been added.
        EXPECT_EQ(opened->Entries().size(), 7u);
    }
}

TEST(XmlMakeTest, AudioItemsPointAtAnOggFileOnlyWhenOneIsThere) {
    // The four items cover a sound file without an .ogg beside it, one with it, one whose name has
    // no extension and one without an id. The plug-in id does not begin with "fake", so the
    // factory of this test has no part in it.
    auto opened = Open(
        "<item id='kept' href='my%20song.mp3' media-type='audio/mpeg' plugin-id='audio-convert'/>"
        "<item id='ogg' href='tune.mp3' media-type='audio/mpeg' plugin-id='Audio-Convert'/>"
        "<item id='bare' href='noext' media-type='audio/x-wav' plugin-id='audio-convert'/>"
        "<item href='nameless.mp3' media-type='audio/mpeg' plugin-id='audio-convert'/>",
        {{"my song.mp3", "mp3"}, {"tune.mp3", "mp3"}, {"tune.ogg", "ogg"}, {"noext", "wav"}});
    ASSERT_TRUE(opened->ok) << opened->All();
    core::String path, mediaType;
    ASSERT_TRUE(opened->package->LookupManifestItem(U("kept"), path, mediaType));
    // Nothing to point at, so path and type stay those of the source file, with the path decoded.
    EXPECT_EQ(Utf8(path), "my song.mp3");
    EXPECT_EQ(Utf8(mediaType), "audio/mpeg");
    ASSERT_TRUE(opened->package->LookupManifestItem(U("ogg"), path, mediaType));
    // tune.ogg lies beside tune.mp3, so the lookup answers with it although the manifest names the
    // .mp3.
    EXPECT_EQ(Utf8(path), "tune.ogg");
    ASSERT_TRUE(opened->package->LookupManifestItem(U("bare"), path, mediaType));
    // Without an extension there is no other file to find, and the item keeps its own path and
    // type.
    EXPECT_EQ(Utf8(path), "noext");
    EXPECT_EQ(Utf8(mediaType), "audio/x-wav");
    EXPECT_EQ(opened->Count("Warning(xmlmake plugin): plugin(audio-convert), item(kept): \n     no audio conversion "
                            "here, the source file is kept: my song.mp3\n"),
              1)
        << opened->All();
    // The warning is about the missing replacement, so kept and bare get one each, while ogg,
    // which has its file, gets none.
    EXPECT_EQ(opened->Count("item(bare)"), 1);
    EXPECT_EQ(opened->Count("item(ogg)"), 0);
    // Without an id: 266, and the item is passed over.
    EXPECT_EQ(opened->Error(), package::kXmlMakeDeclareError);
    EXPECT_EQ(opened->Count("could not find dependencies for item \n"), 1) << opened->All();
    // No step, no product, nothing written.
    EXPECT_FALSE(opened->package->HasBuildSteps());
    EXPECT_EQ(opened->Engine().CountProducts(), 0);
    EXPECT_FALSE(opened->folder.Exists("my song.ogg"));
    // A rebuild deletes the products first. The .ogg was found and not made, so it is no product,
    // and the next check sees it survive.
    EXPECT_TRUE(opened->package->RunXmlMake(true));
    EXPECT_EQ(opened->folder.Read("tune.ogg"), "ogg");
}

TEST(XmlMakeTest, AStepRunsThroughItsPluginAndIsAnnounced) {
    auto opened = Open("<item id='gen' href='gen.xml' media-type='text/xml' plugin-id='fake'>"
                       "<output href='gen.html'/></item>");
    // The open must succeed before the cache folder is looked for; a failed one would prove
    // nothing about what an open writes.
    ASSERT_TRUE(opened->ok) << opened->All();
    EXPECT_TRUE(opened->package->HasBuildSteps());
    // A mere open writes nothing beside the package; the run makes the
    // cache folder for its build parameters.
    EXPECT_FALSE(opened->folder.Exists("p_opfcache"));
    EXPECT_TRUE(opened->package->RunXmlMake(false)) << opened->All();
    // The line depends on the plug-in's answer alone: the listing plug-in writes no gen.html, and
    // the step is still announced as built.
    EXPECT_EQ(opened->Count("Info(xmlmake): Built item gen"), 1) << opened->All();
    // The record is written after a successful step, and the cache folder comes into being with
    // it.
    EXPECT_TRUE(opened->folder.Exists("p_opfcache/build_parameters.xml"));
}

}  // namespace
