#pragma once
// EPUB container input: a zip archive holding an OPF package, unpacked into
// a private temporary folder ("zel_" + a unique name, 0700) in which the
// package document is then found.
//
// PackageSource is the abstract root of the package sources, PackageReader
// keeps the paths of a package unpacked into a folder, and EpubReader
// unpacks a zip archive (read through minizip; deflate through zlib).
//
// Unpacking never writes outside the unpack folder and never trusts the
// archive:
// - every entry is created relative to the folder's descriptor with
//   O_EXCL and O_NOFOLLOW; folders are 0700 and files 0600 whatever the
//   archive says; entries are streamed, never held whole in memory;
// - entry names use "\" as a separator too; a name is UTF-8 when its
//   language-encoding flag is set or it is valid UTF-8, else code page 437;
// - passed over, with one warning naming the entry (codes 150-157): unsafe
//   names (absolute, "..", a drive letter or "\\", empty, over 1,024 bytes
//   or 32 levels), symbolic links, encrypted entries, methods other than
//   stored and deflate, entries whose folder is a file, a later entry of a
//   name already unpacked, and damaged data (a CRC mismatch, a read error,
//   more or fewer bytes than declared: the partial file is removed);
// - caps (EpubLimits) on the number of entries, the bytes of one entry and
//   the bytes of all, checked on the declared sizes before anything is
//   written and on the bytes written: any cap exceeded, or a failed write,
//   fails the unpack;
// - a container whose META-INF/encryption.xml encrypts anything but fonts
//   cannot be read (warning 158, the unpack fails).
//
// The package is the rootfile that META-INF/container.xml names (its
// "full-path" relative to the container root, a leading "/" dropped) when
// that is a regular, non-empty file inside the folder; else the archive
// must hold exactly one ".opf" entry whose file name does not begin with
// ".". Only the reader removes the folder (Close).

#include <cstdint>
#include <string>

#include "core/ReportStatus.h"
#include "core/String.h"
#include "markup/XmlParser.h"

namespace package {

// Warning codes of the reader; each names the entry.
constexpr int32_t kEntryUnsafeNameWarning = 150;
constexpr int32_t kEntrySymbolicLinkWarning = 151;
constexpr int32_t kEntryEncryptedWarning = 152;
constexpr int32_t kEntryMethodWarning = 153;
constexpr int32_t kEntryFolderIsFileWarning = 154;
constexpr int32_t kEntryDamagedWarning = 155;
constexpr int32_t kEntryDuplicateWarning = 156;
constexpr int32_t kEntryNotCreatedWarning = 157;
// Names the EPUB file.
constexpr int32_t kEncryptedBookWarning = 158;

class PackageSource {
public:
    virtual ~PackageSource() = default;
    virtual void SetParentFolder(void* parent) = 0;
    virtual void SetSourcePath(const core::String& path, int32_t word) = 0;
    virtual core::String SetNameSuffix(const core::String& suffix) = 0;
    virtual void SetExtraPath(const core::String& path) = 0;
    virtual core::String GetOpfPath() const = 0;
    virtual core::String GetSourcePath() const = 0;
    virtual bool Unpack() = 0;
    virtual void Close() = 0;

    core::ReportStatus status;

protected:
    int32_t kind_ = 0;  // set, never read
    int32_t flag_ = 0;
    core::String unused_[3];
};

class PackageReader : public PackageSource {
public:
    PackageReader();
    ~PackageReader() override;
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    void SetParentFolder(void* parent) override { parent_ = parent; }
    void SetSourcePath(const core::String& path, int32_t word) override;
    core::String SetNameSuffix(const core::String& suffix) override;
    void SetExtraPath(const core::String& path) override { extraPath_ = path; }
    core::String GetOpfPath() const override { return opfPath_; }
    core::String GetSourcePath() const override { return sourcePath_; }
    void Close() override { RemoveUnpackFolder(); }

    // Deletes the unpack folder with everything in it.
    virtual void RemoveUnpackFolder();
    // Makes sure there is an unpack folder; false when an old file of the
    // package's name cannot be removed or no folder can be made.
    virtual bool PrepareUnpackFolder(const core::String& suffix);

    const core::String& UnpackFolder() const { return unpackFolder_; }

protected:
    // A non-empty name becomes the unpack folder; an empty one makes a new
    // private folder in the temporary folder.
    bool UseUnpackFolder(const core::String& name);

    core::String extraPath_;
    void* parent_ = nullptr;
    core::String opfPath_;
    core::String unpackFolder_;
    core::String derivedPath_;  // set, never read
    core::String sourcePath_;
    int32_t sourceWord_ = 0;
    core::String nameSuffix_;
    bool ownsFolder_ = false;
};

// The caps of one unpack; tests lower them.
struct EpubLimits {
    uint64_t maxEntries = 65535;
    uint64_t maxEntryBytes = 0x28A00000;  // the book's own limit
    uint64_t maxTotalBytes = uint64_t(1) << 30;
};

class EpubReader : public PackageReader {
public:
    EpubReader();

    // Unpacks the archive and finds the package; true when there is one.
    bool Unpack() override;

    void SetLimits(const EpubLimits& limits) { limits_ = limits; }
    // The caps every new reader starts with (tests lower them for whole
    // builds); null restores the built-in ones.
    static void SetDefaultLimits(const EpubLimits* limits);
    // After Unpack: the container encrypts more than fonts.
    bool IsEncrypted() const { return encrypted_; }
    // After Unpack: how many entries were passed over.
    uint32_t SkippedEntries() const { return skipped_; }
    // After a failed Unpack: the system's reason when the unpack folder
    // could not be made or written (a full disk), EFBIG when an entry or all
    // of them pass their byte caps; otherwise 0.
    int UnpackFailure() const { return failure_; }
    // The folder that could not be made or written (the temporary folder or
    // the unpack folder); empty when the failure is the archive's own.
    const core::String& UnpackFailurePath() const { return failurePath_; }
    // After a failed Unpack: why the archive itself could not be used, in
    // words ("Empty file", "Not a zip archive", "No package document",
    // "Several package documents", or the system's reason, such as a
    // folder or a file the user may not read); empty when the failure was
    // the unpack folder's or there is no reason to give.
    std::u16string ArchiveProblem() const;

private:
    EpubLimits limits_;
    bool encrypted_ = false;
    uint32_t skipped_ = 0;
    int failure_ = 0;
    const char16_t* problem_ = nullptr;
    core::String failurePath_;
};

// META-INF/container.xml.
class ContainerReader : public markup::XmlParser {
public:
    explicit ContainerReader(const core::String& fileName);
    // The "full-path" of the first "rootfile" whose media type is the
    // package's (ASCII case ignored); false when there is none.
    bool GetRootfilePath(core::String& out);
};

}  // namespace package
