/*
 * Parses a complete index out of a list of raw records so that tests can compare its fields and
 * entries. ReadIndexRecords walks the primary record first, because its header gives the type, the
 * tag layout and the record counts that the later steps depend on; then it reads the data records
 * and string records that follow. Entries with tags go through ReadTaggedEntry, which takes the
 * layout from the ReadIndex being filled. The first failed check ends the walk and leaves its text
 * beside the fields read so far, so callers look at `error` before using the rest.
 */
#pragma once
// A reader of written index records for tests: the INDX header, the TAGX
// layout, IDXT offsets, every entry with its control bytes and tag values,
// and the string records. It checks the structure as it goes and says what
// is wrong in `error` instead of reading past a record.

#include <cstdint>
#include <array>
#include <map>
#include <string>
#include <vector>

namespace bookdbtest {

using Bytes = std::vector<uint8_t>;

// Big-endian: bytes 0xFB 0xF8 give 0xFBF8. A field that would cross the end of the record reads as
// 0, so a caller that must tell a missing field from a zero one has to check the size itself.
inline uint32_t Read16(const Bytes& r, uint32_t at) { return at + 2 <= r.size() ? (r[at] << 8) | r[at + 1] : 0; }
inline uint32_t Read32(const Bytes& r, uint32_t at) {
    // The top bytes are widened to uint32_t before the shift; as promoted ints, a first byte of
    // 0x80 or more would be shifted into the sign bit.
    return at + 4 <= r.size() ? (uint32_t(r[at]) << 24) | (uint32_t(r[at + 1]) << 16) | (r[at + 2] << 8) | r[at + 3]
                              : 0;
}

// One four-byte row of the tag table. A row with `end` set describes no field: it makes the entry
// reader move on to the next control byte.
struct TagEntry {
    uint8_t tag, perGroup, mask, end;
};

struct ReadEntry {
    Bytes key;
    Bytes control;
    // A tag whose control field is zero gets no key here, so absence is tested with count().
    // Values of several groups lie flat in one vector: three groups of two give six values.
    std::map<uint32_t, std::vector<uint32_t>> tags;  // tag number -> values
    uint32_t offset = 0;                            // in its data record
    uint32_t size = 0;                              // encoded bytes
};

struct ReadDataRecord {
    uint32_t headerLength = 0, type = 0, idxtOffset = 0, count = 0;
    std::vector<uint32_t> idxt;
    std::vector<ReadEntry> entries;
    uint32_t size = 0;
};

struct ReadIndex {
    std::string error;
    // Offsets count from the start of the primary record. For the weight, ligature and SPL blocks
    // an offset of 0 means that the index has no such block.
    uint32_t headerLength = 0, type = 0, idxtOffset = 0, dataRecordCount = 0, codePage = 0, language = 0,
             totalEntries = 0, ordtOffset = 0, ligtOffset = 0, ligtCount = 0, stringRecordCount = 0,
             spellRecordCount = 0, exact = 0, oneByteKeys = 0, nameOffset = 0, nameLength = 0;
    // Collation blocks: the 1252 weights and ligature rules; the character
    // table of a Unicode index (its ranks and characters).
    uint32_t characterCount = 0, rankOffset = 0, characterOffset = 0;
    Bytes weights;                          // 256 bytes, or empty
    // Bytes 2 and 3 of a rule are the pair stored in a key, byte 0 is the character that KeyText
    // puts in their place.
    std::vector<std::array<uint8_t, 4>> ligatures;
    std::vector<uint32_t> ranks;            // per character-table entry
    std::vector<uint32_t> characters;       // per character-table entry
    // Phonetic blocks (header words 60-144) when the index carries them.
    uint32_t splOffsets[6] = {};  // SPL1..SPL6
    uint32_t ruleTextLength = 0, firstClass = 0, lastClass = 0, boundary = 0, lastParameter = 0;
    int32_t scores[11] = {};
    Bytes spl[6];  // SPL1..SPL6 contents (SPL3: the rule text)
    std::string name;
    uint32_t tagxOffset = 0, controlByteCount = 0;
    std::vector<TagEntry> tags;
    // Stands for one data record, in record order: the last key of that record and the number of
    // entries in it.
    struct PrimaryEntry {
        Bytes key;
        uint32_t count;
    };
    std::vector<PrimaryEntry> primaryEntries;
    std::vector<uint32_t> primaryIdxt;
    uint32_t primarySize = 0;
    std::vector<ReadDataRecord> data;
    std::vector<Bytes> strings;

