#pragma once
// The interfaces between the build engine and a component plug-in ("com:"
// followed by a ProgID): the interface the component implements, the
// interfaces of the three host objects that it calls back (`PluginItem`,
// `PluginLog`, `PluginEntryList`), and the internal interfaces through which
// the adapter (`XmlMakeComPlugin`) steers those host objects.
//
// Every interface keeps its slot order: the IUnknown slots, the IDispatch
// slots where it derives from IDispatch, then its own methods. Strings are
// UTF-16; an out-string is a pointer, and a null one answers E_POINTER.

#include <string>

#include "package/XmlMakePlugin.h"
#include "platform/Components.h"

namespace package {

using platform::HRESULT;

// Classes of the host objects.
inline constexpr platform::Guid kPluginItemClassId = {
    0xF56A8949, 0xB584, 0x43A6, {0x89, 0x7C, 0xB7, 0xB1, 0x0A, 0x1C, 0x40, 0x2C}};
inline constexpr platform::Guid kPluginLogClassId = {
    0xF56A894A, 0xB584, 0x43A6, {0x89, 0x7C, 0xB7, 0xB1, 0x0A, 0x1C, 0x40, 0x2C}};
inline constexpr platform::Guid kPluginEntryListClassId = {
    0xF56A894B, 0xB584, 0x43A6, {0x89, 0x7C, 0xB7, 0xB1, 0x0A, 0x1C, 0x40, 0x2C}};

// Internal interfaces (used by the adapter only).
inline constexpr platform::Guid kPluginItemControlId = {
    0x25557F41, 0xE267, 0x4731, {0xB0, 0x66, 0x07, 0xC6, 0xEA, 0x84, 0xED, 0x9C}};
inline constexpr platform::Guid kPluginLogControlId = {
    0x25557F42, 0xE267, 0x4731, {0xB0, 0x66, 0x07, 0xC6, 0xEA, 0x84, 0xED, 0x9C}};
inline constexpr platform::Guid kPluginEntryListControlId = {
    0x25557F43, 0xE267, 0x4731, {0xB0, 0x66, 0x07, 0xC6, 0xEA, 0x84, 0xED, 0x9C}};

// Plug-in side interfaces.
inline constexpr platform::Guid kPluginItemId = {
    0x493FCFBE, 0xA00D, 0x4726, {0xB7, 0xA4, 0x9F, 0x8C, 0x06, 0x49, 0x85, 0x46}};
inline constexpr platform::Guid kPluginLogId = {
    0xDE722642, 0x04BF, 0x461F, {0xBC, 0x76, 0xCA, 0x58, 0x5A, 0x36, 0x8A, 0xAB}};
inline constexpr platform::Guid kPluginEntryListId = {
    0x90555A4C, 0xD0EE, 0x4DDE, {0x80, 0x62, 0x2D, 0x46, 0x03, 0x45, 0xA4, 0x63}};

// The interface a component plug-in implements.
inline constexpr platform::Guid kComPluginId = {
    0x90555A4B, 0xD0EE, 0x4DDE, {0x80, 0x62, 0x2D, 0x46, 0x03, 0x45, 0xA4, 0x63}};

// The step being declared or built, as the plug-in sees it. Without a
// current step (outside a declare or build call) the step's methods answer
// E_UNEXPECTED.
class IPluginItem : public platform::IDispatch {
public:
    // 1: VARIANT true.
    virtual HRESULT GetIsAvailable(int16_t* value) = 0;
    // 2: clears the string; S_OK.
    virtual HRESULT GetTitle(std::u16string* value) = 0;
    // 3: E_NOTIMPL.
    virtual HRESULT SetTitle(const std::u16string& value) = 0;
    // 4: the markup of the whole step element.
    virtual HRESULT GetItemXml(std::u16string* markup) = 0;
    // 5: E_UNEXPECTED.
    virtual HRESULT SetItemXml(const std::u16string& markup) = 0;
    // 6: the package file's path.
    virtual HRESULT GetPackagePath(std::u16string* path) = 0;
    // 7: E_UNEXPECTED.
    virtual HRESULT GetAttribute(const std::u16string& name, const std::u16string& nameSpace,
                                 std::u16string* value) = 0;
    // 8: the build's cache folder.
    virtual HRESULT GetCacheFolder(std::u16string* path) = 0;
    // 9: E_NOTIMPL.
    virtual HRESULT GetParameter(const std::u16string& name, std::u16string* value) = 0;

protected:
    ~IPluginItem() = default;
};

// The build's log. Without a host or plug-in attached every method answers
// E_UNEXPECTED.
class IPluginLog : public platform::IDispatch {
public:
    // Level 0 info, 1 warning, 2 error (which fails the step); any other
    // level E_INVALIDARG.
    virtual HRESULT Log(int32_t level, const std::u16string& text) = 0;
    // A negative count: E_INVALIDARG; a cancelled build: E_ABORT.
    virtual HRESULT Step(int32_t count) = 0;
    // Either negative: E_INVALIDARG.
    virtual HRESULT SetProgress(int32_t position, int32_t weight) = 0;

protected:
    ~IPluginLog() = default;
};

// What a step reads and makes. Relative paths are taken against the
// package file's folder.
class IPluginEntryList : public platform::IDispatch {
public:
    virtual HRESULT AddDependencyByPath(const std::u16string& path) = 0;
    virtual HRESULT AddDependencyById(const std::u16string& id) = 0;
    virtual HRESULT AddProduct(const std::u16string& path, const std::u16string& id,
                               const std::u16string& mediaType) = 0;

protected:
    ~IPluginEntryList() = default;
};

// What a component plug-in implements.
class IComPlugin : public platform::IDispatch {
public:
    // Declares the step's products and inputs into the list. E_NOTIMPL has
    // the compiler read them from the step's markup.
    virtual HRESULT Declare(IPluginItem* item, IPluginEntryList* entries) = 0;
    // Hands the plug-in the log (its answer is not looked at).
    virtual HRESULT SetLog(IPluginLog* log) = 0;
    // Builds the step's products.
    virtual HRESULT Build(IPluginItem* item) = 0;

protected:
    ~IComPlugin() = default;
};

// Internal interfaces. The context is the caller's for one call: null
// drops it.
class IPluginItemControl : public platform::IDispatch {
public:
    virtual HRESULT SetItem(const PluginItemContext* context) = 0;

protected:
    ~IPluginItemControl() = default;
};

class IPluginLogControl : public platform::IUnknown {
public:
    virtual HRESULT SetPlugin(XmlMakePlugin* plugin) = 0;
    virtual HRESULT SetHost(XmlMakeHost* host) = 0;
    virtual HRESULT SetItem(const PluginItemContext* context) = 0;

protected:
    ~IPluginLogControl() = default;
};

class IPluginEntryListControl : public platform::IUnknown {
public:
    virtual HRESULT Clear() = 0;
    // The entries declared since the last Clear.
    virtual const XmlMakeEntryList& Entries() = 0;

protected:
    ~IPluginEntryListControl() = default;
};

}  // namespace package
