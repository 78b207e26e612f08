// The Huffman dictionary's codes and records: canonical codes from the use
// counts, the HUFF record with its lookup tables, the CDIC records with the
// phrases and the text records made of codes.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>

#include "bookdb/BigEndian.h"
#include "bookdb/HuffdicCompressor.h"
#include "bookdb/RecordStore.h"

namespace bookdb {
namespace {

// Turns the weighted phrases of the trie into a Huffman code and writes the stores a reader needs
// to expand the text. BuildCodes drives it: it sorts phrases_ by weight, fills codes_ in the same
// order, then overwrites each coded node's count with its place in codes_, which CodeOf depends on
// from then on. SizeDictionary measures the phrases before any store is touched, and WriteRecords
// fills the text, CDIC and HUFF stores in that order. Codes run from lightest to heaviest and the
// dictionary from heaviest to lightest, so the entry at k of m codes is dictionary phrase m - 1 -
// k.
constexpr uint32_t kCdicHeaderSize = 16;
// One read of the spool asks for at most this many 32-bit words, 64 KB.
constexpr uint32_t kSpoolChunkWords = 16384;

void PutLittle32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Deletes from the end, so the records still to go keep their indexes.
void EmptyStore(RecordStore& store) {
    while (store.GetRecordCount() > 0) store.DeleteRecord(uint16_t(store.GetRecordCount() - 1));
}

// Adds up the sizes the store reports; a record whose size cannot be read adds nothing.
uint64_t StoreBytes(const RecordStore& store) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < store.GetRecordCount(); ++i) {
        uint32_t size = 0;
        if (store.GetRecordSize(uint16_t(i), size)) total += size;
    }
    return total;
}

// A state of zero or below gives weight 0, meaning no code. BuildCodes, SizeDictionary and
// WriteCdicRecords all skip such phrases by this same test; if one of them differed, the
// dictionary order would no longer match the codes.
uint32_t WeightOf(const ElimNode& node) { return node.state > 0 ? uint32_t(node.state) : 0; }

}  // namespace

