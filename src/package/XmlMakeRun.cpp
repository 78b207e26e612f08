// The build engine's run: the up-to-date test, the recorded markup of each
// step ("build_parameters.xml"), the cache clearing and the write guard
// through which every file of the engine is written or deleted.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "core/ArgumentSlots.h"
#include "core/FileHandle.h"
#include "core/Folders.h"
#include "core/ProgressTracker.h"
#include "core/MessageArguments.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"
#include "markup/XmlWriter.h"
#include "package/NodeNames.h"
#include "package/XmlMake.h"
#include "package/XmlMakeText.h"
#include "platform/Clock.h"
#include "platform/TempRegistry.h"

namespace package {

using xmltext::Narrowless;
using xmltext::Wide;

namespace {

constexpr const char16_t* kParametersRoot = u"build-parameters";
// Stands for a position without a successful record; never equal to a
// step's markup, so the step runs.
constexpr const char16_t* kFailedRecord = u"not-recorded";

int32_t Argument(const std::u16string& text) {
    return core::PutMessageArgument(Narrowless(text), core::kSlotOneOff);
}

bool RawAttribute(const markup::XmlParser& document, uint32_t node, const char16_t* name, std::u16string& out) {
    const core::String* value = names::AttributeRef(document, node, name);
    if (!value) return false;
    out = Wide(*value);
    return true;
}

std::vector<uint32_t> TopElements(const markup::XmlParser& document, uint32_t parent) {
    std::vector<uint32_t> out;
    if (!document.IsValidHandle(parent)) return out;
    const markup::XmlNode& record = document.NodeAt(parent);
    for (uint32_t i = 0; i < record.children.Count(); ++i) {
        const uint32_t child = record.children.Get(i);
        if (document.IsValidHandle(child) && document.NodeAt(child).kind == markup::kElementNode) out.push_back(child);
    }
    return out;
}

// A new element under the parent, closed so that it is written with its
// end tag; kNoNode when it cannot be made.
uint32_t NewElement(markup::XmlParser& document, uint32_t parent, const char16_t* name) {
    core::String prefix;
    const uint32_t element = document.AddElement(parent, core::String(name), prefix);
    if (element != markup::kNoNode) document.NodeAt(element).closed = true;
    return element;
}

// A name that markup reads as a whole: a letter, "_", ":" or a non-ASCII
// character first, then those, digits, "-" and ".".
bool IsPlainName(const core::String& name) {
    const std::u16string units = Wide(name);
    if (units.empty()) return false;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        if (!start && (i == 0 || !((c >= '0' && c <= '9') || c == '-' || c == '.'))) return false;
    }
    return true;
}

bool LstatOf(const std::u16string& path, struct stat& info) {
    return ::lstat(xmltext::Native(path).c_str(), &info) == 0;
}

}  // namespace

// The recorded markup of one run.
class BuildParameters {
public:
    explicit BuildParameters(XmlMake& engine) : engine_(engine) {}
    ~BuildParameters() { Close(); }
    BuildParameters(const BuildParameters&) = delete;
    BuildParameters& operator=(const BuildParameters&) = delete;

    bool Open() {
        core::String path;
        engine_.GetBuildParametersPath(path);
        path_ = Wide(path);
        Load();
        return document_.Status().lastError == 0;
    }

    // The recorded markup of the item's step at that position; false when
    // none was recorded (or the last run of the step failed).
    bool GetStepXml(const std::u16string& id, size_t position, std::u16string& out) {
        out.clear();
        const auto found = items_.find(id);
        if (found == items_.end()) return false;
        const std::vector<uint32_t> steps = TopElements(document_, found->second);
        if (position >= steps.size()) return false;
        if (names::IsAscii(document_.NodeAt(steps[position]).text, kFailedRecord)) return false;
        core::String xml;
        if (!document_.GetNodeXml(steps[position], xml, false)) return false;
        out = Wide(xml);
        return true;
    }

