/*
 * Collects a book's text in two temporary streams, one for the main text and one for frame
 * documents and ASP pages, and notes while writing where parts, text documents, anchors, breaks
 * and placeholders fall. Start must succeed before anything is written, as it empties the lists
 * and opens both streams. A content file goes through a BookDocument, which converts its encoding
 * and then writes back through this builder, so positions in the records are stream offsets read
 * just before or after a write. Most steps answer true for success, but AddBreakPosition answers
 * true for failure.
 */
#include "convert/BookBuilder.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "bookdb/BuildContext.h"
#include "bookdb/IndexSet.h"
#include "convert/BookDocument.h"
#include "convert/ConverterMessages.h"
#include "convert/SectionBookkeeping.h"
#include "core/Escaping.h"
#include "core/Folders.h"
#include "core/MessageArguments.h"
#include "core/TempNames.h"
#include "core/TextScanner.h"
#include "markup/XmlWriter.h"

namespace convert {

namespace {

// The tag is 16 bytes long without its terminator, and both places that write it pass 16 as a
// literal, so a change here has to be made there too.
constexpr char kPageBreak[] = "<zel:pagebreak/>";

// The file name of a path (after its last "/" or "\") as a one-off message
// argument.
int32_t FileNameArgument(const core::String& path) {
    // Works on a copy, because cropping to the selected range discards the folder part. For
    // "a/b/c.htm" the argument is "c.htm"; for "a/b/" nothing follows the last separator, so the
    // whole path is shown instead of an empty name.
    core::String name(path);
    name.SelectAroundLast('/', '\\', true, false, -1);
    name.CropToRange();
    return core::PutMessageArgument(name.IsEmpty() ? path : name, 2);
}

// No error, or one of the parser's own (19 to 32), which a content file
// survives.
bool IsToleratedError(int32_t error) { return error == 0 || (error >= 19 && error <= 32); }

}  // namespace

FormRecord& FormRecord::operator=(const FormRecord& other) {
    // Without this test a self-assignment would empty the controls, since the list is cleared
    // before it is filled from the other record.
    if (this == &other) return *this;
    // Copies the base record's fields through its own assignment; a field added to FormRecord
    // itself must be added to the list below by hand.
    static_cast<bookdb::LinkRecord&>(*this) = other;
    endPosition = other.endPosition;
    autoSubmit = other.autoSubmit;
    persistent = other.persistent;
    name = other.name;
    action = other.action;
    method = other.method;
    enctype = other.enctype;
    onsubmit = other.onsubmit;
    controls.Clear();
    controls.Assign(other.controls);
    return *this;
}

void FormRecord::Reset() {
    for (core::String* s : {&name, &action, &method, &enctype, &onsubmit}) s->Clear();
    controls.Clear();
    // Positions go to 0xFFFFFFFF and not to 0, because 0 is a real offset, the first byte of a
    // stream.
    SetTextPosition(0xFFFFFFFF);
    endPosition = 0xFFFFFFFF;
    autoSubmit = persistent = 0;
}

uint32_t ImageResolver::ResolveImage(const core::String& path) {
    // With images off nothing is stored, so an index here would point at a
    // record the book never gets (and count or collect a file it never uses).
    if (builder_.imagesOff) return 0xFFFF;
    // Stays negative unless the registration fills it in. The caller gets 0xFFFF for images turned
    // off, for a refused file and for a missing index alike, and cannot tell these cases apart.
    int32_t mediaIndex = -1;
    const core::String noType;
    if (!builder_.RegisterMediaFile(path, noType, mediaIndex, false, builder_.allowJpeg != 0, 0, 0,
                                    bookdb::kMediaKindImage, kMediaRequestMustExist) ||
        mediaIndex < 0) {
        return 0xFFFF;
    }
    return uint32_t(mediaIndex);
}

BookBuilder::BookBuilder() {
    // A failure is not reported here: the name stays empty, and OpenStreams tries again at a point
    // where it can answer false. The resolver may likewise be null when memory runs out.
    core::MakeTempFileName(nullptr, mainStreamPath);
    core::MakeTempFileName(nullptr, frameStreamPath);
    imageResolver = new (std::nothrow) ImageResolver(*this);
}

BookBuilder::~BookBuilder() {
    // The streams are closed before their files are deleted, since deleting a file that is still
    // open can fail on Windows. An empty path means that no file was named, so there is nothing to
    // delete.
    mainStream.Close();
    frameStream.Close();
    if (!mainStreamPath.IsEmpty()) core::DeletePath(mainStreamPath);
    if (!frameStreamPath.IsEmpty()) core::DeletePath(frameStreamPath);
    if (!dataUrlFolder.IsEmpty()) core::DeletePath(dataUrlFolder);
    delete indexSet;
    delete imageResolver;
}

bool BookBuilder::Start(bool allowJpegOption) {
    allowJpeg = allowJpegOption ? 1 : 0;
    links.Clear();
    linkTargets.Clear();
    anchors.Clear();
    mediaFiles.Clear();
    mediaCounter = 0;  // media indexes are positions in mediaFiles
    recordIndexPlaceholders.Clear();
    parts.Clear();
    textDocuments.Reset();
    // The current section state belongs to the part being written, so it goes when the parts are
    // cleared, just as BeginPart drops it for each new part.
    sectionTree = nullptr;
    openSections.Clear();
    return OpenStreams();
}

bool BookBuilder::OpenStreams() {
    const std::pair<core::String*, core::FileHandle*> streams[] = {{&mainStreamPath, &mainStream},
                                                                    {&frameStreamPath, &frameStream}};
    // Stops at the first failure. If the frame stream fails, the main stream is already open and
    // stays so until the destructor closes it.
    for (const auto& [path, stream] : streams) {
        // A name the constructor could not make is asked for once more, so
        // that the message can name the folder and say why.
        if (path->IsEmpty() && !core::MakeTempFileName(nullptr, *path)) {
            core::ReportPathError(kTempFileError, status, core::TempFolderPath(), errno);
            return false;
        }
        if (!stream->Open(*path, core::kFlagsReadWriteShared)) {
            core::ReportFileError(kTempFileError, status, *stream);
            return false;
        }
    }
    return true;
}

int64_t BookBuilder::StreamPosition(core::FileHandle& stream) {
    // A seek of 0 bytes from the current place moves nothing and yields the offset. The unsigned
    // result is widened to 64 bits so that an offset of 2 GiB or more stays positive and only -1
    // means failure. Several callers put 0 in place of -1, while the placeholder writers give up.
    const uint32_t position = stream.Seek(0, core::kFileCurrent);
    return position == core::kInvalidFilePosition ? -1 : int64_t(position);
}

bool BookBuilder::WriteBytes(core::FileHandle& stream, const void* bytes, uint32_t count) {
    // An empty text may come with a null buffer, so a count of 0 succeeds without touching the
    // stream. Otherwise a short write counts as a failure, even though part of the bytes may
    // already be in the file.
    if (count == 0) return true;
    if (stream.Write(bytes, count) == count) return true;
    core::ReportFileError(kFileAccessError, status, stream);
    return false;
}

namespace {

// References of the guide parsed at a time: a tree of the whole guide of a
// large package cost kilobytes a reference.
constexpr int32_t kGuideBatch = 512;
// Below this many written bytes the guide's text stays whole.
constexpr int32_t kGuideKeptBytes = 1 << 20;

// The end of the batch of guide references that begins at start: before
// the kGuideBatch-th "<reference" after it, or the end of the text. The
// values inside the references are escaped, so "<" opens the next one.
int32_t GuideBatchEnd(const core::String& guide, int32_t start) {
    const char* bytes = guide.Buffer();
    const int32_t length = guide.Length();
    int32_t seen = 0;
    // Begins one byte after start, so the "<" that opens the batch is not counted. With 1000
    // references from start on, the 512th "<" after it opens reference 513: the first batch holds
    // 512 references and the second the other 488.
    for (int32_t at = start + 1; at < length; ++at) {
        if (bytes[at] == '<' && ++seen == kGuideBatch) return at;
    }
    return length;
}

}  // namespace

bool BookBuilder::WriteHead(core::FileHandle& stream) {
    bool ok = WriteBytes(stream, "<html><head>", 12) && WriteBytes(stream, "<guide>", 7);
    if (ok && !guideText.IsEmpty()) {
        // The guide items pass the same handlers as content.
        BookDocument guide(*this);
        // One document and one writer serve all the batches, so the output runs on as if the guide
        // had been parsed in one piece.
        markup::XmlWriter writer(&guide.Status(), &stream, core::String(), guideText.CodePage(),
                                 kBookWriterOptions);
        writer.SetAtSpace(false);
        // Only Windows-1252 and UTF-8 guides (the drivers' two) are cut:
        // there a "<" byte is always the character.
        const bool batched =
            guideText.CodePage() == core::kCodePage1252 || guideText.CodePage() == core::kCodePageUtf8;
        int32_t line = 1;
        bool firstBatch = true;
        for (int32_t start = 0; start < guideText.Length() && ok; firstBatch = false) {
            const int32_t end = batched ? GuideBatchEnd(guideText, start) : guideText.Length();
            core::TextScanner text;
            if (firstBatch && end == guideText.Length()) {
                text = guideText;
            } else {
                core::String batch;
                batch.SetBytesInCodePage(guideText.CodePage(), end - start, guideText.Buffer() + start);
                batch.SelectAll();
                text = batch;
            }
            text.Rewind();
            // Drops the tree of the previous batch, which is already written; otherwise the nodes
            // would pile up and WriteNode would start again from old ones.
            if (!firstBatch) guide.ClearNodes();
            guide.BeginParse(markup::kParseFull);
            // Each parse sees only its own batch, so the line count is handed from one to the next
            // to keep line numbers relative to the whole guide.
            guide.SetLineCounter(line);
            guide.Parse(text);
            line = guide.LineCounter();
            guide.WriteNode(writer, 0, false);
            // Errors in the guide's text do not stop the head, but any other error ends the loop,
            // and then the closing tags are not written either.
            ok = guide.Status().lastError == 0 || guide.Status().lastError == kTextHasErrorsCode;
            start = end;
            // The head is written once: the written part of a long guide is
            // let go as the batches go, the rest copied down whenever it is
            // less than what was written (so each byte is copied about once).
            if (batched && start > kGuideKeptBytes && start > guideText.Length() - start) {
                core::String rest;
                rest.SetBytesInCodePage(guideText.CodePage(), guideText.Length() - start, guideText.Buffer() + start);
                rest.SelectAll();
                guideText = std::move(rest);
                start = 0;
            }
        }
    }
    return ok && WriteBytes(stream, "</guide>", 8) && WriteBytes(stream, "</head>", 7);
}

void BookBuilder::ResetTextDocument(TextDocument& text) {
    text.status.Clear();
    text.fileName.Clear();
    text.start = 0;
    text.end = 0;
}

core::String& BookBuilder::BeginTextDocument() {
    // Reuses the last entry, or entry 0 when there is none yet. The caller gets a reference to the
    // cleared name and fills it in.
    const uint32_t last = textDocuments.Count() == 0 ? 0 : textDocuments.Count() - 1;
    TextDocument& text = textDocuments.At(last);
    ResetTextDocument(text);
    text.index = int32_t(last);
    return text.fileName;
}

// Opens a part at the current end of the main stream. It has to run before the part's text is
// written, since both the part's start and the file's anchor are taken from the stream position.
void BookBuilder::BeginPart(const core::String& path) {
    if (!path.IsEmpty()) core::ReportInfo(kParsingFileInfo, status, FileNameArgument(path));
    ++partCount;
    // The part starts where its text will: the section bookkeeping and the
    // linked-part search compare anchor positions with it.
    const int64_t partStart = StreamPosition(mainStream);
    // When no slot can be had, the part goes without a record, but the section state is still
    // reset and the anchor still added.
    PartRecord* part = parts.AppendSlot();
    if (part) {
        ResetPartTree(part->tree);
        part->start = partStart < 0 ? 0 : uint32_t(partStart);
        part->frame = 0;
        part->linkTarget = 0;
    }
    sectionTree = nullptr;
    sectionCount = -1;
    openSections.Clear();
    if (path.IsEmpty()) return;
    core::String file(path);
    // The anchor stands for the whole file, so the fragment is cut off and the anchor name is left
    // empty. It lies at the part's start, as nothing has been written since then.
    file.RemoveFragment();
    file.ToUtf16();
    const int64_t position = StreamPosition(mainStream);
    AddNamedAnchor(file, core::String(), position < 0 ? 0 : uint32_t(position));
}

// Finds the entry of a path or adds one. Entry 0 is the main text and is never given as a match,
// so on an empty list the first path gets index 1. An empty path matches nothing and gets a new
// entry each time. Null means that the list could not grow.
TextDocument* BookBuilder::FindTextDocument(const core::String& path, bool& created) {
    created = false;
    if (textDocuments.Count() == 0) textDocuments.At(0);  // the main text
    if (!path.IsEmpty()) {
        for (uint32_t i = 1; i < textDocuments.Count(); ++i) {
            TextDocument& text = textDocuments.At(i);
            if (text.fileName.Compare(path, false, false) == 0) return &text;
        }
    }
    TextDocument fresh;
    fresh.index = int32_t(textDocuments.Count());
    fresh.fileName = path;
    const uint32_t before = textDocuments.Count();
    textDocuments.At(before) = fresh;
    // The count is the only sign that At really added an entry; if it has not risen by one, the
    // reference cannot be taken for the new document.
    if (textDocuments.Count() != before + 1) return nullptr;
    created = true;
    return &textDocuments.At(before);
}

bool BookBuilder::AddContentFile(const core::String& path, int32_t codePage, int32_t mode, int32_t /*further*/,
                                 bool pageBreak, LoadedText* earlier, bool markup) {
    // Converts one file in a fixed order: load and re-encode, open the part, write by kind, add
    // the page break, register the range. The document's kind is read only after the encoding
    // step.
    BookDocument document(*this);
    document.markupByMediaType = markup;
    const int64_t startPosition = StreamPosition(mainStream);
    const uint32_t start = startPosition < 0 ? 0 : uint32_t(startPosition);
    core::TextScanner text;
    int32_t detected = -1;
    // A file that cannot be loaded or re-encoded is not converted.
    bool ok = document.ConvertEncoding(path, text, &detected, codePage, earlier);
    const int32_t kind = document.documentKind;
    // An ASP page opens no part, because its text goes to the frame stream and takes no room in
    // the main one.
    if (ok && kind != kDocumentAsp) BeginPart(path);
    int32_t aspPart = 0;
    bool hadBody = false;
    if (ok) {
        switch (kind) {
            case kDocumentText:
                ok = WriteBytes(mainStream, text.Buffer(), uint32_t(text.Length()));
                break;
            case kDocumentAsp:
                ok = AddAspScript(path, document, text, aspPart);
                break;
            default: {
                if (buildContext) buildContext->BeginDocument(bookdb::kSourceKindByExtension, text, detected, path);
                // The build context is told of the end of the document whether or not this
                // succeeds, so each BeginDocument is paired with an EndDocument.
                hadBody = document.CollectStyles(text, mainStream, detected, buildContext, mode != 0);
                if (buildContext) buildContext->EndDocument(path);
                ok = hadBody;
                break;
            }
        }
    }
    if (!IsToleratedError(document.Status().lastError)) ok = false;
    // Only a document that went through CollectStyles successfully gets a break; plain text and
    // ASP pages leave hadBody false. The break is written even if a parser error has just made the
    // result false.
    if (hadBody && pageBreak && !WriteBytes(mainStream, kPageBreak, 16)) ok = false;
    if (ok && recordParts) {
        const int64_t endPosition = StreamPosition(mainStream);
        bookdb::LinkRecord record;
        // The words hold kind, text document index, start and end. A document whose text and page
        // break fill bytes 1000 to 5000 gets 1000 and 5000. An ASP page has no range in the main
        // stream, so it gets 0 and 0xFFFFFFFF, and its real range is kept in its text document
        // entry.
        record.words[0] = kind == kDocumentAsp ? (aspAsScript ? 3 : 2) : uint32_t(kind);
        record.words[1] = kind == kDocumentAsp ? uint32_t(aspPart) : 0;
        record.words[2] = kind == kDocumentAsp ? 0 : start;
        record.words[3] = kind == kDocumentAsp ? 0xFFFFFFFF : uint32_t(endPosition < 0 ? 0 : endPosition);
        record.SetTextPosition(record.words[2]);
        record.fileName = path;
        RegisterAnchor(path, record);
    }
    return ok;
}

bool BookBuilder::AddAspScript(const core::String& path, BookDocument& document, core::TextScanner& text,
                               int32_t& partNumber) {
    bool created = false;
    TextDocument* entry = FindTextDocument(path, created);
    if (!entry) return false;
    // A page already in the list is not converted a second time. The status tested is the
    // builder's own, so an error already recorded there makes the answer false here and at the
    // end.
    if (!created) return status.lastError == 0;
    partNumber = entry->index;
    core::String shown(path);
    if (!baseFolder.IsEmpty()) shown.MakeRelativePath(baseFolder, baseIsFile != 0);
    core::ReportInfo(kParsingFileInfo, status, core::PutMessageArgument(shown, 2));
    const int64_t start = StreamPosition(frameStream);
    const bool converted = document.ConvertAspPage(text, frameStream, aspAsScript != 0, status);
    const int64_t end = StreamPosition(frameStream);
    // The entry is looked up again by its index, which stays right even if the list has grown
    // during the conversion.
    TextDocument& written = textDocuments.At(uint32_t(partNumber));
    written.start = start < 0 ? 0 : uint32_t(start);
    written.end = end < 0 ? 0 : uint32_t(end);
    return converted && status.lastError == 0;
}

std::string BuildFrameBodyStartTag(const SlaveFrameRecord& frame) {
    std::string tag = "<body ";
    const std::pair<const char*, const core::String*> margins[] = {{"topmargin", &frame.topMargin},
                                                                   {"leftmargin", &frame.leftMargin},
                                                                   {"rightmargin", &frame.rightMargin},
                                                                   {"bottommargin", &frame.bottomMargin}};
    for (const auto& [name, value] : margins) {
        // A margin that is not set gets no attribute at all. A top margin of 5 and a left margin
        // of 0 give topmargin="5" leftmargin="0", as "0" is text and not empty.
        if (value->IsEmpty()) continue;
        core::String utf8(*value);
        utf8.ConvertToCodePage(core::kCodePageUtf8);
        tag += name;
        tag += "=\"";
        tag.append(utf8.Buffer() ? utf8.Buffer() : "", size_t(utf8.Length()));
        tag += "\" ";
    }
    return tag + ">";
}

bool BookBuilder::AddFrameFile(SlaveFrameRecord& frame) {
    bool created = false;
    // An external frame is found by its path, so several frames showing the same file share one
    // converted text. An inline frame passes an empty path and always gets an entry of its own.
    TextDocument* entry = FindTextDocument(frame.external ? frame.contentPath : core::String(), created);
    if (!entry) return false;
    const int32_t index = entry->index;
    bool ok = true;
    if (created) {
        const int64_t start = StreamPosition(frameStream);
        // Known while the frame converts: positions of its text (global
        // script functions) are taken relative to it.
        textDocuments.At(uint32_t(index)).start = start < 0 ? 0 : uint32_t(start);
        if (frame.external) {
            core::ReportInfo(kParsingFileInfo, status, FileNameArgument(frame.contentPath));
            BookDocument document(*this);
            document.topLevel = 0;
            core::TextScanner text;
            int32_t detected = -1;
            // The frame's text goes into the stream in the book's code page.
            const int32_t target = indexSet ? indexSet->CodePage() : -1;
            ok = document.ConvertEncoding(frame.contentPath, text, &detected, target) &&
                 document.CollectStyles(text, frameStream, detected, buildContext, true) &&
                 WriteBytes(frameStream, "</body>", 7);
            // As for a content file, only the parser's own errors are tolerated.
            if (!IsToleratedError(document.Status().lastError)) ok = false;
            ++partCount;
        } else if (frame.document) {
            BookDocument& document = *frame.document;
            const std::string open = BuildFrameBodyStartTag(frame);
            core::String openTag(open.c_str(), core::kCodePageUtf8);
            core::String closeTag("</body>", core::kCodePageUtf8);
            // The tags are built in UTF-8 but must match the bytes of the children written between
            // them, so they take the code page of the frame node's text.
            const int32_t streamCodePage = document.NodeAt(frame.node).text.CodePage();
            if (streamCodePage != core::kCodePageUtf8 && streamCodePage != core::kCodePageUnset) {
                openTag.ConvertToCodePage(streamCodePage);
                closeTag.ConvertToCodePage(streamCodePage);
            }
            // The document belongs to the caller and is still in use, so its top-level flag is put
            // back after the children are written.
            const uint8_t wasTopLevel = document.topLevel;
            ok = WriteBytes(frameStream, openTag.Buffer(), uint32_t(openTag.Length()));
            // Only what the frame's content records counts against it.
            const int32_t earlierError = document.Status().lastError;
            document.Status().lastError = 0;
            document.topLevel = 0;
            document.WriteNodeChildren(frame.node, frameStream);
            document.topLevel = wasTopLevel;
            const int32_t frameError = document.Status().lastError;
            // An earlier error comes back only if the frame added none. With 20 before and 0 from
            // the frame, 20 is restored; with 25 from the frame, 25 stays and is still tolerated.
            if (frameError == 0) document.Status().lastError = earlierError;
            if (!IsToleratedError(frameError)) ok = false;
            // The write stands before "&& ok" so that the body is closed even when the children
            // failed.
            ok = WriteBytes(frameStream, closeTag.Buffer(), uint32_t(closeTag.Length())) && ok;
            // The children must not reach the main stream as well.
            MarkChildrenSkipped(frame.node, document);
        }
        const int64_t end = StreamPosition(frameStream);
        TextDocument& written = textDocuments.At(uint32_t(index));
        written.start = start < 0 ? 0 : uint32_t(start);
        written.end = end < 0 ? 0 : uint32_t(end);
    }
    // The section is added even if the conversion failed or the text was there before; the failure
    // only shows in the result.
    return AddFrameSection(index, frame) && ok;
}

// Turns an image in the spine into a small page with one centred picture and sends it through the
// same path as a content document.
bool BookBuilder::AddImageSpineItem(const core::String& imagePath, int32_t codePage) {
    core::String escaped;
    core::ConvertUrlEscapes(imagePath, escaped, true);
    escaped.ConvertToCodePage(1252);
    core::TextScanner text;
    text.SetBytesInCodePage(1252, 0, "");
    const char head[] = "<html><body><p align=\"center\"><img src=\"";
    const char tail[] = "\"></p></body></html>";
    bool ok = text.AppendBytes(1252, head, int32_t(sizeof head - 1)) && text.AppendUnconverted(escaped) &&
              text.AppendBytes(1252, tail, int32_t(sizeof tail - 1));
    text.SelectAll();
    // The page is put together in Windows-1252 first. Another code page is converted to as a
    // whole; 1252 and -1 both keep 1252 and go through the reference conversion.
    if (ok && codePage != 1252 && codePage != -1) {
        ok = text.ConvertToCodePage(codePage);
    } else if (ok) {
        core::ToCp1252WithReferences(text);
    }
    if (!ok || text.LastError() != 0) {
        core::ReportError(kEncodingConversionError, status);
        return false;
    }
    text.Rewind();
    // Comes after the conversion, so an image whose page cannot be encoded leaves no part behind.
    BeginPart(imagePath);
    BookDocument document(*this);
    // ConvertEncoding is not run for this made-up page, so the name and kind are set by hand.
    document.fileName = imagePath;
    document.documentKind = kDocumentHtml;
    ok = document.CollectStyles(text, mainStream, text.CodePage(), buildContext, false);
    return WriteBytes(mainStream, kPageBreak, 16) && ok;
}

bool BookBuilder::CreateIndexSet(int32_t codePage, int32_t language, const core::String& lookupIndex,
                                 const core::String& lookupKey) {
    // Replaces an earlier set, so pointers to it must not be kept across this call. If the
    // allocation fails, indexSet is null, which AddFrameFile allows for.
    delete indexSet;
    defaultLookupIndex = lookupIndex;
    defaultLookupKey = lookupKey;
    indexSet = new (std::nothrow) bookdb::IndexSet(codePage, language);
    return indexSet != nullptr;
}

bool BookBuilder::AddBreakPosition(uint32_t position, uint8_t kind) {
    // Positions and kinds are parallel lists, matched by index. If the kind cannot be stored, the
    // position just added is taken off again, so both keep the same length.
    if (breakPositions.PushBack(position) < 0) return true;
    if (breakKinds.PushBack(kind) < 0) {
        breakPositions.SetSize(breakPositions.Size() - 1);
        return true;
    }
    return false;
}

int32_t BookBuilder::WriteLinkPlaceholder(core::FileHandle& stream) {
    const int64_t position = StreamPosition(stream);
    if (position < 0 || !WriteBytes(stream, kLinkPlaceholder, sizeof kLinkPlaceholder - 1)) return -1;
    // The answer is an offset inside the placeholder, not its start: one written at 1000 gives
    // 1009. It is -1 when the position is unknown or the write fails.
    return int32_t(position + 9);
}

int32_t BookBuilder::WriteRecordIndexPlaceholder(core::FileHandle& stream, const char* placeholder,
                                                 int32_t mediaIndex, bool inMainText) {
    const int64_t position = StreamPosition(stream);
    const uint32_t length = uint32_t(std::strlen(placeholder));
    if (position < 0 || !WriteBytes(stream, placeholder, length)) return -1;
    RecordIndexPlaceholder record;
    record.mediaIndex = mediaIndex;
    // The placeholder must contain an "X", as the first one sets the recorded position. With
    // "rec=XXXX" written at 200, the record and the answer both hold 204.
    record.position = uint32_t(position) + uint32_t(std::strchr(placeholder, 'X') - placeholder);
    record.inMainText = inMainText ? 1 : 0;
    recordIndexPlaceholders.PushBack(record);
    return int32_t(record.position);
}

}  // namespace convert
