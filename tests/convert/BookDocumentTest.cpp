// The book document: a content file becomes its piece of the flattened
// text stream.

#include <gtest/gtest.h>

#include <string>

#include "convert/ConvertTesting.h"
#include "convert/BookDocument.h"

namespace {

using converttest::Conversion;
using converttest::TempFolder;
using converttest::Utf16;

TEST(BookDocumentTest, FixtureDocumentGivesTheExpectedStream) {
    Conversion c;
    c.builder.guideText = core::String("<reference title=\"Start\" type=\"text\" href=\"book.html\" />", core::kCodePageUtf8);
    ASSERT_TRUE(c.builder.Start(false));
    ASSERT_TRUE(c.builder.WriteHead(c.builder.mainStream));
    converttest::TestDocument document(c.builder);
    core::TextScanner text;
    int32_t detected = -1;
    ASSERT_TRUE(document.ConvertEncoding(Utf16(converttest::FixturePath("book.html")), text, &detected, 65001));
    ASSERT_TRUE(document.CollectStyles(text, c.builder.mainStream, detected, nullptr, true));
    const std::string stream = converttest::StreamBytes(c.builder.mainStream);
    EXPECT_EQ(stream,
              "<html><head><guide><reference title=\"Start\" type=\"text\" href=\"book.html\"/></guide></head>"
              "<body ><p>Hello, <a  filepos=XXXXXXXXXX >world</a>!</p> <img recindex=\"XXXXX\"> "
              "<ol start=\"5\"><li value=\"5\">five<li value=\"10\">ten<li value=\"11\">eleven</ol> "
              "a &nbsp; &nbsp; &nbsp; <br/>&nbsp;&nbsp;b "
              "<tt><font face=\"Courier New\">code <font size=\"2\">small</font></font></tt> "
              "<zel:pagebreak /><p lang=\"en\">end</p>  ");
    EXPECT_EQ(document.Status().lastError, 0);

    // Placeholders stand where their records say.
    ASSERT_EQ(c.builder.links.Size(), 1u);
    EXPECT_EQ(stream.substr(c.builder.links.Get(0)->TextPosition() - 9, 20), " filepos=XXXXXXXXXX ");
    ASSERT_EQ(c.builder.recordIndexPlaceholders.Size(), 1u);
    EXPECT_EQ(stream.substr(c.builder.recordIndexPlaceholders.Get(0)->position - 10, 16), "recindex=\"XXXXX\"");
    // The non-crossable page break ends at the recorded position.
    ASSERT_EQ(c.builder.breakPositions.Size(), 1u);
    EXPECT_EQ(stream.substr(0, *c.builder.breakPositions.Get(0) + 1).substr(
                  *c.builder.breakPositions.Get(0) + 1 - 17),
              "<zel:pagebreak />");
    EXPECT_EQ(*c.builder.breakKinds.Get(0), 0);
    EXPECT_NE(c.builder.flags & convert::kBuilderLanguageFlag, 0u);
}

}  // namespace
