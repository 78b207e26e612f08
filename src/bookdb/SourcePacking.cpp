// Packing the collected sources: pseudonyms, copies with rewritten
// references, the zip archive and the SRCS header.

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bookdb/ArchiveFile.h"
#include "bookdb/BigEndian.h"
#include "bookdb/BuildContext.h"
#include "bookdb/RecordStore.h"
#include "bookdb/SourceDeflate.h"
#include "bookdb/SourcePaths.h"
#include "core/Escaping.h"
#include "core/FileHandle.h"
#include "core/Folders.h"
#include "core/MappedFile.h"
#include "core/NativePath.h"
#include "core/Stack.h"
#include "core/TempNames.h"
#include "platform/FileSystem.h"

namespace bookdb {

using sources::CanonicalPath;
using sources::EqualsNoCase;
using sources::FoldedNoCase;
using sources::FromUnits;
using sources::LiesInside;
using sources::Units;

namespace {

// A call on an archive that is not open for writing.
constexpr int32_t kZipNotOpen = 0x80000;
int32_t lastZipResult = 0;

constexpr int32_t kPackedKinds[] = {kSourceHtml, kSourceImage, kSourceScript, kSourceCss, kSourceOpf, kSourceMisc};

std::u16string FolderPart(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

std::u16string NamePart(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// photo.jpg -> photo-1.jpg -> photo-2.jpg; a-b-7.png -> a-b-8.png.
std::u16string NextCollisionName(const std::u16string& pseudonym) {
    const std::u16string folder = FolderPart(pseudonym);
    const std::u16string name = NamePart(pseudonym);
    const size_t dot = name.rfind(u'.');
    const std::u16string base = dot == std::u16string::npos ? name : name.substr(0, dot);
    const std::u16string extension = dot == std::u16string::npos ? std::u16string() : name.substr(dot);
    const size_t dash = base.rfind(u'-');
    const std::u16string last = dash == std::u16string::npos ? base : base.substr(dash + 1);
    const bool numbered = !last.empty() && last.size() < 10 &&
                          std::all_of(last.begin(), last.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
    std::u16string next;
    if (numbered) {
        uint64_t n = 0;
        for (char16_t c : last) n = n * 10 + (c - u'0');
        next = (dash == std::u16string::npos ? std::u16string() : base.substr(0, dash + 1));
        for (char c : std::to_string(n + 1)) next += char16_t(c);
    } else {
        next = base + u"-1";
    }
    return folder + next + extension;
}

// `to` relative to the folder `from` (both relative to one root, "/"
// separated; `from` empty or ending in "/").
std::u16string RelativeTo(const std::u16string& to, const std::u16string& from) {
    auto segments = [](const std::u16string& path) {
        std::vector<std::u16string> parts;
        size_t start = 0;
        for (size_t i = 0; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == u'/' || path[i] == u'\\') {
                if (i > start) parts.push_back(path.substr(start, i - start));
                start = i + 1;
            }
        }
        return parts;
    };
    const std::vector<std::u16string> a = segments(FolderPart(to)), b = segments(from);
    size_t shared = 0;
    while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) ++shared;
    std::u16string out;
    for (size_t i = shared; i < b.size(); ++i) out += u"../";
    for (size_t i = shared; i < a.size(); ++i) out += a[i] + u"/";
    return out + NamePart(to);
}

// The bytes [start, end) of the text, converted to the code page.
bool AppendConverted(const core::String& text, int32_t start, int32_t end, int32_t codePage, std::string& out) {
    if (end <= start) return true;
    core::String piece;
    if (!piece.SetBytesInCodePage(text.CodePage(), end - start, text.Buffer() + start)) return false;
    if (piece.CodePage() != codePage && !piece.ConvertToCodePage(codePage)) return false;
    out.append(piece.Buffer(), size_t(piece.Length()));
    return true;
}

bool ReadWholeFile(const core::String& path, std::string& bytes) {
    core::FileHandle file(path, core::kFlagsReadInput);
    if (!file.IsOpen()) return false;
    const uint32_t size = file.GetSize();
    bytes.resize(size);
    return size == 0 || file.Read(bytes.data(), size) == size;
}

// The file's size and up to `limit` of its first bytes.
bool ReadHead(const core::String& path, uint32_t limit, std::string& bytes, uint32_t& size) {
    core::FileHandle file(path, core::kFlagsReadInput);
    if (!file.IsOpen()) return false;
    size = file.GetSize();
    bytes.resize(std::min(size, limit));
    return bytes.empty() || file.Read(bytes.data(), uint32_t(bytes.size())) == bytes.size();
}

bool IsAsciiCodePage(int32_t codePage) { return codePage == core::kCodePage1252 || codePage == core::kCodePageUtf8; }

// Whether every byte is an ASCII character other than NUL, and, for HTML,
// no "&#" begins a numeric reference that the parsed text would decode.
bool IsPlainAscii(const uint8_t* bytes, uint32_t size, bool html) {
    // Eight bytes at a time: the high bits of every byte, and the bit that
    // (w - 0x01..01) & ~w & 0x80..80 sets when some byte of w is zero (it is
    // never set for a word without a zero byte).
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    uint64_t high = 0;
    uint64_t zero = 0;
    uint32_t i = 0;
    for (; size - i >= 32; i += 32) {
        uint64_t w[4];
        std::memcpy(w, bytes + i, sizeof w);
        for (const uint64_t v : w) {
            high |= v;
            zero |= (v - kOnes) & ~v;
        }
    }
    for (; size - i >= 8; i += 8) {
        uint64_t v;
        std::memcpy(&v, bytes + i, sizeof v);
        high |= v;
        zero |= (v - kOnes) & ~v;
    }
    for (; i < size; ++i) {
        high |= bytes[i];
        zero |= bytes[i] == 0 ? 0x80 : 0;
    }
    if ((high & kHighs) != 0 || (zero & kHighs) != 0) return false;
    if (!html) return true;
    const uint8_t* const end = bytes + size;
    for (const uint8_t* p = bytes; p < end;) {
        p = static_cast<const uint8_t*>(std::memchr(p, '&', size_t(end - p)));
        if (!p) break;
        if (++p < end && *p == '#') return false;
    }
    return true;
}

// Whether the two paths name one existing file.
bool IsSameFile(const core::String& a, const core::String& b) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(core::NativePath(a), core::NativePath(b), error);
    return same || EqualsNoCase(Units(a), Units(b));
}

// A plain file is copied straight; anything else (a folder, a name found
// only in another case) takes the general copy, which looks it up first.
bool CopySourceFile(const core::String& from, const core::String& to) {
    std::error_code error;
    if (std::filesystem::copy_file(core::NativePath(from), core::NativePath(to),
                                   std::filesystem::copy_options::overwrite_existing, error))
        return true;
    errno = 0;
    return core::CopyPath(from, to);
}

bool CreateFolders(const std::u16string& root, const std::u16string& relativeFolder) {
    std::u16string path = root;
    size_t start = 0;
    for (size_t i = 0; i < relativeFolder.size(); ++i) {
        if (relativeFolder[i] != u'/') continue;
        path += u"/" + relativeFolder.substr(start, i - start);
        start = i + 1;
        const core::String folder = FromUnits(path);
        if (!core::DirectoryExists(folder) && !core::CreateFolder(folder)) return false;
    }
    return true;
}

// Whether a name may stand in the archive: relative, and never climbing
// out of it.
bool IsSafeEntryName(const std::string& name) {
    return !(name.empty() || name[0] == '/' || name == ".." || name.rfind("../", 0) == 0 ||
             name.find("/../") != std::string::npos ||
             (name.size() >= 3 && name.compare(name.size() - 3, 3, "/..") == 0));
}

// Whether a listing of the copies' folder, folder by folder and depth
// first, meets the relative path `a` before `b`.
bool ListedBefore(std::string_view a, std::string_view b) {
    for (;;) {
        const size_t endA = a.find('/'), endB = b.find('/');
        const std::string_view nameA = a.substr(0, endA), nameB = b.substr(0, endB);
        if (nameA != nameB) return platform::ListsBefore(nameA, nameB);
        if (endA == std::string_view::npos || endB == std::string_view::npos) return endA < endB;
        a.remove_prefix(endA + 1);
        b.remove_prefix(endB + 1);
    }
}

// A new archive: never written through something already there.
zipFile CreateArchive(const core::String& path) {
    const std::string archive = core::NativePath(path);
    if (!platform::CreateExclusiveFile(archive)) return nullptr;
    zipFile zip = CreateBufferedArchive(archive);
    if (!zip) lastZipResult = kZipNotOpen;
    return zip;
}

// Opens the archive's next entry: stored, deflated by the zip writer as
// the bytes come, or (`raw`) deflated already, with deflate's text flag.
int OpenEntry(zipFile zip, const std::string& name, bool deflated, bool raw = false, bool text = false) {
    zip_fileinfo info = {};
    info.tmz_date.tm_year = 1980;  // fixed, so equal sources give equal archives
    if (raw) info.internal_fa = text ? 1 : 0;
    return zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   deflated ? Z_DEFLATED : 0, deflated ? Z_DEFAULT_COMPRESSION : 0, raw ? 1 : 0,
                                   -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1 << 11, 0);
}

// Adds one file's bytes to the archive, deflated as the zip writer itself
// deflates them (the same stream and text flag), or stored when that is
// not worth it. A copy whose bytes were deflated ahead takes that deflate,
// a file of one trial block the trial's; a larger one is deflated by the
// zip writer through its own small buffer, never beside a second copy.
int AddArchiveEntry(zipFile zip, const std::string& name, const std::string& bytes, ArchiveDeflater& deflater,
                    std::unique_ptr<DeflateAhead>& ahead) {
    std::vector<uint8_t> own;
    const std::vector<uint8_t>* deflated = nullptr;
    bool text = false;
    uint32_t crc = 0;
    if (ahead && ahead->Matches(bytes)) {
        deflated = &ahead->Deflated();
        text = ahead->IsText();
        crc = ahead->Crc();
    } else if (bytes.size() <= kTrialBlock && deflater.Deflate(bytes, own, text)) {
        deflated = &own;
        crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    }
    int result = ZIP_OK;
    if (deflated) {
        result = OpenEntry(zip, name, true, true, text);
        if (result == ZIP_OK && !deflated->empty())
            result = zipWriteInFileInZip(zip, deflated->data(), unsigned(deflated->size()));
        if (result == ZIP_OK) result = zipCloseFileInZipRaw64(zip, bytes.size(), crc);
        if (deflated != &own) ahead.reset();
        return result;
    }
    result = OpenEntry(zip, name, bytes.size() > kTrialBlock && WorthDeflating(bytes));
    if (result == ZIP_OK && !bytes.empty()) result = zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size()));
    if (result == ZIP_OK) result = zipCloseFileInZip(zip);
    return result;
}

