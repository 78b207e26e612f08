/*
 * Runs the core file and path functions against real files and checks attributes, listings, tree
 * walks, copies, moves, deletes and path text. Tests that touch the disk build their input in a
 * ScratchFolder, hand its paths over through Wide(), and judge the outcome by the return value,
 * the list filled in, or what the disk then holds. Symbolic links are planted so that a walk or
 * delete that followed them would show up in files outside the tree. Tests of relative names move
 * the process's working folder, which is shared state, so a guard puts it back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Folders.h"
#include "platform/Clock.h"
#include "support/ScratchFolder.h"

namespace {

using core::String;
using testing_support::Narrow;
using testing_support::ScratchFolder;

// Keeps the list's own order, so comparing the result with a vector checks the sorting as well as
// the content.
std::vector<std::string> Names(core::Stack<String>& list) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list.Count(); ++i) names.push_back(Narrow(list.Get(i)));
    return names;
}

// Changes the working folder for the life of the guard.
class ScopedWorkingFolder {
public:
    // The old folder is saved in the initializer list, before the body changes it; saved any
    // later, it would be the new folder.
    explicit ScopedWorkingFolder(const std::string& path) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    // The tests declare the guard after the ScratchFolder it enters, so it is destroyed first and
    // the process has left that folder before the ScratchFolder ends.
    ~ScopedWorkingFolder() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

TEST(Folders, SizesAttributesAndTimes) {
    ScratchFolder dir;
    dir.Write("empty", "");
    dir.Write("five", "12345");
    dir.MakeFolder("sub");
    // 99 is a marker: a failing call must overwrite it with 0 and not leave the caller's old value
    // standing.
    uint32_t size = 99;
    // An empty file counts as a failure, so a false result does not tell it apart from a folder or
    // a missing file.
    EXPECT_FALSE(core::GetFileSizeOf(dir.Wide("empty"), size));
    EXPECT_EQ(size, 0u);
    size = 99;
    EXPECT_FALSE(core::GetFileSizeOf(dir.Wide("sub"), size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(core::GetFileSizeOf(dir.Wide("missing"), size));
    EXPECT_TRUE(core::GetFileSizeOf(dir.Wide("five"), size));
    EXPECT_EQ(size, 5u);

    core::FileAttributeData data;
    ASSERT_TRUE(core::GetFileAttributesOf(dir.Wide("sub"), data));
    // Only the directory bit is tested here, as other bits may be set with it; the plain file
    // below must match its value exactly.
    EXPECT_TRUE(data.attributes & core::kFileAttributeDirectory);
    ASSERT_TRUE(core::GetFileAttributesOf(dir.Wide("five"), data));
    EXPECT_EQ(data.attributes, core::kFileAttributeNormal);
    EXPECT_EQ(data.size, 5u);

    struct stat st {};
    ASSERT_EQ(::stat(dir.Path("five").c_str(), &st), 0);
    uint64_t time = 0;
    ASSERT_TRUE(core::GetFileLastWriteTime(dir.Wide("five"), time));
    // File times count 100-nanosecond ticks, so seconds are multiplied by 10,000,000 and
    // nanoseconds divided by 100. A file written 1.5 seconds after the Unix epoch gives the epoch
    // constant plus 15,000,000.
    EXPECT_EQ(time, platform::kUnixEpochFileTime + uint64_t(st.st_mtim.tv_sec) * 10000000u +
                        uint64_t(st.st_mtim.tv_nsec) / 100u);
    // A folder is refused here although stat would report a time for it.
    EXPECT_FALSE(core::GetFileLastWriteTime(dir.Wide("sub"), time));

    EXPECT_TRUE(core::IsDirectoryPath(dir.Wide("sub")));
    EXPECT_FALSE(core::IsDirectoryPath(dir.Wide("five")));
    EXPECT_FALSE(core::IsDirectoryPath(dir.Wide("missing")));
}

TEST(Folders, DirectoryExistsDropsOneFinalSeparatorAndKnowsNoDrives) {
    ScratchFolder dir;
    dir.MakeFolder("Temp");
    dir.MakeFolder("ab");
    dir.Write("file", "x");
    EXPECT_TRUE(core::DirectoryExists(dir.Wide("Temp")));
    EXPECT_TRUE(core::DirectoryExists(dir.Wide("Temp/")));
    EXPECT_TRUE(core::DirectoryExists(dir.Wide("Temp\\")));
    EXPECT_FALSE(core::DirectoryExists(dir.Wide("file")));
    // The root is nothing but a separator, so dropping the final one must not turn it into a name
    // that fails.
    EXPECT_TRUE(core::DirectoryExists(String(u"/")));
    ScopedWorkingFolder here(dir.Path());
    // Two-character names are folders like any other; a drive is a plain name.
    EXPECT_TRUE(core::DirectoryExists(String(u"ab")));
    EXPECT_FALSE(core::DirectoryExists(String(u"C:")));
    EXPECT_FALSE(core::DirectoryExists(String(u"C:\\")));
    // Once the working folder holds a folder called "C:", the text that failed above succeeds: the
    // final backslash is dropped and the rest is looked up as a relative name.
    dir.MakeFolder("C:");
    EXPECT_TRUE(core::DirectoryExists(String(u"C:\\")));
}

TEST(Folders, ClearReadOnlyAttribute) {
    ScratchFolder dir;
    dir.Write("ro", "x");
    ASSERT_EQ(::chmod(dir.Path("ro").c_str(), 0444), 0);
    core::FileAttributeData data;
    ASSERT_TRUE(core::GetFileAttributesOf(dir.Wide("ro"), data));
    // Equality, not a bit test: a read-only file does not carry the normal attribute as well.
    EXPECT_EQ(data.attributes, core::kFileAttributeReadOnly);
    EXPECT_TRUE(core::ClearReadOnlyAttribute(dir.Wide("ro")));
    ASSERT_TRUE(core::GetFileAttributesOf(dir.Wide("ro"), data));
    EXPECT_EQ(data.attributes, core::kFileAttributeNormal);
    EXPECT_FALSE(core::ClearReadOnlyAttribute(dir.Wide("missing")));
}

TEST(Folders, CreateFolderMakesOneLevelOnly) {
    ScratchFolder dir;
    EXPECT_TRUE(core::CreateFolder(dir.Wide("one")));
    // A folder that exists already gives false too, so true means that this very call made it. The
    // next case fails because the parent "two" is missing.
    EXPECT_FALSE(core::CreateFolder(dir.Wide("one")));
    EXPECT_FALSE(core::CreateFolder(dir.Wide("two/three")));
    EXPECT_TRUE(core::IsDirectoryPath(dir.Wide("one")));
}

TEST(FindFiles, SortsIgnoringCaseAndMatchesWildcardsIgnoringCase) {
    ScratchFolder dir;
    for (const char* name : {"b.TXT", "a.txt", "C.txt", "_x.txt", "d.html", "noext", "Z.Txt.bak"}) dir.Write(name, "");
    dir.MakeFolder("Sub.txt");
    core::Stack<String> list;
    // FindFiles replaces what the list held, so this entry must be gone afterwards;
    // CollectFilesRecursive, tested further down, appends instead.
    list.Push(String(u"stale"));
    ASSERT_TRUE(core::FindFiles(dir.Wide("*.txt"), list));
    const std::string p = dir.Path() + "/";
    // The underscore comes first because names compare as if in lower case: '_' is 0x5F, below 'a'
    // at 0x61 but above 'A' at 0x41. "Z.Txt.bak" is left out since the pattern must reach the end
    // of the name, and the folder "Sub.txt" is listed like a file.
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{p + "_x.txt", p + "a.txt", p + "b.TXT", p + "C.txt", p + "Sub.txt"}));
    // "\" separates too; '?' is one character; "*.*" matches every name.
    ASSERT_TRUE(core::FindFiles(dir.Wide("?.TXT"), list));
    // The three are a.txt, b.TXT and C.txt; "_x.txt" has two characters before the dot.
    EXPECT_EQ(list.Count(), 3u);
    ASSERT_TRUE(core::FindFiles(dir.Wide("*.*"), list));
    // "noext" matches although it has no dot, and the entries "." and ".." are listed too, so a
    // caller that walks folders with this pattern has to skip them.
    EXPECT_EQ(Names(list), (std::vector<std::string>{p + ".", p + "..", p + "_x.txt", p + "a.txt", p + "b.TXT",
                                                     p + "C.txt", p + "d.html", p + "noext", p + "Sub.txt",
                                                     p + "Z.Txt.bak"}));
    // A name without wildcards finds the entry under any case.
    ASSERT_TRUE(core::FindFiles(dir.Wide("D.HTML"), list));
    // The result carries the spelling on disk, not the one in the pattern.
    EXPECT_EQ(Names(list), (std::vector<std::string>{p + "d.html"}));
    // No match is reported as false and still empties the list, so results of the search before
    // cannot be mistaken for new ones.
    EXPECT_FALSE(core::FindFiles(dir.Wide("*.xyz"), list));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(core::FindFiles(dir.Wide("missing/*"), list));

    ScopedWorkingFolder here(dir.Path());
    ASSERT_TRUE(core::FindFiles(String(u"*.html"), list));
    // A pattern without a folder part gives bare names; one with a folder part gets it back in
    // front of each name, with "\" turned into "/".
    EXPECT_EQ(Names(list), (std::vector<std::string>{"d.html"}));
    ASSERT_TRUE(core::FindFiles(String(u".\\*.html"), list));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"./d.html"}));
}

TEST(CollectFilesRecursive, WalksDepthFirstInListingOrderAndAppends) {
    ScratchFolder dir;
    dir.Write("tree/z.txt", "");
    dir.Write("tree/A/x.txt", "");
    dir.Write("tree/A/b/y.txt", "");
    dir.Write("tree/m.txt", "");
    dir.Write("outside/secret.txt", "");
    // The walk must neither enter nor list a link to a folder, or secret.txt would turn up under
    // dirlink. The link to a file, made next, is listed as a file.
    ASSERT_EQ(::symlink(dir.Path("outside").c_str(), dir.Path("tree/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Path("outside/secret.txt").c_str(), dir.Path("tree/filelink").c_str()), 0);
    core::Stack<String> list;
    list.Push(String(u"kept"));
    ASSERT_TRUE(core::CollectFilesRecursive(dir.Wide("tree"), list));
    const std::string t = dir.Path("tree") + "/";
    // A subfolder's files appear where its name sorts among its neighbours: A comes before
    // filelink, and inside A the folder b comes before x.txt, so b/y.txt is first. "kept" stays in
    // front because the walk appends.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"kept", t + "A/b/y.txt", t + "A/x.txt", t + "filelink",
                                                     t + "m.txt", t + "z.txt"}));
    EXPECT_FALSE(core::CollectFilesRecursive(dir.Wide("missing"), list));
}

TEST(ShellOperations, CopyAndDeleteATreeWithLinksLeaveTheLinkTargets) {
    ScratchFolder dir;
    dir.Write("src/f.txt", "f");
    dir.Write("src/sub/g.txt", "g");
    dir.Write("outside/target.txt", "keep me");
    ASSERT_EQ(::symlink(dir.Path("outside/target.txt").c_str(), dir.Path("src/link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Path("outside").c_str(), dir.Path("src/sub/dirlink").c_str()), 0);

    // To a new name: the copy becomes it, with missing parents made.
    ASSERT_TRUE(core::CopyPath(dir.Wide("src"), dir.Wide("new/copy")));
    EXPECT_EQ(dir.Read("new/copy/sub/g.txt"), "g");
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report the plain file it leads to,
    // hiding a copy that had replaced the link by its content.
    ASSERT_EQ(::lstat(dir.Path("new/copy/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Into an existing folder: the source goes inside under its own name.
    dir.MakeFolder("into");
    ASSERT_TRUE(core::CopyPath(dir.Wide("src"), dir.Wide("into")));
    EXPECT_EQ(dir.Read("into/src/f.txt"), "f");
    // A single file, overwriting.
    dir.Write("into/f.txt", "old");
    ASSERT_TRUE(core::CopyPath(dir.Wide("src/f.txt"), dir.Wide("into")));
    EXPECT_EQ(dir.Read("into/f.txt"), "f");
    // Never into itself.
    EXPECT_FALSE(core::CopyPath(dir.Wide("src"), dir.Wide("src/sub")));
    EXPECT_FALSE(core::CopyPath(dir.Wide("missing"), dir.Wide("into")));

    // The two copies hold links to the outside folder just as the source does, so the target is
    // read again after each delete: a delete must remove the links and not go through them.
    for (const char* tree : {"new", "into", "src"}) {
        SCOPED_TRACE(tree);
        EXPECT_TRUE(core::DeletePath(dir.Wide(tree)));
        EXPECT_FALSE(dir.Exists(tree));
        EXPECT_EQ(dir.Read("outside/target.txt"), "keep me");
    }
    // Deleting what is already gone fails, and so do the empty path and the root.
    EXPECT_FALSE(core::DeletePath(dir.Wide("src")));
    EXPECT_FALSE(core::DeletePath(String(u"")));
    EXPECT_FALSE(core::DeletePath(String(u"/")));
    // A file alone, and a link alone (its target stays).
    ASSERT_EQ(::symlink(dir.Path("outside").c_str(), dir.Path("alone").c_str()), 0);
    EXPECT_TRUE(core::DeletePath(dir.Wide("alone")));
    EXPECT_EQ(dir.Read("outside/target.txt"), "keep me");
    EXPECT_TRUE(core::DeletePath(dir.Wide("outside/target.txt")));
    EXPECT_FALSE(dir.Exists("outside/target.txt"));
}

TEST(ShellOperations, CopyReadsASourceSpelledInAnotherCase) {
    // Books name files in another letter case than the disk; every read
    // finds them, and so does a copy. A delete stays exact.
    ScratchFolder dir;
    dir.Write("Img/One.PNG", "png");
    dir.Write("Sub/Deep/g.txt", "g");
    ASSERT_TRUE(core::CopyPath(dir.Wide("img/one.png"), dir.Wide("out/one.png")));
    EXPECT_EQ(dir.Read("out/one.png"), "png");
    // Only the top name is matched in another case; names below it are copied as the disk spells
    // them, hence "Deep".
    ASSERT_TRUE(core::CopyPath(dir.Wide("SUB"), dir.Wide("tree")));
    EXPECT_EQ(dir.Read("tree/Deep/g.txt"), "g");
    EXPECT_FALSE(core::CopyPath(dir.Wide("img/two.png"), dir.Wide("out/two.png")));
    // Ignoring case here could remove a file other than the one named, so the inexact name fails
    // and the file stays.
    EXPECT_FALSE(core::DeletePath(dir.Wide("img/one.png")));
    EXPECT_TRUE(dir.Exists("Img/One.PNG"));
}

TEST(ShellOperations, MoveRenamesIntoAFolderOrToANewName) {
    ScratchFolder dir;
    dir.Write("a/f.txt", "f");
    dir.MakeFolder("b");
    // The destination is passed by address, so it needs a named String; a copy given null instead
    // returns false, as the last check shows.
    const String b = dir.Wide("b");
    ASSERT_TRUE(core::RunShellFileOperation(dir.Wide("a"), &b, core::kShellMove));
    EXPECT_FALSE(dir.Exists("a"));
    EXPECT_EQ(dir.Read("b/a/f.txt"), "f");
    // "c" does not exist, so the file takes that name; "b" existed above, so "a" went inside it.
    const String c = dir.Wide("c");
    ASSERT_TRUE(core::RunShellFileOperation(dir.Wide("b/a/f.txt"), &c, core::kShellMove));
    EXPECT_EQ(dir.Read("c"), "f");
    EXPECT_FALSE(core::RunShellFileOperation(dir.Wide("c"), nullptr, core::kShellCopy));
}

TEST(Paths, MakeAbsolutePathResolvesDotsLexically) {
    // Relative inputs are expected to be joined to the working folder, whatever it is when the
    // test runs.
    const std::string cwd = std::filesystem::current_path().string();
    // In "/a/b/../c" the ".." cancels "b" and leaves "/a/c". A ".." at the root has nothing to
    // cancel and is dropped, so "/a/../../b" is "/b". Doubled slashes shrink to one, but a final
    // slash is kept. "C:\book" is relative, with "C:" as an ordinary folder name.
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"/a/b/../c", "/a/c"},     {"/a/./b//c/", "/a/b/c/"}, {"/..", "/"},
        {"/a/../../b", "/b"},      {"x/y", cwd + "/x/y"},     {"a\\b\\..\\c", cwd + "/a/c"},
        {"C:\\book", cwd + "/C:/book"},
    };
    for (const auto& c : cases) {
        String path = testing_support::WideOf(c.in);
        EXPECT_TRUE(core::MakeAbsolutePath(path)) << c.in;
        EXPECT_EQ(Narrow(path), c.out) << c.in;
        EXPECT_EQ(path.CodePage(), core::kCodePageUtf16);
    }
    // An empty path succeeds and stays empty; it does not become the working folder.
    String empty;
    EXPECT_TRUE(core::MakeAbsolutePath(empty));
    EXPECT_TRUE(empty.IsEmpty());
    String narrow("/x/./y", 1252);
    EXPECT_TRUE(core::MakeAbsolutePath(narrow));
    EXPECT_EQ(Narrow(narrow), "/x/y");
}

TEST(Paths, OnlyALeadingSlashIsAbsolute) {
    EXPECT_TRUE(core::IsAbsolutePath(String(u"/x")));
    EXPECT_TRUE(core::IsAbsolutePath(String("/x", 1252)));
    EXPECT_TRUE(core::IsAbsolutePath(String("/x", 65001)));
    // Drive and server forms are relative, and so is a leading backslash, even though other
    // functions here accept it as a separator.
    for (const char16_t* relative : {u"C:\\x", u"c:/x", u"\\\\server\\share", u"\\x", u"x", u""}) {
        EXPECT_FALSE(core::IsAbsolutePath(String(relative))) << Narrow(relative);
    }
}

TEST(Paths, VolumeSerialTextForAbsolutePaths) {
    ScratchFolder dir;
    dir.Write("f", "x");
    char text[16];
    int32_t kind = 0;
    ASSERT_TRUE(core::GetVolumeSerialText(dir.Wide("f"), text, 16, kind));
    EXPECT_EQ(text[0], '-');
    EXPECT_GT(std::strlen(text), 1u);
    // The run of digits after the dash must be as long as the rest of the text, which proves that
    // nothing but digits follows it.
    EXPECT_EQ(std::strspn(text + 1, "0123456789"), std::strlen(text + 1));
    EXPECT_EQ(kind, core::kDriveFixed);
    // The text is cleared first, so the dash found below must have been written by the failing
    // call and is not left from the one before.
    std::memset(text, 0, sizeof text);
    EXPECT_FALSE(core::GetVolumeSerialText(String(u"relative"), text, 16, kind));
    EXPECT_EQ(text[0], '-');
    // The file that succeeded with a size of 16 fails with 11, so the size passed in decides and
    // the buffer has to be larger than that.
    EXPECT_FALSE(core::GetVolumeSerialText(dir.Wide("f"), text, 11, kind));
}

}  // namespace