    // Records a copy of the step element at the position; with a null
    // document, a marker that makes the step run again.
    void RecordStep(const std::u16string& id, size_t position, const markup::XmlParser* item, uint32_t step) {
        uint32_t element;
        const auto found = items_.find(id);
        if (found == items_.end()) {
            element = NewElement(document_, root_, u"item");
            if (element == markup::kNoNode) return;
            document_.SetAttributeValue(element, core::String(u"id"), Narrowless(id), core::String(u""), true);
            items_.emplace(id, element);
        } else {
            element = found->second;
        }
        std::vector<uint32_t> steps = TopElements(document_, element);
        // Positions stay aligned: missing ones before it are failed records.
        while (steps.size() < position) {
            const uint32_t marker = NewElement(document_, element, kFailedRecord);
            if (marker == markup::kNoNode) return;
            steps.push_back(marker);
        }
        if (position < steps.size()) {
            if (item) {
                document_.ReplaceNode(steps[position], *item, step);
            } else if (!names::IsAscii(document_.NodeAt(steps[position]).text, kFailedRecord)) {
                const uint32_t marker = NewElement(document_, element, kFailedRecord);
                if (marker != markup::kNoNode) document_.ReplaceNode(steps[position], document_, marker);
                if (marker != markup::kNoNode) document_.DeleteNode(marker);
            }
        } else if (item) {
            document_.CopySubtree(element, *item, step, false, -1);
        } else {
            NewElement(document_, element, kFailedRecord);
        }
    }

    void Close() {
        if (!path_.empty()) {
            const std::u16string path = path_;
            path_.clear();
            engine_.ReplaceFile(path, [this](const core::String& temp) {
                return document_.SaveToFile(65001, temp, core::String(u""));
            });
        }
        items_.clear();
    }

private:
    void Load() {
        document_.Status().silent = true;
        struct stat info {};
        // A link is not followed: reads stay inside the package tree.
        if (LstatOf(path_, info) && S_ISREG(info.st_mode) && info.st_size > 0 &&
            engine_.IsWriteAllowed(path_)) {
            document_.LoadFile(Narrowless(path_));
        }
        bool loaded = document_.Status().lastError == 0 && NamesReadBack();
        document_.Status().Clear();
        root_ = markup::kNoNode;
        if (loaded) Balance(document_);
        loaded = loaded && WritesBackAsItself();
        if (loaded) {
            for (const uint32_t child : TopElements(document_, 0)) {
                if (names::IsAscii(document_.NodeAt(child).text, kParametersRoot)) {
                    root_ = child;
                    break;
                }
            }
        }
        if (root_ != markup::kNoNode) {
            for (const uint32_t item : TopElements(document_, root_)) {
                std::u16string id;
                if (RawAttribute(document_, item, u"id", id)) items_.emplace(id, item);
            }
            return;
        }
        // Started afresh, silently.
        document_.Reset();
        items_.clear();
        document_.AddDirective(0, core::String(u"?xml version=\"1.0\" encoding=\"utf-8\"?"));
        root_ = NewElement(document_, 0, kParametersRoot);
    }

    // Whether every element and attribute name reads back as itself once
    // written. A damaged record may hold an element named "" (written
    // "<>"): it would read back as another tree, and its steps would run,
    // and pile up, on every run.
    bool NamesReadBack() const {
        for (uint32_t node = 1; node < document_.NodeCount(); ++node) {
            const markup::XmlNode& record = document_.NodeAt(node);
            if (record.kind == markup::kElementNode && !IsPlainName(record.text)) return false;
            if (record.kind == markup::kAttributeNode && !IsPlainName(record.name)) return false;
        }
        return true;
    }

