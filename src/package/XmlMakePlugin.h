#pragma once
// The plug-in side of the build engine: one declared file of a build step
// (`XmlMakeEntry`), what a plug-in is handed for one step
// (`PluginItemContext`), the interface every plug-in implements
// (`XmlMakePlugin`) and the host interface through which plug-ins call the
// engine back (`XmlMakeHost`).

#include <cstdint>
#include <memory>
#include <vector>

#include "core/String.h"

namespace markup {
class XmlParser;
}

namespace package {

class XmlMake;
class XmlMakePlugin;

// Entry kinds.
constexpr int32_t kProductEntry = 0;
constexpr int32_t kManifestFileEntry = 1;  // a manifest item that is no build item
constexpr int32_t kDependencyEntry = 2;

struct XmlMakeEntry {
    int32_t kind = kProductEntry;
    uint32_t itemNode = 0xFFFFFFFF;  // the manifest item in the package document
    uint32_t stepNode = 0xFFFFFFFF;  // the step's element in the item document
    core::String id;                 // product id, depended-on id ("idref") or manifest item id
    core::String path;
    core::String mediaType;
};

using XmlMakeEntryList = std::vector<XmlMakeEntry>;

// What a plug-in is given for one step; the caller owns it for one call.
struct PluginItemContext {
    markup::XmlParser* itemDocument = nullptr;
    uint32_t stepNode = 0xFFFFFFFF;
    int32_t reserved = -1;
    core::String packagePath;
    core::String cacheFolder;
    XmlMake* engine = nullptr;
};

// Log levels of XmlMakeHost::Log.
constexpr int32_t kLogInfo = 0;
constexpr int32_t kLogWarning = 1;
constexpr int32_t kLogError = 2;

class XmlMakeHost {
public:
    virtual ~XmlMakeHost() = default;
    // Level 0 info, 1 warning, 2 error (which also fails the step).
    virtual void Log(XmlMakePlugin* plugin, const PluginItemContext* context, int32_t level,
                     const core::String& text) = 0;
    // False when the build was cancelled.
    virtual bool Step(XmlMakePlugin* plugin, const PluginItemContext* context, int32_t count) = 0;
    virtual void SetProgress(XmlMakePlugin* plugin, const PluginItemContext* context, uint32_t position,
                             uint32_t weight) = 0;
};

// The do-nothing host of plug-ins that have none attached.
class NullPluginHost : public XmlMakeHost {
public:
    void Log(XmlMakePlugin*, const PluginItemContext*, int32_t, const core::String&) override {}
    bool Step(XmlMakePlugin*, const PluginItemContext*, int32_t) override { return true; }
    void SetProgress(XmlMakePlugin*, const PluginItemContext*, uint32_t, uint32_t) override {}
};

class XmlMakePlugin {
public:
    virtual ~XmlMakePlugin() = default;
    // Called once, right after AttachHost; false fails the load (error 273).
    virtual bool Init() { return true; }
    // Releases what Init acquired; the destructor does the same.
    virtual bool Term() { return true; }
    // Appends the entries of one step: its products and what it reads.
    virtual bool DeclareEntries(const PluginItemContext& context, XmlMakeEntryList& entries) = 0;
    // Called only in a progress pass.
    virtual void PreBuild(const PluginItemContext&) {}
    // Produces the step's products; false fails the build.
    virtual bool Build(const PluginItemContext& context) = 0;
    // Null detaches.
    virtual void AttachHost(XmlMakeHost* host) = 0;
};

// One record of the engine's loaded plug-ins: the plug-in and its id as the
// first item that named it wrote it.
struct LoadedPlugin {
    std::unique_ptr<XmlMakePlugin> plugin;
    core::String id;
};

}  // namespace package
