/*
 * Builds a table-of-contents file from the spine of a package and declares that product with its
 * dependencies. DeclareEntries and Build both begin with Collect, which reads the level
 * definitions and merges two kinds of manifest entries into sources_ in spine order, so neither
 * relies on the other having run before. Build lets one helper per kind of source append markup to
 * a single string and replaces the output only when no source failed. Documents rewritten on the
 * way leave their latest file time in newestRewrite_, against which Build finally checks the time
 * of the table.
 */
#include "package/XmlMakeTocPlugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/Escaping.h"
#include "core/NativePath.h"
#include "markup/XmlParser.h"
#include "package/NodeNames.h"
#include "package/XmlMake.h"
#include "package/XmlMakeText.h"
#include "package/XmlMakeTocDocument.h"

namespace package {

using xmltext::Narrowless;
using xmltext::Wide;

namespace {

// Strictly later: equal times give false, and the nanoseconds count only when the seconds are
// equal.
bool Later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A file time in the 100-nanosecond units the build steps compare.
int64_t TimeUnits(const struct timespec& t) { return int64_t(t.tv_sec) * 10000000 + t.tv_nsec / 100; }

// Writes the bytes as the whole content of the (new, empty) file.
bool WriteWholeFile(const core::String& path, const std::string& bytes) {
    // There is no O_CREAT, so the file must already exist; ReplaceFile hands its path to the
    // callback. O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = ::open(core::NativePath(path).c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from `done`. An interrupted
        // call is repeated; any other failure ends the loop with `done` short of the size, which
        // the return value reports.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // The close comes first in the condition so that it runs after a short write too; its own
    // result counts because a delayed write error may show up only there.
    return ::close(fd) == 0 && done == bytes.size();
}

// An attribute's value with its markup escapes decoded; false when absent.
bool DecodedAttribute(const markup::XmlParser& document, uint32_t node, const char16_t* name, core::String& out) {
    const core::String* value = names::AttributeRef(document, node, name);
    if (!value) return false;
    names::CopyValue(*value, out);
    core::ConvertXmlEscapes(out, false);
    out.SelectAll();
    return true;
}

// A depth: a decimal from 1 to kMaxTocLevel, else 0 (and `valid` false
// unless the text is "0").
int32_t ParseDepth(const std::u16string& text, bool& valid) {
    // Three characters at most keep the sum below 1000, so it cannot overflow. "12" gives 1, then
    // 1 * 10 + 2 = 12; "064" is accepted as 64; "65" and "1x" are refused.
    valid = !text.empty() && text.size() <= 3;
    int32_t depth = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') valid = false;
        if (!valid) break;
        depth = depth * 10 + (c - u'0');
    }
    if (!valid || depth > kMaxTocLevel) {
        valid = false;
        return 0;
    }
    return depth;
}

}  // namespace

// Lists the manifest items of one media type in manifest order, with the id in `name`, the still
// escaped href in `value` and the spine position in `word`. Items without an href are left out,
// and so are those without a ui-item-type when the caller needs one. False means only that no
// package document is loaded; an empty list is a success.
bool XmlMake::SelectManifestEntries(const std::u16string& mediaType, bool needUiItemType,
                                    std::vector<TocMetaItem>& out) {
    out.clear();
    if (!document_) return false;
    std::vector<uint32_t> refs, items;
    Select(kSpineItemrefRequest, 0, *document_, refs);
    std::unordered_map<std::u16string, int32_t> positions;
    for (size_t i = 0; i < refs.size(); ++i) {
        core::String idref;
        // emplace keeps the first entry, so an item that the spine names twice takes its earlier
        // position. Itemrefs without an idref still use up an index, which leaves the numbers
        // equal to the places in the spine.
        if (DecodedAttribute(*document_, refs[i], u"idref", idref)) positions.emplace(Wide(idref), int32_t(i));
    }
    Select(kManifestItemRequest, 0, *document_, items);
    for (const uint32_t item : items) {
        core::String type, href, id, ui;
        if (!DecodedAttribute(*document_, item, u"media-type", type) || Wide(type) != mediaType) continue;
        if (!DecodedAttribute(*document_, item, u"href", href)) continue;
        if (needUiItemType && !DecodedAttribute(*document_, item, u"ui-item-type", ui)) continue;
        if (!DecodedAttribute(*document_, item, u"id", id)) id = core::String(u"");
        TocMetaItem source;
        source.name = id;
        source.value = href;
        const auto found = positions.find(Wide(id));
        // An item that the spine does not name gets -1, which Collect later uses to drop it.
        source.word = found == positions.end() ? -1 : found->second;
        out.push_back(std::move(source));
    }
    return true;
}