// An entry written as its bytes come: one trial block is kept, and past it
// the zip writer takes the rest as it comes, so a large rewritten copy is
// never held whole.
class EntryStream {
public:
    EntryStream(zipFile zip, const std::string& name, ArchiveDeflater& deflater, std::unique_ptr<DeflateAhead>& ahead)
        : zip_(zip), name_(name), deflater_(deflater), ahead_(ahead) {}

    bool Put(const char* data, size_t size) {
        if (!open_) {
            const size_t take = std::min(size, kTrialBlock + 1 - head_.size());
            head_.append(data, take);
            data += take;
            size -= take;
            if (head_.size() <= kTrialBlock) return true;
            // The trial looks at the first block alone, which is here.
            result_ = OpenEntry(zip_, name_, WorthDeflating(head_));
            open_ = true;
            if (result_ == ZIP_OK) result_ = zipWriteInFileInZip(zip_, head_.data(), unsigned(head_.size()));
            head_ = std::string();
        }
        if (result_ == ZIP_OK && size > 0) result_ = zipWriteInFileInZip(zip_, data, unsigned(size));
        return result_ == ZIP_OK;
    }
    // The zip writer's result for the entry.
    int Finish() {
        if (result_ != ZIP_OK) return result_;
        result_ = open_ ? zipCloseFileInZip(zip_) : AddArchiveEntry(zip_, name_, head_, deflater_, ahead_);
        return result_;
    }
    int Result() const { return result_; }

private:
    zipFile zip_;
    const std::string& name_;
    ArchiveDeflater& deflater_;
    std::unique_ptr<DeflateAhead>& ahead_;
    std::string head_;
    bool open_ = false;
    int result_ = ZIP_OK;
};

}  // namespace

