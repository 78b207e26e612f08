// The landmarks of an EPUB 3 navigation document, read in one pass, are
// those that the document's whole tree shows: the same items, labels,
// targets and types, on documents that hide the list in the ways real
// and broken ones do.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bookdb/PageMap.h"
#include "convert/Landmarks.h"
#include "convert/TableOfContents.h"
#include "core/String.h"
#include "markup/XmlParser.h"
#include "support/ScratchFolder.h"

namespace {

using testing_support::Narrow;

// A landmark as text: "type|href|title", the title in UTF-8.
std::string Shown(const core::String& title, const core::String& href, const char16_t* type) {
    core::String label(title);
    label.ConvertToCodePage(core::kCodePageUtf8);
    return Narrow(type) + "|" + Narrow(href) + "|" + std::string(label.Buffer() ? label.Buffer() : "", label.Length());
}

std::vector<std::string> OnePass(const core::String& path, int32_t codePage) {
    std::vector<std::string> shown;
    for (const convert::Landmark& landmark : convert::ReadNavigationLandmarks(path, codePage)) {
        shown.push_back(Shown(landmark.title, landmark.href, landmark.type));
    }
    return shown;
}

// The reading of the whole tree, as the driver did it before: the list of
// the first landmarks "nav", each "li" child by its first "a".
std::vector<std::string> WholeTree(const core::String& path, int32_t codePage) {
    std::vector<std::string> shown;
    markup::XmlParser nav;
    nav.Status().silent = true;
    if (nav.LoadFile(path) == -1 || nav.Status().lastError != 0) return shown;
    const uint32_t list = bookdb::FirstOrderedList(nav, bookdb::FindNavigation(nav, u"landmarks", nullptr));
    if (list == markup::kNoNode) return shown;
    const markup::XmlNode& items = nav.NodeAt(list);
    for (uint32_t i = 0; i < items.children.Count(); ++i) {
        const uint32_t item = items.children.Get(i);
        if (!markup::IsElementNamed(nav, item, u"li")) continue;
        const uint32_t link = nav.FindChildElement(item, core::String(u"a"));
        if (link == markup::kNoNode) continue;
        const uint32_t typeAttribute = nav.FindPrefixedAttribute(link, core::String(u"type"), core::String(), false);
        core::String href;
        if (typeAttribute == markup::kNoNode || !nav.GetAttributeValue(link, core::String(u"href"), href, true))
            continue;
        const char16_t* type = convert::GuideTypeOfLandmark(nav.NodeAt(typeAttribute).text);
        if (!type) continue;
        shown.push_back(Shown(convert::NavLabel(nav, link, codePage), href, type));
    }
    return shown;
}

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
    "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Nav</title></head><body>";
// A table whose nested item has a landmark's type: not a landmark.
const std::string kToc =
    "<nav epub:type=\"toc\"><ol><li><a href=\"one.xhtml\">One</a>"
    "<ol><li><a epub:type=\"index\" href=\"deep.xhtml\">Deep</a></li></ol></li></ol></nav>";
// Three landmarks among items that are none: an unknown type, no link, no
// target, no type, a link that is not the item's child, a second link, a
// second list.
const std::string kLandmarks =
    "<nav epub:type=\"landmarks\"><h2>Guide</h2><ol>"
    "<li><a epub:type=\"cover\" href=\"cover.xhtml\">Cover</a></li>"
    "<li><a epub:type=\"frontmatter bodymatter\" href=\"one.xhtml#go%20on\">  Begin <b>here</b>\n now </a></li>"
    "<li><a epub:type=\"unknown-thing\" href=\"aside.xhtml\">Aside</a></li>"
    "<li>No link</li>"
    "<li><a epub:type=\"index\">No target</a></li>"
    "<li><a href=\"plain.xhtml\">No type</a></li>"
    "<li><span><a epub:type=\"loi\" href=\"inner.xhtml\">Not a child</a></span></li>"
    "<li><a epub:type=\"endnotes\" href=\"notes.xhtml\">Notes &amp; caf&#233; &#8594;</a>"
    "<a epub:type=\"index\" href=\"second.xhtml\">Second link</a></li></ol>"
    "<ol><li><a epub:type=\"index\" href=\"later.xhtml\">Second list</a></li></ol></nav>";
const std::vector<std::string> kExpected = {
    "cover|cover.xhtml|Cover",
    "text|one.xhtml#go%20on|Begin here now",
    "notes|notes.xhtml|Notes & caf\xc3\xa9 \xe2\x86\x92",
};

TEST(Landmarks, OnePassReadsWhatTheWholeTreeShows) {
    const std::string late =
        "<nav epub:type=\"landmarks\"><ol><li><a epub:type=\"index\" href=\"late.xhtml\">Late</a></li></ol></nav>";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"after the table", kToc + kLandmarks + "</body></html>", kExpected},
        {"before the table, a second list of landmarks after", kLandmarks + kToc + late + "</body></html>", kExpected},
        {"nested in sections, a list item of its own",
         "<section><div>" + kToc + "<ol><li>" + kLandmarks + "</li></ol></div></section></body></html>", kExpected},
        {"no landmarks", kToc + "</body></html>", {}},
        {"landmarks without a list", "<nav epub:type=\"landmarks\"><p>none</p></nav>" + late + "</body></html>", {}},
        {"a list under a nested element only",
         "<nav epub:type=\"landmarks\"><div><ol><li><a epub:type=\"cover\" href=\"c.xhtml\">C</a></li></ol></div>"
         "</nav></body></html>",
         {}},
        {"a role alone does not make the landmarks",
         "<nav role=\"doc-landmarks\"><ol><li><a epub:type=\"cover\" href=\"c.xhtml\">C</a></li></ol></nav>" + late +
             "</body></html>",
         {"index|late.xhtml|Late"}},
        {"upper-case names",
         "<NAV EPUB:TYPE=\"LANDMARKS\"><OL><LI><A EPUB:TYPE=\"TOC\" HREF=\"t.xhtml\">T</A></LI></OL></NAV>"
         "</body></html>",
         {"toc|t.xhtml|T"}},
        {"several words in the type",
         "<nav epub:type=\"toc landmarks\"><ol><li><a epub:type=\"x toc\" href=\"t.xhtml\">T</a></li></ol></nav>"
         "</body></html>",
         {"toc|t.xhtml|T"}},
        {"cut off in an item",
         kToc + kLandmarks.substr(0, kLandmarks.find("<li><a epub:type=\"endnotes\"")) +
             "<li><a epub:type=\"index\" href=\"cut.xhtml\">Cut",
         {kExpected[0], kExpected[1], "index|cut.xhtml|Cut"}},
        {"cut off after the list",
         kToc + kLandmarks.substr(0, kLandmarks.find("<ol><li><a epub:type=\"index\" href=\"later")), kExpected},
    };
    testing_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::String path(folder.Write("nav.xhtml", kHead + c.body).c_str(), core::kCodePageUtf8);
        const std::vector<std::string> onePass = OnePass(path, core::kCodePageUtf8);
        EXPECT_EQ(onePass, WholeTree(path, core::kCodePageUtf8));
        EXPECT_EQ(onePass, c.expected);
    }
}

// Labels in the Western code page keep what it cannot hold as references;
// a document that cannot be read, or parses with errors, has none.
TEST(Landmarks, LabelsFollowTheCodePageAndBrokenDocumentsGiveNone) {
    testing_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    const core::String path(folder.Write("nav.xhtml", kHead + kLandmarks + "</body></html>").c_str(),
                            core::kCodePageUtf8);
    const std::vector<std::string> western = OnePass(path, core::kCodePage1252);
    EXPECT_EQ(western, WholeTree(path, core::kCodePage1252));
    ASSERT_EQ(western.size(), 3u);
    EXPECT_EQ(western[2], "notes|notes.xhtml|Notes & caf\xc3\xa9 &#8594;");

    EXPECT_TRUE(OnePass(folder.Wide("missing.xhtml"), core::kCodePageUtf8).empty());
    const std::string malformed = kHead + kLandmarks + "<p>caf\xe9</p></body></html>";
    EXPECT_TRUE(
        OnePass(core::String(folder.Write("bad.xhtml", malformed).c_str(), core::kCodePageUtf8), core::kCodePageUtf8)
            .empty());
}

}  // namespace
