/*
 * Checks the list of typed EXTH records and the making of database names. The list tests fill a
 * list of their own through SetBytes and SetUint32, then look at order and data through At, or at
 * the bytes Serialize gives. The last test runs sources through MakeDatabaseName and compares both
 * the name and the returned flag, which is true when the name differs from its source.
 */
#include "bookdb/ExthRecordList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copying by length keeps zero bytes inside the data. An empty string stands in for a null buffer,
// which std::string cannot take.
std::string DataOf(const bookdb::ExthRecordList& list, uint32_t i) {
    const core::String& d = list.At(i).data;
    return std::string(d.Buffer() ? d.Buffer() : "", size_t(d.Length()));
}

TEST(ExthRecordList, SettingOneOfATypeKeepsOnlyTheFirstWithTheNewData) {
    bookdb::ExthRecordList list;
    list.SetBytes(100, "a", 1, true);
    list.SetBytes(1, "x", 1, true);
    list.SetBytes(100, "b", 1, true);
    list.SetBytes(2, "y", 1, true);
    list.SetBytes(100, "c", 1, true);
    // With false the call replaces instead of adding: the first record of type 100 takes the new
    // data in its place and the other two go, so five records become three.
    list.SetBytes(100, "new", 3, false);
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.At(0).type, 100u);
    EXPECT_EQ(DataOf(list, 0), "new");
    EXPECT_EQ(list.At(1).type, 1u);
    EXPECT_EQ(list.At(2).type, 2u);

    list.SetUint32(7, 0x01020304);  // a type not yet there is appended
    ASSERT_EQ(list.Count(), 4u);
    // The number is stored with its highest byte first.
    EXPECT_EQ(DataOf(list, 3), std::string("\x01\x02\x03\x04", 4));
}

TEST(ExthRecordList, SerializedBlockIsPaddedToFour) {
    bookdb::ExthRecordList list;
    // An empty list gives no block at all, not even a header.
    EXPECT_TRUE(list.Serialize().empty());
    list.SetBytes(503, "Title", 5, false);
    const std::vector<uint8_t> block = list.Serialize();
    // The header takes 12 bytes and the record 8 + 5 = 13, so 25 is padded to 28. The block's
    // length counts the padding, the record's does not.
    const uint8_t expected[] = {'E', 'X', 'T', 'H', 0, 0, 0, 28, 0, 0, 0, 1, 0, 0, 1, 0xF7,
                                0,   0,   0,   13,  'T', 'i', 't', 'l', 'e', 0, 0, 0};
    EXPECT_EQ(block, std::vector<uint8_t>(std::begin(expected), std::end(expected)));
}

TEST(ExthRecordList, DatabaseNames) {
    struct Case {
        const char16_t* source;
        uint32_t version;
        const char* name;
        bool differs;
    };
    // A long name keeps its first 12 and last 14 characters around a "-". Version 2 leaves spaces
    // and colons alone.
    const Case cases[] = {
        {u"Plain-Name_1.0", 4, "Plain-Name_1.0", false},
        {u"Two Words:", 4, "Two_Words", true},
        {u"Caf\u00E9 cr\u00E8me", 4, "Cafe_creme", true},
        {u"\u0416x", 4, "Gx", true},  // 0x416 mod 26 = 6
        {u"\u0100b", 4, "Ab", true},
        {u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", 4, "ABCDEFGHIJKL-abcdefghijklmn", true},
        {u"Two Words:", 2, "Two Words:", false},
        {u"", 5, "", false},
    };
    for (const Case& c : cases) {
        core::String source(c.source);
        if (c.version <= 2) source.ConvertToCodePage(1252);
        // Room for 31 characters and the terminator, which is why the forty letters below are cut
        // to 31.
        char name[32];
        EXPECT_EQ(bookdb::MakeDatabaseName(name, source, c.version), c.differs) << c.name;
        EXPECT_STREQ(name, c.name);
    }
    char name[32];
    core::String longRaw(std::string(40, 'q').c_str(), 1252);
    EXPECT_TRUE(bookdb::MakeDatabaseName(name, longRaw, 2));
    EXPECT_EQ(std::string(name), std::string(31, 'q'));
}

}  // namespace
