// HuffdicRunTool: runs the whole -c2 compression on one text and prints the
// CPU seconds, the steps spent against the budget, whether it compressed or
// fell back, and whether the records decode to the text again.
//   HuffdicRunTool FILE [RECORD_SIZE]
//   HuffdicRunTool --shape NAME BYTES [RECORD_SIZE]
// Shapes (made in memory, seeded): one-byte (one byte repeated),
// two-byte (a period of two), spaces (prose with runs of 4 KB of spaces),
// random (random bytes), prose-run (prose with a run of "=" of a tenth of
// the size in the middle), prose (prose alone).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bookdb/HuffdicDecode.h"
#include "bookdb/HuffdicDriver.h"
#include "bookdb/RecordStore.h"

namespace {

// Draws words and separators until the size is reached. Of the 12 values of e, one each gives a
// full stop, a comma and a paragraph break, and the other nine a plain space. The generator is
// passed by reference, so a second call goes on with new text instead of repeating the first.
std::string Prose(size_t bytes, std::mt19937& rng) {
    static const char* const kWords[] = {
        "the",    "harbour", "lamp",    "keeper", "wrote",  "in",     "a",      "ledger", "every",  "night",
        "when",   "storm",   "came",    "over",   "island", "north",  "wind",   "and",    "boats",  "waited",
        "signal", "beacon",  "gallery", "rope",   "chart",  "of",     "shore",  "tide",   "winter", "lantern",
        "quiet",  "letters", "from",    "old",    "friend", "across", "bay",    "while",  "gulls",  "cried"};
    std::string out;
    std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
    std::uniform_int_distribution<int> end(0, 11);
    while (out.size() < bytes) {
        out += kWords[word(rng)];
        const int e = end(rng);
        out += e == 0 ? ". " : e == 1 ? ", " : e == 2 ? ".\n\n" : " ";
    }
    // The last word or separator may overshoot, so the text is cut to the exact size, if need be
    // inside a word.
    out.resize(bytes);
    return out;
}

std::string Shape(const std::string& name, size_t bytes) {
    // The fixed seed makes a shape with the same name and size come out the same on every run of a
    // build, which the printed digest depends on.
    std::mt19937 rng(12345);
    if (name == "one-byte") return std::string(bytes, '=');
    if (name == "two-byte") {
        std::string s(bytes, 'a');
        // Only odd offsets change, so 5 bytes give "ababa".
        for (size_t i = 1; i < bytes; i += 2) s[i] = 'b';
        return s;
    }
    if (name == "random") {
        std::string s(bytes, '\0');
        for (char& c : s) c = char(rng() & 0xFF);
        return s;
    }
    if (name == "spaces") {
        // Each turn adds 6000 bytes of prose and 4096 spaces; the resize then cuts the last turn
        // to size.
        std::string s;
        while (s.size() < bytes) s += Prose(6000, rng) + std::string(4096, ' ');
        s.resize(bytes);
        return s;
    }
    if (name == "prose-run") {
        // The back part takes what the two divisions leave over, so the parts add up to the size:
        // 1005 bytes give a run of 100, 452 bytes in front and 453 behind.
        const size_t run = bytes / 10;
        return Prose((bytes - run) / 2, rng) + std::string(run, '=') + Prose(bytes - run - (bytes - run) / 2, rng);
    }
    if (name == "prose") return Prose(bytes, rng);
    std::fprintf(stderr, "unknown shape %s\n", name.c_str());
    std::exit(2);
}

std::unique_ptr<bookdb::RecordStore> MemoryStore() {
    return bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
}

// Replays the records as a reader would: the one table record, then the dictionary records in
// order, then each text record, whose output must match the next stretch of the text. The first
// record that fails or differs ends the check.
bool Decodes(const std::string& text, uint32_t recordSize, bookdb::RecordStore& huff, bookdb::RecordStore& cdic,
             bookdb::RecordStore& texts) {
    bookdb::HuffdicDecoder decoder;
    decoder.Status().silent = true;
    // Keeps the table and dictionary records held until the function returns, so the check does
    // not depend on whether the decoder copies their bytes.
    std::vector<bookdb::RecordHandle> held;
    if (huff.GetRecordCount() != 1) return false;
    held.push_back(huff.GetRecord(0, false));
    if (!decoder.SetTables(held.back()->Data(), held.back()->Size())) return false;
    for (uint32_t i = 0; i < cdic.GetRecordCount(); ++i) {
        held.push_back(cdic.GetRecord(uint16_t(i), false));
        if (!decoder.AddDictionary(held.back()->Data(), held.back()->Size())) return false;
    }
    // The spare byte lets a record that decodes to more than recordSize show up as too long,
    // instead of filling the buffer exactly and passing.
    std::vector<uint8_t> out(recordSize + 1);
    size_t at = 0;
    for (uint32_t i = 0; i < texts.GetRecordCount(); ++i) {
        bookdb::RecordHandle record = texts.GetRecord(uint16_t(i), false);
        decoder.BeginRecord(out.data(), recordSize + 1);
        bookdb::HuffdicBitState bits;
        bookdb::HuffdicDecode(decoder, bits, record->Data(), record->Size(), true);
        if (!decoder.RecordIntact()) return false;
        const uint32_t n = decoder.OutputLength();
        // The two length tests come first because they keep memcmp inside both the buffer and the
        // text.
        if (n > recordSize || at + n > text.size() || std::memcmp(out.data(), text.data() + at, n) != 0) return false;
        at += n;
    }
    // Without this, records that stop early would pass, since everything up to there matched.
    return at == text.size();
}

}  // namespace

