// Paths handed back by the folder functions survive being copied: copies
// of a String take only its range, so a returned path must cover its text.

#include <gtest/gtest.h>

#include "core/Folders.h"
#include "core/NativePath.h"
#include "core/Stack.h"
#include "support/ScratchFolder.h"

namespace {

TEST(FolderPaths, FoundAndAbsolutePathsKeepTheirTextThroughCopies) {
    testing_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    folder.Write("Book.OPF", "x");

    core::Stack<core::String> found;
    ASSERT_TRUE(core::FindFiles(folder.Wide("book.opf"), found));
    ASSERT_EQ(found.Count(), 1u);
    EXPECT_EQ(core::NativePath(found.Get(0)), folder.Path("Book.OPF"));

    core::String relative(u"a/./b/../c.opf");
    ASSERT_TRUE(core::MakeAbsolutePath(relative));
    const core::String copy(relative);
    const std::string text = core::NativePath(copy);
    EXPECT_EQ(text.front(), '/');
    EXPECT_EQ(text.substr(text.size() - 8), "/a/c.opf");
}

}  // namespace
