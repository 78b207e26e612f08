// The container reader against archives written byte by byte: hostile
// entries are passed over with a warning each and never reach the disk
// outside the unpack folder; caps fail the whole unpack; the package is
// found the way real books need it. Every case also checks that nothing is
// left in $TMPDIR or beside the EPUB once the reader is closed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/ConsoleMessageSink.h"
#include "core/NativePath.h"
#include "package/EpubReader.h"
#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"

namespace {

using testing_support::ContainerXml;
using testing_support::ZipEntry;
using testing_support::ZipWriter;

const std::string kOpf = "<package/>";

// Every path below a folder (folders with a final "/"), relative to it.
std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string name = std::filesystem::relative(it->path(), root).string();
        if (it->is_directory() && !it->is_symlink()) name += "/";
        names.insert(name);
    }
    return names;
}

// root/books holds the EPUB; root/tmp is $TMPDIR.
class EpubFixture : public testing::Test {
protected:
    void SetUp() override { folder_.MakeFolder("books"); }

    // Unpacks the archive; `files` receives the unpack folder's tree.
    bool Unpack(const ZipWriter& zip, std::set<std::string>& files, std::string* opf = nullptr,
                const package::EpubLimits* limits = nullptr) {
        folder_.Write("books/x.epub", zip.Bytes());
        package::EpubReader reader;
        if (limits) reader.SetLimits(*limits);
        reader.SetSourcePath(folder_.Wide("books/x.epub"), -1);
        const bool ok = reader.Unpack();
        skipped_ = reader.SkippedEntries();
        encrypted_ = reader.IsEncrypted();
        failure_ = reader.UnpackFailure();
        failurePath_ = testing_support::Narrow(reader.UnpackFailurePath());
        const std::string unpackFolder = testing_support::Narrow(reader.UnpackFolder());
        files = Tree(unpackFolder);
        if (opf) {
            // As it names the file on disk.
            *opf = core::NativePath(reader.GetOpfPath());
            if (opf->rfind(unpackFolder + "/", 0) == 0) opf->erase(0, unpackFolder.size() + 1);
        }
        reader.Close();
        // Nothing remains anywhere: only the EPUB and the empty $TMPDIR.
        EXPECT_EQ(Tree(folder_.Path()), (std::set<std::string>{"books/", "books/x.epub", "tmp/"}));
        return ok;
    }

    // A valid package beside the entries under test.
    static ZipWriter WithPackage(const std::vector<ZipEntry>& entries) {
        ZipWriter zip;
        zip.Add(ZipEntry("mimetype", "application/epub+zip", 0));
        zip.Add(ZipEntry("book.opf", kOpf));
        for (const ZipEntry& e : entries) zip.Add(e);
        return zip;
    }

    testing_support::TmpdirFolder folder_{"tmp"};
    uint32_t skipped_ = 0;
    bool encrypted_ = false;
    int failure_ = 0;
    std::string failurePath_;  // empty: the archive's own failure
};

ZipEntry With(ZipEntry e, void (*change)(ZipEntry&)) {
    change(e);
    return e;
}

