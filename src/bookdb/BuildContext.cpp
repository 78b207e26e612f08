#include "bookdb/BuildContext.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "bookdb/HashSlots.h"
#include "bookdb/SourceDeflate.h"
#include "bookdb/SourcePaths.h"
#include "core/Escaping.h"
#include "core/Folders.h"
#include "core/MediaTypeTable.h"
#include "core/NativePath.h"
#include "platform/FileSystem.h"

namespace bookdb {

namespace sources {

std::u16string Units(const core::String& text) {
    core::String copy(text);
    if (copy.IsEmpty() || !copy.ToUtf16()) return {};
    return std::u16string(copy.Units(), size_t(copy.Length() / 2));
}

core::String FromUnits(const std::u16string& units) {
    core::String out(u"");
    out.AppendBytes(core::kCodePageUtf16, units.data(), int32_t(units.size() * 2));
    out.SelectAll();
    return out;
}

core::String CanonicalPath(const core::String& path) {
    core::String out(path);
    out.SelectAll();
    if (out.IsEmpty() || !out.ToUtf16()) return core::String(u"");
    if (!core::IsAbsolutePath(out)) core::MakeAbsolutePath(out);
    out.NormalizePath();
    out.TrimTrailingSeparator();
    out.SelectAll();
    return out;
}

namespace {
// Whether the path lies below the folder, segment for segment (native or
// UTF-16).
template <typename Path>
bool PathLiesInside(const Path& path, const Path& folder) {
    if (folder.empty() || path.size() <= folder.size()) return false;
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return folder.back() == '/' || path[folder.size()] == '/';
}
}  // namespace

bool LiesInside(const std::u16string& path, const std::u16string& folder) { return PathLiesInside(path, folder); }

bool LiesInside(const core::String& path, const core::String& folder) {
    return LiesInside(Units(path), Units(folder));
}

namespace {
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }
}  // namespace

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

std::u16string FoldedNoCase(std::u16string text) {
    for (char16_t& c : text) c = AsciiLower(c);
    return text;
}

}  // namespace sources

using sources::CanonicalPath;
using sources::EqualsNoCase;
using sources::FoldedNoCase;
using sources::Units;

namespace {

// EqualsNoCase of the two texts in UTF-16, looked at where they stand when
// both are UTF-16 already (as canonical paths are).
bool SamePathNoCase(const core::String& a, const core::String& b) {
    const auto plain = [](const core::String& s) {
        return s.Kind() == core::kKindUtf16 && s.CodePage() == core::kCodePageUtf16 && s.Buffer() && s.Length() % 2 == 0;
    };
    if (!plain(a) || !plain(b)) return EqualsNoCase(Units(a), Units(b));
    if (a.Length() != b.Length()) return false;
    const char16_t* x = a.Units();
    const char16_t* y = b.Units();
    for (int32_t i = 0; i < a.Length() / 2; ++i)
        if (sources::AsciiLower(x[i]) != sources::AsciiLower(y[i])) return false;
    return true;
}

// LiesInside for native paths.
bool LiesInsideNative(const std::string& path, const std::string& folder) {
    return sources::PathLiesInside(path, folder);
}

// The extension after the last '.' of the file name, ASCII-lowered.
std::u16string LoweredExtension(const core::String& path) {
    std::u16string units = Units(path);
    const size_t slash = units.find_last_of(u"/\\");
    const std::u16string name = slash == std::u16string::npos ? units : units.substr(slash + 1);
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos) return {};
    std::u16string extension = name.substr(dot + 1);
    for (char16_t& c : extension)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return extension;
}

// Whether the text's bytes from `from` on contain `pattern` at a character
// boundary; the offset of the match or -1.
int32_t FindBytes(const core::String& text, int32_t from, const core::String& pattern) {
    const int32_t n = pattern.Length(), end = text.Length();
    if (n == 0 || from < 0) return -1;
    const int32_t step = text.Kind() == core::kKindUtf16 ? 2 : 1;
    if (from % step) from += step - from % step;
    for (int32_t at = from; at + n <= end; at += step)
        if (std::memcmp(text.Buffer() + at, pattern.Buffer(), size_t(n)) == 0) return at;
    return -1;
}

}  // namespace

SourceKind ClassifySourceFile(const core::String& path) {
    const std::u16string extension = LoweredExtension(path);
    if (extension == u"html" || extension == u"htm") return kSourceHtml;
    if (extension == u"js") return kSourceScript;
    if (extension == u"css") return kSourceCss;
    if (extension == u"opf") return kSourceOpf;
    if (!extension.empty()) {
        if (core::MediaTypeTable::IsImageExtension(extension)) return kSourceImage;
        if (core::MediaTypeTable::IsAudioExtension(extension) || core::MediaTypeTable::IsVideoExtension(extension))
            return kSourceMedia;
    }
    return kSourceMisc;
}