void XmlMakeTocPlugin::LogError(const PluginItemContext& context, const std::u16string& text) {
    host_->Log(this, &context, kLogError, Narrowless(text));
}

// Fills levels_ so that index n holds depth n + 1. Level elements without a depth, or with depth
// 0, are passed over, while a malformed depth fails the whole step. On failure levels_ may hold a
// partial list, so callers must stop there.
bool XmlMakeTocPlugin::ReadLevels(const PluginItemContext& context) {
    levels_.clear();
    markup::XmlParser& document = *context.itemDocument;
    const markup::XmlNode& step = document.NodeAt(context.stepNode);
    std::vector<uint8_t> defined;
    for (uint32_t i = 0; i < step.children.Count(); ++i) {
        const uint32_t child = step.children.Get(i);
        if (!document.IsValidHandle(child)) continue;
        const markup::XmlNode& record = document.NodeAt(child);
        if (record.kind != markup::kElementNode || !names::IsAscii(record.text, u"level")) continue;
        core::String depthText;
        if (!DecodedAttribute(document, child, u"depth", depthText)) continue;
        bool valid = false;
        const int32_t depth = ParseDepth(Wide(depthText), valid);
        if (!valid) {
            LogError(context, u"XmlMakeTocPlugin: level for TOC extraction defined incorrectly: " + Wide(depthText));
            return false;
        }
        if (depth == 0) continue;
        // The list grows to the highest depth seen, so the definitions may come in any order. A
        // lone level of depth 3 gives three entries, of which the first two stay blank until
        // something defines them.
        if (levels_.size() < size_t(depth)) {
            levels_.resize(size_t(depth));
            defined.resize(size_t(depth), 0);
        }
        TocLevel& level = levels_[size_t(depth - 1)];
        core::String value;
        // Only attributes that are present overwrite a field, so two level elements of the same
        // depth are combined, the later one winning field by field.
        if (DecodedAttribute(document, child, u"tag", value)) level.tag = value;
        if (DecodedAttribute(document, child, u"attribute", value)) level.attribute = value;
        if (DecodedAttribute(document, child, u"value", value)) level.value = value;
    }
    for (size_t n = 0; n < levels_.size(); ++n) {
        // Catches the gaps that the resize left, and levels that give only a value. With depth 3
        // alone defined, the error line names level 1.
        if (levels_[n].tag.IsEmpty() && levels_[n].attribute.IsEmpty()) {
            const std::string number = std::to_string(n + 1);
            LogError(context, u"XmlMakeTocPlugin: level for TOC extraction defined incorrectly: " +
                                  std::u16string(number.begin(), number.end()));
            return false;
        }
    }
    return true;
}

