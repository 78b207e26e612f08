// Checks of Huffman-dictionary text records. Without the decoder no record
// can be verified, so a book that asks for this compression is refused
// rather than written unchecked.

#include "bookdb/BookWriter.h"

namespace bookdb {

bool BookWriter::VerifyHuffdicRecords(RecordStore&, uint32_t, uint32_t, uint32_t, std::vector<uint32_t>& sizes,
                                      const uint8_t*, uint32_t) {
    sizes.clear();
    return false;
}

uint32_t BookWriter::AddDatpRecords(RecordStore&, const std::vector<uint32_t>&, uint32_t) { return 0; }

}  // namespace bookdb
