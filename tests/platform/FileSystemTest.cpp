#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ScratchFolder.h"

namespace {

TEST(FileSystem, WildcardsIgnoreAsciiCase) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.txt", "a.TXT", true},     {"*.txt", "a.txt.bak", false}, {"*.*", "noext", true},
        {"*.*", ".", true},           {"*", "..", true},             {"a?c", "abc", true},
        {"a?c", "ac", false},         {"a?c", "a\xC3\xA9" "c", true}, {"*b*b", "abcbab", true},
        {"*b*b", "abcba", false},     {"CH*.HTML", "ch01.html", true}, {"x", "X", true},
        {"\xC3\x89", "\xC3\xA9", false},  // only ASCII letters fold
        {"", "", true},               {"", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

TEST(FileSystem, CaseVariantsAreFoundComponentByComponent) {
    testing_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string root = folder.Path();
    folder.Write("OEBPS/Images/Cover.JPG", "x");
    folder.Write("OEBPS/images.txt", "x");
    EXPECT_EQ(platform::ResolveCaseVariant(root + "/oebps/images/cover.jpg"), root + "/OEBPS/Images/Cover.JPG");
    EXPECT_EQ(platform::ResolveCaseVariant(root + "/OEBPS/Images/Cover.JPG"), root + "/OEBPS/Images/Cover.JPG");
    EXPECT_EQ(platform::ResolveCaseVariant(root + "/oebps/IMAGES/"), root + "/OEBPS/Images/");
    EXPECT_EQ(platform::ResolveCaseVariant(root + "/oebps/missing/cover.jpg"), "");
    EXPECT_EQ(platform::ResolveCaseVariant(root + "/oebps/images/cover.jpeg"), "");
    platform::FileInfo info;
    EXPECT_TRUE(platform::GetPathInfo(root + "/OEBPS/IMAGES/COVER.jpg", info));
    EXPECT_EQ(info.size, 1u);
}

}  // namespace