TEST_F(EpubFixture, HostileEntriesArePassedOverAndTheRestIsUnpacked) {
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "d/";
    const std::string text(3000, 'q');
    std::string truncated = testing_support::RawDeflate(std::string(100000, 'z') + text);
    truncated.resize(truncated.size() / 2);
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::set<std::string> extra;  // what the unpack folder holds beside mimetype and book.opf
        uint32_t skipped;
    };
    const Case cases[] = {
        {"parent", {ZipEntry("../x", "X")}, {}, 1},
        {"parent inside", {ZipEntry("a/../../x", "X")}, {}, 1},
        {"absolute", {ZipEntry("/abs", "X")}, {}, 1},
        {"drive", {ZipEntry("C:\\x", "X")}, {}, 1},
        {"server", {ZipEntry("\\\\srv\\x", "X")}, {}, 1},
        {"empty name", {ZipEntry("", "X")}, {}, 1},
        {"symbolic link", {With(ZipEntry("link", "/etc/passwd", 0), [](ZipEntry& e) { e.mode = 0120777; })}, {}, 1},
        {"file then folder of that name",
         {ZipEntry("dir", "file"), ZipEntry("dir/inner.txt", "X")},
         {"dir"},
         1},
        {"40 levels", {ZipEntry(deep + "x", "X")}, {}, 1},
        {"inflates past its declared size", {With(ZipEntry("big.txt", text), [](ZipEntry& e) { e.size = 10; })}, {}, 1},
        {"fewer bytes than declared", {With(ZipEntry("short.txt", text, 0), [](ZipEntry& e) { e.size = 5000; })}, {}, 1},
        {"CRC mismatch", {With(ZipEntry("crc.txt", text), [](ZipEntry& e) { e.crc = 12345; })}, {}, 1},
        {"truncated deflate data",
         {[&] {
             ZipEntry e("cut.txt", std::string(100000, 'z') + text);
             e.stored = truncated;
             return e;
         }()},
         {},
         1},
        {"encrypted", {With(ZipEntry("secret.xhtml", "X"), [](ZipEntry& e) { e.flags = 1; })}, {}, 1},
        {"bzip2", {ZipEntry("b.xhtml", "X", 12)}, {}, 1},
        {"a second entry of one name",
         {ZipEntry("twice.txt", "first"), ZipEntry("twice.txt", "second"), ZipEntry("./twice.txt", "third")},
         {"twice.txt"},
         2},
        {"dot segments are dropped", {ZipEntry("a/./b//c.txt", "X")}, {"a/", "a/b/", "a/b/c.txt"}, 0},
        {"backslash separators", {ZipEntry("OEBPS\\x.css", "X")}, {"OEBPS/", "OEBPS/x.css"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> files;
        std::string opf;
        EXPECT_TRUE(Unpack(WithPackage(c.entries), files, &opf));
        EXPECT_EQ(opf, "book.opf");
        std::set<std::string> expected = c.extra;
        expected.insert({"mimetype", "book.opf"});
        EXPECT_EQ(files, expected);
        EXPECT_EQ(skipped_, c.skipped);
    }
}

TEST_F(EpubFixture, TheFirstOfTwoEntriesWithOneNameWins) {
    folder_.Write("books/x.epub",
                  WithPackage({ZipEntry("twice.txt", "first"), ZipEntry("twice.txt", "second")}).Bytes());
    package::EpubReader reader;
    reader.SetSourcePath(folder_.Wide("books/x.epub"), -1);
    ASSERT_TRUE(reader.Unpack());
    EXPECT_EQ(testing_support::ReadFile(testing_support::Narrow(reader.UnpackFolder()) + "/twice.txt"), "first");
    reader.Close();
}

TEST_F(EpubFixture, EachPassedOverEntryIsNamedInAWarning) {
    core::ConsoleMessageSink sink;
    testing::internal::CaptureStdout();
    std::set<std::string> files;
    EXPECT_TRUE(Unpack(WithPackage({ZipEntry("../escape.css", "X"), ZipEntry("pic.png", "X", 12)}), files));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Warning(rovaze): ePub entry skipped, unsafe name (absolute, .., drive, empty, too long or "
                       "too deep):  ../escape.css"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Warning(rovaze): ePub entry skipped, compression method not supported:  pic.png"),
              std::string::npos)
        << out;
}

TEST_F(EpubFixture, FoldersAndFilesAreOwnerOnlyWhateverTheArchiveSays) {
    folder_.Write("books/x.epub",
                  WithPackage({With(ZipEntry("OEBPS/a.xhtml", "X"), [](ZipEntry& e) { e.mode = 0104777; }),
                               With(ZipEntry("pub/", "", 0), [](ZipEntry& e) { e.mode = 040777; })})
                      .Bytes());
    package::EpubReader reader;
    reader.SetSourcePath(folder_.Wide("books/x.epub"), -1);
    ASSERT_TRUE(reader.Unpack());
    const std::string root = testing_support::Narrow(reader.UnpackFolder());
    struct stat st {};
    for (const auto& [path, mode] : std::vector<std::pair<std::string, unsigned>>{
             {root, 0700}, {root + "/OEBPS", 0700}, {root + "/pub", 0700}, {root + "/OEBPS/a.xhtml", 0600}}) {
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
    }
    EXPECT_EQ(std::filesystem::path(root).filename().string().rfind("zel_", 0), 0u);
    reader.Close();
}

TEST_F(EpubFixture, CapsAndBrokenArchivesFailTheWholeUnpack) {
    std::set<std::string> files;
    {
        SCOPED_TRACE("70,000 entries");
        ZipWriter zip;
        for (int i = 0; i < 70000; ++i) zip.Add(ZipEntry("f" + std::to_string(i), "", 0));
        EXPECT_FALSE(Unpack(zip, files));
        EXPECT_EQ(failure_, 0);
    }
    {
        SCOPED_TRACE("a total over a lowered cap");
        package::EpubLimits limits;
        limits.maxTotalBytes = 5000;
        EXPECT_FALSE(Unpack(WithPackage({ZipEntry("a.txt", std::string(3000, 'a')),
                                         ZipEntry("b.txt", std::string(3000, 'b'))}),
                            files, nullptr, &limits));
        EXPECT_EQ(failure_, EFBIG);
        EXPECT_EQ(failurePath_, "");
        EXPECT_TRUE(Unpack(WithPackage({ZipEntry("a.txt", std::string(3000, 'a'))}), files, nullptr, &limits));
        EXPECT_EQ(failure_, 0);
    }
    {
        SCOPED_TRACE("one entry over a lowered cap, by its declared size");
        package::EpubLimits limits;
        limits.maxEntryBytes = 1000;
        EXPECT_FALSE(Unpack(WithPackage({With(ZipEntry("a.txt", "small"), [](ZipEntry& e) { e.size = 1u << 30; })}),
                            files, nullptr, &limits));
        EXPECT_EQ(failure_, EFBIG);
        EXPECT_EQ(failurePath_, "");
    }
    {
        SCOPED_TRACE("no temporary folder to unpack into");
        folder_.Write("books/x.epub", WithPackage({}).Bytes());
        testing_support::ScopedEnv tmpdir("TMPDIR", folder_.Path("tmp/missing"));
        package::EpubReader reader;
        reader.SetSourcePath(folder_.Wide("books/x.epub"), -1);
        EXPECT_FALSE(reader.Unpack());
        EXPECT_EQ(reader.UnpackFailure(), ENOENT);
        EXPECT_EQ(testing_support::Narrow(reader.UnpackFailurePath()), folder_.Path("tmp/missing"));
        EXPECT_TRUE(reader.UnpackFolder().IsEmpty());
        reader.Close();
        EXPECT_EQ(Tree(folder_.Path()), (std::set<std::string>{"books/", "books/x.epub", "tmp/"}));
    }
    {
        SCOPED_TRACE("not a zip file");
        folder_.Write("books/x.epub", "This is not an archive at all, just text.");
        package::EpubReader reader;
        reader.SetSourcePath(folder_.Wide("books/x.epub"), -1);
        EXPECT_FALSE(reader.Unpack());
        reader.Close();
        EXPECT_TRUE(folder_.Leftovers().empty());
    }
}

// A write that fails (the disk is full; here the file size limit) fails the
// whole unpack rather than leaving a short file behind, and says why.
TEST_F(EpubFixture, AFailedWriteFailsTheUnpack) {
    folder_.Write("books/x.epub", WithPackage({ZipEntry("big.txt", std::string(20000, 'b'))}).Bytes());
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8000, 8000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        package::EpubReader reader;
        reader.SetSourcePath(folder_.Wide("books/x.epub"), -1);
        const bool ok = reader.Unpack();
        const int failure = reader.UnpackFailure();
        const std::string folder = testing_support::Narrow(reader.UnpackFolder());
        const bool named = !folder.empty() && testing_support::Narrow(reader.UnpackFailurePath()) == folder;
        reader.Close();
        ::_exit(ok ? 1 : failure == EFBIG && named ? 0 : 2);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Tree(folder_.Path()), (std::set<std::string>{"books/", "books/x.epub", "tmp/"}));
}

