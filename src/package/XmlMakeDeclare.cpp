// The build engine's declarations: what every step produces and reads, the
// checks on declared products, stylesheet includes, and the build order.

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "core/ArgumentSlots.h"
#include "core/Escaping.h"
#include "core/MessageArguments.h"
#include "markup/XmlParser.h"
#include "package/NodeNames.h"
#include "package/XmlMake.h"
#include "package/XmlMakeText.h"

namespace package {

using xmltext::Narrowless;
using xmltext::Wide;

namespace {

// Stores the text in the one-off message slot and returns the value that ReportError takes as its
// argument.
int32_t Argument(const std::u16string& text) {
    return core::PutMessageArgument(Narrowless(text), core::kSlotOneOff);
}

// Both slashes count, whatever the platform's own separator is.
bool HasSeparator(const std::u16string& text) { return text.find_first_of(u"/\\") != std::u16string::npos; }

// The "href" attributes of the node that say "xmm:prev" get the path.
bool PutPrevious(markup::XmlParser& document, uint32_t node, const std::u16string* previous) {
    const markup::XmlNode& record = document.NodeAt(node);
    // Attributes and child elements share one child list, hence the test of the kind below.
    for (uint32_t i = 0; i < record.children.Count(); ++i) {
        const uint32_t child = record.children.Get(i);
        if (!document.IsValidHandle(child)) continue;
        const markup::XmlNode& attribute = document.NodeAt(child);
        if (attribute.kind != markup::kAttributeNode || !names::IsAscii(attribute.name, u"href")) continue;
        if (!names::IsAscii(attribute.text, u"xmm:prev")) continue;
        // Null means that the step before did not make exactly one product. That fails only when
        // the marker is really used; a node without "xmm:prev" passes.
        if (!previous) return false;
        core::String value = Narrowless(*previous);
        value.SetSilent(true);
        const int32_t kind = attribute.text.Kind();
        // The path takes on the code page of the text it replaces. Attributes of UTF-16 or of no
        // kind need no conversion.
        if (kind != core::kKindUtf16 && kind != core::kKindNone) value.ConvertToCodePage(attribute.text.CodePage());
        value.SelectAll();
        value.SetSilent(false);
        document.NodeAt(child).text = value;
    }
    return true;
}

}  // namespace

// Covers the step's own attributes and its direct dependency and input children, not deeper ones.
// With a previous product "/p/a.xml", a child input with href="xmm:prev" reads href="/p/a.xml"
// afterwards. It has to run before the plug-in declares, so that the plug-in sees the real path.
bool SubstitutePreviousProduct(markup::XmlParser& document, uint32_t step, const std::u16string* previous) {
    if (!PutPrevious(document, step, previous)) return false;
    const markup::XmlNode& record = document.NodeAt(step);
    for (uint32_t i = 0; i < record.children.Count(); ++i) {
        const uint32_t child = record.children.Get(i);
        if (!document.IsValidHandle(child) || document.NodeAt(child).kind != markup::kElementNode) continue;
        const core::String& name = document.NodeAt(child).text;
        if (!names::IsAscii(name, u"dependency") && !names::IsAscii(name, u"input")) continue;
        if (!PutPrevious(document, child, previous)) return false;
    }
    return true;
}

namespace {

// A path for a message: the part up to a NUL.
std::u16string Shown(const std::u16string& path) { return path.substr(0, path.find(u'\0')); }

}  // namespace

// Fills the three real paths that products are compared with. They are kept until DeclareAll
// resets the flag, so the disk is asked once per declaration however many steps there are.
void XmlMake::EnsureRealPaths() {
    if (realPathsKnown_) return;
    const std::u16string packagePath = Wide(packagePath_);
    std::filesystem::path folder = std::filesystem::path(xmltext::Native(packagePath)).parent_path();
    // A bare file name such as "pkg.xml" has no parent path, so the current folder stands in for
    // it.
    if (folder.empty()) folder = ".";
    realRoot_ = xmltext::RealPath(folder.string());
    realPackage_ = xmltext::RealPath(xmltext::Native(packagePath));
    core::String cache;
    GetCacheFolder(cache);
    realParameters_ = xmltext::RealPath(xmltext::Native(Wide(cache) + u"/build_parameters.xml"));
    realPathsKnown_ = true;
}

std::filesystem::path XmlMake::RealPathOf(const std::u16string& path) {
    // The real folder of each folder is looked up once per declaration; a
    // leaf that is a link is resolved on its own.
    const std::string native = xmltext::Native(path);
    const std::filesystem::path lexical = std::filesystem::path(native).lexically_normal();
    const std::filesystem::path leaf = lexical.filename();
    struct stat info {};
    // These leaves cannot simply be joined to a real folder: "a/b/" has an empty leaf, dots name a
    // folder, and a link leads elsewhere. lstat looks at the link itself. A file that does not
    // exist yet is no link, so a product that is still to be built goes on to the folder lookup.
    if (leaf.empty() || leaf == "." || leaf == ".." || (::lstat(native.c_str(), &info) == 0 && S_ISLNK(info.st_mode)))
        return xmltext::RealPath(native);
    const std::string parent = lexical.parent_path().string();
    auto found = realFolders_.find(parent);
    // "/p/out/a.xml" and "/p/out/b.xml" share the one lookup of "/p/out".
    if (found == realFolders_.end()) found = realFolders_.emplace(parent, xmltext::RealPath(parent.empty() ? "." : parent)).first;
    // An empty result tells CheckStepEntries that the place is unknown, and it then refuses the
    // product as outside the package folder.
    if (found->second.empty()) return {};
    return found->second / leaf;
}

// Checks the entries from index first to the end, which are those of the step that has just
// declared. False makes DeclareItem report a declaration error.
bool XmlMake::CheckStepEntries(XmlMakePlugin* plugin, const PluginItemContext& context, const XmlMakeEntryList& list,
                               size_t first) {
    bool products = false;
    for (size_t i = first; i < list.size() && !products; ++i) products = list[i].kind == kProductEntry;
    // A step that makes nothing cannot overwrite anything, so it needs no path lookups.
    if (!products) return true;
    EnsureRealPaths();
    std::vector<std::filesystem::path> inputs;
    for (size_t i = first; i < list.size(); ++i) {
        if (list[i].kind != kDependencyEntry || list[i].path.IsEmpty()) continue;
        const std::u16string path = Wide(list[i].path);
        if (path.find(u'\0') != std::u16string::npos) continue;
        // Real paths are compared, so that "x.xml" and "sub/../x.xml" count as the same file.
        inputs.push_back(RealPathOf(xmltext::Resolve(packagePath_, true, path)));
    }
    for (size_t i = first; i < list.size(); ++i) {
        const XmlMakeEntry& entry = list[i];
        if (entry.kind != kProductEntry) continue;
        const std::u16string path = Wide(entry.path);
        if (HasSeparator(Wide(entry.id))) return false;
        // System calls end a name at the NUL, so the file they reach would not be the one that the
        // whole text names.
        if (path.find(u'\0') != std::u16string::npos) {
            LogStepError(plugin, &context, u"product path holds a NUL character: " + Shown(path));
            return false;
        }
        const std::filesystem::path real = RealPathOf(xmltext::Resolve(packagePath_, true, path));
        const char16_t* fault = nullptr;
        // The first case that fits names the fault. The folder test leads because the others
        // matter only for a path that is known and lies in the package.
        if (real.empty() || !xmltext::IsWithin(realRoot_, real)) fault = u"product outside the package folder: ";
        else if (real == realPackage_) fault = u"product is the package file: ";
        else if (real == realParameters_) fault = u"product is the build parameters file: ";
        else if (std::find(inputs.begin(), inputs.end(), real) != inputs.end())
            fault = u"product is also an input of the step: ";
        if (fault) {
            LogStepError(plugin, &context, fault + path);
            return false;
        }
    }
    return true;
}

// Fills the list with the entries of all steps of one item. False stands both for "no build item"
// and for a failed declaration; in either case DeclareAll ignores the list and treats the item as
// a manifest file. A list that is left half filled does no harm, as the next call clears it.
bool XmlMake::DeclareItem(uint32_t item, XmlMakeEntryList& list) {
    list.clear();
    if (!document_ || !document_->IsValidHandle(item)) return false;
    core::String idText;
    std::u16string id;
    // A plain attribute lookup has no side effect, so it waits until the
    // item proves to be a build item; another request may report.
    const bool idFirst = !attributeRequests_[kIdRequest];
    if (idFirst && EvaluateItemRequest(idText, item, kIdRequest, nullptr)) id = Wide(idText);
    // An item that names no plug-in and has no processes is no build item.
    {
        core::String plugin;
        std::vector<uint32_t> processes;
        const bool named = EvaluateItemRequest(plugin, item, kPluginIdRequest, nullptr) && !plugin.IsEmpty();
        if (!named) {
            // The processes are selected only when no plug-in is named, since either one is enough
            // to make a build item.
            Select(kProcessRequest, item, *document_, processes);
            if (processes.empty()) return false;
        }
    }
    if (!idFirst && EvaluateItemRequest(idText, item, kIdRequest, nullptr)) id = Wide(idText);
    markup::XmlParser& document = scratchDocument_;
    if (!BuildItemDocument(item, document, false)) return false;
    // Carried from step to step: the path that "xmm:prev" stands for in the next step.
    std::u16string previous;
    bool havePrevious = false;
    const auto fail = [&](int32_t code) {
        core::ReportError(code, status_, Argument(id));
        return false;
    };
    // The handles are gathered before the loop, because the loop edits this document when it puts
    // in previous products. Only elements directly below node 0 are steps.
    std::vector<uint32_t> steps;
    {
        const markup::XmlNode& root = document.NodeAt(0);
        for (uint32_t i = 0; i < root.children.Count(); ++i) {
            const uint32_t child = root.children.Get(i);
            if (document.IsValidHandle(child) && document.NodeAt(child).kind == markup::kElementNode)
                steps.push_back(child);
        }
    }
    for (const uint32_t step : steps) {
        XmlMakePlugin* plugin = GetPlugin(step, document);
        if (!plugin) return false;
        PluginItemContext context;
        context.itemDocument = &document;
        context.stepNode = step;
        context.packagePath = packagePath_;
        if (!GetCacheFolder(context.cacheFolder)) {
            LogStepError(plugin, &context, u"the cache folder is a link or a file: " + Wide(cacheFolder_));
            return fail(kXmlMakeDeclareError);
        }
        context.engine = this;
        // The first step gets null, so "xmm:prev" there fails the item.
        if (!SubstitutePreviousProduct(document, step, havePrevious ? &previous : nullptr)) return false;
        // Plug-ins make file names of step ids.
        {
            const core::String* stepId = names::AttributeRef(document, step, u"id");
            // An id such as "out/1" would lead such a file name into another folder, so it fails
            // the declaration.
            if (stepId && HasSeparator(Wide(*stepId))) return fail(kXmlMakeDeclareError);
        }
        // The list grows over all steps; from here on, first marks where this step's entries
        // begin.
        const size_t first = list.size();
        if (!plugin->DeclareEntries(context, list)) return fail(kXmlMakeDeclareError);
        if (!CheckStepEntries(plugin, context, list, first)) return fail(kXmlMakeDeclareError);
        // Stylesheets bring what they include.
        const size_t end = list.size();
        for (size_t i = first; i < end; ++i) {
            if (list[i].kind != kDependencyEntry || list[i].path.IsEmpty()) continue;
            const std::u16string path = Wide(list[i].path);
            // The extension is matched without regard to case, so "A.XSL" is scanned too.
            if (!xmltext::EndsWithNoCase(path, u".xsl") || path.find(u'\0') != std::u16string::npos) continue;
            const std::u16string resolved = xmltext::Resolve(packagePath_, true, path);
            // A stylesheet that the scanner gives no result for stays a plain dependency.
            if (!includeScanner_.Scan(resolved)) continue;
            XmlMakeEntryList included;
            std::vector<std::u16string> ring;
            // A failure with a filled ring is a circle of includes and fails the item. One with an
            // empty ring adds nothing, and the loop goes on.
            if (includeScanner_.AddIncludes(resolved, included, ring)) {
                for (XmlMakeEntry& entry : included) list.push_back(std::move(entry));
            } else if (!ring.empty()) {
                // Shown relative to the package's folder where they lie in it.
                std::u16string folder = xmltext::Resolve(packagePath_, true, u"x");
                // Resolving "x" and cutting the last part yields the package's folder: "/p/x"
                // becomes "/p". Without a slash, min turns npos into the length and nothing is
                // cut.
                folder.erase(std::min(folder.size(), folder.find_last_of(u'/')));
                std::u16string text = u"stylesheets include each other: ";
                for (size_t r = 0; r < ring.size(); ++r) {
                    if (r) text += u" > ";
                    std::u16string shown = ring[r];
                    // With the folder "/p", "/p/a.xsl" is shown as "a.xsl". The test for the slash
                    // keeps "/p2/a.xsl" whole, and the length test makes sure that some name is
                    // left.
                    if (shown.size() > folder.size() + 1 && shown.compare(0, folder.size(), folder) == 0 &&
                        shown[folder.size()] == u'/') {
                        shown.erase(0, folder.size() + 1);
                    }
                    text += shown;
                }
                LogStepError(plugin, &context, text);
                return fail(kXmlMakeDeclareError);
            }
        }
        size_t products = 0, product = 0;
        for (size_t i = first; i < list.size(); ++i) {
            // Set for the included stylesheets as well, so that ComputeBuildOrder puts them into
            // this step's group.
            list[i].stepNode = step;
            if (list[i].kind == kProductEntry) {
                ++products;
                product = i;
            }
        }
        // With no product or with two there is no single file to pass on, and "xmm:prev" in the
        // next step fails.
        havePrevious = products == 1;
        if (havePrevious) previous = Wide(list[product].path);
    }
    bool dependency = false, produces = false;
    for (XmlMakeEntry& entry : list) {
        entry.itemNode = item;
        dependency = dependency || entry.kind == kDependencyEntry;
        produces = produces || entry.kind == kProductEntry;
    }
    // An item that only reads is an error, while one whose steps declare nothing at all passes.
    if (dependency && !produces) return fail(kXmlMakeNoProductError);
    return true;
}

// Rebuilds all declarations from the package document: finds the items, declares each one, indexes
// the products and works out the build order. It may instead put the entries off until Entries is
// called, when no item has a step.
bool XmlMake::DeclareAll() {
    if (!document_) return false;
    std::vector<uint32_t> items;
    // Whether ReadItems just looked at these items for steps.
    bool readWithoutSteps = false;
    // An equal node count is taken as the sign that the handles from ReadItems still fit the
    // document.
    if (!readItems_.empty() && readItemsNodes_ == document_->NodeCount()) {
        // The items ReadItems just found: the document has not grown since.
        items.swap(readItems_);
        readWithoutSteps = readItemsWithoutSteps_;
    } else {
        Select(kManifestItemRequest, 0, *document_, items);
    }
    // The result of ReadItems serves one declaration; the next call selects the items again unless
    // ReadItems has run in between.
    readItems_.clear();
    readItemsWithoutSteps_ = false;
    pluginError_ = false;
    ClearDeclarations();
    // Folders and links may have changed on disk since the last declaration, so both path caches
    // start afresh.
    realFolders_.clear();
    realPathsKnown_ = false;
    core::String pluginId, href, id, mediaType;
    // A package whose items name no plug-in and have no processes declares
    // no step, so nothing waits for its manifest files and nothing is
    // built: those entries are made when first asked for (Entries), which
    // spares a large package a copy of every item. Only with the plain
    // attribute requests, which have no side effect, and only when the ids
    // are the ones that ReadItems found distinct (274), so that the order
    // could not have failed with 270.
    if (attributeRequests_[kPluginIdRequest] && attributeRequests_[kHrefRequest] && attributeRequests_[kIdRequest] &&
        attributeRequests_[kMediaTypeRequest] && (paths_.itemId.IsEmpty() || paths_.itemId.Equals(paths_.id, false, true))) {
        bool steps = false;
        std::vector<uint32_t> processes;
        // ReadItems asked each item the same two questions.
        for (size_t i = 0, n = readWithoutSteps ? 0 : items.size(); i < n; ++i) {
            const uint32_t item = items[i];
            pluginId.MakeEmpty();
            if (EvaluateItemRequest(pluginId, item, kPluginIdRequest, nullptr) && !pluginId.IsEmpty()) {
                // An item with the plug-in id "xmlmake" is no step, and it gets no entry either,
                // here or in Entries.
                if (pluginId.EqualsNoCase(u"xmlmake")) continue;
                steps = true;
                break;
            }
            Select(kProcessRequest, item, *document_, processes);
            if (!processes.empty()) {
                steps = true;
                break;
            }
        }
        if (!steps) {
            // From here Entries makes the entries. Returning now skips the product index and the
            // build order, which have nothing to work on.
            deferredFiles_ = std::move(items);
            return true;
        }
    }
    XmlMakeEntryList list;
    // Room for one and a half entries per item, so 150 for 100 items; the vector still grows when
    // steps declare more.
    entries_.reserve(items.size() + items.size() / 2);
    for (const uint32_t item : items) {
        pluginId.MakeEmpty();
        if (EvaluateItemRequest(pluginId, item, kPluginIdRequest, nullptr) && pluginId.EqualsNoCase(u"xmlmake"))
            continue;
        if (DeclareItem(item, list)) {
            for (XmlMakeEntry& entry : list) entries_.push_back(std::move(entry));
            continue;
        }
        AddManifestFile(item, href, id, mediaType);
    }
    // Needs the complete list, so it comes after the last item.
    IndexProducts();
    // The flag was cleared at the start, so it speaks of this run. The entries stay readable, but
    // no order is worked out.
    if (pluginError_) return false;
    return ComputeBuildOrder();
}

// The three strings are working space that the caller reuses from item to item; it does not read
// them afterwards.
void XmlMake::AddManifestFile(uint32_t item, core::String& href, core::String& id, core::String& mediaType) {
    // Not a build item (or its declaration failed): a manifest file. An
    // item without an href names no file: passed over, as the package
    // reader passes it over.
    if (!EvaluateItemRequest(href, item, kHrefRequest, nullptr)) return;
    if (!EvaluateItemRequest(id, item, kIdRequest, nullptr) || id.IsEmpty()) return;
    // Must be reset, or the media type of the item before would stay in the shared string.
    if (!EvaluateItemRequest(mediaType, item, kMediaTypeRequest, nullptr)) mediaType = core::String(u"");
    XmlMakeEntry entry;
    entry.kind = kManifestFileEntry;
    entry.itemNode = item;
    entry.id = id;
    // Percent escapes are decoded, so "a%20b.xml" is stored as "a b.xml".
    core::DecodeUrlPath(href, entry.path);
    entry.path.SelectAll();
    entry.mediaType = mediaType;
    entries_.push_back(std::move(entry));
}

const XmlMakeEntryList& XmlMake::Entries() const {
    if (!deferredFiles_.empty()) {
        // Made from the package document as it is now; the items are the
        // ones DeclareAll found, none of them a build item.
        XmlMake& self = const_cast<XmlMake&>(*this);
        std::vector<uint32_t> items;
        // Taking the items out first empties the deferred list, so later calls go straight to the
        // return. The first call changes the object although the method is const, so two threads
        // must not make it at the same time.
        items.swap(self.deferredFiles_);
        core::String pluginId, href, id, mediaType;
        self.entries_.reserve(items.size());
        for (const uint32_t item : items) {
            pluginId.MakeEmpty();
            if (self.EvaluateItemRequest(pluginId, item, kPluginIdRequest, nullptr) &&
                pluginId.EqualsNoCase(u"xmlmake"))
                continue;
            self.AddManifestFile(item, href, id, mediaType);
        }
    }
    return entries_;
}

// Sorts the steps so that each runs after those that make its inputs. Every distinct path gets a
// file number, and the entries of one step form a group that waits for file numbers. If A makes
// a.xml, B turns it into b.xml and C reads b.xml, the groups wait for 0, 1 and 1 files, and three
// rounds give A, B, C.
bool XmlMake::ComputeBuildOrder() {
    buildOrder_.clear();
    if (entries_.empty()) return true;
    const size_t count = entries_.size();
    std::unordered_map<std::u16string, int32_t> paths, ids;
    paths.reserve(count);
    ids.reserve(count);
    // -1 means that no entry provides the file, so there is nothing to wait for.
    std::vector<int32_t> fileOf(count, -1);
    std::vector<std::u16string> fileNames;  // path, or id without a path, per file
    struct Group {
        size_t first;
        size_t end;
    };
    std::vector<Group> groups;
    std::vector<size_t> groupOf(count, 0);
    // First pass: files of products and manifest files, ids, groups.
    for (size_t i = 0; i < count; ++i) {
        const XmlMakeEntry& entry = entries_[i];
        // Relies on the entries of one step standing next to each other, as DeclareAll appends
        // them. A step without entries forms no group and so gets no place in the order.
        if (i == 0 || entry.itemNode != entries_[i - 1].itemNode || entry.stepNode != entries_[i - 1].stepNode) {
            groups.push_back(Group{i, i});
        }
        groups.back().end = i + 1;
        groupOf[i] = groups.size() - 1;
        if (entry.kind == kDependencyEntry) continue;
        const std::u16string path = Wide(entry.path);
        const auto known = paths.find(path);
        if (known != paths.end()) {
            // A product may not take a path that an earlier entry already has, whereas a manifest
            // file that repeats one just shares its number.
            if (entry.kind == kProductEntry) {
                core::ReportError(kXmlMakeSameProductError, status_, Argument(path));
                return false;
            }
            fileOf[i] = known->second;
        } else {
            fileOf[i] = int32_t(fileNames.size());
            paths.emplace(path, fileOf[i]);
            fileNames.push_back(path);
        }
        const std::u16string id = Wide(entry.id);
        // Ids must be unique across products and manifest files, since a dependency by id has to
        // lead to one file. Empty ids are left out.
        if (!id.empty() && !ids.emplace(id, fileOf[i]).second) {
            core::ReportError(kXmlMakeSameProductError, status_, Argument(id));
            return false;
        }
    }
    // Second pass: the files that dependencies wait for.
    for (size_t i = 0; i < count; ++i) {
        const XmlMakeEntry& entry = entries_[i];
        if (entry.kind != kDependencyEntry) continue;
        if (!entry.path.IsEmpty()) {
            // A path that nobody declares is taken as a plain source file, and the step does not
            // wait for it.
            const auto known = paths.find(Wide(entry.path));
            if (known != paths.end()) fileOf[i] = known->second;
        } else if (!entry.id.IsEmpty()) {
            const auto known = ids.find(Wide(entry.id));
            // An id can only mean a declared entry, so an unknown one is an error, unlike an
            // unknown path.
            if (known == ids.end()) {
                core::ReportError(kXmlMakeBadDependencyError, status_, Argument(Wide(entry.id)));
                return false;
            }
            fileOf[i] = known->second;
        }
    }
    // Rounds: each round takes, in group order, the groups whose every
    // awaited file was made in an earlier round. Counting what each group
    // still waits for keeps this linear in the entries.
    const size_t files = fileNames.size();
    std::vector<uint8_t> available(files, 0), done(groups.size(), 0);
    std::vector<int32_t> waiting(groups.size(), 0);
    std::vector<std::vector<size_t>> waiters(files);
    for (size_t i = 0; i < count; ++i) {
        if (entries_[i].kind != kDependencyEntry || fileOf[i] < 0) continue;
        ++waiting[groupOf[i]];
        // A group that needs a file twice is listed twice and also counted twice, so the countdown
        // still ends at zero.
        waiters[size_t(fileOf[i])].push_back(groupOf[i]);
    }
    std::vector<size_t> ready, next;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (waiting[g] == 0) ready.push_back(g);
    }
    size_t finished = 0;
    while (!ready.empty()) {
        // Groups are freed in the order in which files become available; sorting brings back the
        // document order within a round.
        std::sort(ready.begin(), ready.end());
        next.clear();
        for (const size_t g : ready) {
            const Group& group = groups[g];
            // Manifest files take part in the rounds because steps may wait for them, but there is
            // nothing to build for them.
            if (entries_[group.first].kind != kManifestFileEntry) {
                buildOrder_.push_back(BuildStep{entries_[group.first].itemNode, entries_[group.first].stepNode});
            }
            done[g] = 1;
            ++finished;
            for (size_t i = group.first; i < group.end; ++i) {
                if (entries_[i].kind == kDependencyEntry || fileOf[i] < 0) continue;
                const size_t file = size_t(fileOf[i]);
                // A file that several entries share is handed out once. A second pass would lower
                // the counts of its waiters too far.
                if (available[file]) continue;
                available[file] = 1;
                for (const size_t waiter : waiters[file]) {
                    // The count reaches zero just once, so a group enters the next round a single
                    // time.
                    if (--waiting[waiter] == 0) next.push_back(waiter);
                }
            }
        }
        ready.swap(next);
    }
    // Groups left over wait for a file that never became available, either in a circle or behind
    // one. A step that reads its own product is such a circle.
    if (finished == groups.size()) return true;
    std::vector<uint8_t> named(files, 0);
    for (size_t i = 0; i < count; ++i) {
        const XmlMakeEntry& entry = entries_[i];
        if (entry.kind == kManifestFileEntry || fileOf[i] < 0) continue;
        const size_t file = size_t(fileOf[i]);
        // Each missing file is reported once, however many entries mention it. Files of steps that
        // only wait behind the circle are named too.
        if (available[file] || named[file]) continue;
        named[file] = 1;
        core::ReportError(kXmlMakeCycleError, status_,
                          Argument(entry.path.IsEmpty() ? Wide(entry.id) : Wide(entry.path)));
    }
    // The steps ordered before the halt are dropped, so no partial order is left to build from.
    buildOrder_.clear();
    return false;
}

}  // namespace package