    // A record that parsed only as tag soup is written back balanced:
    // every element gets its end tag and stray end tags go, so that what
    // is saved reads back as the same tree and steps recorded in it are
    // found again (items appended after an unclosed one would otherwise
    // land inside it when read back, and run and pile up every time).
    static void Balance(markup::XmlParser& document) {
        for (uint32_t node = 1; node < document.NodeCount(); ++node) {
            markup::XmlNode& record = document.NodeAt(node);
            if (record.kind == markup::kElementNode) record.closed = 1;
        }
        for (uint32_t node = 1; node < document.NodeCount(); ++node) {
            if (document.NodeAt(node).kind == markup::kStrayEndTagNode) document.DeleteNode(node);
        }
    }

    // Whether the record, written as Close writes it, reads back as the
    // same record. Balancing removes stray end tags, and two texts that one
    // stood between can join into a tag ("<" and "item id='q'>"): the
    // steps recorded after it would be read back inside it, and run, and
    // pile up, on every run. What is read back is balanced too before it is
    // written again: an element left open there (such a joined tag) is
    // written with the end tag it lacks, and so tells the two trees apart
    // even where everything after it would be written alike.
    bool WritesBackAsItself() {
        core::String written;
        if (!WriteRecord(document_, written)) return false;
        markup::XmlParser reread;
        reread.Status().silent = true;
        core::TextScanner text;
        text = written;
        text.Rewind();
        reread.BeginParse(markup::kParseFull);
        reread.Parse(text);
        Balance(reread);
        core::String again;
        return WriteRecord(reread, again) && again.Length() == written.Length() &&
               (written.Length() == 0 || std::memcmp(again.Buffer(), written.Buffer(), size_t(written.Length())) == 0);
    }
    static bool WriteRecord(markup::XmlParser& document, core::String& out) {
        out.SetCodePage(core::kCodePageUtf8);
        markup::XmlWriter writer(&document.Status(), &out);
        writer.SetAtSpace(false);
        return document.WriteNode(writer, 0, false) && writer.Flush();
    }

    XmlMake& engine_;
    std::u16string path_;
    markup::XmlParser document_;
    uint32_t root_ = markup::kNoNode;
    std::unordered_map<std::u16string, uint32_t> items_;
};

bool XmlMake::GetBuildParametersPath(core::String& out) {
    core::String folder;
    if (!GetCacheFolder(folder)) return false;
    out = Narrowless(Wide(folder) + u"/build_parameters.xml");
    return true;
}

bool XmlMake::IsWriteAllowed(const std::u16string& path) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) return false;
    EnsureRealPaths();
    struct stat info {};
    if (LstatOf(path, info) && !S_ISREG(info.st_mode)) return false;
    const std::filesystem::path native = std::filesystem::path(xmltext::Native(path)).lexically_normal();
    const std::filesystem::path leaf = native.filename();
    if (leaf.empty() || leaf == "." || leaf == "..") return false;
    const std::filesystem::path folder = xmltext::RealPath(native.parent_path().empty() ? "." : native.parent_path().string());
    if (folder.empty() || !xmltext::IsWithin(realRoot_, folder)) return false;
    return !(folder / leaf == realPackage_);
}

bool XmlMake::ReplaceFile(const std::u16string& path, const std::function<bool(const core::String&)>& write) {
    if (!IsWriteAllowed(path)) return false;
    const std::filesystem::path target = std::filesystem::path(xmltext::Native(path)).lexically_normal();
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    std::string temp;
    int token = -1;
    std::random_device device;
    for (int attempt = 0; attempt < 16 && temp.empty(); ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "qov%08x.tmp", unsigned(device()));
        const std::string candidate = (folder / name).string();
        // Registered before it exists, so that an ending signal never
        // leaves the file in the package.
        token = platform::RegisterTempFile(candidate);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            platform::ReleaseTempPath(token);
            continue;
        }
        ::close(fd);
        temp = candidate;
    }
    if (temp.empty()) return false;
    const auto fail = [&]() {
        ::unlink(temp.c_str());
        platform::ReleaseTempPath(token);
        return false;
    };
    if (!write(core::FromNativePath(temp))) return fail();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail();
    mode_t mode;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // The new content is complete in the file (written and closed) before
    // the rename, so a reader sees the old file or the new one, never a
    // part. It is not forced to the disk: a sync per file costs more than
    // the whole step (one per rewritten document), as the markup parser's
    // own saves do not either.
    const bool ready = ::fchmod(fd, mode) == 0;
    const bool closed = ::close(fd) == 0;
    // The guard is checked again right before the target is replaced.
    if (!ready || !closed || !IsWriteAllowed(path) || ::rename(temp.c_str(), target.c_str()) != 0) return fail();
    platform::ReleaseTempPath(token);
    return true;
}