TEST_F(EpubFixture, ThePackageIsTheRootfileElseTheOnlyOpfEntry) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        bool found;
        std::string opf;
    };
    const Case cases[] = {
        {"container names one of several",
         {ZipEntry("META-INF/container.xml", ContainerXml("OEBPS/content.opf")), ZipEntry("OEBPS/content.opf", kOpf),
          ZipEntry("other.opf", kOpf)},
         true,
         "OEBPS/content.opf"},
        {"no container, one package", {ZipEntry("book.opf", kOpf)}, true, "book.opf"},
        {"no container, two packages", {ZipEntry("a.opf", kOpf), ZipEntry("b/b.OPF", kOpf)}, false, ""},
        {"media type in capitals",
         {ZipEntry("META-INF/container.xml", ContainerXml("c.opf", "APPLICATION/OEBPS-PACKAGE+XML")),
          ZipEntry("c.opf", kOpf), ZipEntry("d.opf", kOpf)},
         true,
         "c.opf"},
        {"rootfile missing from the archive falls back",
         {ZipEntry("META-INF/container.xml", ContainerXml("gone.opf")), ZipEntry("real.opf", kOpf)},
         true,
         "real.opf"},
        {"rootfile leading out is not usable",
         {ZipEntry("META-INF/container.xml", ContainerXml("../../books/x.epub")), ZipEntry("real.opf", kOpf)},
         true,
         "real.opf"},
        {"rootfile with a leading slash",
         {ZipEntry("META-INF/container.xml", ContainerXml("/OEBPS/c.opf")), ZipEntry("OEBPS/c.opf", kOpf),
          ZipEntry("d.opf", kOpf)},
         true,
         "OEBPS/c.opf"},
        {"an empty rootfile is not usable",
         {ZipEntry("META-INF/container.xml", ContainerXml("empty.opf")), ZipEntry("empty.opf", "", 0),
          ZipEntry("real.opf", kOpf)},
         false,
         ""},
        {"dot files do not count",
         {ZipEntry("__MACOSX/._content.opf", "junk"), ZipEntry("content.opf", kOpf)},
         true,
         "content.opf"},
        {"container under a backslash name",
         {ZipEntry("META-INF\\container.xml", ContainerXml("x/p.opf")), ZipEntry("x/p.opf", kOpf),
          ZipEntry("q.opf", kOpf)},
         true,
         "x/p.opf"},
        {"rootfile differing in letter case",
         {ZipEntry("META-INF/container.xml", ContainerXml("oebps/Content.opf")), ZipEntry("OEBPS/content.opf", kOpf),
          ZipEntry("q.opf", kOpf)},
         true,
         "OEBPS/content.opf"},
        {"package named in flagged UTF-8 that is not",
         {With(ZipEntry("caf\x82.opf", kOpf), [](ZipEntry& e) { e.flags = 0x800; })},
         true,
         "caf\xC3\xA9.opf"},
        {"rootfile written with %20",
         {ZipEntry("META-INF/container.xml", ContainerXml("my%20book.opf")), ZipEntry("my book.opf", kOpf),
          ZipEntry("q.opf", kOpf)},
         true,
         "my book.opf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipWriter zip;
        for (const ZipEntry& e : c.entries) zip.Add(e);
        std::set<std::string> files;
        std::string opf;
        EXPECT_EQ(Unpack(zip, files, &opf), c.found);
        if (c.found) {
            EXPECT_EQ(opf, c.opf);
        }
    }
}

