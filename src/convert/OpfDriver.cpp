// The OPF driver: a book from an unpacked package. The package gives the
// metadata, the language, the cover, the guide and the reading order; every
// spine document is converted into the builder's text, the manifest's images
// and media become records, and the build-book step makes the book.
//
// Every path of the package (hrefs of the manifest, the guide, the metadata,
// and the reader's own lists) passes one place, OpfBuild::Admit, which keeps
// them inside the input root when the caller gives one (an unpacked
// container): a path outside it, by its text or by its real path, is
// refused with warning 96; the builder's input root keeps the files that
// documents name inside it as well.

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>

#include "bookdb/BuildContext.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "convert/BuildBook.h"
#include "convert/BuildDrivers.h"
#include "convert/ConverterMessages.h"
#include "convert/Guide.h"
#include "convert/Landmarks.h"
#include "core/Escaping.h"
#include "core/FileHandle.h"
#include "core/LanguageTags.h"
#include "core/MessageArguments.h"
#include "core/NativePath.h"
#include "core/Stack.h"
#include "core/Storage.h"
#include "core/StringPair.h"
#include "package/OpfPackage.h"
#include "package/PackageSources.h"
#include "platform/FileSystem.h"

namespace convert {
namespace {

constexpr int32_t kParsingFilesInfo = 3;
constexpr int32_t kUnknownLanguageWarning = 82;
constexpr int32_t kNoLanguageError = 213;
constexpr int32_t kOutsidePackageWarning = 96;
constexpr int32_t kLanguageNotRecognizedError = 214;
constexpr int32_t kDefaultDocumentType = 2;
constexpr int32_t kAudioDocumentType = 4;
constexpr uint32_t kAllScriptsFlag = 2;
constexpr uint32_t kStartReferenceFlag = 8;
constexpr uint32_t kTitleReportType = 99;

// The metadata items of the book, in the order they are read.
enum class Occurs { First, Every, SplitAuthors };
struct MetadataItem {
    const char16_t* name;
    bool dc;  // the dc-metadata section, else the x-metadata section
    Occurs occurs;
    uint32_t type;
};
constexpr MetadataItem kMetadataItems[] = {
    {u"Date", true, Occurs::First, 106},
    // 104: the ISBN identifier, read apart.
    {u"Creator", true, Occurs::SplitAuthors, 100},
    {u"Publisher", true, Occurs::First, 101},
    {u"Imprint", false, Occurs::First, 102},
    // 110: the "BASICCode" attributes of the subjects, read apart.
    {u"Subject", true, Occurs::Every, 105},
    {u"Contributor", true, Occurs::First, 108},
    {u"Rights", true, Occurs::First, 109},
    {u"Type", true, Occurs::First, 111},
    {u"Source", true, Occurs::First, 112},
    {u"DictionaryVeryShortName", false, Occurs::First, 200},
    {u"Description", true, Occurs::First, 103},
    {u"Review", false, Occurs::First, 107},
    {u"Adult", false, Occurs::First, 117},
    {u"SRP", false, Occurs::First, 118},
    // 119: the "Currency" attribute of the first "SRP", read apart.
};

// The guide types that name a cover image, in the order they are tested.
constexpr const char16_t* kCoverTypes[] = {
    u"other.ms-coverimage-standard", u"other.ms-coverimage", u"other.ms-thumbimage-standard",
    u"other.ms-thumbimage",          u"other.ms-titleimage-standard", u"other.ms-titleimage",
    u"cover"};

core::String Literal(const char16_t* text) { return core::String(text); }

bool IsCoverType(const core::String& type) {
    for (const char16_t* cover : kCoverTypes)
        if (type.EqualsNoCase(cover)) return true;
    return false;
}

// The locale identifier of a language tag (lower-cased), 0 when unknown.
uint16_t LocaleOf(const core::String& tag) {
    core::String lower(tag);
    lower.ToUtf16();
    lower.ToLowerCase();
    return core::LanguageTagToLocaleId(lower.Length() / 2, lower.Units());
}

uint16_t LocaleOfFirstTwo(const core::String& tag) {
    core::String lower(tag);
    lower.ToUtf16();
    lower.ToLowerCase();
    return lower.Length() / 2 > 2 ? core::LanguageTagToLocaleId(2, lower.Units()) : 0;
}

// The media type tests of the spine pass (ASCII case ignored).
bool IsTextDocumentType(const core::String& mediaType) {
    return mediaType.IsEmpty() ||
           (mediaType.StartsWithNoCase(u"text/") && !mediaType.EqualsNoCase(u"text/asp"));
}

// A spine item whose text the book takes: a text document, XHTML or DTBook.
bool IsSpineTextType(const core::String& mediaType) {
    return IsTextDocumentType(mediaType) || mediaType.EqualsNoCase(u"application/xhtml+xml") ||
           mediaType.EqualsNoCase(u"application/x-dtbook+xml");
}

// A document whose media type says it is markup is converted as HTML
// whatever its file's extension.
bool IsMarkupType(const core::String& mediaType) {
    return mediaType.EqualsNoCase(u"application/xhtml+xml") || mediaType.EqualsNoCase(u"text/html") ||
           mediaType.EqualsNoCase(u"text/x-oeb1-document");
}

class OpfBuild {
public:
    OpfBuild(const core::String& inputPath, const core::String& outputPath, bookdb::BuildContext& context,
             const core::String& inputRoot)
        : inputPath_(inputPath), outputPath_(outputPath), context_(context) {
        if (!inputRoot.IsEmpty()) {
            root_ = inputRoot;
            root_.ToUtf16();
            root_.NormalizePath();
            root_.ToUtf16();
            // The files that documents name are kept inside it too.
            builder_.inputRoot.Set(root_);
        }
    }

