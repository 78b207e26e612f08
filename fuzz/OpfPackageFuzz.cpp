// Arbitrary bytes as a package file: opens it, asks every question of the
// reader, reads the output settings and registers its sources, and checks
// that every call ends and that walks stay inside what they count. The
// package lies in a private folder beside a few files it may name, so that
// registration and path resolution find real files.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "bookdb/BuildContext.h"
#include "core/Storage.h"
#include "core/String.h"
#include "core/StringPair.h"
#include "markup/XmlParser.h"
#include "package/OpfPackage.h"
#include "package/PackageSources.h"

namespace {

using fuzz_support::Check;

// The folder of the package, made once and removed at exit.
class Folder : public fuzz_support::Scratch {
public:
    Folder() : Scratch("qp_opf_fuzz") {
        for (const char* name : {"a.html", "b.png", "c.css", "d.mp3", "C++.xhtml", "e f.jpg"})
            std::ofstream(Root() + "/" + name, std::ios::binary) << "x";
        std::filesystem::create_directory(Root() + "/sub");
        std::ofstream(Root() + "/sub/g.gif", std::ios::binary) << "x";
    }
};

core::String Wide(const std::string& ascii) {
    std::u16string units(ascii.begin(), ascii.end());
    return core::String(units.c_str());
}

void AskEverything(package::OpfPackage& package) {
    const core::String dc(u"dc"), none;
    core::String out, href, mediaType, id, idref, linear, title, type, onclick;
    for (const char16_t* name : {u"Title", u"Language", u"Creator", u"Identifier", u"DatabaseName", u"EmbeddedCover"}) {
        const core::String element(name);
        for (int32_t i = 0; i < 4 && package.GetMetadataTextWhere(dc, element, out, i); ++i) {
        }
        package.GetMetadataText(element, out);
    }
    const core::String scheme(u"scheme"), isbn(u"ISBN"), subject(u"Subject"), code(u"BASICCode");
    package.GetMetadataTextWhere(dc, core::String(u"Identifier"), out, 0, &scheme, &isbn);
    package.GetMetadataTextWhere(dc, core::String(u"Identifier"), out, 0, &scheme, nullptr);
    for (int32_t i = 0; i < 4 && package.GetMetadataAttribute(dc, subject, code, out, i); ++i) {
    }
    package.GetFirstMetadataAttribute(core::String(u"SRP"), core::String(u"Currency"), out);
    package.GetMetaContent(core::String(u"cover"), out);

    uint8_t aspAsBinary = 0, keepFolders = 0;
    int32_t contentType = 0;
    package::AudioOutputSettings audio;
    package.ReadOutputSettings(&aspAsBinary, &keepFolders, &contentType, &audio);

    const int32_t references = package.CountGuideReferences();
    Check(references >= 0);
    for (int32_t i = 0; i < references; ++i) Check(package.GetGuideReference(i, title, href, type, onclick));
    Check(!package.GetGuideReference(references, title, href, type, onclick));

    const int32_t spineItems = package.CountSpineItems();
    int32_t cursor = 0, visited = 0;
    while (visited <= spineItems && package.GetSpineItem(cursor, href, mediaType, &idref, &linear)) ++visited;
    Check(visited <= spineItems);
    package.GetTocItem(href);
    package.GetPageMapItem(href);
    core::Storage<core::StringPair> audioItems;
    package.ListSpineAudio(audioItems);
    Check(int32_t(audioItems.Size()) <= spineItems);

    const int32_t items = package.CountManifestItems();
    Check(items >= 0);
    for (int32_t i = 0; i < items; ++i) {
        Check(package.GetManifestItem(i, id, href, mediaType));
        package.LookupManifestItem(id, href, mediaType);
        package.FindManifestNode(id);
    }
    Check(!package.GetManifestItem(items, id, href, mediaType));
    package.FindManifestItemByType(core::String(u"zel-special-medicinteract-definitions"), mediaType, href);
    core::Storage<core::String> paths, mediaTypes, pages;
    Check(package.ListResourceFiles(paths, mediaTypes));
    Check(paths.Size() == mediaTypes.Size() && int32_t(paths.Size()) <= items);
    Check(package.ListAspPages(pages));

    if (idref.Length() > 0) package.MoveSpineItemToEnd(idref);
    package.CheckSpineIds();
    // Running build steps is not built yet and fails cleanly.
    if (!package.HasBuildSteps()) Check(package.RunXmlMake(false));
}

// The bytes, code page and kind of a String's range, for comparing answers.
std::string Key(const core::String& text) {
    const int32_t start = std::max(text.RangeStart(), 0);
    const int32_t end = std::min(text.RangeEnd(), text.Length());
    std::string key = std::to_string(text.CodePage()) + "/" + std::to_string(text.Kind()) + ":";
    if (text.Buffer() && end > start) key.append(text.Buffer() + start, size_t(end - start));
    return key;
}

// Every spine entry, every manifest item looked up by its id, and the
// resource list, as one text. Without `handles` an item's node is only
// there or not (a package read with compact lists makes its own).
std::string Answers(package::OpfReader& reader, bool handles = true) {
    std::string out;
    core::String href, mediaType, idref, linear, id;
    int32_t cursor = 0;
    for (int32_t n = reader.CountSpineItems(); n > 0; --n) {
        href.MakeEmpty();
        mediaType.MakeEmpty();
        const bool found = reader.GetSpineItem(cursor, href, mediaType, &idref, &linear);
        out += "spine " + std::to_string(found) + Key(idref) + "|" + Key(linear) + "|" + Key(href) + "|" +
               Key(mediaType) + "\n";
    }
    const int32_t items = reader.CountManifestItems();
    for (int32_t i = 0; i < items; ++i) {
        if (!reader.GetManifestItem(i, id, href, mediaType)) continue;
        const bool found = reader.LookupManifestItem(id, href, mediaType);
        out += "item " + Key(id) + std::to_string(found) + Key(href) + "|" + Key(mediaType) + "|" +
               (handles ? std::to_string(reader.FindManifestNode(id))
                        : std::to_string(reader.FindManifestNode(id) != markup::kNoNode)) +
               "\n";
    }
    core::Storage<core::String> paths, mediaTypes;
    reader.ListResourceFiles(paths, mediaTypes);
    for (uint32_t i = 0; i < paths.Size(); ++i) out += "file " + Key(*paths.Get(i)) + "\n";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    const std::string path = folder.Root() + "/package.opf";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const core::String opfPath = Wide(path);
    package::OpfPackage package;
    package.Status().silent = true;
    package.Engine().Status().silent = true;
    const bool opened = package.Open(opfPath);
    // A package without build steps answers as a plain reader of the same
    // file, which opens by the steps one at a time, without the tables
    // that the package's open makes in its walks.
    if (opened && !package.HasBuildSteps() && package.Engine().CountProducts() == 0 &&
        !package.Engine().FindsProducts()) {
        package::OpfReader reader;
        reader.Status().silent = true;
        Check(reader.Open(opfPath));
        const std::string plain = Answers(reader), answered = Answers(package);
        // QP_FUZZ_SHOW=1 prints both when they differ.
        if (plain != answered && std::getenv("QP_FUZZ_SHOW"))
            std::fprintf(stderr, "reader:\n%s\npackage:\n%s\n", plain.c_str(), answered.c_str());
        Check(plain == answered, "a package answers as a plain reader");
    }
    // Read with compact lists, the package opens and answers as read whole
    // (the guide too).
    {
        package::OpfPackage compact;
        compact.SetCompactLists(true);
        compact.Status().silent = true;
        compact.Engine().Status().silent = true;
        Check(compact.Open(opfPath) == opened, "a compact package opens as a whole one");
        if (opened) {
            std::string whole = Answers(package, false), compacted = Answers(compact, false);
            for (package::OpfPackage* each : {&package, &compact}) {
                std::string& out = each == &package ? whole : compacted;
                core::String title, href, type, onclick;
                for (int32_t i = 0; each->GetGuideReference(i, title, href, type, onclick); ++i)
                    out += "guide " + Key(title) + "|" + Key(href) + "|" + Key(type) + "|" + Key(onclick) + "\n";
            }
            if (whole != compacted && std::getenv("QP_FUZZ_SHOW")) {
                std::fwrite(whole.data(), 1, whole.size(), stderr);
                std::fwrite(compacted.data(), 1, compacted.size(), stderr);
            }
            Check(whole == compacted, "a compact package answers as a whole one");
        }
    }
    AskEverything(package);

    bookdb::BuildContext context(opfPath);
    context.SetEnabled(true);
    context.AddMainSource();
    package::RegisterPackageSources(package, &context, opfPath, package.PackageCodePage());
    for (int32_t kind = 0; kind < bookdb::kSourceKindCount; ++kind) {
        for (uint32_t i = 0; i < context.FileCount(kind); ++i) {
            const bookdb::SourceFile& file = context.File(kind, i);
            for (uint32_t r = 0; r < file.references.Size(); ++r)
                Check(file.references.Get(r)->position +
                          uint32_t(file.ReferenceText(*file.references.Get(r)).Length()) <= size);
        }
    }
    return 0;
}
