/*
 * Splits a database file into header fields and one byte vector per record, and breaks a record 0
 * into its fixed fields, tagged entries and title. A test loads the file first and then hands the
 * bytes of the record to the second parser. Both stop at the first broken layout rule, leave its
 * reason in problem and return false, while fields read up to then stay set. They append to their
 * vectors without clearing them, so an object serves for one call.
 */
#pragma once
// A small reader of book database files for the tests, written from the
// file layout alone: the 78-byte header, the record list, record 0 and its
// EXTH block. It shares no code with the writer, so a mistake in one is not
// hidden by the same mistake in the other.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace booktest {

// High byte first: 01 02 gives 258. Access goes through at(), so an offset past the end throws
// std::out_of_range instead of reading stray memory.
inline uint32_t Be16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b.at(at)) << 8 | b.at(at + 1); }
inline uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

struct ExthEntry {
    uint32_t type;
    std::vector<uint8_t> data;
};

struct BookFile {
    std::vector<uint8_t> bytes;
    std::string name;
    std::string type, creator;
    uint32_t creationDate = 0, modificationDate = 0, uniqueIdSeed = 0;
    std::vector<uint32_t> offsets, uniqueIds;
    std::vector<std::vector<uint8_t>> records;
    std::string problem;  // empty when the layout is sound

    bool Load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return Fail("cannot open");
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        // 80 is the 78-byte header plus the two zero bytes that follow an empty record list. It
        // also covers the fixed header reads below.
        if (bytes.size() < 80) return Fail("shorter than an empty database");
        // The name field is 32 bytes wide and ends at its first zero byte, or at the full width if
        // it has none.
        name.assign(reinterpret_cast<const char*>(bytes.data()), strnlen(reinterpret_cast<const char*>(bytes.data()), 32));
        creationDate = Be32(bytes, 36);
        modificationDate = Be32(bytes, 40);
        type.assign(reinterpret_cast<const char*>(bytes.data()) + 60, 4);
        creator.assign(reinterpret_cast<const char*>(bytes.data()) + 64, 4);
        uniqueIdSeed = Be32(bytes, 68);
        if (Be32(bytes, 72) != 0) return Fail("next record list not 0");
        const uint32_t n = Be16(bytes, 76);
        // Eight bytes per list entry and a gap of two: three records give 78 + 24 + 2 = 104, where
        // the first record must start.
        const size_t dataStart = 78 + 8 * size_t(n) + 2;
        if (bytes.size() < dataStart) return Fail("record list past the end");
        if (bytes[dataStart - 2] != 0 || bytes[dataStart - 1] != 0) return Fail("gap not zero");
        for (uint32_t i = 0; i < n; ++i) {
            // An entry is a four-byte offset, one attribute byte and a three-byte unique id.
            offsets.push_back(Be32(bytes, 78 + 8 * i));
            if (bytes[78 + 8 * i + 4] != 0) return Fail("record attributes not 0");
            uniqueIds.push_back(uint32_t(bytes[78 + 8 * i + 5]) << 16 | uint32_t(bytes[78 + 8 * i + 6]) << 8 |
                                bytes[78 + 8 * i + 7]);
        }
        for (uint32_t i = 0; i < n; ++i) {
            // Records store no length: each runs up to the start of the next, and the last to the
            // end of the file. Equal neighbouring offsets pass as an empty record.
            const size_t end = i + 1 < n ? offsets[i + 1] : bytes.size();
            const size_t expectedStart = i == 0 ? dataStart : offsets[i - 1];
            if (i == 0 && offsets[0] != dataStart) return Fail("first record not right after the list");
            // Must come before the copy below, as the iterators are valid only for an ordered
            // range inside the file.
            if (offsets[i] < expectedStart || offsets[i] > end || end > bytes.size()) return Fail("bad offsets");
            records.emplace_back(bytes.begin() + offsets[i], bytes.begin() + end);
        }
        return true;
    }

    bool Fail(const char* what) {
        problem = what;
        return false;
    }
};

