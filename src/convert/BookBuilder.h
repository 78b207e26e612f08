#pragma once
// BookBuilder: the state of one build of the content converter. A driver
// keeps it on its stack, has every content file of the reading order
// converted into the builder's text streams, and hands it to the build-book
// step, which cuts the streams into the book's text records.
//
// The flattened text. The main stream receives the head ("<html><head>",
// "<guide>", the guide items, "</guide>", "</head>"), then the body: every
// content file one after another, each optionally followed by
// "<zel:pagebreak/>"; the build-book step ends it with "</body></html>" and
// appends the secondary stream, which holds the sub-frame documents (each
// ended by "</body>") and the output of ASP pages. A position recorded in
// the secondary stream is relative to it and marked as not in the main
// text; it is shifted by the main text's length when it is used.
//
// Values known only at the end of the build are written as fixed-width runs
// of "X" and overwritten in place later (the placeholder constants below).
// A placeholder's recorded position is that of its first "X".
//
// Messages: error 185 (temporary streams), error 190 (encoding conversion),
// info 4 (each file parsed).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bookdb/AnchorList.h"
#include "convert/ConverterRecords.h"
#include "convert/InputRoot.h"
#include "convert/MediaRegistration.h"
#include "core/FileHandle.h"
#include "core/ReportStatus.h"
#include "core/Stack.h"
#include "core/Storage.h"
#include "core/String.h"

namespace bookdb {
class BookWriter;
class BuildContext;
class ExthRecordList;
class IndexSet;
class SectionTableWriter;
}  // namespace bookdb

namespace core {
class TextScanner;
}

namespace convert {

// The byte sum of the text metadata items and, for each of the two types
// the size limit may shrink, the items of that type that are not empty.
struct MetadataTally {
    int64_t textBytes = 0;
    std::vector<uint32_t> reviews;
    std::vector<uint32_t> descriptions;
};

class BookBuilder;
class BookDocument;
struct LoadedText;

// The placeholders, as written.
inline constexpr char kLinkPlaceholder[] = " filepos=XXXXXXXXXX ";  // 20 bytes, digits at 9
inline constexpr char kImageLinkPlaceholder[] = " href=\"$XXXXX\"";  // 14 bytes, digits at 8
inline constexpr char kRecordIndexPlaceholder[] = "recindex=\"XXXXX\"";
inline constexpr char kMediaRecordIndexPlaceholder[] = "mediarecindex=\"XXXXX\"";

// Registers the images of table-of-contents entries for the index writer.
class ImageResolver {
public:
    explicit ImageResolver(BookBuilder& builder) : builder_(builder) {}
    virtual ~ImageResolver() = default;
    // The media index of the image, or 0xFFFF when it cannot be registered
    // or the builder stores no images (imagesOff).
    virtual uint32_t ResolveImage(const core::String& path);

private:
    BookBuilder& builder_;
};

// Media kinds and the request type of a file that must exist.
constexpr int32_t kMediaAnyKind = 33;
constexpr int32_t kMediaRequestMustExist = 33;

// Content kinds of a converted file.
constexpr int32_t kDocumentHtml = 0;
constexpr int32_t kDocumentText = 1;
constexpr int32_t kDocumentAsp = 2;

class BookBuilder {
public:
    // Empties every member, chooses the two temporary stream names ("qov"
    // names in the temporary folder) and creates the image resolver. Opens
    // no file.
    BookBuilder();
    // Closes the streams, deletes both stream files and destroys what the
    // builder still owns.
    ~BookBuilder();
    BookBuilder(const BookBuilder&) = delete;
    BookBuilder& operator=(const BookBuilder&) = delete;