bool XmlMake::ClearCache() {
    const auto remove = [this](const std::u16string& path) {
        struct stat info {};
        if (!LstatOf(path, info) || !S_ISREG(info.st_mode) || !IsWriteAllowed(path)) return;
        ::unlink(xmltext::Native(path).c_str());
    };
    for (const size_t index : productEntries_) {
        const std::u16string path = Wide(entries_[index].path);
        if (path.empty() || path.find(u'\0') != std::u16string::npos) continue;
        remove(xmltext::Resolve(packagePath_, true, path));
    }
    core::String parameters;
    if (GetBuildParametersPath(parameters)) remove(Wide(parameters));
    return true;
}

bool XmlMake::IsUpToDate(const BuildStep& step) {
    size_t first = entries_.size();
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].itemNode == step.item && entries_[i].stepNode == step.step) {
            first = i;
            break;
        }
    }
    if (first == entries_.size()) return true;
    uint64_t newest = platform::kUnixEpochFileTime;
    uint64_t oldest = platform::GetSystemFileTime();
    for (size_t i = first; i < entries_.size(); ++i) {
        const XmlMakeEntry& entry = entries_[i];
        if (entry.itemNode != step.item || entry.stepNode != step.step) break;
        std::u16string path = Wide(entry.path);
        if (path.empty()) {
            core::String found, type;
            if (FindProduct(entry.id, found, type)) {
                path = Wide(found);
            } else {
                const std::u16string id = Wide(entry.id);
                for (const XmlMakeEntry& other : entries_) {
                    if (other.kind != kDependencyEntry && Wide(other.id) == id) {
                        path = Wide(other.path);
                        break;
                    }
                }
            }
            if (path.empty()) return true;
        }
        uint64_t time = 0;
        const bool known = path.find(u'\0') == std::u16string::npos &&
                           core::GetFileLastWriteTime(Narrowless(xmltext::Resolve(packagePath_, true, path)), time);
        if (entry.kind == kDependencyEntry) {
            if (!known) return false;
            if (time > newest) newest = time;
        } else {
            if (!known) return true;
            if (time < oldest) oldest = time;
        }
        if (newest >= oldest) return true;
    }
    return false;
}

int32_t XmlMake::StepPosition(const BuildStep& step) {
    if (!BuildItemDocument(step.item, scratchDocument_, false)) return -1;
    const std::vector<uint32_t> steps = TopElements(scratchDocument_, 0);
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] == step.step) return int32_t(i);
    }
    return -1;
}

bool XmlMake::PrepareStep(const BuildStep& step, BuildParameters& parameters, markup::XmlParser& itemDocument,
                          PreparedStep& out) {
    out = PreparedStep();
    RawAttribute(*document_, step.item, u"id", out.itemId);
    out.position = StepPosition(step);
    if (out.position < 0) return false;
    // The previous step's single product, from the declaration.
    std::u16string previous;
    bool havePrevious = false;
    if (out.position > 0) {
        const uint32_t before = TopElements(scratchDocument_, 0)[size_t(out.position - 1)];
        size_t products = 0;
        for (const XmlMakeEntry& entry : entries_) {
            if (entry.itemNode != step.item || entry.stepNode != before || entry.kind != kProductEntry) continue;
            ++products;
            previous = Wide(entry.path);
        }
        havePrevious = products == 1;
    }
    itemDocument.Reset();
    if (!BuildItemDocument(step.item, itemDocument, true)) return false;
    const std::vector<uint32_t> steps = TopElements(itemDocument, 0);
    if (size_t(out.position) >= steps.size()) return false;
    out.element = steps[size_t(out.position)];
    if (!SubstitutePreviousProduct(itemDocument, out.element, havePrevious ? &previous : nullptr)) return false;
    core::String markupText;
    itemDocument.GetNodeXml(out.element, markupText, false);
    const std::u16string markup = Wide(markupText);
    std::u16string recorded;
    const bool haveRecord = parameters.GetStepXml(out.itemId, size_t(out.position), recorded);
    const bool changed = markup != recorded || (!haveRecord && !markup.empty());
    out.mustRun = changed || IsUpToDate(step);
    return true;
}

