#pragma once
// A reader's view of the trailing entries, written from the record format
// alone: entries are stripped from the end of a record by the size suffix
// that ends each one, the multibyte entry last.

#include <cstdint>
#include <vector>

namespace bookdbtest {

using Bytes = std::vector<uint8_t>;

// Reads the size that ends `data[0, n)` backwards: groups of 7 bits, least
// significant last, up to the byte with bit 7 set. Answers the size and the
// suffix length, or false when no such byte comes within 5 bytes.
inline bool ReadBackwardSize(const uint8_t* data, size_t n, uint32_t& size, uint32_t& suffixLength) {
    size = 0;
    for (uint32_t k = 0; k < 5 && k < n; ++k) {
        const uint8_t b = data[n - 1 - k];
        size |= uint32_t(b & 0x7F) << (7 * k);
        if (b & 0x80) {
            suffixLength = k + 1;
            return true;
        }
    }
    return false;
}

// Forward varint: 7-bit groups, most significant first, bit 7 on the last.
inline bool ReadVarint(const Bytes& data, size_t& pos, uint32_t& value) {
    value = 0;
    for (int k = 0; k < 5 && pos < data.size(); ++k) {
        const uint8_t b = data[pos++];
        value = value << 7 | (b & 0x7F);
        if (b & 0x80) return true;
    }
    return false;
}

struct StrippedRecord {
    Bytes text;       // what precedes the entries
    Bytes multibyte;  // the whole multibyte entry
    Bytes restart;    // contents, without their size suffixes
    Bytes breaks;
    Bytes spans;
};

// Strips the entries that `flags` announces; false when a size does not
// fit the record.
inline bool StripTrailingEntries(const Bytes& record, uint32_t flags, StrippedRecord& out) {
    size_t n = record.size();
    auto strip = [&](uint32_t bit, Bytes& content) {
        if ((flags & bit) == 0) return true;
        uint32_t size = 0, suffix = 0;
        if (!ReadBackwardSize(record.data(), n, size, suffix) || size > n || size < suffix) return false;
        content.assign(record.begin() + long(n - size), record.begin() + long(n - suffix));
        n -= size;
        return true;
    };
    if (!strip(2, out.spans) || !strip(4, out.breaks) || !strip(8, out.restart)) return false;
    if (flags & 1) {
        if (n == 0) return false;
        const size_t size = (record[n - 1] & 0x0F) + 1u;
        if (size > n) return false;
        out.multibyte.assign(record.begin() + long(n - size), record.begin() + long(n));
        n -= size;
    }
    out.text.assign(record.begin(), record.begin() + long(n));
    return true;
}

// The break positions of one record as a reader finds them: each delta in
// units of 8 bytes from the last position.
inline std::vector<uint32_t> DecodeBreaks(const Bytes& content, uint32_t start) {
    std::vector<uint32_t> positions;
    uint32_t base = start;
    size_t pos = 0;
    uint32_t v = 0;
    while (pos < content.size() && ReadVarint(content, pos, v)) {
        base += v << 3;
        positions.push_back(base);
    }
    return positions;
}

struct SpanRef {
    uint32_t index;
    uint32_t entry;
    bool operator==(const SpanRef&) const = default;
    bool operator<(const SpanRef& o) const { return index != o.index ? index < o.index : entry < o.entry; }
};

// The index entries one record refers to: a reference holds the entry
// (relative to the previous one unless bit 1 brings a new index), bit 2 a
// run count, bit 0 an offset after it.
inline bool DecodeSpans(const Bytes& content, std::vector<SpanRef>& refs, std::vector<uint32_t>* offsets = nullptr) {
    size_t pos = 0;
    uint32_t index = 0, entry = 0;
    bool first = true;
    while (pos < content.size()) {
        uint32_t v = 0;
        if (!ReadVarint(content, pos, v)) return false;
        if (v & 2) {
            entry = v >> 3;
            if (!ReadVarint(content, pos, index)) return false;
        } else {
            if (first) return false;
            entry = (v & 8) ? entry - (v >> 4) : entry + (v >> 4);
        }
        first = false;
        refs.push_back({index, entry});
        if (v & 4) {
            if (pos >= content.size()) return false;
            const uint8_t count = content[pos++];
            for (uint32_t k = 1; k < count; ++k) refs.push_back({index, ++entry});
        }
        if (v & 1) {
            uint32_t offset = 0;
            if (!ReadVarint(content, pos, offset)) return false;
            if (offsets) offsets->push_back(offset);
        }
    }
    return true;
}

}  // namespace bookdbtest
