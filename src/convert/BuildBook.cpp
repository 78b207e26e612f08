#include "convert/BuildBook.h"

#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "bookdb/BookWriter.h"
#include "bookdb/BuildContext.h"
#include "bookdb/IndexCallerAdapters.h"
#include "bookdb/IndexSet.h"
#include "bookdb/PageMap.h"
#include "convert/BookBuilder.h"
#include "convert/BuildDrivers.h"
#include "convert/ConverterMessages.h"
#include "convert/ParseBack.h"
#include "convert/TableOfContents.h"
#include "core/Escaping.h"
#include "core/FileHandle.h"
#include "core/MappedFile.h"
#include "core/TextScanner.h"
#include "core/Folders.h"
#include "core/MessageArguments.h"
#include "core/NativePath.h"
#include "platform/FileSystem.h"

namespace convert {
namespace {

// Messages of this step.
constexpr int32_t kTitleMissingError = 186;
constexpr int32_t kTrailingBytesError = 228;
constexpr int32_t kTextMemoryError = 232;
constexpr int32_t kFileOpenError = 184;
constexpr int32_t kStartReadingWarning = 63;
constexpr int32_t kNoCoverWarning = 76;
constexpr int32_t kCoverMissingWarning = 77;
constexpr int32_t kCoverInvalidWarning = 78;
constexpr int32_t kCoverSmallWarning = 79;
constexpr int32_t kSourcesWarning = 137;
constexpr int32_t kLeftOutWarning = 138;
constexpr int32_t kStartReadingInfo = 8;
constexpr int32_t kImageInfo = 11;
constexpr int32_t kMediaInfo = 12;
constexpr int32_t kSavingInfo = 27;
constexpr int32_t kSuccessInfo = 28;
constexpr int32_t kWarningsInfo = 29;
constexpr int32_t kFailedInfo = 30;

// A cover smaller than this in either direction is reported.
constexpr int32_t kMinimumCoverSide = 500;
constexpr int32_t kThumbnailHeight = 240;
constexpr char kBodyEnd[] = "</body></html>";

// Whether the output is a file the build read (a document, a style sheet)
// or is still to read (a picture, a media file, the cover, a child book).
bool OutputIsSource(const BookBuilder& builder, const core::String& outputPath) {
    const std::string output = core::NativePath(outputPath);
    if (platform::WasFileRead(output)) return true;
    auto names = [&output](const core::String& path) {
        return !path.IsEmpty() && platform::NameOneFile(core::NativePath(path), output);
    };
    if (names(builder.coverPath)) return true;
    for (uint32_t i = 0; i < builder.mediaFiles.Size(); ++i) {
        if (names(builder.mediaFiles.Get(i)->path)) return true;
    }
    for (uint32_t i = 0; i < builder.extraStrings.Size(); ++i) {
        if (names(*builder.extraStrings.Get(i))) return true;
    }
    return false;
}

int32_t PathArgument(const core::String& path) { return core::PutMessageArgument(path, 2); }

// Packs the sources archive on a thread of its own while the images, the
// indexes and the text records are built, which touch neither the sources
// nor the build context; without a thread it packs on the caller. Waits at
// the latest when it ends.
class SourcePacking {
public:
    explicit SourcePacking(bookdb::BuildContext* context) : context_(context) {
        if (context_ == nullptr) return;
        try {
            thread_ = std::thread([this] { packed_ = context_->PackSources(); });
        } catch (const std::system_error&) {
            packed_ = context_->PackSources();
        }
    }
    ~SourcePacking() { Wait(); }
    SourcePacking(const SourcePacking&) = delete;
    SourcePacking& operator=(const SourcePacking&) = delete;