core::String SourceKindName(int32_t kind) {
    static const char16_t* const kNames[kSourceKindCount] = {u"html", u"image", u"media", u"script",
                                                             u"css",  u"opf",   u"misc"};
    return core::String(kind >= 0 && kind < kSourceKindCount ? kNames[kind] : u"");
}

SourceFile& SourceFile::operator=(const SourceFile& other) {
    if (this == &other) return *this;
    path = other.path;
    pseudonym = other.pseudonym;
    fileCodePage = other.fileCodePage;
    textCodePage = other.textCodePage;
    references.Assign(other.references);
    referenceTexts = other.referenceTexts;
    twin = other.twin;
    return *this;
}

core::String SourceFile::ReferenceText(const SourceReference& reference) const {
    const std::string_view bytes = TextOf(reference);
    core::String text;
    text.SetBytesInCodePage(textCodePage, int32_t(bytes.size()), bytes.data());
    text.SelectAll();
    return text;
}

void SourceFile::ClearReferences() {
    references.Clear();
    referenceTexts.clear();
    referenceTexts.shrink_to_fit();
}

namespace {

// The state a copy of the whole text would have: the same bytes, all of
// them selected, no errors, the cursor reset.
void Fresh(core::String& text) {
    text.SelectAll();
    text.ClearErrors();
    text.SetCursor(-1);
    text.SetStep(1);
}

}  // namespace

void SourceDocument::Clear() {
    text = core::String();
    fileKind = -1;
    fileIndex = -1;
    baseOffset = 0;
}

BuildContext::BuildContext(const core::String& inputPath) : inputPath_(inputPath) { inputPath_.SelectAll(); }

BuildContext::~BuildContext() { DeleteWorkFiles(); }

bool BuildContext::AddMainSource() {
    if (!Active()) return !failed_;
    const std::u16string extension = LoweredExtension(inputPath_);
    if (extension == u"epub") {
        inputKind_ = kInputEpub;
        return true;
    }
    int32_t kind = -1;
    if (extension == u"htm" || extension == u"html") {
        inputKind_ = kInputHtml;
        kind = kSourceHtml;
    } else if (extension == u"opf") {
        inputKind_ = kInputOpf;
        kind = kSourceOpf;
    }
    if (kind < 0 || AddFile(kind, CanonicalPath(inputPath_)) < 0) {
        failed_ = true;
        return false;
    }
    return true;
}

void BuildContext::DeflateInputAhead() {
    if (Active() && inputKind_ == kInputHtml && !ahead_) ahead_ = std::make_unique<DeflateAhead>(CanonicalPath(inputPath_));
}

void BuildContext::SetWorkFolder(const core::String& folder) {
    workFolder_ = CanonicalPath(folder);
    ownsWorkFolder_ = false;
}

void BuildContext::Disable() {
    DeleteWorkFiles();
    enabled_ = false;
}

bool BuildContext::IsInputFile(const core::String& path) const {
    return inputKind_ != kInputEpub && Units(path) == Units(CanonicalPath(inputPath_));
}

void BuildContext::NoteLeftOut(const core::String& path) {
    for (const core::String& known : leftOut_) {
        if (Units(known) == Units(path)) return;
    }
    leftOut_.push_back(path);
}

bool BuildContext::FailedAt(const core::String& path, int systemError) {
    if (failurePath_.IsEmpty()) {
        failurePath_ = path;
        failureError_ = systemError;
    }
    return false;
}

bool BuildContext::IsCollectable(const core::String& path, int64_t* fileSize) {
    if (fileSize) *fileSize = -1;
    if (inputKind_ != kInputEpub && inputFolder_.IsEmpty()) {
        // The input never moves: its folder is made once.
        core::String folder = CanonicalPath(inputPath_);
        folder.SelectFolder(false);
        inputFolder_ = core::String(folder);  // the folder part becomes the whole text
    }
    const core::String& root = inputKind_ == kInputEpub ? workFolder_ : inputFolder_;
    if (root.IsEmpty() || !sources::LiesInside(path, root)) return false;
    // A link inside the tree may lead out of it: the real paths decide too.
    platform::NameInfo name;
    const std::string real = RealPathOf(path, name);
    if (real.empty()) return false;
    std::error_code error;
    const std::u16string rootUnits = Units(root);
    if (rootUnits != realRootOf_) {
        const std::filesystem::path realRoot = std::filesystem::weakly_canonical(core::NativePath(root), error);
        if (error) return false;
        realRootOf_ = rootUnits;
        realRoot_ = realRoot.string();
    }
    if (LiesInsideNative(real, realRoot_) || IsInputFile(path)) {
        if (fileSize && name.kind == platform::NameKind::kFile) *fileSize = int64_t(name.size);
        return true;
    }
    NoteLeftOut(path);
    return false;
}

