/*
 * Checks the path operations of String: selecting parts of a path, cutting fragments, normalizing,
 * resolving against a base, making relative, and deriving safe file names. A String carries a
 * range over its text, and most operations either move that range or rewrite the text under it, so
 * the helpers read back the range and the whole text separately. Most tests run tables of ASCII
 * cases through UTF-16 strings, with a few narrow ones added to show that the encoding does not
 * matter.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/Crc32.h"
#include "core/String.h"
#include "support/ScratchFolder.h"

namespace {

using core::String;
using testing_support::Narrow;

String Wide(const char* ascii) { return testing_support::WideOf(ascii); }

// The range as ASCII.
std::string RangeOf(const String& s) {
    // Works on a copy, so reading the range leaves the string under test as it was.
    String copy(s);
    return Narrow(copy);
}
// The whole text as ASCII, whatever the range.
std::string TextOf(const String& s) {
    // Rebuilt from the raw bytes and code page, so the new string does not take over the range
    // selected in s. The length is in bytes, and UTF-16 text gets its marker back before it is
    // read.
    String copy;
    copy.SetBytesInCodePage(s.CodePage(), s.Length(), s.Buffer());
    if (s.Kind() == core::kKindUtf16) copy.SetUtf16Marker();
    return RangeOf(copy);
}

TEST(StringPaths, SelectingPartsOfAPath) {
    struct Case {
        const char* path;
        // A plain function pointer is enough because the lambdas capture nothing; each row fixes
        // its own flags.
        void (*select)(String&);
        const char* range;
    };
    // The dot of "/a.b/file" belongs to a folder, so that path has no extension, and with several
    // dots the last one counts. The flag of SelectExtension takes in the dot, that of SelectFolder
    // the closing separator. For SelectRadix the first flag takes in the folder and the second the
    // extension. A lone "/" is not stripped as a trailing separator.
    const Case cases[] = {
        {"/a.b/file", [](String& s) { s.SelectExtension(false); }, ""},
        {"/x/name.tar.gz", [](String& s) { s.SelectExtension(false); }, "gz"},
        {"/x/name.tar.gz", [](String& s) { s.SelectExtension(true); }, ".gz"},
        {"C:\\x\\name.tar.gz", [](String& s) { s.SelectRadix(false, false); }, "name.tar"},
        {"C:\\x\\name.tar.gz", [](String& s) { s.SelectRadix(true, false); }, "C:\\x\\name.tar"},
        {"C:\\x\\name.tar.gz", [](String& s) { s.SelectRadix(false, true); }, "name.tar.gz"},
        {"noext", [](String& s) { s.SelectRadix(false, false); }, "noext"},
        {"a/b\\c.txt", [](String& s) { s.SelectFolder(true); }, "a/b\\"},
        {"a/b\\c.txt", [](String& s) { s.SelectFolder(false); }, "a/b"},
        {"c.txt", [](String& s) { s.SelectFolder(true); }, ""},
        {"/x/y", [](String& s) { s.SelectRoot(); }, "/"},
        {"C:\\x", [](String& s) { s.SelectRoot(); }, ""},
        {"\\\\server\\share\\x", [](String& s) { s.SelectRoot(); }, ""},
        {"a/b/", [](String& s) { s.SelectWithoutTrailingBackslash(); }, "a/b"},
        {"a\\", [](String& s) { s.SelectWithoutTrailingBackslash(); }, "a"},
        {"/", [](String& s) { s.SelectWithoutTrailingBackslash(); }, "/"},
        {"a/b/c", [](String& s) { s.SelectFirstComponent(); }, "a/"},
        {"/a/b", [](String& s) { s.SelectFirstComponent(); }, "/a/"},
        {"\\a\\b", [](String& s) { s.SelectFirstComponent(); }, "\\a\\"},
        {"abc", [](String& s) { s.SelectFirstComponent(); }, "abc"},
        {"a/b/c.d", [](String& s) { s.SelectAroundLast('/', '\\', true, true, -1); }, "c.d"},
    };
    for (const Case& c : cases) {
        String s = Wide(c.path);
        s.SetCursor(-1);
        c.select(s);
        EXPECT_EQ(RangeOf(s), c.range) << c.path;
        // Selecting may move only the range; the text must come out unchanged.
        EXPECT_EQ(TextOf(s), c.path);
    }
    // Narrow text works the same.
    String narrow("dir/file.html", 65001);
    narrow.SelectExtension(false);
    EXPECT_EQ(RangeOf(narrow), "html");
}

TEST(StringPaths, FragmentsAndTheirRemoval) {
    // The first '#' starts the fragment, so "a#b#c" gives "b#c". In "a.html?x#y", where a query
    // comes first, GetFragment reports none, while RemoveFragment still cuts at the '#'. A bare
    // "#top" leaves an empty text.
    const struct {
        const char* text;
        bool found;
        const char* fragment;
        bool removed;
        const char* rest;
    } cases[] = {
        {"a.html?x#y", false, "", true, "a.html?x"},
        {"a.html#y", true, "y", true, "a.html"},
        {"a#b#c", true, "b#c", true, "a"},
        {"a.html", false, "", false, "a.html"},
        {"#top", true, "top", true, ""},
    };
    for (const auto& c : cases) {
        String s = Wide(c.text);
        // Starts with a text so that the rows without a fragment prove the output is emptied, not
        // just left alone.
        String out = Wide("old");
        EXPECT_EQ(s.GetFragment(out), c.found) << c.text;
        EXPECT_EQ(TextOf(out), c.fragment) << c.text;
        EXPECT_EQ(s.RemoveFragment(), c.removed) << c.text;
        EXPECT_EQ(TextOf(s), c.rest) << c.text;
        // After the text is shortened, the range must not reach past its new end.
        EXPECT_LE(s.RangeEnd(), s.Length());
    }
}

TEST(StringPaths, TrimAndReplaceExtension) {
    String s = Wide("a/b/");
    s.TrimTrailingSeparator();
    EXPECT_EQ(RangeOf(s), "a/b");
    String root = Wide("/");
    root.TrimTrailingSeparator();
    EXPECT_EQ(RangeOf(root), "/");

    String file = Wide("dir.x/file.htm");
    file.ReplaceExtension(Wide("html"));
    EXPECT_EQ(RangeOf(file), "dir.x/file.html");
    String none = Wide("dir.x/file");
    // Without an extension nothing is replaced or added, and the dot in the folder name "dir.x"
    // does not count as one.
    none.ReplaceExtension(Wide("html"));
    EXPECT_EQ(RangeOf(none), "dir.x/file");
    String narrow("page.HTM", 1252);
    // The new extension is UTF-16 and the file name is in code page 1252, so the two encodings
    // have to be brought together.
    narrow.ReplaceExtension(Wide("xhtml"));
    EXPECT_EQ(RangeOf(narrow), "page.xhtml");
}

TEST(StringPaths, NormalizeDropsDotsAndEmptySegments) {
    // Backslashes come out as slashes, and ".." removes the segment before it: "a/./b/../c" loses
    // the "." and then "b". Surplus ".." are dropped, so "a\\b" followed by three of them and "c"
    // gives "c", and an absolute path stops at its root. A final ".." leaves the folder with its
    // slash, "a/".
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a/./b/../c", "a/c"},   {"/a//b/./", "/a/b/"}, {"a\\b\\..\\..\\..\\c", "c"},
        {"/../x", "/x"},         {"./", ""},            {"\\x\\y", "x/y"},
        {"a/b/..", "a/"},        {"/", "/"},
    };
    for (const auto& c : cases) {
        String s = Wide(c.in);
        s.NormalizePath();
        EXPECT_EQ(RangeOf(s), c.out) << c.in;
    }
}

TEST(StringPaths, ResolveAgainstABase) {
    const struct {
        const char* base;
        bool baseIsFile;
        const char* path;
        const char* out;
    } cases[] = {
        {"/book/text", false, "..\\img\\p.png", "/book/img/p.png"},
        {"/book/text/ch1.html", true, "../img/p.png", "/book/img/p.png"},
        {"/book/text/ch1.html", true, "a/./b/../c.html", "/book/text/a/c.html"},
        {"/book\\text\\", false, ".\\a.html", "/book/text/a.html"},
        {"/book/text", false, "HTTP://x/y", "HTTP://x/y"},
        {"/book/text", false, "https://x/../y", "https://x/../y"},
        {"/book/text", false, "", "/book/text"},
        {"/book/text", false, "/abs/x", "/abs/x"},
        {"/book/text", false, "C:\\x.png", "/book/text/C:/x.png"},
        // More ".." than the base has folders stop at the root.
        {"/book", false, "../../../etc/passwd", "/etc/passwd"},
        {"/", false, "../x", "/x"},
        {"book/text", false, "../../../x", "x"},
        {"/book/text", false, "./../img/./p.png", "/book/img/p.png"},
        // Joined as they are, or normalized where the join leaves work.
        {"/book/text/ch1.html", true, "img/p.png", "/book/text/img/p.png"},
        {"/book.opf", true, "p.png", "/p.png"},
        {"/book/text/", false, "a.html", "/book/text/a.html"},
        {"/book/text", false, "a/", "/book/text/a/"},
        {"/book/text", false, "a/.b/c..d", "/book/text/a/.b/c..d"},
        {"/book/text", false, "hx/y", "/book/text/hx/y"},
        {"/book/text", false, "a//b", "/book/text/a/b"},
        {"/book/text", false, "a/.", "/book/text/a/"},
        {"/book/text", false, "a/b/..", "/book/text/a/"},
        {"/book/text", false, "a\\b", "/book/text/a/b"},
        {"/book//text/", false, "a", "/book/text/a"},
        {"/book/./text", false, "a", "/book/text/a"},
        {"/book/text//", false, "a", "/book/text/a"},
        {"//", false, "a", "/a"},
        {"book.opf", true, "a/b", "a/b"},
    };
    for (const auto& c : cases) {
        const String base = Wide(c.base);
        String path = Wide(c.path);
        // The result is written into the argument while the base stays const; false means success.
        EXPECT_FALSE(base.ResolvePath(path, c.baseIsFile)) << c.base << " + " << c.path;
        EXPECT_EQ(RangeOf(path), c.out) << c.base << " + " << c.path;
        EXPECT_EQ(path.CodePage(), core::kCodePageUtf16);
    }
    // The path keeps its own source name; a joined one its base's wipe
    // flag, as a normalized one does.
    for (const char* relative : {"img/p.png", "img//p.png"}) {
        const String base = Wide("/book/text/ch1.html");
        String path = Wide(relative);
        path.SetSourceNameSlot(5);
        // Set on the path but not on the base, so the false expected below shows that the base's
        // flag has replaced it.
        path.SetWipeOnFree(true);
        EXPECT_FALSE(base.ResolvePath(path, true));
        EXPECT_EQ(RangeOf(path), "/book/text/img/p.png");
        EXPECT_EQ(path.SourceNameSlot(), 5);
        EXPECT_FALSE(path.WipeOnFree());
    }
    // A base in another encoding resolves a UTF-16 path.
    const String narrowBase("/book/text", 65001);
    String path = Wide("../a.css");
    EXPECT_FALSE(narrowBase.ResolvePath(path, false));
    EXPECT_EQ(RangeOf(path), "/book/a.css");
}

TEST(StringPaths, AppendRelativePathKeepsTheRelativeRange) {
    String base = Wide("/book/text/");
    String relative = Wide("xx../img/p.pngyy");
    // "xx" takes 4 bytes and the 12 characters after it 24, so the range ends at 28 and leaves out
    // both the "xx" and the "yy".
    relative.SetRange(4, 28);  // "../img/p.png" in bytes of UTF-16
    // Unlike ResolvePath, this changes the string it is called on and only reads the argument.
    base.AppendRelativePath(relative, false);
    EXPECT_EQ(RangeOf(base), "/book/img/p.png");
    String empty;
    empty.AppendRelativePath(Wide("a/b"), false);
    EXPECT_EQ(RangeOf(empty), "a/b");
}

TEST(StringPaths, MakeRelativeToABaseFolder) {
    // Folders are compared as whole components, so "/book/text2/a" shares only "/book" with
    // "/book/text/" and becomes "../text2/a". Each base folder that is not shared costs one "..":
    // "/usr/b/" needs two to reach "/home/a/x". A relative path answers true and stays as it is;
    // an absolute path against a relative base also stays, but answers false.
    const struct {
        const char* path;
        const char* base;
        bool baseIsFile;
        bool result;
        const char* out;
    } cases[] = {
        {"/book/img/a.jpg", "/book/text/", false, false, "../img/a.jpg"},
        {"/book/img/a.jpg", "/book/text", false, false, "../img/a.jpg"},
        {"/book/img/a.jpg", "/book/text/ch1.html", true, false, "../img/a.jpg"},
        {"/book/text/a.html", "/book/text", false, false, "a.html"},
        {"/book/text2/a", "/book/text/", false, false, "../text2/a"},
        {"/home/a/x", "/usr/b/", false, false, "../../home/a/x"},
        {"rel/x", "/book", false, true, "rel/x"},
        {"/x/y", "rel/", false, false, "/x/y"},
    };
    for (const auto& c : cases) {
        String path = Wide(c.path);
        EXPECT_EQ(path.MakeRelativePath(Wide(c.base), c.baseIsFile), c.result) << c.path << " vs " << c.base;
        EXPECT_EQ(RangeOf(path), c.out) << c.path << " vs " << c.base;
    }
}

// The checksum runs over the UTF-16 bytes, two per unit, in the byte order of the machine. It
// prints as eight uppercase hex digits, padded with zeros, which fit the buffer with their
// terminator.
std::string CrcSuffix(const std::u16string& source) {
    const core::Crc32 crc;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X",
                  unsigned(crc.Checksum(source.size() * 2, reinterpret_cast<const uint8_t*>(source.data()))));
    return hex;
}

TEST(StringPaths, SafeFileNames) {
    String out;
    // True means the name had to be changed, and then the checksum of the source is appended after
    // "_", so that sources reduced to the same letters can still be told apart. An inner space
    // becomes "_", while the leading space, "/" and ":" of the third name vanish. "?" leaves
    // nothing, so its name is the checksum alone.
    EXPECT_TRUE(out.MakeSafeFileName(String(u"Caf\u00e9 1")));
    EXPECT_EQ(RangeOf(out), std::string("Cafe_1_").append(CrcSuffix(u"Caf\u00e9 1")));
    EXPECT_FALSE(out.MakeSafeFileName(String(u"abc-1.x_y")));
    EXPECT_EQ(RangeOf(out), "abc-1.x_y");
    EXPECT_TRUE(out.MakeSafeFileName(String(u" a/b:\u0160")));
    EXPECT_EQ(RangeOf(out), std::string("abS_").append(CrcSuffix(u" a/b:\u0160")));
    EXPECT_TRUE(out.MakeSafeFileName(String(u"?")));
    EXPECT_EQ(RangeOf(out), CrcSuffix(u"?"));
    // A 1252 source gives a 1252 name; the checksum is over its UTF-16 form.
    String narrow("Gr\xfc\xdf", 1252);
    EXPECT_TRUE(out.MakeSafeFileName(narrow));
    EXPECT_EQ(out.CodePage(), 1252);
    // The byte 0xDF is kept because the name stays in code page 1252, while 0xFC loses its accent
    // and becomes "u". As 0xDF is not ASCII, the buffer is compared as raw bytes instead of
    // through RangeOf.
    EXPECT_EQ(std::string(out.Buffer(), 4), "Gru\xdf");
    EXPECT_EQ(std::string(out.Buffer() + 4, size_t(out.Length() - 4)),
              std::string("_").append(CrcSuffix(u"Gr\u00fc\u00df")));
}

}  // namespace