    // PackSources' answer, once it has ended.
    bool Wait() {
        if (thread_.joinable()) thread_.join();
        return packed_;
    }

private:
    bookdb::BuildContext* context_;
    std::thread thread_;
    bool packed_ = true;
};

// The stream position, 0 when it cannot be had.
uint32_t PositionOf(core::FileHandle& stream) {
    const int64_t position = BookBuilder::StreamPosition(stream);
    return position < 0 ? 0 : uint32_t(position);
}

// An empty UTF-16 string (the fragment of a reference without "#").
core::String EmptyUtf16() {
    core::String empty(u"");
    empty.SetUtf16Marker();
    return empty;
}

// Fills a link from a reference "file#fragment": character references
// decoded, the fragment split off, the file's URL escapes decoded and the
// file resolved against the builder's base folder.
void FillLinkFromReference(const BookBuilder& builder, const core::String& reference, bookdb::LinkRecord& link) {
    core::String text(reference);
    text.ToUtf16();
    core::DecodeCharacterReferences(text);
    core::String fragment;
    if (!text.GetFragment(fragment)) fragment = EmptyUtf16();
    fragment.ToUtf16();
    text.RemoveFragment();
    core::String file;
    core::DecodeUrlPath(text, file);
    file.ToUtf16();
    builder.baseFolder.ResolvePath(file, builder.baseIsFile != 0);
    file.ToUtf16();
    link.fileName = file;
    link.fragment = fragment;
}

// Copies a Storage into a vector so that it can be handed over as one array.
template <class T>
std::vector<T> ToVector(const core::Storage<T>& list) {
    std::vector<T> out;
    out.reserve(list.Size());
    for (uint32_t i = 0; i < list.Size(); ++i) out.push_back(*list.Get(i));
    return out;
}

// The cover and its thumbnail, checked and registered; the media indexes go
// to the writer.
void AddCover(BookBuilder& builder, bookdb::BookWriter& writer, bookdb::ImageServices& images) {
    if (builder.coverPath.IsEmpty()) {
        core::ReportWarning(kNoCoverWarning, builder.status);
        return;
    }
    const core::String& cover = builder.coverPath;
    int32_t width = 0, height = 0;
    if (!builder.ProbeMediaFile(cover)) {
        core::ReportWarning(kCoverMissingWarning, builder.status, PathArgument(cover));
    } else if (!images.ReadImageSize(cover, width, height)) {
        core::ReportWarning(kCoverInvalidWarning, builder.status, PathArgument(cover));
    } else if (width < kMinimumCoverSide || height < kMinimumCoverSide) {
        core::ReportWarning(kCoverSmallWarning, builder.status, PathArgument(cover));
    }
    // Whatever the warning, the cover is registered: the writer stores a
    // placeholder for a file it cannot use. JPEG is always allowed here.
    const core::String noType;
    int32_t coverIndex = -1, thumbnailIndex = -1;
    builder.RegisterMediaFile(cover, noType, coverIndex, false, true, 0, 0, bookdb::kMediaKindImage,
                              kMediaRequestMustExist);
    builder.RegisterMediaFile(cover, noType, thumbnailIndex, false, true, 0, kThumbnailHeight,
                              bookdb::kMediaKindImage, kMediaRequestMustExist);
    core::String fake(u".fake.");
    core::String path(cover);
    const bool isFake = path.Find(fake, false);
    writer.SetCover(coverIndex, thumbnailIndex, isFake ? 1 : 0);
}

// Every registered file with a media index becomes a record, in
// registration order.
void AddMediaRecords(BookBuilder& builder, bookdb::BookWriter& writer, int32_t imageSizeMode) {
    // The images are announced first, so that they can be fitted ahead.
    std::vector<bookdb::MediaItem*> items;
    for (uint32_t i = 0; i < builder.mediaFiles.Size(); ++i) {
        MediaFileEntry& entry = *builder.mediaFiles.Get(i);
        if (entry.mediaIndex != -1) items.push_back(&entry);
    }
    writer.PlanResourceRecords(items, imageSizeMode);
    for (uint32_t i = 0; i < builder.mediaFiles.Size(); ++i) {
        MediaFileEntry& entry = *builder.mediaFiles.Get(i);
        if (entry.mediaIndex == -1) continue;
        core::ReportInfo(entry.kind == bookdb::kMediaKindImage ? kImageInfo : kMediaInfo, builder.status,
                         PathArgument(entry.path));
        if (entry.kind == bookdb::kMediaKindAudio) writer.SetHeaderFlags(writer.HeaderFlags() | bookdb::kHeaderFlagAudio);
        if (entry.kind == bookdb::kMediaKindVideo) writer.SetHeaderFlags(writer.HeaderFlags() | bookdb::kHeaderFlagVideo);
        writer.AddResourceRecord(entry, imageSizeMode);
        entry.recordCount = 0;
    }
}

// Maps the whole main stream file back: its pages are taken from the file
// cache in place, not copied into a buffer of their own. Error 184 when it
// cannot be opened again, error 232 when it cannot be mapped.
bool MapMainText(BookBuilder& builder, core::MappedFile& text) {
    builder.mainStream.Close();
    if (text.Open(builder.mainStreamPath, core::kFlagsReadInput)) return true;
    const core::FileHandle file(builder.mainStreamPath, core::kFlagsReadInput);
    if (!file.IsOpen()) {
        core::ReportError(kFileOpenError, builder.status, PathArgument(builder.mainStreamPath));
    } else {
        core::ReportError(kTextMemoryError, builder.status);
    }
    return false;
}

// Step 21: the result from the last codes recorded. A book that was not
// saved is never reported as built.
int32_t Result(BookBuilder& builder, bookdb::BookWriter& writer, int32_t indexWarning, bool saved) {
    if (!saved || writer.Status().lastError != 0 || builder.status.lastError != 0) {
        core::ReportInfo(kFailedInfo, builder.status);
        return 2;
    }
    if (builder.status.lastWarning != 0 || writer.Status().lastWarning != 0 || indexWarning != 0) {
        core::ReportInfo(kWarningsInfo, builder.status);
        return 1;
    }
    core::ReportInfo(kSuccessInfo, builder.status);
    return 0;
}

// Step 8: the NCX read, its targets resolved and the "$NCX" index written,
// each only while the table holds no error (entries left out because their
// targets are nowhere or their sections do not nest are none: see below);
// a warning after resolving leaves the index out. False (error 234 on the
// builder) when the table could not be built, also when the index could
// not be written whole.
bool BuildTableOfContents(BookBuilder& builder, int32_t codePage) {
    core::ReportInfo(kTocBuildingInfo, builder.status, PathArgument(builder.ncxPath));
    TableOfContents table;
    bool written = true;
    if (table.status.lastError == 0) ParseNcx(table, builder.ncxPath, codePage, builder.buildContext);
    if (table.status.lastError == 0) {
        ResolveTocTargets(builder.ncxPath, table, builder.anchors, builder.textDocuments.At(0).end);
        // Entries whose targets are nowhere or whose sections do not nest
        // were reported (errors 243, 244) and left out: the table is written
        // without them, and the run ends with warnings rather than without
        // a book.
        const int32_t reported = table.status.lastError;
        if (reported == kTocTargetError || reported == kTocNestingError) {
            table.status.lastError = 0;
            builder.status.lastWarning = reported;
        }
    }
    if (table.status.lastError == 0 && table.status.lastWarning == 0) {
        written = WriteTocIndex(table, builder.indexSet, builder.imageResolver, builder.status);
    }
    if (table.status.lastError != 0 || !written) {
        core::ReportError(kTocNotBuiltError, builder.status);
        return false;
    }
    return true;
}

// Step 8 for an EPUB 3 package without NCX: the table from its navigation
// document. A document that cannot be read or a list without entries leave
// the book without a table, with warning 159 (missing targets have their
// own warning 61); entries whose sections do not nest are left out (error
// 244 for each, downgraded): the build goes on. False (error 234) only when
// the index could not be written whole.
bool BuildTableOfContentsFromNav(BookBuilder& builder, int32_t codePage) {
    core::ReportInfo(kTocBuildingInfo, builder.status, PathArgument(builder.navPath));
    TableOfContents table;
    table.status.silent = true;
    if (!ParseNavDocument(table, builder.navPath, codePage, builder.anchors, builder.status,
                          builder.buildContext)) {
        core::ReportWarning(kNavTocNotBuiltWarning, builder.status, PathArgument(builder.navPath));
        return true;
    }
    ResolveTocTargets(builder.navPath, table, builder.anchors, builder.textDocuments.At(0).end);
    // Entries whose sections do not nest are left out, as from an NCX: each
    // reported once (its descendants go with it), the run ends with warnings.
    // (The document's own entries all have targets: it keeps only those.)
    for (uint32_t i = 0; i < table.navMap.Size() && table.leftOut != 0; ++i) {
        const TocEntry& entry = *table.navMap.Get(i);
        if (!entry.leftOut || (entry.parent && entry.parent->leftOut)) continue;
        const int32_t lastError = builder.status.lastError;
        core::ReportError(kTocNestingError, builder.status, core::PutMessageArgument(table.Text(entry.label), 2));
        builder.status.lastError = lastError;
        builder.status.lastWarning = kTocNestingError;
    }
    if (WriteTocIndex(table, builder.indexSet, builder.imageResolver, builder.status)) return true;
    core::ReportError(kTocNotBuiltError, builder.status);
    return false;
}

}  // namespace

bool AppendFrameStream(BookBuilder& builder) {
    bool ok = true;
    if (builder.frameStream.IsOpen()) {
        const uint32_t end = PositionOf(builder.frameStream);
        if (end != 0 && builder.frameStream.Seek(0, core::kFileBegin) == 0) {
            std::vector<uint8_t> buffer(std::min<uint32_t>(end, 1u << 16));
            for (uint32_t done = 0; ok && done < end;) {
                const uint32_t n = std::min<uint32_t>(uint32_t(buffer.size()), end - done);
                ok = builder.frameStream.Read(buffer.data(), n) == n && builder.WriteBytes(builder.mainStream, buffer.data(), n);
                done += n;
            }
        } else if (end != 0) {
            ok = false;
        }
        if (!ok && builder.status.lastError == 0) {
            core::ReportFileError(kFileAccessError, builder.status, builder.frameStream);
        }
    }
    builder.frameStream.Close();
    if (!builder.frameStreamPath.IsEmpty()) core::DeletePath(builder.frameStreamPath);
    return ok;
}

void MarkLinkedParts(BookBuilder& builder) {
    const uint32_t partCount = builder.parts.Size();
    if (partCount == 0) return;
    uint32_t part = 0;
    for (uint32_t i = 0; i < builder.anchors.Size(); ++i) {
        const bookdb::AnchorRecord& anchor = *builder.anchors.Get(i);
        if (!anchor.referenced) continue;
        const uint32_t position = anchor.TextPosition();
        while (part + 1 < partCount && builder.parts.Get(part + 1)->start <= position) ++part;
        PartRecord& found = *builder.parts.Get(part);
        if (found.start <= position) found.linkTarget = 1;
    }
}

uint32_t FindAnchorPosition(const BookBuilder& builder, const bookdb::LinkRecord& link) {
    const bookdb::AnchorList& anchors = builder.anchors;
    // Files are compared once each, not once per anchor.
    std::vector<bool> sameFile(anchors.FileCount());
    for (uint32_t f = 0; f < anchors.FileCount(); ++f)
        sameFile[f] = anchors.File(f).Compare(link.fileName, false, false) == 0;
    const auto find = [&anchors, &sameFile](const core::String& fragment) -> uint32_t {
        // Fragments equal but for ASCII case have as many UTF-16 units: only
        // anchors of that length are compared.
        core::String units(fragment);
        const bool sized = units.IsEmpty() || (units.ToUtf16() && units.RangeStart() <= 0 &&
                                               units.RangeEnd() >= units.Length() && units.Length() % 2 == 0);
        const uint32_t length = units.IsEmpty() ? 0 : uint32_t(units.Length());
        for (uint32_t i = 0; i < anchors.Size(); ++i) {
            const bookdb::AnchorRecord& anchor = *anchors.Get(i);
            if (!sameFile[anchor.file] || (sized && anchor.fragmentLength != length)) continue;
            if (anchors.Fragment(anchor).Compare(fragment, false, false) == 0) return anchor.TextPosition();
        }
        return 0;
    };
    const uint32_t position = find(link.fragment);
    core::String decoded;
    if (position != 0 || !core::DecodeFragmentEscapes(link.fragment, decoded)) return position;
    return find(decoded);
}

// The restart data of the text records over a copy of the text; null
// (with error 223) when the parser cannot be made.
static std::unique_ptr<ParseBackParser> BuildParseBack(BookBuilder& builder, bookdb::BookWriter& writer, const uint8_t* text,
                                                       uint32_t length, int32_t codePage, core::TextScanner& copy) {
    std::unique_ptr<ParseBackParser> parser(new (std::nothrow) ParseBackParser(copy));
    if (!parser || !copy.SetBytesInCodePage(codePage, int32_t(length), text)) {
        core::ReportError(kParseBackMemoryError, builder.status);
        return nullptr;
    }
    core::ReportInfo(kParseBackInfo, builder.status);
    parser->Build();
    writer.SetRestartInfo(parser.get());
    return parser;
}

int32_t BuildBook(BookBuilder& builder, const core::String& outputPath, int32_t compression, int32_t documentType,
                  uint16_t value16, int32_t codePage, int32_t imageSizeMode, bool parseBack,
                  bookdb::ImageServices* images) {
    bookdb::BookImageServices ownImages;
    bookdb::ImageServices& imageServices = images ? *images : ownImages;

    // 1-4: the text is closed and the secondary stream appended.
    if (builder.title.IsEmpty()) {
        core::ReportError(kTitleMissingError, builder.status);
        builder.mainStream.Close();
        return 2;
    }
    if (documentType != kDocumentTypeUnclosed) builder.WriteBytes(builder.mainStream, kBodyEnd, 14);
    builder.textDocuments.At(0).end = PositionOf(builder.mainStream);
    const uint32_t mainLength = builder.textDocuments.At(0).end - builder.textDocuments.At(0).start;
    AppendFrameStream(builder);
    if (!builder.mainStream.FlushWrites() && builder.status.lastError == 0) {
        core::ReportFileError(kFileAccessError, builder.status, builder.mainStream);
    }

    // 5: nothing is built from a text that had errors.
    if (builder.status.lastError != 0 || (builder.indexSet && builder.indexSet->Status().lastError != 0)) {
        core::ReportInfo(kFailedInfo, builder.status);
        return 2;
    }

    // 6: links bound to their anchors and patched in.
    builder.ResolveHyperlinks();
    MarkLinkedParts(builder);
    builder.WriteHyperlinks(builder.mainStream);

    // 7: start reading.
    if (!builder.startReading.IsEmpty()) {
        core::ReportInfo(kStartReadingInfo, builder.status);
        bookdb::LinkRecord link;
        FillLinkFromReference(builder, builder.startReading, link);
        const uint32_t position = FindAnchorPosition(builder, link);
        if (position != 0) {
            builder.AddMetadataNumber(position);
        } else {
            core::ReportWarning(kStartReadingWarning, builder.status);
        }
    }

    // 8: the table of contents from the NCX, else from an EPUB 3 package's
    // navigation document.
    if (!builder.ncxPath.IsEmpty()) {
        if (!BuildTableOfContents(builder, codePage)) return 2;
    } else if (!builder.navPath.IsEmpty() && !BuildTableOfContentsFromNav(builder, codePage)) {
        return 2;
    }

    // 9: the page map from the page-map file and the NCX page list, or
    // the navigation document's page list without an NCX.
    bookdb::PageMap pageMap;
    if (!builder.pageMapPath.IsEmpty()) pageMap.AddSource(builder.pageMapPath);
    if (!builder.ncxPath.IsEmpty()) pageMap.AddSource(builder.ncxPath);
    if (!builder.navPath.IsEmpty()) pageMap.AddNavigationSource(builder.navPath);
    const bool pageMapBuilt = pageMap.Build(builder.anchors);

    // 10: patched; no longer needed.
    builder.links.Clear();
    builder.linkTargets.Clear();
    builder.anchors.Clear();
    builder.recordIndexPlaceholders.Clear();

    // 11-12: the writer and the output, never over a file of the book.
    if (OutputIsSource(builder, outputPath)) {
        core::ReportPathError(kOutputIsSourceError, builder.status, outputPath, std::u16string_view());
        return 2;
    }
    bookdb::BookWriter writer;
    writer.SetFirstLayout(builder.sectionFlag != 0);
    writer.SetUnicodeIndex(builder.indexSet && builder.indexSet->HasUnicodeIndexes());
    for (uint32_t i = 0; i < builder.extraStrings.Size(); ++i) writer.AddChildBook(*builder.extraStrings.Get(i));
    writer.SetImageServices(&imageServices);
    if (!writer.CreateOutput(outputPath, uint32_t(compression))) return 2;
    writer.SetTitle(builder.title);
    if (!builder.databaseName.IsEmpty()) writer.SetDatabaseName(builder.databaseName);
    if (builder.frameWords[0] != 0 || builder.frameWords[1] != 0) {
        writer.SetDictionaryLanguages(builder.frameWords[0], builder.frameWords[1]);
    }
    writer.SetTextLength(mainLength);
    writer.SetTextEncoding(uint32_t(documentType), codePage, value16);

    // 13: metadata, text items first, in the order they were added.
    builder.WriteMetadataRecords(writer.Exth());

    // The sources archive is packed while the images are fitted: it reads
    // the same files and touches nothing else of theirs.
    SourcePacking sources(builder.buildContext);

    // 14: cover, images and media.
    if (!builder.imagesOff) {
        AddCover(builder, writer, imageServices);
        AddMediaRecords(builder, writer, imageSizeMode);
        if (!writer.SaveMediaStore()) return Result(builder, writer, 0, false);
    }

    // 15-16: page map and sources (their record once the text records
    // are built).
    writer.AddPageMapRecord(&pageMap, pageMapBuilt);
    writer.SetHeaderFlags(writer.HeaderFlags() | builder.flags);

    // 17: indexes.
    int32_t indexWarning = 0;
    if (builder.indexSet) {
        bookdb::IndexSet& set = *builder.indexSet;
        bookdb::IndexRecordNumbers numbers;
        if (bookdb::BuildIndexes(set, writer, builder.defaultLookupIndex, builder.defaultLookupKey, numbers)) {
            return 2;
        }
        const std::vector<bookdb::IndexSpan> spans = ToVector(set.Spans());
        if (writer.SetIndexPositions(spans.data(), uint32_t(spans.size()))) {
            core::ReportError(kTrailingBytesError, builder.status);
        }
        const std::vector<uint32_t> breaks = ToVector(builder.breakPositions);
        const std::vector<uint8_t> kinds = ToVector(builder.breakKinds);
        const uint32_t breakCount = uint32_t(std::min(breaks.size(), kinds.size()));
        if (writer.SetBreakPositions(breaks.data(), kinds.data(), breakCount)) {
            core::ReportError(kTrailingBytesError, builder.status);
        }
        builder.breakPositions.Clear();
        builder.breakKinds.Clear();
        indexWarning = set.FirstWarning();
        delete builder.indexSet;
        builder.indexSet = nullptr;
    }

    // 18: the text records.
    core::TextScanner parseBackText;
    std::unique_ptr<ParseBackParser> parseBackParser;
    core::MappedFile mapped;
    bool saved = false;
    if (MapMainText(builder, mapped)) {
        // An empty file has no view; the writer still wants an address.
        static const uint8_t kNoText = 0;
        const uint8_t* text = mapped.View() ? mapped.View() : &kNoText;
        const uint32_t length = mapped.ViewSize();
        // The writer's passes drop the pages they leave behind: the text is
        // read again from the file when a later pass comes to it.
        writer.SetTextRelease([&mapped](uint32_t from, uint32_t to) { mapped.ReleasePages(from, to); });
        writer.BuildTextRecords(text, length);
        if (bookdb::BuildContext* context = builder.buildContext) {
            if (!sources.Wait()) {
                // What failed and why, when it is known.
                core::ReportWarning(kSourcesWarning, builder.status,
                                    core::PutPathArgument(context->FailurePath(),
                                                          core::SystemReason(context->FailureError())));
            } else {
                for (const core::String& path : context->LeftOutFiles()) {
                    core::ReportWarning(kLeftOutWarning, builder.status, core::PutMessageArgument(path, 2));
                }
            }
            writer.AddSourcesRecord(context);
        }
        if (writer.Status().lastError != 0) {
            core::ReportInfo(kFailedInfo, builder.status);
            return 2;
        }
        // 19: parser restart data, only when asked for; the parser reads a
        // copy of the text and lives until the book is saved.
        if (parseBack) parseBackParser = BuildParseBack(builder, writer, text, length, codePage, parseBackText);
        // 20: section tables, then the book.
        builder.WriteSectionTables(writer, reinterpret_cast<const char*>(text), length);
        mapped.ReleasePages(0, length);
        if (writer.Status().lastError == 0 && writer.WriteBook(text, length)) {
            core::ReportInfo(kSavingInfo, builder.status);
            saved = writer.SaveOutput();
        }
    }
    return Result(builder, writer, indexWarning, saved);
}

}  // namespace convert
