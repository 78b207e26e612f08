// Guide and metadata: typed items in order, the size limit with its cuts on
// character boundaries, EXTH records, and guide references as markup.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bookdb/ExthRecordList.h"
#include "convert/BookBuilder.h"
#include "convert/ConvertTesting.h"
#include "convert/Guide.h"
#include "core/MessageSink.h"
#include "core/RecordingSink.h"

namespace {

using converttest::Utf16;
using coretest::CapturedMessages;

// Drives convert::BookBuilder directly, without running the program, and checks the metadata,
// guide markup and cover path it gathers. Metadata goes in item by item and is held against a
// shared size limit at every addition, so the order of the calls decides what gets cut or refused.
// Results are read from the builder's public fields, from the EXTH list it writes and from the
// messages that CapturedMessages collects. The small helpers turn core::String values into plain
// byte strings, so that comparisons also cover zero bytes and the exact encoding.
std::string Bytes(const core::String& s) { return std::string(s.Buffer() ? s.Buffer() : "", size_t(s.Length())); }

std::string Utf8(const core::String& s) {
    // The conversion changes the string in place, so it is done on a copy and the caller's
    // constant string stays as it was.
    core::String copy(s);
    copy.ConvertToCodePage(core::kCodePageUtf8);
    return Bytes(copy);
}

core::String Text(const std::string& utf8) { return core::String(utf8.c_str(), core::kCodePageUtf8); }

TEST(GuideTest, MetadataBecomesExthRecordsInTheOrderOfAddition) {
    CapturedMessages messages;
    convert::BookBuilder builder;
    builder.AddMetadataText(Text("Der Titel"), 65001, 99);
    builder.AddMetadataText(Utf16("Ann Écrivain"), 65001, 100);
    builder.AddMetadataText(Text("Bo Author"), 65001, 100);
    // 4660 is 0x1234. The record holds it as four bytes, high byte first, while the message prints
    // it in hexadecimal.
    builder.AddMetadataNumber(4660);
    builder.AddMetadataText(Text("Press"), 65001, 101);
    bookdb::ExthRecordList exth;
    builder.WriteMetadataRecords(exth);
    ASSERT_EQ(exth.Count(), 5u);
    // The number was added before "Press" but is written as the last record, behind the texts. Its
    // bytes need an explicit length of 4, because they begin with zeros that would end a C string.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {99, "Der Titel"}, {100, "Ann \xC3\x89" "crivain"}, {100, "Bo Author"}, {101, "Press"}, {116, std::string("\0\0\x12\x34", 4)}};
    for (uint32_t i = 0; i < exth.Count(); ++i) {
        EXPECT_EQ(exth.At(i).type, expected[i].first) << i;
        EXPECT_EQ(Bytes(exth.At(i).data), expected[i].second) << i;
    }
    EXPECT_EQ(messages.Count("Added metadata dc:Title        \"Der Titel\""), 1);
    EXPECT_EQ(messages.Count("Added metadata dc:Creator      \"Ann \xC3\x89" "crivain\""), 1);
    EXPECT_EQ(messages.Count("Added metadata Start reading   \"1234\""), 1);
    EXPECT_EQ(builder.status.lastWarning, 0);
}

TEST(GuideTest, ReviewThenDescriptionAreCutToTheLimit) {
    struct Case {
        std::vector<std::pair<uint32_t, size_t>> items;  // type, bytes, in order of addition
        std::vector<size_t> lengths;                     // afterwards
        int cuts;
    };
    // The limit is 30720 bytes over all items. 20 + 40000 is 9300 too many, so the description
    // drops to 30700. 1000 + 31000 is 1280 too many: the review gives its 1000 and the description
    // the other 280, which makes two cuts. 5000 + 30000 is 4280 too many, and the review alone
    // covers that.
    const Case cases[] = {
        {{{99, 20}, {103, 40000}}, {20, 30700}, 1},
        {{{107, 1000}, {103, 31000}}, {0, 30720}, 2},
        {{{107, 5000}, {103, 30000}}, {720, 30000}, 1},
    };
    for (const Case& c : cases) {
        CapturedMessages messages;
        convert::BookBuilder builder;
        for (const auto& [type, size] : c.items) builder.AddMetadataText(Text(std::string(size, 'a')), 65001, type);
        // An item cut down to nothing keeps its place in the list, so indexes still match the
        // order of addition.
        ASSERT_EQ(builder.textMetadataValues.Size(), c.lengths.size());
        for (uint32_t i = 0; i < c.lengths.size(); ++i)
            EXPECT_EQ(size_t(builder.textMetadataValues.Get(i)->Length()), c.lengths[i]) << i;
        EXPECT_EQ(messages.Count("Metadata Review or Description truncated."), c.cuts);
        EXPECT_EQ(messages.Count("Added metadata "), int(c.items.size()));
        EXPECT_EQ(builder.status.lastError, 0);
    }
}

TEST(GuideTest, TooMuchMetadataIsAnErrorForEveryFurtherItem) {
    CapturedMessages messages;
    convert::BookBuilder builder;
    // 27 items make 29700 bytes and fit; the 28th brings 30800. Type 105 is neither review nor
    // description, so nothing can be cut and the last three items each give the error.
    for (int i = 0; i < 30; ++i) builder.AddMetadataText(Text(std::string(1100, 'x')), 65001, 105);
    EXPECT_EQ(messages.Count("Too much metadata."), 3);
    EXPECT_EQ(messages.Count("Added metadata "), 27);
    // The refused items are stored all the same; only their "Added metadata" message is missing.
    EXPECT_EQ(builder.textMetadataValues.Size(), 30u);
    EXPECT_EQ(builder.status.lastError, convert::kErrorTooMuchMetadata);
}

// Each further item over the limit cuts the next review back: one emptied
// by an earlier item is passed over, also when the error has been given.
TEST(GuideTest, LaterItemsCutTheReviewsBeforeTheEmptiedOnes) {
    CapturedMessages messages;
    convert::BookBuilder builder;
    // The third item brings the total to 31000, which the reviews can still absorb. With the
    // fourth, the two items of type 105 alone make 31000, 280 over the limit even with both
    // reviews empty. The fifth adds no bytes but finds the total still too large, so it fails as
    // well.
    const std::pair<uint32_t, size_t> items[] = {{107, 1000}, {107, 1000}, {105, 29000}, {105, 2000}, {105, 0}};
    for (const auto& [type, size] : items) builder.AddMetadataText(Text(std::string(size, 'a')), 65001, type);
    const size_t lengths[] = {0, 0, 29000, 2000, 0};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(size_t(builder.textMetadataValues.Get(i)->Length()), lengths[i]) << i;
    EXPECT_EQ(messages.Count("Metadata Review or Description truncated."), 3);
    EXPECT_EQ(messages.Count("Too much metadata."), 2);
    EXPECT_EQ(messages.Count("Added metadata "), 3);
}

TEST(GuideTest, CutsFallOnCharacterBoundaries) {
    struct Case {
        const char* utf8;
        int32_t length;
        int32_t expected;
    };
    // The given length is a proposed cut in bytes; the answer is that length, or the start of the
    // character or reference it would split.
    const Case cases[] = {
        {"ab\xC3\xA9" "cd", 3, 2},        // inside a two-byte sequence
        {"a\xE2\x82\xAC" "b", 3, 1},      // inside a three-byte sequence
        {"a\xE2\x82\xAC" "b", 4, 4},      // after it
        {"Tom &amp; Jerry", 7, 4},        // inside "&amp;"
        {"Tom &amp; Jerry", 9, 9},        // after it
        {"x &#233;y", 6, 2},              // inside a numeric reference
        {"fish & chips", 7, 7},           // a lone "&" is no reference
    };
    for (const Case& c : cases)
        EXPECT_EQ(convert::CharacterBoundaryBefore(Text(c.utf8), c.length), c.expected) << c.utf8 << " " << c.length;
    // UTF-16: never between the halves of a surrogate pair.
    const core::String wide = Utf16("a\xF0\x9F\x98\x80" "b");
    // Lengths are bytes in UTF-16 too: "a" takes bytes 0 and 1, the pair 2 to 5, so a cut at 5
    // falls back to 2 while 6 is already behind the pair.
    EXPECT_EQ(convert::CharacterBoundaryBefore(wide, 5), 2);
    EXPECT_EQ(convert::CharacterBoundaryBefore(wide, 6), 6);

    // A description of two-byte characters cut by an odd excess stays UTF-8.
    convert::BookBuilder builder;
    std::string description;
    while (description.size() < 30722) description += "\xC3\xA9";
    builder.AddMetadataText(Text(description), 65001, 103);
    // The description of 30722 bytes was already cut to 30720. This one byte more asks for 30719,
    // which would split a character, so the cut goes back to 30718.
    builder.AddMetadataText(Text("z"), 65001, 99);
    const core::String& cut = *builder.textMetadataValues.Get(0);
    EXPECT_EQ(cut.Length(), 30718);
    // The lead byte in the last place but one shows that the final character is whole.
    EXPECT_EQ(uint8_t(cut.Buffer()[cut.Length() - 2]), 0xC3);
}

TEST(GuideTest, GuideReferencesAreEscapedMarkup) {
    CapturedMessages messages;
    convert::BookBuilder builder;
    // A reference without a title is dropped with a message and leaves no markup behind.
    builder.AddGuideReference(core::String(), Text("toc"), Text("toc.html"), core::String(), 65001);
    EXPECT_EQ(messages.Count("Guide title is empty. Item is ignored"), 1);
    EXPECT_TRUE(builder.guideText.IsEmpty());
    // Empty href and onclick values leave their attributes out altogether instead of writing them
    // empty.
    builder.AddGuideReference(Text("Contents"), Text("toc"), core::String(), core::String(), 65001);
    EXPECT_EQ(Bytes(builder.guideText), "<reference title=\"Contents\" type=\"toc\" />");
    // Each call appends to the guide, so the reference added before must still stand in front.
    builder.AddGuideReference(Text("\"Q\" & <A>"), Text("text"), Text("a.html#x&y"), Text("go(\"z\")"), 65001);
    EXPECT_EQ(Bytes(builder.guideText),
              "<reference title=\"Contents\" type=\"toc\" />"
              "<reference title=\"&quot;Q&quot; &amp; &lt;A&gt;\" type=\"text\" href=\"a.html#x&amp;y\" "
              "onclick=\"go(&quot;z&quot;)\" />");
    EXPECT_EQ(builder.guideText.CodePage(), core::kCodePageUtf8);

    // A guide in UTF-16 and one in Windows-1252 keep every character.
    convert::BookBuilder wide;
    wide.AddGuideReference(Utf16("\xE2\x82\xAC"), Text("x"), core::String(), core::String(), 65002);
    EXPECT_EQ(wide.guideText.Kind(), core::kKindUtf16);
    EXPECT_EQ(Utf8(wide.guideText), "<reference title=\"\xE2\x82\xAC\" type=\"x\" />");
    convert::BookBuilder western;
    // U+4E2D, decimal 20013, does not exist in Windows-1252, so it is written as a numeric
    // reference, whose own "&" must not be escaped again.
    western.AddGuideReference(Utf16("\xE4\xB8\xAD"), Text("x"), core::String(), core::String(), 1252);
    EXPECT_EQ(Bytes(western.guideText), "<reference title=\"&#20013;\" type=\"x\" />");
}

TEST(GuideTest, CoverOfAMetaElementIsFoundBesideTheInput) {
    convert::BookBuilder builder;
    // A relative path replaces the file name of the input's path; the absolute one below is taken
    // as it is and replaces the earlier result.
    builder.SetCoverPath(Text("images/cover.jpg"), Utf16("/books/one/book.html"));
    EXPECT_EQ(Utf8(builder.coverPath), "/books/one/images/cover.jpg");
    EXPECT_EQ(builder.coverPath.Kind(), core::kKindUtf16);
    builder.SetCoverPath(Text("/art/cover.jpg"), Utf16("/books/one/book.html"));
    EXPECT_EQ(Utf8(builder.coverPath), "/art/cover.jpg");
}

}  // namespace
