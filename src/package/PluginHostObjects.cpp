/*
 * Answers the calls that component plug-ins make back into the engine while a step runs. Every
 * object has two faces, one through which the engine hands in state or collects results and one
 * that the plug-in calls, and a shared query helper chooses between them. The item object reads
 * from a borrowed context, the log object passes lines and progress on to a borrowed host, and the
 * entry list gathers what the plug-in declares until the engine reads it. The borrowed pointers
 * must be set before the plug-in calls, since methods that need them answer E_UNEXPECTED without
 * them.
 */
#include "package/PluginHostObjects.h"

#include <new>

#include "markup/XmlParser.h"
#include "package/XmlMake.h"
#include "package/XmlMakeText.h"

namespace package {

using platform::E_INVALIDARG;
using platform::E_NOINTERFACE;
using platform::E_NOTIMPL;
using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::E_UNEXPECTED;
using platform::S_OK;

namespace {

// The whole text as UTF-16; false on a conversion error.
bool ToUnits(const core::String& text, std::u16string& out) {
    out.clear();
    // The conversion works on a silent copy, so the caller's text keeps its encoding and
    // selection.
    core::String copy(text);
    copy.SelectAll();
    copy.SetSilent(true);
    // Empty text counts as success and must be answered before the buffer test below, which would
    // otherwise treat a missing buffer as a failure.
    if (copy.IsEmpty()) return true;
    if (copy.Kind() != core::kKindUtf16 && (!copy.ToUtf16() || copy.LastError() != 0)) return false;
    if (!copy.Buffer()) return false;
    // The length is in bytes and a UTF-16 unit takes two: 10 bytes give 5 units.
    out.assign(copy.Units(), size_t(copy.Length() / 2));
    return true;
}

// A UTF-16 text that pairs every surrogate can become a file name or id.
bool IsWellFormed(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate must be followed at once by a low one: D83D DE00 passes, while D83D at
        // the end of the text or before a plain letter fails.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            // Steps over the low half just checked; otherwise the next round would take it for a
            // lone one and refuse a valid pair.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// The common answer to QueryInterface of a host object with its internal
// and plug-in side interfaces.
template <class Object, class Control, class Side>
HRESULT Query(Object* object, const platform::Guid& iid, const platform::Guid& controlId,
              const platform::Guid& sideId, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The casts matter because the two bases lie at different addresses within the object.
    // IUnknown and IDispatch are both answered from the plug-in side, so repeated requests for
    // IUnknown give the same pointer, as COM identity requires.
    if (iid == controlId) {
        *out = static_cast<Control*>(object);
    } else if (iid == sideId || iid == platform::IID_IDispatch || iid == platform::IID_IUnknown) {
        *out = static_cast<Side*>(object);
    } else {
        return E_NOINTERFACE;
    }
    // The pointer handed out carries its own reference, which the caller must release. The failing
    // paths above add none.
    object->AddRef();
    return S_OK;
}

}  // namespace

// PluginItem

HRESULT PluginItem::QueryInterface(const platform::Guid& iid, void** out) {
    return Query<PluginItem, IPluginItemControl, IPluginItem>(this, iid, kPluginItemControlId, kPluginItemId, out);
}

HRESULT PluginItem::SetItem(const PluginItemContext* context) {
    // The context is borrowed, not copied, so it must outlive the calls made through it; passing
    // null detaches it.
    context_ = context;
    return S_OK;
}

// Answers true whether or not a context is set.
HRESULT PluginItem::GetIsAvailable(int16_t* value) {
    if (!value) return E_POINTER;
    *value = platform::kVariantTrue;
    return S_OK;
}

// Succeeds with an empty title, also without a context.
HRESULT PluginItem::GetTitle(std::u16string* value) {
    if (!value) return E_POINTER;
    value->clear();
    return S_OK;
}

HRESULT PluginItem::GetItemXml(std::u16string* markup) {
    if (!markup) return E_POINTER;
    markup->clear();
    // The handle is checked against the document before use, so a step node that is no longer
    // valid gives E_UNEXPECTED.
    if (!context_ || !context_->itemDocument || !context_->itemDocument->IsValidHandle(context_->stepNode))
        return E_UNEXPECTED;
    core::String text;
    text.SetSilent(true);
    if (!context_->itemDocument->GetNodeXml(context_->stepNode, text, true)) return E_UNEXPECTED;
    return ToUnits(text, *markup) ? S_OK : E_UNEXPECTED;
}

HRESULT PluginItem::GetPackagePath(std::u16string* path) {
    if (!path) return E_POINTER;
    path->clear();
    if (!context_) return E_UNEXPECTED;
    return ToUnits(context_->packagePath, *path) ? S_OK : E_UNEXPECTED;
}

// Gives no attribute values, and leaves the caller's string as it was instead of clearing it.
HRESULT PluginItem::GetAttribute(const std::u16string&, const std::u16string&, std::u16string* value) {
    if (!value) return E_POINTER;
    return E_UNEXPECTED;
}

HRESULT PluginItem::GetCacheFolder(std::u16string* path) {
    if (!path) return E_POINTER;
    path->clear();
    if (!context_) return E_UNEXPECTED;
    // A plug-in that asks for the folder may write there: it is made now.
    if (context_->engine) {
        // `made` only satisfies the call: the path returned below comes from the context. Without
        // an engine the path is still given, but no folder is made here.
        core::String made;
        context_->engine->MakeCacheFolder(made);
    }
    return ToUnits(context_->cacheFolder, *path) ? S_OK : E_UNEXPECTED;
}

HRESULT PluginItem::GetParameter(const std::u16string&, std::u16string* value) {
    if (!value) return E_POINTER;
    return E_NOTIMPL;
}

// PluginLog

HRESULT PluginLog::QueryInterface(const platform::Guid& iid, void** out) {
    return Query<PluginLog, IPluginLogControl, IPluginLog>(this, iid, kPluginLogControlId, kPluginLogId, out);
}

HRESULT PluginLog::SetPlugin(XmlMakePlugin* plugin) {
    plugin_ = plugin;
    return S_OK;
}

HRESULT PluginLog::SetHost(XmlMakeHost* host) {
    host_ = host;
    return S_OK;
}

HRESULT PluginLog::SetItem(const PluginItemContext* context) {
    context_ = context;
    return S_OK;
}

HRESULT PluginLog::Log(int32_t level, const std::u16string& text) {
    // Only the host and the plug-in are required. The context is passed on as it is, even when
    // null.
    if (!host_ || !plugin_) return E_UNEXPECTED;
    // A level the engine does not know would log nothing: it is refused
    // rather than answered with success.
    if (level < kLogInfo || level > kLogError) return E_INVALIDARG;
    host_->Log(plugin_, context_, level, xmltext::Narrowless(text));
    return S_OK;
}

HRESULT PluginLog::Step(int32_t count) {
    if (!host_ || !plugin_) return E_UNEXPECTED;
    if (count < 0) return E_INVALIDARG;
    // A false from the host reaches the plug-in as E_ABORT. A count of 0 is allowed and still asks
    // the host.
    return host_->Step(plugin_, context_, count) ? S_OK : platform::E_ABORT;
}

HRESULT PluginLog::SetProgress(int32_t position, int32_t weight) {
    if (!host_ || !plugin_) return E_UNEXPECTED;
    // Negative numbers are refused before the casts below, which would turn -1 into 4294967295.
    if (position < 0 || weight < 0) return E_INVALIDARG;
    host_->SetProgress(plugin_, context_, uint32_t(position), uint32_t(weight));
    return S_OK;
}

// PluginEntryList

HRESULT PluginEntryList::QueryInterface(const platform::Guid& iid, void** out) {
    return Query<PluginEntryList, IPluginEntryListControl, IPluginEntryList>(this, iid, kPluginEntryListControlId,
                                                                             kPluginEntryListId, out);
}

HRESULT PluginEntryList::Clear() {
    // Entries() returns this same list by reference, so a reader still holding it sees it emptied.
    entries_.clear();
    return S_OK;
}

// The shared path of the three public adders. A null pointer means that the field was not given,
// and the entry keeps its default there.
HRESULT PluginEntryList::Append(int32_t kind, const std::u16string* path, const std::u16string* id,
                                const std::u16string* mediaType) {
    // Checked before anything is built, so a refused call leaves the list unchanged.
    if ((path && !IsWellFormed(*path)) || (id && !IsWellFormed(*id))) return E_UNEXPECTED;
    // An exception must not cross the interface into the plug-in, so running out of memory becomes
    // a result code. The entry is filled completely before it joins the list, so no half-filled
    // one is left behind.
    try {
        XmlMakeEntry entry;
        entry.kind = kind;
        if (path) entry.path = xmltext::Narrowless(*path);
        if (id) entry.id = xmltext::Narrowless(*id);
        if (mediaType) entry.mediaType = xmltext::Narrowless(*mediaType);
        entries_.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT PluginEntryList::AddDependencyByPath(const std::u16string& path) {
    return Append(kDependencyEntry, &path, nullptr, nullptr);
}

HRESULT PluginEntryList::AddDependencyById(const std::u16string& id) {
    return Append(kDependencyEntry, nullptr, &id, nullptr);
}

HRESULT PluginEntryList::AddProduct(const std::u16string& path, const std::u16string& id,
                                    const std::u16string& mediaType) {
    return Append(kProductEntry, &path, &id, &mediaType);
}

// A new host class needs a branch here as well as its place in `kHostClassIds` and a higher
// `kHostClassCount`.
platform::ComRef<platform::IClassFactory> CreateHostClassFactory(const platform::Guid& classId) {
    if (classId == kPluginItemClassId) return platform::ClassFactoryOf<PluginItem>::Create();
    if (classId == kPluginLogClassId) return platform::ClassFactoryOf<PluginLog>::Create();
    if (classId == kPluginEntryListClassId) return platform::ClassFactoryOf<PluginEntryList>::Create();
    return {};
}

}  // namespace package