    // Once, before anything is written: empties the lists and opens the
    // streams.
    bool Start(bool allowJpegOption);
    // Creates both stream files anew; error 185 when either cannot be made.
    bool OpenStreams();
    // "<html><head><guide>", the guide items converted like content,
    // "</guide></head>".
    bool WriteHead(core::FileHandle& stream);
    // Resets the last text document to an empty text and answers its name.
    core::String& BeginTextDocument();
    // Counts a new part and, for a non-empty path, reports info 4 and
    // records an anchor for the file at the main stream's position.
    void BeginPart(const core::String& path);
    // The text document of that file (from entry 1 on, ASCII case ignored),
    // else a new one (created true). Null when it cannot be appended.
    TextDocument* FindTextDocument(const core::String& path, bool& created);
    // Converts one content file into the main stream. `mode` not 0 writes
    // the document's own body start tag (the HTML driver); 0 leaves it to
    // the driver, which wrote one before. `further` is kept for the drivers'
    // calls and changes nothing. With pageBreak, "<zel:pagebreak/>" follows
    // a document that had a body. `earlier` (may be null) is the file's
    // text, loaded already; it is taken over rather than read again.
    // `markup` converts the file as HTML whatever its extension (a package
    // document whose media type says it is markup).
    bool AddContentFile(const core::String& path, int32_t codePage, int32_t mode, int32_t further, bool pageBreak,
                        LoadedText* earlier = nullptr, bool markup = false);
    // Writes a sub-frame's text into the secondary stream, once per file.
    bool AddFrameFile(SlaveFrameRecord& frame);
    // Converts an ASP page (loaded into `text` by the document) into the
    // secondary stream, once per file; partNumber gets its text document.
    bool AddAspScript(const core::String& path, BookDocument& document, core::TextScanner& text,
                      int32_t& partNumber);
    // Writes an image spine item as a page of its own.
    bool AddImageSpineItem(const core::String& imagePath, int32_t codePage);
    // Package builds (OpfBuilderOperations.cpp).
    // Starts the text with the head and the body start tag of the document
    // (converted to the code page); false when the document cannot be
    // converted or has no body start tag. With `keep`, the file is read into
    // it once and stays loaded for the AddContentFile of the same document.
    bool BeginBodyFromDocument(const core::String& path, int32_t codePage, LoadedText* keep = nullptr,
                               bool markup = false);
    // The path under which the book names a file: relative to the package
    // folder with keepFolders (warning 96 and false for a file outside it),
    // else the file name alone; "/" separators, in the index set's code page.
    bool MakeBookRelativePath(const core::String& path, core::String& out);
    // Registers a manifest file that is not a document as a media entry;
    // warning 70 and false when it is missing, a folder or empty.
    bool AddManifestResource(const core::String& mediaType, const core::String& path, bool allowJpegFile);
    // The guide's "text" reference: the book's start-reading location.
    void SetTextReference(const core::String& href);
    // Loads the drug definitions and interactions tables into the index set
    // (mode 2: merged into the key index named, 1: into the named index,
    // 0: tables of their own); error 212 and false on any failure.
    bool AddMedicalInteractionTables(const core::String& definitionsPath, const core::String& definitionsName,
                                     int32_t definitionsMode, const core::String& interactionsPath,
                                     const core::String& interactionsName, int32_t interactionsMode);

    // Replaces the index set by a new one for the book's code page and
    // language; false when it cannot be made.
    bool CreateIndexSet(int32_t codePage, int32_t language, const core::String& lookupIndex,
                        const core::String& lookupKey);
    // Appends a break position and its kind (0: the last byte before a
    // position that must not be crossed; 1: the start of a non-crossable
    // section). True on failure; the two lists stay in step.
    bool AddBreakPosition(uint32_t position, uint8_t kind);

    // Placeholders. Each writes its text at the stream's position and
    // answers the position of its first "X", or -1 when the write failed
    // (error 24 on the builder).
    int32_t WriteLinkPlaceholder(core::FileHandle& stream);
    // `recindex="XXXXX"` (or the media, or the image-link form) with a
    // RecordIndexPlaceholder for the media index (-1: never filled in).
    int32_t WriteRecordIndexPlaceholder(core::FileHandle& stream, const char* placeholder, int32_t mediaIndex,
                                        bool inMainText);

