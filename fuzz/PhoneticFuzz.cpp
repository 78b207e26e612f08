// Random words through each language's phonetic rules. The first byte picks
// the language (and, one time in 32, a whole Windows-1252 index with
// "spell", written and read back); the rest is the word, kept in a heap
// block of its exact size. Checks: the variant buffer is laid out as the
// engine says, every code character is one the language's maps produce, and
// without overflow the variants equal those of an independent coder that
// reads only the blocks a book would carry.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "../tests/bookdb/IndexReader.h"
#include "../tests/bookdb/PhoneticCoder.h"
#include "bookdb/IndexBuilder.h"
#include "bookdb/PhoneticRules.h"
#include "core/ReportStatus.h"

namespace {

using fuzz_support::Check;

constexpr int32_t kLanguages[5] = {9, 7, 12, 10, 16};

void RunEngine(const bookdb::PhoneticRules& rules, const std::vector<uint8_t>& word) {
    std::vector<uint8_t> buffer(2040);
    uint32_t offset = 0;
    bool overflow = false;
    const uint32_t count = bookdb::GenerateVariants(rules, word.data(), uint32_t(word.size()), 0, buffer.data(),
                                                    uint32_t(buffer.size()), offset, 3, overflow);
    Check(count >= 1);
    Check(offset <= buffer.size());
    if (overflow) return;
    std::vector<std::string> variants;
    uint32_t at = 0;
    for (uint32_t v = 0; v < count; ++v) {
        Check(at < buffer.size());
        const uint32_t n = buffer[at];
        Check(at + 1 + n <= buffer.size());
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t c = buffer[at + 1 + k];
            Check(c != 0 && (rules.spl4[c] == c || rules.spl5[c] == c));
        }
        variants.emplace_back(buffer.begin() + at + 1, buffer.begin() + at + 1 + n);
        at += 1 + n;
    }
    Check(at == offset);
    if (word.size() > 64) return;
    bookdbtest::Bytes spl[6] = {
        bookdbtest::Bytes(rules.spl1, rules.spl1 + 256), bookdbtest::Bytes(rules.spl2, rules.spl2 + 256),
        bookdbtest::Bytes(rules.spl3, rules.spl3 + rules.ruleTextLength), bookdbtest::Bytes(rules.spl4, rules.spl4 + 256),
        bookdbtest::Bytes(rules.spl5, rules.spl5 + 256), bookdbtest::Bytes(rules.spl6, rules.spl6 + 512)};
    const bookdbtest::BlockCoder coder(spl);
    Check(coder.Codes(word) == variants);
}

void RunIndex(int32_t language, const uint8_t* data, size_t size) {
    bookdb::IndexBuilder index(1252, language);
    Check(!index.SetSpellOptions(true, true, 0, 0));
    uint32_t number = 0;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0) continue;
        index.InsertKey(false, &number, bookdb::TagCode(1, 1), nullptr, uint32_t(i - start), data + start);
        ++number;
        start = i + 1;
    }
    bookdb::IndexRecordList list;
    const int32_t primary = index.WriteRecords(list);
    if (primary < 0) return;
    const bookdbtest::ReadIndex main = bookdbtest::ReadIndexRecords(list.Records(), uint32_t(primary));
    Check(main.error.empty());
    const bookdbtest::ReadIndex sub = bookdbtest::ReadSpellIndexRecords(list.Records(), uint32_t(primary), main);
    Check(sub.error.empty());
    // Every link of the sub-index names an entry of the main index.
    for (const bookdbtest::ReadEntry& e : sub.AllEntries())
        for (const auto& [tag, values] : e.tags)
            if (tag >= 37)
                for (uint32_t v : values) Check(v < main.totalEntries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const int32_t language = kLanguages[data[0] % 5];
    const bool wholeIndex = (data[0] >> 3) == 31;
    ++data, --size;
    if (wholeIndex) {
        RunIndex(language, data, size);
        return 0;
    }
    bookdb::PhoneticRules rules;
    core::ReportStatus status;
    Check(!rules.Load(status, language));
    const std::vector<uint8_t> word(data, data + size);
    RunEngine(rules, word);
    // The first fifteen characters, as the sub-index codes a headword.
    if (word.size() > 15) RunEngine(rules, std::vector<uint8_t>(word.begin(), word.begin() + 15));
    return 0;
}