bool XmlMakeTocPlugin::Collect(const PluginItemContext& context) {
    sources_.clear();
    if (!context.itemDocument || !context.itemDocument->IsValidHandle(context.stepNode) || !context.engine) return false;
    if (!ReadLevels(context)) return false;
    if (!DecodedAttribute(*context.itemDocument, context.stepNode, u"id", outputId_)) outputId_ = core::String(u"");
    const std::u16string id = Wide(outputId_);
    // The id becomes part of a file name in the cache folder, so an empty one, one with a path
    // separator and one with a NUL are refused.
    if (id.empty() || id.find_first_of(u"/\\") != std::u16string::npos || id.find(u'\0') != std::u16string::npos)
        return false;
    outputPath_ = Narrowless(xmltext::Resolve(context.packagePath, true,
                                              Wide(context.cacheFolder) + u"/toc-" + id + u".xml"));
    std::vector<TocMetaItem> items, documents;
    if (!context.engine->SelectManifestEntries(u"text/x-zel-manifest-item", true, items) ||
        !context.engine->SelectManifestEntries(u"text/x-oeb1-document", false, documents))
        return false;
    // Until the merge below, `word` is a spine position. The sort is stable, so entries with equal
    // positions keep their manifest order.
    const auto bySpine = [](const TocMetaItem& a, const TocMetaItem& b) { return a.word < b.word; };
    std::stable_sort(items.begin(), items.end(), bySpine);
    std::stable_sort(documents.begin(), documents.end(), bySpine);
    const auto usable = [](const TocMetaItem& source) { return source.word >= 0 && !source.value.IsEmpty(); };
    size_t i = 0, d = 0;
    // A two-way merge of the sorted lists that first steps over entries outside the spine or with
    // an empty href. Items at 0 and 4 with documents at 1 and 4 come out as item 0, document 1,
    // item 4, document 4.
    while (true) {
        while (i < items.size() && !usable(items[i])) ++i;
        while (d < documents.size() && !usable(documents[d])) ++d;
        if (i == items.size() && d == documents.size()) break;
        // The strict comparison gives a tie to the manifest item. When the items have run out, the
        // first test alone decides, so items[i] is not read past the end.
        const bool takeDocument = i == items.size() || (d < documents.size() && documents[d].word < items[i].word);
        TocMetaItem source = takeDocument ? documents[d++] : items[i++];
        core::String decoded;
        core::DecodeUrlPath(source.value, decoded);
        decoded.SelectAll();
        source.value = decoded;
        // From here on `word` holds the kind of the source and no longer its position; the spine
        // order survives only as the order of sources_.
        source.word = takeDocument ? kTocDocumentSource : kTocManifestItemSource;
        sources_.push_back(std::move(source));
    }
    return true;
}

bool XmlMakeTocPlugin::DeclareEntries(const PluginItemContext& context, XmlMakeEntryList& entries) {
    if (!Collect(context)) return false;
    XmlMakeEntry product;
    product.kind = kProductEntry;
    product.path = outputPath_;
    product.id = outputId_;
    product.mediaType = core::String(u"text/xml");
    entries.push_back(std::move(product));
    XmlMakeEntry package;
    package.kind = kDependencyEntry;
    package.path = context.packagePath;
    entries.push_back(std::move(package));
    for (const TocMetaItem& source : sources_) {
        // Build skips the same sources under the same condition. The two tests must stay alike, or
        // the declared dependencies would no longer match what is read.
        if (source.word == kTocDocumentSource && levels_.empty()) continue;
        XmlMakeEntry dependency;
        dependency.kind = kDependencyEntry;
        // A source is declared by its manifest id alone, without setting a path, unlike the
        // package file above.
        dependency.id = source.name;
        entries.push_back(std::move(dependency));
    }
    return true;
}

void XmlMakeTocPlugin::LogFile(const PluginItemContext& context, FileEvent event, const core::String& path) {
    // Indexed by FileEvent, so the order of the texts must follow the values of that enum.
    static const char16_t* const kLines[] = {u"Loaded file: ", u"Loading file: ", u"Saving file: ", u"Saved file: "};
    host_->Log(this, &context, kLogInfo, Narrowless(kLines[event] + Wide(path)));
}