    // Enters a named target in the navigation index (Hyperlinks.cpp).
    bool RegisterAnchor(const core::String& path, const bookdb::LinkRecord& target);
    // Adds a written frame to the frames and sections tree
    // (SectionBookkeeping.cpp).
    bool AddFrameSection(int32_t textDocumentIndex, SlaveFrameRecord& frame);

    // Sections (SectionBookkeeping.cpp). Each opening and each closing of a
    // "section" or "frameset" of the book's markup appends a snapshot to
    // `parts`. Opening: an additive section starts from the tree in force,
    // any other from an empty one; a section that must not be crossed
    // records a break position of kind 1 at its start. Closing: the tree in
    // force when the section opened comes back; a non-crossable section
    // records a break position of kind 0 at its last byte. Closing does
    // nothing when no section is open.
    void OpenSection(uint32_t position, bool crossable, bool additive);
    void CloseSection(uint32_t position);
    // Closes every section still open (the end of a document: a section
    // never spans into the next file).
    void CloseOpenSections(uint32_t position);

    // Image and media registration (MediaRegistration.h). Registers a file
    // and answers its media index: the index of an entry registered before
    // for the same file, kind, allowJpeg and size, else a new one (or, for
    // a missing or unsupported file, that of the placeholder entry of the
    // same request type and picture). -1 with true: a missing audio or
    // video file that must exist, which gets no entry. False: error 180.
    // `placeholderKind` is the picture that stands in for a missing file
    // (33 any, 35 audio, 36 video).
    bool RegisterMediaFile(const core::String& path, const core::String& mediaType, int32_t& mediaIndex,
                           bool reportUnsupported, bool allowJpegFile, int32_t width, int32_t height,
                           int32_t wantedKind, int32_t requestType,
                           int32_t placeholderKind = bookdb::kMediaPlaceholderImage);
    // Registers the file of a handler's reference and, when it has a media
    // index, writes `prefix` and the placeholder (kRecordIndexPlaceholder or
    // kMediaRecordIndexPlaceholder) into the stream, recording the position
    // of its first "X". A reference without an index writes nothing. With
    // imagesOff: nothing at all, true. An audio or video reference with a
    // fragment also enters "file#fragment" in the navigation index (kind
    // 258, the media index as its range). False when registration or the
    // write failed.
    bool AddMediaReference(core::FileHandle& stream, const MediaReference& reference, int32_t requestType,
                           const char* prefix, const char* placeholder);
    // The one file test of media registration, the cover and the manifest:
    // true when the path names a file (not a folder) of non-zero size, found
    // under its own name or a case variant. `diskPath` (may be null)
    // receives the path found, else the path as given, in the platform's
    // form.
    bool ProbeMediaFile(const core::String& path, std::string* diskPath = nullptr);
    // A picture given in a "data:" URL (PNG, JPEG, GIF or BMP, base64): its
    // bytes written once to a file in a temporary folder of the build, whose
    // path is answered; empty for any other URL, or when the file cannot be
    // made.
    core::String DataUrlImage(const core::String& url);

    // Hyperlinks (Hyperlinks.cpp). Binds every link to the anchor of its
    // file and fragment (ASCII case ignored); info 7. Shifts the anchors of
    // the secondary stream first (ShiftSecondaryAnchors).
    void ResolveHyperlinks();
    // Once the main text's length is known and the secondary stream was
    // appended: the anchors recorded in the secondary stream get that
    // length added and count as main-text positions from then on, so every
    // later user (links, start reading, table of contents, page map) reads
    // positions in the whole text. Runs once; later calls change nothing.
    void ShiftSecondaryAnchors();
    // Writes the bound links' target positions and the media indexes into
    // their placeholders in the stream (the main stream with the secondary
    // one appended); info 9, warning 61 per unresolved target and warning
    // 62 once. The stream position is kept. False when a write failed.
    bool WriteHyperlinks(core::FileHandle& stream);
    // Warning 61 with the link's target as the argument, unless a link of
    // the same target reported it; true when the warning was given.
    bool ReportUnresolvedLink(const HyperlinkRecord& link);
    // Appends a link to `links`: its placeholder's position and stream, its
    // file (empty: a global target) and its fragment.
    void AddLink(uint32_t position, bool inMainText, const core::String& file, const core::String& fragment);

