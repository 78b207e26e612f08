#include "bookdb/AnchorList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

core::String Utf8(const char* text) { return core::String(text, core::kCodePageUtf8); }

std::u16string Units(const core::String& text) {
    core::String copy(text);
    if (copy.IsEmpty() || !copy.ToUtf16()) return {};
    return std::u16string(copy.Units(), size_t(copy.Length() / 2));
}

// A file is kept once however many anchors name it, also when anchors of
// another file come between; Strings that differ in anything a reader may
// look at (here the code page of the same bytes) stay two files.
TEST(AnchorList, KeepsEachFileOnceAndEveryFragmentAsUtf16) {
    bookdb::AnchorList anchors;
    const core::String a = Utf8("/book/a.html"), b = Utf8("/book/b.html");
    core::String latin("/book/a.html", 1252);
    ASSERT_TRUE(anchors.Add(a, Utf8("caf\xC3\xA9"), 10, true));
    ASSERT_TRUE(anchors.Add(b, core::String(), 20, false));
    ASSERT_TRUE(anchors.Add(a, Utf8("Two"), 30, true));
    ASSERT_TRUE(anchors.Add(latin, Utf8("x"), 40, true));
    ASSERT_EQ(anchors.Size(), 4u);
    EXPECT_EQ(anchors.FileCount(), 3u);
    EXPECT_EQ(anchors.Get(0)->file, anchors.Get(2)->file);
    EXPECT_NE(anchors.Get(0)->file, anchors.Get(3)->file);
    EXPECT_EQ(anchors.Get(1)->position, 20u);
    EXPECT_EQ(anchors.Get(1)->inMainText, 0);

    const core::String first = anchors.Fragment(*anchors.Get(0));
    EXPECT_EQ(first.Kind(), core::kKindUtf16);
    EXPECT_EQ(Units(first), u"caf\u00E9");
    EXPECT_EQ(Units(anchors.Fragment(*anchors.Get(2))), u"Two");
    const core::String empty = anchors.Fragment(*anchors.Get(1));
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.Kind(), core::kKindUtf16);
    EXPECT_TRUE(anchors.File(*anchors.Get(1)).Equals(b, false, true));

    // Files converted once for the binding; the records keep their files.
    anchors.FilesToUtf16();
    EXPECT_EQ(anchors.File(*anchors.Get(2)).Kind(), core::kKindUtf16);
    EXPECT_EQ(Units(anchors.File(*anchors.Get(2))), u"/book/a.html");
    anchors.Clear();
    EXPECT_EQ(anchors.Size(), 0u);
    EXPECT_EQ(anchors.FileCount(), 0u);
}

// Among the files of a book of many documents each is found again however
// far apart its anchors lie; a file whose kept copy would differ from the
// String it was given (only part of it selected) is found again by what it
// was given, and told apart from that copy's twin.
TEST(AnchorList, FindsEachOfManyFilesAgain) {
    bookdb::AnchorList anchors;
    constexpr uint32_t kFiles = 500;
    for (uint32_t pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < kFiles; ++i) {
            const std::string name = "/book/page" + std::to_string(i) + ".html";
            ASSERT_TRUE(anchors.Add(Utf8(name.c_str()), core::String(), pass * kFiles + i, true));
        }
    }
    ASSERT_EQ(anchors.FileCount(), kFiles);
    for (uint32_t i = 0; i < kFiles; ++i) EXPECT_EQ(anchors.Get(i)->file, anchors.Get(kFiles + i)->file) << i;

    core::String part = Utf8("/book/a.html#top");
    part.SetRange(0, 12);  // "/book/a.html" selected
    const core::String whole = Utf8("/book/a.html");
    ASSERT_TRUE(anchors.Add(part, core::String(), 1, true));
    ASSERT_TRUE(anchors.Add(whole, core::String(), 2, true));
    ASSERT_TRUE(anchors.Add(part, core::String(), 3, true));
    const uint32_t n = anchors.Size();
    EXPECT_EQ(anchors.FileCount(), kFiles + 2);
    EXPECT_EQ(anchors.Get(n - 3)->file, anchors.Get(n - 1)->file);
    EXPECT_NE(anchors.Get(n - 3)->file, anchors.Get(n - 2)->file);
}

}  // namespace
