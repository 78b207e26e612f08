// Source registration of a package: every reference of the package file at
// its byte position, with the kind of the file it names.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bookdb/BuildContext.h"
#include "core/RecordingSink.h"
#include "package/OpfPackage.h"
#include "package/PackageSources.h"
#include "package/PackageTesting.h"
#include "support/ScratchFolder.h"

namespace {

using coretest::CapturedMessages;
using packagetest::U;
using packagetest::Utf8;
using testing_support::ScratchFolder;

// The package of the registration tests, and the files it names.
const char kPackage[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<item href=\"stray.png\" media-type=\"image/png\"/>\n"
    "<package xmlns=\"http://www.idpf.org/2007/opf\">\n"
    "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title>\n"
    "    <x-metadata><EmbeddedCover>\n   art/front.jpg  </EmbeddedCover></x-metadata>\n"
    "  </metadata>\n"
    "  <manifest>\n"
    "    <item id=\"s\" href=\"style/main.css\" media-type=\"text/css\"/>\n"
    "    <item id=\"p\" href=\"art/plate.gif\" media-type=\"image/gif\"/>\n"
    "    <item id=\"a\" href=\"./sound/track.dat\" media-type=\"AUDIO/mpeg\"/>\n"
    "    <item id=\"c\" href=\"ch%201.html\" media-type=\"application/xhtml+xml\"/>\n"
    "    <item id=\"n\" media-type=\"text/html\"/>\n"
    "  </manifest>\n"
    "  <spine><itemref idref=\"c\" href=\"art/spine.png\"/></spine>\n"
    "  <guide>\n"
    "    <reference type=\"other\" href=\"sound/track.dat#t=1\"/>\n"
    "    <reference type=\"text\" href=\"ch%201.html#start\"/>\n"
    "    <reference type=\"cover\" href=\"art/loose.png\"/>\n"
    "    <reference type=\"toc\" href=\"#only-fragment\"/>\n"
    "  </guide>\n"
    "</package>\n"
    "<item href=\"after.png\" media-type=\"image/png\"/>\n";

const char* const kFiles[] = {"stray.png",  "art/front.jpg", "style/main.css", "art/plate.gif", "sound/track.dat",
                              "ch 1.html", "art/spine.png", "art/loose.png",  "after.png"};

struct Book {
    ScratchFolder folder;
    std::string path;

    explicit Book(const std::string& text = kPackage) {
        for (const char* file : kFiles) folder.Write(file, std::string("content of ") + file);
        path = folder.Write("book.opf", text);
    }
};

// kind: (file name relative to the book's folder, references to it)
std::multimap<int32_t, std::string> Collected(const bookdb::BuildContext& context, const std::string& folder) {
    std::multimap<int32_t, std::string> files;
    for (int32_t kind = 0; kind < bookdb::kSourceKindCount; ++kind) {
        for (uint32_t i = 0; i < context.FileCount(kind); ++i) {
            std::string path = Utf8(context.File(kind, i).path);
            if (path.compare(0, folder.size() + 1, folder + "/") == 0) path = path.substr(folder.size() + 1);
            files.emplace(kind, path);
        }
    }
    return files;
}

TEST(PackageSourcesTest, ReferencesAreRecordedWhereTheyAreWritten) {
    Book book;
    bookdb::BuildContext context(U(book.path));
    context.SetEnabled(true);
    ASSERT_TRUE(context.AddMainSource());
    package::OpfPackage package;
    ASSERT_TRUE(package.Open(U(book.path)));
    CapturedMessages messages;
    package::RegisterPackageSources(package, &context, U(book.path), package.PackageCodePage());
    EXPECT_TRUE(messages.All().empty());
    ASSERT_FALSE(context.IsFailed());

    // Each kind: the style sheet by its extension, the cover and the plate
    // as images, the ".dat" audio as media both from the manifest and from
    // the guide (by the manifest item, not its extension), the guide's
    // image by its extension. The spine, the stray item before the package
    // and everything after it register nothing.
    const std::multimap<int32_t, std::string> expected = {
        {bookdb::kSourceHtml, "ch 1.html"},        {bookdb::kSourceImage, "art/front.jpg"},
        {bookdb::kSourceImage, "art/plate.gif"},   {bookdb::kSourceImage, "art/loose.png"},
        {bookdb::kSourceMedia, "sound/track.dat"}, {bookdb::kSourceCss, "style/main.css"},
        {bookdb::kSourceOpf, "book.opf"},
    };
    EXPECT_EQ(Collected(context, book.folder.Path()), expected);

    // The package's bytes at each recorded position are the reference as
    // written, fragments cut off.
    ASSERT_EQ(context.FileCount(bookdb::kSourceOpf), 1u);
    const bookdb::SourceFile& opf = context.File(bookdb::kSourceOpf, 0);
    EXPECT_EQ(opf.textCodePage, 65001);
    const std::string bytes = book.folder.Read("book.opf");
    std::vector<std::string> written;
    for (uint32_t r = 0; r < opf.references.Size(); ++r) {
        const bookdb::SourceReference& reference = *opf.references.Get(r);
        const std::string text = Utf8(opf.ReferenceText(reference));
        ASSERT_LE(reference.position + text.size(), bytes.size());
        EXPECT_EQ(bytes.substr(reference.position, text.size()), text);
        written.push_back(text);
    }
    EXPECT_EQ(written, (std::vector<std::string>{"art/front.jpg", "style/main.css", "art/plate.gif",
                                                 "./sound/track.dat", "ch%201.html", "sound/track.dat",
                                                 "ch%201.html", "art/loose.png"}));
}

TEST(PackageSourcesTest, UtfSixteenPositionsCountInItsText) {
    // The positions count in the loaded text (without the byte-order mark),
    // two bytes a character.
    ScratchFolder folder;
    const std::string source = packagetest::FixturePath("utf16/book.opf");
    const std::string path = folder.Write("book.opf", testing_support::ReadFile(source));
    folder.Write("bilder/\xC3\xBC" "bersicht.png", "png");
    bookdb::BuildContext context(U(path));
    context.SetEnabled(true);
    ASSERT_TRUE(context.AddMainSource());
    package::OpfPackage package;
    ASSERT_TRUE(package.Open(U(path)));
    package::RegisterPackageSources(package, &context, U(path), package.PackageCodePage());
    ASSERT_EQ(context.FileCount(bookdb::kSourceImage), 1u);
    const bookdb::SourceFile& opf = context.File(bookdb::kSourceOpf, 0);
    ASSERT_EQ(opf.references.Size(), 1u);
    const bookdb::SourceReference& reference = *opf.references.Get(0);
    EXPECT_EQ(opf.textCodePage, 65002);
    const std::string bytes = folder.Read("book.opf").substr(2);
    core::String text(opf.ReferenceText(reference));
    ASSERT_EQ(text.Kind(), core::kKindUtf16);
    EXPECT_EQ(bytes.substr(reference.position, size_t(text.Length())),
              std::string(text.Buffer(), size_t(text.Length())));
}

TEST(PackageSourcesTest, DisabledOrMissingContextAndUnreadableFile) {
    Book book;
    package::OpfPackage package;
    ASSERT_TRUE(package.Open(U(book.path)));

    // Disabled: the walk runs and records nothing.
    bookdb::BuildContext disabled(U(book.path));
    package::RegisterPackageSources(package, &disabled, U(book.path), package.PackageCodePage());
    for (int32_t kind = 0; kind < bookdb::kSourceKindCount; ++kind) EXPECT_EQ(disabled.FileCount(kind), 0u);
    EXPECT_FALSE(disabled.IsFailed());
    EXPECT_EQ(package.Status().lastError, 0);

    // No context: nothing at all, not even reading the file.
    CapturedMessages messages;
    package::RegisterPackageSources(package, nullptr, U(book.folder.Path("gone.opf")), 65001);
    EXPECT_TRUE(messages.All().empty());

    bookdb::BuildContext context(U(book.path));
    context.SetEnabled(true);
    package::RegisterPackageSources(package, &context, U(book.folder.Path("gone.opf")), 65001);
    EXPECT_EQ(package.Status().lastError, 30);
    ASSERT_EQ(messages.All().size(), 1u);
    EXPECT_EQ(messages.All()[0], "Error(parsing): Could no load template file for parsing.\n");
    for (int32_t kind = 0; kind < bookdb::kSourceKindCount; ++kind) EXPECT_EQ(context.FileCount(kind), 0u);
}

// In a manifest of many items each guide reference takes the kind of the
// first item of its path, however that item writes the path.
TEST(PackageSourcesTest, TheFirstManifestItemOfAPathGivesTheGuideItsKind) {
    constexpr int kItems = 100;
    std::string manifest, guide;
    for (int i = 0; i < kItems; ++i) {
        const std::string name = "m/p" + std::to_string(i) + ".dat";
        manifest += "<item href=\"" + name + "\" media-type=\"" +
                    (i % 2 == 0 ? "audio/mpeg" : "application/octet-stream") + "\"/>\n";
        guide += "<reference type=\"other\" href=\"" + name + "#x\"/>\n";
    }
    manifest += "<item href=\"./m/p3.dat\" media-type=\"audio/mpeg\"/>\n";  // the second item of p3
    Book book("<package><manifest>" + manifest + "</manifest><guide>" + guide + "</guide></package>");
    for (int i = 0; i < kItems; ++i) book.folder.Write("m/p" + std::to_string(i) + ".dat", "data");
    bookdb::BuildContext context(U(book.path));
    context.SetEnabled(true);
    ASSERT_TRUE(context.AddMainSource());
    package::OpfPackage package;
    package::RegisterPackageSources(package, &context, U(book.path), 65001);
    ASSERT_FALSE(context.IsFailed());
    const bookdb::SourceFile& opf = context.File(bookdb::kSourceOpf, 0);
    ASSERT_EQ(opf.references.Size(), uint32_t(2 * kItems + 1));
    for (int i = 0; i < kItems; ++i) {
        const bookdb::SourceReference& reference = *opf.references.Get(uint32_t(kItems + 1 + i));
        EXPECT_EQ(reference.kind, i % 2 == 0 ? bookdb::kSourceMedia : bookdb::kSourceMisc) << i;
    }
}

TEST(PackageSourcesTest, EmptySectionsAndUnendedSections) {
    // A self-closing guide enters no section: the manifest after it is
    // still read. A manifest without its end tag ends with the package.
    Book book("<package><guide/><metadata/>"
              "<manifest><item href=\"art/plate.gif\" media-type=\"image/gif\"/>"
              "</package><manifest><item href=\"after.png\" media-type=\"image/png\"/></manifest>");
    bookdb::BuildContext context(U(book.path));
    context.SetEnabled(true);
    ASSERT_TRUE(context.AddMainSource());
    package::OpfPackage package;
    package::RegisterPackageSources(package, &context, U(book.path), 65001);
    const std::multimap<int32_t, std::string> expected = {{bookdb::kSourceImage, "art/plate.gif"},
                                                          {bookdb::kSourceOpf, "book.opf"}};
    EXPECT_EQ(Collected(context, book.folder.Path()), expected);
}

}  // namespace
