#pragma once
// XmlMake: the dependency build engine of a package. Manifest items and
// "process-description" elements that name a plug-in ("plugin-id")
// describe build steps. When the package is opened the engine reads these
// items and loads their plug-ins (ReadItems), builds for each item a
// document with one element per step (processes and patterns resolved),
// has every step's plug-in declare what the step produces and reads
// (DeclareAll), and orders the steps so that producers come first. The
// products show to the rest of the build as manifest items after the
// package's own.
//
// Hostile packages are bounded: process cycles (276, the chain named),
// items expanding to more than kMaxStepsPerItem steps or nesting deeper
// than kMaxProcessDepth (281) fail the open; declared products that leave
// the package's folder tree, name the package file, the recorded build
// parameters or an input of the same step fail that step's declaration.
//
// Running (XmlMakeRun.cpp): BuildAll runs each step whose markup changed
// since its last recorded success or whose files say it is out of date,
// and records its markup in "build_parameters.xml" in the cache folder.
// Every file the engine writes or deletes passes one write guard: its
// folder lies inside the package folder's real path and it is no link;
// files are replaced atomically.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ReportStatus.h"
#include "core/String.h"
#include "markup/XslParser.h"
#include "package/ByteKeyTable.h"
#include "package/TocMetaItem.h"
#include "package/XmlMakePlugin.h"
#include "package/XslDependencyScanner.h"

namespace core {
class ProgressStep;
}
namespace markup {
class XmlParser;
}

namespace package {

class XslApplyPlugin;

// Message codes of the engine.
// "Error(core): Could not access file.", naming the cache folder that
// could not be made and why.
constexpr int32_t kCacheFolderError = 7;
constexpr int32_t kXmlMakeMemoryError = 263;         // "Failed memory allocation"
constexpr int32_t kXmlMakeSeveralTextsError = 264;   // "bad text request returns several text nodes."
constexpr int32_t kXmlMakeBuildError = 265;          // "could not build item "
constexpr int32_t kXmlMakeDeclareError = 266;        // "could not find dependencies for item "
constexpr int32_t kXmlMakeNoProductError = 267;      // "Dependencies found but no product for item "
constexpr int32_t kXmlMakeSameProductError = 270;    // "Same product(=output) for several items, file is "
constexpr int32_t kXmlMakeBadDependencyError = 271;  // "Bad dependency on "
constexpr int32_t kXmlMakeCycleError = 272;          // "Could not find build order, following product may cycle: "
constexpr int32_t kXmlMakeLoadPluginError = 273;     // "Could not load plugin "
constexpr int32_t kXmlMakeIdUsedError = 274;         // "Item or process id already used: "
constexpr int32_t kXmlMakeProcessIdError = 276;      // "Bad process id (not a process or not a valid id): "
constexpr int32_t kXmlMakePatternUseError = 277;     // "Patterns use must contain at most one star: "
constexpr int32_t kXmlMakePatternStarsError = 278;   // "Pattern definition must contain one star: "
constexpr int32_t kXmlMakePatternMatchError = 279;   // "Pattern definition does not match attribute value: "
constexpr int32_t kXmlMakePluginError = 280;         // "Error(xmlmake plugin): "
constexpr int32_t kXmlMakeFanOutError = 281;         // "plugin id is missing (or bad process) for item "
constexpr int32_t kXmlMakeUnsupportedError = 282;    // "xmlmake unsupported on this platform "
constexpr int32_t kXmlMakeRequestParseError = 25;
constexpr int32_t kXmlMakeBuiltInfo = 82;            // "Info(xmlmake): Built item "
constexpr int32_t kXmlMakePluginInfo = 83;           // "Info(xmlmake plugin): "
constexpr int32_t kXmlMakePluginWarning = 128;       // "Warning(xmlmake plugin): "

// Bounds on what one item may expand to.
constexpr int32_t kMaxStepsPerItem = 1024;
constexpr int32_t kMaxProcessDepth = 32;
// Nodes one item document may hold (steps times the copied item).
constexpr uint64_t kMaxItemDocumentNodes = uint64_t(1) << 22;

// The requests with which the engine finds its items in a package document.
struct XmlMakeItemPaths {
    core::String spineItemref;  // 1 "/package/spine/itemref"
    core::String manifestItem;  // 2 "/package/manifest/item"
    core::String manifest;      // 3 "/package/manifest"
    core::String href;          // 4 "@href"
    core::String dependency;    // 5 "dependency|input"
    core::String product;       // 6 "product|output"
    core::String pluginId;      // 7 "@plugin-id"
    core::String id;            // 8 "@id"
    core::String type;          // 9 "@type"
    core::String mediaType;     // 10 "@media-type"
    core::String idref;         // 11 "@idref"
    core::String itemId;        // 12 left empty: the "@id" request serves
};

// Fills the twelve requests in their order.
void FillItemPaths(XmlMakeItemPaths& paths);

// Puts the previous product's path in for "xmm:prev" in the step; false
// when the step names it and there is none.
bool SubstitutePreviousProduct(markup::XmlParser& document, uint32_t step, const std::u16string* previous);

// The markup recorded at each step's last successful run, per item id and
// step position, kept in "build_parameters.xml".
class BuildParameters;

// Makes the plug-in for an id, or null for an id it does not know.
using PluginFactory = std::function<std::unique_ptr<XmlMakePlugin>(const core::String& id)>;

// The engine's own factory: the five forms ("cmd:", "com:", "apply-xsl",
// "toc", "audio-convert"; ASCII case ignored); null for any other id.
std::unique_ptr<XmlMakePlugin> CreateBuiltInPlugin(const core::String& id);

class XmlMake : public XmlMakeHost {
public:
    XmlMake();
    ~XmlMake() override;
    XmlMake(const XmlMake&) = delete;
    XmlMake& operator=(const XmlMake&) = delete;

