/*
 * Runs the media type lookups on String arguments, in UTF-16 and in narrow code pages, and checks
 * that they ignore case and look only at the string's range. A lookup takes a MIME type, an
 * extension or both, narrowed by a category, and gives a code; ExtensionOf goes the other way and
 * writes into a String.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/MediaTypeTable.h"
#include "core/String.h"

namespace core {
namespace {

// The code page is stored with the bytes, so the lookup can tell how to read them.
String Narrow(const std::string& bytes, int32_t codePage) {
    String s;
    s.SetBytesInCodePage(codePage, static_cast<int32_t>(bytes.size()), bytes.data());
    return s;
}

TEST(MediaTypeLookup, StringLookupsInAnyEncoding) {
    struct Case {
        String mimeType;
        String extension;
        int32_t category;
        int32_t byMimeType;
        int32_t byExtension;
        int32_t either;
    };
    // 33 means not found. The table lacks "image/jpeg", so the first row falls back on the
    // extension and gets 50; in the audio category the extension misses too. For "VIDEO/MPEG" the
    // type gives 43 and the extension 44, and the type wins.
    const Case cases[] = {
        {String(u"image/jpeg"), String(u"JPEG"), kMediaImage, 33, 50, 50},
        {String(u"image/jpeg"), String(u"jpeg"), kMediaAudio, 33, 33, 33},
        {Narrow("VIDEO/MPEG", 1252), Narrow("mpeg", 1252), kMediaAnyCategory, 43, 44, 43},
        {Narrow("audio/m4b", 65001), Narrow("M4B", 65001), kMediaAudio, 103, 103, 103},
        {String(), String(u"ts"), kMediaVideo, 33, 46, 46},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MediaTypeTable::CodeOfMimeType(c.mimeType, c.category), c.byMimeType);
        EXPECT_EQ(MediaTypeTable::CodeOfExtension(c.extension, c.category), c.byExtension);
        EXPECT_EQ(MediaTypeTable::HasMimeType(c.mimeType, c.category), c.byMimeType != 33);
        EXPECT_EQ(MediaTypeTable::HasExtension(c.extension, c.category), c.byExtension != 33);
        EXPECT_EQ(MediaTypeTable::CodeOf(c.mimeType, c.extension, c.category), c.either);
    }
}

TEST(MediaTypeLookup, TypesTheTableLacksGetTheirOwnCodes) {
    EXPECT_EQ(MediaTypeTable::VideoCode(String(u"video/quicktime"), String(u"mov")), 36);
    EXPECT_EQ(MediaTypeTable::AudioCode(String(u"audio/ogg"), String(u"ogg")), 35);
    EXPECT_EQ(MediaTypeTable::VideoCode(String(u"video/quicktime"), String(u"M4V")), 42);
    // Both the type and the extension are in the table, but as video, so the audio lookup treats
    // them as unknown and gives 35.
    EXPECT_EQ(MediaTypeTable::AudioCode(String(u"video/mp4"), String(u"mp4")), 35);
    EXPECT_TRUE(MediaTypeTable::IsAudioExtension(String(u"M4B")));
    EXPECT_FALSE(MediaTypeTable::IsVideoExtension(String(u"mp3")));
    EXPECT_TRUE(MediaTypeTable::IsImageExtension(Narrow("gif", 1252)));
    EXPECT_TRUE(MediaTypeTable::IsVideoMimeType(String(u"video/mp2t")));
    EXPECT_FALSE(MediaTypeTable::IsAudioMimeType(String(u"video/mp2t")));
}

TEST(MediaTypeLookup, OnlyTheRangeIsCompared) {
    String name(u"cover.PNG");
    // Ranges count bytes with the end left out: "cover." is six units of two bytes, so the
    // extension runs from 12 to 18.
    name.SetRange(12, 18);  // "PNG"
    EXPECT_EQ(MediaTypeTable::CodeOfExtension(name, kMediaAnyCategory), 51);
    String narrow = Narrow("song.mp3", 1252);
    // One byte per character here, so "mp3" is simply 5 to 8.
    narrow.SetRange(5, 8);
    EXPECT_TRUE(MediaTypeTable::IsAudioExtension(narrow));
}

TEST(MediaTypeLookup, ExtensionAsAString) {
    String extension(u"previous");
    MediaTypeTable::ExtensionOf(44, kMediaVideo, extension);
    // Length is in bytes, hence the division by two.
    EXPECT_EQ(std::u16string(extension.Units(), extension.Length() / 2), u"mpeg");
    EXPECT_EQ(extension.CodePage(), kCodePageUtf16);
    // Here the any-category value is no wildcard: nothing matches, and the string is emptied so
    // that it does not keep "mpeg".
    MediaTypeTable::ExtensionOf(44, kMediaAnyCategory, extension);
    EXPECT_TRUE(extension.IsEmpty());
    MediaTypeTable::AudioExtension(103, extension);
    EXPECT_EQ(std::u16string(extension.Units(), extension.Length() / 2), u"m4b");
    // 103 is an audio code, so the video lookup clears the "m4b" left by the call before.
    MediaTypeTable::VideoExtension(103, extension);
    EXPECT_TRUE(extension.IsEmpty());
}

}  // namespace
}  // namespace core
