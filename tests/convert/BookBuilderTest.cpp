// The book builder: its temporary streams, the flattened text of a build
// and the placeholders.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/ConvertTesting.h"
#include "convert/ConverterMessages.h"
#include "support/ScratchFolder.h"

namespace {

using converttest::StreamBytes;
using converttest::Utf16;
using testing_support::ScratchFolder;

// Converts a copy because ConvertToCodePage changes the string it is called on, and the argument
// is const. An empty string may have a null buffer, so "" stands in for it before std::string is
// built with the explicit length.
std::string Utf8(const core::String& s) {
    core::String copy(s);
    copy.ConvertToCodePage(core::kCodePageUtf8);
    return std::string(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length()));
}

TEST(BookBuilderTest, StreamsAreTemporaryFilesDeletedWithTheBuilder) {
    std::string mainPath, framePath;
    {
        // The inner block ends the builder's life before the last two checks. The paths are copied
        // out as plain strings first, since the builder's own strings are gone by then.
        convert::BookBuilder builder;
        mainPath = Utf8(builder.mainStreamPath);
        framePath = Utf8(builder.frameStreamPath);
        EXPECT_NE(mainPath, framePath);
        EXPECT_NE(mainPath.find("/qov"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(mainPath));  // nothing is opened before Start
        ASSERT_TRUE(builder.Start(true));
        EXPECT_EQ(builder.allowJpeg, 1);
        EXPECT_TRUE(std::filesystem::exists(mainPath));
        EXPECT_TRUE(std::filesystem::exists(framePath));
    }
    EXPECT_FALSE(std::filesystem::exists(mainPath));
    EXPECT_FALSE(std::filesystem::exists(framePath));
}

TEST(BookBuilderTest, ContentFilesFollowTheHeadOneAfterAnother) {
    ScratchFolder folder;
    // The line break after the body start tag is there on purpose: it does not reach the stream,
    // where the paragraph follows the tag directly.
    const std::string first = folder.Write("one.html", "<html><body>\n<p>One</p></body></html>");
    const std::string second = folder.Write("Two.xhtml", "<body><p>Two</p></body>");
    const std::string plain = folder.Write("notes.txt", "<raw>  text");
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    builder.BeginTextDocument();
    ASSERT_TRUE(builder.WriteHead(builder.mainStream));
    ASSERT_TRUE(builder.AddContentFile(Utf16(first), 65001, 1, 0, true));
    ASSERT_TRUE(builder.AddContentFile(Utf16(second), 65001, 0, 1, false));
    // A .txt file goes in as it stands: its "<raw>" is not treated as markup and its two blanks
    // are not collapsed, unlike the white space of the HTML files.
    ASSERT_TRUE(builder.AddContentFile(Utf16(plain), 65001, 0, 1, true));
    const std::string head = "<html><head><guide></guide></head>";
    const std::string firstText = "<body><p>One</p> <zel:pagebreak/>";
    EXPECT_EQ(StreamBytes(builder.mainStream), head + firstText + "<p>Two</p> <raw>  text");
    // Each file is a part with an anchor at its start.
    EXPECT_EQ(builder.parts.Size(), 3u);
    ASSERT_EQ(builder.anchors.Size(), 3u);
    EXPECT_EQ(builder.anchors.Get(0)->TextPosition(), head.size());
    // Anchor positions are byte offsets in the main stream. The head takes 34 bytes and the first
    // file 33, its page break included, so the second file's anchor stands at 67, on the "<" of
    // its paragraph.
    EXPECT_EQ(builder.anchors.Get(1)->TextPosition(), head.size() + firstText.size());
    EXPECT_EQ(Utf8(builder.anchors.File(*builder.anchors.Get(1))), second);
    EXPECT_EQ(builder.anchors.Fragment(*builder.anchors.Get(1)).Kind(), core::kKindUtf16);
}

// The guide is parsed a few hundred references at a time; a guide of
// several batches must come out as its references written one by one, none
// lost or doubled at a cut, whatever the titles hold. The UTF-8 guide is
// long enough (over 2 MB) to be let go as it is written.
TEST(BookBuilderTest, LongGuideIsWrittenAsItsReferencesOneByOne) {
    int32_t padding = 0;
    // Captures padding by reference, so the value set at the top of each code page pass changes
    // the titles made afterwards. Item 0 is a multiple of both 97 and 101 and gets both the markup
    // characters and the line break. The accented letter must also survive the pass that writes
    // Windows-1252.
    const auto title = [&padding](int i) {
        std::string t = "Part " + std::to_string(i) + std::string(size_t(padding), 'x');
        if (i % 97 == 0) t += " <\"&\"> \xC3\xA9";
        if (i % 101 == 0) t += "\nnext line";
        return core::String(t.c_str(), core::kCodePageUtf8);
    };
    // Writes the head and returns only what stands between the guide tags, by cutting 19 bytes
    // from the front and 15 from the back. It appends to the builder's stream, so it may be called
    // just once for each builder; a second call would leave two heads in the text.
    const auto head = [](convert::BookBuilder& builder) {
        builder.BeginTextDocument();
        EXPECT_TRUE(builder.WriteHead(builder.mainStream));
        std::string text = StreamBytes(builder.mainStream);
        const std::string open = "<html><head><guide>", close = "</guide></head>";
        EXPECT_EQ(text.substr(0, open.size()), open);
        EXPECT_EQ(text.substr(text.size() - close.size()), close);
        return text.substr(open.size(), text.size() - open.size() - close.size());
    };
    for (const int32_t codePage : {core::kCodePageUtf8, core::kCodePage1252}) {
        // 1100 titles of over 2000 bytes each give the UTF-8 guide its more than 2 MB. The
        // Windows-1252 pass keeps the titles short.
        padding = codePage == core::kCodePageUtf8 ? 2000 : 0;
        convert::BookBuilder whole;
        ASSERT_TRUE(whole.Start(false));
        std::string one;
        for (int i = 0; i < 1100; ++i) {
            const core::String type("text", core::kCodePageUtf8);
            whole.AddGuideReference(title(i), type, core::String(), core::String(), codePage);
            // A new builder for each reference holds a guide of one entry, which no batch limit
            // can cut. The joined results are therefore a reference text that does not depend on
            // batching.
            convert::BookBuilder single;
            ASSERT_TRUE(single.Start(false));
            single.AddGuideReference(title(i), type, core::String(), core::String(), codePage);
            one += head(single);
        }
        EXPECT_EQ(head(whole), one) << codePage;
    }
}

TEST(BookBuilderTest, ContentFileThatCannotBeConvertedFails) {
    ScratchFolder folder;
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    EXPECT_FALSE(builder.AddContentFile(Utf16(folder.Path("missing.html")), 65001, 1, 0, true));
    EXPECT_FALSE(builder.AddContentFile(Utf16(folder.Write("nobody.html", "<p>x</p>")), 65001, 1, 0, true));
    // ASP pages wait for their converter.
    EXPECT_FALSE(builder.AddContentFile(Utf16(folder.Write("page.asp", "<% x %>")), 65001, 1, 0, false));
    // A refused file must leave no partial output behind, so the stream is still empty after the
    // three failures.
    EXPECT_EQ(StreamBytes(builder.mainStream), "");
}

TEST(BookBuilderTest, ImageSpineItemIsAPageOfItsOwn) {
    ScratchFolder folder;
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    ASSERT_TRUE(builder.AddImageSpineItem(Utf16(folder.Path("cover image.jpg")), 1252));
    // The image handler registers the (missing) file under its decoded name
    // and leaves a placeholder for its media index.
    const std::string text = "<p align=\"center\"><img recindex=\"XXXXX\"></p> <zel:pagebreak/>";
    EXPECT_EQ(StreamBytes(builder.mainStream), text);
    EXPECT_EQ(builder.anchors.Size(), 1u);
    ASSERT_EQ(builder.mediaFiles.Size(), 1u);
    EXPECT_EQ(Utf8(builder.mediaFiles.Get(0)->path), folder.Path("cover image.jpg"));
    EXPECT_EQ(builder.mediaFiles.Get(0)->missing, 1);
    ASSERT_EQ(builder.recordIndexPlaceholders.Size(), 1u);
    EXPECT_EQ(builder.recordIndexPlaceholders.Get(0)->mediaIndex, 0);
    // The position is that of the first X, not of the tag: 18 bytes of paragraph tag and 15 up to
    // the opening quote put it at 33.
    EXPECT_EQ(builder.recordIndexPlaceholders.Get(0)->position, text.find("XXXXX"));
}

TEST(BookBuilderTest, TextDocumentsAreFoundByNameIgnoringCase) {
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    // BeginTextDocument returns a reference to the new entry's name, which is set here. This entry
    // takes index 0, so the frame found next gets index 1.
    builder.BeginTextDocument() = Utf16("main");
    bool created = false;
    convert::TextDocument* frame = builder.FindTextDocument(Utf16("/a/Frame.html"), created);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(frame->index, 1);
    frame = builder.FindTextDocument(Utf16("/A/frame.HTML"), created);
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(created);
    EXPECT_EQ(frame->index, 1);
    // The main text is never a match, and an empty name is always new.
    EXPECT_TRUE(builder.FindTextDocument(Utf16("main"), created) && created);
    EXPECT_TRUE(builder.FindTextDocument(core::String(), created) && created);
    // The main text, the frame, the second "main" and the unnamed one make four; the lookup that
    // matched added nothing.
    EXPECT_EQ(builder.textDocuments.Count(), 4u);
}

TEST(BookBuilderTest, SubFrameFileIsConvertedOnceIntoTheSecondaryStream) {
    ScratchFolder folder;
    const std::string header = folder.Write("header.html", "<body><p>Head</p></body>");
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    // The main text must take entry 0 first, so that the frame's text becomes entry 1 below.
    builder.BeginTextDocument();
    convert::SlaveFrameRecord frame;
    frame.contentPath = Utf16(header);
    ASSERT_TRUE(builder.AddFrameFile(frame));
    // The repeated call succeeds without writing: the stream holds the header once and partCount
    // stays at 1.
    ASSERT_TRUE(builder.AddFrameFile(frame));
    EXPECT_EQ(StreamBytes(builder.frameStream), "<body><p>Head</p> </body>");
    EXPECT_EQ(StreamBytes(builder.mainStream), "");
    ASSERT_EQ(builder.textDocuments.Count(), 2u);
    EXPECT_EQ(builder.textDocuments.At(1).start, 0u);
    // The end is exclusive and equals the stream's length: 6 bytes of body tag, 11 of paragraph, a
    // blank and 7 of end tag make 25.
    EXPECT_EQ(builder.textDocuments.At(1).end, 25u);
    EXPECT_EQ(builder.partCount, 1);
}

TEST(BookBuilderTest, PlaceholdersRecordTheirFirstDigit) {
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    ASSERT_TRUE(builder.WriteBytes(builder.mainStream, "<a", 2));
    // The result is the offset of the first X in the whole stream: 2 bytes of "<a" and 9 of "
    // filepos=" give 11.
    EXPECT_EQ(builder.WriteLinkPlaceholder(builder.mainStream), 11);
    // The link placeholder ends at 21, where a blank follows. The attribute name starts at 22, and
    // 15 more bytes for the name, "=" and the quote lead to the first X at 37.
    EXPECT_EQ(builder.WriteRecordIndexPlaceholder(builder.mainStream, convert::kMediaRecordIndexPlaceholder, 3, true),
              22 + 15);
    // Offsets count within the stream written to, so this one starts again from the empty frame
    // stream.
    EXPECT_EQ(builder.WriteRecordIndexPlaceholder(builder.frameStream, convert::kImageLinkPlaceholder, -1, false), 8);
    EXPECT_EQ(StreamBytes(builder.mainStream), "<a filepos=XXXXXXXXXX mediarecindex=\"XXXXX\"");
    ASSERT_EQ(builder.recordIndexPlaceholders.Size(), 2u);
    EXPECT_EQ(builder.recordIndexPlaceholders.Get(0)->mediaIndex, 3);
    EXPECT_EQ(builder.recordIndexPlaceholders.Get(1)->inMainText, 0);
    // A missing image shares the placeholder entry; one that cannot be
    // registered any more (past the entry limit) has no index.
    EXPECT_EQ(builder.imageResolver->ResolveImage(Utf16("/nowhere.png")), 0u);
    // The limit applies to new entries: a path registered earlier still gives its index, while a
    // new path gives 0xFFFF and sets the error.
    builder.mediaEntryLimit = 0;
    EXPECT_EQ(builder.imageResolver->ResolveImage(Utf16("/nowhere.png")), 0u) << "registered before";
    EXPECT_EQ(builder.imageResolver->ResolveImage(Utf16("/elsewhere.png")), 0xFFFFu);
    EXPECT_EQ(builder.status.lastError, 180);
}

// A table-of-contents image is registered only when the book stores images:
// with images off, an index would name a record the book never gets.
TEST(BookBuilderTest, ImageResolverRegistersNothingWithImagesOff) {
    ScratchFolder folder;
    const std::string image = folder.Write("map.png", "picture");
    for (const bool off : {false, true}) {
        convert::BookBuilder builder;
        ASSERT_TRUE(builder.Start(false));
        builder.imagesOff = off ? 1 : 0;
        // Index 0 is a valid first entry, so "no image" needs a value of its own, 0xFFFF. A new
        // builder in each pass keeps the first pass's registration out of the second.
        EXPECT_EQ(builder.imageResolver->ResolveImage(Utf16(image)), off ? 0xFFFFu : 0u) << off;
        EXPECT_EQ(builder.mediaFiles.Size(), off ? 0u : 1u) << off;
        EXPECT_EQ(builder.mediaCounter, off ? 0 : 1) << off;
    }
}

TEST(BookBuilderTest, BreakPositionsAndKindsStayInStep) {
    convert::BookBuilder builder;
    // False is the normal result here: both calls add their entry. The positions stay in call
    // order, 40 before 7, and are not sorted, so that equal indexes in the two lists describe the
    // same break.
    EXPECT_FALSE(builder.AddBreakPosition(40, 0));
    EXPECT_FALSE(builder.AddBreakPosition(7, 1));
    ASSERT_EQ(builder.breakPositions.Size(), 2u);
    ASSERT_EQ(builder.breakKinds.Size(), 2u);
    EXPECT_EQ(*builder.breakPositions.Get(1), 7u);
    EXPECT_EQ(*builder.breakKinds.Get(1), 1);
}

TEST(BookBuilderTest, IndexSetIsReplacedWithItsLookupNames) {
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.CreateIndexSet(1252, 0x409, Utf16("words"), Utf16("headword")));
    // The second call must replace both the set and the default lookup name, leaving nothing of
    // "words" or its code page. An empty last name is accepted.
    ASSERT_TRUE(builder.CreateIndexSet(65001, 0, Utf16("other"), core::String()));
    ASSERT_NE(builder.indexSet, nullptr);
    EXPECT_EQ(builder.indexSet->CodePage(), 65001);
    EXPECT_EQ(Utf8(builder.defaultLookupIndex), "other");
}

}  // namespace