    core::ReportStatus& Status() { return status_; }
    const core::ReportStatus& Status() const { return status_; }

    // A factory asked before the built-in one, for ids of a test's own
    // (tests, fuzz target and benchmark only).
    void SetExtraPluginFactory(PluginFactory factory) { extraFactory_ = std::move(factory); }

    // Reads the build items of the package document, registers their ids
    // (274), loads their plug-ins and checks each item's processes
    // (276, 281). False ends the open.
    // `plainItems`, when given, is what the package reader found in its own
    // walk of the manifest: every item the item request selects, in handle
    // order, none of which has a "plugin-id" or "process-id" attribute or a
    // "process" child, whose ids are distinct and plain (ASCII, without "&"
    // or "<"), and no "process-description" in any manifest. With the
    // engine's own requests (FillItemPaths) the items then declare no step
    // and are not walked again; the answers are the same.
    bool ReadItems(markup::XmlParser& document, const XmlMakeItemPaths& paths, const core::String& packagePath,
                   const std::vector<uint32_t>* plainItems = nullptr);
    // Declares the entries of every item and computes the build order.
    bool DeclareAll();
    // The entries of all steps of one item, into the list; false when the
    // item is no build item or its declaration failed.
    bool DeclareItem(uint32_t item, XmlMakeEntryList& list);
    bool ComputeBuildOrder();

    // The item document: one top element per step with processes, patterns
    // and (with resolveIdrefs) the hrefs of idref inputs put in.
    bool BuildItemDocument(uint32_t item, markup::XmlParser& document, bool resolveIdrefs);

    // The text of the single node that the request (a handle below) yields
    // below the node, in the given document or the package document; false
    // when it yields nothing, error 264 and false for several nodes.
    bool EvaluateItemRequest(core::String& out, uint32_t node, int32_t request, markup::XmlParser* document);

    // Products and manifest files.
    int32_t CountProducts() const { return int32_t(productEntries_.size()); }
    bool FindProduct(const core::String& id, core::String& path, core::String& mediaType) const;
    // Whether FindProduct can answer any id at all.
    bool FindsProducts() const { return !productIndex_.empty(); }
    bool GetProduct(int32_t n, core::String& id, core::String& path, core::String& mediaType) const;
    const XmlMakeEntryList& Entries() const;

