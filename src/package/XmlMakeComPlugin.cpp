/*
 * Lets a component object act as a plug-in of the build engine. CreateComPlugin only stores the
 * ProgID. Init then makes the host objects and the component and has AttachHost connect the log,
 * so DeclareEntries and Build return false until it has run. For the length of such a call an
 * ItemScope points the shared item and log objects at the caller's context, and what the component
 * declares comes back through the entry list object. DeclareEntriesFromXml is the fallback that
 * reads the same facts from the step's markup. The destructor cuts the host objects' back pointers
 * before it releases them, because a component may still hold references.
 */
#include "package/XmlMakeComPlugin.h"

#include <new>
#include <vector>

#include "core/ArgumentSlots.h"
#include "core/Escaping.h"
#include "core/MessageArguments.h"
#include "markup/XmlParser.h"
#include "package/ComError.h"
#include "package/NodeNames.h"
#include "package/XmlMake.h"
#include "package/XmlMakeText.h"

namespace package {

using platform::ComRef;
using platform::HRESULT;

namespace {

// Sets the step on the PluginItem and the PluginLog for one call and
// drops it when the call returns: the context is the caller's local.
class ItemScope {
public:
    // Both pointers are used unchecked, so callers test item_ and log_ before they open a scope.
    ItemScope(IPluginItemControl* item, IPluginLogControl* log, const PluginItemContext* context)
        : item_(item), log_(log) {
        item_->SetItem(context);
        log_->SetItem(context);
    }
    ~ItemScope() {
        item_->SetItem(nullptr);
        log_->SetItem(nullptr);
    }
    // A copy's destructor would clear the context while the first scope still needs it.
    ItemScope(const ItemScope&) = delete;
    ItemScope& operator=(const ItemScope&) = delete;

private:
    IPluginItemControl* item_;
    IPluginLogControl* log_;
};

// The attribute's value with its character references decoded; false
// when the attribute is absent or empty.
bool NonEmptyAttribute(markup::XmlParser& document, uint32_t node, const char16_t* name, std::u16string& out) {
    // Cleared first, so a caller that ignores the result still gets an empty string when there is
    // no value.
    out.clear();
    const core::String* value = names::AttributeRef(document, node, name);
    if (!value) return false;
    // The decoding works on a copy, which leaves the document's own text as it was written.
    core::String copy;
    names::CopyValue(*value, copy);
    copy.SetSilent(true);
    core::ConvertXmlEscapes(copy, false);
    copy.SelectAll();
    out = xmltext::Wide(copy);
    return !out.empty();
}

int32_t Argument(const std::u16string& text) {
    return core::PutMessageArgument(xmltext::Narrowless(text), core::kSlotOneOff);
}

}  // namespace

bool DeclareEntriesFromXml(markup::XmlParser& document, uint32_t step, XmlMakeEntryList& entries,
                           const core::String& packagePath, core::ReportStatus& status) {
    if (!document.IsValidHandle(step)) return false;
    std::u16string stepId;
    NonEmptyAttribute(document, step, u"id", stepId);
    XmlMakeEntryList found;
    // Document order, without recursion: the markup may nest deeply.
    std::vector<std::pair<uint32_t, uint32_t>> stack;  // node, next child
    // The step is only the root of the walk: its own name is not tested, just those of the
    // elements below it.
    stack.emplace_back(step, 0);
    while (!stack.empty()) {
        // Both names refer into the top of the stack. The emplace_back below may move the stack's
        // storage, so neither may be used after it; that is why next is advanced while the child
        // is fetched.
        auto& [node, next] = stack.back();
        const markup::XmlNode& record = document.NodeAt(node);
        if (next >= record.children.Count()) {
            stack.pop_back();
            continue;
        }
        const uint32_t child = record.children.Get(next++);
        if (!document.IsValidHandle(child) || document.NodeAt(child).kind != markup::kElementNode) continue;
        // Pushed before the name is looked at, so the walk also goes below elements of other
        // names: an "input" inside a "group" inside the step is found.
        stack.emplace_back(child, 0);
        const core::String& name = document.NodeAt(child).text;
        const bool dependency = names::IsAscii(name, u"input") || names::IsAscii(name, u"dependency");
        const bool product = names::IsAscii(name, u"product") || names::IsAscii(name, u"output");
        if (!dependency && !product) continue;
        std::u16string href, id, mediaType;
        const bool hasHref = NonEmptyAttribute(document, child, u"href", href);
        const bool hasId = NonEmptyAttribute(document, child, dependency ? u"idref" : u"id", id);
        NonEmptyAttribute(document, child, u"media-type", mediaType);
        // Equal flags mean that both attributes are there or neither is. An empty attribute counts
        // as absent, so href="" with idref="a" is accepted as an id dependency.
        if (dependency && hasHref == hasId) {
            core::ReportError(kXmlMakeDependencyFormError, status, Argument(stepId));
            return false;
        }
        if (product && !hasHref) {
            core::ReportError(kXmlMakeProductWithoutFileError, status, Argument(hasId ? id : stepId));
            return false;
        }
        XmlMakeEntry entry;
        entry.kind = dependency ? kDependencyEntry : kProductEntry;
        // Only a dependency by id gets here without an href, and its path stays empty.
        if (hasHref) {
            core::String decoded;
            decoded.SetSilent(true);
            // Decoding comes before resolving, so "my%20file.xml" is resolved as "my file.xml".
            core::DecodeUrlPath(xmltext::Narrowless(href), decoded);
            decoded.SelectAll();
            entry.path = xmltext::Narrowless(xmltext::Resolve(packagePath, true, xmltext::Wide(decoded)));
        }
        if (hasId) entry.id = xmltext::Narrowless(id);
        if (!mediaType.empty()) entry.mediaType = xmltext::Narrowless(mediaType);
        found.push_back(std::move(entry));
    }
    // Entries move over only after the whole walk has succeeded, which keeps the caller's list
    // unchanged on an error.
    for (XmlMakeEntry& entry : found) entries.push_back(std::move(entry));
    return true;
}

std::unique_ptr<XmlMakePlugin> CreateComPlugin(const core::String& id) {
    const std::u16string name = xmltext::Wide(id);
    std::unique_ptr<XmlMakeComPlugin> plugin(new (std::nothrow) XmlMakeComPlugin);
    if (!plugin) return nullptr;
    // "com:My.Class" gives "My.Class". An id of four characters or fewer gives an empty ProgID,
    // and the prefix itself is not checked here.
    plugin->SetProgId(name.size() > 4 ? name.substr(4) : std::u16string());
    return plugin;
}

XmlMakeComPlugin::~XmlMakeComPlugin() {
    // Whatever the component kept of the host objects stays alive but can
    // no longer reach this plug-in, its host or a step.
    if (item_) item_->SetItem(nullptr);
    if (log_) {
        log_->SetItem(nullptr);
        log_->SetHost(nullptr);
        log_->SetPlugin(nullptr);
    }
    // The component is released after the links are cut and before the host objects, since its
    // release may run code of its own that still uses them.
    plugin_.Reset();
    entryList_.Reset();
    log_.Reset();
    item_.Reset();
}

// Works before and after Init. Before it, only the host is kept, and Init calls this again once
// the log and the component exist.
void XmlMakeComPlugin::AttachHost(XmlMakeHost* host) {
    host_ = host;
    if (!log_) return;
    log_->SetHost(host);
    log_->SetPlugin(this);
    if (!plugin_) return;
    ComRef<IPluginLog> log;
    if (platform::Failed(log_.Query(kPluginLogId, log))) return;
    platform::ClearErrorInformation();
    plugin_->SetLog(log.Get());
}

bool XmlMakeComPlugin::Init() {
    // The results of these three calls are not looked at here; the return at the end tests the
    // references instead.
    platform::CreateInstance(kPluginItemClassId, platform::kContextInprocServer, kPluginItemControlId, item_.Slot());
    platform::CreateInstance(kPluginLogClassId, platform::kContextInprocServer, kPluginLogControlId, log_.Slot());
    platform::CreateInstance(kPluginEntryListClassId, platform::kContextInprocServer, kPluginEntryListControlId,
                             entryList_.Slot());
    platform::Guid classId;
    HRESULT result = platform::ClassIdFromProgId(progId_, &classId);
    // No step is being worked on yet, so the error is logged without a context.
    if (platform::Failed(result)) return ReportComError(nullptr, result);
    ComRef<platform::IDispatch> instance;
    result = platform::CreateInstance(classId,
                                      platform::kContextInprocServer | platform::kContextInprocHandler |
                                          platform::kContextLocalServer | platform::kContextRemoteServer,
                                      platform::IID_IDispatch, instance.Slot());
    if (platform::Failed(result)) return ReportComError(nullptr, result);
    // Clears what earlier calls left for this thread, so that an error text found after the query
    // belongs to the query.
    platform::ClearErrorInformation();
    ComRef<IComPlugin> plugin;
    result = instance.Query(kComPluginId, plugin);
    if (platform::Failed(result)) return ReportComError(nullptr, result);
    if (!plugin) return false;
    // Must be set before AttachHost, which hands the log only to a component that is already in
    // place.
    plugin_ = std::move(plugin);
    AttachHost(host_);
    return plugin_ && item_ && log_ && entryList_;
}

bool XmlMakeComPlugin::Term() {
    // Only the component goes; the host objects stay until destruction. DeclareEntries and Build
    // return false from here on.
    plugin_.Reset();
    return true;
}

bool XmlMakeComPlugin::ReportComError(const PluginItemContext* context, HRESULT result) {
    core::String text;
    if (host_ && FormatComError(text, result)) host_->Log(this, context, kLogError, text);
    return false;
}

bool XmlMakeComPlugin::DeclareFromMarkup(const PluginItemContext& context, XmlMakeEntryList& entries) {
    if (!context.itemDocument) return false;
    // Errors go to the engine's status when there is an engine, else to the plug-in's own.
    core::ReportStatus& status = context.engine ? context.engine->Status() : status_;
    if (!DeclareEntriesFromXml(*context.itemDocument, context.stepNode, entries, context.packagePath, status))
        return false;
    return !entries.empty();
}

bool XmlMakeComPlugin::DeclareEntries(const PluginItemContext& context, XmlMakeEntryList& entries) {
    if (!plugin_ || !item_ || !log_ || !entryList_) return false;
    ItemScope scope(item_.Get(), log_.Get(), &context);
    // The list object is reused for each declaration, so leftovers must go before the component
    // adds to it.
    entryList_->Clear();
    ComRef<IPluginItem> item;
    ComRef<IPluginEntryList> list;
    if (platform::Failed(item_.Query(kPluginItemId, item)) ||
        platform::Failed(entryList_.Query(kPluginEntryListId, list)))
        return false;
    platform::ClearErrorInformation();
    const HRESULT result = plugin_->Declare(item.Get(), list.Get());
    // This is a reference to the live list, not a copy: Clear empties it too, so the entries have
    // to be copied out first.
    const XmlMakeEntryList& declared = entryList_->Entries();
    if (result == platform::E_NOTIMPL) {
        entryList_->Clear();
        return DeclareFromMarkup(context, entries);
    }
    // Any other failure fails the declaration, whether or not the plug-in
    // declared something first.
    if (platform::Failed(result)) {
        entryList_->Clear();
        return ReportComError(&context, result);
    }
    if (declared.empty()) return DeclareFromMarkup(context, entries);
    try {
        entries.reserve(entries.size() + declared.size());
        for (const XmlMakeEntry& entry : declared) {
            // The path is made absolute in a copy, so the host object's entry is not altered.
            XmlMakeEntry copy = entry;
            // Relative paths are the package folder's.
            if (!copy.path.IsEmpty())
                copy.path = xmltext::Narrowless(xmltext::Resolve(context.packagePath, true, xmltext::Wide(copy.path)));
            entries.push_back(std::move(copy));
        }
    } catch (const std::bad_alloc&) {
        entryList_->Clear();
        return false;
    }
    entryList_->Clear();
    return true;
}

bool XmlMakeComPlugin::Build(const PluginItemContext& context) {
    if (!plugin_ || !item_ || !log_) return false;
    ItemScope scope(item_.Get(), log_.Get(), &context);
    ComRef<IPluginItem> item;
    if (platform::Failed(item_.Query(kPluginItemId, item))) return false;
    platform::ClearErrorInformation();
    // There is no markup fallback here: E_NOTIMPL is a failure like the others, and a result that
    // does not count as failed is a success.
    const HRESULT result = plugin_->Build(item.Get());
    if (platform::Failed(result)) return ReportComError(&context, result);
    return true;
}

}  // namespace package
