#pragma once
// The table-of-contents build step ("toc"). It reads the step's "level"
// definitions (a depth that is not a decimal from 1 to 64, or a level left
// undefined below the highest one, is an error line) and the sources of
// the table (special manifest items and content documents of the spine,
// merged in spine order, a tie going to the manifest item), and declares
// the product "toc-<id>.xml" in the cache folder, a dependency on the
// package file, and one on each source (content documents only when a
// level is defined).
//
// Building lists the headings of each content document as nested "item"
// elements linking to their anchors, giving headings without an id one
// ("zel_toc_0", ...; XmlMakeTocDocument.h), and copies each manifest
// item's own "item". Sources are read, and documents rewritten, only
// inside the package tree and never through a link; a document is
// rewritten atomically and only when an anchor changed. The table replaces
// the product only when every source succeeded.

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/String.h"
#include "package/TocMetaItem.h"
#include "package/XmlMakePlugin.h"

namespace package {

// One heading level: the element name, attribute and attribute value that
// a heading must have (each may be empty).
struct TocLevel {
    core::String tag;
    core::String attribute;
    core::String value;
};

// Kinds of a table source (TocMetaItem::word after the merge).
constexpr int32_t kTocManifestItemSource = 1;
constexpr int32_t kTocDocumentSource = 2;
// The deepest level a step may define.
constexpr int32_t kMaxTocLevel = 64;

class XmlMakeTocPlugin : public XmlMakePlugin {
public:
    bool DeclareEntries(const PluginItemContext& context, XmlMakeEntryList& entries) override;
    bool Build(const PluginItemContext& context) override;
    void AttachHost(XmlMakeHost* host) override { host_ = host ? host : &nullHost_; }

    // Levels, output path and id, and the sources in spine order; false
    // (with an error line for bad levels) when the step is unusable.
    bool Collect(const PluginItemContext& context);

    const std::vector<TocLevel>& Levels() const { return levels_; }
    const std::vector<TocMetaItem>& Sources() const { return sources_; }
    const core::String& OutputPath() const { return outputPath_; }
    const core::String& OutputId() const { return outputId_; }

    // Kinds of LogFile lines.
    enum FileEvent { kLoadedFile = 0, kLoadingFile = 1, kSavingFile = 2, kSavedFile = 3 };
    void LogFile(const PluginItemContext& context, FileEvent event, const core::String& path);

    // Appends the headings of one content document to the fragment,
    // rewriting the document when its anchors changed.
    bool AddDocumentToc(const PluginItemContext& context, const core::String& path, const TocMetaItem& source,
                        std::string& fragment);
    // Appends a special manifest item's own "item".
    bool AddManifestItemToc(const PluginItemContext& context, const core::String& path, const TocMetaItem& source,
                            std::string& fragment);

private:
    bool ReadLevels(const PluginItemContext& context);
    // The whole file, read only inside the package tree and not through a
    // link; false with an error line otherwise.
    bool ReadSource(const PluginItemContext& context, const core::String& path, std::string& bytes);
    void LogError(const PluginItemContext& context, const std::u16string& text);

    NullPluginHost nullHost_;
    XmlMakeHost* host_ = &nullHost_;
    std::vector<TocLevel> levels_;
    std::vector<TocMetaItem> sources_;
    core::String outputPath_;
    core::String outputId_;
    // The latest time of a document rewritten by the current build.
    struct timespec newestRewrite_ = {0, 0};
};

}  // namespace package
