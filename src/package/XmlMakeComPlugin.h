#pragma once
// Component plug-ins: a plug-in id "com:" followed by a ProgID names a
// class of the in-process component registry. `XmlMakeComPlugin` creates the
// three host objects, creates the component by its ProgID, hands it the
// log, and adapts its declare and build methods to the engine: a failed
// result code fails the declaration (266) or the build (265), preceded by
// the component's error text when it left one. A declare method that
// answers E_NOTIMPL, or succeeds without declaring anything, has the step's
// markup read instead (`DeclareEntriesFromXml`).
//
// Nothing is ever loaded from the ProgID: only classes that this process
// registered can be created, so in the program a "com:" id ends with the
// registry's "class cannot be created" error line and error 273.

#include <memory>
#include <string>

#include "core/ReportStatus.h"
#include "core/String.h"
#include "package/PluginInterfaces.h"
#include "package/XmlMakePlugin.h"

namespace markup {
class XmlParser;
}

namespace package {

constexpr int32_t kXmlMakeProductWithoutFileError = 268;  // "Product(=output) has no file associated for "
constexpr int32_t kXmlMakeDependencyFormError = 269;      // "Dependency should have one exactly of file or id for "

class XmlMakeComPlugin : public XmlMakePlugin {
public:
    XmlMakeComPlugin() = default;
    ~XmlMakeComPlugin() override;
    XmlMakeComPlugin(const XmlMakeComPlugin&) = delete;
    XmlMakeComPlugin& operator=(const XmlMakeComPlugin&) = delete;

    bool Init() override;
    bool Term() override;
    bool DeclareEntries(const PluginItemContext& context, XmlMakeEntryList& entries) override;
    bool Build(const PluginItemContext& context) override;
    void AttachHost(XmlMakeHost* host) override;

    // Logs the thread's error text for the result at level 2 when a host
    // is attached and there is a text; always false.
    bool ReportComError(const PluginItemContext* context, platform::HRESULT result);

    void SetProgId(std::u16string progId) { progId_ = std::move(progId); }
    const std::u16string& ProgId() const { return progId_; }

private:
    // Reads the step's markup into the list; true when the list then holds
    // entries.
    bool DeclareFromMarkup(const PluginItemContext& context, XmlMakeEntryList& entries);

    platform::ComRef<IPluginItemControl> item_;
    platform::ComRef<IPluginLogControl> log_;
    platform::ComRef<IComPlugin> plugin_;
    platform::ComRef<IPluginEntryListControl> entryList_;
    XmlMakeHost* host_ = nullptr;
    std::u16string progId_;
    core::ReportStatus status_;  // for declarations made without an engine
};

// The plug-in for an id "com:" + ProgID (the first four characters are
// dropped); null when it cannot be allocated.
std::unique_ptr<XmlMakePlugin> CreateComPlugin(const core::String& id);

// The entries that the step's markup lists: every element below the step
// element named "input" or "dependency" (a dependency) or "product" or
// "output" (a product), ASCII case ignored, with its path from "href"
// (percent escapes decoded, made absolute against the package path), its
// id from "idref" (dependency) or "id" (product) and its media type from
// "media-type". A dependency needs exactly one of an href and an idref
// (error 269 with the step's id), a product an href (error 268 with its id,
// else the step's); on an error nothing is appended and the answer is false.
bool DeclareEntriesFromXml(markup::XmlParser& document, uint32_t step, XmlMakeEntryList& entries,
                           const core::String& packagePath, core::ReportStatus& status);

}  // namespace package
