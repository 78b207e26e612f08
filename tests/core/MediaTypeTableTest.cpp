/*
 * Pins the media type table row by row, then checks the lookups built on it with plain string
 * views. Searches by extension or MIME type ignore case and respect a category, and a combined
 * search tries the type before the extension. Audio and video lookups replace a miss by a code of
 * their own, so their callers do not see the not-found code in the cases tried here.
 */
#include "core/MediaTypeTable.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(MediaTypeTable, RowsInOrder) {
    struct Row {
        std::u16string_view extension;
        std::int32_t code;
        std::u16string_view mimeType;
        std::int32_t category;
    };
    // Row order matters where a MIME type occurs twice: "video/mpeg" belongs to mpg (43) and to
    // mpeg (44), and the lookup below expects 43, the earlier row. Moving the last row up beside
    // its sibling could change that answer.
    const Row expected[17] = {
        {u"gif", 37, u"image/gif", 100},   {u"jpg", 38, u"image/jpg", 100},   {u"jpeg", 50, u"image/jpg", 100},
        {u"bmp", 39, u"image/bmp", 100},   {u"png", 51, u"image/png", 100},   {u"mp3", 40, u"audio/mpeg", 200},
        {u"aac", 101, u"audio/aac", 200},  {u"m4a", 102, u"audio/m4a", 200},  {u"m4b", 103, u"audio/m4b", 200},
        {u"m4p", 104, u"audio/m4p", 200},  {u"m4r", 105, u"audio/m4r", 200},  {u"mp4", 41, u"video/mp4", 300},
        {u"m4v", 42, u"video/h264", 300},  {u"mpg", 43, u"video/mpeg", 300},  {u"ps", 45, u"video/mp2p", 300},
        {u"ts", 46, u"video/mp2t", 300},   {u"mpeg", 44, u"video/mpeg", 300},
    };
    // A wrong count ends the test here, before the loop can index past the table.
    ASSERT_EQ(kMediaTypeRows.size(), 17u);
    for (std::size_t i = 0; i < 17; ++i) {
        EXPECT_EQ(kMediaTypeRows[i].extension, expected[i].extension) << "row " << i + 1;
        EXPECT_EQ(kMediaTypeRows[i].code, expected[i].code) << "row " << i + 1;
        EXPECT_EQ(kMediaTypeRows[i].mimeType, expected[i].mimeType) << "row " << i + 1;
        EXPECT_EQ(kMediaTypeRows[i].category, expected[i].category) << "row " << i + 1;
    }
}

TEST(MediaTypeTable, LookupsByExtension) {
    EXPECT_EQ(MediaTypeTable::CodeOfExtension(u"JPEG", kMediaAnyCategory), 50);
    // The extension exists but as an image, so the category turns a hit into a miss.
    EXPECT_EQ(MediaTypeTable::CodeOfExtension(u"jpeg", kMediaAudio), kMediaCodeNotFound);
    // The whole extension has to match: neither a shortened one nor one with its dot is found, so
    // callers must strip the dot.
    EXPECT_EQ(MediaTypeTable::CodeOfExtension(u"jpe", kMediaAnyCategory), kMediaCodeNotFound);
    EXPECT_EQ(MediaTypeTable::CodeOfExtension(u".png", kMediaAnyCategory), kMediaCodeNotFound);
    EXPECT_TRUE(MediaTypeTable::IsAudioExtension(u"M4B"));
    EXPECT_FALSE(MediaTypeTable::IsVideoExtension(u"mp3"));
    EXPECT_TRUE(MediaTypeTable::IsImageExtension(u"Png"));
    EXPECT_TRUE(MediaTypeTable::HasExtension(u"ts", kMediaAnyCategory));
    EXPECT_FALSE(MediaTypeTable::HasExtension(u"", kMediaAnyCategory));
}

TEST(MediaTypeTable, LookupsByMimeType) {
    // The table spells this type "image/jpg", so the common "image/jpeg" misses and is found only
    // through its extension, as the combined lookup below shows.
    EXPECT_EQ(MediaTypeTable::CodeOfMimeType(u"image/jpeg", kMediaImage), kMediaCodeNotFound);
    EXPECT_EQ(MediaTypeTable::CodeOfMimeType(u"Video/MPEG", kMediaAnyCategory), 43);
    EXPECT_EQ(MediaTypeTable::CodeOfMimeType(u"audio/mpeg", kMediaVideo), kMediaCodeNotFound);
    EXPECT_TRUE(MediaTypeTable::IsVideoMimeType(u"video/h264"));
    EXPECT_FALSE(MediaTypeTable::IsAudioMimeType(u"video/mp4"));
    EXPECT_EQ(MediaTypeTable::CodeOf(u"image/jpeg", u"jpeg", kMediaImage), 50);
    // When type and extension disagree, the type decides: 51 is png and not gif.
    EXPECT_EQ(MediaTypeTable::CodeOf(u"image/png", u"gif", kMediaImage), 51);
    EXPECT_EQ(MediaTypeTable::CodeOf(u"image/tiff", u"tif", kMediaImage), kMediaCodeNotFound);
}

TEST(MediaTypeTable, UnknownAudioAndVideoGetTheirOwnCodes) {
    EXPECT_EQ(MediaTypeTable::VideoCode(u"video/quicktime", u"mov"), kMediaCodeOtherVideo);
    EXPECT_EQ(MediaTypeTable::AudioCode(u"audio/ogg", u"ogg"), kMediaCodeOtherAudio);
    // An empty type is a miss, so the extension is used, in any letter case.
    EXPECT_EQ(MediaTypeTable::VideoCode(u"", u"M4V"), 42);
    EXPECT_EQ(MediaTypeTable::AudioCode(u"audio/aac", u"mp3"), 101);
    // mp4 is in the table as video only, so asked for as audio it ends at the fallback code, just
    // like the unknown ogg.
    EXPECT_EQ(MediaTypeTable::AudioCode(u"video/mp4", u"mp4"), kMediaCodeOtherAudio);
}

TEST(MediaTypeTable, ExtensionOfNeedsTheExactCategory) {
    EXPECT_EQ(MediaTypeTable::ExtensionOf(44, kMediaVideo), u"mpeg");
    // Going from code to extension, the category must equal the row's own; the any-category value,
    // which widens the searches above, matches no row here and gives an empty view.
    EXPECT_TRUE(MediaTypeTable::ExtensionOf(44, kMediaAnyCategory).empty());
    EXPECT_TRUE(MediaTypeTable::ExtensionOf(kMediaCodeNotFound, kMediaVideo).empty());
    EXPECT_EQ(MediaTypeTable::AudioExtension(103), u"m4b");
    // 41 is mp4, a video code, so the audio form finds nothing while the video form below does.
    EXPECT_TRUE(MediaTypeTable::AudioExtension(41).empty());
    EXPECT_EQ(MediaTypeTable::VideoExtension(41), u"mp4");
}

}  // namespace
}  // namespace core
