/*
 * Tests the archive that packs skins into one byte string. BuildSkinArchive makes the bytes in
 * memory, SkinArchive opens them and Read returns one entry by name. Faults are found at two
 * stages: a broken overall structure stops the opening, while damage to a single entry shows only
 * when that entry is read. Failures come back as false with a message in the error string.
 */
#include "platform/paneui/SkinArchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PaneUI {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(SkinArchive, ReadsEveryEntryBackByExactName) {
    SkinArchive archive;
    std::string error;
    ASSERT_TRUE(archive.OpenBytes(BuildSkinArchive({{"skin.xml", "<Window/>"}, {"menu.xml", ""}}), error))
        << error;
    std::string text;
    ASSERT_TRUE(archive.Read("skin.xml", text, error)) << error;
    EXPECT_EQ(text, "<Window/>");
    ASSERT_TRUE(archive.Read("menu.xml", text, error)) << error;
    EXPECT_EQ(text, "");
    // Names are compared exactly: a different case, a trailing space, a leading slash, a missing
    // extension and an empty name must all miss.
    for (const char* wrong : {"Skin.xml", "skin.xml ", "/skin.xml", "skin", ""}) {
        EXPECT_FALSE(archive.Read(wrong, text, error)) << wrong;
        EXPECT_NE(error.find("no entry"), std::string::npos) << error;
    }
}

TEST(SkinArchive, SameSkinsGiveSameBytesWhateverTheirOrder) {
    const Entries a = {{"b.xml", "two"}, {"a.xml", "one"}, {"c.xml", "three"}};
    const Entries b = {{"c.xml", "three"}, {"a.xml", "one"}, {"b.xml", "two"}};
    EXPECT_EQ(BuildSkinArchive(a), BuildSkinArchive(b));
    SkinArchive archive;
    std::string error;
    ASSERT_TRUE(archive.OpenBytes(BuildSkinArchive(a), error));
    EXPECT_EQ(archive.Names(), (std::vector<std::string>{"a.xml", "b.xml", "c.xml"}));
}

TEST(SkinArchive, RefusesDamagedTruncatedAndOversizedEntries) {
    const std::string content = "<Window><Label name=\"x\"/></Window>";
    const std::string good = BuildSkinArchive({{"skin.xml", content}});
    // The content is found unchanged inside the archive, so entries are stored uncompressed and a
    // byte of it can be altered in place.
    const std::size_t at = good.find(content);
    ASSERT_NE(at, std::string::npos);

    struct Case {
        const char* what;
        std::string bytes;
        bool opens;
    };
    std::string flipped = good;
    // Turns the "n" of "<Window" into "N". The length stays the same, so the change has to be
    // caught by the checksum.
    flipped[at + 3] ^= 0x20;
    std::string badLocal = good;
    badLocal[0] = 'X';
    // The first two still open because the directory at the end is intact. The third loses its
    // last 22 bytes, the size of a ZIP end record without a comment, and without that record there
    // is no way in.
    std::vector<Case> cases = {
        {"a changed byte", flipped, true},
        {"a damaged local header", badLocal, true},
        {"no end record", good.substr(0, good.size() - 22), false},
        {"empty file", "", false},
        {"text, not an archive", std::string(100, 'a'), false},
    };
    for (const Case& c : cases) {
        SkinArchive archive;
        std::string error, text;
        const bool opened = archive.OpenBytes(c.bytes, error);
        EXPECT_EQ(opened, c.opens) << c.what;
        if (opened) {
            EXPECT_FALSE(archive.Read("skin.xml", text, error)) << c.what;
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }

    // Entries are capped at 1 MiB each.
    SkinArchive archive;
    std::string error, text;
    // Two entries on either side of the limit: 1048577 bytes is refused and 1048576 is accepted.
    // The archive itself opens, so the cap applies to the entry being read.
    ASSERT_TRUE(archive.OpenBytes(
        BuildSkinArchive({{"big.xml", std::string(kMaxSkinEntry + 1, ' ')}, {"max.xml", std::string(kMaxSkinEntry, ' ')}}),
        error));
    EXPECT_FALSE(archive.Read("big.xml", text, error));
    EXPECT_NE(error.find("1 MiB"), std::string::npos) << error;
    EXPECT_TRUE(archive.Read("max.xml", text, error)) << error;
    EXPECT_EQ(text.size(), kMaxSkinEntry);
}

TEST(SkinArchive, MissingFileIsAnErrorNamingIt) {
    SkinArchive archive;
    std::string error;
    EXPECT_FALSE(archive.Open("/nonexistent/msvcr.dat", error));
    EXPECT_NE(error.find("/nonexistent/msvcr.dat"), std::string::npos) << error;
}

TEST(SkinArchive, Crc32MatchesTheKnownCheckValue) {
    // The usual test vector for the CRC-32 used by ZIP.
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32(""), 0u);
}

}  // namespace
}  // namespace PaneUI
