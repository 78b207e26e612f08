#pragma once
// Builds a control tree from a skin: our own XML, read from the resource
// archive (or the resource folder when no archive is set).

#include <string>

#include "platform/paneui/PaneUI.h"

namespace PaneUI {

class CDialogBuilder {
public:
    // The root control, or null with GetError() telling the file, line and
    // element. A <Window> root also sets the manager's size, minimum size,
    // caption band and round corner. Unknown element names go to the
    // callback; a null answer fails the build.
    CControlUI* Create(LPCTSTR skinFile, LPCTSTR type = nullptr,
                       IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr);
    // The same from skin text already in memory (the file name is for messages).
    CControlUI* CreateFromText(const std::string& text, const std::string& fileName,
                               IDialogBuilderCallback* callback, CPaintManagerUI* manager);
    const std::string& GetError() const { return m_error; }

private:
    std::string m_error;
};

// Reads a file of the skins (a skin or an image) from the resource archive,
// or from the resource folder when no archive is set; false with a message.
bool ReadSkinFile(const std::string& name, std::string& bytes, std::string& error);

// Checks one skin without the toolkit: well-formed, a <Window> or <Menu>
// root, known elements (or one of `customClasses`) and attributes with
// values of the right form. Empty when sound, else the message.
std::string CheckSkin(const std::string& text, const std::string& fileName,
                      const std::vector<std::string>& customClasses);

}  // namespace PaneUI
