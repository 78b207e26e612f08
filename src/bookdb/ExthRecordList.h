#pragma once
// ExthRecordList: the EXTH metadata records of a book (a 32-bit type and
// raw bytes each), kept in the order in which each was first set. The build
// adds metadata, several records of a type where it wants them; the book
// writer adds its own records and serializes the list into record 0.

#include <cstdint>
#include <vector>

#include "core/String.h"

namespace bookdb {

class ExthRecordList {
public:
    struct Record {
        uint32_t type = 0;
        core::String data;  // raw bytes, code page 20105
    };

    // With `several` false, the first record of the type takes the new data
    // and any further records of the type are removed (the last record moves
    // into each gap); without such a record, or with `several` true, the
    // record is appended. Answers the stored record.
    const Record& Set(uint32_t type, const core::String& data, bool several);
    const Record& SetBytes(uint32_t type, const void* bytes, uint32_t n, bool several);
    // The 4 big-endian bytes of value; never several.
    const Record& SetUint32(uint32_t type, uint32_t value);

    // "EXTH", the block length (a multiple of 4), the count, then each record
    // as type, data length + 8 and the data, zero-padded. Empty for an empty
    // list.
    std::vector<uint8_t> Serialize() const;

    bool IsEmpty() const { return records_.empty(); }
    uint32_t Count() const { return uint32_t(records_.size()); }
    const Record& At(uint32_t i) const { return records_[i]; }

private:
    std::vector<Record> records_;
};

// The database name of the Palm header (32 bytes with the terminating
// zero). Up to format version 2 the source's bytes are copied; later
// versions keep Latin letters and digits ('_', '.', '-' too), write spaces
// as '_', strip accents, stand a letter in for characters above U+0100, drop
// the rest and shorten to 27 characters (first 12, '-', last 14). Answers
// whether the name differs from the source.
bool MakeDatabaseName(char (&destination)[32], const core::String& source, uint32_t formatVersion);

}  // namespace bookdb