// Where a rewritten copy goes: a file written through a write buffer, or
// an entry of the archive.
class CopyOutput {
public:
    explicit CopyOutput(const core::String& path) : path_(&path) {}
    explicit CopyOutput(EntryStream& entry) : entry_(&entry) {}

    // The file's path; null for an entry.
    const core::String* Path() const { return path_; }
    bool Open() {
        if (entry_) return true;
        if (!file_.Open(*path_, core::kFlagsWriteCreate)) return false;
        file_.SetWriteBuffer(1u << 20);
        return true;
    }
    bool Put(const char* data, size_t size) {
        if (entry_) return entry_->Put(data, size);
        return size == 0 || file_.Write(data, uint32_t(size)) == size;
    }
    bool Finish() { return entry_ ? entry_->Finish() == ZIP_OK : file_.FlushWrites(); }

private:
    const core::String* path_ = nullptr;
    EntryStream* entry_ = nullptr;
    core::FileHandle file_;
};

int32_t LastZipResult() { return lastZipResult; }

core::String PortableFileName(const core::String& path, const core::String& fallback) {
    const std::u16string name = NamePart(Units(path));
    const size_t dot = name.rfind(u'.');
    const std::u16string base = dot == std::u16string::npos ? name : name.substr(0, dot);
    // Plain ASCII base names survive every archive reader; others do not.
    if (std::all_of(base.begin(), base.end(), [](char16_t c) { return c < 0x80; })) return FromUnits(name);
    return FromUnits(Units(fallback) + (dot == std::u16string::npos ? std::u16string() : name.substr(dot)));
}