    // Build order: (item node, step node) pairs.
    struct BuildStep {
        uint32_t item;
        uint32_t step;
    };
    const std::vector<BuildStep>& BuildOrder() const { return buildOrder_; }
    bool HasBuildSteps() const { return !buildOrder_.empty(); }
    // The last "apply-xsl" plug-in loaded found at least one stylesheet file
    // named and every one named carried a valid checksum marker.
    bool IsStylesheetChecked() const;
    markup::XmlParser* PackageDocument() const { return document_; }

    // Plug-ins.
    // Loads the plug-in that the node names, once; given `pluginId`, that
    // receives the name as the request gave it (empty when none).
    bool LoadPlugin(uint32_t node, core::String* pluginId = nullptr);
    XmlMakePlugin* GetPlugin(uint32_t node, markup::XmlParser& document);
    const std::vector<LoadedPlugin>& LoadedPlugins() const { return plugins_; }
    bool PluginErrorFlag() const { return pluginError_; }

    // The host.
    void Log(XmlMakePlugin* plugin, const PluginItemContext* context, int32_t level,
             const core::String& text) override;
    bool Step(XmlMakePlugin* plugin, const PluginItemContext* context, int32_t count) override;
    void SetProgress(XmlMakePlugin* plugin, const PluginItemContext* context, uint32_t position,
                     uint32_t weight) override;

    // The package path without the extension of its file name, then
    // "_opfcache". False when something other than a folder (a link, a
    // file) stands there; a folder not made yet is no failure: opening a
    // package writes nothing beside it.
    bool GetCacheFolder(core::String& out);
    // GetCacheFolder, the folder made when it is not there yet (by a build
    // that runs steps, or when a plug-in asks for it); false unless it is
    // a folder then, with the system's reason in CacheFolderError.
    bool MakeCacheFolder(core::String& out);
    int CacheFolderError() const { return cacheFolderError_; }
    const core::String& PackagePath() const { return packagePath_; }

    // Runs the steps that must run; true when every one succeeded. An
    // empty build order succeeds at once, reading and writing nothing. The
    // recorded markup is saved on every exit.
    bool BuildAll();
    // Deletes every product file and the build parameters, only regular
    // files that pass the write guard (never folders or links); true.
    bool ClearCache();
    // Progress: with a root attached, BuildAll adds one child step per
    // build step, calls PreBuild for the steps that would run (the others
    // get weight 0) and makes each step's child current while it runs.
    // The root is not owned; ResetProgress detaches it.
    void SetProgressRoot(core::ProgressStep* root) { progressRoot_ = root; }
    void ResetProgress() {
        progressRoot_ = nullptr;
        currentProgress_ = nullptr;
        progressChildren_.clear();
    }
    // True when the step must run: its files are out of date (equal times
    // count as out of date), missing, or its group is unknown.
    bool IsUpToDate(const BuildStep& step);
    // The manifest items of that media type that have an "href" (and,
    // when asked, a "ui-item-type"), in manifest order: id as name, href
    // as value, the spine position (-1 when the spine omits it) as word.
    bool SelectManifestEntries(const std::u16string& mediaType, bool needUiItemType, std::vector<TocMetaItem>& out);
    // The build parameters file: cache folder + "/build_parameters.xml".
    bool GetBuildParametersPath(core::String& out);
    // The write guard: the target's folder lies inside the package
    // folder's real path and the target is not a link (nor a folder).
    bool IsWriteAllowed(const std::u16string& absolutePath);
    // Writes a file through the guard, atomically: `write` fills a new file
    // made exclusively in the target's folder, which then replaces the
    // target (keeping its permissions). Nothing is left on failure.
    bool ReplaceFile(const std::u16string& absolutePath, const std::function<bool(const core::String&)>& write);

    // Request handles.
    enum Request : int32_t {
        kSpineItemrefRequest,
        kManifestItemRequest,
        kManifestRequest,
        kHrefRequest,
        kDependencyRequest,
        kProductRequest,
        kPluginIdRequest,
        kIdRequest,
        kTypeRequest,
        kMediaTypeRequest,
        kIdrefRequest,
        kItemIdRequest,
        kProcessDescriptionRequest,
        kProcessRequest,
        kAnyAttributeRequest,
        kRequestCount
    };

private:
    friend class ItemExpansion;