// Expects the table in ascending weight order, because the code lengths are handed out by
// position. A lone entry gets a code of no bits. Weights 1, 1, 2, 4 give lengths 3, 3, 2, 1 and
// the codes 000, 001, 01, 1.
void HuffmanCodeTable::AssignCodes(std::vector<HuffmanCode>& table) {
    const uint32_t m = uint32_t(table.size());
    if (m == 0) return;
    if (m == 1) {
        table[0].length = 0;
        table[0].code = 0;
        return;
    }
    // Huffman tree: leaves 0 .. m-1, inner nodes in the order they are made,
    // so a parent always has a higher number than its children. Ties go to
    // the lower number: equal weights merge in table order.
    const uint32_t nodeCount = 2 * m - 1;
    // For each node, the number of the inner node it was merged into; the root's own entry stays 0
    // and is never followed.
    std::vector<uint32_t> parent(nodeCount, 0);
    bool sorted = true;
    // BuildCodes sorts before it calls, so its tables take the linear branch; a table out of order
    // falls back to the heap.
    for (uint32_t k = 1; k < m && sorted; ++k) sorted = table[k - 1].weight <= table[k].weight;
    if (sorted) {
        // Leaves in weight order and inner nodes in the order they are made
        // are two sorted queues: the lighter head merges first, a leaf
        // before an inner node of equal weight (the heap's order below).
        std::vector<uint64_t> inner(m - 1);
        // leaf is the next unmerged entry; the inner nodes not yet merged are those from innerHead
        // up to innerCount, and inner node i has the tree number m + i.
        uint32_t leaf = 0, innerHead = 0, innerCount = 0;
        auto takeLightest = [&](uint64_t& weight) -> uint32_t {
            if (leaf < m && (innerHead == innerCount || table[leaf].weight <= inner[innerHead])) {
                weight = table[leaf].weight;
                return leaf++;
            }
            weight = inner[innerHead];
            return m + innerHead++;
        };
        // Each round joins two nodes into one, so m - 1 rounds leave only the root. With weights
        // 1, 1, 2, 4 the inner weights come out as 2, 4 and 8, the leaf being taken first at both
        // ties.
        for (uint32_t next = m; next < nodeCount; ++next) {
            uint64_t a = 0, b = 0;
            parent[takeLightest(a)] = next;
            parent[takeLightest(b)] = next;
            inner[innerCount++] = a + b;
        }
    } else {
        using Item = std::pair<uint64_t, uint32_t>;
        std::vector<Item> leaves(m);
        // The pair compares by weight and then by number; leaves are numbered below m, so at equal
        // weight they leave the heap before inner nodes.
        for (uint32_t k = 0; k < m; ++k) leaves[k] = Item(table[k].weight, k);
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap(std::greater<Item>(),
                                                                              std::move(leaves));
        uint32_t next = m;
        while (heap.size() > 1) {
            const Item a = heap.top();
            heap.pop();
            const Item b = heap.top();
            heap.pop();
            parent[a.second] = next;
            parent[b.second] = next;
            heap.push(Item(a.first + b.first, next));
            ++next;
        }
    }
    // Depths top-down without recursion: parents come after their children.
    const uint32_t root = nodeCount - 1;
    std::vector<uint32_t> depth(nodeCount, 0);
    // Going down from the root, a node's parent has a higher number, so its depth is already final
    // when it is read.
    for (uint32_t i = root; i-- > 0;) depth[i] = depth[parent[i]] + 1;

    uint32_t longest = 0;
    for (uint32_t k = 0; k < m; ++k) longest = std::max(longest, depth[k]);
    // Only the number of leaves at each depth is kept from the tree. Which leaf sat where is
    // dropped, and the lengths are dealt out again in table order.
    std::vector<uint32_t> histogram(longest + 1, 0);
    for (uint32_t k = 0; k < m; ++k) ++histogram[depth[k]];

    // The lightest entries take the longest codes.
    uint32_t length = longest;
    // Entries still to be given the current length; when it reaches 0, the next shorter length
    // that has leaves takes over.
    uint32_t left = histogram[length];
    for (uint32_t k = 0; k < m; ++k) {
        while (left == 0) left = histogram[--length];
        table[k].length = uint8_t(std::min<uint32_t>(length, 255));
        --left;
    }
    // Canonical codes from the longest length down; entries of one length
    // are contiguous now.
    uint64_t code = 0;
    uint32_t k = 0;
    // Codes of one length count upwards, and halving the counter turns the next free code into the
    // prefix to start from at the next shorter length. For lengths 3, 3, 2, 1: codes 0 and 1 are
    // given, 2 halves to 1, code 1 is given, 2 halves to 1, and the last code is 1.
    for (uint32_t l = longest; l >= 1; --l) {
        while (k < m && table[k].length == std::min<uint32_t>(l, 255)) table[k++].code = uint32_t(code++);
        code >>= 1;
    }
}

