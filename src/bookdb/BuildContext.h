#pragma once
// BuildContext: the run's collection of the book's source files for the
// source archive (the "SRCS" record). The command line creates it from the
// input path, decides whether sources are collected (the enabled flag),
// registers the main input and hands the context to the build driver. The
// converter opens and closes each document it reads and registers every
// file reference it meets, with the reference's byte position in the
// document's parsed text. At the end PackSources gives every file a
// portable, collision-free name (its pseudonym) and zips the files under
// those names with their recorded references rewritten to them (an EPUB's
// files in its unpack folder, rewritten there); the book writer stores
// that archive behind a 16-byte header. Destroying the context deletes
// what it made.
//
// Only files inside the input's own folder tree are collected (for an EPUB,
// inside its unpack folder): a reference that leads elsewhere ("../../x",
// an absolute path, a link out of the tree) is ignored, so a book never
// carries a private file of its user. A reference whose text is not found
// where the converter says is dropped rather than rewritten elsewhere.
//
// The context reports nothing. Any failure sets its failed flag; from then
// on every operation is a no-op and the book gets no SRCS record.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bookdb/BookWriter.h"
#include "core/Storage.h"
#include "core/String.h"

namespace platform {
struct NameInfo;
}

namespace bookdb {

class CopyOutput;
class DeflateAhead;
class StoreRecord;

// The seven lists of collected files, each with its folder in the archive.
enum SourceKind : int32_t {
    kSourceHtml = 0,
    kSourceImage = 1,
    kSourceMedia = 2,
    kSourceScript = 3,
    kSourceCss = 4,
    kSourceOpf = 5,
    kSourceMisc = 6,
};
constexpr int32_t kSourceKindCount = 7;
// Passed as a kind: classify the file by its extension.
constexpr int32_t kSourceKindByExtension = 7;

// Input kinds.
constexpr int32_t kInputEpub = 0;
constexpr int32_t kInputHtml = 1;
constexpr int32_t kInputOpf = 2;

// Reference modes.
constexpr int32_t kReferenceMarkup = 0;  // character references
constexpr int32_t kReferenceCss = 1;     // backslash escapes

// The kind a file gets by its extension (ASCII case ignored): html/htm,
// image and audio/video extensions of the media type table, js, css, opf,
// else misc.
SourceKind ClassifySourceFile(const core::String& path);
// "html", "image", "media", "script", "css", "opf", "misc" (UTF-16).
core::String SourceKindName(int32_t kind);
// The file name of the path when its base name is plain ASCII, else
// `fallback` followed by the extension with its dot.
core::String PortableFileName(const core::String& path, const core::String& fallback);
// The result of the last zip call of the run (0 success).
int32_t LastZipResult();

// One reference found inside a collected text file. Its text, as written
// in the code page of the document's text, is kept in the file's
// referenceTexts: a document of many links costs a few words a reference.
struct SourceReference {
    uint32_t textOffset = 0;  // in SourceFile::referenceTexts
    uint32_t textLength = 0;  // bytes
    uint32_t position = 0;    // byte offset of the text in the document's text
    int32_t kind = 0;         // of the referenced file
    int32_t index = -1;       // in its kind's list
    int32_t mode = kReferenceMarkup;
};

// One collected file.
struct SourceFile {
    core::String path;       // UTF-16, absolute and normalised
    core::String pseudonym;  // relative to the work folder; empty until packing
    int32_t fileCodePage = -1;  // of the file as stored
    int32_t textCodePage = -1;  // of the parsed text the positions count in
    core::Storage<SourceReference> references;
    std::string referenceTexts;  // the references' texts, one after another
    // A document read again whose references an earlier entry of the same
    // path holds already: it is neither named nor copied.
    bool twin = false;

    SourceFile() = default;
    SourceFile(const SourceFile& other) { *this = other; }
    SourceFile& operator=(const SourceFile& other);
    // The reference's text as its bytes, and as a String of the text's code page.
    std::string_view TextOf(const SourceReference& reference) const {
        return std::string_view(referenceTexts).substr(reference.textOffset, reference.textLength);
    }
    core::String ReferenceText(const SourceReference& reference) const;
    // No references (and none of their texts) are left.
    void ClearReferences();
};

// The document being converted.
struct SourceDocument {
    core::String text;  // its range start is where the next search begins
    int32_t fileKind = -1;   // the current file: its list and index, -1 none
    int32_t fileIndex = -1;
    int32_t baseOffset = 0;  // added to the offsets of AddReferencedFile