    int32_t Run(int32_t compression, int32_t imageSizeMode, bool allScripts, bool rebuild, bool onlyDeps,
                bool utf8Output, bool noDeps, bool allowJpeg, bool parseBack);

private:
    // The href converted to UTF-16 and made absolute against the package
    // file.
    core::String Resolved(const core::String& href) const {
        core::String path(href);
        path.ToUtf16();
        inputPath_.ResolvePath(path, true);
        path.ToUtf16();
        return path;
    }
    // The same, admitted (Admit); false, and the path emptied, when it is
    // refused.
    bool Resolve(const core::String& href, core::String& path, bool required = false) {
        path = Resolved(href);
        if (Admit(path, required)) return true;
        path.MakeEmpty();
        return false;
    }
    // Whether the absolute path may be read: always without an input root,
    // else only inside it (warning 96 otherwise). A file the build cannot go
    // on without (`required`: it stops) is also named in error 7, as one
    // that cannot be read would be.
    bool Admit(const core::String& path, bool required = false) {
        if (root_.IsEmpty()) return true;
        core::String normal(path);
        normal.ToUtf16();
        normal.NormalizePath();
        normal.ToUtf16();
        const int32_t rootUnits = root_.Length() / 2;
        const int32_t units = normal.Length() / 2;
        const bool rootEndsInSeparator = rootUnits > 0 && root_.Units()[rootUnits - 1] == u'/';
        bool inside = units > rootUnits && std::char_traits<char16_t>::compare(normal.Units(), root_.Units(),
                                                                               size_t(rootUnits)) == 0;
        if (inside && !rootEndsInSeparator) inside = normal.Units()[rootUnits] == u'/';
        // By its real path too: a link inside may lead out.
        if (inside) inside = builder_.inputRoot.Admits(normal);
        if (!inside) {
            // The path goes in the file place of the message, not its line.
            core::ReportWarning(kOutsidePackageWarning, builder_.status, core::kNoArgument,
                                core::PutMessageArgument(path, 2));
            if (required) core::ReportPathError(kCoreFileAccessError, builder_.status, path, 0);
        }
        return inside;
    }
    // The next spine item from the cursor, `at` its own cursor; false after
    // the last. Items the package cannot answer are passed over.
    bool NextSpineItem(int32_t& cursor, int32_t& at, core::String& href, core::String& mediaType) {
        while (true) {
            at = cursor;
            href.MakeEmpty();
            mediaType.MakeEmpty();
            if (package_.GetSpineItem(cursor, href, mediaType)) return true;
            if (cursor == at) return false;
        }
    }
    // Whether the output names a file of the package: the package itself,
    // a manifest item, a guide reference, the embedded cover, or a file a
    // build step reads or makes (error 181, naming the output).
    bool OutputIsPackageFile();
    void ReadMetadata();
    bool ReadLanguage();
    // Step 12; a package without a guide takes the landmarks of its
    // navigation document (ReadLandmarks) in its place.
    void ReadGuide();
    void TakeGuideReference(const core::String& title, const core::String& href, const core::String& type,
                            const core::String& onclick);
    // Whether the file of the resolved path (its fragment aside) is one the
    // book's text holds: a text document of the spine or an ASP page
    // (aspPages_, listed before the guide is read).
    bool InBookText(const core::String& path);
    void ReadLandmarks();
    void MoveCoverPageToEnd();
    bool AddAudioStartScript();
    bool BeginBody();
    bool ConvertSpine();
    bool AddMedicalTables();