// Needs the table as AssignCodes leaves it: lengths falling and codes rising by one within a
// length. As the code rises by one, the phrase number m - 1 - k falls by one, so their sum is the
// same for a whole length. The reader subtracts a code from that sum to get its phrase number. The
// tables store this sum.
void HuffmanCodeTable::BuildHuffTables(const std::vector<HuffmanCode>& table, uint32_t (&cache)[256],
                                       uint32_t (&limits)[64]) {
    std::fill(std::begin(cache), std::end(cache), 0u);
    std::fill(std::begin(limits), std::end(limits), 0u);
    const uint32_t m = uint32_t(table.size());
    bool used[34] = {};
    uint32_t longest = 0;
    uint32_t previous = 256;
    for (uint32_t k = 0; k < m; ++k) {
        const uint32_t l = table[k].length;
        if (l == 0 || l > 32) continue;
        longest = std::max(longest, l);
        // True at the first entry of each length, which holds its lowest code. The pair for length
        // l sits at 2 * (l - 1): the lowest code, then the sum. For the codes 000, 001, 01, 1 the
        // pairs are 0 and 3 for length 3, 1 and 2 for length 2, and 1 and 1 for length 1.
        if (l < previous) {
            previous = l;
            limits[2 * (l - 1)] = table[k].code;
            limits[2 * (l - 1) + 1] = table[k].code + (m - 1 - k);
            used[l] = true;
        }
    }
    // Lengths between the shortest and the longest that no code uses: the
    // reader passes over them.
    for (uint32_t l = 1; l + 2 <= longest; ++l) {
        // The slot 2 * l belongs to length l + 1. Marking that length as used lets the next round
        // carry the filler across a gap of several lengths.
        if (used[l] && !used[l + 1]) {
            limits[2 * l] = 0xFFFFFFFF;
            limits[2 * l + 1] = 0xFFFFFFFF;
            used[l + 1] = true;
        }
    }
    previous = 256;
    uint32_t previousTop = 1;
    // Whether the codes seen so far under the current first byte share one length, so that the
    // byte alone settles the length. A shorter length starting under the same byte clears it, and
    // it stays clear until the byte changes.
    bool terminal = true;
    for (uint32_t k = 0; k < m; ++k) {
        const uint32_t l = table[k].length;
        if (l == 0 || l > 32) continue;
        // The code moved to the top of 32 bits, so that its first eight bits, or the code padded
        // with zeros when it is shorter, pick the cache entry.
        const uint32_t v = l == 32 ? table[k].code : table[k].code << (32 - l);
        const uint32_t top = v >> 24;
        if (l < previous) {
            previous = l;
            terminal = top != previousTop;
        } else if (top != previousTop) {
            terminal = true;
        }
        previousTop = top;
        // Later codes under the same byte overwrite the entry, so a byte shared by several lengths
        // ends with the shortest, from which the search through limits can start. A settled entry
        // holds the sum above bit 8, the mark 0x80 and the length: code 01 of four codes gives
        // 0x282, from the sum 2 and length 2.
        cache[top] = terminal ? ((table[k].code + (m - 1 - k)) << 8) | (l & 0x1F) | 0x80 : (l & 0x1F);
    }
    // A byte where no code starts lies inside a shorter code that began at a lower byte, so it
    // takes that entry. With code 01 at byte 0x40, bytes 0x41 to 0x7F copy it.
    for (uint32_t t = 1; t < 256; ++t)
        if (cache[t] == 0) cache[t] = cache[t - 1];
}

// The weights are added up as the number of codes in the text. The bits are rounded up to bytes
// once for the whole, while text records are flushed one by one, so the records can come out
// larger than this.
void HuffmanCodeTable::TotalSize(const std::vector<HuffmanCode>& table, uint64_t& count, uint64_t& bytes) {
    count = 0;
    uint64_t bits = 0;
    for (const HuffmanCode& c : table) {
        count += c.weight;
        bits += uint64_t(c.weight) * c.length;
    }
    bytes = (bits + 7) / 8;
}

// Works only after BuildCodes has numbered the nodes, when count is the place in codes_ plus one.
// A count of 0 wraps round to a huge index and fails the range check. The phrase comparison
// rejects a node without a code whose count still holds some other value.
const HuffmanCode* HuffdicCompressor::CodeOf(NodeRef node) const {
    if (node == kNoNode || node >= tree_.PoolSize()) return nullptr;
    const uint32_t k = tree_.Node(node).count - 1;
    if (k >= codes_.size() || codes_[k].phrase != node) return nullptr;
    return &codes_[k];
}

