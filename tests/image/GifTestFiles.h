/*
 * Turns a File description into GIF bytes with Write, and GIF bytes into a ReadFile with Read, so
 * tests can hold the codec against a second implementation. Write goes through the frames in order
 * and takes its pixel data either from LiteralLzw or from bytes supplied ready-made. It does not
 * validate the description, which lets a test produce damaged files on purpose. Read is strict: it
 * stops at the first thing it cannot follow, and `ok` becomes true only on reaching the trailer.
 */
#pragma once
// A test-side GIF writer and reader written from the file format, with LZW
// coders of their own (not the codec's): the writer sends every pixel as a
// literal code and clears the table before it would widen; the reader keeps
// a dictionary of whole strings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace giftest {

using Bytes = std::vector<uint8_t>;

struct Frame {
    int32_t left = 0, top = 0, width = 1, height = 1;
    std::vector<uint8_t> table;  // red, green, blue triples; empty: none
    bool interlaced = false;
    int32_t transparent = -1;  // a graphic control extension when >= 0 or delay > 0
    uint32_t delay = 0;
    std::vector<uint8_t> indices;  // picture rows from the top, in file order
    // LiteralLzw sends the indices as codes, so they must be below 1 << codeSize; the two values
    // from there on mean clear and end.
    int32_t codeSize = 8;
    // When set, indices and codeSize are ignored. The bytes must include their own closing 0 if
    // the data is to end properly.
    std::optional<Bytes> rawData;  // code size byte and sub-blocks, written as given
};

struct File {
    int32_t width = 1, height = 1;
    std::vector<uint8_t> globalTable;
    std::vector<Frame> frames;
    std::string comment;
    bool trailer = true;
};

// Low byte first, as GIF stores its numbers: 0x1234 becomes 0x34, 0x12. Bits above the sixteenth
// are dropped, so 65,535 is the largest size that survives.
inline void Put16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// The smallest n for which 2 << n holds the entries: 2 gives 0, 3 and 4 give 1, 256 gives 7. The
// field has three bits, so tables must stay within 256 entries. Zero entries also give 0, which is
// why callers test for an empty table first.
inline uint8_t TableBits(size_t entries) {
    uint8_t bits = 0;
    while ((size_t{2} << bits) < entries) ++bits;
    return bits;
}

// A length byte holds at most 255, so 1,000 bytes go out as 255, 255, 255 and 235. The closing 0
// is written even for empty data.
inline void PutSubBlocks(Bytes& out, const Bytes& data) {
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + n));
    }
    out.push_back(0);
}

// Literal codes of codeSize + 1 bits, a clear code before the table would
// need a wider code.
inline Bytes LiteralLzw(const std::vector<uint8_t>& indices, int32_t codeSize) {
    const int32_t width = codeSize + 1;
    const uint32_t clear = 1u << codeSize;
    // After a clear the first literal adds no string and each later one adds one. With code size 2
    // the table starts at 6 entries, and two literals bring it to 7, still below the 8 at which a
    // reader would go to 4 bits. Code size 1 would give 0, so it is raised to 1 to keep the modulo
    // below valid.
    const size_t perClear = (size_t{1} << codeSize) - 2 > 0 ? (size_t{1} << codeSize) - 2 : 1;
    Bytes data;
    uint32_t accumulator = 0;
    int32_t bits = 0;
    auto put = [&](uint32_t code) {
        accumulator |= code << bits;
        bits += width;
        while (bits >= 8) {
            data.push_back(static_cast<uint8_t>(accumulator));
            accumulator >>= 8;
            bits -= 8;
        }
    };
    for (size_t i = 0; i < indices.size(); ++i) {
        // True at i = 0 as well, so a stream with pixels opens with a clear code.
        if (i % perClear == 0) put(clear);
        put(indices[i]);
    }
    put(clear + 1);
    // The last code rarely ends on a byte boundary; the spare high bits of the final byte are
    // zero.
    if (bits > 0) data.push_back(static_cast<uint8_t>(accumulator));
    return data;
}

