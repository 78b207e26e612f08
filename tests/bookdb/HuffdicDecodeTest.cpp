/*
 * Runs the phrase decoder, the writer's consistency check and the DATP size tables on small
 * records made byte by byte. The HUFF and CDIC fixtures share one three-phrase code, so the bit
 * strings in the tests can be read by hand. The decoder tests load the tables, then the
 * dictionary, and send text through Decode, which begins a record and passes on its pieces. The
 * damage tests then look at RecordIntact and Status instead of the text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bookdb/BookWriter.h"
#include "bookdb/DatpRecords.h"
#include "bookdb/HuffdicDecode.h"
#include "bookdb/RecordStore.h"
#include "core/RecordingSink.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A HUFF record for three phrases: index 0 has the code 1, index 1 the
// code 01 and index 2 the code 00. Slots of the 2-bit codes are terminal
// or, when asked, left to the limits table.
Bytes HuffRecord(bool terminalShortSlots) {
    Bytes b(2584, 0);
    b[0] = 'H', b[1] = 'U', b[2] = 'F', b[3] = 'F';
    const uint32_t offsets[] = {24, 24, 1048, 1304, 2328};
    for (int i = 0; i < 5; ++i) PutBe32(b, 4 + 4 * i, offsets[i]);
    uint32_t cache[256];
    for (uint32_t t = 0; t < 256; ++t) {
        // A terminal slot holds base << 8, the flag 0x80 and the code length, and the phrase index
        // is the base minus the code: code 1 gives 1 - 1 = 0, code 01 gives 2 - 1 = 1, code 00
        // gives 2 - 0 = 2. Without the flag the slot holds just the length 2, and the base must
        // come from the limits.
        cache[t] = t >= 0x80 ? (1u << 8 | 1 | 0x80) : (terminalShortSlots ? (2u << 8 | 2 | 0x80) : 2);
    }
    uint32_t limits[64] = {};
    limits[0] = 1, limits[1] = 1;  // length 1: lowest code 1, base 1
    limits[2] = 0, limits[3] = 2;  // length 2: lowest code 0, base 2
    for (int i = 0; i < 256; ++i) PutBe32(b, 24 + 4 * i, cache[i]), PutLe32(b, 1304 + 4 * i, cache[i]);
    for (int i = 0; i < 64; ++i) PutBe32(b, 1048 + 4 * i, limits[i]), PutLe32(b, 2328 + 4 * i, limits[i]);
    return b;
}

// One CDIC record of four slots: "the ", "cat", and phrase 2 made of the
// codes of phrases 0 1 0 1 1 (one whole byte), or of its own code when
// looping.
Bytes CdicRecord(bool looping = false) {
    Bytes b(16 + 8, 0);
    b[0] = 'C', b[1] = 'D', b[2] = 'I', b[3] = 'C';
    PutBe32(b, 4, 16);
    PutBe32(b, 8, 3);
    PutBe32(b, 12, 2);
    // Offsets count from byte 16, where the slots begin, so the first phrase, at byte 24, gets
    // offset 8 and the second 8 + 2 + 4 = 14. Each offset is taken from the current end, so the
    // slot area must have its full size before the first call.
    auto add = [&](int slot, uint16_t word, const Bytes& data) {
        const size_t at = b.size() - 16;
        b[16 + 2 * slot] = uint8_t(at >> 8), b[17 + 2 * slot] = uint8_t(at);
        b.push_back(uint8_t(word >> 8)), b.push_back(uint8_t(word));
        b.insert(b.end(), data.begin(), data.end());
        if (data.size() % 2) b.push_back(0);
    };
    // The top bit of the word marks literal data and the other 15 bits are the length: 0x8004 is
    // four plain bytes, 0x0001 is one byte of codes.
    add(0, 0x8004, {'t', 'h', 'e', ' '});
    add(1, 0x8003, {'c', 'a', 't'});
    add(2, 0x0001, {uint8_t(looping ? 0x00 : 0xB5)});
    return b;
}

// One bit state lives across the pieces of a record, and just the last piece is marked final. The
// result is cut to OutputLength, so a damaged record returns what came out before the stop.
std::string Decode(bookdb::HuffdicDecoder& decoder, const Bytes& data, size_t piece, uint32_t capacity = 64) {
    std::vector<uint8_t> out(capacity);
    decoder.BeginRecord(out.data(), capacity);
    bookdb::HuffdicBitState bits;
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        bookdb::HuffdicDecode(decoder, bits, data.data() + at, uint32_t(n), at + n == data.size());
    }
    // Empty data never enters the loop, so the final call has to be made here.
    if (data.empty()) bookdb::HuffdicDecode(decoder, bits, nullptr, 0, true);
    return std::string(out.begin(), out.begin() + decoder.OutputLength());
}

TEST(HuffdicDecode, PhrasesLiteralAndCodedInOnePieceOrMany) {
    const Bytes cdic = CdicRecord();
    // Codes 00 1 01 1 01 | 1 01 1 01 01: phrases 2 0 1 0 1 | 0 1 0 1 1.
    const Bytes text = {0x2D, 0xB5};
    for (bool terminal : {true, false}) {
        const Bytes huff = HuffRecord(terminal);
        bookdb::HuffdicDecoder decoder;
        ASSERT_TRUE(decoder.SetTables(huff.data(), uint32_t(huff.size())));
        ASSERT_TRUE(decoder.AddDictionary(cdic.data(), uint32_t(cdic.size())));
        // Pieces of one byte split the text in two, a piece of two bytes passes it whole. Both
        // must give the same 17 + 14 + 17 = 48 characters, which fit the default capacity of 64.
        for (size_t piece : {size_t(1), size_t(2)}) {
            EXPECT_EQ(Decode(decoder, text, piece), "the catthe catcatthe catthe catthe catthe catcat") << terminal << piece;
            EXPECT_TRUE(decoder.RecordIntact());
        }
    }
}

TEST(HuffdicDecode, DamageStopsTheRecordWithoutReadingOutside) {
    const Bytes huff = HuffRecord(true);
    Bytes cdic = CdicRecord();
    cdic[16] = 0x7F;  // slot 0 points far past the record
    bookdb::HuffdicDecoder decoder;
    ASSERT_TRUE(decoder.SetTables(huff.data(), uint32_t(huff.size())));
    ASSERT_TRUE(decoder.AddDictionary(cdic.data(), uint32_t(cdic.size())));
    // 0x80 starts with code 1, so phrase 0 and its offset 0x7F08 are used at once, in a record of
    // 40 bytes. AddDictionary accepted that record, so the bad offset has to be caught while
    // decoding.
    Decode(decoder, {0x80}, 1);
    EXPECT_FALSE(decoder.RecordIntact());
    // More text than the record holds.
    const Bytes good = CdicRecord();
    bookdb::HuffdicDecoder small;
    ASSERT_TRUE(small.SetTables(huff.data(), uint32_t(huff.size())));
    ASSERT_TRUE(small.AddDictionary(good.data(), uint32_t(good.size())));
    // 0xFF is eight codes for the four-byte phrase 0, 32 bytes for a buffer of 10.
    Decode(small, {0xFF}, 1, 10);
    EXPECT_FALSE(small.RecordIntact());
    EXPECT_LE(small.OutputLength(), 10u);
    // Tables that are not a HUFF record.
    Bytes bad = huff;
    bad[0] = 'X';
    EXPECT_FALSE(small.SetTables(bad.data(), uint32_t(bad.size())));
    EXPECT_FALSE(small.SetTables(huff.data(), 100));
}

TEST(HuffdicDecode, EndlessNestingIsError258) {
    const Bytes huff = HuffRecord(true);
    const Bytes cdic = CdicRecord(true);
    // Phrase 2 now holds the byte 0x00, whose first code is 00, phrase 2 again, so its expansion
    // never reaches a literal and only a limit on nesting can end it.
    bookdb::HuffdicDecoder decoder;
    ASSERT_TRUE(decoder.SetTables(huff.data(), uint32_t(huff.size())));
    ASSERT_TRUE(decoder.AddDictionary(cdic.data(), uint32_t(cdic.size())));
    Decode(decoder, {0x3F}, 1);  // 00 then phrase 0 three times
    EXPECT_FALSE(decoder.RecordIntact());
    EXPECT_EQ(decoder.Status().lastError, 258);
}

// The writer's check over many records, one of which nests without end:
// error 258 is reported once, however the check decodes the records.
TEST(HuffdicDecode, WritersCheckReportsEndlessNestingOnce) {
    const Bytes huff = HuffRecord(true);
    const Bytes cdic = CdicRecord(true);
    const Bytes good = {0xB5};  // 1 01 1 01 01: phrases 0 1 0 1 1
    const Bytes looping = {0x3F};
    const std::string decoded = "the catthe catcat";
    constexpr uint32_t kRecords = 600, kLooping = 300;
    auto output = bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
    // Record 0 takes up a number so that the text records start at 1. The tables then land at
    // kRecords + 1 = 601, the number passed to the check, and the dictionary at 602.
    std::vector<Bytes> records{Bytes(16, 0)};
    std::string text;
    for (uint32_t i = 0; i < kRecords; ++i) {
        records.push_back(i == kLooping ? looping : good);
        text += decoded;
    }
    records.push_back(huff);
    records.push_back(cdic);
    for (const Bytes& r : records) {
        bookdb::RecordHandle h = output->InsertRecord(bookdb::kAppendRecord, uint32_t(r.size()));
        ASSERT_TRUE(h && h->Write(0, r.data(), uint32_t(r.size())));
    }
    coretest::CapturedMessages messages;
    bookdb::BookWriter writer;
    writer.SetTextRecordSize(64);
    writer.HuffmanRecordSizes().assign(kRecords, uint32_t(decoded.size()));
    std::vector<uint32_t> sizes;
    EXPECT_FALSE(writer.VerifyHuffdicRecords(*output, kRecords + 1, 2, kRecords, sizes,
                                             reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())));
    EXPECT_EQ(writer.Status().lastError, 258);
    const std::vector<std::string> said = messages.All();
    for (const char* start : {"Error(rovaze/compress): Dictionary with too many recursions",
                              "Error(rovaze/compress): Advanced compression failed consistency test"}) {
        EXPECT_EQ(std::count_if(said.begin(), said.end(), [&](const std::string& m) { return m.rfind(start, 0) == 0; }),
                  1)
            << start;
    }
    // The failure must not shorten the list of sizes, and entry 299, for the record just before
    // the looping one, still has its 17 bytes.
    ASSERT_EQ(sizes.size(), kRecords);
    EXPECT_EQ(sizes[kLooping - 1], decoded.size());
}

TEST(DatpRecords, SizesGroupOffsetsAndEnds) {
    const uint32_t sizes[] = {100, 200, 50};
    ASSERT_EQ(bookdb::DatpRecordCount(3), 1u);
    ASSERT_EQ(bookdb::DatpRecordSize(0, 3), 28u);
    Bytes out(28, 0);
    bookdb::WriteDatpRecord(0, sizes, 3, out.data());
    // The size 28 is 12 bytes of header, 4 for the end, 4 for one group start and 8 for the sizes:
    // three 16-bit values and two zero bytes.
    EXPECT_EQ(out, (Bytes{'D', 'A', 'T', 'P', 0, 0, 0, 12, 0, 4, 0, 3, 0, 0, 1, 94,  // end 350
                          0, 0, 0, 0,                                                  // record 0 starts at 0
                          0, 100, 0, 200, 0, 50, 0, 0}));
    EXPECT_EQ(bookdb::DatpRecordCount(0), 0u);
}

TEST(DatpRecords, SecondRecordListsTheRest) {
    const uint32_t n = bookdb::kDatpCapacity + 20;
    std::vector<uint32_t> sizes(n, 4096);
    sizes[n - 1] = 10;
    ASSERT_EQ(bookdb::DatpRecordCount(n), 2u);
    const uint32_t size0 = bookdb::DatpRecordSize(0, n);
    const uint32_t size1 = bookdb::DatpRecordSize(1, n);
    // With a second record to come, the first one has two ends, its own and that of the whole
    // list, followed by 27312 / 16 = 1707 group starts and 27312 sizes.
    EXPECT_EQ(size0, 12u + 8 + 4 * 1707 + 2 * 27312);
    EXPECT_EQ(size1, 12u + 8 + 8 + 40);
    Bytes first(size0, 0), second(size1, 0);
    bookdb::WriteDatpRecord(0, sizes.data(), n, first.data());
    bookdb::WriteDatpRecord(1, sizes.data(), n, second.data());
    auto be32 = [](const Bytes& b, size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    };
    EXPECT_EQ(be32(first, 8) & 0xFFFF, 27312u);
    EXPECT_EQ(be32(first, 12), 27312u * 4096);
    EXPECT_EQ(be32(first, 16), 27331u * 4096 + 10);
    EXPECT_EQ(be32(first, 20 + 4 * 1706), 27296u * 4096);  // group of record 27296
    EXPECT_EQ(be32(second, 8) & 0xFFFF, 20u);
    EXPECT_EQ(be32(second, 12), 27312u * 4096);  // group tables start at 12 here
    EXPECT_EQ(be32(second, 16), 27328u * 4096);
    EXPECT_EQ(second[20 + 2 * 19], 0);
    EXPECT_EQ(second[21 + 2 * 19], 10);
}

}  // namespace