// The phrase is the last entry.size bytes ending where the node's label ends, so it can begin
// before the label does. A label at 100 of length 3 with a size of 5 gives bytes 98 to 102. The
// pointer leads into the text itself and nothing is copied.
const uint8_t* HuffdicCompressor::LiteralBytes(const PhraseEntry& entry) const {
    if (entry.phrase == kNoNode || entry.phrase >= tree_.PoolSize()) return nullptr;
    const ElimNode& node = tree_.Node(entry.phrase);
    const uint64_t end = uint64_t(node.start) + node.length;
    if (end > textLength_ || end < entry.size || text_ == nullptr) return nullptr;
    return text_ + (end - entry.size);
}

// Here entry.size counts sub-phrases, not bytes. Every one needs a code of its own, or the phrase
// cannot be written.
bool HuffdicCompressor::PutSubPhrases(const PhraseEntry& entry, BitWriter& writer) const {
    const NodeRef* sub = SubPhrases(entry);
    for (uint32_t i = 0; i < entry.size; ++i) {
        const HuffmanCode* code = CodeOf(sub[i]);
        if (code == nullptr) return false;
        writer.Put(code->code, code->length);
    }
    writer.Flush();
    return !writer.Overflowed();
}

// With write false only the figures are made and the trie's counts stay as they were. With write
// true the result is either refused, with no store touched, or failed, when a store may already
// have been emptied or partly filled.
HuffdicCodeFigures HuffdicCompressor::BuildCodes(bool write, std::vector<uint32_t>* recordSizes,
                                                 RecordStore* dictionary, RecordStore* huff, RecordStore* text) {
    HuffdicCodeFigures figures;
    // Stable, so phrases of equal weight keep their order; that order fixes both their codes and
    // their places in the dictionary.
    std::stable_sort(phrases_.begin(), phrases_.end(), [this](const PhraseEntry& a, const PhraseEntry& b) {
        return WeightOf(tree_.Node(a.phrase)) < WeightOf(tree_.Node(b.phrase));
    });
    codes_.clear();
    for (const PhraseEntry& p : phrases_) {
        const uint32_t weight = WeightOf(tree_.Node(p.phrase));
        if (weight != 0) codes_.push_back(HuffmanCode{weight, p.phrase, 0, 0});
    }
    HuffmanCodeTable::AssignCodes(codes_);
    for (const HuffmanCode& c : codes_) figures.maxLength = std::max<uint32_t>(figures.maxLength, c.length);
    figures.codeCount = uint32_t(codes_.size());
    uint64_t count = 0;
    HuffmanCodeTable::TotalSize(codes_, count, figures.codedBytes);
    if (!write) return figures;

    // Refused before anything is written: tables the HUFF record cannot
    // describe.
    if (figures.maxLength < kShortestLongestCode || figures.maxLength > kLongestWritableCode || codes_.size() >= kMaxPhraseCount) {
        figures.refused = true;
        return figures;
    }
    // From here count is no longer what the trie held before. This must come before
    // SizeDictionary, which looks up sub-phrases through CodeOf; the weights are unaffected, as
    // they come from state.
    for (uint32_t k = 0; k < codes_.size(); ++k) tree_.Node(codes_[k].phrase).count = k + 1;
    std::vector<uint32_t> items;
    uint32_t bits = 0;
    if (!SizeDictionary(items, bits)) {
        figures.refused = true;
        return figures;
    }
    figures.failed = !WriteRecords(items, bits, recordSizes, dictionary, huff, text, figures.total,
                                   figures.dictionary);
    return figures;
}

