// The output settings of the x-metadata section and the build items that
// the engine's stand-in refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/RecordingSink.h"
#include "package/OpfPackage.h"
#include "package/PackageTesting.h"
#include "support/ScratchFolder.h"

namespace {

using coretest::CapturedMessages;
using packagetest::SimplePackage;
using packagetest::U;
using packagetest::Utf8;
using testing_support::ScratchFolder;

// A package whose x-metadata section holds the given markup.
std::string WithXMetadata(const std::string& markup) {
    // The markup goes in verbatim, so an empty string gives an x-metadata element with no content,
    // which is how the "no output element" row gets its package.
    return packagetest::Package(
        "<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>T</dc:title><x-metadata>" + markup +
        "</x-metadata></metadata><manifest/><spine/>");
}

// One row of the table: the markup and the results expected from reading it. A contentType of -1
// is not enough to tell an absent or empty type from an unknown one; the warning flag separates
// them, as 'application/epub+zip' expects -1 with a warning and content-type='' expects -1
// without.
struct SettingsCase {
    const char* name;
    std::string xMetadata;
    bool aspAsBinary;
    // Opposite in sense to the attribute: flatten-dynamic-dir='yes' expects false here, while 'no'
    // or no attribute expects true.
    bool keepFolders;
    int32_t contentType;
    bool warning;
};

TEST(OutputSettingsTest, RequestsAndTheContentTypeTable) {
    const std::vector<SettingsCase> cases = {
        {"no output element", "", false, true, -1, false},
        {"image type in any case", "<output content-type='Image/JPEG'/>", false, true, 513, false},
        {"audio type", "<output content-type='audio/mpeg'/>", false, true, 4, false},
        {"unknown type", "<output content-type='application/epub+zip'/>", false, true, -1, true},
        {"empty type", "<output content-type=''/>", false, true, -1, false},
        {"flatten no", "<output flatten-dynamic-dir='no'/>", false, true, -1, false},
        {"flatten yes", "<output flatten-dynamic-dir='yes' asp-as-binary='yes'/>", true, false, -1, false},
        // Whole values: a longer type is not taken for a shorter entry.
        {"whole value", "<output content-type='application/x-corvessa-subscription-feed'/>", false, true, 258,
         false},
        {"prefix of an entry", "<output content-type='application/x-corvessa-sub'/>", false, true, -1, true},
        {"book type", "<output content-type='text/x-oeb1-document'/>", false, true, 2, false},
        // The request language compares values as written.
        {"asp in capitals", "<output asp-as-binary='YES'/>", false, true, -1, false},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder, reader and message capture are created anew for each row, so a warning raised by
        // one row cannot satisfy or break the checks of the next.
        ScratchFolder folder;
        const std::string path = folder.Write("p.opf", WithXMetadata(c.xMetadata));
        package::OpfReader reader;
        ASSERT_TRUE(reader.Open(U(path)));
        CapturedMessages messages;
        // No row expects 7, so an output that the call leaves unwritten fails its comparison
        // instead of passing by chance.
        uint8_t aspAsBinary = 7, keepFolders = 7;
        int32_t contentType = 7;
        reader.ReadOutputSettings(&aspAsBinary, &keepFolders, &contentType, nullptr);
        EXPECT_EQ(aspAsBinary, c.aspAsBinary ? 1 : 0);
        EXPECT_EQ(keepFolders, c.keepFolders ? 1 : 0);
        EXPECT_EQ(contentType, c.contentType);
        // An unknown type must show up both in the status and as exactly one message. The number
        // handed back is still -1, not the 2 that the "book type" row expects for the type named
        // in the message.
        EXPECT_EQ(reader.Status().lastWarning, c.warning ? package::kUnknownContentTypeWarning : 0);
        EXPECT_EQ(messages.Count("the source media type is unknown, defaulting to text/x-oeb1-document"),
                  c.warning ? 1 : 0);
    }
}

// Uses a type that the reader does not know, so that silence proves the null content type pointer
// suppressed the lookup's warning. The audio values are compared as text, just as the attributes
// spell them.
TEST(OutputSettingsTest, AbsentOutputsAreNotReadAndAudioSettingsAreKept) {
    ScratchFolder folder;
    const std::string path = folder.Write(
        "p.opf", WithXMetadata("<output content-type='application/unknown'/>"
                               "<audio-output max-bit-rate='64' max-frequency='22050' max-channels='1' "
                               "ogg-pass-through='yes'/>"));
    package::OpfReader reader;
    ASSERT_TRUE(reader.Open(U(path)));
    CapturedMessages messages;
    package::AudioOutputSettings audio;
    reader.ReadOutputSettings(nullptr, nullptr, nullptr, &audio);
    // The content type was not asked for, so nothing is reported.
    EXPECT_TRUE(messages.All().empty());
    // Stops the test here if no audio element was found, since the strings below would then mean
    // nothing.
    ASSERT_TRUE(audio.present);
    EXPECT_EQ(Utf8(audio.maxBitRate), "64");
    EXPECT_EQ(Utf8(audio.maxFrequency), "22050");
    EXPECT_EQ(Utf8(audio.maxChannels), "1");
    EXPECT_EQ(Utf8(audio.oggPassThrough), "yes");

    package::AudioOutputSettings none;
    // The second package needs its own reader and its own settings object, because present is
    // already true in the first one.
    const std::string plain = folder.Write("q.opf", WithXMetadata(""));
    package::OpfReader other;
    ASSERT_TRUE(other.Open(U(plain)));
    other.ReadOutputSettings(nullptr, nullptr, nullptr, &none);
    EXPECT_FALSE(none.present);
}

}  // namespace
