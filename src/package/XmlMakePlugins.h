#pragma once
// The built-in plug-ins of the build engine.
//
// - AudioConvertPlugin ("audio-convert"): points the book at an Ogg file
//   beside an audio item's source when one exists, else keeps the source
//   (with a warning line). It declares a manifest file, never a build step:
//   nothing is converted and nothing is ever written or deleted for it.
// - CommandPlugin ("cmd:..."): declares nothing and builds nothing; no
//   command is ever run.
// - XmlMakeTocPlugin ("toc", XmlMakeTocPlugin.h): declares the table of
//   contents and builds it from the headings of the sources, which it
//   anchors.
// - XmlMakeComPlugin ("com:..."): XmlMakeComPlugin.h.
// - XslApplyPlugin ("apply-xsl", XmlMakeXslPlugin.h): the transformation.

#include "package/XmlMakePlugin.h"

namespace package {

class AudioConvertPlugin : public XmlMakePlugin {
public:
    bool DeclareEntries(const PluginItemContext& context, XmlMakeEntryList& entries) override;
    void PreBuild(const PluginItemContext& context) override;
    bool Build(const PluginItemContext&) override { return true; }
    void AttachHost(XmlMakeHost* host) override { host_ = host; }

    // The step's source (its "href", percent escapes decoded) and the same
    // path with the extension "ogg"; both relative as written.
    static bool GetPaths(const PluginItemContext& context, core::String& source, core::String& target);

private:
    XmlMakeHost* host_ = nullptr;
};

class CommandPlugin : public XmlMakePlugin {
public:
    bool DeclareEntries(const PluginItemContext&, XmlMakeEntryList&) override { return false; }
    bool Build(const PluginItemContext&) override { return false; }
    void AttachHost(XmlMakeHost*) override {}
};

// The text put before every plug-in line: "plugin(%1), item(%2): " with the
// two names put in, in one pass (a name holding "%2" stays as written).
std::u16string PluginLinePrefix(const std::u16string& pluginId, const std::u16string& itemId);

}  // namespace package
