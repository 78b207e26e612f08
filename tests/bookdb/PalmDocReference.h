#pragma once
// The compressor's algorithm written the slow, literal way: a linear search
// of the window from its far end for each pattern length, the pattern
// length carried over literals, escapes written as 0x01 pairs and merged into
// counts by a second pass. The fast compressor must match it byte for byte.

#include <cstdint>
#include <cstring>
#include <vector>

namespace bookdbtest {

inline std::vector<uint8_t> PalmDocReferenceCompress(const std::vector<uint8_t>& in) {
    const size_t n = in.size();
    std::vector<uint8_t> tokens;
    bool pendingSpace = false;
    auto literal = [&](uint8_t b) {
        if (pendingSpace && b >= 0x40 && b <= 0x7F) {
            tokens.push_back(b ^ 0x80);
            pendingSpace = false;
            return;
        }
        if (pendingSpace) {
            tokens.push_back(0x20);
            pendingSpace = false;
        }
        if (b == 0x20) {
            pendingSpace = true;
            return;
        }
        if ((b >= 0x01 && b <= 0x08) || b >= 0x80) tokens.push_back(0x01);
        tokens.push_back(b);
    };
    // First occurrence of the len bytes at p that starts in [from, p].
    auto find = [&](size_t from, size_t p, size_t len) {
        for (size_t q = from; q <= p; ++q)
            if (std::memcmp(&in[q], &in[p], len) == 0) return q;
        return p;
    };
    size_t p = 0;
    size_t len = 1;
    std::vector<size_t> found(12);
    while (p < n) {
        const size_t windowStart = p > 2047 ? p - 2047 : 0;
        size_t occ = p + len <= n ? find(windowStart, p, len) : p;
        found[len] = occ;
        while (occ < p && len <= 10 && p + len < n) {
            ++len;
            occ = find(occ, p, len);
            found[len] = occ;
        }
        if (len >= 4) {
            const size_t m = len - 1;
            const size_t d = p - found[m];
            if (pendingSpace) {
                tokens.push_back(0x20);
                pendingSpace = false;
            }
            const uint32_t word = uint32_t(d << 3 | (m - 3));
            tokens.push_back(uint8_t(0x80 + (word >> 8)));
            tokens.push_back(uint8_t(word));
            p += m;
            len = 2;
        } else {
            literal(in[p]);
            ++p;
        }
    }
    if (pendingSpace) tokens.push_back(0x20);

    std::vector<uint8_t> out;
    for (size_t i = 0; i < tokens.size();) {
        if (tokens[i] >= 0x80 && tokens[i] <= 0xBF) {
            out.push_back(tokens[i]);
            out.push_back(tokens[i + 1]);
            i += 2;
        } else if (tokens[i] == 0x01) {
            const size_t countAt = out.size();
            out.push_back(0);
            while (i < tokens.size() && tokens[i] == 0x01 && out[countAt] < 8) {
                out.push_back(tokens[i + 1]);
                ++out[countAt];
                i += 2;
            }
        } else {
            out.push_back(tokens[i++]);
        }
    }
    return out;
}

}  // namespace bookdbtest