std::string BuildContext::RealPathOf(const core::String& path, platform::NameInfo& name) {
    const std::string native = core::NativePath(path);
    std::error_code error;
    const size_t slash = native.rfind('/');
    // Most files are no links and share their folder with the file before:
    // the folder's real path is kept, and only the file itself is looked at.
    name = platform::GetNameInfo(native);
    const bool plain = name.kind == platform::NameKind::kFile || name.kind == platform::NameKind::kOther ||
                       name.kind == platform::NameKind::kMissing;
    if (!plain || slash == std::string::npos || slash == 0 || slash + 1 == native.size()) {
        std::filesystem::path real = std::filesystem::weakly_canonical(native, error);
        return error ? std::string() : real.string();
    }
    if (realFolderOf_.size() != slash || native.compare(0, slash, realFolderOf_) != 0) {
        std::filesystem::path folder = std::filesystem::weakly_canonical(native.substr(0, slash), error);
        if (error) return std::string();
        realFolderOf_ = native.substr(0, slash);
        realFolder_ = folder.string();
    }
    std::string real = realFolder_;
    if (real.empty() || real.back() != '/') real += '/';
    real.append(native, slash + 1, std::string::npos);
    return real;
}

int32_t BuildContext::AddFile(int32_t kind, const core::String& path) {
    SourceFile* file = files_[kind].AppendSlot();
    if (!file) return -1;
    *file = SourceFile();
    file->path = path;
    const uint32_t index = files_[kind].Size() - 1;
    IndexFilePath(kind, index);
    return int32_t(index);
}

void BuildContext::IndexFilePath(int32_t kind, uint32_t index) {
    hashslots::Reserve(pathSlots_[kind], size_t(index) + 1);
    const uint32_t hash = hashslots::HashUnits(FoldedNoCase(Units(files_[kind].Get(index)->path)));
    hashslots::Place(pathSlots_[kind], hash, index);
}

std::vector<uint32_t> BuildContext::FilesNamed(int32_t kind, const core::String& path) const {
    std::vector<uint32_t> named;
    hashslots::Visit(pathSlots_[kind], hashslots::HashUnits(FoldedNoCase(Units(path))), [&](uint32_t index) {
        if (SamePathNoCase(files_[kind].Get(index)->path, path)) named.push_back(index);
        return false;  // every one
    });
    return named;
}

int32_t BuildContext::FindFile(int32_t kind, const core::String& path) const {
    const std::vector<uint32_t> named = FilesNamed(kind, path);
    return named.empty() ? -1 : int32_t(named.front());
}

SourceFile* BuildContext::CurrentFile() {
    return current_.HasFile() ? files_[current_.fileKind].Get(uint32_t(current_.fileIndex)) : nullptr;
}

void BuildContext::BeginDocument(int32_t kind, const core::String& text, int32_t fileCodePage,
                                 const core::String& path) {
    if (!Active()) return;
    if (!current_.text.IsEmpty()) {
        // The outer document moves to the stack whole, without a copy.
        SourceDocument* outer = stack_.AppendSlot();
        if (!outer) {
            failed_ = true;
            return;
        }
        current_.text.SelectAll();
        *outer = std::move(current_);
        Fresh(outer->text);
    }
    current_.Clear();
    if (kind < 0 || kind >= kSourceKindCount) kind = ClassifySourceFile(path);
    // The whole text, whatever range the caller left selected in it.
    if (text.Length() > 0) current_.text.SetBytesInCodePage(text.CodePage(), text.Length(), text.Buffer());
    current_.text.SelectAll();
    if (current_.text.IsEmpty()) {
        failed_ = true;
        return;
    }
    current_.text.SetRange(0, current_.text.Length());
    const core::String canonical = CanonicalPath(path);
    const std::vector<uint32_t> named = FilesNamed(kind, canonical);
    // A document from outside the tree is read but not collected, and so
    // none of its references are. A file registered already was checked
    // when it was (the package names every document before it is read).
    if (named.empty() && !IsCollectable(canonical)) return;
    int32_t index = -1;
    int32_t spareTwin = -1;
    for (const uint32_t i : named) {
        const SourceFile& file = *files_[kind].Get(i);
        if (file.twin) spareTwin = int32_t(i);
        if (!file.twin && file.references.Size() == 0) index = int32_t(i);
    }
    // A twin is named by nothing: it serves the next reading of its path,
    // so that a sheet read by every page of a book has two entries, not one
    // per page.
    if (index < 0 && spareTwin >= 0) {
        index = spareTwin;
        SourceFile& file = *files_[kind].Get(uint32_t(index));
        file.ClearReferences();
        file.twin = false;
    }
    if (index < 0) index = AddFile(kind, canonical);
    if (index < 0) {
        failed_ = true;
        return;
    }
    current_.fileKind = kind;
    current_.fileIndex = index;
    SourceFile& file = *CurrentFile();
    file.fileCodePage = fileCodePage;
    file.textCodePage = current_.text.CodePage();
}