    // Evaluates a request below the node into the node list.
    bool Select(int32_t request, uint32_t node, markup::XmlParser& document, std::vector<uint32_t>& out);
    // The item-id request's text below the node as UTF-16, empty when it
    // yields nothing (scratch: a String the call may use).
    void ItemIdUnits(uint32_t node, core::String& scratch, std::u16string& out);
    // A level-2 line on a step, without setting the plug-in error flag.
    void LogStepError(XmlMakePlugin* plugin, const PluginItemContext* context, const std::u16string& text);
    void Emit(XmlMakePlugin* plugin, const PluginItemContext* context, int32_t level, const core::String& text);
    // Checks one step's entries added from `first` on; false after a
    // level-2 line.
    bool CheckStepEntries(XmlMakePlugin* plugin, const PluginItemContext& context, const XmlMakeEntryList& list,
                          size_t first);
    // The real form of an absolute path, the real folders cached.
    std::filesystem::path RealPathOf(const std::u16string& path);
    void EnsureRealPaths();
    // The position of the step among its item's top elements, -1 unknown.
    int32_t StepPosition(const BuildStep& step);
    // A build step made ready to run: its item document built, the
    // previous product put in, and whether it must run.
    struct PreparedStep {
        std::u16string itemId;
        int32_t position = -1;
        uint32_t element = 0xFFFFFFFF;
        bool mustRun = false;
    };
    bool PrepareStep(const BuildStep& step, BuildParameters& parameters, markup::XmlParser& itemDocument,
                     PreparedStep& out);
    PluginItemContext ContextFor(markup::XmlParser& itemDocument, uint32_t element, const core::String& cacheFolder);
    void IndexProducts();
    void ClearDeclarations();
    // Appends the manifest-file entry of an item (the three Strings are
    // scratch).
    void AddManifestFile(uint32_t item, core::String& href, core::String& id, core::String& mediaType);

    core::ReportStatus status_;
    markup::XmlParser* document_ = nullptr;  // not owned
    core::String packagePath_;
    core::String cacheFolder_;
    int32_t textCodePage_ = -1;
    XmlMakeItemPaths paths_;
    XmlMakeEntryList entries_;
    std::vector<BuildStep> buildOrder_;
    // The items whose manifest-file entries Entries makes when first asked
    // for: DeclareAll found no build item among them.
    std::vector<uint32_t> deferredFiles_;
    // The manifest items ReadItems found and the document's node count
    // then, for the DeclareAll that follows it (taken once).
    std::vector<uint32_t> readItems_;
    uint32_t readItemsNodes_ = 0;
    // ReadItems saw no item that names a plug-in other than "xmlmake" or
    // (naming none) has processes: no item declares a step.
    bool readItemsWithoutSteps_ = false;
    // Item and process-description ids (as UTF-16) to their nodes.
    // Keyed by the ids' UTF-16 units (their bytes in memory order).
    ByteKeyTable itemIds_;
    // The first kind-0/1 entry of each id, ASCII case folded, and the
    // product entries in order.
    std::unordered_map<std::u16string, size_t> productIndex_;
    std::vector<size_t> productEntries_;
    markup::XslParser requestParser_;
    int32_t requests_[kRequestCount] = {};
    bool attributeRequests_[kRequestCount] = {};
    // Per request: the element names of a plain path from the root
    // ("/package/manifest/item"), answered by walking the children; empty
    // for any other request.
    std::vector<std::u16string> childPaths_[kRequestCount];
    XslDependencyScanner includeScanner_;
    std::vector<LoadedPlugin> plugins_;
    bool pluginError_ = false;
    int cacheFolderError_ = 0;
    PluginFactory extraFactory_;
    XslApplyPlugin* stylesheetPlugin_ = nullptr;  // one of plugins_
    core::ProgressStep* progressRoot_ = nullptr;     // not owned
    core::ProgressStep* currentProgress_ = nullptr;  // a child of the root
    std::vector<core::ProgressStep*> progressChildren_;
    // Declaration scratch: the item document and the real paths that
    // products are checked against.
    markup::XmlParser scratchDocument_;
    std::unordered_map<std::string, std::filesystem::path> realFolders_;
    bool realPathsKnown_ = false;
    std::filesystem::path realRoot_, realPackage_, realParameters_;
};

}  // namespace package