// Finds how many phrases each CDIC record takes, as a power of two given by its exponent. Returns
// false when a phrase has no bytes or codes to show, or is too large for a record.
bool HuffdicCompressor::SizeDictionary(std::vector<uint32_t>& items, uint32_t& bits) {
    items.clear();
    items.reserve(codes_.size());
    // Backwards through phrases_, the order in which WriteCdicRecords lays them out, so the
    // windows below cover the same neighbours.
    for (size_t i = phrases_.size(); i-- > 0;) {
        const PhraseEntry& p = phrases_[i];
        if (WeightOf(tree_.Node(p.phrase)) == 0) continue;
        uint64_t dataLength = 0;
        if (p.coded) {
            const NodeRef* sub = SubPhrases(p);
            uint64_t codeBits = 0;
            for (uint32_t j = 0; j < p.size; ++j) {
                const HuffmanCode* code = CodeOf(sub[j]);
                if (code == nullptr) return false;
                codeBits += code->length;
            }
            dataLength = (codeBits + 7) / 8;
        } else {
            if (LiteralBytes(p) == nullptr) return false;
            dataLength = p.size;
        }
        if (dataLength > kMaxPhraseData) return false;
        // Two bytes for the offset, two for the length word, then the data padded to an even size:
        // 5 bytes of data make an item of 10.
        const uint32_t item = uint32_t(dataLength + 4 + (dataLength & 1));
        if (kCdicHeaderSize + item > kCdicRecordSize) return false;
        items.push_back(item);
    }
    // The largest power of two of phrases that every record can hold: the
    // fewest items a sliding window held whenever the next did not fit.
    uint64_t window = kCdicHeaderSize;
    uint32_t held = 0;
    uint32_t smallest = 0xFFFFFFFF;
    size_t oldest = 0;
    for (const uint32_t item : items) {
        if (window + item >= kCdicRecordSize) {
            smallest = std::min(smallest, held);
            while (window + item >= kCdicRecordSize && held > 0) {
                window -= items[oldest++];
                --held;
            }
        }
        window += item;
        ++held;
    }
    // The last window never met an item that did not fit, so it is counted here; when everything
    // fits in one record this is the number of items.
    smallest = std::min(smallest, held);
    // The exponent stops at the largest power of two not above smallest: 700 gives 9, for 512
    // phrases a record. With 0 or 1 it stays 0, one phrase a record.
    bits = 0;
    while (smallest >= 2 && (uint64_t(1) << (bits + 1)) <= smallest) ++bits;
    return true;
}

bool HuffdicCompressor::WriteRecords(const std::vector<uint32_t>& items, uint32_t dataBits,
                                     std::vector<uint32_t>* recordSizes, RecordStore* dictionary,
                                     RecordStore* huff, RecordStore* text, uint64_t& total,
                                     uint64_t& dictionaryBytes) {
    total = 0;
    dictionaryBytes = 0;
    uint64_t textBytes = 0, cdicBytes = 0, huffBytes = 0;
    // Without an open code file the text store is left alone and total covers the dictionary only.
    // Each step returns at its first failure, leaving the stores filled before it as they are.
    if (CodeFileOpen() && !WriteTextRecords(text, recordSizes, textBytes)) return false;
    if (!WriteCdicRecords(dictionary, items, dataBits, cdicBytes)) return false;
    if (!WriteHuffRecord(huff, huffBytes)) return false;
    dictionaryBytes = cdicBytes + huffBytes;
    total = textBytes + dictionaryBytes;
    return true;
}