void BuildContext::EndDocument(const core::String& path) {
    if (!Active()) return;
    if (const SourceFile* file = CurrentFile()) {
        if (!SamePathNoCase(CanonicalPath(path), file->path)) failed_ = true;
        SettleRereadDocument();
    }
    current_.Clear();
    const uint32_t depth = stack_.Size();
    if (depth > 0) {
        current_ = std::move(*stack_.Get(depth - 1));
        Fresh(current_.text);
        stack_.Get(depth - 1)->Clear();
        stack_.SetSize(depth - 1);
    }
}

namespace {

// A reference of the file as one key: where it stands, what it names and how.
std::string ReferenceKey(const SourceFile& file, const SourceReference& reference) {
    std::string key(reinterpret_cast<const char*>(&reference.position), sizeof reference.position);
    for (const int32_t word : {reference.kind, reference.index, reference.mode})
        key.append(reinterpret_cast<const char*>(&word), sizeof word);
    key.append(file.TextOf(reference));
    return key;
}

// Whether every reference of `part` is one of `all`.
bool HoldsEvery(const SourceFile& all, const SourceFile& part) {
    if (part.references.Size() > all.references.Size()) return false;
    std::unordered_set<std::string> keys;
    keys.reserve(all.references.Size());
    for (uint32_t r = 0; r < all.references.Size(); ++r) keys.insert(ReferenceKey(all, *all.references.Get(r)));
    for (uint32_t r = 0; r < part.references.Size(); ++r)
        if (keys.count(ReferenceKey(part, *part.references.Get(r))) == 0) return false;
    return true;
}

}  // namespace

bool BuildContext::IsOpenBelow(int32_t kind, uint32_t index) const {
    for (uint32_t d = 0; d < stack_.Size(); ++d) {
        const SourceDocument& document = *stack_.Get(d);
        if (document.fileKind == kind && document.fileIndex == int32_t(index)) return true;
    }
    return false;
}

void BuildContext::SettleRereadDocument() {
    const int32_t kind = current_.fileKind;
    const uint32_t index = uint32_t(current_.fileIndex);
    SourceFile& file = *files_[kind].Get(index);
    for (const uint32_t i : FilesNamed(kind, file.path)) {
        if (i == index) break;  // only the entries before it
        SourceFile& earlier = *files_[kind].Get(i);
        // Positions of another code page count in another text.
        if (earlier.twin || earlier.fileCodePage != file.fileCodePage || earlier.textCodePage != file.textCodePage ||
            IsOpenBelow(kind, i)) {
            continue;
        }
        if (HoldsEvery(earlier, file)) {
            file.twin = true;
        } else if (HoldsEvery(file, earlier)) {
            // The earlier entry is the one that references name.
            earlier.references.TakeOver(file.references);
            earlier.referenceTexts.swap(file.referenceTexts);
            file.twin = true;
        }
        if (file.twin) {
            file.ClearReferences();
            return;
        }
    }
}

