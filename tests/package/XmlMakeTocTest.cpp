// The table-of-contents step: its level definitions, its sources in spine
// order and what it declares; building the table is not available yet and
// must fail without writing anything.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/RecordingSink.h"
#include "package/OpfPackage.h"
#include "package/PackageTesting.h"
#include "package/XmlMake.h"
#include "support/ScratchFolder.h"

namespace {

using coretest::CapturedMessages;
using packagetest::SimplePackage;
using packagetest::U;
using packagetest::Utf8;
using testing_support::ScratchFolder;

constexpr const char* kDocuments =
    "<item id='d2' href='two%20b.html' media-type='text/x-oeb1-document'/>"
    "<item id='m1' href='menu.xml' media-type='text/x-zel-manifest-item' ui-item-type='x'/>"
    "<item id='m0' href='plain.xml' media-type='text/x-zel-manifest-item'/>"
    "<item id='d1' href='one.html' media-type='text/x-oeb1-document'/>"
    "<item id='d9' href='off.html' media-type='text/x-oeb1-document'/>";

struct Toc {
    ScratchFolder folder;
    CapturedMessages messages;
    package::OpfPackage package;
    bool ok = false;

    explicit Toc(const std::string& levels) {
        for (const char* name : {"one.html", "two b.html", "off.html"}) folder.Write(name, "<html><body><h1>T</h1></body></html>");
        folder.Write("menu.xml", "<menu><item/></menu>");
        folder.Write("plain.xml", "<menu><item/></menu>");
        folder.Write("p.opf", SimplePackage(std::string(kDocuments) +
                                                "<item id='toc' href='toc.xml' media-type='text/xml' plugin-id='toc'>" +
                                                levels + "</item>",
                                            "<itemref idref='d1'/><itemref idref='m1'/><itemref idref='d2'/>"
                                            "<itemref idref='m0'/>"));
        ok = package.Open(U(folder.Path("p.opf")));
    }
    std::string All() const {
        std::string all;
        for (const std::string& m : messages.All()) all += m;
        return all;
    }
    // "kind:id:path" of the step's entries (paths only for products and the
    // package file, shortened to their file names).
    std::vector<std::string> StepEntries() {
        std::vector<std::string> out;
        for (const package::XmlMakeEntry& entry : package.Engine().Entries()) {
            if (entry.kind == package::kManifestFileEntry) continue;
            const std::string path = Utf8(entry.path);
            out.push_back(std::to_string(entry.kind) + ":" + Utf8(entry.id) + ":" +
                          path.substr(path.find_last_of('/') + 1));
        }
        return out;
    }
};

TEST(XmlMakeTocTest, BadLevelsFailTheDeclarationWithTheLevelNamed) {
    struct Case {
        const char* levels;
        const char* named;
    } const cases[] = {
        {"<level depth='1' tag='h1'/><level depth='3' tag='h3'/>", "incorrectly: 2\n"},
        {"<level depth='1'/>", "incorrectly: 1\n"},
        {"<level depth='2000000000' tag='h1'/>", "incorrectly: 2000000000\n"},
        {"<level depth='65' tag='h1'/>", "incorrectly: 65\n"},
        {"<level depth='-1' tag='h1'/>", "incorrectly: -1\n"},
        {"<level depth='1x' tag='h1'/>", "incorrectly: 1x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        Toc toc(c.levels);
        EXPECT_EQ(toc.messages.Count(std::string("level for TOC extraction defined ") + c.named), 1) << toc.All();
        EXPECT_EQ(toc.messages.Count("could not find dependencies for item toc"), 1) << toc.All();
        EXPECT_TRUE(toc.package.Engine().BuildOrder().empty());
    }
}

TEST(XmlMakeTocTest, SourcesFollowTheSpineAndDocumentsCountOnlyWithLevels) {
    {
        // Several level elements of one depth fill one level; depth 0 is ignored.
        Toc toc("<LEVEL depth='1' tag='h1'/><level depth='1' attribute='class' value='c'/><level depth='0'/>"
                "<level depth='2' tag='h2'/>");
        ASSERT_TRUE(toc.ok) << toc.All();
        // d9, left out of the spine, was appended to it by the package.
        EXPECT_EQ(toc.StepEntries(), (std::vector<std::string>{"0:toc:toc-toc.xml", "2::p.opf", "2:d1:", "2:m1:",
                                                                "2:d2:", "2:d9:"}));
        core::String path, type;
        ASSERT_TRUE(toc.package.Engine().FindProduct(U("toc"), path, type));
        EXPECT_EQ(Utf8(path), toc.folder.Path("p_opfcache/toc-toc.xml"));
        EXPECT_EQ(Utf8(type), "text/xml");
    }
    {
        Toc toc("");
        ASSERT_TRUE(toc.ok) << toc.All();
        EXPECT_EQ(toc.StepEntries(), (std::vector<std::string>{"0:toc:toc-toc.xml", "2::p.opf", "2:m1:"}));
    }
}

TEST(XmlMakeTocTest, BuildingFailsCleanlyAndWritesNothing) {
    Toc toc("<level depth='1' tag='h1'/>");
    ASSERT_TRUE(toc.ok) << toc.All();
    EXPECT_FALSE(toc.package.RunXmlMake(false));
    EXPECT_EQ(toc.messages.Count("Error(xmlmake): could not build item toc"), 1) << toc.All();
    EXPECT_FALSE(toc.folder.Exists("p_opfcache/toc-toc.xml"));
    EXPECT_EQ(toc.folder.Read("one.html"), "<html><body><h1>T</h1></body></html>");
    // It runs again next time.
    EXPECT_FALSE(toc.package.RunXmlMake(false));
}

}  // namespace
