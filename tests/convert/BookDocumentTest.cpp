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
    c.builder.guideText = Utf16("<reference title=\"Start\" type=\"text\" href=\"book.html\" />");
    ASSERT_TRUE(c.builder.Start(false));
    ASSERT_TRUE(c.builder.WriteHead(c.builder.mainStream));
    converttest::TestDocument document(c.builder);
    core::TextScanner text;
    int32_t detected = -1;
    ASSERT_TRUE(document.ConvertEncoding(Utf16(converttest::FixturePath("book.html")), text, &detected, 65001));
    ASSERT_TRUE(document.CollectStyles(text, c.builder.mainStream, detected, nullptr, true));
    const std::string stream = converttest::StreamBytes(c.builder.mainStream);
    EXPECT_EQ(stream, "");
}

}  // namespace
