// Index records read back with the test-side reader: the header, the tag
// table, entry encoding, the split into data records, the primary record,
// plain-data indexes and string records.

#include <gtest/gtest.h>

#include <string>

#include "IndexReader.h"
#include "bookdb/IndexBuilder.h"
#include "core/String.h"

namespace bookdb {
namespace {

using bookdbtest::Bytes;
using bookdbtest::ReadIndex;
using bookdbtest::ReadIndexRecords;

// Gives a view, not a copy: the string has to live until the call that uses the pointer returns.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

int32_t Add(IndexBuilder& index, const std::string& key, std::vector<uint32_t> values = {}, uint32_t code = 0) {
    int32_t entry = -1;
    // InsertKey returns false on success here and hands the entry number back through `entry`,
    // which callers need for AddTagValues. Without values it gets a null pointer, as the plain
    // index tests require.
    EXPECT_FALSE(index.InsertKey(false, values.empty() ? nullptr : values.data(), code, &entry,
                                 uint32_t(key.size()), U(key)));
    return entry;
}

ReadIndex WriteAndRead(IndexBuilder& index, IndexRecordList& list) {
    const int32_t primary = index.WriteRecords(list);
    // EXPECT rather than ASSERT, because a gtest ASSERT can't be used in a function that returns a
    // value. After a failed write record 0 is read instead, so the cast never sees -1.
    EXPECT_GE(primary, 0);
    ReadIndex read = ReadIndexRecords(list.Records(), uint32_t(primary < 0 ? 0 : primary));
    EXPECT_EQ(read.error, "");
    return read;
}

TEST(IndexVarint, SizesAndBytes) {
    struct Case {
        uint32_t value;
        Bytes bytes;
    } cases[] = {{0, {0x80}},
                 {0x7F, {0xFF}},
                 {0x80, {0x01, 0x80}},
                 {0x3FFF, {0x7F, 0xFF}},
                 {0x4000, {0x01, 0x00, 0x80}},
                 {0x1FFFFF, {0x7F, 0x7F, 0xFF}},
                 {0x200000, {0x01, 0x00, 0x00, 0x80}},
                 {0x0FFFFFFF, {0x7F, 0x7F, 0x7F, 0xFF}},
                 {0x10000000, {0x01, 0x00, 0x00, 0x00, 0x80}},
                 {0xFFFFFFFF, {0x0F, 0x7F, 0x7F, 0x7F, 0xFF}}};
    // The cases sit on both sides of the steps where another 7 bits are needed; 32 bits take at
    // most five bytes, the size of `out`.
    for (const Case& c : cases) {
        uint8_t out[5] = {};
        EXPECT_EQ(IndexVarintSize(c.value), c.bytes.size()) << c.value;
        // The size has to be right before the next line uses it to take bytes out of the buffer.
        ASSERT_EQ(EncodeIndexVarint(c.value, out), c.bytes.size()) << c.value;
        EXPECT_EQ(Bytes(out, out + c.bytes.size()), c.bytes) << c.value;
    }
}

TEST(IndexRecords, HeaderNameAndOneTagLayout) {
    IndexBuilder index(1252);
    index.SetName(U("words"), 5);
    // Inserted before \"alpha\" on purpose: the checks below expect key order, not insertion
    // order.
    Add(index, "beta", {300}, TagCode(1, 1));
    Add(index, "alpha", {7}, TagCode(1, 1));
    IndexRecordList list;
    list.AppendRecord(Bytes{1, 2, 3, 4});  // the index starts at record 1
    const int32_t primary = index.WriteRecords(list);
    ASSERT_EQ(primary, 1);
    const ReadIndex x = ReadIndexRecords(list.Records(), 1);
    ASSERT_EQ(x.error, "");
    // The header length includes the name: 192 + 5.
    EXPECT_EQ(x.headerLength, 197u);
    EXPECT_EQ(x.type, 0u);
    EXPECT_EQ(x.codePage, 1252u);
    EXPECT_EQ(x.language, 0xFFFFFFFFu);
    EXPECT_EQ(x.totalEntries, 2u);
    EXPECT_EQ(x.dataRecordCount, 1u);
    EXPECT_EQ(x.nameOffset, 192u);
    EXPECT_EQ(x.name, "words");
    EXPECT_EQ(x.tagxOffset, 197u);
    EXPECT_EQ(x.stringRecordCount, 0u);
    EXPECT_EQ(x.controlByteCount, 1u);
    ASSERT_EQ(x.tags.size(), 2u);
    EXPECT_EQ((Bytes{x.tags[0].tag, x.tags[0].perGroup, x.tags[0].mask, x.tags[0].end}), (Bytes{1, 1, 1, 0}));
    EXPECT_EQ((Bytes{x.tags[1].tag, x.tags[1].perGroup, x.tags[1].mask, x.tags[1].end}), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(x.primarySize % 4, 0u);
    ASSERT_EQ(x.primaryEntries.size(), 1u);
    // The primary entry carries the last key of its data record, not the first.
    EXPECT_EQ(x.primaryEntries[0].key, B("beta"));
    EXPECT_EQ(x.primaryEntries[0].count, 2u);

    // Entries in key order: key length, key, control byte 0x01, the varint.
    const auto& d = x.data[0];
    EXPECT_EQ(d.headerLength, 192u);
    ASSERT_EQ(d.count, 2u);
    EXPECT_EQ(d.idxt[0], 192u);
    const Bytes& r = list.Record(2);
    // The value 7 fits one varint byte, so it is stored as 0x80 | 7 = 0x87.
    EXPECT_EQ(Bytes(r.begin() + 192, r.begin() + 192 + 8), (Bytes{5, 'a', 'l', 'p', 'h', 'a', 0x01, 0x87}));
    // 300 is 2 * 128 + 44, stored as 0x02 and 0x80 | 44 = 0xAC.
    EXPECT_EQ(Bytes(r.begin() + 200, r.begin() + 200 + 8), (Bytes{4, 'b', 'e', 't', 'a', 0x01, 0x02, 0xAC}));
    // 192 plus two entries of 8 bytes.
    EXPECT_EQ(d.idxtOffset, 208u);
    EXPECT_EQ(r.size(), 216u);  // IDXT 4 + 2 * 2, padded
}

TEST(IndexRecords, ControlFieldsOfWideTagsAndMissingValues) {
    IndexBuilder index(65001);
    // Tag 6 has groups of two values; "many" holds three groups, "two" one,
    // "none" only tag 1.
    const int32_t many = Add(index, "many", {1, 2}, TagCode(6, 2));
    // The temporary vector lives until the end of the statement, long enough for the call.
    // 0x10000000 is the smallest value that needs five varint bytes.
    index.AddTagValues(many, std::vector<uint32_t>{3, 0x10000000}.data(), TagCode(6, 2));
    index.AddTagValues(many, std::vector<uint32_t>{5, 6}.data(), TagCode(6, 2));
    Add(index, "one", {9, 10}, TagCode(6, 2));
    Add(index, "none", {4}, TagCode(1, 1));
    IndexRecordList list;
    const ReadIndex x = WriteAndRead(index, list);
    ASSERT_EQ(x.tags.size(), 3u);
    // Tag 1 (one value at most) takes bit 0, tag 6 (three groups) bits 1-2.
    EXPECT_EQ(x.tags[0].tag, 1);
    EXPECT_EQ(x.tags[0].mask, 0x01);
    EXPECT_EQ(x.tags[1].tag, 6);
    EXPECT_EQ(x.tags[1].perGroup, 2);
    EXPECT_EQ(x.tags[1].mask, 0x06);
    const auto entries = x.AllEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, B("many"));
    // Three groups fill the two-bit field with ones, so this entry stores a byte length instead of
    // a group count.
    EXPECT_EQ(entries[0].control, Bytes{0x06});
    EXPECT_EQ(entries[0].tags.at(6), (std::vector<uint32_t>{1, 2, 3, 0x10000000, 5, 6}));
    // The byte length precedes the values: 1 + 1 + 1 + 5 + 1 + 1 bytes.
    const Bytes& r = list.Record(1);
    // Skips the key length byte and the 4 key bytes, then the control byte, to reach the length
    // varint.
    EXPECT_EQ(r[192 + 5 + 1], 0x80 | 10);
    EXPECT_EQ(entries[0].size, 5u + 1 + 1 + 10);
    EXPECT_EQ(entries[1].key, B("none"));
    EXPECT_EQ(entries[1].control, Bytes{0x01});
    EXPECT_EQ(entries[1].tags.count(6), 0u);
    EXPECT_EQ(entries[2].key, B("one"));
    // Field 1 shifted to bits 1-2: one group of two values, with no byte length before them.
    EXPECT_EQ(entries[2].control, Bytes{0x02});
    EXPECT_EQ(entries[2].tags.at(6), (std::vector<uint32_t>{9, 10}));
    EXPECT_EQ(entries[2].tags.count(1), 0u);
}

TEST(IndexRecords, TagsSpillIntoFurtherControlBytes) {
    IndexBuilder index(1252);
    // Five tags with three values each need 2 bits apiece: four fit one
    // control byte, the fifth opens a second.
    const int32_t e = Add(index, "k");
    // The tag number doubles as its value, so a value stored under the wrong tag would show.
    for (uint32_t tag : {1u, 2u, 5u, 7u, 9u})
        for (int k = 0; k < 3; ++k) index.AddTagValues(e, &tag, TagCode(tag, 1));
    IndexRecordList list;
    const ReadIndex x = WriteAndRead(index, list);
    EXPECT_EQ(x.controlByteCount, 2u);
    // Four tag rows and an end row for the first control byte, then one tag row and an end row for
    // the second.
    ASSERT_EQ(x.tags.size(), 7u);
    // The first four masks are 0x03, 0x0C, 0x30 and 0xC0; the next tag starts again at 0x03 in a
    // new byte.
    EXPECT_EQ(x.tags[3].mask, 0xC0);
    EXPECT_EQ(x.tags[4].end, 1);
    EXPECT_EQ(x.tags[5].tag, 9);
    EXPECT_EQ(x.tags[5].mask, 0x03);
    const auto entries = x.AllEntries();
    EXPECT_EQ(entries[0].control, (Bytes{0xFF, 0x03}));
    EXPECT_EQ(entries[0].tags.at(9), (std::vector<uint32_t>{9, 9, 9}));
}

// Entries of exactly `size` bytes: key of keyLength bytes and one tag with
// values chosen to fill the rest.
void AddSizedEntry(IndexBuilder& index, const std::string& key, uint32_t size) {
    // 1 length byte + key + 1 control byte + length varint + values.
    const uint32_t fixed = 1 + uint32_t(key.size()) + 1;
    // What is left for the length varint and the values. For key \"a\" and size 30000 this is
    // 29997.
    uint32_t rest = size - fixed;
    // Values of 5 bytes, then 1-byte values; the explicit length varint of
    // the 2-bit tag takes 3 bytes here (lengths from 0x4000 up).
    std::vector<uint32_t> values;
    // From 0x4000 value bytes the length needs three varint bytes, below that two. With 29997
    // left, 29994 is past the step, so the values get 29994 bytes: 5998 of five bytes and four of
    // one.
    const uint32_t lengthBytes = rest - 3 >= 0x4000 ? 3 : 2;
    uint32_t valueBytes = rest - lengthBytes;
    while (valueBytes >= 5 + 3) values.push_back(0x10000000), valueBytes -= 5;
    while (valueBytes > 0) values.push_back(1), valueBytes -= 1;
    // Guards the choice above: if the length varint had another size, the entry would miss the
    // requested size.
    ASSERT_EQ(IndexVarintSize(rest - lengthBytes), lengthBytes);
    int32_t entry = -1;
    ASSERT_FALSE(index.InsertKey(false, values.data(), TagCode(1, 1), &entry, uint32_t(key.size()), U(key)));
    // The first value went in with the key; the others are added as one group apiece.
    for (size_t i = 1; i < values.size(); ++i) index.AddTagValues(entry, &values[i], TagCode(1, 1));
}

TEST(IndexRecords, DataRecordSplitsAtTheLimit) {
    for (uint32_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        IndexBuilder index(1252);
        // Two entries: the first at 192, the second ends where write
        // position + length + IDXT (4 + 2 * 2) is exactly 64504 (+ extra).
        const uint32_t first = 30000;
        // With a limit of 64504 this is 34304. The entries then end at 192 + 30000 + 34304 =
        // 64496, and the 8 bytes of IDXT reach the limit exactly; one more byte forces a second
        // record.
        const uint32_t second = kIndexRecordLimit - 192 - first - 8 + extra;
        AddSizedEntry(index, "a", first);
        AddSizedEntry(index, "b", second);
        IndexRecordList list;
        const ReadIndex x = WriteAndRead(index, list);
        ASSERT_EQ(x.AllEntries().size(), 2u);
        EXPECT_EQ(x.AllEntries()[0].size, first);
        EXPECT_EQ(x.AllEntries()[1].size, second);
        EXPECT_EQ(x.dataRecordCount, extra == 0 ? 1u : 2u);
        if (extra == 0) {
            EXPECT_EQ(x.data[0].idxtOffset + 4 + 2 * 2, kIndexRecordLimit);
            EXPECT_EQ(x.data[0].size, kIndexRecordLimit);
        } else {
            EXPECT_EQ(x.data[1].idxt[0], 192u);
            EXPECT_EQ(x.primaryEntries[0].key, B("a"));
            EXPECT_EQ(x.primaryEntries[1].key, B("b"));
        }
    }
}

TEST(IndexRecords, EntryLargerThanARecordIsError249AndLeavesNothing) {
    IndexBuilder index(1252);
    Add(index, "small", {1}, TagCode(1, 1));
    // An entry alone in a record needs the 192-byte header and an IDXT of 4 + 2 bytes around it,
    // so this size is one byte more than can fit.
    AddSizedEntry(index, "z", kIndexRecordLimit - 192 - 6 + 1);
    IndexRecordList list;
    list.AppendRecord(Bytes{9});
    EXPECT_EQ(index.WriteRecords(list), -1);
    EXPECT_EQ(index.Status().lastError, kErrorEntryTooLarge);
    // Just the record appended beforehand remains, although \"small\" would have fitted.
    EXPECT_EQ(list.RecordCount(), 1u);
}

// Entries that each fill a data record alone.
void AddRecordFillingEntries(IndexBuilder& index, uint32_t n, uint32_t keyLength) {
    for (uint32_t i = 0; i < n; ++i) {
        std::string key(keyLength, 'k');
        // Writes i as four base-26 letters at the end of the key, last digit first: 27 ends in
        // \"aabb\". Keys have equal length, so they sort in the order of i. keyLength has to be at
        // least 4.
        for (uint32_t k = 0, v = i; k < 4; ++k, v /= 26) key[keyLength - 1 - k] = char('a' + v % 26);
        // Two entries of 33000 bytes make 66000, more than the record limit, so they can't share a
        // record.
        AddSizedEntry(index, key, 33000);
    }
}

TEST(IndexRecords, PrimaryWithAThousandDataRecords) {
    IndexBuilder index(1252);
    AddRecordFillingEntries(index, 1000, 4);
    IndexRecordList list;
    const ReadIndex x = WriteAndRead(index, list);
    EXPECT_EQ(x.dataRecordCount, 1000u);
    EXPECT_EQ(x.primaryEntries.size(), 1000u);
    EXPECT_EQ(x.primaryIdxt.size(), 1000u);
    // IDXT of 4 + 2,000 bytes right after the entries (7 bytes each).
    EXPECT_EQ(x.primarySize, x.idxtOffset + 4 + 2000);
    EXPECT_EQ(x.idxtOffset, x.tagxOffset + 20 + 1000 * 7);
    EXPECT_EQ(x.primaryEntries[999].count, 1u);
    EXPECT_EQ(list.RecordCount(), 1001u);
}

TEST(IndexRecords, PrimaryOverflowIsError248AndLeavesNothing) {
    IndexBuilder index(1252);
    // 1 + 255 + 2 bytes per primary entry: 260 data records cannot be listed.
    AddRecordFillingEntries(index, 260, 255);
    IndexRecordList list;
    EXPECT_EQ(index.WriteRecords(list), -1);
    EXPECT_EQ(index.Status().lastError, kErrorMasterOverflow);
    EXPECT_EQ(list.RecordCount(), 0u);
}

TEST(IndexRecords, PlainDataIndexHasNoTagTableNorName) {
    PlainIndexBuilder index(1252);
    index.SetName(U("ignored"), 7);
    // Longer than 255 bytes, so it can be read back correctly only through the 16-bit key length
    // of a plain index.
    const std::string big(300, 'x');
    Add(index, big);
    Add(index, "ab");
    IndexRecordList list;
    const ReadIndex x = WriteAndRead(index, list);
    EXPECT_EQ(x.type, 3u);
    EXPECT_EQ(x.headerLength, 192u);
    EXPECT_EQ(x.nameLength, 0u);
    EXPECT_EQ(x.tags.size(), 0u);
    const auto entries = x.AllEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, B("ab"));
    EXPECT_EQ(entries[1].key, B(big));
    // Two length bytes and 300 key bytes.
    EXPECT_EQ(entries[1].size, 302u);
    EXPECT_EQ(x.primaryEntries[0].key, B(big));
    EXPECT_EQ(list.Record(1)[192], 0);  // the 16-bit length 2
    EXPECT_EQ(list.Record(1)[193], 2);
}

TEST(IndexRecords, StringTableBecomesStringRecords) {
    IndexBuilder index(1252);
    Add(index, "k", {1}, TagCode(1, 1));
    const int32_t a = index.AddStringBytes(5, U("hello"));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(index.AddStringBytes(5, U("hello")), a);  // stored once
    // Fill the first block so that the next string starts block 1.
    const std::string filler(40000, 'f');
    const int32_t f = index.AddStringBytes(uint32_t(filler.size()), U(filler));
    // \"hello\" took 6 bytes, its one-byte length prefix included.
    EXPECT_EQ(f, 6);
    const std::string second(30000, 's');
    const int32_t s = index.AddStringBytes(uint32_t(second.size()), U(second));
    // The prefixes of the two long strings take 3 bytes each. The first ends at 6 + 40003 = 40009,
    // and 30003 more would pass 65536, the reach of a 16-bit offset, so the string moves whole to
    // the next block.
    EXPECT_EQ(s, 1 << 16);
    uint32_t n = 0;
    // No length is stored with this string; `n` returns it, and the reader has to be given it in
    // StringAt below.
    const int32_t u = index.AddUnprefixedString(core::String("plain", 1252), n);
    EXPECT_EQ(n, 5u);
    IndexRecordList list;
    const ReadIndex x = WriteAndRead(index, list);
    ASSERT_EQ(x.stringRecordCount, 2u);
    EXPECT_EQ(x.strings[0].size(), kStringBlockSize);
    // The last string record is only padded to a multiple of four, not filled to the block size.
    EXPECT_EQ(x.strings[1].size() % 4, 0u);
    EXPECT_EQ(x.StringAt(uint32_t(a)), "hello");
    EXPECT_EQ(x.StringAt(uint32_t(f)), filler);
    EXPECT_EQ(x.StringAt(uint32_t(s)), second);
    EXPECT_EQ(x.StringAt(uint32_t(u), 5), "plain");
}

TEST(IndexRecords, EmptyOrLayoutlessIndexesAreNotWritten) {
    IndexRecordList list;
    IndexBuilder empty(1252);
    EXPECT_EQ(empty.WriteRecords(list), -1);
    // An empty index also returns -1 but sets no error, so callers have to look at the status to
    // tell it from a failed write.
    EXPECT_EQ(empty.Status().lastError, 0);

    IndexBuilder wide(1252);
    Add(wide, "k", {1}, TagCode(109, 1));  // past the last tag a layout can hold
    EXPECT_EQ(wide.WriteRecords(list), -1);
    EXPECT_EQ(wide.Status().lastError, kErrorInternalIndex);
    EXPECT_EQ(list.RecordCount(), 0u);
}

TEST(IndexRecords, KeyEncodingInfos) {
    struct Case {
        int32_t codePage;
        int32_t info;
    } cases[] = {{1252, 23}, {65001, 22}, {65002, 20}};
    for (const Case& c : cases) {
        IndexBuilder index(c.codePage);
        Add(index, "k", {1}, TagCode(1, 1));
        IndexRecordList list;
        // The list starts empty, so the primary record is number 0. The info code is set by a
        // successful write as well.
        ASSERT_EQ(index.WriteRecords(list), 0);
        EXPECT_EQ(index.Status().lastInfo, c.info) << c.codePage;
    }
}

}  // namespace
}  // namespace bookdb