    // Joins the entries in record order, so keys sorted across records stay sorted. The result is
    // a copy; keep it in a variable rather than calling this in a loop.
    std::vector<ReadEntry> AllEntries() const {
        std::vector<ReadEntry> all;
        for (const auto& d : data) all.insert(all.end(), d.entries.begin(), d.entries.end());
        return all;
    }
    // A stored key as UTF-8 text (Unicode indexes: through the characters
    // block; 1252 indexes: the bytes, placeholders turned back into their
    // ligature through the LIGT rules, as Latin-1 code points) for tests.
    std::string KeyText(const Bytes& key) const {
        std::u16string units;
        if (codePage == 65002) {
            const bool one = oneByteKeys != 0;
            // With two-byte units the bound is i + 1, so key[i + 1] stays inside the key and an
            // odd last byte is left out.
            for (size_t i = 0; i + (one ? 0 : 1) < key.size(); i += one ? 1 : 2) {
                const uint32_t u = one ? key[i] : (uint32_t(key[i]) << 8) | key[i + 1];
                // The stored unit is a position in the character table, not a character. A unit
                // past the table is kept as it is, which leaves it visible in a failed comparison.
                units.push_back(char16_t(u < characters.size() ? characters[u] : u));
            }
        } else {
            for (size_t i = 0; i < key.size(); ++i) {
                char16_t c = key[i];
                for (const auto& rule : ligatures)
                    if (rule[2] == key[i] && i + 1 < key.size() && rule[3] == key[i + 1]) c = rule[0], ++i;
                // Covers 0x80 to 0x9F, where Windows-1252 differs from Latin-1; the codes it
                // leaves undefined map to themselves. The lookup comes after the ligature step, so
                // a rule that yields 0x9C also ends up as U+0153.
                static const char16_t k80[] = u"\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u008d\u017d\u008f"
                                             u"\u0090\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d\u017e\u0178";
                if (c >= 0x80 && c < 0xA0) c = k80[c - 0x80];
                units.push_back(c);
            }
        }
        std::string out;
        for (size_t i = 0; i < units.size(); ++i) {
            uint32_t c = units[i];
            // Joins a surrogate pair and consumes both units: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600. A high surrogate at the very end of the key is encoded alone.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
            if (c < 0x80) {
                out += char(c);
            } else if (c < 0x800) {
                out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                // U+20AC, for example, becomes E2 82 AC.
                out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
            } else {
                out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
                out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
    // A string of the string table by position; length-prefixed unless
    // unprefixedLength is given.
    std::string StringAt(uint32_t position, int32_t unprefixedLength = -1) const {
        // The upper 16 bits select the string record and the lower 16 the byte in it, so position
        // 0x10000 is the first byte of the second record.
        const uint32_t block = position >> 16, offset = position & 0xFFFF;
        if (block >= strings.size()) return "<no block>";
        const Bytes& r = strings[block];
        uint32_t at = offset, length = 0;
        if (unprefixedLength < 0) {
            // The length prefix has the form ReadVarint decodes, with the high bit on its last
            // byte: 0x85 is a length of 5.
            while (at < r.size()) {
                length = (length << 7) | (r[at] & 0x7F);
                if (r[at++] & 0x80) break;
            }
        } else {
            length = uint32_t(unprefixedLength);
        }
        // Failures come back as marker text, so a test comparing strings shows what went wrong.
        if (at + length > r.size()) return "<past block>";
        return std::string(r.begin() + at, r.begin() + at + length);
    }
};

// Reads 7 bits per byte, most significant first, until a byte with the high bit set: 0x02 0xAC
// gives (2 << 7) | 0x2C = 300. Returns false when `end` or five bytes are reached without that
// bit; `at` has moved by then. `end` must not exceed the record size.
inline bool ReadVarint(const Bytes& r, uint32_t& at, uint32_t end, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 5 && at < end; ++i) {
        value = (value << 7) | (r[at] & 0x7F);
        if (r[at++] & 0x80) return true;
    }
    return false;
}

// Decodes one tagged entry between at and end.
inline bool ReadTaggedEntry(const Bytes& r, uint32_t at, uint32_t end, const ReadIndex& index, ReadEntry& e,
                            std::string& error) {
    // Needs at < end and end within the record, which the caller has checked. `error` may be the
    // error member of `index` itself, as it is in ReadIndexRecords.
    e.offset = at;
    const uint32_t keyLength = r[at++];
    if (at + keyLength + index.controlByteCount > end) return error = "entry key past its end", false;
    e.key.assign(r.begin() + at, r.begin() + at + keyLength);
    at += keyLength;
    e.control.assign(r.begin() + at, r.begin() + at + index.controlByteCount);
    at += index.controlByteCount;
    struct Pending {
        uint32_t tag, perGroup, groups;
        bool byLength;
        uint32_t length;
    };
    // Two passes are needed because the byte lengths of all tags that have one come before the
    // first tag's values. The fields are collected here, then the lengths are read, then the
    // values.
    std::vector<Pending> pending;
    uint32_t byteIndex = 0;
    for (const TagEntry& t : index.tags) {
        if (t.end) {
            ++byteIndex;
            continue;
        }
        uint32_t shift = 0;
        while (((t.mask >> shift) & 1) == 0) ++shift;
        // Moves the tag's bits down to bit 0: mask 0x06 with control byte 0x02 gives field 1.
        const uint32_t field = (e.control[byteIndex] & t.mask) >> shift;
        if (field == 0) continue;
        // In a field of two or more bits, all ones means that a byte length follows; smaller
        // numbers count the groups. With mask 0x06, field 3 announces a length and field 1 is one
        // group. A one-bit field can't carry that signal, so its 1 is a single group.
        const bool wide = (t.mask >> shift) > 1;
        pending.push_back({t.tag, t.perGroup, field, wide && field == (uint32_t(t.mask) >> shift), 0});
    }
    for (Pending& p : pending)
        if (p.byLength && !ReadVarint(r, at, end, p.length)) return error = "bad length varint", false;
    for (const Pending& p : pending) {
        std::vector<uint32_t>& values = e.tags[p.tag];
        if (p.byLength) {
            // The values are bounded by `stop`, not `end`, so a varint that runs over into the
            // next tag's bytes is reported.
            const uint32_t stop = at + p.length;
            if (stop > end) return error = "tag bytes past entry", false;
            while (at < stop) {
                uint32_t v;
                if (!ReadVarint(r, at, stop, v)) return error = "bad value varint", false;
                values.push_back(v);
            }
        } else {
            for (uint32_t k = 0; k < p.groups * p.perGroup; ++k) {
                uint32_t v;
                if (!ReadVarint(r, at, end, v)) return error = "bad value varint", false;
                values.push_back(v);
            }
        }
    }
    // Leftover bytes mean that the layout and the control bytes disagree with the data. The last
    // entry ends at IDXT, so padding between the two is an error as well.
    if (at != end) return error = "entry does not end at the next offset", false;
    e.size = end - e.offset;
    return true;
}

// Reads the index whose primary record is records[primary].
inline ReadIndex ReadIndexRecords(const std::vector<Bytes>& records, uint32_t primary) {
    ReadIndex x;
    // The comma expression used throughout sets the error and then returns x, with what has been
    // read up to this point.
    if (primary >= records.size()) return x.error = "no primary", x;
    const Bytes& p = records[primary];
    x.primarySize = uint32_t(p.size());
    // With 192 bytes present, the header reads below can't fall back to the 0 that Read32 gives
    // past the end.
    if (p.size() < 192 || std::string(p.begin(), p.begin() + 4) != "INDX") return x.error = "no INDX", x;
    x.headerLength = Read32(p, 4);
    x.type = Read32(p, 8);
    // Word 12 tells the two kinds of record apart: 0 in a primary record, 1 in a data record.
    if (Read32(p, 12) != 0 || Read32(p, 16) != 2) return x.error = "primary words 12/16", x;
    x.idxtOffset = Read32(p, 20);
    x.dataRecordCount = Read32(p, 24);
    x.codePage = Read32(p, 28);
    x.language = Read32(p, 32);
    x.totalEntries = Read32(p, 36);
    x.ordtOffset = Read32(p, 40);
    x.ligtOffset = Read32(p, 44);
    x.ligtCount = Read32(p, 48);
    x.stringRecordCount = Read32(p, 52);
    x.spellRecordCount = Read32(p, 56);
    x.exact = Read32(p, 160);
    x.oneByteKeys = Read32(p, 164);
    x.characterCount = Read32(p, 168);
    x.rankOffset = Read32(p, 172);
    x.characterOffset = Read32(p, 176);
    if (x.ordtOffset != 0) {
        // 260 is the 4-byte label plus 256 weights.
        if (x.ordtOffset + 260 > p.size() || std::string(p.begin() + x.ordtOffset, p.begin() + x.ordtOffset + 4) != "ORDT")
            return x.error = "weight ORDT", x;
        x.weights.assign(p.begin() + x.ordtOffset + 4, p.begin() + x.ordtOffset + 260);
    }
    if (x.ligtOffset != 0) {
        if (x.ligtOffset + 4 + 4 * x.ligtCount > p.size() ||
            std::string(p.begin() + x.ligtOffset, p.begin() + x.ligtOffset + 4) != "LIGT")
            return x.error = "LIGT", x;
        for (uint32_t k = 0; k < x.ligtCount; ++k) {
            const uint32_t at = x.ligtOffset + 4 + 4 * k;
            x.ligatures.push_back({p[at], p[at + 1], p[at + 2], p[at + 3]});
        }
    }
    if (x.rankOffset != 0 || x.characterOffset != 0) {
        // Ranks are as wide as key units, one or two bytes, while characters take two bytes in
        // both cases.
        const uint32_t rankWidth = x.oneByteKeys ? 1 : 2;
        if (x.rankOffset + 4 + rankWidth * x.characterCount > p.size() ||
            x.characterOffset + 4 + 2 * x.characterCount > p.size() ||
            std::string(p.begin() + x.rankOffset, p.begin() + x.rankOffset + 4) != "ORDT" ||
            std::string(p.begin() + x.characterOffset, p.begin() + x.characterOffset + 4) != "ORDT")
            return x.error = "character ORDT", x;
        for (uint32_t k = 0; k < x.characterCount; ++k) {
            x.ranks.push_back(rankWidth == 1 ? p[x.rankOffset + 4 + k] : Read16(p, x.rankOffset + 4 + 2 * k));
            x.characters.push_back(Read16(p, x.characterOffset + 4 + 2 * k));
        }
    }
    // SPL1 at 60, SPL2 at 64, SPL4 at 68, SPL5 at 72, SPL3 at 76, SPL6 at 80.
    const uint32_t splWords[6] = {60, 64, 76, 68, 72, 80};
    x.ruleTextLength = Read32(p, 84);
    x.firstClass = Read32(p, 88);
    x.lastClass = Read32(p, 92);
    x.boundary = Read32(p, 96);
    // Eleven signed words at 100 to 140, just before the last parameter at 144.
    for (uint32_t k = 0; k < 11; ++k) x.scores[k] = int32_t(Read32(p, 100 + 4 * k));
    x.lastParameter = Read32(p, 144);
    for (uint32_t k = 0; k < 6; ++k) {
        const uint32_t at = Read32(p, splWords[k]);
        x.splOffsets[k] = at;
        if (at == 0) continue;
        // Here k is the SPL number less one, so k == 2 is SPL3, whose size comes from the header;
        // SPL6 has 512 bytes and the others 256.
        const uint32_t size = k == 2 ? x.ruleTextLength : k == 5 ? 512 : 256;
        const std::string label = "SPL" + std::to_string(k + 1);
        if (at % 4 != 0 || at + 4 + size > p.size() || std::string(p.begin() + at, p.begin() + at + 4) != label)
            return x.error = label, x;
        x.spl[k].assign(p.begin() + at + 4, p.begin() + at + 4 + size);
    }
    x.nameOffset = Read32(p, 180);
    x.nameLength = Read32(p, 184);
    if (x.nameOffset + x.nameLength > p.size()) return x.error = "name past record", x;
    x.name.assign(p.begin() + x.nameOffset, p.begin() + x.nameOffset + x.nameLength);
    // The tag table, or the first primary entry of a type 3 index, starts right after the name
    // with no alignment: a five-byte name puts it at 197.
    uint32_t at = 192 + x.nameLength;
    if (x.type != 3) {
        x.tagxOffset = at;
        if (std::string(p.begin() + at, p.begin() + at + 4) != "TAGX") return x.error = "no TAGX", x;
        // The length includes the 12 bytes before the rows, so one tag row and one end row make 12
        // + 2 * 4 = 20.
        const uint32_t length = Read32(p, at + 4);
        x.controlByteCount = Read32(p, at + 8);
        for (uint32_t k = at + 12; k + 4 <= at + length; k += 4) x.tags.push_back({p[k], p[k + 1], p[k + 2], p[k + 3]});
        // Entries start at the next multiple of four: 197 + 20 = 217 becomes 220.
        at = (at + length + 3) & ~3u;
    }
    // Primary entries.
    for (uint32_t i = 0; i < x.dataRecordCount; ++i) {
        ReadIndex::PrimaryEntry pe;
        uint32_t keyLength;
        // Type 3 keys can be longer than 255 bytes, so their length takes two bytes instead of
        // one.
        if (x.type == 3) {
            keyLength = Read16(p, at);
            at += 2;
        } else {
            keyLength = p[at++];
        }
        if (at + keyLength + 2 > x.idxtOffset) return x.error = "primary entry past IDXT", x;
        pe.key.assign(p.begin() + at, p.begin() + at + keyLength);
        at += keyLength;
        pe.count = Read16(p, at);
        at += 2;
        x.primaryEntries.push_back(pe);
    }
    // The walk by key lengths has to arrive exactly at the offset the header gives; padding is not
    // accepted here.
    if (at != x.idxtOffset) return x.error = "primary IDXT not after its entries", x;
    if (std::string(p.begin() + at, p.begin() + at + 4) != "IDXT") return x.error = "no primary IDXT", x;
    // Kept for tests to look at; the entries above were found by their lengths, not through these
    // offsets.
    for (uint32_t i = 0; i < x.dataRecordCount; ++i) x.primaryIdxt.push_back(Read16(p, at + 4 + 2 * i));
    // Data records.
    uint32_t next = primary + 1;
    // `next` goes on counting after this loop, because the string records follow the last data
    // record.
    for (uint32_t i = 0; i < x.dataRecordCount; ++i, ++next) {
        if (next >= records.size()) return x.error = "missing data record", x;
        const Bytes& r = records[next];
        ReadDataRecord d;
        d.size = uint32_t(r.size());
        if (r.size() < 192 || std::string(r.begin(), r.begin() + 4) != "INDX") return x.error = "data no INDX", x;
        d.headerLength = Read32(r, 4);
        d.type = Read32(r, 8);
        // Words 28 and 32, code page and language in the primary record, are all ones in a data
        // record.
        if (Read32(r, 12) != 1 || Read32(r, 28) != 0xFFFFFFFFu || Read32(r, 32) != 0xFFFFFFFFu)
            return x.error = "data header words", x;
        d.idxtOffset = Read32(r, 20);
        d.count = Read32(r, 24);
        if (d.idxtOffset + 4 + 2 * d.count > r.size() ||
            std::string(r.begin() + d.idxtOffset, r.begin() + d.idxtOffset + 4) != "IDXT")
            return x.error = "data IDXT", x;
        for (uint32_t k = 0; k < d.count; ++k) d.idxt.push_back(Read16(r, d.idxtOffset + 4 + 2 * k));
        for (uint32_t k = 0; k < d.count; ++k) {
            const uint32_t start = d.idxt[k], end = k + 1 < d.count ? d.idxt[k + 1] : d.idxtOffset;
            // Offsets have to rise strictly and stay before IDXT. This guarantees ReadTaggedEntry
            // a non-empty range inside the record.
            if (start >= end || end > d.idxtOffset) return x.error = "entry offsets", x;
            ReadEntry e;
            if (x.type == 3) {
                // A plain entry is a 16-bit length and the key, and has to fill its range exactly.
                const uint32_t n = Read16(r, start);
                if (start + 2 + n != end) return x.error = "plain entry size", x;
                e.key.assign(r.begin() + start + 2, r.begin() + end);
                e.offset = start;
                e.size = end - start;
            } else if (!ReadTaggedEntry(r, start, end, x, e, x.error)) {
                return x;
            }
            d.entries.push_back(std::move(e));
        }
        x.data.push_back(std::move(d));
    }
    // String records have no header to check and are taken whole.
    for (uint32_t i = 0; i < x.stringRecordCount; ++i, ++next) {
        if (next >= records.size()) return x.error = "missing string record", x;
        x.strings.push_back(records[next]);
    }
    return x;
}

// The spell-check sub-index written after the index whose primary record is
// records[primary] (read as x); an error when there is none.
inline ReadIndex ReadSpellIndexRecords(const std::vector<Bytes>& records, uint32_t primary, const ReadIndex& x) {
    if (x.spellRecordCount == 0) {
        ReadIndex none;
        none.error = "no spell-check sub-index";
        return none;
    }
    // Skips the main index's primary, data and string records: with primary 0, two data records
    // and one string record, the sub-index starts at record 3.
    const uint32_t first = primary + 1 + x.dataRecordCount + x.stringRecordCount;
    ReadIndex sub = ReadIndexRecords(records, first);
    // The sub-index's own primary record counts too, hence the 1.
    if (sub.error.empty() && 1 + sub.dataRecordCount + sub.stringRecordCount != x.spellRecordCount)
        sub.error = "sub-index record count differs from header 56";
    return sub;
}

}  // namespace bookdbtest
