// The trailing entries appended to every text record while the book is
// assembled. The multibyte entry completes a UTF-8 character cut at the
// record's end; the restart, break and index-span entries follow it, in that
// order, once their writers are in place.

#include "bookdb/BookWriter.h"

namespace bookdb {

bool BookWriter::BuildTrailingEntries(const uint8_t* text, uint32_t length, uint32_t start, uint32_t end,
                                      TrailingState& state, uint8_t* buffer, uint32_t space, uint32_t& written) {
    (void)state;
    written = 0;
    if (extraDataFlags_ & kExtraMultibyte) {
        uint32_t copied = 0;
        while (end + copied < length && (text[end + copied] & 0xC0) == 0x80) {
            if (copied + 1 >= space) return false;
            buffer[copied] = text[end + copied];
            ++copied;
        }
        uint32_t leading = 0;
        while (start + leading < length && start + leading < end && (text[start + leading] & 0xC0) == 0x80)
            ++leading;
        buffer[copied] = uint8_t((leading << 4) | copied);
        written = copied + 1;
    }
    // Entries whose writers are missing would leave record 0 promising
    // bytes that are not there: refuse instead.
    return (extraDataFlags_ & (kExtraRestart | kExtraBreaks | kExtraIndexSpans)) == 0;
}

}  // namespace bookdb
