/*
 * Covers a byte buffer that grows page by page and is read back through a cursor. Appends go to
 * the end, while reads, skips and cursor moves work within the bytes stored so far. A failed read
 * or append clears the Ok flag, and later successes don't set it again. The expected page
 * crossings follow from pages of 32 bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/Allocation.h"
#include "core/ByteBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the stored bytes without moving the read cursor, so a test can compare contents first and
// still read from the start.
Bytes Contents(const core::ByteBuffer& buffer) {
    Bytes out(buffer.Size());
    buffer.Bytes().ReadRange(0, buffer.Size(), out.data());
    return out;
}

// The reading counterpart of the buffer form, as the script code reader
// does it: low group first, stop on bit 7.
bool ReadVarint(core::ByteBuffer& buffer, uint32_t& value) {
    value = 0;
    // Five groups of seven bits are enough for 32 bits, so a sixth byte is not read. For 300 the
    // bytes 0x2C and 0x82 give 44 + (2 << 7) = 300.
    for (int shift = 0; shift < 35; shift += 7) {
        uint8_t byte;
        if (!buffer.Read(1, &byte)) return false;
        value |= uint32_t(byte & 0x7F) << shift;
        if (byte & 0x80) return true;
    }
    return false;
}

TEST(ByteBuffer, VarintPutsTheLowGroupFirst) {
    struct Case {
        uint32_t value;
        Bytes bytes;
    };
    // Values sit on both sides of the steps where another seven-bit group is needed. In the last
    // one the fifth byte carries the four remaining bits, 0x0F, plus the end mark 0x80.
    const Case cases[] = {
        {0, {0x80}},
        {127, {0xFF}},
        {128, {0x00, 0x81}},
        {300, {0x2C, 0x82}},
        {0x3FFF, {0x7F, 0xFF}},
        {0x4000, {0x00, 0x00, 0x81}},
        {1u << 21, {0x00, 0x00, 0x00, 0x81}},
        {0x0FFFFFFF, {0x7F, 0x7F, 0x7F, 0xFF}},
        {0x10000000, {0x00, 0x00, 0x00, 0x00, 0x81}},
        {0xFFFFFFFF, {0x7F, 0x7F, 0x7F, 0x7F, 0x8F}},
    };
    for (const Case& c : cases) {
        core::ByteBuffer buffer;
        ASSERT_TRUE(buffer.AppendVarint(c.value));
        EXPECT_EQ(Contents(buffer), c.bytes) << c.value;
        uint32_t value = 0;
        ASSERT_TRUE(ReadVarint(buffer, value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(buffer.Remaining(), 0u);
    }
}

TEST(ByteBuffer, AppendsAcrossPagesAndReadsBack) {
    core::ByteBuffer buffer;
    Bytes data(100);
    // The products wrap at 256 but stay distinct over 100 bytes, so a misplaced piece shows up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    ASSERT_TRUE(buffer.AppendBytes(40, data.data()));
    ASSERT_TRUE(buffer.AppendBytes(60, data.data() + 40));
    ASSERT_TRUE(buffer.AppendBytes(0, nullptr));
    EXPECT_EQ(Contents(buffer), data);

    Bytes back(100);
    ASSERT_TRUE(buffer.Read(30, back.data()));
    ASSERT_TRUE(buffer.Read(70, back.data() + 30));  // crosses three page ends
    EXPECT_EQ(back, data);
    EXPECT_TRUE(buffer.Ok());
}

TEST(ByteBuffer, AppendWordKeepsMemoryOrder) {
    core::ByteBuffer buffer;
    const uint8_t word[4] = {0x12, 0x34, 0x56, 0x78};
    uint32_t raw;
    // Copying bytes into the word makes the expected order hold on hosts of either byte order.
    std::memcpy(&raw, word, 4);
    buffer.AppendWord(raw);
    EXPECT_EQ(Contents(buffer), Bytes({0x12, 0x34, 0x56, 0x78}));
}

TEST(ByteBuffer, ReadsBigEndianWords) {
    core::ByteBuffer buffer;
    Bytes data;
    // The last byte differs from word to word, 0x78 to 0x81, which reveals swapped or repeated
    // words.
    for (uint32_t i = 0; i < 10; ++i) data.insert(data.end(), {0x12, 0x34, 0x56, uint8_t(0x78 + i)});
    buffer.AppendBytes(uint32_t(data.size()), data.data());

    uint32_t words[10] = {};
    ASSERT_TRUE(buffer.ReadBigEndianWords(words, 10));  // 40 bytes over two pages
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(words[i], 0x12345678u + i);

    // A cursor off a multiple of four still assembles whole words.
    ASSERT_TRUE(buffer.SetCursor(30));
    // Offset 30 is the middle of word 7, 12 34 56 7F, so the result joins its last two bytes with
    // the first two of word 8, across the page end at 32.
    ASSERT_TRUE(buffer.ReadBigEndianWords(words, 1));
    EXPECT_EQ(words[0], 0x567F1234u);
}

TEST(ByteBuffer, ReadsPastTheEndFailAndClearTheFlagForGood) {
    core::ByteBuffer buffer;
    buffer.AppendBytes(3, "abc");
    uint8_t out[4] = {9, 9, 9, 9};
    // A refused read copies nothing, not even the three bytes available, and leaves the cursor in
    // place.
    EXPECT_FALSE(buffer.Read(4, out));
    EXPECT_FALSE(buffer.Ok());
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(buffer.Cursor(), 0u);

    buffer.AppendBytes(5, "defgh");
    EXPECT_FALSE(buffer.Ok());
    EXPECT_TRUE(buffer.Read(4, out));  // the bytes are there now, the flag stays
    EXPECT_FALSE(buffer.Ok());
}

TEST(ByteBuffer, WordsPastTheEndAreRefusedWhole) {
    core::ByteBuffer buffer;
    buffer.AppendBytes(7, "\x01\x02\x03\x04\x05\x06\x07");
    uint32_t words[2] = {0, 0};
    // Two words need eight bytes and seven are there, so the first word isn't delivered either.
    EXPECT_FALSE(buffer.ReadBigEndianWords(words, 2));
    EXPECT_FALSE(buffer.Ok());
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(buffer.Cursor(), 0u);
    // What is whole can still be read.
    EXPECT_TRUE(buffer.ReadBigEndianWords(words, 1));
    EXPECT_EQ(words[0], 0x01020304u);
}

TEST(ByteBuffer, SkipAndCursorStayWithinTheSize) {
    core::ByteBuffer buffer;
    buffer.AppendBytes(10, "0123456789");
    EXPECT_TRUE(buffer.Skip(4));
    // Six bytes remain after the first skip, so seven are refused and the cursor stays at 4.
    EXPECT_FALSE(buffer.Skip(7));
    EXPECT_EQ(buffer.Cursor(), 4u);
    EXPECT_TRUE(buffer.Skip(6));
    EXPECT_EQ(buffer.Remaining(), 0u);
    EXPECT_FALSE(buffer.SetCursor(11));
    EXPECT_TRUE(buffer.SetCursor(10));
    EXPECT_TRUE(buffer.Ok());  // a refused skip is an answer, not a failed read
}

TEST(ByteBuffer, AppendThatCannotGrowWritesNothing) {
    core::ByteBuffer buffer;
    // Exactly one page is filled, so the next byte has to allocate.
    buffer.AppendBytes(32, "0123456789abcdef0123456789abcdef");
    {
        core::ScopedAllocationFailure noMemory;
        EXPECT_TRUE(buffer.AppendBytes(0, nullptr));  // needs no page
        // The value needs five bytes; none of them may be stored when the page can't be had.
        EXPECT_FALSE(buffer.AppendVarint(1u << 28));  // needs a new page
    }
    EXPECT_FALSE(buffer.Ok());
    EXPECT_EQ(buffer.Size(), 32u);
}

}  // namespace
