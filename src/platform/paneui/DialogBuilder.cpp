/*
 * Turns skin XML into a tree of live controls. Create reads the skin text through ReadSkinFile and
 * hands it to CreateFromText, which parses it into SkinNodes and lets Builder walk them depth
 * first. One error string is shared along the whole path: the step that fails fills it, and the
 * levels above just return null. The caller owns the tree that comes back; the manager passed in
 * receives only window properties.
 */
#include "platform/paneui/DialogBuilder.h"

#include <fstream>
#include <memory>

#include "platform/paneui/SkinArchive.h"
#include "platform/paneui/SkinDocument.h"

namespace PaneUI {

bool ReadSkinFile(const std::string& name, std::string& text, std::string& error) {
    const std::string folder = CPaintManagerUI::GetResourcePath();
    const std::string zip = CPaintManagerUI::GetResourceZip();
    // Once an archive is set there is no falling back to loose files: an entry missing from it is
    // an error. Folder and name are joined as they stand, so the resource path must bring its own
    // separator.
    if (!zip.empty()) {
        SkinArchive archive;
        return archive.Open(folder + zip, error) && archive.Read(name, text, error);
    }
    std::ifstream in(folder + name, std::ios::binary);
    if (!in) {
        error = "cannot open the skin \"" + folder + name + "\"";
        return false;
    }
    // Asks for one byte more than the limit so that an oversized file shows itself without its
    // size being queried first. A file of exactly kMaxSkinEntry bytes yields that count and
    // passes; one byte more fills the buffer and fails below. For shorter files gcount gives the
    // real length.
    text.assign(kMaxSkinEntry + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxSkinEntry) {
        error = "the skin \"" + name + "\" is larger than 1 MiB";
        return false;
    }
    return true;
}

namespace {

// Element names match case-sensitively. "Column" has no control of its own, so Build must turn it
// away before asking here.
CControlUI* NewControl(const std::string& element) {
    if (element == "Window" || element == "VerticalLayout") return new CVerticalLayoutUI();
    if (element == "Container") return new CContainerUI();
    if (element == "HorizontalLayout") return new CHorizontalLayoutUI();
    if (element == "TabLayout") return new CTabLayoutUI();
    if (element == "Label") return new CLabelUI();
    if (element == "Text") return new CTextUI();
    if (element == "Button") return new CButtonUI();
    if (element == "Option") return new COptionUI();
    if (element == "Edit") return new CEditUI();
    if (element == "Progress") return new CProgressUI();
    if (element == "List") return new CListUI();
    if (element == "Menu") return new CMenuUI();
    if (element == "MenuItem") return new CMenuElementUI(false);
    if (element == "Separator") return new CMenuElementUI(true);
    if (element == "Control") return new CControlUI();
    return nullptr;
}

class Builder {
public:
    Builder(const std::string& file, IDialogBuilderCallback* callback, std::string& error)
        : m_file(file), m_callback(callback), m_error(error) {}