bool BuildContext::PackSources() {
    if (!enabled_) return true;
    if (failed_) return false;
    if (!PackSourcesInner()) failed_ = true;
    return !failed_;
}

bool BuildContext::PackSourcesInner() {
    if (workFolder_.IsEmpty()) {
        core::String folder;
        errno = 0;
        if (!core::CreateTempFolder(folder)) return FailedAt(core::TempFolderPath(), errno);
        workFolder_ = CanonicalPath(folder);
        ownsWorkFolder_ = true;
    }
    for (int32_t kind : kPackedKinds) AssignPseudonyms(kind);
    AssignMediaPseudonyms();
    if (inputKind_ == kInputEpub && !copyNeeded_) {
        archivePath_ = CanonicalPath(inputPath_);  // the container itself
        return true;
    }
    // A package or a page has its sources zipped as they are read; an
    // EPUB's unpack folder is rewritten in place and zipped whole.
    if (inputKind_ != kInputEpub) return ZipSources();
    for (int32_t kind : kPackedKinds)
        if (!CopyKindFiles(kind)) return false;
    if (!RemoveUnpackedMedia()) return false;
    archivePath_ = FromUnits(Units(workFolder_) + u".zip");
    errno = 0;
    return ZipFolder(workFolder_) || FailedAt(archivePath_, errno);
}