// Exits with 0 when the text fell back or decoded again, 1 when the records do not give the text
// back, and 2 for wrong arguments or an unknown shape.
int main(int argc, char** argv) {
    std::string text, label;
    uint32_t recordSize = 4096;
    if (argc >= 4 && std::strcmp(argv[1], "--shape") == 0) {
        text = Shape(argv[2], std::strtoull(argv[3], nullptr, 10));
        label = std::string(argv[2]) + " " + argv[3];
        if (argc >= 5) recordSize = uint32_t(std::strtoul(argv[4], nullptr, 10));
    } else if (argc >= 2) {
        std::ifstream in(argv[1], std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        label = argv[1];
        if (argc >= 3) recordSize = uint32_t(std::strtoul(argv[2], nullptr, 10));
    } else {
        std::fprintf(stderr, "usage: HuffdicRunTool FILE [RECORD_SIZE] | --shape NAME BYTES [RECORD_SIZE]\n");
        return 2;
    }
    auto huff = MemoryStore(), cdic = MemoryStore(), texts = MemoryStore();
    std::vector<uint32_t> sizes;
    // Holds plain pointers; the stores and the sizes stay owned by main and must outlive the
    // compression.
    bookdb::HuffdicTargets targets{cdic.get(), huff.get(), texts.get(), &sizes};
    core::ReportStatus errors;
    errors.silent = true;
    bookdb::HuffdicCompressor compressor;
    compressor.Status().silent = true;
    // Only the compression lies between the two clock readings; making or loading the text, the
    // digest and the decoding check are outside.
    const std::clock_t started = std::clock();
    const bool fallback = bookdb::RunHuffdicCompression(compressor, reinterpret_cast<const uint8_t*>(text.data()),
                                                        uint32_t(text.size()), recordSize, targets, errors);
    const double cpu = double(std::clock() - started) / CLOCKS_PER_SEC;
    const bookdb::WorkBudget& budget = compressor.Budget();
    // Counts the text and dictionary records. The Huffman table record is not added, so the
    // printed percentage leaves it out.
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < texts->GetRecordCount(); ++i) bytes += texts->GetRecord(uint16_t(i), false)->Size();
    for (uint32_t i = 0; i < cdic->GetRecordCount(); ++i) bytes += cdic->GetRecord(uint16_t(i), false)->Size();
    // A digest of every record written, to compare the output of two builds.
    uint64_t digest = 0xCBF29CE484222325ull;
    // The stores and their records are visited in a fixed order, and each byte is mixed in by an
    // exclusive or and a multiplication, so the order of the bytes counts as well as their values.
    for (bookdb::RecordStore* store : {huff.get(), cdic.get(), texts.get()}) {
        for (uint32_t i = 0; i < store->GetRecordCount(); ++i) {
            bookdb::RecordHandle record = store->GetRecord(uint16_t(i), false);
            for (uint32_t k = 0; k < record->Size(); ++k) digest = (digest ^ record->Data()[k]) * 0x100000001B3ull;
            // Marks the end of a record, so that the same bytes split differently, such as "ab",
            // "c" and "a", "bc", give different digests.
            digest = (digest ^ 0xFF) * 0x100000001B3ull;
        }
    }
    // After a fallback the records are not decoded, and the exit status is 0 regardless of this
    // value.
    const bool decodes = !fallback && Decodes(text, recordSize, *huff, *cdic, *texts);
    std::printf("%s: %zu bytes, cpu %.2f s, steps %llu of %llu (%.0f a byte), %s", label.c_str(), text.size(), cpu,
                (unsigned long long)budget.used, (unsigned long long)budget.limit,
                text.empty() ? 0.0 : double(budget.used) / double(text.size()),
                fallback ? "fell back" : "compressed");
    if (!fallback) std::printf(", %.2f %%, %s", text.empty() ? 0.0 : 100.0 * double(bytes) / double(text.size()),
                               decodes ? "decodes" : "DOES NOT DECODE");
    std::printf(", digest %016llx\n", (unsigned long long)digest);
    return fallback || decodes ? 0 : 1;
}