inline Bytes Write(const File& f) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(out, uint32_t(f.width));
    Put16(out, uint32_t(f.height));
    const size_t globalEntries = f.globalTable.size() / 3;
    out.push_back(globalEntries ? static_cast<uint8_t>(0x80 | TableBits(globalEntries)) : 0);
    out.push_back(0);
    out.push_back(0);
    if (globalEntries) {
        out.insert(out.end(), f.globalTable.begin(), f.globalTable.end());
        // The size field can only express powers of two, so the table is padded with black: 3
        // entries are followed by one more, 3 zero bytes.
        out.resize(out.size() + 3 * ((size_t{2} << TableBits(globalEntries)) - globalEntries), 0);
    }
    if (!f.comment.empty()) {
        out.push_back(0x21);
        out.push_back(0xFE);
        PutSubBlocks(out, Bytes(f.comment.begin(), f.comment.end()));
    }
    for (const Frame& fr : f.frames) {
        if (fr.transparent >= 0 || fr.delay) {
            const uint8_t gce[8] = {0x21, 0xF9, 4, static_cast<uint8_t>(fr.transparent >= 0 ? 1 : 0),
                                    static_cast<uint8_t>(fr.delay), static_cast<uint8_t>(fr.delay >> 8),
                                    static_cast<uint8_t>(fr.transparent >= 0 ? fr.transparent : 0), 0};
            out.insert(out.end(), gce, gce + 8);
        }
        out.push_back(',');
        Put16(out, uint32_t(fr.left));
        Put16(out, uint32_t(fr.top));
        Put16(out, uint32_t(fr.width));
        Put16(out, uint32_t(fr.height));
        const size_t localEntries = fr.table.size() / 3;
        // Only the flag is set. For an interlaced frame the caller must already supply the lines
        // in pass order.
        uint8_t packed = fr.interlaced ? 0x40 : 0;
        if (localEntries) packed |= static_cast<uint8_t>(0x80 | TableBits(localEntries));
        out.push_back(packed);
        if (localEntries) {
            out.insert(out.end(), fr.table.begin(), fr.table.end());
            out.resize(out.size() + 3 * ((size_t{2} << TableBits(localEntries)) - localEntries), 0);
        }
        if (fr.rawData) {
            out.insert(out.end(), fr.rawData->begin(), fr.rawData->end());
        } else {
            out.push_back(static_cast<uint8_t>(fr.codeSize));
            PutSubBlocks(out, LiteralLzw(fr.indices, fr.codeSize));
        }
    }
    if (f.trailer) out.push_back(';');
    return out;
}

// What the reader finds.
struct ReadFrame {
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool localTable = false;
    int32_t codeSize = 0;
    int32_t transparent = -1;
    std::vector<uint8_t> table;
    std::vector<uint8_t> indices;  // picture rows from the top
};

struct ReadFile {
    bool ok = false;
    int32_t width = 0, height = 0;
    // The screen descriptor's packed byte as found, for tests that compare it whole.
    uint8_t packed = 0;
    std::vector<uint8_t> globalTable;
    std::vector<ReadFrame> frames;
};