bool BuildContext::ZipSources() {
    // The archive holds what ZipFolder would make of the copies' folder:
    // the copies in its listing order, each as it would be copied.
    struct Entry {
        std::string name;
        const SourceFile* file;
    };
    std::vector<Entry> entries;
    for (int32_t kind : kPackedKinds) {
        const core::Storage<SourceFile>& list = files_[kind];
        for (uint32_t i = 0; i < list.Size(); ++i) {
            const SourceFile& file = *list.Get(i);
            if (file.twin) continue;
            if (file.pseudonym.IsEmpty()) return FailedAt(file.path, 0);
            std::error_code error;
            if (std::filesystem::is_symlink(core::NativePath(file.path), error) && !IsInputFile(file.path)) {
                NoteLeftOut(file.path);
                continue;
            }
            std::string name = core::NativePath(file.pseudonym);
            if (IsSafeEntryName(name)) entries.push_back({std::move(name), &file});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return ListedBefore(a.name, b.name); });

    archivePath_ = FromUnits(Units(workFolder_) + u".zip");
    errno = 0;
    zipFile zip = CreateArchive(archivePath_);
    if (!zip) return FailedAt(archivePath_, errno);
    bool ok = true;
    std::string bytes;
    ArchiveDeflater deflater;
    for (const Entry& entry : entries) {
        const SourceFile& file = *entry.file;
        errno = 0;
        if (NeedsRewrite(file)) {
            EntryStream stream(zip, entry.name, deflater, ahead_);
            CopyOutput output(stream);
            const bool rewritten = RewriteFile(file, output);
            lastZipResult = stream.Result();
            // Its failures are mostly the text's own, which no errno tells.
            if (lastZipResult != ZIP_OK) ok = FailedAt(archivePath_, errno);
            else if (!rewritten) ok = FailedAt(file.path, 0);
        } else if (!ReadWholeFile(file.path, bytes)) {
            ok = FailedAt(file.path, errno);
        } else {
            errno = 0;
            lastZipResult = AddArchiveEntry(zip, entry.name, bytes, deflater, ahead_);
            ok = lastZipResult == ZIP_OK || FailedAt(archivePath_, errno);
        }
        if (!ok) break;
    }
    const int closed = zipClose(zip, nullptr);
    if (!ok) return false;
    lastZipResult = closed;
    return closed == ZIP_OK || FailedAt(archivePath_, errno);
}

void BuildContext::AssignPseudonyms(int32_t kind) {
    core::Storage<SourceFile>& list = files_[kind];
    const std::u16string work = Units(workFolder_);
    const int32_t mainKind = inputKind_ == kInputHtml ? kSourceHtml : inputKind_ == kInputOpf ? kSourceOpf : -1;
    const std::u16string fallback = u"pseudonym";
    // The pseudonyms of the files before (ASCII case folded). A name that
    // collides is renamed along its chain of collision names until one is
    // free; the chain's last name is kept, so that the next file of that
    // name continues after it rather than walking the whole chain again
    // (every name on it is taken, and stays taken).
    std::unordered_set<std::u16string> taken;
    std::unordered_map<std::u16string, std::u16string> chainEnds;
    for (uint32_t i = 0; i < list.Size(); ++i) {
        SourceFile& file = *list.Get(i);
        if (file.twin) continue;  // stored once, as the entry it repeats
        const std::u16string path = Units(file.path);
        if (inputKind_ == kInputEpub && LiesInside(path, work)) {
            const std::u16string name = path.substr(work.size() + 1);
            taken.insert(FoldedNoCase(name));
            file.pseudonym = FromUnits(name);
            continue;
        }
        if (inputKind_ == kInputEpub) copyNeeded_ = true;
        std::u16string name;
        if (!(i == 0 && (mainKind < 0 || mainKind == kind))) name = Units(SourceKindName(kind)) + u"/";
        name += Units(PortableFileName(file.path, FromUnits(fallback)));
        if (taken.count(FoldedNoCase(name)) != 0) {
            std::u16string& chainEnd = chainEnds[name];
            if (!chainEnd.empty()) name = chainEnd;
            do {
                name = NextCollisionName(name);
            } while (taken.count(FoldedNoCase(name)) != 0);
            chainEnd = name;
        }
        taken.insert(FoldedNoCase(name));
        file.pseudonym = FromUnits(name);
    }
}