    core::String root_;
    const core::String& inputPath_;
    const core::String& outputPath_;
    bookdb::BuildContext& context_;
    package::OpfPackage package_;
    BookBuilder builder_;
    int32_t codePage_ = core::kCodePageUtf8;
    int32_t documentType_ = kDefaultDocumentType;
    bool allowJpeg_ = false;
    uint16_t language_ = 0;
    bool hasDictionaryIn_ = false;
    bool hasDictionaryOut_ = false;
    uint16_t dictionaryIn_ = 0;
    uint16_t dictionaryOut_ = 0;
    core::String lookupIndex_;
    core::String lookupKey_;
    bool hasStartReference_ = false;
    core::String coverPage_;
    core::String chosenImage_;
    bool chosenIsJpeg_ = false;
    uintmax_t chosenSize_ = 0;
    core::Storage<core::String> aspPages_{4};
    core::Storage<core::String> resourcePaths_{4};
    core::Storage<core::String> resourceTypes_{4};
    // The first text document, read once for the body start and its
    // conversion.
    LoadedText firstDocument_;
    int32_t firstDocumentCursor_ = -1;
    // InBookText's files, listed on its first call.
    std::unordered_set<std::u16string> textFiles_;
    bool textFilesListed_ = false;
};

// A file path as InBookText compares it: without its fragment, its
// percent escapes decoded, in UTF-16 with ASCII letters in lower case.
std::u16string TextFileKey(const core::String& path) {
    core::String file(path);
    file.ToUtf16();
    const std::u16string units(file.Units() ? file.Units() : u"", size_t(file.Length() / 2));
    const core::String bare(units.substr(0, units.find(u'#')).c_str());
    core::String decoded;
    if (!core::DecodeUrlPath(bare, decoded)) decoded = bare;
    decoded.ToUtf16();
    std::u16string key(decoded.Units() ? decoded.Units() : u"", size_t(decoded.Length() / 2));
    for (char16_t& c : key) {
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 0x20);
    }
    return key;
}

bool OpfBuild::OutputIsPackageFile() {
    const std::string output = core::NativePath(outputPath_);
    // An output that does not exist yet is named only by its own path; each
    // file is looked at once, however many references name it.
    platform::FileIdentity outputFile;
    const bool outputExists = platform::IdentityOf(output, outputFile);
    std::unordered_set<std::string> seen;
    auto names = [&](const core::String& href) {
        if (href.IsEmpty()) return false;
        core::String file(href);
        file.ToUtf16();
        const std::u16string units(file.Units() ? file.Units() : u"", size_t(file.Length() / 2));
        std::string path = core::NativePath(Resolved(core::String(units.substr(0, units.find(u'#')).c_str())));
        if (path == output) return true;
        if (!outputExists || !seen.insert(path).second) return false;
        platform::FileIdentity named;
        return platform::IdentityOf(path, named) && named == outputFile;
    };
    bool found = platform::NameOneFile(core::NativePath(inputPath_), output);
    for (const package::XmlMakeEntry& entry : package_.Engine().Entries()) found = found || names(entry.path);
    core::String id, href, mediaType, title, type, onclick;
    // The counts walk the package, so they are taken once, not per item.
    const int32_t manifestCount = package_.CountManifestItems();
    for (int32_t i = 0; !found && i < manifestCount; ++i) {
        found = package_.GetManifestItem(i, id, href, mediaType) && names(href);
    }
    const int32_t guideCount = package_.CountGuideReferences();
    for (int32_t i = 0; !found && i < guideCount; ++i) {
        found = package_.GetGuideReference(i, title, href, type, onclick) && names(href);
    }
    if (!found && package_.GetMetadataText(Literal(u"EmbeddedCover"), href)) found = names(href);
    if (found) core::ReportPathError(kOutputIsSourceError, builder_.status, outputPath_, std::u16string_view());
    return found;
}

void OpfBuild::ReadMetadata() {
    const core::String dc(u"dc");
    core::String value;
    // The title and the database name.
    if (package_.GetMetadataTextWhere(dc, Literal(u"Title"), value) && !value.IsEmpty()) {
        value.ConvertToCodePage(codePage_);
        builder_.title = value;
        ReportMetadataItem(builder_.status, builder_.title, kTitleReportType);
    }
    value.MakeEmpty();
    if (package_.GetMetadataText(Literal(u"DatabaseName"), value) && !value.IsEmpty()) {
        value.ConvertToCodePage(codePage_);
        builder_.databaseName = value;
    }
    auto readFirst = [&](const MetadataItem& item) {
        core::String text;
        const bool found = item.dc ? package_.GetMetadataTextWhere(dc, Literal(item.name), text)
                                   : package_.GetMetadataText(Literal(item.name), text);
        if (found && !text.IsEmpty()) builder_.AddMetadataText(text, codePage_, item.type);
    };
    for (const MetadataItem& item : kMetadataItems) {
        if (item.type == 100) {
            // Before the authors: the ISBN identifier.
            const core::String scheme(u"scheme");
            const core::String isbn(u"ISBN");
            core::String text;
            if (package_.GetMetadataTextWhere(dc, Literal(u"Identifier"), text, 0, &scheme, &isbn) &&
                !text.IsEmpty()) {
                builder_.AddMetadataText(text, codePage_, 104);
            }
        }
        if (item.type == 105) {
            // Before the subjects: their codes.
            core::String code;
            for (int32_t n = 0; package_.GetMetadataAttribute(dc, Literal(u"Subject"), Literal(u"BASICCode"), code, n);
                 ++n) {
                if (!code.IsEmpty()) builder_.AddMetadataText(code, codePage_, 110);
                code.MakeEmpty();
            }
        }
        if (item.occurs == Occurs::First) {
            readFirst(item);
        } else {
            core::String text;
            for (int32_t n = 0; package_.GetMetadataTextWhere(dc, Literal(item.name), text, n); ++n) {
                if (!text.IsEmpty()) {
                    if (item.occurs == Occurs::SplitAuthors) {
                        builder_.AddAuthors(text, codePage_);
                    } else {
                        builder_.AddMetadataText(text, codePage_, item.type);
                    }
                }
                text.MakeEmpty();
            }
        }
    }
    core::String currency;
    if (package_.GetFirstMetadataAttribute(Literal(u"SRP"), Literal(u"Currency"), currency) && !currency.IsEmpty()) {
        builder_.AddMetadataText(currency, codePage_, 119);
    }

    // Dictionary languages.
    core::String in;
    if (package_.GetMetadataText(Literal(u"DictionaryInLanguage"), in)) {
        hasDictionaryIn_ = true;
        dictionaryIn_ = LocaleOf(in);
        if (dictionaryIn_ == 0) core::ReportWarning(kUnknownLanguageWarning, builder_.status);
    }
    core::String out;
    if (package_.GetMetadataText(Literal(u"DictionaryOutLanguage"), out)) {
        hasDictionaryOut_ = true;
        dictionaryOut_ = LocaleOf(out);
        if (dictionaryOut_ == 0) core::ReportWarning(kUnknownLanguageWarning, builder_.status);
    }
    package_.GetMetadataText(Literal(u"DefaultLookupIndex"), lookupIndex_);
    package_.GetMetadataText(Literal(u"DefaultLookupKey"), lookupKey_);

    // The cover: the metadata's "EmbeddedCover", replaced by a "meta" cover.
    core::String embedded;
    if (package_.GetMetadataText(Literal(u"EmbeddedCover"), embedded) && !embedded.IsEmpty()) {
        core::String path;
        if (Resolve(embedded, path)) builder_.coverPath = path;
    }
    core::String coverId;
    if (package_.GetMetaContent(Literal(u"cover"), coverId) && !coverId.IsEmpty()) {
        core::String href;
        core::String mediaType;
        if (package_.Engine().FindProduct(coverId, href, mediaType) ||
            package_.LookupManifestItem(coverId, href, mediaType)) {
            core::String path;
            if (Resolve(href, path)) builder_.coverPath = path;
        }
    }
    // An EPUB 3 package may name its cover only by the manifest item's
    // "cover-image" property; that still goes before the guide's images.
    core::String href;
    if (builder_.coverPath.IsEmpty() && package_.GetItemWithProperty(u"cover-image", href) && !href.IsEmpty()) {
        core::String path;
        if (Resolve(href, path)) builder_.coverPath = path;
    }
}

bool OpfBuild::ReadLanguage() {
    const core::String dc(u"dc");
    // An "id" names the element, not its language, unless it is itself a
    // known tag: the element's text decides otherwise.
    core::String value;
    core::String id;
    bool found = false;
    if (package_.GetMetadataAttribute(dc, Literal(u"Language"), Literal(u"id"), id, 0) && !id.IsEmpty() &&
        LocaleOf(id) != 0) {
        value = id;
        found = true;
    }
    if (!found) found = package_.GetMetadataTextWhere(dc, Literal(u"Language"), value) && !value.IsEmpty();
    if (!found) {
        core::ReportError(kNoLanguageError, builder_.status);
        return false;
    }
    language_ = LocaleOf(value);
    if (language_ == 0) {
        language_ = LocaleOfFirstTwo(value);
        if (language_ == 0) {
            core::ReportError(kLanguageNotRecognizedError, builder_.status);
            return false;
        }
        core::ReportWarning(kUnknownLanguageWarning, builder_.status);
    }
    if (hasDictionaryIn_) {
        builder_.frameWords[0] = dictionaryIn_;
        builder_.frameWords[1] = hasDictionaryOut_ ? dictionaryOut_ : language_;
        return builder_.CreateIndexSet(codePage_, dictionaryIn_, lookupIndex_, lookupKey_);
    }
    return builder_.CreateIndexSet(codePage_, language_, lookupIndex_, lookupKey_);
}

void OpfBuild::ReadGuide() {
    const int32_t count = package_.CountGuideReferences();
    for (int32_t i = 0; i < count; ++i) {
        core::String title, href, type, onclick;
        if (package_.GetGuideReference(i, title, href, type, onclick)) TakeGuideReference(title, href, type, onclick);
    }
    if (count == 0) ReadLandmarks();
    // Only the guide asks for them: the list goes before the documents are read.
    std::unordered_set<std::u16string>().swap(textFiles_);
    textFilesListed_ = false;
}

void OpfBuild::TakeGuideReference(const core::String& title, const core::String& href, const core::String& type,
                                  const core::String& onclick) {
    core::String path;
    if (!href.IsEmpty() && !Resolve(href, path)) return;
    if (type.EqualsNoCase(u"start")) {
        builder_.flags |= kStartReferenceFlag;
        hasStartReference_ = true;
    }
    if (IsCoverType(type)) {
        core::String extension(path);
        extension.SelectExtension(false);
        const bool jpeg = extension.EqualsNoCase(u"jpg") || extension.EqualsNoCase(u"jpeg");
        const bool image =
            jpeg || extension.EqualsNoCase(u"bmp") || extension.EqualsNoCase(u"gif") || extension.EqualsNoCase(u"png");
        std::string diskPath;
        if (image && !path.IsEmpty() && builder_.ProbeMediaFile(path, &diskPath)) {
            std::error_code error;
            const uintmax_t size = std::filesystem::file_size(diskPath, error);
            const bool larger = !error && size > chosenSize_;
            if (jpeg ? (larger || !chosenIsJpeg_) : (larger && !chosenIsJpeg_)) {
                chosenImage_ = path;
                chosenIsJpeg_ = jpeg;
                chosenSize_ = error ? 0 : size;
            }
        }
        if (type.EqualsNoCase(u"cover")) coverPage_ = path;
        return;
    }
    if (type.EqualsNoCase(u"text")) builder_.SetTextReference(href);
    // A reference to a file outside the book's text could never be bound:
    // it stayed "XXXXXXXXXX" in the guide, with a warning. (EPUB 3 tools
    // name the navigation document, which the spine does not list, as the
    // "toc".)
    if (!path.IsEmpty() && !InBookText(path)) return;
    builder_.AddGuideReference(title, type, path, onclick, codePage_);
}

bool OpfBuild::InBookText(const core::String& path) {
    if (!textFilesListed_) {
        textFilesListed_ = true;
        int32_t cursor = 0, at = 0;
        core::String href, mediaType;
        while (NextSpineItem(cursor, at, href, mediaType)) {
            // Resolved without the warning of a file outside the input
            // root, which the spine's conversion gives.
            if (IsSpineTextType(mediaType)) textFiles_.insert(TextFileKey(Resolved(href)));
        }
        for (uint32_t i = 0; i < aspPages_.Size(); ++i) textFiles_.insert(TextFileKey(*aspPages_.Get(i)));
    }
    return textFiles_.count(TextFileKey(path)) != 0;
}

void OpfBuild::ReadLandmarks() {
    core::String navHref, navPath;
    if (!package_.GetItemWithProperty(u"nav", navHref) || navHref.IsEmpty() || !Resolve(navHref, navPath)) return;
    for (Landmark& landmark : ReadNavigationLandmarks(navPath, codePage_)) {
        // The link names its target from the navigation document's folder.
        core::String& href = landmark.href;
        core::DecodeUrlPath(href, href);
        href.ToUtf16();
        navPath.ResolvePath(href, true);
        TakeGuideReference(landmark.title, href, core::String(landmark.type), core::String());
    }
}

void OpfBuild::MoveCoverPageToEnd() {
    if (coverPage_.IsEmpty()) return;
    const int32_t count = package_.CountManifestItems();
    core::String coverId;
    for (int32_t i = 0; i < count; ++i) {
        core::String id, href, mediaType, path;
        if (!package_.GetManifestItem(i, id, href, mediaType)) continue;
        Resolve(href, path);
        if (path.Compare(coverPage_, false, false) == 0) {
            coverId = id;
            break;
        }
    }
    if (coverId.IsEmpty()) return;
    int32_t cursor = 0;
    core::String href, mediaType, idref, linear;
    while (true) {
        idref.MakeEmpty();
        linear.MakeEmpty();
        const int32_t before = cursor;
        const bool known = package_.GetSpineItem(cursor, href, mediaType, &idref, &linear);
        if (!known && cursor == before) break;
        if (idref.Compare(coverId, false, false) == 0 && linear.EqualsNoCase(u"no")) {
            package_.MoveSpineItemToEnd(coverId);
            return;
        }
    }
}

bool OpfBuild::AddAudioStartScript() {
    if (hasStartReference_ || documentType_ != kAudioDocumentType) return true;
    core::Storage<core::StringPair> entries{4};
    if (!package_.ListSpineAudio(entries)) return true;
    // The markup escaping is left to the guide, which escapes every value.
    core::String script(u"audio.show('");
    script.ToUtf16();
    auto append = [&script](core::String piece) {
        piece.ToUtf16();
        piece.SelectAll();
        core::MakeRoomToAppend(script, piece.Length());
        script.Append(piece);
    };
    for (uint32_t i = 0; i < entries.Size(); ++i) {
        const core::StringPair& entry = *entries.Get(i);
        core::String path, relative;
        if (!Resolve(entry.first, path, true)) return false;
        if (!builder_.MakeBookRelativePath(path, relative)) return false;
        core::String escapedPath, escapedTitle;
        relative.SelectAll();
        core::EscapeWithBackslashes(relative, escapedPath);
        core::String title(entry.second);
        title.SelectAll();
        core::EscapeWithBackslashes(title, escapedTitle);
        if (i > 0) append(Literal(u";"));
        append(Literal(u"$eo="));
        append(escapedPath);
        append(Literal(u"|"));
        append(escapedTitle);
    }
    append(Literal(u"')"));
    script.ConvertToCodePage(codePage_);
    builder_.AddGuideReference(Literal(u" "), Literal(u"start"), core::String(), script, codePage_);
    return true;
}

bool OpfBuild::BeginBody() {
    int32_t cursor = 0, at = 0;
    core::String href, mediaType;
    while (NextSpineItem(cursor, at, href, mediaType)) {
        if (!mediaType.StartsWithNoCase(u"text/") && !mediaType.IsEmpty()) continue;
        if (mediaType.EqualsNoCase(u"text/asp")) continue;
        core::String path;
        if (!Resolve(href, path, true)) return false;
        firstDocumentCursor_ = at;
        return builder_.BeginBodyFromDocument(path, codePage_, &firstDocument_, IsMarkupType(mediaType));
    }
    builder_.BeginTextDocument();
    if (!builder_.WriteHead(builder_.mainStream)) return false;
    return builder_.WriteBytes(builder_.mainStream, "<body>", 6);
}

bool OpfBuild::ConvertSpine() {
    int32_t cursor = 0, at = 0;
    core::String href, mediaType;
    // The paths of the documents converted so far, gone before the book is built.
    std::unordered_set<std::u16string> convertedDocuments;
    while (NextSpineItem(cursor, at, href, mediaType)) {
        core::String path;
        if (!Resolve(href, path, true)) return false;
        if (IsSpineTextType(mediaType)) {
            // Real packages list one document several times under hrefs
            // that differ only in their fragment: its text goes in once.
            path.ToUtf16();
            if (!convertedDocuments.emplace(path.Units() ? path.Units() : u"", size_t(path.Length() / 2)).second) {
                continue;
            }
            LoadedText* earlier = at == firstDocumentCursor_ ? &firstDocument_ : nullptr;
            if (!builder_.AddContentFile(path, codePage_, 0, 1, false, earlier, IsMarkupType(mediaType))) {
                return false;
            }
        } else if (mediaType.EqualsNoCase(u"application/x-pilot") || mediaType.EqualsNoCase(u"application/vnd.palm")) {
            if (builder_.extraStrings.PushBack(path) < 0) return false;
        } else if (mediaType.StartsWithNoCase(u"image/")) {
            if (!builder_.AddImageSpineItem(path, codePage_)) return false;
        } else if (mediaType.EqualsNoCase(u"application/x-dtbncx+xml")) {
            // The table of contents is read by the build-book step.
        } else {
            builder_.AddManifestResource(mediaType, path, allowJpeg_);
        }
    }
    return true;
}

bool OpfBuild::AddMedicalTables() {
    core::String definitionsType, definitionsHref, interactionsType, interactionsHref;
    const uint32_t definitions = package_.FindManifestItemByType(Literal(u"zel-special-medicinteract-definitions"),
                                                                 definitionsType, definitionsHref);
    const uint32_t interactions = package_.FindManifestItemByType(Literal(u"zel-special-medicinteract-interactions"),
                                                                  interactionsType, interactionsHref);
    if (definitions == uint32_t(-1) || interactions == uint32_t(-1)) return true;
    if (definitionsHref.IsEmpty() || interactionsHref.IsEmpty()) return true;
    auto target = [&](uint32_t item, core::String& name) {
        if (package_.GetAttributeValue(item, Literal(u"merge-into-key"), name, true)) return 2;
        if (package_.GetAttributeValue(item, Literal(u"merge-into"), name, true)) return 1;
        name.MakeEmpty();
        return 0;
    };
    core::String definitionsName, interactionsName, definitionsPath, interactionsPath;
    const int32_t definitionsMode = target(definitions, definitionsName);
    const int32_t interactionsMode = target(interactions, interactionsName);
    if (!Resolve(definitionsHref, definitionsPath, true) || !Resolve(interactionsHref, interactionsPath, true))
        return false;
    return builder_.AddMedicalInteractionTables(definitionsPath, definitionsName, definitionsMode, interactionsPath,
                                                interactionsName, interactionsMode);
}

int32_t OpfBuild::Run(int32_t compression, int32_t imageSizeMode, bool allScripts, bool rebuild, bool onlyDeps,
                      bool utf8Output, bool noDeps, bool allowJpeg, bool parseBack) {
    allowJpeg_ = allowJpeg;
    // 1: the package.
    builder_.anchorBase = inputPath_;
    // Long manifests, spines and guides are held as tables, not nodes.
    package_.SetCompactLists(true);
    if (!package_.Open(inputPath_, &context_)) return 2;
    // Before any step or the book writes a file.
    if (OutputIsPackageFile()) return 2;
    // 2: the dependency build; its sources are not collected.
    if (package_.HasBuildSteps()) {
        if (context_.IsEnabled()) {
            context_.DeleteWorkFiles();
            context_.SetEnabled(false);
        }
        if (!noDeps && !package_.RunXmlMake(rebuild)) return 2;
    }
    // "-onlydeps" stops after the dependency build.
    if (onlyDeps) return 0;
    // 4: stylesheets that passed their checksum authorise every script.
    if (package_.IsStylesheetChecked()) allScripts = true;
    // 5: output settings.
    int32_t contentType = -1;
    package_.ReadOutputSettings(&builder_.aspAsScript, &builder_.keepFolders, &contentType, nullptr);
    if (contentType != -1) documentType_ = contentType;
    codePage_ = utf8Output ? core::kCodePageUtf8 : core::kCodePage1252;
    // The package's files become the build's known sources.
    package::RegisterPackageSources(package_, &context_, inputPath_, package_.PackageCodePage());
    // The builder, its streams and its options.
    if (!builder_.Start(allowJpeg)) return 2;
    builder_.mainStream.SetWriteBuffer(1u << 16);
    builder_.frameStream.SetWriteBuffer(1u << 16);
    builder_.buildContext = &context_;
    if (allScripts) builder_.flags |= kAllScriptsFlag;
    builder_.imagesOff = 0;
    // 8-10: metadata, dictionary languages, cover.
    ReadMetadata();
    // The language, without which no book is built.
    if (!ReadLanguage()) return 2;
    // 15 (the ASP pages), before the guide, whose references may name them.
    package_.ListAspPages(aspPages_);
    // 12-14: guide, cover page, cover image. The guide is read once: a
    // long one's table goes before the head takes its references.
    ReadGuide();
    package_.ReleaseGuideList();
    MoveCoverPageToEnd();
    if (builder_.coverPath.IsEmpty() && !chosenImage_.IsEmpty()) builder_.coverPath = chosenImage_;
    // The resources; audio, video or ASP pages make the text record its parts.
    package_.ListResourceFiles(resourcePaths_, resourceTypes_);
    bool recordParts = aspPages_.Size() > 0;
    for (uint32_t i = 0; i < resourceTypes_.Size() && !recordParts; ++i) {
        const core::String& type = *resourceTypes_.Get(i);
        recordParts = type.StartsWithNoCase(u"audio/") || type.StartsWithNoCase(u"video/");
    }
    builder_.recordParts = recordParts ? 1 : 0;
    builder_.baseFolder = inputPath_;
    builder_.baseIsFile = 1;
    // How many documents are converted.
    core::ReportInfo(kParsingFilesInfo, package_.Status(), package_.CountSpineItems() + int32_t(aspPages_.Size()));
    // 17-19: the start script of an audio book, the body start, the spine.
    if (!AddAudioStartScript()) return 2;
    if (!BeginBody()) return 2;
    // The head holds the guide now.
    builder_.guideText = core::String();
    if (!ConvertSpine()) return 2;
    // 20: ASP pages.
    for (uint32_t i = 0; i < aspPages_.Size(); ++i) {
        if (!Admit(*aspPages_.Get(i), true)) return 2;
        if (!builder_.AddContentFile(*aspPages_.Get(i), codePage_, 1, 0, false)) return 2;
    }
    // 21: resources.
    for (uint32_t i = 0; i < resourcePaths_.Size(); ++i) {
        if (!Admit(*resourcePaths_.Get(i))) continue;
        builder_.AddManifestResource(*resourceTypes_.Get(i), *resourcePaths_.Get(i), allowJpeg);
    }
    // The drug tables the manifest names.
    if (!AddMedicalTables()) return 2;
    // The table of contents (NCX, else the navigation document) and the page map.
    core::String href;
    if (package_.GetSpineAttributeItem(Literal(u"toc"), href) && !href.IsEmpty()) {
        Resolve(href, builder_.ncxPath);
    } else {
        // An EPUB 3 package may name no NCX: its navigation document then
        // gives the table of contents.
        href.MakeEmpty();
        if (package_.GetItemWithProperty(u"nav", href) && !href.IsEmpty()) Resolve(href, builder_.navPath);
    }
    href.MakeEmpty();
    if (package_.GetSpineAttributeItem(Literal(u"page-map"), href) && !href.IsEmpty()) {
        Resolve(href, builder_.pageMapPath);
    }
    // 24. The build engine's errors and warnings that did not stop the
    // build count as the build-book step counts its own. The package is
    // asked nothing more: its lists and tree are let go before the book is
    // made.
    const core::ReportStatus engine = package_.Engine().Status();
    package_.Reset();
    const int32_t result = BuildBook(builder_, outputPath_, compression, documentType_, language_, codePage_,
                                     imageSizeMode, parseBack);
    if (engine.lastError != 0) return 2;
    if (engine.lastWarning != 0 && engine.lastWarning != core::kEndOfTextWarning) return std::max(result, 1);
    return result;
}

}  // namespace

int32_t BuildFromOpf(const core::String& inputPath, const core::String& outputPath, bookdb::BuildContext& context,
                     int32_t compression, int32_t imageSizeMode, bool allScripts, bool rebuild, bool onlyDeps,
                     bool utf8Output, bool noDeps, bool allowJpeg, bool parseBack) {
    OpfBuild build(inputPath, outputPath, context, core::String());
    return build.Run(compression, imageSizeMode, allScripts, rebuild, onlyDeps, utf8Output, noDeps, allowJpeg,
                     parseBack);
}

int32_t BuildFromOpfWithin(const core::String& inputRoot, const core::String& inputPath,
                           const core::String& outputPath, bookdb::BuildContext& context, int32_t compression,
                           int32_t imageSizeMode, bool allScripts, bool rebuild, bool onlyDeps, bool utf8Output,
                           bool noDeps, bool allowJpeg, bool parseBack) {
    OpfBuild build(inputPath, outputPath, context, inputRoot);
    return build.Run(compression, imageSizeMode, allScripts, rebuild, onlyDeps, utf8Output, noDeps, allowJpeg,
                     parseBack);
}

}  // namespace convert
