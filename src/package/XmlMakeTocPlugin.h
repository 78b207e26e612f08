#pragma once
// The table-of-contents build step ("toc"). What is built: reading the
// step's "level" definitions (a depth that is not a decimal from 1 to 64,
// or a level left undefined below the highest one, is an error line), the
// sources of the table (special manifest items and content documents of
// the spine, merged in spine order, a tie going to the manifest item) and
// the declaration: the product "toc-<id>.xml" in the cache folder, a
// dependency on the package file, and one on each source (content
// documents only when a level is defined).
//
// Not built yet: writing the table and giving headings their anchor ids.
// Build logs an error line and fails, so a run stops cleanly (265) and
// nothing is written.

#include <cstdint>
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

private:
    bool ReadLevels(const PluginItemContext& context);
    void LogError(const PluginItemContext& context, const std::u16string& text);

    NullPluginHost nullHost_;
    XmlMakeHost* host_ = &nullHost_;
    std::vector<TocLevel> levels_;
    std::vector<TocMetaItem> sources_;
    core::String outputPath_;
    core::String outputId_;
};

}  // namespace package