void BuildContext::AssignMediaPseudonyms() {
    core::Storage<SourceFile>& list = files_[kSourceMedia];
    for (uint32_t i = 0; i < list.Size(); ++i) {
        SourceFile& file = *list.Get(i);
        if (file.pseudonym.IsEmpty()) continue;
        file.pseudonym = FromUnits(u"media/" + Units(file.pseudonym));
        copyNeeded_ = true;
    }
}

bool BuildContext::NeedsRewrite(const SourceFile& file) const {
    if (file.references.Size() == 0) return false;
    if (inputKind_ != kInputEpub) return true;
    const std::u16string work = Units(workFolder_);
    for (uint32_t r = 0; r < file.references.Size(); ++r) {
        const SourceReference& reference = *file.references.Get(r);
        const SourceFile& target = *files_[reference.kind].Get(uint32_t(reference.index));
        if (target.pseudonym.IsEmpty()) continue;
        if (!EqualsNoCase(work + u"/" + Units(target.pseudonym), Units(target.path))) return true;
    }
    return false;
}

bool BuildContext::CopyKindFiles(int32_t kind) {
    core::Storage<SourceFile>& list = files_[kind];
    const std::u16string work = Units(workFolder_);
    std::u16string madeFolder;
    for (uint32_t i = 0; i < list.Size(); ++i) {
        const SourceFile& file = *list.Get(i);
        if (file.twin) continue;
        const std::u16string pseudonym = Units(file.pseudonym);
        if (pseudonym.empty()) return FailedAt(file.path, 0);
        // A book carries no links: the input's content is stored whatever
        // link leads to it; any other link is left out, and named.
        std::error_code error;
        const bool link = std::filesystem::is_symlink(core::NativePath(file.path), error);
        if (link && !IsInputFile(file.path)) {
            NoteLeftOut(file.path);
            continue;
        }
        errno = 0;
        // The files of one kind share their folder: it is made once.
        const std::u16string folder = FolderPart(pseudonym);
        if (folder != madeFolder && !CreateFolders(work, folder))
            return FailedAt(FromUnits(work + u"/" + pseudonym), errno);
        madeFolder = folder;
        const core::String target = FromUnits(work + u"/" + pseudonym);
        errno = 0;
        if (NeedsRewrite(file)) {
            CopyOutput output(target);
            // Its failures are mostly the text's own, which no errno tells.
            if (!RewriteFile(file, output)) return FailedAt(file.path, 0);
        } else if (link) {
            std::filesystem::copy_file(core::NativePath(file.path), core::NativePath(target),
                                       std::filesystem::copy_options::overwrite_existing, error);
            if (error) return FailedAt(file.path, error.value());
        } else if (!LiesInside(Units(file.path), work) && !CopySourceFile(file.path, target)) {
            return FailedAt(file.path, errno);
        }
    }
    return true;
}

