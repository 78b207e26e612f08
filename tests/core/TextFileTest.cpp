/*
 * Tests how files become String text: the byte order mark picks the code page and is dropped,
 * big-endian text is swapped, and a filter may decode the bytes first. LoadTextFile is checked for
 * its result, error state and ownership of the filter, and TakeLoadedText is compared with a fresh
 * load of the same file. ReadFileContents does similar work from an open handle but labels
 * unmarked text differently. The files are real ones in a scratch folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/FileHandle.h"
#include "core/Folders.h"
#include "core/RecordingSink.h"
#include "core/String.h"
#include "support/ScratchFolder.h"

namespace {

using core::String;
using testing_support::Narrow;
using testing_support::ScratchFolder;

// The explicit length keeps the zero bytes of UTF-16 text, and the empty literal stands in for a
// null buffer, which std::string must not be given.
std::string Bytes(const String& s) { return std::string(s.Buffer() ? s.Buffer() : "", size_t(s.Length())); }

TEST(LoadTextFile, EachByteOrderMark) {
    // Entries with zero bytes pass their length, since a bare literal would end at the first zero.
    // "\xFF\xFE" is split from "A" because A is a hex digit and would be read as part of the
    // escape. The last two marked entries end in half a UTF-16 unit: five bytes FF FE 41 00 42
    // leave the whole unit 41 00, and the stray byte is reported as error 7.
    const struct {
        std::string bytes;
        int32_t codePage;
        std::string text;  // the loaded bytes
        int32_t error;
    } cases[] = {
        {std::string("\xFF\xFE" "A\0B\0", 6), core::kCodePageUtf16, std::string("A\0B\0", 4), 0},
        {std::string("\xFE\xFF\0A\0B", 6), core::kCodePageUtf16, std::string("A\0B\0", 4), 0},
        {"\xEF\xBB\xBFhi", core::kCodePageUtf8, "hi", 0},
        {"\xEF\xBB\xBF", core::kCodePageUtf8, "", 0},
        {"plain", core::kCodePageRaw, "plain", 0},
        {"x", core::kCodePageRaw, "x", 0},
        {"\xEF\xBB", core::kCodePageRaw, "\xEF\xBB", 0},
        {"\xEF\xBBx", core::kCodePageRaw, "\xEF\xBBx", 0},
        {"\xFF\xFE" "A", core::kCodePageUtf16, "", 7},
        {std::string("\xFF\xFE" "A\0B", 5), core::kCodePageUtf16, std::string("A\0", 2), 7},
        {"", core::kCodePageRaw, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        ScratchFolder dir;
        dir.Write("f.txt", c.bytes);
        // Starting from other text in another code page shows that a load replaces both, even when
        // the file is empty or ends in half a unit.
        String text = String("old", 1252);
        EXPECT_EQ(dir.Wide("f.txt").LoadTextFile(text, nullptr), c.error == 0);
        EXPECT_EQ(text.CodePage(), c.codePage);
        EXPECT_EQ(Bytes(text), c.text);
        EXPECT_EQ(text.LastError(), c.error);
        EXPECT_EQ(text.RangeStart(), 0);
        EXPECT_EQ(text.RangeEnd(), text.Length());
        EXPECT_EQ(text.Cursor(), -1);
    }
}

// A file that cannot be opened leaves the destination's bytes alone, unlike one with a stray last
// byte, which also gives error 7 but replaces the text.
TEST(LoadTextFile, MissingFileKeepsTheOldTextAndNamesTheFileAndWhy) {
    coretest::RecordingSink sink;
    ScratchFolder dir;
    String text("old", 1252);
    EXPECT_FALSE(dir.Wide("missing.html").LoadTextFile(text, nullptr));
    EXPECT_EQ(text.LastError(), 7);
    EXPECT_EQ(Bytes(text), "old");
    // The slot indexes the sink's arguments, so the path can be looked up after the failed call.
    ASSERT_GE(text.SourceNameSlot(), 0);
    EXPECT_EQ(Narrow(sink.Arguments().Text(text.SourceNameSlot())), dir.Path("missing.html"));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0], "Error(core): Could not access file.\n      in file: " + dir.Path("missing.html") +
                                    " (No such file or directory)\n");
}

// A text loaded once, then relabelled and moved about (as a parse of its
// head does), is taken over exactly as a second load would give it.
TEST(LoadTextFile, TakingAnEarlierLoadMatchesLoadingAgain) {
    coretest::RecordingSink sink;
    const std::string cases[] = {std::string("\xFF\xFE" "A\0B\0", 6), std::string("\xFE\xFF\0A\0B", 6),
                                 "\xEF\xBB\xBFhi", "plain <b>text</b>"};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        ScratchFolder dir;
        dir.Write("f.html", bytes);
        const String name = dir.Wide("f.html");
        String first;
        ASSERT_TRUE(name.LoadTextFile(first, nullptr));
        // The label has to be saved before the relabelling below, because afterwards the text no
        // longer knows which code page its load gave it.
        const int32_t label = first.CodePage();
        // These calls disturb the code page, range, cursor, step and warning, so that a takeover
        // which merely copied the state would differ from the fresh load.
        first.SetCodePage(1251);
        first.SetRange(1, 2);
        first.SetCursor(1);
        first.SetStep(0);
        first.Status().lastWarning = 2;

        String again, taken;
        taken.SetSilent(true);
        ASSERT_TRUE(name.LoadTextFile(again, nullptr));
        // The saved label is passed in to undo the 1251 set above; the name supplies the source
        // file for messages.
        name.TakeLoadedText(taken, first, label);
        EXPECT_EQ(Bytes(taken), Bytes(again));
        EXPECT_EQ(taken.CodePage(), again.CodePage());
        EXPECT_EQ(taken.Kind(), again.Kind());
        EXPECT_EQ(taken.RangeStart(), again.RangeStart());
        EXPECT_EQ(taken.RangeEnd(), again.RangeEnd());
        EXPECT_EQ(taken.Cursor(), again.Cursor());
        EXPECT_EQ(taken.Step(), again.Step());
        EXPECT_EQ(taken.LastError(), 0);
        EXPECT_EQ(taken.LastWarning(), 0);
        EXPECT_TRUE(taken.Status().silent) << "the destination keeps its own reporting";
        ASSERT_GE(taken.SourceNameSlot(), 0);
        EXPECT_EQ(testing_support::Narrow(sink.Arguments().Text(taken.SourceNameSlot())), dir.Path("f.html"));
        // The buffer is moved rather than copied, so the earlier text ends up empty and must be
        // loaded again before further use.
        EXPECT_EQ(first.Length(), 0);
        EXPECT_EQ(first.Buffer(), nullptr);
    }
}

// Subtracts one from every byte read.
class MinusOne : public core::FileFilter {
public:
    // Counts living instances through the caller's integer, which must outlive the filter and its
    // clones.
    explicit MinusOne(int* live) : live_(live) { ++*live_; }
    ~MinusOne() override { --*live_; }
    // Goes through the counting constructor; an implicit copy would skip the increment but still
    // decrement on destruction.
    FileFilter* Clone() const override { return new MinusOne(live_); }
    // The inverse of the read step, so bytes written through the filter read back unchanged.
    void TransformForWrite(const uint8_t* s, uint8_t* d, uint32_t n) override {
        for (uint32_t i = 0; i < n; ++i) d[i] = uint8_t(s[i] + 1);
    }
    // The cast wraps, so a stored 0 reads as 255.
    void TransformForRead(const uint8_t* s, uint8_t* d, uint32_t n) override {
        for (uint32_t i = 0; i < n; ++i) d[i] = uint8_t(s[i] - 1);
    }

private:
    int* live_;
};

// LoadTextFile takes ownership of the filter it is given. The mark is looked for after decoding:
// F0 BC C0 on disk becomes EF BB BF and selects UTF-8, while "bc" has no mark and simply becomes
// "ab".
TEST(LoadTextFile, ReadsTheMarkAndTheTextThroughTheFilter) {
    ScratchFolder dir;
    dir.Write("enc", "\xF0\xBC\xC0" "bc");  // EF BB BF "ab" with one added to each byte
    dir.Write("plain", "bc");
    int live = 0;
    String text;
    EXPECT_TRUE(dir.Wide("enc").LoadTextFile(text, new MinusOne(&live)));
    EXPECT_EQ(text.CodePage(), core::kCodePageUtf8);
    EXPECT_EQ(Bytes(text), "ab");
    EXPECT_TRUE(dir.Wide("plain").LoadTextFile(text, new MinusOne(&live)));
    EXPECT_EQ(Bytes(text), "ab");
    // The filter must be deleted even when the file cannot be opened, or live would stay above
    // zero.
    EXPECT_FALSE(dir.Wide("missing").LoadTextFile(text, new MinusOne(&live)));
    EXPECT_EQ(live, 0);  // every filter and copy was deleted
}

TEST(ReadFileContents, ReadsTheWholeFileAndSwapsBigEndianText) {
    ScratchFolder dir;
    const struct {
        std::string bytes;
        int32_t kind, codePage;
        std::string text;
        std::u16string characters;
    } cases[] = {
        {std::string("\xFE\xFF\0A", 4), core::kKindUtf16, core::kCodePageUtf16, std::string("A\0", 2), u"A"},
        {std::string("\xFF\xFE" "A\0", 4), core::kKindUtf16, core::kCodePageUtf16, std::string("A\0", 2), u"A"},
        // No mark: single bytes of no declared code page, stepped one by one.
        {"a\xE9", core::kKindSingleByte, core::kCodePageUnset, "a\xE9", u"a\u00E9"},
        {"a", core::kKindSingleByte, core::kCodePageUnset, "a", u"a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        dir.Write("f", c.bytes);
        core::FileHandle file(dir.Wide("f"), core::kFlagsReadInput);
        char skip;
        // Moves the handle off the start. Reading on from there would lose the first byte of the
        // mark, and with it the encoding.
        file.Read(&skip, 1);  // the whole file is read wherever the handle stands
        String text;
        EXPECT_TRUE(text.ReadFileContents(file));
        EXPECT_EQ(text.Kind(), c.kind);
        EXPECT_EQ(text.CodePage(), c.codePage);
        EXPECT_EQ(Bytes(text), c.text);
        std::u16string stepped;
        // Next returns 0 at the end of the text, which ends the loop; reaching the end must not
        // leave an error behind.
        for (uint32_t ch; (ch = text.Next()) != 0;) stepped += char16_t(ch);
        EXPECT_TRUE(stepped == c.characters);
        EXPECT_EQ(text.LastError(), 0);
    }
    // A handle that was never opened gives false and error 7.
    core::FileHandle closed;
    String text("keep", 1252);
    EXPECT_FALSE(text.ReadFileContents(closed));
    EXPECT_EQ(text.LastError(), 7);
}

// A folder counts as false although it exists, so true means there is a file with something to
// read.
TEST(IsNonEmptyFile, OnlyFilesWithBytes) {
    ScratchFolder dir;
    dir.Write("empty", "");
    dir.Write("full", "x");
    dir.MakeFolder("folder");
    EXPECT_TRUE(core::IsNonEmptyFile(dir.Wide("full")));
    EXPECT_FALSE(core::IsNonEmptyFile(dir.Wide("empty")));
    EXPECT_FALSE(core::IsNonEmptyFile(dir.Wide("folder")));
    EXPECT_FALSE(core::IsNonEmptyFile(dir.Wide("missing")));
}

}  // namespace
