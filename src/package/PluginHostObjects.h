#pragma once
// The three host objects that component plug-ins call back: `PluginItem`
// (the step's markup, the package path and the cache folder), `PluginLog`
// (lines and progress through the engine) and `PluginEntryList` (what the
// step reads and makes). The command line registers their classes for the
// length of a run; the adapter creates them by class id.
//
// A held context or host is never kept past the call that set it: the
// adapter drops it when its call returns, so a plug-in that calls back
// later gets E_UNEXPECTED. Reference counting and the late-bound slots
// come from `platform::DispatchObject`.

#include <cstddef>

#include "package/PluginInterfaces.h"

namespace package {

class PluginItem final : public platform::DispatchObject<IPluginItemControl, IPluginItem> {
public:
    PluginItem() = default;
    HRESULT QueryInterface(const platform::Guid& iid, void** out) override;

    HRESULT SetItem(const PluginItemContext* context) override;

    HRESULT GetIsAvailable(int16_t* value) override;
    HRESULT GetTitle(std::u16string* value) override;
    HRESULT SetTitle(const std::u16string&) override { return platform::E_NOTIMPL; }
    HRESULT GetItemXml(std::u16string* markup) override;
    HRESULT SetItemXml(const std::u16string&) override { return platform::E_UNEXPECTED; }
    HRESULT GetPackagePath(std::u16string* path) override;
    HRESULT GetAttribute(const std::u16string&, const std::u16string&, std::u16string* value) override;
    HRESULT GetCacheFolder(std::u16string* path) override;
    HRESULT GetParameter(const std::u16string&, std::u16string* value) override;

private:
    ~PluginItem() override = default;
    const PluginItemContext* context_ = nullptr;
};

class PluginLog final : public platform::DispatchObject<IPluginLogControl, IPluginLog> {
public:
    PluginLog() = default;
    HRESULT QueryInterface(const platform::Guid& iid, void** out) override;

    HRESULT SetPlugin(XmlMakePlugin* plugin) override;
    HRESULT SetHost(XmlMakeHost* host) override;
    HRESULT SetItem(const PluginItemContext* context) override;

    HRESULT Log(int32_t level, const std::u16string& text) override;
    HRESULT Step(int32_t count) override;
    HRESULT SetProgress(int32_t position, int32_t weight) override;

private:
    ~PluginLog() override = default;
    XmlMakePlugin* plugin_ = nullptr;
    XmlMakeHost* host_ = nullptr;
    const PluginItemContext* context_ = nullptr;
};

class PluginEntryList final : public platform::DispatchObject<IPluginEntryListControl, IPluginEntryList> {
public:
    PluginEntryList() = default;
    HRESULT QueryInterface(const platform::Guid& iid, void** out) override;

    HRESULT Clear() override;
    const XmlMakeEntryList& Entries() override { return entries_; }

    HRESULT AddDependencyByPath(const std::u16string& path) override;
    HRESULT AddDependencyById(const std::u16string& id) override;
    HRESULT AddProduct(const std::u16string& path, const std::u16string& id,
                       const std::u16string& mediaType) override;

private:
    ~PluginEntryList() override = default;
    HRESULT Append(int32_t kind, const std::u16string* path, const std::u16string* id,
                   const std::u16string* mediaType);
    XmlMakeEntryList entries_;
};

// The host classes in the order the command line registers them.
inline constexpr platform::Guid kHostClassIds[] = {kPluginItemClassId, kPluginLogClassId, kPluginEntryListClassId};
inline constexpr size_t kHostClassCount = 3;

// A factory for one of the three host classes (one reference for the
// caller); null for any other class id.
platform::ComRef<platform::IClassFactory> CreateHostClassFactory(const platform::Guid& classId);

}  // namespace package
