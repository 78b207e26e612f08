#pragma once
// A reader's PalmDOC decoder, written from the token table alone, so that
// the tests do not check the compressor against itself. Answers false on a
// malformed stream (a count or reference running past the data, a distance
// before the start).

#include <cstdint>
#include <vector>

namespace bookdbtest {

inline bool PalmDocDecode(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
    out.clear();
    size_t i = 0;
    while (i < n) {
        const uint8_t b = data[i++];
        if (b == 0x00 || (b >= 0x09 && b <= 0x7F)) {
            out.push_back(b);
        } else if (b <= 0x08) {
            if (i + b > n) return false;
            out.insert(out.end(), data + i, data + i + b);
            i += b;
        } else if (b <= 0xBF) {
            if (i >= n) return false;
            const uint32_t word = uint32_t(b) << 8 | data[i++];
            const uint32_t distance = (word >> 3) & 0x7FF;
            const uint32_t length = (word & 7) + 3;
            if (distance == 0 || distance > out.size()) return false;
            for (uint32_t k = 0; k < length; ++k) out.push_back(out[out.size() - distance]);
        } else {
            out.push_back(0x20);
            out.push_back(uint8_t(b ^ 0x80));
        }
    }
    return true;
}

}  // namespace bookdbtest