void BuildContext::AddReferencedFile(int32_t kind, int32_t offset, int32_t mode, const core::String& path) {
    if (!Active() || !CurrentFile() || path.RangeIsEmpty() || path.LastError() != 0) return;
    if (kind < 0 || kind >= kSourceKindCount) kind = ClassifySourceFile(path);
    core::String& text = current_.text;
    if (offset != 0) text.SetRange(current_.baseOffset + offset, text.Length());

    // One document often names one file many times (a table of contents, a
    // dictionary's images), and the documents of one folder name the same
    // files: each reference is recorded, but the file is resolved and
    // checked on disk once per folder, kind, mode and text.
    const std::pair<int32_t, int32_t> current{current_.fileKind, current_.fileIndex};
    if (resolvedFor_ != current) {
        resolvedFor_ = current;
        // A reference resolves against the folder of its document.
        std::u16string folder = Units(CurrentFile()->path);
        folder.resize(folder.find_last_of(u"/\\") + 1);
        if (folder != resolvedFolder_) {
            resolvedReferences_.clear();
            resolvedFolder_ = std::move(folder);
        }
    }
    if (resolvedReferences_.size() >= kMaxResolvedReferences) resolvedReferences_.clear();
    std::u16string key(1, char16_t(kind));
    key += char16_t(mode);
    key += Units(path);
    int32_t index = -1;
    const auto known = resolvedReferences_.find(key);
    if (known != resolvedReferences_.end()) {
        index = known->second;
    } else {
        index = ResolveReferencedFile(kind, mode, path);
        if (failed_) return;
        resolvedReferences_.emplace(std::move(key), index);
    }
    if (index < 0) return;
    // The reference as it stands in the document's text.
    core::String written(path);
    if (written.CodePage() != text.CodePage() && !written.ConvertToCodePage(text.CodePage())) return;
    const int32_t at = FindBytes(text, text.RangeStart(), written);
    if (at < 0) return;  // not where the converter said: never rewritten elsewhere
    SourceFile& file = *CurrentFile();
    SourceReference* reference = file.references.AppendSlot();
    if (!reference || file.referenceTexts.size() > UINT32_MAX - uint32_t(written.Length())) {
        failed_ = true;
        return;
    }
    reference->textOffset = uint32_t(file.referenceTexts.size());
    reference->textLength = uint32_t(written.Length());
    file.referenceTexts.append(written.Buffer(), size_t(written.Length()));
    reference->position = uint32_t(at);
    reference->kind = kind;
    reference->index = index;
    reference->mode = mode;
    text.SetRange(at + written.Length(), text.Length());
}

int32_t BuildContext::ResolveReferencedFile(int32_t kind, int32_t mode, const core::String& path) {
    // The resolved file: escapes decoded, then made absolute against the
    // referring document's folder.
    core::String name(path);
    if (!name.ToUtf16()) return -1;
    if (mode == kReferenceCss)
        core::DecodeCssEscapes(name);
    else
        core::DecodeCharacterReferences(name);
    core::String decoded;
    core::DecodeUrlPath(name, decoded);
    name = decoded;
    if (!name.ToUtf16()) return -1;
    if (core::IsAbsolutePath(name)) {
        name.NormalizePath();
    } else if (CurrentFile()->path.ResolvePath(name, true)) {
        return -1;
    }
    name = CanonicalPath(name);
    // A file registered already was checked when it was.
    int32_t index = FindFile(kind, name);
    if (index >= 0) return index;
    // A plain file's size came with the look at its name.
    int64_t size = -1;
    if (!IsCollectable(name, &size) || (size >= 0 ? uint32_t(size) == 0 : !core::IsNonEmptyFile(name))) return -1;
    index = AddFile(kind, name);
    if (index < 0) failed_ = true;
    return index;
}

void BuildContext::SetRecordPseudonym(char16_t kindChar, uint32_t recordIndex, const core::String& path,
                                      const core::String& mimeType, const core::String& extension) {
    if (!Active() || (kindChar != u'#' && kindChar != u'$')) return;
    core::String stored;
    if (kindChar == u'$')
        core::MediaTypeTable::VideoExtension(core::MediaTypeTable::VideoCode(mimeType, extension), stored);
    else
        core::MediaTypeTable::AudioExtension(core::MediaTypeTable::AudioCode(mimeType, extension), stored);
    core::String pseudonym(u"");
    pseudonym.AppendNumber(recordIndex + 1, 10);
    if (!stored.IsEmpty()) {
        pseudonym.AppendChar('.');
        pseudonym.Append(stored);
    }
    pseudonym.SelectAll();
    for (const uint32_t i : FilesNamed(kSourceMedia, CanonicalPath(path)))
        files_[kSourceMedia].Get(i)->pseudonym = pseudonym;
}

void BuildContext::DeleteWorkFiles() {
    ahead_.reset();
    if (!enabled_) return;
    if (!archivePath_.IsEmpty() && !EqualsNoCase(Units(archivePath_), Units(CanonicalPath(inputPath_))) &&
        core::IsNonEmptyFile(archivePath_))
        core::DeletePath(archivePath_);
    // Only a folder the context made itself: the EPUB driver removes its
    // unpack folder.
    if (ownsWorkFolder_ && !workFolder_.IsEmpty()) {
        core::DeletePath(workFolder_);
        workFolder_ = core::String();
        ownsWorkFolder_ = false;
    }
}

}  // namespace bookdb
