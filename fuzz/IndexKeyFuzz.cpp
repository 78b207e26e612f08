// Random key bytes into a Unicode and a Windows-1252 dictionary index
// (exact or not, by the first byte), written and read back. Checks that
// every key is kept, that the written entries follow the index's own
// collation, and that the records read back whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "../tests/bookdb/IndexReader.h"
#include "bookdb/Collation.h"
#include "bookdb/IndexBuilder.h"

namespace {

using fuzz_support::Check;

void Run(int32_t codePage, bool exact, const uint8_t* data, size_t size) {
    bookdb::IndexBuilder index(codePage, 9);
    if (exact) Check(!index.SetExact());
    // Keys are separated by 0x00 bytes; each gets its number under tag 1.
    uint32_t number = 0;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0) continue;
        int32_t entry = -1;
        const uint8_t* key = data + start;
        index.InsertKey(false, &number, bookdb::TagCode(1, 1), &entry, uint32_t(i - start), key);
        ++number;
        start = i + 1;
    }
    if (index.EntryCount() == 0) return;
    // Entries in key order never go backwards under the index's comparator.
    const std::vector<uint32_t> order = index.KeyOrder();
    Check(order.size() == index.EntryCount());
    const bool unicode = codePage != 1252;
    const uintptr_t table = unicode ? reinterpret_cast<uintptr_t>(index.Characters())
                                    : reinterpret_cast<uintptr_t>(bookdb::kWeights1252);
    for (size_t k = 1; k < order.size(); ++k) {
        uint32_t la = 0, lb = 0;
        const uint8_t* a = index.GetKey(int32_t(order[k - 1]), la);
        const uint8_t* b = index.GetKey(int32_t(order[k]), lb);
        const int r = unicode ? (exact ? bookdb::CompareTableUnitsExact(a, la, b, lb, table)
                                       : bookdb::CompareTableUnits(a, la, b, lb, table))
                              : (exact ? bookdb::CompareWeightedExact(a, la, b, lb, table)
                                       : bookdb::CompareWeighted(a, la, b, lb, table));
        Check(r < 0 || (r == 0 && !exact));
    }
    bookdb::IndexRecordList list;
    const int32_t primary = index.WriteRecords(list);
    if (primary < 0) {
        Check(index.Status().lastError != 0);
        return;
    }
    const bookdbtest::ReadIndex x = bookdbtest::ReadIndexRecords(list.Records(), uint32_t(primary));
    Check(x.error.empty());
    Check(x.totalEntries == index.EntryCount());
    Check(x.AllEntries().size() == index.EntryCount());
    Check(x.codePage == (unicode ? 65002u : 1252u));
    if (unicode) Check(x.characterCount == index.Characters()->count && x.characters.size() == x.characterCount);
    if (!unicode) Check(x.weights.size() == 256 && x.ligatures.size() == 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool exact = (data[0] & 1) != 0;
    Run(65001, exact, data + 1, size - 1);
    Run(1252, exact, data + 1, size - 1);
    return 0;
}