TEST_F(EpubFixture, ArchiveVariantsOfRealBooksUnpack) {
    const std::string chapter = "<html><body><p>" + std::string(5000, 'c') + "</p></body></html>";
    struct Case {
        const char* what;
        ZipEntry entry;
        std::string file;  // where it lands
    };
    const Case cases[] = {
        {"data descriptor", With(ZipEntry("a.xhtml", chapter), [](ZipEntry& e) { e.flags = 0x8; }), "a.xhtml"},
        {"stored with a data descriptor", With(ZipEntry("s.xhtml", chapter, 0), [](ZipEntry& e) { e.flags = 0x8; }),
         "s.xhtml"},
        {"ZIP64 sizes", With(ZipEntry("z.xhtml", chapter), [](ZipEntry& e) { e.zip64 = true; }), "z.xhtml"},
        {"code page 437 name", ZipEntry("caf\x82.xhtml", chapter), "caf\xC3\xA9.xhtml"},
        {"UTF-8 name by its flag", With(ZipEntry("caf\xC3\xA9.xhtml", chapter), [](ZipEntry& e) { e.flags = 0x800; }),
         "caf\xC3\xA9.xhtml"},
        {"flagged UTF-8 name that is not", With(ZipEntry("caf\x82.xhtml", chapter), [](ZipEntry& e) { e.flags = 0x800; }),
         "caf\xC3\xA9.xhtml"},
        // Well formed but not as paths read it: code page 437 as well.
        {"overlong UTF-8 form", ZipEntry("\xC0\xA7ok.xhtml", chapter), "\xE2\x94\x94\xC2\xBAok.xhtml"},
        {"encoded surrogate", ZipEntry("\xED\xA0\x80.xhtml", chapter), "\xCF\x86\xC3\xA1\xC3\x87.xhtml"},
        {"compressed mimetype", ZipEntry("mimetype", "application/epub+zip", 8), "mimetype"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipWriter zip;
        zip.Add(ZipEntry("book.opf", kOpf));
        zip.Add(c.entry);
        zip.ForceZip64End();
        folder_.Write("books/x.epub", zip.Bytes());
        package::EpubReader reader;
        reader.SetSourcePath(folder_.Wide("books/x.epub"), -1);
        ASSERT_TRUE(reader.Unpack());
        EXPECT_EQ(reader.SkippedEntries(), 0u);
        EXPECT_EQ(testing_support::ReadFile(testing_support::Narrow(reader.UnpackFolder()) + "/" + c.file),
                  c.entry.data);
        reader.Close();
    }
}

TEST_F(EpubFixture, ContentEncryptionRefusesTheBookFontObfuscationDoesNot) {
    auto encryption = [](const std::string& uri) {
        return "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
               "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData><enc:EncryptionMethod "
               "Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/><enc:CipherData><enc:CipherReference "
               "URI=\"" +
               uri + "\"/></enc:CipherData></enc:EncryptedData></encryption>";
    };
    std::set<std::string> files;
    EXPECT_FALSE(Unpack(WithPackage({ZipEntry("META-INF/encryption.xml", encryption("OEBPS/chapter1.xhtml"))}),
                        files));
    EXPECT_TRUE(encrypted_);
    EXPECT_FALSE(
        Unpack(WithPackage({ZipEntry("META-INF/encryption.xml", encryption("OEBPS/images/cover.jpg"))}), files));
    EXPECT_TRUE(Unpack(WithPackage({ZipEntry("META-INF/encryption.xml", encryption("OEBPS/fonts/Serif%20Book.otf"))}),
                       files));
    EXPECT_FALSE(encrypted_);
}

}  // namespace