    // Named anchors (NamedAnchors.cpp). Appends an anchor to `anchors`,
    // where links are bound to it; error 15 when it cannot be kept.
    void AddNamedAnchor(const core::String& file, const core::String& fragment, uint32_t position,
                        bool inMainText = true);
    // Enters the anchor's fragment in the external-anchor index with its
    // position. A name entered before keeps its first position: warning
    // 105 with the file and fragment, and false. False without an index set.
    bool AddExternalAnchor(const core::String& file, const core::String& fragment, uint32_t position);

    // Forms (Forms.cpp). One form is open at a time for the whole build.
    // Makes the record the current form. A form already open: warning 100
    // and the record is not taken. Without a name, or with a name that
    // another form of the build took (warning 106 naming it), the record
    // gets a generated one; when none can be found its name is emptied and
    // the form reaches no index. Without an index set names stay as they are.
    void BeginForm(FormRecord& record);
    // Appends a copy to the current form; without one, warning 103 and the
    // entry is dropped.
    void AddFormControl(const FormControlEntry& entry);
    // Closes the current form at the position of its end tag and enters a
    // named one in the script index; warning 104 without an open form.
    void EndForm(uint32_t position);

    // Scripts (Scripts.cpp). Enters an inline script's global function in
    // the script index under "{" + name with its span and its script's span
    // (positions relative to the text document of a sub-frame); a name
    // entered before: error 226, and the first function keeps the entry.
    void AddGlobalFunction(const core::String& name, uint32_t functionStart, uint32_t functionEnd,
                           uint32_t textStart, uint32_t textEnd, bool topLevel);

    // Guide and metadata (Guide.cpp). Text items are limited to 30,720
    // bytes in all: over the limit the last review (107), then the last
    // description (103), are cut on a character boundary (warning 84); still
    // over: error 233 and the item is not reported. Otherwise info 39.
    void AddMetadataText(const core::String& value, int32_t codePage, uint32_t type);
    // Every trimmed, non-empty piece of the text between ";" becomes an
    // author (type 100); a ";" that ends a character reference
    // ("O&#39;Brien") belongs to the name and separates nothing.
    void AddAuthors(const core::String& authors, int32_t codePage);
    // The start-reading position (type 116).
    void AddMetadataNumber(uint32_t value);
    // Appends a "reference" element to guideText; every value is escaped
    // for markup. An empty title: warning 81 and nothing else.
    void AddGuideReference(const core::String& title, const core::String& type, const core::String& href,
                           const core::String& onclick, int32_t codePage);
    void SetTitle(const core::String& value);
    // The cover named by a document (a META element's content), resolved
    // against the document's folder rather than the working folder, as
    // UTF-16.
    void SetCoverPath(const core::String& value, const core::String& documentPath);
    // Every text item, then every numeric item (4 bytes, big-endian), as
    // EXTH records in the order of addition.
    void WriteMetadataRecords(bookdb::ExthRecordList& exth) const;

    // Section tables (SectionBookkeeping.cpp). Fills the section writer from
    // the text documents and the parts (`text` holds the whole text of
    // `textSize` bytes); the parts and text documents are emptied.
    void FillSectionTables(bookdb::SectionTableWriter& writer, const char* text, uint32_t textSize);
    // The section tables of the book: fills a section writer, writes its
    // records into the book writer's section store (SectionTableWriter::
    // WriteAll, once) and hands their numbers to the book writer; the store
    // is closed, or discarded when anything failed (the book then has no
    // section records). False in that case.
    bool WriteSectionTables(bookdb::BookWriter& bookWriter, const char* text, uint32_t textSize);

    // The byte position of a stream, -1 when it cannot be had.
    static int64_t StreamPosition(core::FileHandle& stream);
    // Writes the bytes; error 24 on the builder when not all were written.
    bool WriteBytes(core::FileHandle& stream, const void* bytes, uint32_t count);