    // Builds one node and, by recursion, its children. Until the final release the unique_ptr owns
    // the control, so each early return frees it together with the children already added.
    CControlUI* Build(const SkinNode& node, bool isRoot) {
        const std::string where = m_file + ":" + std::to_string(node.line) + ": ";
        std::unique_ptr<CControlUI> control;
        if (IsKnownElement(node.element)) {
            std::string e = CheckAttributes(node, isRoot);
            if (!e.empty()) return Fail(where + e);
            if (node.element == "Column") return Fail(where + "<Column> belongs in a <List>");
            control.reset(NewControl(node.element));
        } else {
            // Elements outside the built-in set skip CheckAttributes; for them SetAttribute alone
            // decides which attributes are accepted.
            control.reset(m_callback ? m_callback->CreateControl(node.element.c_str()) : nullptr);
            if (!control) return Fail(where + "unknown element <" + node.element + ">");
        }
        for (const auto& [name, value] : node.attributes) {
            // A Window root becomes a plain vertical layout, which takes only the name. Its other
            // attributes describe the window, and CreateFromText reads some of them from the node
            // later.
            if (isRoot && node.element == "Window" && name != "name") continue;
            if (!control->SetAttribute(name.c_str(), value.c_str()))
                return Fail(where + "<" + node.element + "> has no attribute \"" + name + "\"");
        }
        // Casting the object instead of comparing element names lets a control from the callback
        // that derives from one of these classes follow the same child rules.
        auto* list = dynamic_cast<CListUI*>(control.get());
        auto* menu = dynamic_cast<CMenuUI*>(control.get());
        auto* container = dynamic_cast<CContainerUI*>(control.get());
        for (const SkinNode& child : node.children) {
            const std::string at = m_file + ":" + std::to_string(child.line) + ": ";
            if (list) {
                if (child.element != "Column") return Fail(at + "a <List> holds only <Column>s");
                std::string e = CheckAttributes(child, false);
                if (!e.empty()) return Fail(at + e);
                int width = -1;
                const std::string* text = child.Find("text");
                if (const std::string* w = child.Find("width")) ParseInt(*w, width);
                list->AddColumn(text ? text->c_str() : "", width);
                continue;
            }
            const bool menuItem = child.element == "MenuItem" || child.element == "Separator";
            // Both sides must agree: menu entries go only into menus, and menus hold nothing else.
            // A Button in a Menu gives false against true, a MenuItem in a VerticalLayout true
            // against false; both fail.
            if (menuItem != (menu != nullptr))
                return Fail(at + "<" + child.element + "> " +
                            (menuItem ? "belongs in a <Menu>" : "cannot be inside a <Menu>"));
            if (!container) return Fail(at + "<" + node.element + "> cannot hold controls");
            CControlUI* built = Build(child, false);
            if (!built) return nullptr;
            container->Add(built);
        }
        return control.release();
    }

private:
    CControlUI* Fail(const std::string& message) {
        // Keeps the first message, so the error string has to be empty when a build starts.
        if (m_error.empty()) m_error = message;
        return nullptr;
    }
    std::string m_file;
    IDialogBuilderCallback* m_callback;
    std::string& m_error;
};

}  // namespace

CControlUI* CDialogBuilder::Create(LPCTSTR skinFile, LPCTSTR, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager) {
    RequireUiThread("CDialogBuilder::Create");
    m_error.clear();
    std::string text;
    const std::string name = skinFile ? skinFile : "";
    if (!ReadSkinFile(name, text, m_error)) return nullptr;
    return CreateFromText(text, name, callback, manager);
}

CControlUI* CDialogBuilder::CreateFromText(const std::string& text, const std::string& fileName,
                                           IDialogBuilderCallback* callback, CPaintManagerUI* manager) {
    RequireUiThread("CDialogBuilder::Create");
    m_error.clear();
    // Must come before Build, because controls create GTK widgets as they are constructed.
    if (!InitToolkit()) {
        m_error = "no display to build \"" + fileName + "\" on";
        return nullptr;
    }
    SkinNode root;
    if (!ParseSkin(text, fileName, root, m_error)) return nullptr;
    CControlUI* built = Builder(fileName, callback, m_error).Build(root, true);
    if (!built) return nullptr;
    // Reached only after a successful build, so a broken skin leaves the manager's settings as
    // they were. An attribute that is absent or does not parse likewise keeps its old value, and v
    // is read only after ParseInts has succeeded.
    if (manager && root.element == "Window") {
        int v[4];
        if (const std::string* s = root.Find("size"); s && ParseInts(*s, v, 2)) manager->SetInitSize(v[0], v[1]);
        if (const std::string* s = root.Find("mininfo"); s && ParseInts(*s, v, 2)) manager->SetMinInfo(v[0], v[1]);
        if (const std::string* s = root.Find("caption"); s && ParseInts(*s, v, 4))
            manager->SetCaptionRect(CRect(v[0], v[1], v[2], v[3]));
        if (const std::string* s = root.Find("roundcorner"); s && ParseInts(*s, v, 2))
            manager->SetRoundCorner(v[0], v[1]);
    }
    return built;
}

}  // namespace PaneUI
