/*
 * Pins down the contract of the two file classes that the image codecs read from and write to: one
 * over memory, the other over a C stream. Both offer the same calls, with positions and sizes in
 * bytes and with Read and Write counting whole elements. The tests cover growth, the end of the
 * data, seeking out of range and the answers given without a buffer or stream. They also fix who
 * releases the memory or the stream, which depends on how the file was opened or constructed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "image/ImageFile.h"

namespace {

using image::ImageMemoryFile;
using image::ImageStdioFile;

// The first 5,000 bytes need two pages of 4,096. The second write starts at position 5,000, which
// the last byte at 13,999 confirms.
TEST(ImageMemoryFile, GrowsToTwiceItsCapacityInWholePages) {
    ImageMemoryFile file;
    ASSERT_TRUE(file.Open());
    std::vector<uint8_t> bytes(9000, 0x5A);
    EXPECT_EQ(file.Write(bytes.data(), 1, 5000), 5000u);
    EXPECT_EQ(file.Capacity(), 8192u);
    EXPECT_EQ(file.Size(), 5000);
    // 14,000 bytes needed: twice 8,192 is enough, not 14,000 rounded up.
    EXPECT_EQ(file.Write(bytes.data(), 1, 9000), 9000u);
    EXPECT_EQ(file.Capacity(), 16384u);
    EXPECT_EQ(file.Size(), 14000);
    EXPECT_EQ(file.Buffer()[13999], 0x5A);
}

// The position moves by the 9 bytes copied, not by the 8 of the two whole elements, so the file is
// at its end afterwards.
TEST(ImageMemoryFile, ReadsWholeElementsAndCutsAtTheEnd) {
    uint8_t data[13];
    for (int i = 0; i < 13; ++i) data[i] = static_cast<uint8_t>(i);
    ImageMemoryFile file(data, sizeof(data));
    ASSERT_TRUE(file.Seek(4, 0));
    uint8_t out[40] = {};
    EXPECT_EQ(file.Read(out, 4, 10), 2u);  // 9 bytes left: copied, 2 whole elements
    EXPECT_EQ(out[8], 12);
    EXPECT_EQ(file.Tell(), 13);
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.GetC(), -1);
}

TEST(ImageMemoryFile, SeekPastTheEndThenWriteLeavesAZeroGap) {
    ImageMemoryFile file;
    ASSERT_TRUE(file.Open());
    // Dirty capacity first, so a gap that is not cleared would show.
    std::vector<uint8_t> junk(100, 0xFF);
    file.Write(junk.data(), 1, junk.size());
    ASSERT_TRUE(file.Seek(0, 0));
    file.Close();
    ASSERT_TRUE(file.Open());
    file.Write("ab", 1, 2);
    // The position becomes 2 + 10 = 12. Seeking alone does not change the size: a read there finds
    // the end and sets the error, which the following write clears.
    ASSERT_TRUE(file.Seek(10, 2));
    uint8_t out[4];
    EXPECT_EQ(file.Read(out, 1, 4), 0u);
    EXPECT_TRUE(file.Eof());
    EXPECT_NE(file.Error(), 0);
    EXPECT_EQ(file.Write("z", 1, 1), 1u);
    EXPECT_EQ(file.Size(), 13);
    EXPECT_EQ(file.Error(), 0);
    for (int i = 2; i < 12; ++i) EXPECT_EQ(file.Buffer()[i], 0) << i;
    EXPECT_EQ(file.Buffer()[12], 'z');
}

// Without a buffer each call must answer instead of touching memory. Close still reports success,
// as there is nothing to release.
TEST(ImageMemoryFile, EveryAnswerWithoutABuffer) {
    ImageMemoryFile file;
    uint8_t byte = 0;
    EXPECT_EQ(file.Read(&byte, 1, 1), 0u);
    EXPECT_EQ(file.Write(&byte, 1, 1), 0u);
    EXPECT_FALSE(file.Seek(0, 0));
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_EQ(file.Size(), -1);
    EXPECT_FALSE(file.Flush());
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.Error(), -1);
    EXPECT_FALSE(file.PutC(1));
    EXPECT_EQ(file.GetC(), -1);
    EXPECT_TRUE(file.Close());

    ASSERT_TRUE(file.Open());
    EXPECT_FALSE(file.Open());  // a buffer is attached already
    EXPECT_EQ(file.GetC(), -1);
    EXPECT_EQ(file.Write(&byte, 1, 0), 0u);
    EXPECT_EQ(file.Write(nullptr, 1, 1), 0u);
    // Origins are 0, 1 and 2, so 3 is refused, and so is a position before the start.
    EXPECT_FALSE(file.Seek(0, 3));
    EXPECT_FALSE(file.Seek(-1, 0));
}

TEST(ImageMemoryFile, NeverWritesPastACallersBuffer) {
    uint8_t storage[12];
    std::memset(storage, 0xAA, sizeof(storage));
    {
        ImageMemoryFile file(storage, 8);  // the last 4 bytes are not the file's
        EXPECT_EQ(file.Write("1234", 1, 4), 4u);
        // 4 + 5 = 9 bytes exceed the 8, and the write is refused whole instead of being cut.
        EXPECT_EQ(file.Write("56789", 1, 5), 0u);  // would pass the capacity: nothing written
        EXPECT_EQ(file.Tell(), 4);
        EXPECT_TRUE(file.PutC('5'));
        // A caller's buffer counts as full from the start. The end is therefore 8, not the 5 bytes
        // written so far, and another byte would need to grow it.
        ASSERT_TRUE(file.Seek(0, 2));
        EXPECT_FALSE(file.PutC('x'));
        ASSERT_TRUE(file.Seek(20, 0));
        EXPECT_EQ(file.Write("q", 1, 1), 0u);
        EXPECT_FALSE(file.Grow(9));
        EXPECT_EQ(file.Detach(), nullptr);  // not the file's to hand over
    }
    EXPECT_EQ(std::memcmp(storage, "12345", 5), 0);
    for (int i = 8; i < 12; ++i) EXPECT_EQ(storage[i], 0xAA);
}

TEST(ImageMemoryFile, SeekNeverOverflows) {
    ImageMemoryFile file;
    ASSERT_TRUE(file.Open());
    file.Write("abc", 1, 3);
    // Relative to the end at 3, the largest offset would overflow. In the same way -4 would give
    // -1, while -3 gives exactly 0.
    EXPECT_FALSE(file.Seek(std::numeric_limits<int64_t>::max(), 2));
    EXPECT_FALSE(file.Seek(std::numeric_limits<int64_t>::min(), 1));
    EXPECT_FALSE(file.Seek(-4, 2));
    EXPECT_TRUE(file.Seek(-3, 2));
    EXPECT_EQ(file.Tell(), 0);
    // A huge but representable position cannot be written at.
    ASSERT_TRUE(file.Seek(std::numeric_limits<int64_t>::max() / 4, 0));
    EXPECT_EQ(file.Write("x", 1, 1), 0u);
    // The element size times 2 would wrap in 64 bits and look like a different length.
    EXPECT_EQ(file.Write("x", std::numeric_limits<uint64_t>::max(), 2), 0u);
}

TEST(ImageMemoryFile, DetachHandsTheBufferOver) {
    ImageMemoryFile file;
    ASSERT_TRUE(file.Open());
    file.Write("hello", 1, 5);
    uint8_t* taken = file.Detach();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(std::memcmp(taken, "hello", 5), 0);
    // After Detach the file has no buffer, and the caller must free the one it took.
    EXPECT_EQ(file.Size(), -1);
    std::free(taken);
}

TEST(ImageStdioFile, LeavesAStreamItDoesNotOwnOpen) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
        ImageStdioFile file(stream);
        EXPECT_EQ(file.Write("abcdef", 1, 6), 6u);
        ASSERT_TRUE(file.Seek(2, 0));
        EXPECT_EQ(file.Size(), 6);
        EXPECT_EQ(file.Tell(), 2);  // Size keeps the position
        EXPECT_EQ(file.GetC(), 'c');
        // GetC moved the position to 3, so the Z replaces the d.
        EXPECT_TRUE(file.PutC('Z'));
        EXPECT_TRUE(file.Flush());
        EXPECT_TRUE(file.Close());  // not owned: nothing closed
    }
    EXPECT_EQ(std::fseek(stream, 3, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(stream), 'Z');
    std::fclose(stream);

    // A null stream answers much like a memory file without a buffer, except that Tell gives 0
    // instead of -1.
    ImageStdioFile none(nullptr);
    uint8_t byte;
    EXPECT_EQ(none.Read(&byte, 1, 1), 0u);
    EXPECT_EQ(none.Write(&byte, 1, 1), 0u);
    EXPECT_FALSE(none.Seek(0, 0));
    EXPECT_EQ(none.Tell(), 0);
    EXPECT_EQ(none.Size(), -1);
    EXPECT_FALSE(none.Flush());
    EXPECT_TRUE(none.Eof());
    EXPECT_EQ(none.Error(), -1);
    EXPECT_FALSE(none.PutC(1));
    EXPECT_EQ(none.GetC(), -1);
    EXPECT_TRUE(none.Close());
}

TEST(ImageStdioFile, ClosesAnOwnedStream) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // The second argument hands the stream over, so the test itself must not call fclose.
    ImageStdioFile file(stream, true);
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(file.Eof());  // no stream any more
}

}  // namespace