    core::ReportStatus status;
    core::String anchorBase;
    core::String title;
    core::String databaseName;
    core::FileHandle mainStream;
    core::String mainStreamPath;
    core::FileHandle frameStream;
    core::String frameStreamPath;
    core::String guideText;
    core::String defaultLookupIndex;
    core::String defaultLookupKey;
    core::String coverPath;
    core::String ncxPath;
    core::String navPath;  // an EPUB 3 navigation document, used when there is no NCX
    core::String pageMapPath;
    bookdb::IndexSet* indexSet = nullptr;  // owned until the build-book step takes it
    core::Storage<HyperlinkRecord> links{4};
    LinkTargets linkTargets;  // the texts of `links`
    bookdb::AnchorList anchors;
    core::Storage<uint32_t> numericMetadataValues{4};
    core::Storage<uint32_t> numericMetadataTypes{4};
    core::Storage<core::String> textMetadataValues{4};
    core::Storage<uint32_t> textMetadataTypes{4};
    // Kept beside the text items (Guide.cpp changes both), so that the
    // limit's test costs the same for the last item as for the first.
    MetadataTally metadataTally;
    core::Storage<MediaFileEntry> mediaFiles{4};
    core::Storage<RecordIndexPlaceholder> recordIndexPlaceholders{4};
    int32_t mediaCounter = 0;
    int32_t mediaEntryLimit = kMediaEntryLimit;  // lowered by tests
    MediaFileLookup mediaLookup;
    // Pictures given in "data:" URLs (DataUrlImage): each distinct URL's
    // file, and the files' paths on disk, which are read like the input's
    // own; their folder is removed with the builder.
    std::unordered_map<std::u16string, core::String> dataUrlFiles;
    std::unordered_set<std::string> dataUrlDiskPaths;
    core::String dataUrlFolder;  // made with the first of them
    FormRecord currentForm;
    core::Storage<PartRecord> parts{4};
    bookdb::SectionNode* sectionTree = nullptr;  // current node of the frames and sections tree
    int32_t sectionCount = -1;
    core::Storage<OpenSectionRecord> openSections{4};  // innermost last
    core::Stack<TextDocument> textDocuments{6};
    core::Storage<uint32_t> frameList{4};
    uint8_t imagesOff = 0;
    uint32_t flags = 0;  // 2: all scripts authorised; 0x80: a "lang" attribute was met
    uint16_t frameWords[2] = {0, 0};
    int32_t partCount = 0;
    uint8_t sectionFlag = 0;
    uint8_t aspAsScript = 0;
    uint8_t recordParts = 0;
    core::String baseFolder;
    uint8_t baseIsFile = 0;
    uint8_t keepFolders = 1;
    uint8_t allowJpeg = 0;
    core::Storage<core::String> extraStrings{4};
    core::Storage<uint32_t> breakPositions{4};
    core::Storage<uint8_t> breakKinds{4};
    uint32_t cssSettings = 0;
    core::String startReading;
    bookdb::BuildContext* buildContext = nullptr;  // not owned; may be null
    // Set for an EPUB build: every file read or tested lies inside it.
    InputRoot inputRoot;
    ImageResolver* imageResolver = nullptr;        // owned
    void* progress = nullptr;                      // never set
    int32_t formNameCounter = 0;

private:
    void ResetTextDocument(TextDocument& text);
    // Steps 6-7 of RegisterMediaFile: a new entry with the next media index.
    bool AppendMediaEntry(const core::String& path, const core::String& mediaType, bool problem,
                          int32_t placeholderKind, int32_t kind, bool allowJpegFile, int32_t width, int32_t height,
                          bool reportUnsupported, int32_t requestType, uint32_t file, int32_t& mediaIndex);
};

// "<body " with the frame's margin attributes, ">": the start of an inline
// frame's text, in UTF-8.
std::string BuildFrameBodyStartTag(const SlaveFrameRecord& frame);

// The flags bit that a "lang" attribute sets.
constexpr uint32_t kBuilderLanguageFlag = 0x80;

}  // namespace convert
