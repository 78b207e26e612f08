/*
 * Tests the checker for skin texts and then applies it to the front end's real archive. CheckSkin
 * returns an empty string for a sound skin and otherwise a message with file name and line, so the
 * tests compare that string. The last test goes from archive to text to check to parsed tree, and
 * searches the tree for the control names that the windows rely on.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/paneui/DialogBuilder.h"
#include "platform/paneui/SkinArchive.h"
#include "platform/paneui/SkinDocument.h"

namespace PaneUI {
namespace {

TEST(SkinCheck, SoundSkinsPass) {
    // Gathers values that are easy to refuse by mistake: a bare percent sign, an escaped
    // ampersand, a maximum below the minimum, and an element known only through the list passed to
    // CheckSkin.
    const char* window =
        "<Window size=\"800,572\" mininfo=\"1,1\" caption=\"0,0,0,40\" roundcorner=\"4,4\">\n"
        "  <HorizontalLayout height=\"40\"><Text name=\"t\" text=\"50% &amp; more\"/>"
        "<Button name=\"b\" enabled=\"false\"/></HorizontalLayout>\n"
        "  <List name=\"l\" itemalign=\"left\"><Column text=\"No.\" width=\"60\"/></List>\n"
        "  <TabLayout selectedid=\"0\"><NormalPage name=\"p\"/></TabLayout>\n"
        "  <Progress min=\"0\" max=\"-3\" value=\"2\"/><Edit readonly=\"true\"/><Option selected=\"true\"/>\n"
        "</Window>\n";
    EXPECT_EQ(CheckSkin(window, "w.xml", {"NormalPage"}), "");
    EXPECT_EQ(CheckSkin("<Menu><MenuItem name=\"a\" text=\"A\"/><Separator/></Menu>", "m.xml", {}), "");
}

TEST(SkinCheck, FaultsNameTheFileAndLine) {
    struct Case {
        const char* text;
        const char* expected;  // a part of the message
    };
    const Case cases[] = {
        {"<Window>\n<Label>\n</Window>", "s.xml:3:"},
        {"<Window>\n\n<Gadget/>\n</Window>", "s.xml:3: unknown element <Gadget>"},
        {"<Window>\n<Button width=\"wide\"/>\n</Window>", "s.xml:2: attribute \"width\""},
        {"<Window>\n<Button visible=\"yes\"/>\n</Window>", "bad value \"yes\""},
        {"<Window size=\"800\"/>", "attribute \"size\""},
        {"<Window caption=\"0,0,0,40,5\"/>", "attribute \"caption\""},
        {"<Window>\n<Label colour=\"red\"/>\n</Window>", "s.xml:2: <Label> has no attribute \"colour\""},
        {"<Window>\n<Label name=\"a\" name=\"b\"/>\n</Window>", "s.xml:2:"},
        {"<Window>\n<Column text=\"x\"/>\n</Window>", "belongs in a <List>"},
        {"<Window>\n<List><Button/></List>\n</Window>", "cannot be inside a <List>"},
        {"<Window>\n<MenuItem/>\n</Window>", "belongs in a <Menu>"},
        {"<Menu>\n<Button/>\n</Menu>", "cannot be inside a <Menu>"},
        {"<Label/>", "the root must be <Window> or <Menu>"},
        {"<Window><Window/></Window>", "may only be the root"},
        {"<Window>stray text</Window>", "text outside attributes"},
        {"", "s.xml:1:"},
        {"<!-- nothing -->", "no root element"},
        {"<Window/><Window/>", "s.xml:1:"},
        {"<Window><Label text=\"&bogus;\"/></Window>", "s.xml:1:"},
    };
    for (const Case& c : cases) {
        const std::string error = CheckSkin(c.text, "s.xml", {});
        // A skin that passes by mistake gives an empty error, in which no expected text can be
        // found, so it fails here too.
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << "\n -> " << error;
    }
}

// The front end's archive holds its five skins, sound, with every control
// that its windows look up by name.
TEST(FrontEndSkins, ArchiveHoldsTheNamedControls) {
    SkinArchive archive;
    std::string error;
    ASSERT_TRUE(archive.Open(QP_FRONTEND_SKINS, error)) << error;
    struct Skin {
        const char* file;
        const char* root;
        std::vector<std::string> names;
    };
    // A name listed here has to exist in the skin. A control that is renamed in a skin or newly
    // looked up by a window needs its entry changed as well.
    const Skin skins[] = {
        {"skin.xml", "Window",
         {"TextUI1", "closebtn", "maxbtn", "restorebtn", "minbtn", "common", "Convert", "OpenFolder",
          "menubtn", "domainlist", "LabelUI1", "ProgressUI1"}},
        {"menu.xml", "Menu", {"menu_Delete", "menu_Empty"}},
        {"SettingSkin.xml", "Window", {"BtClose", "BtCancel", "BtOk", "BtApply", "OptNormal", "switch"}},
        {"NormalSkin.xml", "Window", {"EditSelPath", "BtSelPath"}},
        {"AboutSkin.xml", "Window", {"ButtonUI1", "ButtonUI2"}},
    };
    for (const Skin& skin : skins) {
        std::string text;
        ASSERT_TRUE(archive.Read(skin.file, text, error)) << error;
        // NormalPage is no built-in element; it is allowed by name here, as the front end supplies
        // the control itself.
        EXPECT_EQ(CheckSkin(text, skin.file, {"NormalPage"}), "") << skin.file;
        SkinNode root;
        ASSERT_TRUE(ParseSkin(text, skin.file, root, error)) << error;
        EXPECT_EQ(root.element, skin.root) << skin.file;
        std::set<std::string> found;
        // Nodes still to be visited. The pointers lead into root, which is not changed during the
        // walk, so they stay valid, and the order of visits does not matter for a set of names.
        std::vector<const SkinNode*> todo = {&root};
        while (!todo.empty()) {
            const SkinNode* n = todo.back();
            todo.pop_back();
            // Find gives null for an element without a name, which is then skipped while its
            // children are still visited.
            if (const std::string* name = n->Find("name")) found.insert(*name);
            for (const SkinNode& c : n->children) todo.push_back(&c);
        }
        // Checked in one direction only: further names in the skin are no fault.
        for (const std::string& name : skin.names) EXPECT_TRUE(found.count(name)) << skin.file << ": " << name;
    }
}

}  // namespace
}  // namespace PaneUI