bool BuildContext::RewriteFile(const SourceFile& file, CopyOutput& output) {
    if (file.textCodePage == 0 || (file.references.Size() > 0 && file.textCodePage < 0)) return false;
    const bool html = ClassifySourceFile(file.path) == kSourceHtml;

    // Most sources are plain ASCII in code pages that agree on ASCII: their
    // parsed text is then the file's bytes after any byte-order mark, every
    // conversion would leave each byte as it is, and the copy is written
    // straight from the mapped file (never when the copy replaces it).
    {
        core::MappedFile mapped;
        const core::String* target = output.Path();
        if (!(target && IsSameFile(file.path, *target)) && mapped.Open(file.path, core::kFlagsReadInput) &&
            mapped.View()) {
            const uint8_t* bytes = mapped.View();
            const uint32_t size = mapped.ViewSize();
            uint32_t prefix = 0;
            int32_t codePage = core::kCodePageRaw;
            if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
                codePage = core::kCodePageUtf16;
            } else if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
                prefix = 3;
                codePage = core::kCodePageUtf8;
            }
            if (codePage == core::kCodePageRaw && file.fileCodePage > 0) codePage = file.fileCodePage;
            if (size >= prefix + 6 && IsAsciiCodePage(codePage) && IsAsciiCodePage(file.textCodePage) &&
                IsPlainAscii(bytes + prefix, size - prefix, html)) {
                const auto* text = reinterpret_cast<const char*>(bytes + prefix);
                const int32_t length = int32_t(size - prefix);
                return WriteRewritten(file, output, std::string(reinterpret_cast<const char*>(bytes), prefix), text,
                                      length, codePage, nullptr);
            }
        }
    }

    // Everything is read before the target is written: for an EPUB the
    // target is the file itself.
    core::String text;
    if (!file.path.LoadTextFile(text, nullptr) || text.LastError() != 0) return false;
    // Of the file itself only its size and its first bytes are needed: the
    // bytes before the text (a byte-order mark) are kept as they are.
    std::string head;
    uint32_t fileSize = 0;
    if (!ReadHead(file.path, 64, head, fileSize)) return false;
    const size_t textBytes = size_t(text.Length());
    if (fileSize < textBytes) return false;
    const size_t prefix = fileSize - textBytes;
    if (fileSize < prefix + 6 || head.size() < prefix + 6 || std::memcmp(head.data() + prefix, text.Buffer(), 6) != 0) {
        return false;
    }
    head.resize(prefix);

    // Rebuild the parsed text in which the positions were counted.
    if (text.CodePage() == core::kCodePageRaw && file.fileCodePage > 0) text.SetCodePage(file.fileCodePage);
    const int32_t outputCodePage = text.CodePage();
    if (html) {
        if (!core::DecodeNumericReferences(text) || !text.ToUtf16()) return false;
        if (file.textCodePage == 1252) core::ToCp1252WithReferences(text);
    }
    if (text.CodePage() != file.textCodePage && !text.ConvertToCodePage(file.textCodePage)) return false;
    text.SelectAll();
    return WriteRewritten(file, output, head, text.Buffer(), text.Length(), outputCodePage, &text);
}

