// The builder operations that package builds use: the body start taken from
// the first text document, book-relative paths of files, manifest
// resources, the start-reading reference and the medical tables.

#include <string>

#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "convert/DrugTableSeam.h"
#include "core/MediaTypeTable.h"
#include "core/MessageArguments.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"

namespace convert {
namespace {

// These functions work on the state of one BookBuilder: each reports to its status, and the book's
// text goes to its main stream. The driver sets the base folder and creates the index set first,
// since relative paths and medical tables depend on them. The body start comes next, and only
// after it do spine documents, resources and tables follow. A false result means the operation was
// not completed, and the caller decides whether that stops the build.
constexpr int32_t kParsingFileInfo = 4;
constexpr int32_t kMergingFileInfo = 6;
constexpr int32_t kMedicalTablesBuiltInfo = 74;
constexpr int32_t kOutsidePackageWarning = 96;
constexpr int32_t kMedicalTablesError = 212;
// The builder flag of a book with medical tables.
constexpr uint32_t kMedicalTablesFlag = 1;

// The text after the last "/" or "\".
core::String FileNameOf(const core::String& path) {
    core::String name(path);
    name.SelectRadix(false, true);
    name.CropToRange();
    return name;
}

// Only a whole ".." step counts: "../a.css" is true, while "..a/b" and a bare ".." are false.
// Length is in bytes, so it is halved, and the count test guards the three reads.
bool BeginsWithParent(const core::String& path) {
    core::String text(path);
    text.ToUtf16();
    const char16_t* units = text.Units();
    const int32_t count = text.Length() / 2;
    return count >= 3 && units[0] == u'.' && units[1] == u'.' && (units[2] == u'/' || units[2] == u'\\');
}

// Two bytes are one UTF-16 unit, so an empty path is answered before its first unit is read.
bool IsAbsolute(const core::String& path) {
    core::String text(path);
    text.ToUtf16();
    return text.Length() >= 2 && (text.Units()[0] == u'/' || text.Units()[0] == u'\\');
}

}  // namespace

bool BookBuilder::BeginBodyFromDocument(const core::String& path, int32_t codePage, LoadedText* keep, bool markup) {
    BookDocument document(*this);
    document.markupByMediaType = markup;
    core::TextScanner text;
    int32_t detected = -1;
    bool converted = false;
    if (keep) {
        // Read once: the conversion here works on a copy, and the loaded
        // text stays for the document's own conversion.
        keep->loaded = inputRoot.Admits(path) && path.LoadTextFile(keep->text, nullptr);
        // Taken before the copy is made, so both hold the encoding found at loading.
        keep->codePage = keep->text.CodePage();
        LoadedText copy;
        copy.text = keep->text;
        copy.codePage = keep->codePage;
        copy.loaded = keep->loaded;
        converted = document.ConvertEncoding(path, text, &detected, codePage, &copy);
    } else {
        converted = document.ConvertEncoding(path, text, &detected, codePage);
    }
    // Nothing has been written yet, so a failed conversion leaves the main stream without a
    // half-made head.
    if (!converted) return false;
    BeginTextDocument();
    if (!WriteHead(mainStream)) return false;
    return WriteBodyStartTag(mainStream, text);
}

// With keepFolders the folders below the base stay in the result; without it only the file name
// does, so "a/x.png" and "b/x.png" both give "x.png". On failure the caller's out is left
// unchanged.
bool BookBuilder::MakeBookRelativePath(const core::String& path, core::String& out) {
    core::String result(path);
    if (keepFolders) {
        // Both paths must be in one encoding to be compared; a base folder with no code page set
        // is matched in UTF-16.
        result.ConvertToCodePage(baseFolder.CodePage() == core::kCodePageUnset ? core::kCodePageUtf16
                                                                              : baseFolder.CodePage());
        // A true return alone is not taken as failure; an error must be recorded on the string
        // too.
        const bool failed = result.MakeRelativePath(baseFolder, true) && result.LastError() != 0;
        if (failed || IsAbsolute(result) || BeginsWithParent(result)) {
            // The path goes in the file place of the message, not its line.
            core::ReportWarning(kOutsidePackageWarning, status, core::kNoArgument, core::PutMessageArgument(path, 2));
            return false;
        }
    } else {
        result = FileNameOf(path);
    }
    // The separators searched for below are UTF-16 literals, so the text is brought to UTF-16
    // first and goes to the index set's code page only after the replacement.
    result.ToUtf16();
    core::String slash(u"/");
    core::String backslash(u"\\");
    result.SelectAll();
    result.Replace(backslash, slash, -1);
    if (indexSet) result.ConvertToCodePage(indexSet->CodePage());
    out = result;
    return true;
}

bool BookBuilder::AddManifestResource(const core::String& mediaType, const core::String& path, bool allowJpegFile) {
    // Media turned off counts as success, without a probe or a warning.
    if (imagesOff) return true;
    if (!ProbeMediaFile(path)) {
        core::ReportWarning(kMediaNotFoundWarning, status, core::PutMessageArgument(path, 2));
        return false;
    }
    // Any type that is neither audio nor video is registered as an image.
    int32_t kind = bookdb::kMediaKindImage;
    if (core::MediaTypeTable::IsAudioMimeType(mediaType)) {
        kind = bookdb::kMediaKindAudio;
    } else if (core::MediaTypeTable::IsVideoMimeType(mediaType)) {
        kind = bookdb::kMediaKindVideo;
    }
    // Filled in for the call's sake; its value is not used afterwards.
    int32_t scratch = -1;
    return RegisterMediaFile(path, mediaType, scratch, false, allowJpegFile, 0, 0, kind, kMediaRequestMustExist);
}

// The href is kept as the guide wrote it, not resolved, and a later call replaces an earlier one.
void BookBuilder::SetTextReference(const core::String& href) { startReading = href; }

// The driver passes mode 2 for a "merge-into-key" name, 1 for "merge-into" and 0, with an empty
// name, for neither. Definitions are merged before interactions. A failure in the second half does
// not undo what the first half put in the index set.
bool BookBuilder::AddMedicalInteractionTables(const core::String& definitionsPath,
                                              const core::String& definitionsName, int32_t definitionsMode,
                                              const core::String& interactionsPath,
                                              const core::String& interactionsName, int32_t interactionsMode) {
    auto fail = [this]() {
        core::ReportError(kMedicalTablesError, status);
        return false;
    };
    markup::XmlParser document;
    core::ReportInfo(kParsingFileInfo, status, core::PutMessageArgument(FileNameOf(definitionsPath), 2));
    // A table outside the input root cannot be read, like a missing one.
    if (!inputRoot.Admits(definitionsPath) || !inputRoot.Admits(interactionsPath)) return fail();
    // The parser can record an error without a negative result, so both are tested. The index set
    // is tested here because the lines below use it unchecked.
    if (document.LoadFile(definitionsPath) < 0 || document.Status().lastError != 0 || !indexSet) return fail();

    core::String definitions(definitionsName);
    core::String interactions(interactionsName);
    // The names are handed over as raw bytes with a length, so they must already be in the index
    // set's code page.
    definitions.ConvertToCodePage(indexSet->CodePage());
    interactions.ConvertToCodePage(indexSet->CodePage());
    // True means failure here, as it does for the two merge calls below.
    if (indexSet->SetUpMedicalTables(reinterpret_cast<const uint8_t*>(definitions.Buffer()),
                                     uint32_t(definitions.Length()), definitionsMode,
                                     reinterpret_cast<const uint8_t*>(interactions.Buffer()),
                                     uint32_t(interactions.Length()), interactionsMode, indexSet->CodePage())) {
        return fail();
    }
    core::ReportInfo(kMergingFileInfo, status, core::PutMessageArgument(FileNameOf(definitionsPath), 2));
    if (AddDrugDefinitionsToIndexSet(*indexSet, status, document)) return fail();

    // One parser serves both files: the definitions are already merged, so their tree can go
    // before the interactions load.
    document.Reset();
    core::ReportInfo(kParsingFileInfo, status, core::PutMessageArgument(FileNameOf(interactionsPath), 2));
    if (document.LoadFile(interactionsPath) < 0 || document.Status().lastError != 0) return fail();
    core::ReportInfo(kMergingFileInfo, status, core::PutMessageArgument(FileNameOf(interactionsPath), 2));
    if (AddDrugInteractionsToIndexSet(*indexSet, status, document)) return fail();

    // Set only once both tables are merged, so no failing path marks the book as having them.
    flags |= kMedicalTablesFlag;
    core::ReportInfo(kMedicalTablesBuiltInfo, status);
    return true;
}

}  // namespace convert