// Record 0 as the reader of a device sees it.
struct RecordZero {
    uint32_t compression = 0, textLength = 0, textRecordCount = 0, textRecordSize = 0;
    uint32_t headerLength = 0, bookType = 0, codePage = 0, documentId = 0, version = 0;
    uint32_t firstAfterText = 0, titleOffset = 0, titleLength = 0, language = 0;
    uint32_t firstImage = 0, flags = 0, fdst = 0, sectionCount = 0, fcis = 0, fcisCount = 0, flis = 0, flisCount = 0;
    uint32_t groupFirst = 0, groupCount = 0, extraFlags = 0;
    std::string title;
    std::vector<ExthEntry> exth;
    std::string problem;

    bool Parse(const std::vector<uint8_t>& r) {
        // 248 fixed bytes and 8192 closing zeros are the least a record can have, so the fixed
        // reads below stay in range.
        if (r.size() < 248 + 8192) return Fail("too short");
        compression = Be16(r, 0);
        textLength = Be32(r, 4);
        textRecordCount = Be16(r, 8);
        textRecordSize = Be16(r, 10);
        if (std::memcmp(r.data() + 16, "RUXA", 4) != 0) return Fail("no RUXA");
        headerLength = Be32(r, 20);
        bookType = Be32(r, 24);
        codePage = Be32(r, 28);
        documentId = Be32(r, 32);
        version = Be32(r, 36);
        // The version is stored twice, at 36 and at 104, and both must agree.
        if (Be32(r, 104) != version) return Fail("second version differs");
        firstAfterText = Be32(r, 80);
        titleOffset = Be32(r, 84);
        titleLength = Be32(r, 88);
        language = Be32(r, 92);
        firstImage = Be32(r, 108);
        flags = Be32(r, 128);
        fdst = Be32(r, 192);
        sectionCount = Be32(r, 196);
        fcis = Be32(r, 200);
        fcisCount = Be32(r, 204);
        flis = Be32(r, 208);
        flisCount = Be32(r, 212);
        groupFirst = Be32(r, 224);
        groupCount = Be32(r, 228);
        extraFlags = Be32(r, 240);
        size_t at = 248;
        // Bit 0x40 of the flags announces the EXTH block. Without it the title follows the fixed
        // part directly, at 248.
        if (flags & 0x40) {
            if (std::memcmp(r.data() + at, "EXTH", 4) != 0) return Fail("no EXTH");
            const uint32_t length = Be32(r, at + 4);
            const uint32_t count = Be32(r, at + 8);
            if (length % 4 != 0) return Fail("EXTH length not a multiple of 4");
            size_t p = at + 12;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t size = Be32(r, p + 4);
                // The stored size includes the eight bytes of type and size, so a size of 12
                // carries four bytes of data.
                exth.push_back({Be32(r, p), std::vector<uint8_t>(r.begin() + p + 8, r.begin() + p + size)});
                p += size;
            }
            // The block length takes in its 12-byte head and the padding. A single entry of size
            // 13 ends at 25, so the length is 28 with three zero bytes.
            if (p > at + length || at + length - p > 3) return Fail("EXTH length does not match its records");
            for (size_t z = p; z < at + length; ++z)
                if (r[z] != 0) return Fail("EXTH padding not zero");
            at += length;
        }
        // The title offset counts from the start of the record, and by now at has moved past the
        // EXTH block if there is one.
        if (titleOffset != at) return Fail("title not after the EXTH block");
        title.assign(r.begin() + at, r.begin() + at + titleLength);
        const size_t zerosFrom = at + titleLength;
        const size_t padding = r.size() - 8192 - zerosFrom;
        // At least two zeros follow the title, and title and padding together fill whole groups of
        // four. A title of 5 bytes can take 3 zeros, while one of 7 needs at least 5, since 1
        // would be too few.
        if (padding < 2 || (titleLength + padding) % 4 != 0) return Fail("bad title padding");
        // Covers the title padding and the 8192 closing bytes in one pass.
        for (size_t z = zerosFrom; z < r.size(); ++z)
            if (r[z] != 0) return Fail("tail not zero");
        return true;
    }

    // Gives the first entry of that type, or null if there is none. Later entries of a repeated
    // type are reached only through exth, which also owns the result.
    const ExthEntry* Find(uint32_t type) const {
        for (const ExthEntry& e : exth)
            if (e.type == type) return &e;
        return nullptr;
    }

    bool Fail(const char* what) {
        problem = what;
        return false;
    }
};

}  // namespace booktest