PluginItemContext XmlMake::ContextFor(markup::XmlParser& itemDocument, uint32_t element,
                                      const core::String& cacheFolder) {
    PluginItemContext context;
    context.itemDocument = &itemDocument;
    context.stepNode = element;
    context.packagePath = packagePath_;
    context.cacheFolder = cacheFolder;
    context.engine = this;
    return context;
}

bool XmlMake::BuildAll() {
    if (buildOrder_.empty()) return true;
    progressChildren_.clear();
    currentProgress_ = nullptr;
    if (progressRoot_) {
        for (size_t i = 0; i < buildOrder_.size(); ++i) progressChildren_.push_back(progressRoot_->AddChild(1, 1.0, 0));
    }
    pluginError_ = false;
    BuildParameters parameters(*this);
    parameters.Open();
    markup::XmlParser itemDocument;
    // The steps' files and the build parameters go to the cache folder,
    // made here: opening the package did not make it.
    core::String cacheFolder;
    if (!MakeCacheFolder(cacheFolder)) {
        core::ReportPathError(kCacheFolderError, status_, cacheFolder, cacheFolderError_);
        return false;
    }
    PreparedStep prepared;
    // The progress pass: PreBuild for the steps that would run.
    if (progressRoot_) {
        for (size_t i = 0; i < buildOrder_.size(); ++i) {
            currentProgress_ = progressChildren_[i];
            if (!PrepareStep(buildOrder_[i], parameters, itemDocument, prepared)) return false;
            if (prepared.mustRun) {
                XmlMakePlugin* plugin = GetPlugin(prepared.element, itemDocument);
                if (!plugin) return false;
                plugin->PreBuild(ContextFor(itemDocument, prepared.element, cacheFolder));
            } else if (currentProgress_) {
                currentProgress_->SetWeight(0.0);
            }
        }
    }
    for (size_t i = 0; i < buildOrder_.size(); ++i) {
        if (i < progressChildren_.size()) currentProgress_ = progressChildren_[i];
        if (!PrepareStep(buildOrder_[i], parameters, itemDocument, prepared)) return false;
        if (!prepared.mustRun) continue;
        const uint32_t element = prepared.element;
        XmlMakePlugin* plugin = GetPlugin(element, itemDocument);
        if (!plugin) return false;
        const PluginItemContext context = ContextFor(itemDocument, element, cacheFolder);
        std::u16string stepId, pluginId;
        RawAttribute(itemDocument, element, u"id", stepId);
        RawAttribute(itemDocument, element, u"plugin-id", pluginId);
        pluginError_ = false;
        const bool built = plugin->Build(context);
        if (!built || pluginError_) {
            // Runs again next time.
            parameters.RecordStep(prepared.itemId, size_t(prepared.position), nullptr, markup::kNoNode);
            core::ReportError(kXmlMakeBuildError, status_, Argument(stepId));
            return false;
        }
        core::ReportInfo(kXmlMakeBuiltInfo, status_, Argument(stepId), Argument(pluginId));
        parameters.RecordStep(prepared.itemId, size_t(prepared.position), &itemDocument, element);
    }
    return true;
}

}  // namespace package
