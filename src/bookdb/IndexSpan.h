#pragma once
// A stretch of the text that an index entry covers.

#include <cstdint>

namespace bookdb {

// A range of the text that belongs to an index entry, for the trailing
// entries of the text records. index is an index number, -2 the navigation
// index, -3 the NCX index; after the index phase it holds the record of the
// index's primary record and entry the entry's position in key order.
struct IndexSpan {
    int32_t start = 0;
    int32_t length = 0;
    int32_t index = 0;
    int32_t entry = 0;
};

}  // namespace bookdb
