/*
 * Writes phrase dictionaries and coded text with the compressor into stores in memory, then checks
 * the records byte by byte or reads them back with the decoder. Most tests go through Dictionary:
 * phrases are added with their use counts, the spool is opened, phrases are emitted into it, and
 * Write turns both into HUFF, CDIC and text records. Dictionary also keeps the plain expansion of
 * what was emitted, which is what decoding must give back. Two tests leave the compressor out
 * where they call the code table functions directly. The last test repeats the round trip over
 * seeded random dictionaries.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HuffdicStoreReader.h"
#include "bookdb/BigEndian.h"
#include "bookdb/HuffdicCompressor.h"

namespace {

using bookdb::HuffdicCompressor;
using bookdb::NodeRef;

std::unique_ptr<bookdb::RecordStore> MemoryStore() {
    return bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
}

// A dictionary built by hand: literal phrases live in one byte pool (the
// compressor's text), coded phrases name earlier phrases. The test keeps
// each phrase's expansion, emits phrases into the spool and reads the
// records back with the decoder.
struct Dictionary {
    HuffdicCompressor compressor;
    std::string pool;
    std::vector<std::string> expansion;  // by node
    std::vector<uint32_t> depth;         // coded nesting by node
    std::unique_ptr<bookdb::RecordStore> huff = MemoryStore(), cdic = MemoryStore(), texts = MemoryStore();
    std::vector<uint32_t> recordSizes;
    std::string text;  // what was emitted

    explicit Dictionary(uint32_t recordSize = 4096) {
        compressor.SetRecordSize(recordSize);
        // Takes up node 0, which is no phrase. The compressor must hand out node numbers from 1
        // upwards without gaps for expansion[n] and depth[n] to belong to node n.
        expansion.emplace_back();
        depth.push_back(0);
    }
    NodeRef Literal(const std::string& bytes, int32_t uses) {
        // The phrase is the last bytes of its node: put a byte before it so
        // the node's label is longer than the phrase.
        pool += '#';
        // With an empty pool, the phrase "f0" gives the pool "#f0" and a node at 0 of length 3, of
        // which the last 2 bytes are the phrase.
        const NodeRef n = compressor.NewNode(uint32_t(pool.size() - 1), uint32_t(bytes.size() + 1));
        pool += bytes;
        compressor.Node(n).state = uses;
        compressor.AddLiteralPhrase(n, uint32_t(bytes.size()));
        expansion.push_back(bytes);
        depth.push_back(0);
        return n;
    }
    NodeRef Coded(const std::vector<NodeRef>& parts, int32_t uses) {
        // The node's own label plays no part in what the test expects: the expansion is the parts
        // joined in order, and the depth is one more than that of the deepest part.
        const NodeRef n = compressor.NewNode(0, 1);
        compressor.Node(n).state = uses;
        compressor.AddCodedPhrase(n, parts.data(), uint32_t(parts.size()));
        std::string e;
        uint32_t d = 0;
        for (NodeRef p : parts) e += expansion[p], d = std::max(d, depth[p]);
        expansion.push_back(e);
        depth.push_back(d + 1);
        return n;
    }
    // Phrases "f0" .. with Fibonacci weights: the longest code has at least
    // n - 1 bits.
    std::vector<NodeRef> Fillers(uint32_t n);
    // EmitPhrase returns true on failure, so the result is turned round to mean success. The
    // expansion is added to the text in either case.
    bool Emit(NodeRef n) {
        text += expansion[n];
        return !compressor.EmitPhrase(false, bookdb::MatchCandidate{n, uint32_t(expansion[n].size()), 0, 0});
    }
    // The pool's address is taken here and not earlier because each Literal call can move the
    // buffer as it grows. Add no literal between SetText and BuildCodes.
    bookdb::HuffdicCodeFigures Write() {
        compressor.SetText(reinterpret_cast<const uint8_t*>(pool.data()), uint32_t(pool.size()));
        return compressor.BuildCodes(true, &recordSizes, cdic.get(), huff.get(), texts.get());
    }
    testing_huffdic::DecodedText Decode(uint32_t maxNesting = bookdb::kHuffdicMaxNesting) {
        return testing_huffdic::DecodeStores(*huff, *cdic, *texts, compressor.RecordSize(), maxNesting);
    }
    // Returns a copy, so the bytes stay valid after the record handle is gone.
    std::vector<uint8_t> Record(bookdb::RecordStore& store, uint16_t i) {
        bookdb::RecordHandle r = store.GetRecord(i, false);
        return std::vector<uint8_t>(r->Data(), r->Data() + r->Size());
    }
};

// Phrases named by a letter, with weights giving a chosen code table.
std::vector<uint32_t> Fibonacci(uint32_t n) {
    std::vector<uint32_t> f;
    uint32_t a = 1, b = 1;
    // Steps the pair without a third variable: (1, 1) becomes (1, 2), then (2, 3), which gives 1,
    // 1, 2, 3, 5. Large n wraps around in 32 bits, so callers must keep to the early entries.
    for (uint32_t i = 0; i < n; ++i) f.push_back(a), b = a + b, a = b - a;
    return f;
}

std::vector<NodeRef> Dictionary::Fillers(uint32_t n) {
    std::vector<NodeRef> made;
    const auto weights = Fibonacci(n);
    for (uint32_t i = 0; i < n; ++i) made.push_back(Literal("f" + std::to_string(i), int32_t(weights[i])));
    return made;
}

// The reader's walk of the HUFF tables for a left-aligned code x: phrase
// index and code length.
std::pair<uint32_t, uint32_t> ReadCode(const uint32_t (&cache)[256], const uint32_t (&limits)[64], uint32_t x) {
    const uint32_t e = cache[x >> 24];
    uint32_t l = e & 0x1F;
    uint32_t base;
    if (e & 0x80) {
        base = e >> 8;
    } else {
        while (l < 32 && (x >> (32 - l)) < limits[2 * (l - 1)]) ++l;
        base = limits[2 * (l - 1) + 1];
    }
    // Codes of one length count up while phrase indexes count down, so the index is the base minus
    // the code.
    return {base - (x >> (32 - l)), l};
}

TEST(HuffdicRecords, ExamplesOfTheRecordFormats) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"lengths 9 and 11 only: the gap length is passed over, the rest is zero",
         [] {
             // 4 codes of 11 bits, then 511 codes of 9 bits: a complete code.
             std::vector<bookdb::HuffmanCode> table;
             // The code is complete because 4 / 2048 + 511 / 512 = 1. The four long codes are 0 to
             // 3 in 11 bits and share the 9-bit prefix 0, which is why the short codes start at 1.
             for (uint32_t k = 0; k < 4; ++k) table.push_back({1, 0, k, 11});
             for (uint32_t k = 0; k < 511; ++k) table.push_back({2, 0, 1 + k, 9});
             uint32_t cache[256], limits[64];
             bookdb::HuffmanCodeTable::BuildHuffTables(table, cache, limits);
             for (uint32_t l = 1; l <= 32; ++l) {
                 const uint32_t low = limits[2 * (l - 1)], base = limits[2 * (l - 1) + 1];
                 if (l == 10) {
                     EXPECT_EQ(low, 0xFFFFFFFFu);
                     EXPECT_EQ(base, 0xFFFFFFFFu);
                 } else if (l == 9) {
                     EXPECT_EQ(low, 1u);
                     // There are 515 phrases, so the last index is 514. The first 9-bit code is 1
                     // and belongs to table entry 4, index 510, which makes the base 511; code 511
                     // then gives index 0.
                     EXPECT_EQ(base, 1u + 514 - 4);
                 } else if (l == 11) {
                     EXPECT_EQ(low, 0u);
                     EXPECT_EQ(base, 514u);
                 } else {
                     EXPECT_EQ(low, 0u) << l;
                     EXPECT_EQ(base, 0u) << l;
                 }
             }
             // Slot 0 mixes both lengths (left to the limits table).
             EXPECT_EQ(cache[0], 9u);
             for (uint32_t k = 0; k < table.size(); ++k) {
                 // Entry 3 is the 11-bit code 3. Its first 9 bits are 0, below the lowest code 1,
                 // length 10 is skipped, and at length 11 the index is 514 - 3 = 511, which is 515
                 // - 1 - 3.
                 const auto [index, length] = ReadCode(cache, limits, table[k].code << (32 - table[k].length));
                 ASSERT_EQ(index, table.size() - 1 - k);
                 ASSERT_EQ(length, table[k].length);
             }
         }},
        {"CDIC records: equal headers, all but the last padded to 4, odd data followed by a zero byte",
         [] {
             Dictionary d;
             std::mt19937 random(7);
             std::vector<NodeRef> nodes;
             for (uint32_t i = 0; i < 4000; ++i) {
                 std::string bytes(9 + random() % 40, char('a' + i % 26));
                 bytes[0] = char('0' + i % 10);
                 nodes.push_back(d.Literal(bytes, 1 + int32_t(random() % 50)));
             }
             ASSERT_TRUE(d.compressor.OpenCodeFile());
             for (NodeRef n : nodes) ASSERT_TRUE(d.Emit(n));
             const auto figures = d.Write();
             ASSERT_FALSE(figures.failed || figures.refused);
             const uint32_t records = d.cdic->GetRecordCount();
             // At least two records are needed to see both a padded record and the last one, which
             // is left unpadded.
             ASSERT_GE(records, 2u);
             const auto first = d.Record(*d.cdic, 0);
             const uint32_t bits = bookdb::GetBig32(first.data() + 12);
             // Each record but the last is full, with 1 << bits phrases, so the count is 4000
             // divided by that and rounded up.
             EXPECT_EQ(records, (4000u + (1u << bits) - 1) >> bits);
             for (uint16_t r = 0; r < records; ++r) {
                 const auto rec = d.Record(*d.cdic, r);
                 EXPECT_TRUE(std::equal(first.begin(), first.begin() + 16, rec.begin())) << r;
                 const bool last = uint32_t(r) + 1 == records;
                 const uint32_t slots = last ? 4000 - (uint32_t(r) << bits) : 1u << bits;
                 uint32_t end = 0;
                 for (uint32_t s = 0; s < slots; ++s) {
                     const uint32_t at = 16 + bookdb::GetBig16(rec.data() + 16 + 2 * s);
                     ASSERT_EQ(at % 2, 0u);
                     const uint32_t word = bookdb::GetBig16(rec.data() + at);
                     ASSERT_TRUE(word & 0x8000);
                     const uint32_t n = word & 0x7FFF;
                     if (n % 2) {
                         EXPECT_EQ(rec[at + 2 + n], 0);
                     }
                     // Phrases lie in slot order, so after the loop this is the end of the
                     // record's data. Nine bytes of data take 2 + 9 + 1 = 12.
                     end = at + 2 + n + n % 2;
                 }
                 const size_t expected = last ? end : (end + 3) / 4 * 4;
                 EXPECT_EQ(rec.size(), expected);
             }
             const auto decoded = d.Decode();
             EXPECT_EQ(decoded.text, d.text);
         }},
        {"the most used phrase is index 0, first in the first CDIC record; the least used is last",
         [] {
             Dictionary d;
             const auto fillers = d.Fillers(10);
             d.Literal("unused", 0);
             const NodeRef common = d.Literal("common", 5000);
             const NodeRef middle = d.Literal("middle", 2000);
             ASSERT_TRUE(d.compressor.OpenCodeFile());
             for (NodeRef n : {fillers[0], common, middle}) ASSERT_TRUE(d.Emit(n));
             ASSERT_FALSE(d.Write().failed);
             // Ten fillers, "common" and "middle" make 12: a phrase with no uses is left out of
             // the dictionary.
             EXPECT_EQ(bookdb::GetBig32(d.Record(*d.cdic, 0).data() + 8), 12u);
             const uint32_t bits = bookdb::GetBig32(d.Record(*d.cdic, 0).data() + 12);
             // The high part of an index picks the record and the low bits pick the slot, whose
             // offset counts from byte 16.
             auto phrase = [&](uint32_t index) {
                 const auto rec = d.Record(*d.cdic, uint16_t(index >> bits));
                 const uint32_t slot = index & ((1u << bits) - 1);
                 const uint32_t at = 16 + bookdb::GetBig16(rec.data() + 16 + 2 * slot);
                 return std::string(reinterpret_cast<const char*>(rec.data()) + at + 2,
                                    bookdb::GetBig16(rec.data() + at) & 0x7FFF);
             };
             EXPECT_EQ(phrase(0), "common");
             EXPECT_EQ(phrase(1), "middle");
             // "f0" and "f1" both have weight 1; the one added first ends up last.
             EXPECT_EQ(phrase(11), "f0");
             EXPECT_EQ(d.Decode().text, "f0commonmiddle");
         }},
        {"codes ending on a byte boundary leave no padding byte",
         [] {
             // The heaviest of ten Fibonacci weights has a 1-bit code.
             for (const uint32_t uses : {8u, 7u, 16u}) {
                 // A new dictionary for each count, since emitted phrases add up in the spool. At
                 // one bit per use, 8 uses fill one byte exactly, 7 leave one spare bit that must
                 // not decode to anything, and 16 fill two bytes.
                 Dictionary d;
                 const NodeRef top = d.Fillers(10).back();
                 ASSERT_TRUE(d.compressor.OpenCodeFile());
                 for (uint32_t i = 0; i < uses; ++i) ASSERT_TRUE(d.Emit(top));
                 ASSERT_FALSE(d.Write().failed);
                 ASSERT_EQ(d.texts->GetRecordCount(), 1u);
                 EXPECT_EQ(d.Record(*d.texts, 0).size(), (uses + 7) / 8);
                 EXPECT_EQ(d.Decode().text, d.text);
             }
         }},
        {"an empty spool gives no text record and no record size",
         [] {
             Dictionary d;
             d.Fillers(10);
             ASSERT_TRUE(d.compressor.OpenCodeFile());
             const auto figures = d.Write();
             ASSERT_FALSE(figures.failed);
             EXPECT_EQ(d.texts->GetRecordCount(), 0u);
             EXPECT_TRUE(d.recordSizes.empty());
             EXPECT_GE(d.cdic->GetRecordCount(), 1u);
         }},
        {"the HUFF record is 2,584 bytes and its two copies differ only in byte order",
         [] {
             Dictionary d;
             const auto weights = Fibonacci(20);
             for (uint32_t i = 0; i < weights.size(); ++i) d.Literal(std::string(1, char('A' + i)), int32_t(weights[i]));
             ASSERT_FALSE(d.Write().failed);
             const auto rec = d.Record(*d.huff, 0);
             ASSERT_EQ(rec.size(), 2584u);
             EXPECT_EQ(std::string(rec.begin(), rec.begin() + 4), "HUFF");
             const uint32_t header[] = {24, 24, 1048, 1304, 2328};
             for (int i = 0; i < 5; ++i) EXPECT_EQ(bookdb::GetBig32(rec.data() + 4 + 4 * i), header[i]);
             // The 320 words are 256 cache slots and 64 limits, 1280 bytes in each copy, so the
             // second copy ends at 1304 + 1280 = 2584.
             for (uint32_t i = 0; i < 320; ++i) {
                 const uint8_t* big = rec.data() + 24 + 4 * i;
                 const uint8_t* little = rec.data() + 1304 + 4 * i;
                 ASSERT_EQ(bookdb::GetBig32(big),
                           uint32_t(little[0] | little[1] << 8 | little[2] << 16 | uint32_t(little[3]) << 24));
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(HuffdicRecords, CanonicalCodesNeverGiveLighterPhrasesShorterCodes) {
    std::mt19937 random(11);
    for (int round = 0; round < 50; ++round) {
        std::vector<bookdb::HuffmanCode> table;
        // At least two entries, so that no code has length 0, which would make the shift by 32 -
        // length below undefined.
        const uint32_t m = 2 + random() % 300;
        // Odd rounds draw from just five weights to get many ties, even rounds from a wide range.
        for (uint32_t k = 0; k < m; ++k) table.push_back({1 + uint32_t(random() % (round % 2 ? 5 : 100000)), 0, 0, 0});
        // Unsorted weights still make a complete code.
        std::vector<bookdb::HuffmanCode> unsorted = table;
        bookdb::HuffmanCodeTable::AssignCodes(unsorted);
        double unsortedKraft = 0;
        // The sum of 2^-length is 1 exactly when no bit pattern is left unused. Weights 1, 1, 2
        // get lengths 2, 2, 1, and 1/4 + 1/4 + 1/2 = 1. Powers of two add without rounding here.
        for (const auto& c : unsorted) unsortedKraft += std::ldexp(1.0, -c.length);
        EXPECT_DOUBLE_EQ(unsortedKraft, 1.0);
        // The tables need ascending weights: entry k is read back as index m - 1 - k, so the
        // heaviest phrase must come last to become index 0.
        std::stable_sort(table.begin(), table.end(),
                         [](const auto& a, const auto& b) { return a.weight < b.weight; });
        bookdb::HuffmanCodeTable::AssignCodes(table);
        double kraft = 0;
        for (uint32_t k = 0; k < m; ++k) {
            if (k > 0) {
                ASSERT_GE(table[k - 1].length, table[k].length);
            }
            kraft += std::ldexp(1.0, -table[k].length);
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        uint32_t cache[256], limits[64];
        bookdb::HuffmanCodeTable::BuildHuffTables(table, cache, limits);
        for (uint32_t k = 0; k < m; ++k) {
            const auto [index, length] = ReadCode(cache, limits, table[k].code << (32 - table[k].length));
            ASSERT_EQ(index, m - 1 - k);
            ASSERT_EQ(length, table[k].length);
        }
        // Heavier never costs more: the weighted size is that of the tree.
        uint64_t count = 0, bytes = 0;
        bookdb::HuffmanCodeTable::TotalSize(table, count, bytes);
        uint64_t bits = 0;
        for (const auto& c : table) bits += uint64_t(c.weight) * c.length;
        // The size is rounded up to whole bytes once, for the sum and not for each phrase. Weights
        // 1, 1, 2 with lengths 2, 2, 1 need 6 bits, so 1 byte.
        EXPECT_EQ(bytes, (bits + 7) / 8);
    }
}

TEST(HuffdicRecords, TablesWithCodesOfThirtyTwoBitsOrMoreAreRefusedUnwritten) {
    for (const uint32_t longest : {31u, 32u, 33u, 40u}) {
        SCOPED_TRACE(longest);
        Dictionary d;
        // Fibonacci weights make a chain: n phrases, longest code n - 1.
        const auto weights = Fibonacci(longest + 1);
        std::vector<NodeRef> nodes;
        for (uint32_t i = 0; i < weights.size(); ++i) {
            nodes.push_back(d.Literal("p" + std::to_string(i), int32_t(weights[i])));
        }
        ASSERT_TRUE(d.compressor.OpenCodeFile());
        // The first phrase has the smallest weight and so one of the longest codes, which makes
        // the 31-bit case decode a code of full length.
        ASSERT_TRUE(d.Emit(nodes[0]));
        const auto figures = d.Write();
        EXPECT_EQ(figures.maxLength, longest);
        // A cache slot keeps the length in five bits, so 31 is the longest it can hold. 32 weights
        // give 31 bits and are written; 33 give 32 bits and must leave the three stores empty.
        const bool refused = longest >= 32;
        EXPECT_EQ(figures.refused, refused);
        EXPECT_EQ(d.huff->GetRecordCount(), refused ? 0u : 1u);
        EXPECT_EQ(d.cdic->GetRecordCount(), refused ? 0u : 1u);
        EXPECT_EQ(d.texts->GetRecordCount(), refused ? 0u : 1u);
        if (!refused) {
            EXPECT_EQ(d.Decode().text, "p0");
        }
    }
}

TEST(HuffdicRecords, DictionariesTheRecordsCannotDescribeAreRefused) {
    {
        // 40,000 bytes of phrase data do not fit the 15-bit length word.
        Dictionary d(61440);
        d.Fillers(10);
        // The length word holds at most 32,767. The record size of 61,440 is larger than the
        // phrase, so it is not the record size that rules the phrase out.
        d.Literal(std::string(40000, 'z'), 2);
        EXPECT_TRUE(d.Write().refused);
        EXPECT_EQ(d.cdic->GetRecordCount(), 0u);
        EXPECT_EQ(d.huff->GetRecordCount(), 0u);
    }
    {
        // A single phrase cannot be given a code; codes under 8 bits would
        // let the padding of a record read as a code.
        for (const uint32_t n : {1u, 2u, 8u}) {
            Dictionary d;
            d.Fillers(n);
            const auto figures = d.Write();
            EXPECT_TRUE(figures.refused);
            // Eight phrases reach only 7 bits, one short of the 8 that are required, and one
            // phrase gets length 0.
            EXPECT_EQ(figures.maxLength, n - 1);
            EXPECT_EQ(d.huff->GetRecordCount(), 0u);
        }
    }
}

// A decoder follows coded phrases as deep as it is set to, and refuses a
// record that nests one level deeper (the writer's check is set to the
// nesting its compressor keeps).
TEST(HuffdicRecords, DecodersFollowCodedPhrasesAsDeepAsTheyAreSet) {
    for (const uint32_t levels : {1u, bookdb::kHuffdicWrittenNesting, bookdb::kHuffdicMaxNesting}) {
        SCOPED_TRACE(levels);
        Dictionary d;
        const std::vector<NodeRef> fillers = d.Fillers(16);
        NodeRef chain = fillers[0];
        // Each turn wraps the chain in one more coded phrase: one level expands to "f1f0", two
        // levels to "f1f1f0".
        for (uint32_t level = 0; level < levels; ++level) chain = d.Coded({fillers[1], chain}, 2);
        ASSERT_TRUE(d.compressor.OpenCodeFile());
        ASSERT_TRUE(d.Emit(chain));
        // A literal after the chain shows that the decoder comes back from the deepest level to
        // the right place in the text.
        ASSERT_TRUE(d.Emit(fillers[2]));
        const auto figures = d.Write();
        ASSERT_FALSE(figures.refused || figures.failed);
        const auto deep = d.Decode(levels);
        EXPECT_TRUE(deep.intact);
        EXPECT_EQ(deep.text, d.text);
        EXPECT_FALSE(d.Decode(levels - 1).intact);
    }
}

TEST(HuffdicRecords, WritingFailsWithoutAStoreOrWithASpoolWordThatHasNoCode) {
    {
        Dictionary d;
        const NodeRef a = d.Fillers(10)[0];
        ASSERT_TRUE(d.compressor.OpenCodeFile());
        ASSERT_TRUE(d.Emit(a));
        d.compressor.SetText(reinterpret_cast<const uint8_t*>(d.pool.data()), uint32_t(d.pool.size()));
        // Each call leaves out one store, in the order dictionary, tables, text; the spool is
        // good, so the missing store is what fails.
        EXPECT_TRUE(d.compressor.BuildCodes(true, nullptr, nullptr, d.huff.get(), d.texts.get()).failed);
        EXPECT_TRUE(d.compressor.BuildCodes(true, nullptr, d.cdic.get(), nullptr, d.texts.get()).failed);
        EXPECT_TRUE(d.compressor.BuildCodes(true, nullptr, d.cdic.get(), d.huff.get(), nullptr).failed);
        EXPECT_EQ(std::fopen("dic2.pdb", "rb"), nullptr);
    }
    {
        // The phrase "c" was emitted but is not in the dictionary (no uses).
        Dictionary d;
        const NodeRef a = d.Fillers(10)[0];
        const NodeRef c = d.Literal("c", 0);
        ASSERT_TRUE(d.compressor.OpenCodeFile());
        ASSERT_TRUE(d.Emit(a));
        // Emitting works, because codes are not known yet. The missing code is found only when the
        // spool is read back in Write.
        ASSERT_TRUE(d.Emit(c));
        EXPECT_TRUE(d.Write().failed);
    }
}

TEST(HuffdicRecords, TheSpoolIsAPrivateTemporaryFileRemovedOnEveryPath) {
    std::string path;
    {
        Dictionary d;
        ASSERT_TRUE(d.compressor.OpenCodeFile());
        path = d.compressor.CodeFilePath();
        EXPECT_NE(path.find("/qov"), std::string::npos);
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        d.compressor.CloseCodeFile();
        EXPECT_NE(stat(path.c_str(), &info), 0);
        // Opened a second time and not closed, so that the destructor at the end of this block has
        // to remove the file. The path is kept outside the block to look for it afterwards.
        ASSERT_TRUE(d.compressor.OpenCodeFile());
        path = d.compressor.CodeFilePath();
    }
    struct stat info;
    EXPECT_NE(stat(path.c_str(), &info), 0);
    // No spool: emitting fails.
    HuffdicCompressor bare;
    EXPECT_TRUE(bare.EmitPhrase(false, bookdb::MatchCandidate{1, 1, 0, 0}));
}

// Seeded dictionaries: literal and coded phrases (nesting up to 31), use
// counts uniform, skewed or in Fibonacci proportions, record sizes from 64
// to 61,440. Every text record decodes to its part of the text and the
// record-source sizes are the decoded sizes.
TEST(HuffdicRecords, SeededDictionariesRoundTripThroughTheDecoder) {
    const uint32_t recordSizes[] = {64, 65, 200, 1024, 4096, 61440};
    uint32_t written = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Both the record size and the weighting follow from the seed, so they are paired: uniform
        // weights meet 64 and 1,024, skewed ones 65 and 4,096, Fibonacci ones 200 and 61,440.
        const uint32_t recordSize = recordSizes[seed % 6];
        Dictionary d(recordSize);
        const uint32_t weighting = seed % 3;  // uniform, skewed, Fibonacci
        const uint32_t literals = weighting == 2 ? 10 + random() % 30 : 150 + random() % 250;
        const auto fib = Fibonacci(64);
        uint32_t made = 0;
        auto weight = [&] {
            ++made;
            switch (weighting) {
                case 0: return int32_t(1 + random() % 1000);
                case 1: { const uint32_t r = 1 + random() % 40; return int32_t(r * r * r * r); }
                // The cap at entry 30, 1,346,269, keeps the weight within int32_t and away from
                // the later entries that have wrapped around. Phrases made after that share this
                // weight.
                default: return int32_t(fib[std::min<uint32_t>(made, 30)]);
            }
        };
        std::vector<NodeRef> phrases;
        for (uint32_t i = 0; i < literals; ++i) {
            std::string bytes(1 + random() % std::min<uint32_t>(recordSize / 4, 30), '\0');
            for (char& ch : bytes) ch = char(random());
            phrases.push_back(d.Literal(bytes, weight()));
        }
        // Coded phrases of two to five earlier ones, some in a deep chain.
        const uint32_t coded = random() % 12;
        for (uint32_t i = 0; i < coded; ++i) {
            std::vector<NodeRef> parts;
            const uint32_t n = 2 + random() % 4;
            for (uint32_t j = 0; j < n; ++j) parts.push_back(phrases[random() % phrases.size()]);
            uint64_t length = 0;
            uint32_t depth = 0;
            for (NodeRef p : parts) length += d.expansion[p].size(), depth = std::max(depth, d.depth[p]);
            // Passes over a phrase that would expand beyond one record or nest deeper than 31. The
            // parts may be coded phrases themselves, so both figures are taken from the kept
            // expansions.
            if (length > recordSize || depth >= 31) continue;
            phrases.push_back(d.Coded(parts, weight()));
        }
        if (seed % 10 == 0) {
            NodeRef chain = phrases[0];
            // Stops at 31 levels or when one more copy of phrases[1] would not fit: with 4 and 3
            // bytes and a record size of 64, after 20 levels at 4 + 60 = 64.
            for (uint32_t level = 0; level < 31 && d.expansion[chain].size() + d.expansion[phrases[1]].size() <= recordSize; ++level) {
                chain = d.Coded({phrases[1], chain}, weight());
            }
            phrases.push_back(chain);
        }
        ASSERT_TRUE(d.compressor.OpenCodeFile());
        const uint32_t emits = random() % 400;
        for (uint32_t i = 0; i < emits; ++i) ASSERT_TRUE(d.Emit(phrases[random() % phrases.size()]));
        const auto figures = d.Write();
        // Random weights can give a code that is too long or too short for the records. Such a
        // seed has to be refused, and there is nothing to decode.
        if (figures.maxLength >= 32 || figures.maxLength < 8) {
            EXPECT_TRUE(figures.refused);
            continue;
        }
        ++written;
        ASSERT_FALSE(figures.failed || figures.refused);
        EXPECT_EQ(figures.total, figures.dictionary + [&] {
            uint64_t t = 0;
            for (uint16_t i = 0; i < d.texts->GetRecordCount(); ++i) t += d.Record(*d.texts, i).size();
            return t;
        }());
        const auto decoded = d.Decode();
        ASSERT_TRUE(decoded.loaded && decoded.intact);
        ASSERT_EQ(decoded.text, d.text);
        // The sizes reported while writing must match what each record decodes to, record by
        // record, and not just in total.
        EXPECT_EQ(decoded.sizes, d.recordSizes);
        for (uint32_t size : d.recordSizes) {
            EXPECT_LE(size, recordSize);
        }
    }
    // Guards against a change that makes most seeds end in refusal, which would let the test pass
    // with few round trips done.
    EXPECT_GE(written, 250u);
}

}  // namespace
