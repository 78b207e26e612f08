// The cascade and the mapping of styles onto the book's markup.

#include <gtest/gtest.h>

#include "convert/ConvertTesting.h"
#include "support/ScratchFolder.h"

namespace {

using converttest::Conversion;
using testing_support::ScratchFolder;

// The body of a document with a style sheet, as the stream receives it.
std::string Styled(const std::string& css, const std::string& body) {
    ScratchFolder folder;
    Conversion c;
    std::string out = c.Convert(
        folder.Write("doc.html", "<html><head><style>" + css + "</style></head><body>" + body + "</body></html>"));
    if (!out.empty() && out.back() == ' ') out.pop_back();
    const std::string prefix = "<body>";
    if (out.compare(0, prefix.size(), prefix) == 0) out.erase(0, prefix.size());
    return out;
}

TEST(CssCascade, Debug) { EXPECT_EQ(Styled("p { color: red }", "<p>x</p>"), ""); }

}  // namespace