bool BuildContext::WriteRewritten(const SourceFile& file, CopyOutput& output, const std::string& head,
                                  const char* text, int32_t length, int32_t outputCodePage,
                                  const core::String* converted) {
    const uint32_t count = file.references.Size();
    std::vector<uint32_t> order(count);
    for (uint32_t r = 0; r < count; ++r) order[r] = r;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return file.references.Get(a)->position < file.references.Get(b)->position;
    });
    // The references that are rewritten, checked before anything is written.
    std::vector<uint32_t> rewritten;
    int64_t end = 0;
    for (uint32_t r : order) {
        const SourceReference& reference = *file.references.Get(r);
        const int64_t at = reference.position, size = reference.textLength;
        if (at < end || at + size > length) return false;
        // A reference whose text is not where it was recorded stays as it is.
        if (file.TextOf(reference) != std::string_view(text + at, size_t(size))) continue;
        const SourceFile& referenced = *files_[reference.kind].Get(uint32_t(reference.index));
        if (referenced.pseudonym.IsEmpty()) continue;  // media without a record
        rewritten.push_back(r);
        end = at + size;
    }

    // The copy is written in pieces as it is made; text that was converted
    // goes back to the file's own code page piece by piece.
    if (!output.Open()) return false;
    auto put = [&output](const char* bytes, size_t size) { return output.Put(bytes, size); };
    std::string piece;
    auto putText = [&](int32_t from, int32_t to) {
        if (to <= from) return true;
        if (!converted) return put(text + from, size_t(to - from));
        piece.clear();
        return AppendConverted(*converted, from, to, outputCodePage, piece) && put(piece.data(), piece.size());
    };
    if (!put(head.data(), head.size())) return false;
    const std::u16string ownFolder = FolderPart(Units(file.pseudonym));
    int32_t written = 0;
    for (uint32_t r : rewritten) {
        const SourceReference& reference = *file.references.Get(r);
        const int32_t at = int32_t(reference.position);
        if (!putText(written, at)) return false;
        const SourceFile& referenced = *files_[reference.kind].Get(uint32_t(reference.index));
        core::String replacement = FromUnits(RelativeTo(Units(referenced.pseudonym), ownFolder));
        if (reference.mode == kReferenceCss) core::EncodeCssEscapes(replacement, replacement);
        if (!replacement.ConvertToCodePage(outputCodePage)) return false;
        if (!put(replacement.Buffer(), size_t(replacement.Length()))) return false;
        written = at + int32_t(reference.textLength);
    }
    return putText(written, length) && output.Finish();
}

bool BuildContext::RemoveUnpackedMedia() {
    if (inputKind_ != kInputEpub) return true;
    const std::u16string work = Units(workFolder_);
    for (uint32_t i = 0; i < files_[kSourceMedia].Size(); ++i) {
        const SourceFile& file = *files_[kSourceMedia].Get(i);
        if (!LiesInside(Units(file.path), work)) continue;
        if (core::IsNonEmptyFile(file.path) && !core::DeletePath(file.path)) return false;
    }
    return true;
}

bool BuildContext::ZipFolder(const core::String& folder) {
    core::Stack<core::String> files;
    if (!core::CollectFilesRecursive(folder, files)) {
        // An empty folder lists nothing and still makes an (empty) archive.
        if (!core::DirectoryExists(folder)) return false;
    }
    zipFile zip = CreateArchive(archivePath_);
    if (!zip) return false;
    const std::u16string root = Units(folder);
    bool ok = true;
    ArchiveDeflater deflater;
    for (uint32_t i = 0; ok && i < files.Count(); ++i) {
        const core::String& path = files.Get(i);
        const std::string native = core::NativePath(path);
        std::error_code error;
        if (std::filesystem::is_symlink(native, error)) continue;  // a book carries no links
        const std::u16string units = Units(path);
        if (!LiesInside(units, root)) continue;
        const std::u16string relative = units.substr(root.size() + 1);
        std::string name = core::NativePath(FromUnits(relative));
        if (!IsSafeEntryName(name)) continue;
        std::string bytes;
        if (!ReadWholeFile(path, bytes)) {
            ok = false;
            break;
        }
        lastZipResult = AddArchiveEntry(zip, name, bytes, deflater, ahead_);
        ok = lastZipResult == ZIP_OK;
    }
    const int closed = zipClose(zip, nullptr);
    if (ok) lastZipResult = closed;
    return ok && closed == ZIP_OK;
}

bool BuildContext::WriteSourcesHeader(StoreRecord* record) {
    if (!enabled_ || failed_) return true;
    if (!record) {
        failed_ = true;
        return false;
    }
    uint8_t header[16];
    std::memcpy(header, "SRCS", 4);
    PutBig32(header + 4, 16);
    PutBig32(header + 8, inputKind_ == kInputEpub ? 48 : 47);
    PutBig32(header + 12, 1);
    return record->Write(0, header, 16);
}

}  // namespace bookdb
