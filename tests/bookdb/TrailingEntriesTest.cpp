/*
 * Writes the entries that trail a book's text records with the bookdb writers, then compares them
 * byte by byte or reads them back with the decoders of bookdbtest. The size suffix, the multibyte
 * entry, the break entry and the index spans are first taken apart on their own, and later tests
 * let TrailingEntries build all four behind real record text. A span test loads its writer once
 * and then writes the records in ascending order from offset 0, looking at the content of the
 * record it is about. Writers report trouble through a flag passed by reference, which starts out
 * false and is checked after the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bookdb/TrailingEntries.h"
#include "bookdb/TrailingEntryReader.h"
#include "core/String.h"
#include "platform/Random.h"

namespace {

using bookdbtest::Bytes;
using bookdbtest::SpanRef;

// The size is appended behind content zero bytes, with 8 spare bytes to hold it, and the k bytes
// written there are cut out. EXPECT is used since the ASSERT macros return without a value and so
// cannot stand in a function that returns one.
Bytes Suffix(uint32_t content) {
    Bytes entry(content + 8, 0);
    bool failed = false;
    const uint32_t k = bookdb::AppendTrailingSize(content, entry.data(), uint32_t(entry.size()), failed);
    EXPECT_FALSE(failed);
    return Bytes(entry.begin() + content, entry.begin() + content + k);
}

TEST(TrailingEntries, SizeSuffixGrowsWithTheEntryAndReadsBackwards) {
    struct Case {
        uint32_t content;
        Bytes suffix;
    };
    // The size counts its own suffix, so the suffix can push it into another 7-bit group. 126 + 1
    // = 127 still fits one byte, but 127 + 1 = 128 does not, so two bytes are used and the size
    // becomes 129: 0x81, 0x01. In the same way 0x3FFE + 2 = 0x4000 needs a third group and ends as
    // 0x4001.
    const Case cases[] = {
        {0, {0x81}},
        {126, {0xFF}},
        {127, {0x81, 0x01}},           // 129
        {0x3FFD, {0xFF, 0x7F}},        // 0x3FFF
        {0x3FFE, {0x81, 0x00, 0x01}},  // 0x4001
    };
    for (const Case& c : cases) {
        const Bytes s = Suffix(c.content);
        EXPECT_EQ(s, c.suffix) << c.content;
        uint32_t size = 0, length = 0;
        ASSERT_TRUE(bookdbtest::ReadBackwardSize(s.data(), s.size(), size, length));
        EXPECT_EQ(size, c.content + s.size());
        EXPECT_EQ(length, s.size());
    }
    // The capacity given below is 3, not 4: three bytes of content fill it and leave no room for
    // even a suffix of one byte.
    uint8_t small[4];
    bool failed = false;
    EXPECT_EQ(bookdb::AppendTrailingSize(3, small, 3, failed), 0u);
    EXPECT_TRUE(failed);
}

TEST(TrailingEntries, MultibyteEntryCompletesACutCharacter) {
    // A euro sign (E2 82 AC) cut after its first byte.
    const std::string text = "ab\xE2\x82\xAC" "cd";
    const auto* t = reinterpret_cast<const uint8_t*>(text.data());
    uint8_t out[8];
    bool failed = false;
    ASSERT_EQ(bookdb::WriteMultibyteEntry(t, uint32_t(text.size()), 0, 3, out, 8, failed), 3u);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x82, 0xAC, 0x02}));
    // The second record opens with the two continuation bytes 82 AC, which the high four bits
    // count: 0x20. Its end is the end of the text, so nothing is copied and the low four bits stay
    // 0.
    ASSERT_EQ(bookdb::WriteMultibyteEntry(t, uint32_t(text.size()), 3, 7, out, 8, failed), 1u);
    EXPECT_EQ(out[0], 0x20);
    EXPECT_FALSE(failed);

    // Stray continuation bytes never count beyond 3, on either side.
    const std::string junk = "a\x80\x80\x80\x80\x80\x80z";
    const auto* j = reinterpret_cast<const uint8_t*>(junk.data());
    // Six continuation bytes follow the cut, but three are copied, and with the closing count byte
    // the entry is 4 bytes long.
    ASSERT_EQ(bookdb::WriteMultibyteEntry(j, uint32_t(junk.size()), 0, 1, out, 8, failed), 4u);
    EXPECT_EQ(out[3], 0x03);
    ASSERT_EQ(bookdb::WriteMultibyteEntry(j, uint32_t(junk.size()), 1, 8, out, 8, failed), 1u);
    EXPECT_EQ(out[0], 0x30);
}

TEST(TrailingEntries, BreakDeltasInUnitsOfEight) {
    struct Case {
        const char* what;
        std::vector<uint32_t> offsets;
        std::vector<uint8_t> kinds;
        Bytes entry;  // of the record [100, 200)
    };
    // Every expected entry ends with its own size suffix: two deltas and the suffix make 3 bytes,
    // hence 0x83, and a record without breaks is left with 0x81 alone. A plain 120 lies 20 past
    // 100 and gives 2 units, which moves the base to 116; a kinded one gives 3 units and moves it
    // to 124.
    const Case cases[] = {
        {"plain rounds down", {120, 150}, {0, 0}, {0x82, 0x84, 0x83}},     // 16, then 32 from 116
        {"kinded rounds up", {120, 150}, {1, 0}, {0x83, 0x83, 0x83}},      // 27 -> 3, then 26 from 124
        {"sorted first", {150, 120}, {0, 0}, {0x82, 0x84, 0x83}},
        // The first rounds the base up to 108, past the second: delta 0.
        {"clamped below the base", {101, 102}, {1, 0}, {0x81, 0x80, 0x83}},
        {"none in the record", {250}, {0}, {0x81}},
    };
    for (const Case& c : cases) {
        bookdb::BreakEntryWriter writer;
        ASSERT_TRUE(writer.SetPositions(c.offsets.data(), c.kinds.data(), uint32_t(c.offsets.size())));
        uint8_t out[32];
        bool failed = false;
        const uint32_t n = writer.Write(100, 200, out, sizeof out, failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(Bytes(out, out + n), c.entry) << c.what;
    }
}

TEST(TrailingEntries, BreaksRoundTripAcrossRecords) {
    // A fixed seed makes the same positions come up in each run, so a failure can be repeated.
    platform::Srand(99);
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> kinds;
    for (int i = 0; i < 400; ++i) {
        // Positions stay below 40000, in no order and possibly repeated, while the records below
        // run on past 40000, so the last ones hold no break.
        offsets.push_back(uint32_t(platform::Rand()) * 3 % 40000);
        kinds.push_back(platform::Rand() % 3 == 0 ? 1 : 0);
    }
    std::vector<std::pair<uint32_t, uint8_t>> sorted;
    for (size_t i = 0; i < offsets.size(); ++i) sorted.push_back({offsets[i], kinds[i]});
    // The sort must be stable: of two equal offsets with different kinds, the one given first has
    // to stay first, or the kinds would be checked against the wrong positions.
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });

    bookdb::BreakEntryWriter writer;
    ASSERT_TRUE(writer.SetPositions(offsets.data(), kinds.data(), uint32_t(offsets.size())));
    size_t next = 0;
    for (uint32_t start = 0; start < 48000; start += 4096) {
        uint8_t out[2048];
        bool failed = false;
        const uint32_t n = writer.Write(start, start + 4096, out, sizeof out, failed);
        ASSERT_FALSE(failed);
        Bytes record(out, out + n);
        bookdbtest::StrippedRecord parts;
        // The buffer holds the break entry and no text, so once it is stripped nothing may be left
        // over.
        ASSERT_TRUE(bookdbtest::StripTrailingEntries(record, bookdb::kExtraBreaks, parts));
        EXPECT_TRUE(parts.text.empty());
        // Each position is found within 7 bytes, a kinded one never early,
        // and the positions found never go back.
        uint32_t previous = start;
        for (uint32_t found : bookdbtest::DecodeBreaks(parts.breaks, start)) {
            ASSERT_LT(next, sorted.size());
            const auto [q, kind] = sorted[next++];
            // The upper bound holds for a clamped position too. The base it is held at came from
            // rounding up an earlier offset by at most 7, and that offset is no larger than q.
            EXPECT_LE(found, q + 7);
            EXPECT_GE(found + 7, q);
            if (kind != 0) {
                EXPECT_GE(found, q);
            }
            EXPECT_GE(found, previous);
            previous = found;
        }
        // The next offset not yet matched must belong to a later record; otherwise this record's
        // entry left out a break.
        EXPECT_TRUE(next == sorted.size() || sorted[next].first >= start + 4096);
    }
    EXPECT_EQ(next, sorted.size());
}

// Writes one record's span entry and hands back its content without the size suffix, replacing
// what content held. The returned length still includes the suffix.
uint32_t WriteSpans(bookdb::IndexEntryWriter& writer, uint32_t start, uint32_t end, Bytes& content) {
    uint8_t out[bookdb::kTrailingBufferSize];
    bool failed = false;
    const uint32_t n = writer.Write(start, end, out, sizeof out, failed);
    EXPECT_FALSE(failed);
    bookdbtest::StrippedRecord parts;
    EXPECT_TRUE(bookdbtest::StripTrailingEntries(Bytes(out, out + n), bookdb::kExtraIndexSpans, parts));
    content = parts.spans;
    return n;
}

TEST(TrailingEntries, NestedSpansStartingInARecordFormOneRun) {
    // Entries 5, 6 and 7 of index 3, nested, start in [0, 4096) and go on.
    const bookdb::RecordSpan spans[] = {{100, 9000, 3, 5}, {200, 8000, 3, 6}, {300, 7000, 3, 7}};
    bookdb::IndexEntryWriter writer;
    ASSERT_TRUE(writer.SetSpans(spans, 3));
    Bytes content;
    WriteSpans(writer, 0, 4096, content);
    // 0xAE carries 46, which is entry 5 shifted left by 3 plus bits 1 and 2: a new index and a
    // run. 0x83 is index 3 and the plain byte 0x03 is the run count, so entries 5, 6 and 7 take
    // three bytes. No offset follows, as none of the spans covers the whole record.
    EXPECT_EQ(content, (Bytes{0xAE, 0x83, 0x03}));

    // The next record lies inside all three: they cover it, marked by an
    // offset of 0 after the last reference.
    WriteSpans(writer, 4096, 8192, content);
    std::vector<SpanRef> refs;
    std::vector<uint32_t> offsets;
    ASSERT_TRUE(bookdbtest::DecodeSpans(content, refs, &offsets));
    EXPECT_EQ(refs, (std::vector<SpanRef>{{3, 5}, {3, 6}, {3, 7}}));
    EXPECT_EQ(offsets, std::vector<uint32_t>{0});
}

TEST(TrailingEntries, OffsetAfterManyCoveringSpansStaysReadable) {
    // Six nested spans cover the record [1000, 2000); a seventh starts in
    // it. The covering marker already follows the last flag byte, so the
    // seventh is a plain reference and not a second offset on that byte.
    std::vector<bookdb::RecordSpan> spans;
    // All six end at 90000. Their entry numbers are 10 apart, so they cannot be joined into a run
    // and each needs a reference of its own.
    for (uint32_t i = 0; i < 6; ++i) spans.push_back({10 * i, 90000 - 10 * i, 0, 10 * i});
    spans.push_back({1500, 5000, 0, 60});
    bookdb::IndexEntryWriter writer;
    ASSERT_TRUE(writer.SetSpans(spans.data(), uint32_t(spans.size())));
    Bytes content;
    WriteSpans(writer, 0, 1000, content);
    WriteSpans(writer, 1000, 2000, content);
    std::vector<SpanRef> refs;
    std::vector<uint32_t> offsets;
    ASSERT_TRUE(bookdbtest::DecodeSpans(content, refs, &offsets));
    EXPECT_EQ(refs, (std::vector<SpanRef>{{0, 0}, {0, 10}, {0, 20}, {0, 30}, {0, 40}, {0, 50}, {0, 60}}));
    EXPECT_EQ(offsets, std::vector<uint32_t>{0});
}

TEST(TrailingEntries, RepeatedIdsAndOffsetsFollowTheOpenSpans) {
    // Seven spans of entries 0, 20, ... 120 cover the record [1000, 2000):
    // past five plain references a starting span may carry its offset,
    // but only when every open span below it covers the record.
    auto covering = [] {
        std::vector<bookdb::RecordSpan> spans;
        for (uint32_t i = 0; i < 7; ++i) spans.push_back({10 * i, 90000, 0, 20 * i});
        return spans;
    };
    // 0x82, 0x80 is entry 0 of index 0. Each 0x02, 0xC0 carries 320, which is 20 shifted left by
    // 4: a step of 20 with no flag set. The last step is 321, whose bit 0 announces the offset
    // 0x80, that is 0, after entry 120.
    const Bytes coveredSeven = {0x82, 0x80, 0x02, 0xC0, 0x02, 0xC0, 0x02, 0xC0, 0x02, 0xC0, 0x02, 0xC0, 0x02, 0xC1, 0x80};
    auto after = [&](Bytes tail) {
        Bytes all = coveredSeven;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    struct Case {
        const char* name;
        std::vector<bookdb::RecordSpan> spans;
        uint32_t start, end;
        Bytes content;
    };
    std::vector<Case> cases = {
        // Two spans of one id (3, 5) are one reference, in each record.
        {"repeated id", {{0, 9000, 3, 5}, {0, 8500, 3, 5}, {100, 8000, 3, 6}}, 4096, 8192, {0xAB, 0x83, 0x80, 0x90}},
        // A span that ends in the record is no covering one.
        {"ending span", {{0, 5000, 0, 1}, {4500, 9000, 0, 2}}, 4096, 8192, {0x8E, 0x80, 0x02}},
        // Entry 200 starts over covering spans alone: offset 500, then a
        // plain reference.
        {"offset", covering(), 1000, 2000, after({0x0A, 0x80, 0x0C, 0xC0})},
        // Entry 150 is open but ends inside the record, and entry 200 starts
        // inside it: a plain reference without offset.
        {"no offset over an ending span", covering(), 1000, 2000, after({0x03, 0xE0, 0x06, 0xA0})},
    };
    // From entry 120 the tail 0x0A, 0x80 carries 1280, a step of 80 to entry 200, and 0x0C, 0xC0
    // carries 1600, a step of 100 to entry 300.
    cases[2].spans.push_back({1500, 90000, 0, 200});
    cases[2].spans.push_back({1600, 90000, 0, 300});
    // This span ends at 1770, inside the record. The tail 0x03, 0xE0 carries 480, a step of 30
    // from 120 to 150, and 0x06, 0xA0 carries 800, a step of 50 to 200.
    cases[3].spans.push_back({70, 1700, 0, 150});
    cases[3].spans.push_back({1500, 90000, 0, 200});
    for (const Case& c : cases) {
        bookdb::IndexEntryWriter writer;
        ASSERT_TRUE(writer.SetSpans(c.spans.data(), uint32_t(c.spans.size()))) << c.name;
        Bytes content;
        // The records before the one under test are written first, at the same size; their content
        // is overwritten and not compared.
        for (uint32_t start = 0; start < c.start; start += c.end - c.start) {
            WriteSpans(writer, start, start + c.end - c.start, content);
        }
        WriteSpans(writer, c.start, c.end, content);
        EXPECT_EQ(content, c.content) << c.name;
    }
}

TEST(TrailingEntries, AChainOfNestedSpansIsReferredWholeInEachRecord) {
    // 4,000 entries each inside the last, 16 starting in every record of
    // 4,096 bytes: each record refers to every span open across it, in runs.
    constexpr uint32_t kDepth = 4000, kPerRecord = 16, kRecord = 4096;
    std::vector<bookdb::RecordSpan> spans;
    // Starts are 256 bytes apart and the lengths reach far beyond the last record written, so no
    // span ends within the test and the number of open ones only grows. Consecutive entry numbers
    // let them be written as runs, whose count is a single byte.
    for (uint32_t k = 0; k < kDepth; ++k) spans.push_back({k * (kRecord / kPerRecord), UINT32_MAX / 2, 0, k});
    bookdb::IndexEntryWriter writer;
    ASSERT_TRUE(writer.SetSpans(spans.data(), kDepth));
    Bytes content;
    for (uint32_t r = 0; r < kDepth / kPerRecord; ++r) {
        WriteSpans(writer, r * kRecord, (r + 1) * kRecord, content);
        // Each record is written and checked for failure, but only every fiftieth is decoded.
        // Record 50, for one, must hold 51 * 16 = 816 references.
        if (r % 50 != 0) continue;
        std::vector<SpanRef> refs;
        ASSERT_TRUE(bookdbtest::DecodeSpans(content, refs)) << r;
        EXPECT_EQ(refs.size(), (r + 1) * kPerRecord) << r;
    }
}

TEST(TrailingEntries, SpansOutsideAnIndexAreDropped) {
    const bookdb::RecordSpan spans[] = {{0, 10, 0xFFFFFFFF, 1}};
    bookdb::IndexEntryWriter writer;
    ASSERT_TRUE(writer.SetSpans(spans, 1));
    // An index of 0xFFFFFFFF is no error: setting the spans succeeds, yet nothing is kept, and so
    // no flag is raised below either.
    EXPECT_EQ(writer.Count(), 0u);
    bookdb::TrailingEntries entries;
    ASSERT_TRUE(entries.SetIndexSpans(spans, 1));
    EXPECT_EQ(entries.Flags(), 0u);
}

// A table of contents: chapters holding sections holding subsections, all
// of index 0, entries numbered in text order.
void AddTree(std::vector<bookdb::RecordSpan>& spans, uint32_t start, uint32_t length, int depth, uint32_t& entry) {
    // The entry number is taken before the children are added and the counter is shared by
    // reference, so a parent is numbered ahead of its children and numbers run on across the whole
    // table.
    spans.push_back({start, length, 0, entry++});
    if (depth == 0 || length < 64) return;
    const uint32_t parts = 1 + uint32_t(platform::Rand()) % 5;
    uint32_t at = start + uint32_t(platform::Rand()) % (length / 8 + 1);
    for (uint32_t i = 0; i < parts && at < start + length; ++i) {
        // Since at lies before the parent's end, room is at least 1 and the modulo below is never
        // by zero. The size is at most room, so a child cannot reach past its parent.
        const uint32_t room = start + length - at;
        const uint32_t size = 1 + uint32_t(platform::Rand()) % room;
        AddTree(spans, at, size, depth - 1, entry);
        // The gap may carry at past the parent's end, in which case the loop stops with fewer
        // parts.
        at += size + uint32_t(platform::Rand()) % 300;
    }
}

TEST(TrailingEntries, TableOfContentsRoundTripsRecordByRecord) {
    platform::Srand(5);
    for (int round = 0; round < 20; ++round) {
        std::vector<bookdb::RecordSpan> spans;
        uint32_t entry = 0;
        uint32_t at = 0;
        while (at < 60000) {
            const uint32_t length = 200 + uint32_t(platform::Rand()) % 20000;
            AddTree(spans, at, length, 4, entry);
            at += length;
        }
        const uint32_t recordSize = round % 2 ? 4096 : 1000;
        bookdb::IndexEntryWriter writer;
        ASSERT_TRUE(writer.SetSpans(spans.data(), uint32_t(spans.size())));
        std::vector<bookdb::RecordSpan> sorted = spans;
        // Of spans with the same start the longer comes first, so a parent precedes its first
        // child. Equal ones keep the order in which they were added, again parent first.
        std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) {
            return a.start != b.start ? a.start < b.start : a.length > b.length;
        });
        for (uint32_t start = 0; start < at; start += recordSize) {
            const uint32_t end = start + recordSize;
            std::vector<SpanRef> expected;
            bool firstAtStart = true;
            for (const bookdb::RecordSpan& s : sorted) {
                const uint64_t sEnd = uint64_t(s.start) + s.length;
                if (s.start >= end || sEnd <= start) continue;
                // Only the first span in sorted order that starts exactly at the record's start
                // counts here. With a record [0, 1000), a chapter [0, 500) is referred to although
                // it ends inside, but its section [0, 100) is not.
                const bool opensHere = s.start == start && firstAtStart;
                if (s.start == start) firstAtStart = false;
                // A span is expected when it reaches over either edge of the record or opens it;
                // one lying wholly inside is otherwise left out.
                if (s.start < start || sEnd > end || opensHere) expected.push_back({s.index, s.entry});
            }
            Bytes content;
            WriteSpans(writer, start, end, content);
            std::vector<SpanRef> refs;
            ASSERT_TRUE(bookdbtest::DecodeSpans(content, refs)) << start;
            // Both lists are sorted, so the test compares which spans are referred to and not
            // their order.
            std::sort(refs.begin(), refs.end());
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(refs, expected) << "round " << round << " record at " << start;
        }
    }
}

TEST(TrailingEntries, IndexEntryThatDoesNotFitFails) {
    std::vector<bookdb::RecordSpan> spans;
    // Each span has an index of its own, so each reference needs at least two bytes, one for the
    // entry and one for the index. Forty of them take 80 or more, beyond the 64 available.
    for (uint32_t i = 0; i < 40; ++i) spans.push_back({10 + i, 10000, i, 1000 * i});
    bookdb::IndexEntryWriter writer;
    ASSERT_TRUE(writer.SetSpans(spans.data(), uint32_t(spans.size())));
    uint8_t out[64];
    bool failed = false;
    EXPECT_EQ(writer.Write(0, 4096, out, sizeof out, failed), 0u);
    EXPECT_TRUE(failed);
}

// Answers for every record; its markup comes in Windows-1252.
class FixedRestart : public bookdb::ParseBackParser {
public:
    bool GetRestartInfo(uint32_t start, uint32_t, bookdb::RestartInfo& info) override {
        // The first record is answered with info left as it was passed in, which also keeps the
        // subtraction below from wrapping.
        if (start == 0) return true;
        info.value = start - 5;
        info.flag = 0x100;  // only the low byte counts: clear
        info.distance = 300;
        info.markup = core::String("<i>\xE9", 1252);
        return true;
    }
};

TEST(TrailingEntries, EveryFlaggedEntryStripsOffInOrder) {
    // UTF-8 text of 3 records of 16 bytes; the second cut inside "é".
    std::string text = "0123456789abcd\xC3\xA9" "0123456789abcde\xC3\xA9" "0123456789abc";
    // The text is 46 bytes long, so the last record holds 14.
    const auto* t = reinterpret_cast<const uint8_t*>(text.data());
    const uint32_t offsets[] = {20, 3};
    const uint8_t kinds[] = {0, 0};
    const bookdb::RecordSpan spans[] = {{0, 40, 1, 9}};
    FixedRestart restart;

    bookdb::TrailingEntries entries;
    entries.SetCodePage(65001);
    ASSERT_TRUE(entries.SetBreakPositions(offsets, kinds, 2));
    ASSERT_TRUE(entries.SetIndexSpans(spans, 1));
    entries.SetRestartSource(&restart);
    const uint32_t flags = entries.Flags();
    // All four kinds are announced: 1 for multibyte, 2 for spans, 4 for breaks and 8 for restart.
    ASSERT_EQ(flags, 15u);

    for (uint32_t start = 0; start < text.size(); start += 16) {
        const uint32_t end = std::min<uint32_t>(start + 16, uint32_t(text.size()));
        Bytes record(t + start, t + end);
        uint8_t out[bookdb::kTrailingBufferSize];
        bool failed = false;
        const uint32_t n = entries.Build(t, uint32_t(text.size()), start, end, out, sizeof out, failed);
        ASSERT_FALSE(failed);
        record.insert(record.end(), out, out + n);

        bookdbtest::StrippedRecord parts;
        ASSERT_TRUE(bookdbtest::StripTrailingEntries(record, flags, parts)) << testing::PrintToString(Bytes(out, out + n));
        EXPECT_EQ(parts.text, Bytes(t + start, t + end));
        // The span covers the first two records and ends in the third.
        std::vector<SpanRef> refs;
        ASSERT_TRUE(bookdbtest::DecodeSpans(parts.spans, refs));
        EXPECT_EQ(refs, (std::vector<SpanRef>{{1, 9}}));
        if (start == 0) {
            EXPECT_EQ(parts.multibyte, Bytes{0x00});
            // Value, flag, distance and markup length are all zero. The flag is a plain byte,
            // while the others are varints and so have bit 7 set.
            EXPECT_EQ(parts.restart, (Bytes{0x80, 0x00, 0x80, 0x80}));
            EXPECT_EQ(bookdbtest::DecodeBreaks(parts.breaks, 0), std::vector<uint32_t>{0});
        } else if (start == 16) {
            EXPECT_EQ(parts.multibyte, (Bytes{0xA9, 0x01}));
            // The markup arrives in the book's code page.
            EXPECT_EQ(parts.restart, (Bytes{0x8B, 0x00, 0x02, 0xAC, 0x85, '<', 'i', '>', 0xC3, 0xA9}));
            // Position 20 is 4 past the record's start, less than one unit of 8, so it is found at
            // 16. In the restart content above, 0x8B is 16 - 5 = 11, the bytes 0x02, 0xAC are 300,
            // and 0x85 counts 5 bytes of markup, as the last letter takes two in UTF-8.
            EXPECT_EQ(bookdbtest::DecodeBreaks(parts.breaks, 16), std::vector<uint32_t>{16});
        } else {
            EXPECT_EQ(parts.multibyte, Bytes{0x10});
            // The entry itself is still there, as its flag holds for every record; only its
            // content is empty.
            EXPECT_TRUE(parts.breaks.empty());
        }
    }
}

TEST(TrailingEntries, FlagsFollowWhatWasKept) {
    bookdb::TrailingEntries entries;
    entries.SetCodePage(1252);
    EXPECT_TRUE(entries.SetBreakPositions(nullptr, nullptr, 0));
    EXPECT_EQ(entries.Flags(), 0u);
    const uint32_t offsets[] = {1, 2, 3};
    const uint8_t kinds[] = {0, 0, 0};
    {
        // The inner scope ends the simulated lack of memory before the checks that follow.
        // Positions that could not be stored must not leave the break flag set, or a reader would
        // look for an entry that was never written.
        core::ScopedAllocationFailure noMemory;
        EXPECT_FALSE(entries.SetBreakPositions(offsets, kinds, 3));
    }
    EXPECT_EQ(entries.Flags(), 0u);
    // Without flags nothing at all is written.
    uint8_t out[16];
    bool failed = false;
    EXPECT_EQ(entries.Build(reinterpret_cast<const uint8_t*>("abc"), 3, 0, 3, out, sizeof out, failed), 0u);
    EXPECT_FALSE(failed);
}

}  // namespace
