// Measuring the trailing entries of text records as the book writer makes
// them, and refusing sizes that would reach before a record's start.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bookdb/TrailingEntries.h"
#include "script/TrailingEntrySize.h"

namespace {

// A record: text, the multibyte entry, then entries of the given content
// lengths for bits 3, 2 and 1 (in record order), each closed by the
// writer's size suffix.
struct Record {
    std::vector<uint8_t> bytes;
    uint32_t textLength = 0;
    uint32_t multibyte = 0;
};

Record MakeRecord(const char* text, uint32_t start, uint32_t end, const std::vector<uint32_t>& contents) {
    Record r;
    const uint32_t length = uint32_t(std::strlen(text));
    const auto* t = reinterpret_cast<const uint8_t*>(text);
    r.bytes.assign(t + start, t + end);
    r.textLength = end - start;
    uint8_t buffer[1024];
    bool failed = false;
    r.multibyte = bookdb::WriteMultibyteEntry(t, length, start, end, buffer, sizeof buffer, failed);
    EXPECT_FALSE(failed);
    r.bytes.insert(r.bytes.end(), buffer, buffer + r.multibyte);
    for (uint32_t content : contents) {
        std::memset(buffer, 0x55, content);
        const uint32_t suffix = bookdb::AppendTrailingSize(content, buffer, sizeof buffer, failed);
        EXPECT_FALSE(failed);
        r.bytes.insert(r.bytes.end(), buffer, buffer + content + suffix);
    }
    return r;
}

TEST(TrailingEntrySize, MeasuresWhatTheWriterMakes) {
    // "\xC3\xA9" is cut by the record's end after its first byte.
    const char* text = "ab\xC3\xA9 cd";
    const struct {
        uint32_t flags;
        std::vector<uint32_t> contents;  // bits 3, 2, 1 as set in flags, in record order
    } cases[] = {
        {1, {}},
        {1 | 2, {0}},
        {1 | 2 | 4, {3, 200}},
        {1 | 2 | 4 | 8, {1, 130, 5}},
        {1 | 8, {700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const Record r = MakeRecord(text, 0, 3, c.contents);
        uint32_t trailing = 0;
        ASSERT_TRUE(script::MeasureTrailingEntries(r.bytes.data(), uint32_t(r.bytes.size()), c.flags, trailing));
        EXPECT_EQ(trailing, bookdb::TrailingEntriesSize(r.bytes.data(), uint32_t(r.bytes.size()), c.flags & ~1u));
        uint32_t multibyte = 0;
        ASSERT_TRUE(script::MeasureMultibyteEntry(r.bytes.data(), uint32_t(r.bytes.size()) - trailing, multibyte));
        EXPECT_EQ(multibyte, r.multibyte);
        EXPECT_EQ(r.bytes.size() - trailing - multibyte, r.textLength);
    }
}

TEST(TrailingEntrySize, NeverReadsBeforeTheRecord) {
    // Sizes larger than the record, unterminated sizes and an empty record.
    const uint8_t big[] = {'x', 0x85};                 // size 5 in a record of 2
    const uint8_t unterminated[] = {0x01, 0x02, 0x03};  // no byte with bit 7
    const uint8_t zero[] = {'x', 0x80};                // an entry of size 0 cannot end anything
    uint32_t total = 0, length = 0, value = 0;
    EXPECT_FALSE(script::MeasureTrailingEntries(big, sizeof big, 2, total));
    EXPECT_FALSE(script::MeasureTrailingEntries(unterminated, sizeof unterminated, 2, total));
    EXPECT_FALSE(script::MeasureTrailingEntries(zero, sizeof zero, 2, total));
    EXPECT_FALSE(script::MeasureTrailingEntries(big, 0, 2, total));
    EXPECT_FALSE(script::ReadBackwardSize(big, 0, value));
    // Two entries whose sizes together pass the start.
    const uint8_t twice[] = {'a', 0x82, 0x83};
    EXPECT_FALSE(script::MeasureTrailingEntries(twice, sizeof twice, 2 | 4, total));
    EXPECT_TRUE(script::MeasureTrailingEntries(twice, sizeof twice, 0, total));
    EXPECT_EQ(total, 0u);
    const uint8_t multi[] = {0x03};  // says 4 bytes
    EXPECT_FALSE(script::MeasureMultibyteEntry(multi, sizeof multi, length));
    EXPECT_FALSE(script::MeasureMultibyteEntry(multi, 0, length));
}

}  // namespace