// Replays the spool, a run of 32-bit node numbers in which 0 ends a text record, and writes each
// node's code. recordSizes is set only on success, with the source size of each record written.
bool HuffdicCompressor::WriteTextRecords(RecordStore* store, std::vector<uint32_t>* recordSizes, uint64_t& bytes) {
    bytes = 0;
    if (store == nullptr || !SpoolFlush() || lseek(spoolFd_, 0, SEEK_SET) != 0) return false;
    EmptyStore(*store);
    std::vector<uint8_t> buffer(4 * size_t(recordSize_) + 8);
    BitWriter writer(buffer.data(), uint32_t(buffer.size()));
    std::vector<uint32_t> kept;
    size_t segment = 0;
    bool ok = true;
    // Closes one text record and starts the next on a byte boundary. Each segment needs its entry
    // in recordSourceSizes_. A segment with neither codes nor source bytes makes no record and
    // leaves no size behind, so sizes and records stay in step.
    auto endSegment = [&] {
        writer.Flush();
        if (segment >= recordSourceSizes_.size() || writer.Overflowed()) {
            ok = false;
            return;
        }
        if (writer.Length() > 0) {
            RecordHandle record = store->InsertRecord(kAppendRecord, writer.Length());
            if (!record || !record->Write(0, buffer.data(), writer.Length())) {
                ok = false;
                return;
            }
            kept.push_back(recordSourceSizes_[segment]);
        } else if (recordSourceSizes_[segment] != 0) {
            ok = false;  // source bytes without a single code
            return;
        }
        ++segment;
        writer.Restart();
    };
    std::vector<uint32_t> words(kSpoolChunkWords);
    size_t carry = 0;  // bytes of an incomplete word left from the last read
    for (;;) {
        // A read may stop in the middle of a word, so new bytes go in right after the ones carried
        // over.
        const ssize_t n = read(spoolFd_, reinterpret_cast<uint8_t*>(words.data()) + carry,
                               words.size() * sizeof(uint32_t) - carry);
        if (n < 0) return false;
        if (n == 0) break;
        const size_t have = carry + size_t(n);
        const size_t whole = have / sizeof(uint32_t);
        // A word's code takes two loads that mostly miss (the node's count,
        // then the code): they are fetched ahead, each in its turn.
        constexpr size_t kNodeAhead = 32, kCodeAhead = 16;
        const uint32_t nodes = tree_.PoolSize();
        for (size_t i = 0; i < whole && ok; ++i) {
            if (i + kNodeAhead < whole && words[i + kNodeAhead] < nodes) tree_.PrefetchNode(words[i + kNodeAhead]);
            if (i + kCodeAhead < whole && words[i + kCodeAhead] < nodes) {
                const uint32_t k = tree_.Node(words[i + kCodeAhead]).count - 1;
                if (k < codes_.size()) __builtin_prefetch(&codes_[k]);
            }
            // No node has the number 0, so it is free to mark the end of a record.
            if (words[i] == 0) {
                endSegment();
                continue;
            }
            const HuffmanCode* code = CodeOf(words[i]);
            if (code == nullptr) return false;
            writer.Put(code->code, code->length);
        }
        if (!ok) return false;
        // Of 10 bytes, two words are used and the last 2 bytes move to the front for the next
        // read.
        carry = have % sizeof(uint32_t);
        if (carry != 0) std::memmove(words.data(), reinterpret_cast<uint8_t*>(words.data()) + whole * 4, carry);
    }
    // The spool ended inside a word, so the last node number is incomplete.
    if (carry != 0) return false;
    // The last segment has no 0 after it and is closed here; it too needs an entry in
    // recordSourceSizes_, even when it is empty.
    endSegment();
    if (!ok) return false;
    if (recordSizes != nullptr) *recordSizes = kept;
    bytes = StoreBytes(*store);
    return true;
}