    void Clear();
    bool HasFile() const { return fileKind >= 0; }
};

class BuildContext : public SourcesRecordSource {
public:
    // Copies the input path; collection starts disabled.
    explicit BuildContext(const core::String& inputPath);
    // Deletes the archive and the work folder that the context made.
    ~BuildContext() override;
    BuildContext(const BuildContext&) = delete;
    BuildContext& operator=(const BuildContext&) = delete;

    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool IsEnabled() const override { return enabled_; }
    bool IsFailed() const { return failed_; }
    bool HasFailed() const override { return failed_; }
    const core::String& InputPath() const { return inputPath_; }
    const core::String& ArchivePath() const override { return archivePath_; }
    const core::String& WorkFolder() const { return workFolder_; }
    int32_t InputKind() const { return inputKind_; }
    bool CopyNeeded() const { return copyNeeded_; }

    // Registers the main input by its extension: "epub" adds nothing (its
    // files come as the package is read), "htm"/"html" and "opf" add the
    // input; any other extension fails. False when it failed.
    bool AddMainSource();
    // For an HTML input: starts deflating the input file on a thread of its
    // own, which the archive takes when the input's copy is unchanged.
    void DeflateInputAhead();
    // The EPUB driver's unpack folder, which also bounds what is collected.
    void SetWorkFolder(const core::String& folder);
    // Ends collection and removes what was produced.
    void Disable();

    // Enters a document (kind 0-6, or 7 by extension) whose parsed text is
    // the whole of `text` (its range is ignored); a document already open is kept on a stack until this one
    // ends. An empty text fails.
    void BeginDocument(int32_t kind, const core::String& text, int32_t fileCodePage, const core::String& path);
    // Leaves the document entered last; another path than its own fails.
    // A document read again (a style sheet that every page links) has an
    // entry of its own while it is read. When one of its two readings found
    // every reference of the other, the earlier entry keeps them all and
    // the later becomes a twin, so that the archive holds one copy;
    // readings that found different references keep a copy each.
    void EndDocument(const core::String& path);
    // Where an embedded style sheet's text starts in the document.
    void SetBaseOffset(int32_t offset) { current_.baseOffset = offset; }
    // Registers a file referenced from the current document. `offset` is
    // where the reference stands (bytes from the start of the document's
    // text, plus the base offset); 0 continues after the previous one.
    // `path` is the reference exactly as written. Missing and empty files,
    // and files outside the input's tree, are not recorded.
    void AddReferencedFile(int32_t kind, int32_t offset, int32_t mode, const core::String& path);
    // For an audio ('#') or video ('$') file stored as a media record: its
    // name in the archive becomes the record number + 1 and its extension.
    void SetRecordPseudonym(char16_t kindChar, uint32_t recordIndex, const core::String& path,
                            const core::String& mimeType, const core::String& extension);

    // Builds the archive; true when collection is disabled or it is ready.
    bool PackSources();
    // The 16-byte SRCS header at the start of the record.
    bool WriteSourcesHeader(StoreRecord* record) override;
    // Removes the archive (unless it is the input) and a work folder that
    // the context created.
    void DeleteWorkFiles();

    // The files of the book that the archive leaves out for safety (a
    // symbolic link other than the input itself), each once, in the order
    // met.
    const std::vector<core::String>& LeftOutFiles() const { return leftOut_; }
    // After a failed PackSources: the file or folder that failed and the
    // system's reason (0 when it gave none); empty when nothing is known.
    const core::String& FailurePath() const { return failurePath_; }
    int FailureError() const { return failureError_; }

