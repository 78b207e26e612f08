/*
 * Checks how a text becomes the text records of a book: the record size, the compression and its
 * fallbacks, the trailing entries, the coverage entry and the refusal of text that cannot be
 * built. Most tests go through BuildBook, which drives a writer, loads the saved file again and
 * returns its records, the status and the captured messages; the tests then decode the records and
 * compare them with the source text. The check of Huffman-dictionary records gets a store laid out
 * by hand, and the two failure tests at the end drive the writer directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BookReader.h"
#include "bookdb/BookWriter.h"
#include "bookdb/HuffdicCompressor.h"
#include "bookdb/HuffdicDecode.h"
#include "bookdb/HuffdicDriver.h"
#include "bookdb/RecordStore.h"
#include "bookdb/PalmDocDecoder.h"
#include "bookdb/TextPass.h"
#include "bookdb/TextRecords.h"
#include "bookdb/TrailingEntryReader.h"
#include "bookdb/UnicodeCoverage.h"
#include "core/Allocation.h"
#include "core/MessageSink.h"
#include "core/RecordingSink.h"
#include "support/ScratchFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(TextRecords, RecordSizeGrowsWithTheText) {
    struct Case {
        uint32_t length;
        uint32_t compression;
        uint32_t size;  // 0: refused
    };
    // Neighbouring rows sit on both sides of a limit. With 4096-byte records, 251658240 bytes
    // would need 61440 records, which is already too many for compression 2, while 17480 moves on
    // at 220200960 / 4096 = 53760 records. The longest text accepted, 0xEC400000, is 64512 records
    // of 61440 bytes; one byte more is refused, as is compression 3 at any length tried here.
    const Case cases[] = {
        {0, 2, 4096},
        {251658239, 2, 4096},
        {251658240, 2, 8192},
        {220200959, 17480, 4096},
        {220200960, 17480, 8192},
        {0x3C000000, 1, 32768},
        {0x70800000, 17480, 61440},
        {0xEC400000, 2, 61440},
        {0xEC400001, 2, 0},
        {100, 3, 0},
    };
    for (const Case& c : cases) {
        uint32_t size = 0;
        // The function returns true for a refusal, so the size is compared only for the accepted
        // rows.
        const bool refused = bookdb::ChooseTextRecordSize(c.length, c.compression, size);
        EXPECT_EQ(refused, c.size == 0) << c.length;
        if (!refused) {
            EXPECT_EQ(size, c.size) << c.length;
        }
    }
}

// The result of one build, usable after the writer and its folder are gone. Both file and zero
// come from the saved book: file has its raw records, zero is parsed from record 0.
struct Built {
    booktest::BookFile file;
    booktest::RecordZero zero;
    core::ReportStatus status;
    std::vector<std::string> messages;
};

// Writes a book of `text` and reads it back.
Built BuildBook(const std::string& text, int32_t codePage, uint32_t compression,
                const std::function<void(bookdb::BookWriter&)>& setup = {}) {
    // The order of these locals matters: the folder has to exist until the book is loaded again,
    // and the message capture has to start before the writer does anything.
    Built built;
    testing_support::TmpdirFolder folder;
    coretest::CapturedMessages messages;
    {
        bookdb::BookWriter writer;
        EXPECT_TRUE(writer.CreateOutput(folder.Utf8("book.ruxa"), compression));
        writer.SetTextEncoding(2, codePage, 9);
        writer.SetTextLength(uint32_t(text.size()));
        writer.SetTitle(core::String("Title", 65001));
        // The hook runs once encoding, length and title are set but before a record is built, so
        // break positions, index spans or a release callback given there apply to the whole text.
        if (setup) setup(writer);
        const auto* t = reinterpret_cast<const uint8_t*>(text.data());
        writer.BuildTextRecords(t, uint32_t(text.size()));
        EXPECT_TRUE(writer.WriteBook(t, uint32_t(text.size())));
        EXPECT_TRUE(writer.SaveOutput());
        // The status belongs to the writer and is copied before the block destroys it. The
        // messages are fetched after the block, so they include whatever is reported up to the
        // writer's end.
        built.status = writer.Status();
    }
    built.messages = messages.All();
    EXPECT_TRUE(built.file.Load(folder.Path("book.ruxa"))) << built.file.problem;
    EXPECT_TRUE(built.zero.Parse(built.file.records.at(0))) << built.zero.problem;
    return built;
}

// Returns exactly n bytes of numbered ASCII paragraphs, cut wherever n falls. Paragraph 0 takes 32
// bytes, so Text(100) appends four paragraphs, 128 bytes, and trims them to 100. The running
// number keeps paragraphs distinct, so records that are swapped or repeated show up when the text
// is compared.
std::string Text(size_t n) {
    std::string text;
    for (size_t i = 0; text.size() < n; ++i) text += "<p>Paragraph " + std::to_string(i) + " of the text.</p>\n";
    text.resize(n);
    return text;
}

// Looks for one message with the given start and end; whatever stands between them is ignored, so
// callers need not know the full wording or the padding.
bool HasMessage(const Built& b, const std::string& start, const std::string& end) {
    for (const std::string& m : b.messages) {
        // With position 0, rfind can match only at the front, which makes it a prefix test. The
        // size test keeps the subtraction from wrapping when a message is shorter than the wanted
        // end.
        if (m.rfind(start, 0) == 0 && m.size() >= end.size() && m.compare(m.size() - end.size(), end.size(), end) == 0)
            return true;
    }
    return false;
}

// Each length is built, unpacked record by record and joined again. A text of exactly 3 * 4096
// bytes must give three records and no empty fourth, and one byte more gives a fourth record of
// one byte.
TEST(TextRecords, WholeRecordsAndTheRest) {
    struct Case {
        size_t length;
        uint32_t records;
        size_t lastSize;
    };
    // The last case spans several waves of records compressed side by side:
    // they still come out in order, and so do their infos.
    const Case cases[] = {{3 * 4096, 3, 4096}, {3 * 4096 + 1, 4, 1}, {100, 1, 100}, {600 * 4096 + 5, 601, 5}};
    for (const Case& c : cases) {
        const std::string text = Text(c.length);
        const Built b = BuildBook(text, 1252, 2);
        ASSERT_EQ(b.zero.textRecordCount, c.records) << c.length;
        EXPECT_EQ(b.zero.textRecordSize, 4096u);
        EXPECT_EQ(b.zero.compression, 2u);
        // The announced number is the count of whole records plus one, so it differs from the
        // stored count when the text ends on a record boundary: 12288 bytes announce 4 and store
        // 3, while 100 bytes announce and store 1.
        EXPECT_TRUE(HasMessage(b, "Info(rovaze): Building RUXA file, record count: ",
                               std::to_string(c.length / 4096 + 1) + "\n"));
        std::string back;
        for (uint32_t r = 1; r <= c.records; ++r) {
            Bytes plain;
            const Bytes& packed = b.file.records[r];
            ASSERT_TRUE(bookdbtest::PalmDocDecode(packed.data(), packed.size(), plain));
            if (r == c.records) {
                EXPECT_EQ(plain.size(), c.lastSize);
            }
            back.append(plain.begin(), plain.end());
        }
        EXPECT_EQ(back, text);
        // Info 14 on every step-th record, step = whole records / 50 + 1.
        const size_t step = c.length / 4096 / 50 + 1;
        std::vector<std::string> expected, seen;
        // The messages number the records from 0. For 600 whole records the step is 600 / 50 + 1 =
        // 13, giving 0, 13, 26 and so on up to 598; the three short cases have step 1 and name
        // each record.
        for (size_t r = 0; r < c.records; r += step) expected.push_back(std::to_string(r));
        const std::string info = "Info(rovaze): Building RUXA file record";
        for (const std::string& m : b.messages) {
            if (m.rfind(info, 0) != 0) continue;
            // Going through stoul and back leaves the bare number, without padding before it or
            // text after it, so that it compares equal to the expected string.
            const size_t digits = m.find_first_of("0123456789", info.size());
            seen.push_back(std::to_string(std::stoul(m.substr(digits))));
        }
        EXPECT_EQ(seen, expected) << c.length;
    }
}

// A text of many records is packed while its coverage is scanned beside
// it: the coverage record is the scan's own, and every message of the scan
// (each block found) comes before the record count, as one after the other.
TEST(TextRecords, CoverageScannedBesideManyRecords) {
    // The tail adds 26 bytes and so one more record, the 301st. Its omega is present only as a
    // character reference, so the Greek block is found only if the scan resolves references.
    std::string text = Text(300 * 4096);
    text += "caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D &#x3A9;";
    const Built b = BuildBook(text, 65001, 2);
    const booktest::ExthEntry* e = b.zero.Find(300);
    ASSERT_NE(e, nullptr);
    bookdb::UnicodeCoverage coverage;
    coverage.Status().silent = true;
    coverage.Compute(65001, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    uint32_t size = 0;
    const uint8_t* expected = coverage.Serialize(size);
    EXPECT_EQ(e->data, Bytes(expected, expected + size));
    EXPECT_EQ(b.zero.textRecordCount, 301u);
    // Both positions are indexes into the message list. The prefix for firstRecord fits the record
    // count message as well as the per-record ones, and the first match is kept. If there is none,
    // firstRecord stays 0 and the comparison at the end fails.
    size_t lastFound = 0, firstRecord = 0, found = 0;
    for (size_t i = 0; i < b.messages.size(); ++i) {
        if (b.messages[i].rfind("Info(rovaze): Found UNICODE range", 0) == 0) lastFound = i, ++found;
        if (firstRecord == 0 && b.messages[i].rfind("Info(rovaze): Building RUXA file", 0) == 0) firstRecord = i;
    }
    EXPECT_EQ(found, 4u);  // Basic Latin, Latin-1, punctuation, Greek
    EXPECT_LT(lastFound, firstRecord);
}

// The same comparison for a text of 18 bytes, far below one record: entry 300 of record 0 must
// equal what a separate scan of the text serializes.
TEST(TextRecords, CoverageRecordIsExth300) {
    const std::string text = "caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D";
    const Built b = BuildBook(text, 65001, 2);
    const booktest::ExthEntry* e = b.zero.Find(300);
    ASSERT_NE(e, nullptr);
    bookdb::UnicodeCoverage coverage;
    coverage.Compute(65001, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    uint32_t size = 0;
    const uint8_t* expected = coverage.Serialize(size);
    EXPECT_EQ(e->data, Bytes(expected, expected + size));
}

// A book that asks for 17480 must come out as a complete PalmDOC book, with compression 2 in
// record 0 and no error set: giving up on the dictionary is reported as information only. The 5000
// bytes make two records, of 4096 and 904 bytes.
TEST(TextRecords, HuffmanDictionaryFallsBackToPalmDoc) {
    // Two letters make too few phrases for codes of 8 bits and more.
    std::string text;
    while (text.size() < 5000) text += text.size() % 3 ? "a" : "b";
    // Declared outside BuildBook so that it outlives the whole build and can still be searched for
    // leftovers at the end.
    testing_support::TmpdirFolder spoolFolder("spool");
    const Built b = BuildBook(text, 1252, 17480);
    EXPECT_EQ(b.zero.compression, 2u);
    EXPECT_EQ(b.zero.textRecordCount, 2u);
    EXPECT_TRUE(HasMessage(b, "Info(rovaze/compress): Advanced compression impossible", "instead.\n"));
    EXPECT_EQ(b.status.lastError, 0);
    // No HUFF, CDIC or DATP record, and no spool left behind.
    for (const Bytes& r : b.file.records) {
        // Shorter records cannot hold a four-letter type, and begin() + 4 would run past their
        // end.
        if (r.size() >= 4) {
            const std::string type(r.begin(), r.begin() + 4);
            EXPECT_TRUE(type != "HUFF" && type != "CDIC" && type != "DATP");
        }
    }
    EXPECT_TRUE(spoolFolder.Leftovers().empty());
}

// A small book of varied words: the HUFF record alone takes 2,584 bytes, and
// the dictionary's records with it come to more than PalmDOC's records.
TEST(TextRecords, HuffmanDictionaryNotSmallerThanPalmDocGivesWayToIt) {
    const char* words[] = {"harbour", "lantern", "keeper", "winter", "ledger", "signal", "gallery", "compass",
                           "island", "beacon", "morning", "window", "question", "nothing", "evening", "garden"};
    // The fixed seed repeats the same words on each run, so the outcome of the size comparison
    // does not vary from run to run.
    std::mt19937 random(5);
    std::string text;
    while (text.size() < 6000) text += std::string(words[random() % 16]) + (random() % 9 == 0 ? ".\n" : " ");
    const Built b = BuildBook(text, 1252, 17480);
    EXPECT_EQ(b.zero.compression, 2u);
    EXPECT_EQ(b.status.lastError, 0);
    EXPECT_TRUE(HasMessage(b, "Info(rovaze/compress): Advanced compression not smaller than DOC compression.",
                           "instead.\n"));
    // The two ways back to PalmDOC have different messages. Here the dictionary could be built and
    // lost on size, so the message for an impossible dictionary must be absent.
    EXPECT_FALSE(HasMessage(b, "Info(rovaze/compress): Advanced compression impossible", "\n"));
    // The records must unpack as PalmDOC to the full text, which shows that nothing of the
    // abandoned attempt got into them.
    std::string back;
    for (uint32_t r = 1; r <= b.zero.textRecordCount; ++r) {
        Bytes plain;
        const Bytes& packed = b.file.records[r];
        ASSERT_TRUE(bookdbtest::PalmDocDecode(packed.data(), packed.size(), plain));
        back.append(plain.begin(), plain.end());
    }
    EXPECT_EQ(back, text);
    for (const Bytes& r : b.file.records) {
        if (r.size() >= 4) {
            const std::string type(r.begin(), r.begin() + 4);
            EXPECT_TRUE(type != "HUFF" && type != "CDIC" && type != "DATP");
        }
    }
}

// Decodes a dictionary book from its own records alone: record 0 tells where the tables are, the
// tables set up the decoder, and each text record is stripped of its trailing entries and decoded.
TEST(TextRecords, HuffmanDictionaryBookDecodesToTheText) {
    const std::string text = Text(60000);
    const Built b = BuildBook(text, 1252, 17480);
    ASSERT_EQ(b.zero.compression, 17480u);
    EXPECT_EQ(b.status.lastError, 0);
    EXPECT_TRUE(HasMessage(b, "Info(rovaze/compress): Advanced compression successful", "\n"));
    const std::vector<uint8_t>& zero = b.file.records.at(0);
    // Numbers in record 0 are stored with the high byte first; bytes 00 00 01 02 read as 258.
    auto be32 = [&](size_t at) {
        return uint32_t(zero[at]) << 24 | uint32_t(zero[at + 1]) << 16 | uint32_t(zero[at + 2]) << 8 | zero[at + 3];
    };
    // Two pairs of first record and count. The first count includes the HUFF record itself, so 2
    // is the least that leaves room for a CDIC record.
    const uint32_t huffFirst = be32(112), huffCount = be32(116), datpFirst = be32(120), datpCount = be32(124);
    ASSERT_GE(huffCount, 2u);
    ASSERT_EQ(datpCount, 1u);
    EXPECT_EQ(std::string(b.file.records[huffFirst].begin(), b.file.records[huffFirst].begin() + 4), "HUFF");
    EXPECT_EQ(std::string(b.file.records[huffFirst + 1].begin(), b.file.records[huffFirst + 1].begin() + 4), "CDIC");
    EXPECT_EQ(std::string(b.file.records[datpFirst].begin(), b.file.records[datpFirst].begin() + 4), "DATP");
    bookdb::HuffdicDecoder decoder;
    ASSERT_TRUE(decoder.SetTables(b.file.records[huffFirst].data(), uint32_t(b.file.records[huffFirst].size())));
    // Starts at 1 because the record at huffFirst is the HUFF record already given to SetTables;
    // the CDIC records are added in their stored order.
    for (uint32_t i = 1; i < huffCount; ++i) {
        const Bytes& r = b.file.records[huffFirst + i];
        ASSERT_TRUE(decoder.AddDictionary(r.data(), uint32_t(r.size())));
    }
    std::string back;
    std::vector<uint8_t> out(4096);
    for (uint32_t r = 1; r <= b.zero.textRecordCount; ++r) {
        bookdbtest::StrippedRecord parts;
        // Trailing entries have to come off first, since the decoder would otherwise read their
        // bytes as codes.
        ASSERT_TRUE(bookdbtest::StripTrailingEntries(b.file.records[r], b.zero.extraFlags, parts)) << r;
        // The output buffer is reused, so the decoder is pointed back to its start for each
        // record, and only the first OutputLength() bytes belong to the current one. The bit state
        // is new each time because a record's codes begin at its first byte.
        decoder.BeginRecord(out.data(), 4096);
        bookdb::HuffdicBitState bits;
        bookdb::HuffdicDecode(decoder, bits, parts.text.data(), uint32_t(parts.text.size()), true);
        ASSERT_TRUE(decoder.RecordIntact()) << r;
        back.append(out.begin(), out.begin() + decoder.OutputLength());
    }
    EXPECT_TRUE(back == text);
}

// The writer's check of Huffman-dictionary records, on a book laid out by
// hand: record 0, the text records, the HUFF and CDIC records. Records of 64
// bytes make enough of them for the check to decode them side by side; a
// fault it meets there is found again record by record, and reported.
TEST(TextRecords, HuffmanCheckFindsEveryFault) {
    const std::string text = Text(48000);
    constexpr uint32_t kRecordSize = 64;
    auto memoryStore = [] { return bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0); };
    std::unique_ptr<bookdb::RecordStore> huff = memoryStore(), cdic = memoryStore(), texts = memoryStore();
    // One entry for each text record, the number of text bytes it decodes to. Adding up the
    // entries before a record tells where its text starts.
    std::vector<uint32_t> shares;
    {
        testing_support::TmpdirFolder spoolFolder("spool");
        coretest::CapturedMessages quiet;
        bookdb::HuffdicCompressor compressor;
        bookdb::HuffdicTargets targets{
            .dictionary = cdic.get(), .huff = huff.get(), .text = texts.get(), .recordSizes = &shares};
        core::ReportStatus errors;
        // Returns true on failure. The compressor and its folder end with this block, while the
        // stores and the shares it filled serve all the cases below.
        ASSERT_FALSE(bookdb::RunHuffdicCompression(compressor, reinterpret_cast<const uint8_t*>(text.data()),
                                                   uint32_t(text.size()), kRecordSize, targets, errors));
    }
    const uint32_t count = texts->GetRecordCount();
    ASSERT_GE(count, 600u);
    ASSERT_EQ(shares.size(), count);
    // Copies the record out of its store, so a case can damage its own copy and the next one still
    // starts from intact bytes.
    auto bytesOf = [](bookdb::RecordStore& store, uint32_t i) {
        bookdb::RecordHandle r = store.GetRecord(uint16_t(i), false);
        return Bytes(r->Data(), r->Data() + r->Size());
    };

    struct Case {
        const char* name;
        uint32_t changedTextAt;    // UINT32_MAX: the text as it was compressed
        uint32_t damagedRecord;    // UINT32_MAX: none; else its first byte is flipped
        uint32_t recordsLeftOut;   // from the end
        bool sharesSwapped;        // two records' shares exchanged (their bytes stay right)
        // The expected answer of the check; a false one must also leave error 259 and a single
        // message.
        bool verified;
    };
    const Case cases[] = {
        {"intact", UINT32_MAX, UINT32_MAX, 0, false, true},
        {"a byte of the text changed", 30000, UINT32_MAX, 0, false, false},
        {"a record damaged", UINT32_MAX, 400, 0, false, false},
        {"the last record left out", UINT32_MAX, UINT32_MAX, 1, false, false},
        {"shares that do not say where records start", UINT32_MAX, UINT32_MAX, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = text;
        // Flips one bit of the source only. The records stay valid and decode well, so this fault
        // can be found only by comparing the decoded bytes with the text.
        if (c.changedTextAt != UINT32_MAX) source[c.changedTextAt] ^= 1;
        // Leaving out the last record also lowers the count given to the check, so what remains is
        // consistent in itself but ends before the source text does.
        const uint32_t kept = count - c.recordsLeftOut;
        std::unique_ptr<bookdb::RecordStore> output = memoryStore();
        // The first element takes place 0, which puts text record i at position 1 + i, as in a
        // finished book.
        std::vector<Bytes> records{Bytes(16, 0)};
        for (uint32_t i = 0; i < kept; ++i) {
            records.push_back(bytesOf(*texts, i));
            if (i == c.damagedRecord) records.back()[0] ^= 0xFF;
        }
        // Equals 1 + kept, so it moves down by one when the last text record is left out.
        const uint32_t huffFirst = uint32_t(records.size());
        records.push_back(bytesOf(*huff, 0));
        for (uint32_t i = 0; i < cdic->GetRecordCount(); ++i) records.push_back(bytesOf(*cdic, i));
        for (const Bytes& r : records) {
            // Appending in list order makes each position in the list the record number in the
            // store, which huffFirst relies on.
            bookdb::RecordHandle h = output->InsertRecord(bookdb::kAppendRecord, uint32_t(r.size()));
            ASSERT_TRUE(h && h->Write(0, r.data(), uint32_t(r.size())));
        }
        coretest::CapturedMessages messages;
        bookdb::BookWriter writer;
        // The records were taken straight from the compressor and carry no trailing entries, so
        // the writer must not expect any.
        ASSERT_EQ(writer.ExtraDataFlags(), 0u);
        writer.SetTextRecordSize(kRecordSize);
        writer.HuffmanRecordSizes().assign(shares.begin(), shares.begin() + kept);
        if (c.sharesSwapped) {
            std::vector<uint32_t>& s = writer.HuffmanRecordSizes();
            // Exchanging equal shares would change nothing, so the search goes on from record 100
            // to the first two neighbours that differ; the shares from there on must not all be
            // the same.
            uint32_t i = 100;
            while (s[i] == s[i + 1]) ++i;
            std::swap(s[i], s[i + 1]);
        }
        std::vector<uint32_t> sizes;
        const bool verified =
            writer.VerifyHuffdicRecords(*output, huffFirst, 1 + cdic->GetRecordCount(), kept, sizes,
                                        reinterpret_cast<const uint8_t*>(source.data()), uint32_t(source.size()));
        EXPECT_EQ(verified, c.verified);
        EXPECT_EQ(writer.Status().lastError, c.verified ? 0 : 259);
        const std::vector<std::string> said = messages.All();
        const auto count259 = std::count_if(said.begin(), said.end(), [](const std::string& m) {
            return m.rfind("Error(rovaze/compress): Advanced compression failed consistency test", 0) == 0;
        });
        // A fault is met in the side-by-side pass and again record by record, yet it may be
        // reported only once.
        EXPECT_EQ(count259, c.verified ? 0 : 1);
        if (c.verified) {
            // The decoded sizes, whatever the shares said.
            EXPECT_EQ(sizes, shares);
        }
        // The list has one entry for each record checked, also when the check fails.
        EXPECT_EQ(sizes.size(), kept);
    }
}

// With compression 1 a record is the text itself: of 4100 bytes the first 4096 stand unchanged in
// record 1, and the other 4 make the second record.
TEST(TextRecords, UncompressedRecordsHoldTheText) {
    const std::string text = Text(4100);
    const Built b = BuildBook(text, 1252, 1);
    ASSERT_EQ(b.zero.textRecordCount, 2u);
    EXPECT_EQ(b.zero.compression, 1u);
    EXPECT_EQ(std::string(b.file.records[1].begin(), b.file.records[1].end()), text.substr(0, 4096));
}

TEST(TextRecords, EveryTrailingEntryOfTheBookStripsOff) {
    // UTF-8 text whose records are cut inside two-byte characters.
    std::string text;
    while (text.size() < 3 * 4096 + 500) text += "Stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9 ";
    // Break positions run from 100 in steps of 1500, nine in all. The first three records of 4096
    // bytes hold three each (100, 1600 and 3100 in the first), and the short last record holds
    // none.
    std::vector<uint32_t> breaks;
    std::vector<uint8_t> kinds;
    for (uint32_t at = 100; at < text.size(); at += 1500) breaks.push_back(at), kinds.push_back(at % 2);
    const bookdb::IndexSpan spans[] = {{0, 9000, 0, 0}, {50, 3000, 0, 1}, {5000, 9000, 0, 2}};
    const Built b = BuildBook(text, 65001, 2, [&](bookdb::BookWriter& w) {
        // Both setters return false on success.
        EXPECT_FALSE(w.SetBreakPositions(breaks.data(), kinds.data(), uint32_t(breaks.size())));
        EXPECT_FALSE(w.SetIndexPositions(spans, 3));
    });
    // Three flag bits, one for each kind of entry taken apart below: multibyte, breaks and spans.
    ASSERT_EQ(b.zero.extraFlags, 7u);
    std::string back;
    size_t breaksFound = 0;
    for (uint32_t r = 1; r <= b.zero.textRecordCount; ++r) {
        bookdbtest::StrippedRecord parts;
        ASSERT_TRUE(bookdbtest::StripTrailingEntries(b.file.records[r], b.zero.extraFlags, parts)) << r;
        Bytes plain;
        ASSERT_TRUE(bookdbtest::PalmDocDecode(parts.text.data(), parts.text.size(), plain)) << r;
        // The multibyte entry completes the character cut at the end.
        const size_t end = back.size() + plain.size();
        // Counts the UTF-8 continuation bytes (binary 10xxxxxx) that follow the record's end in
        // the source. The entry is one byte longer than that: 1 byte when the record ends between
        // characters, 2 when it ends after the first byte of a two-byte character.
        size_t following = 0;
        while (end + following < text.size() && (uint8_t(text[end + following]) & 0xC0) == 0x80) ++following;
        EXPECT_EQ(parts.multibyte.size(), following + 1) << r;
        back.append(plain.begin(), plain.end());
        // The text was appended just before, so the start of this record is end - plain.size() and
        // no longer back.size(). The breaks are only counted, and the sum must match what was set.
        breaksFound += bookdbtest::DecodeBreaks(parts.breaks, uint32_t(end - plain.size())).size();
        std::vector<bookdbtest::SpanRef> refs;
        EXPECT_TRUE(bookdbtest::DecodeSpans(parts.spans, refs));
        EXPECT_FALSE(refs.empty()) << r;
    }
    EXPECT_EQ(back, text);
    EXPECT_EQ(breaksFound, breaks.size());
}

// The writer's passes over a long text hand what lies behind them to the
// text's owner, each from the start to the end in whole steps, and the book
// stays the same. The step boundaries cut a two-byte character, a character
// reference and a run of letters whose samples the coverage keeps.
TEST(TextRecords, PassesReleaseTheTextBehindThemWithoutChangingTheBook) {
    constexpr uint32_t kStep = bookdb::kTextReleaseStep;
    std::string text;
    while (text.size() < 3 * kStep + 1000) {
        text += "<p>lamp tide keeper</p>\n";
        // A line has 24 bytes and the window covers 39 sizes, so the loop cannot step over it. The
        // resize fills up with zero bytes to kStep - 1, which puts the first byte of the two-byte
        // character before the boundary and the second after it. The text is then longer than
        // kStep, so this happens once.
        if (text.size() > kStep - 40 && text.size() < kStep) text.resize(kStep - 1), text += "\xC3\xA9xyzwq";
        // The same at the second boundary: "&#" ends the second step and "x3A9;" begins the third.
        if (text.size() > 2 * kStep - 40 && text.size() < 2 * kStep) text.resize(2 * kStep - 2), text += "&#x3A9; ";
    }
    for (const uint32_t compression : {1u, 2u}) {
        std::vector<std::pair<uint32_t, uint32_t>> calls;
        const Built plain = BuildBook(text, 65001, compression);
        const Built released = BuildBook(text, 65001, compression, [&](bookdb::BookWriter& w) {
            // The callback only notes the ranges; the text itself stays whole and is still needed
            // for the second compression.
            w.SetTextRelease([&](uint32_t from, uint32_t to) { calls.emplace_back(from, to); });
        });
        // Record 0 holds the time of writing: of it the coverage is compared.
        ASSERT_EQ(released.file.records.size(), plain.file.records.size());
        for (size_t r = 1; r < plain.file.records.size(); ++r) {
            EXPECT_TRUE(released.file.records[r] == plain.file.records[r]) << "record " << r;
        }
        const booktest::ExthEntry* coverage = released.zero.Find(300);
        const booktest::ExthEntry* expected = plain.zero.Find(300);
        ASSERT_TRUE(coverage != nullptr && expected != nullptr);
        EXPECT_TRUE(coverage->data == expected->data);
        EXPECT_EQ(released.messages, plain.messages) << compression;
        // Compression and trailing entries: two passes. The coverage scan
        // runs beside the compression for a text of this many records and
        // hands nothing over (the compression ahead of it does).
        size_t passes = 0;
        // End of the last range handed over; within a pass the next range has to start exactly
        // there, without gap or overlap.
        uint32_t reached = 0;
        for (const auto& [from, to] : calls) {
            if (from == 0) {
                // A range from 0 opens a new pass, which is allowed only at the very beginning or
                // after the pass before has reached the end of the text.
                EXPECT_TRUE(passes == 0 || reached == text.size());
                ++passes;
            } else {
                EXPECT_EQ(from, reached);
            }
            EXPECT_LT(from, to);
            EXPECT_TRUE(to % kStep == 0 || to == text.size()) << to;
            reached = to;
        }
        EXPECT_EQ(reached, text.size());
        EXPECT_EQ(passes, 2u) << compression;
        // The text is a little over 3 * kStep + 1000 bytes, so each pass hands over three whole
        // steps and the rest, four ranges.
        EXPECT_EQ(calls.size(), 2 * 4u) << compression;
    }
}

TEST(TextRecords, TooMuchTextIsRefused) {
    testing_support::TmpdirFolder folder;
    bookdb::BookWriter writer;
    ASSERT_TRUE(writer.CreateOutput(folder.Utf8("book.ruxa"), 2));
    // No code page: nothing is scanned, and the length alone is refused.
    const uint8_t byte = 'a';
    // The length is one above the longest accepted. Only a single byte lies behind the pointer, so
    // the refusal has to come before the text is read.
    writer.BuildTextRecords(&byte, 0xEC400001);
    EXPECT_EQ(writer.Status().lastError, 225);
}

TEST(TextRecords, BufferThatCannotBeAllocatedStopsTheText) {
    testing_support::TmpdirFolder folder;
    const std::string text = Text(3 * 4096);
    bookdb::BookWriter writer;
    ASSERT_TRUE(writer.CreateOutput(folder.Utf8("book.ruxa"), 2));
    writer.SetTextEncoding(2, 1252, 9);
    {
        // The coverage record and the first record's buffer, not the
        // second's; the store is still saved.
        core::ScopedAllocationFailure failing(2, 1);
        // The failure applies only inside this block, so the writing and saving below allocate
        // normally.
        writer.BuildTextRecords(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    }
    EXPECT_EQ(writer.Status().lastError, 223);
    // The error is cleared once it has been checked, and the same writer then finishes the book
    // with the one record it has.
    writer.Status().Clear();
    ASSERT_TRUE(writer.WriteBook(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())));
    ASSERT_TRUE(writer.SaveOutput());
    booktest::BookFile file;
    ASSERT_TRUE(file.Load(folder.Path("book.ruxa")));
    booktest::RecordZero zero;
    ASSERT_TRUE(zero.Parse(file.records[0]));
    // Only the record before the failure: no later record stands in a gap.
    EXPECT_EQ(zero.textRecordCount, 1u);
}

}  // namespace