// Writes the phrases heaviest first, 1 << bits to a record and fewer in the last. With no weighted
// phrase the store is left empty and the call succeeds.
bool HuffdicCompressor::WriteCdicRecords(RecordStore* store, const std::vector<uint32_t>& items, uint32_t bits,
                                         uint64_t& bytes) {
    bytes = 0;
    if (store == nullptr) return false;
    EmptyStore(*store);
    const uint32_t perRecord = 1u << bits;
    // The offset table has its full size in every record, including the last, whose unused offsets
    // stay 0.
    const uint32_t firstEntry = kCdicHeaderSize + 2 * perRecord;
    if (firstEntry >= kCdicRecordSize) return false;
    std::vector<uint8_t> coded(4 * size_t(recordSize_) + 8);
    RecordHandle record;
    uint32_t position = 0;
    uint32_t inRecord = 0;
    auto startRecord = [&]() -> bool {
        // Taken at full size, since the final length is known only once the phrases are in;
        // finishRecord cuts it down.
        record = store->InsertRecord(kAppendRecord, kCdicRecordSize);
        if (!record || record->WritableData() == nullptr) return false;
        uint8_t* d = record->WritableData();
        std::memset(d, 0, kCdicRecordSize);
        d[0] = 'C', d[1] = 'D', d[2] = 'I', d[3] = 'C';
        PutBig32(d + 4, kCdicHeaderSize);
        // The number of phrases in all records together, not in this one.
        PutBig32(d + 8, uint32_t(items.size()));
        PutBig32(d + 12, bits);
        position = firstEntry;
        inRecord = 0;
        return true;
    };
    auto finishRecord = [&](uint32_t size) -> bool {
        // The index is read first because the handle is empty after the reset.
        const uint16_t index = record->Index();
        record.reset();
        return store->ResizeRecord(index, size);
    };
    bool started = false;
    for (size_t i = phrases_.size(); i-- > 0;) {
        const PhraseEntry& p = phrases_[i];
        if (WeightOf(tree_.Node(p.phrase)) == 0) continue;
        if (!started) {
            if (!startRecord()) return false;
            started = true;
        } else if (inRecord == perRecord) {
            while (position % 4 != 0) ++position;
            if (!finishRecord(position) || !startRecord()) return false;
        }
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        uint32_t word = 0;
        if (p.coded) {
            BitWriter writer(coded.data(), uint32_t(coded.size()));
            if (!PutSubPhrases(p, writer)) return false;
            data = coded.data();
            length = writer.Length();
        } else {
            data = LiteralBytes(p);
            length = p.size;
            // The top bit marks plain bytes; without it the data is codes that the reader expands
            // in turn. The low 15 bits are the length.
            word = 0x8000;
            if (data == nullptr) return false;
        }
        if (length > kMaxPhraseData || uint64_t(position) + 2 + length + (length & 1) > kCdicRecordSize) return false;
        uint8_t* d = record->WritableData();
        // Offsets count from the end of the header. With two phrases a record the first entry
        // starts at byte 20 and has offset 4; if it holds 5 bytes it takes 8, so the second has
        // offset 12.
        PutBig16(d + kCdicHeaderSize + 2 * inRecord, uint16_t(position - kCdicHeaderSize));
        PutBig16(d + position, uint16_t(word | length));
        if (length > 0) std::memcpy(d + position + 2, data, length);
        position += 2 + length + (length & 1);
        ++inRecord;
    }
    if (started && !finishRecord(position)) return false;
    bytes = StoreBytes(*store);
    return true;
}

bool HuffdicCompressor::WriteHuffRecord(RecordStore* store, uint64_t& bytes) {
    bytes = 0;
    if (store == nullptr) return false;
    EmptyStore(*store);
    uint32_t cache[256], limits[64];
    HuffmanCodeTable::BuildHuffTables(codes_, cache, limits);
    uint8_t b[kHuffRecordSize] = {};
    b[0] = 'H', b[1] = 'U', b[2] = 'F', b[3] = 'F';
    // The header's size, then where each table starts: 1024 bytes of cache at 24 and 256 of limits
    // at 1048, both big-endian, then the same two little-endian at 1304 and 2328, ending at 2584.
    const uint32_t header[] = {24, 24, 1048, 1304, 2328};
    for (uint32_t i = 0; i < 5; ++i) PutBig32(b + 4 + 4 * i, header[i]);
    for (uint32_t i = 0; i < 256; ++i) {
        PutBig32(b + 24 + 4 * i, cache[i]);
        PutLittle32(b + 1304 + 4 * i, cache[i]);
    }
    for (uint32_t i = 0; i < 64; ++i) {
        PutBig32(b + 1048 + 4 * i, limits[i]);
        PutLittle32(b + 2328 + 4 * i, limits[i]);
    }
    RecordHandle record = store->InsertRecord(0, kHuffRecordSize);
    if (!record || !record->Write(0, b, kHuffRecordSize)) return false;
    record.reset();
    bytes = StoreBytes(*store);
    return true;
}

}  // namespace bookdb