inline ReadFile Read(const Bytes& b) {
    ReadFile r;
    size_t p = 0;
    auto need = [&](size_t n) { return p + n <= b.size(); };
    auto u16 = [&](size_t at) { return int32_t(b[at] | (b[at + 1] << 8)); };
    if (!need(13) || std::string(b.begin(), b.begin() + 6) != "GIF89a") return r;
    r.width = u16(6);
    r.height = u16(8);
    r.packed = b[10];
    p = 13;
    if (r.packed & 0x80) {
        const size_t n = 3 * (size_t{2} << (r.packed & 7));
        if (!need(n)) return r;
        r.globalTable.assign(b.begin() + std::ptrdiff_t(p), b.begin() + std::ptrdiff_t(p + n));
        p += n;
    }
    // Joins the sub-blocks into `data`, or just steps over them when it is null. Returns false if
    // the bytes run out before the closing 0.
    auto subBlocks = [&](Bytes* data) {
        while (need(1)) {
            const size_t n = b[p++];
            if (n == 0) return true;
            if (!need(n)) return false;
            if (data) data->insert(data->end(), b.begin() + std::ptrdiff_t(p), b.begin() + std::ptrdiff_t(p + n));
            p += n;
        }
        return false;
    };
    // Holds the index from a graphic control extension until the next image, which takes it; it is
    // then set back to -1 so that it cannot leak into a later frame.
    int32_t transparent = -1;
    while (need(1)) {
        const uint8_t block = b[p++];
        if (block == ';') {
            r.ok = true;
            return r;
        }
        if (block == '!') {
            if (!need(1)) return r;
            const uint8_t label = b[p++];
            // p is at the block's length byte, so the flags are at p + 1 and the index at p + 4,
            // after two bytes of delay. p does not move here: subBlocks below then steps over this
            // extension like any other.
            if (label == 0xF9 && need(6)) transparent = (b[p + 1] & 1) ? b[p + 4] : -1;
            if (!subBlocks(nullptr)) return r;
            continue;
        }
        if (block != ',' || !need(9)) return r;
        ReadFrame f;
        f.left = u16(p);
        f.top = u16(p + 2);
        f.width = u16(p + 4);
        f.height = u16(p + 6);
        const uint8_t packed = b[p + 8];
        p += 9;
        f.transparent = transparent;
        if (packed & 0x80) {
            f.localTable = true;
            const size_t n = 3 * (size_t{2} << (packed & 7));
            if (!need(n)) return r;
            f.table.assign(b.begin() + std::ptrdiff_t(p), b.begin() + std::ptrdiff_t(p + n));
            p += n;
        }
        if (!need(1)) return r;
        f.codeSize = b[p++];
        Bytes data;
        if (!subBlocks(&data)) return r;
        // LZW with a dictionary of whole strings.
        const uint32_t clear = 1u << f.codeSize;
        std::vector<std::vector<uint8_t>> dict;
        auto reset = [&] {
            dict.clear();
            // The slots for clear and end get placeholders that are never output, so that a
            // string's position equals its code and the first new one lands at clear + 2.
            for (uint32_t i = 0; i < clear + 2; ++i) dict.push_back({static_cast<uint8_t>(i)});
        };
        reset();
        int32_t width = f.codeSize + 1;
        size_t bitPos = 0;
        std::vector<uint8_t> previous;
        // The first code after a clear has nothing before it to extend, so it adds no string.
        bool havePrevious = false;
        std::vector<uint8_t> stream;
        for (;;) {
            // Data without an end code simply stops here; leftover bits too few for a code are
            // ignored.
            if (bitPos + size_t(width) > data.size() * 8) break;
            uint32_t code = 0;
            for (int32_t i = 0; i < width; ++i, ++bitPos)
                code |= uint32_t((data[bitPos / 8] >> (bitPos % 8)) & 1) << i;
            if (code == clear) {
                reset();
                width = f.codeSize + 1;
                havePrevious = false;
                continue;
            }
            if (code == clear + 1) break;
            std::vector<uint8_t> entry;
            if (code < dict.size()) {
                entry = dict[code];
                if (havePrevious) {
                    // The new string is the previous one plus the first pixel of the current one,
                    // which is how the writing side built it.
                    auto added = previous;
                    added.push_back(entry[0]);
                    if (dict.size() < 4096) dict.push_back(added);
                }
            } else if (code == dict.size() && havePrevious) {
                // The code names the very string being added now, which must be the previous one
                // plus its own first pixel. In a run of 7s, after {7} the next free code stands
                // for {7, 7}.
                entry = previous;
                entry.push_back(previous[0]);
                if (dict.size() < 4096) dict.push_back(entry);
            } else {
                return r;  // a code the stream cannot hold
            }
            stream.insert(stream.end(), entry.begin(), entry.end());
            previous = entry;
            havePrevious = true;
            // Codes widen as soon as the table fills the current width: with code size 2, the
            // eighth entry moves from 3 to 4 bits. At 12 bits the width stays, and so does the
            // table at 4,096 entries.
            if (dict.size() == (size_t{1} << width) && width < 12) ++width;
        }
        // Pads a short stream with index 0 and drops surplus pixels, so the copying below stays
        // within range.
        stream.resize(size_t(f.width) * size_t(f.height), 0);
        f.indices.assign(stream.size(), 0);
        std::vector<int32_t> order;
        if (packed & 0x40) {
            for (int32_t pass = 0; pass < 4; ++pass) {
                const int32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
                // order[line] is the picture row of each stored line. Ten rows come out as 0, 8,
                // then 4, then 2, 6, then 1, 3, 5, 7, 9.
                for (int32_t row = start[pass]; row < f.height; row += step[pass]) order.push_back(row);
            }
        } else {
            for (int32_t row = 0; row < f.height; ++row) order.push_back(row);
        }
        for (size_t line = 0; line < order.size(); ++line)
            std::copy_n(stream.begin() + std::ptrdiff_t(line * size_t(f.width)), f.width,
                        f.indices.begin() + std::ptrdiff_t(size_t(order[line]) * size_t(f.width)));
        r.frames.push_back(std::move(f));
        transparent = -1;
    }
    // Reached when the bytes end without a trailer: `ok` stays false, but the frames read so far
    // are returned.
    return r;
}

}  // namespace giftest