bool XmlMakeTocPlugin::ReadSource(const PluginItemContext& context, const core::String& path, std::string& bytes) {
    bytes.clear();
    const std::u16string wide = Wide(path);
    // The write permission is asked for reading too, since a content document may be written back
    // to the same path.
    if (!context.engine->IsWriteAllowed(wide)) {
        LogError(context, u"XmlMakeTocPlugin: source outside the package folder or a link: " + wide);
        return false;
    }
    const int fd = ::open(xmltext::Native(wide).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    // The checks use the open descriptor, so they describe the very file that is read below, even
    // if the path is replaced meanwhile. Anything but a regular file within the size limit is
    // refused before memory is reserved for it.
    bool read = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                uint64_t(info.st_size) <= kMaxTocDocumentBytes;
    if (read) {
        bytes.resize(size_t(info.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, &bytes[done], bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        // A file that changed size meanwhile is read as far as it goes.
        bytes.resize(done);
        // A file that shrank after fstat ends early and fails here; one that grew is read up to
        // the size first reported.
        read = done == size_t(info.st_size);
    }
    if (fd >= 0) ::close(fd);
    if (!read) LogError(context, u"XmlMakeTocPlugin: could not read file: " + wide);
    return read;
}

bool XmlMakeTocPlugin::AddDocumentToc(const PluginItemContext& context, const core::String& path,
                                      const TocMetaItem& source, std::string& fragment) {
    LogFile(context, kLoadingFile, path);
    std::string bytes;
    if (!ReadSource(context, path, bytes)) return false;
    TocDocumentResult result;
    if (!AnchorTocHeadings(bytes, levels_, source.value, result)) {
        LogError(context, u"XmlMakeTocPlugin: " + result.error + u": " + Wide(path));
        return false;
    }
    LogFile(context, kLoadedFile, path);
    if (result.modified) {
        LogFile(context, kSavingFile, path);
        // The document is saved before its fragment joins the table, so a failed save adds no
        // links to anchors that are not in the file.
        const bool saved = context.engine->ReplaceFile(Wide(path), [&](const core::String& temp) {
            return WriteWholeFile(temp, result.rewritten);
        });
        if (!saved) {
            LogError(context, u"XmlMakeTocPlugin: could not save file: " + Wide(path));
            return false;
        }
        LogFile(context, kSavedFile, path);
        struct stat info {};
        if (::stat(xmltext::Native(Wide(path)).c_str(), &info) == 0 && Later(info.st_mtim, newestRewrite_))
            newestRewrite_ = info.st_mtim;
    }
    fragment += result.fragment;
    return true;
}

bool XmlMakeTocPlugin::AddManifestItemToc(const PluginItemContext& context, const core::String& path,
                                          const TocMetaItem& source, std::string& fragment) {
    LogFile(context, kLoadingFile, path);
    std::string bytes, own;
    if (!ReadSource(context, path, bytes)) return false;
    if (!ManifestItemFragment(bytes, source.name, own)) {
        LogError(context, u"XmlMakeTocPlugin: no item element in file: " + Wide(path));
        return false;
    }
    LogFile(context, kLoadedFile, path);
    fragment += own;
    return true;
}

bool XmlMakeTocPlugin::Build(const PluginItemContext& context) {
    if (!Collect(context)) return false;
    LogFile(context, kSavingFile, outputPath_);
    // Zero stands for no rewrite in this build; the time correction at the end tests for it.
    newestRewrite_ = {0, 0};
    std::string table = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<toc>\n";
    bool ok = true;
    for (const TocMetaItem& source : sources_) {
        if (source.word == kTocDocumentSource && levels_.empty()) continue;
        const core::String path = Narrowless(xmltext::Resolve(context.packagePath, true, Wide(source.value)));
        const bool added = source.word == kTocDocumentSource ? AddDocumentToc(context, path, source, table)
                                                             : AddManifestItemToc(context, path, source, table);
        // The loop goes on after a failure, so one run logs the errors of all sources. Documents
        // that were handled well are still rewritten, even though the table is then not replaced.
        if (!added) ok = false;
    }
    table += "\n</toc>\n";
    // A failed source leaves the table of the last success as it was.
    if (!ok) return false;
    const bool written = context.engine->ReplaceFile(Wide(outputPath_), [&](const core::String& temp) {
        return WriteWholeFile(temp, table);
    });
    if (!written) {
        LogError(context, u"XmlMakeTocPlugin: could not save file: " + Wide(outputPath_));
        return false;
    }
    LogFile(context, kSavedFile, outputPath_);
    // The table must be newer than the documents it rewrote, or the next
    // run would find it out of date (file times have a coarse tick). The
    // run compares file times in 100-nanosecond units: the table's time is
    // moved to the next such unit.
    const std::string tablePath = xmltext::Native(Wide(outputPath_));
    struct stat info {};
    if (newestRewrite_.tv_sec != 0 && ::stat(tablePath.c_str(), &info) == 0 &&
        TimeUnits(info.st_mtim) <= TimeUnits(newestRewrite_)) {
        struct timespec times[2] = {{0, UTIME_OMIT}, newestRewrite_};
        // Rounds up to the next full unit: 123456789 ns / 100 = 1234567, plus 1, times 100 gives
        // 123456800 ns, one unit later than the document.
        times[1].tv_nsec = (times[1].tv_nsec / 100 + 1) * 100;
        // tv_nsec must stay below one second: 999999950 becomes 1000000000, which is carried over
        // as 0 ns and one more second.
        if (times[1].tv_nsec >= 1000000000) {
            times[1].tv_nsec = 0;
            ++times[1].tv_sec;
        }
        ::utimensat(AT_FDCWD, tablePath.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return true;
}

}  // namespace package