    // The collected files of one kind.
    uint32_t FileCount(int32_t kind) const { return files_[kind].Size(); }
    const SourceFile& File(int32_t kind, uint32_t index) const { return *files_[kind].Get(index); }

private:
    bool Active() const { return enabled_ && !failed_; }
    int32_t AddFile(int32_t kind, const core::String& path);
    // The real path (native) of a normalised absolute path (its links
    // resolved, a missing tail kept as written); empty on failure. `name`
    // tells what the path's own name is.
    std::string RealPathOf(const core::String& path, platform::NameInfo& name);
    int32_t FindFile(int32_t kind, const core::String& path) const;
    // The indices of the kind's files whose path equals `path` ignoring
    // ASCII case, in list order.
    std::vector<uint32_t> FilesNamed(int32_t kind, const core::String& path) const;
    // Enters the kind's file at `index`, the last of its list, in pathSlots_.
    void IndexFilePath(int32_t kind, uint32_t index);
    // The index in its kind's list of the file a reference of the current
    // document names, registered when new; -1 when it is not collected.
    int32_t ResolveReferencedFile(int32_t kind, int32_t mode, const core::String& path);
    SourceFile* CurrentFile();
    // Makes the current file a twin of an earlier entry of its path when
    // one of the two holds every reference of the other.
    void SettleRereadDocument();
    // Whether a document on the stack is still reading that file.
    bool IsOpenBelow(int32_t kind, uint32_t index) const;
    // Whether a normalised absolute path lies in the tree whose files may
    // be collected. The input itself always does, whatever link leads to
    // it; another file that lies there by name but leads out of it by its
    // real path (a link) is noted as left out.
    // `fileSize`, when given, receives the size of a collectable plain
    // file (no link), -1 for anything else.
    bool IsCollectable(const core::String& path, int64_t* fileSize = nullptr);
    bool IsInputFile(const core::String& path) const;
    void NoteLeftOut(const core::String& path);
    // Keeps what failed for FailurePath; false, for the caller's return.
    bool FailedAt(const core::String& path, int systemError);

    // Packing (SourcePacking.cpp).
    bool PackSourcesInner();
    void AssignPseudonyms(int32_t kind);
    void AssignMediaPseudonyms();
    bool CopyKindFiles(int32_t kind);
    bool NeedsRewrite(const SourceFile& file) const;
    bool RewriteFile(const SourceFile& file, CopyOutput& output);
    // Writes the copy: `head`, then the text with its references replaced.
    // `converted` (null: the text is the file's own bytes) is the parsed
    // text whose pieces go back to the output code page.
    bool WriteRewritten(const SourceFile& file, CopyOutput& output, const std::string& head, const char* text,
                        int32_t length, int32_t outputCodePage, const core::String* converted);
    bool RemoveUnpackedMedia();
    bool ZipFolder(const core::String& folder);
    // Zips the sources of a package or a page without copies on disk.
    bool ZipSources();

    core::String inputPath_;
    core::String inputFolder_;  // of the canonical input path, once IsCollectable needed it
    core::String archivePath_;
    core::String workFolder_;
    bool ownsWorkFolder_ = false;
    bool enabled_ = false;
    int32_t inputKind_ = -1;
    SourceDocument current_;
    core::Storage<SourceDocument> stack_;
    core::Storage<SourceFile> files_[kSourceKindCount];
    // Each kind's files by a hash of their path, ASCII case folded
    // (HashSlots.h), so that a book of many documents finds its files
    // without a walk of the list and without a copy of every path.
    std::vector<uint64_t> pathSlots_[kSourceKindCount];
    // IsCollectable's last root and its real path (native).
    std::u16string realRootOf_;
    std::string realRoot_;
    // RealPathOf's last folder and its real path (both native).
    std::string realFolderOf_;
    std::string realFolder_;
    bool copyNeeded_ = false;
    bool failed_ = false;
    // AddReferencedFile's answers by kind, mode and reference text for the
    // documents of one folder (resolvedFolder_, that of resolvedFor_, the
    // current file's kind and index when it was last seen); emptied when a
    // document of another folder becomes current, and when it is full. The
    // files a folder's documents share are few: a larger table would only
    // keep a package's every manifest href until the book is saved.
    static constexpr size_t kMaxResolvedReferences = 1u << 14;
    std::unordered_map<std::u16string, int32_t> resolvedReferences_;
    std::pair<int32_t, int32_t> resolvedFor_{-1, -1};
    std::u16string resolvedFolder_;
    std::vector<core::String> leftOut_;
    core::String failurePath_;
    int failureError_ = 0;
    std::unique_ptr<DeflateAhead> ahead_;
};

}  // namespace bookdb
