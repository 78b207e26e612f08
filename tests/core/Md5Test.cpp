/*
 * Checks the MD5 digest of UTF-16 text, written as 32 upper-case hex digits, against known values.
 * The cases cover the block padding, how units become bytes before hashing, and that the output
 * string is replaced and not appended to.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Md5.h"

namespace {

std::u16string Digest(const std::u16string& text) {
    std::u16string digest;
    EXPECT_TRUE(core::Md5Hex(text.data(), text.size(), digest));
    return digest;
}

TEST(Md5Hex, StandardSuiteInUpperCase) {
    struct Case {
        std::u16string text;
        std::u16string digest;
    };
    // The padding adds at least nine bytes, a marker and an eight-byte length: 55 + 9 is exactly
    // one 64-byte block, while 56 + 9 is 65 and spills over.
    const Case cases[] = {
        {u"", u"D41D8CD98F00B204E9800998ECF8427E"},
        {u"abc", u"900150983CD24FB0D6963F7D28E17F72"},
        {u"message digest", u"F96B697D7CB7938D525A2F31AAF161D0"},
        {u"abcdefghijklmnopqrstuvwxyz", u"C3FCD3D76192E4007DFB496CCA67E13B"},
        {u"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         u"57EDF4A22BE3C955AC49DA2E2107B67A"},
        // Lengths around the padding boundary (55 fits one block, 56 needs two).
        {std::u16string(55, u'a'), u"EF1772B6DFF9A122358552954AD0DF65"},
        {std::u16string(56, u'a'), u"3B0C8AC703F828B04C6C197006D17218"},
        {std::u16string(63, u'a'), u"B06521F39153D618550606BE297466D5"},
        {std::u16string(64, u'a'), u"014842D480B571495A4A0363793F7367"},
        {std::u16string(65, u'a'), u"C743A45E0D2E6A95CB859ADAE0248435"},
    };
    for (const Case& c : cases) EXPECT_EQ(Digest(c.text), c.digest) << c.text.size();
}

TEST(Md5Hex, UnitsBelow256AreOneByteEach) {
    // U+00E9 hashes as the single byte E9.
    EXPECT_EQ(Digest(u"\u00E9"), u"3406877694691DDD1DFB0ACA54681407");
}

TEST(Md5Hex, WideUnitsDoNotCollapseToTheirLowByte) {
    // U+0141 is taken as its UTF-8 bytes C5 81, not as 0x41.
    EXPECT_EQ(Digest(u"A\u0141"), u"6015EF697852FD571B997D70856F5D3B");
    // Cut to its low byte, U+0141 would be 0x41, the letter A, and both texts would share a
    // digest.
    EXPECT_NE(Digest(u"A\u0141"), Digest(u"AA"));
}

TEST(Md5Hex, ReplacesWhatTheDigestHeld) {
    std::u16string digest = u"old contents that are longer than thirty-two units";
    // A null pointer is accepted with length 0 and gives the digest of empty text.
    ASSERT_TRUE(core::Md5Hex(nullptr, 0, digest));
    EXPECT_EQ(digest, u"D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
