/*
 * Checks core::EncodeVarint and core::DecodeVarint against fixed byte strings: seven bits to a
 * byte, the high group first, and the 0x80 bit set on the last byte alone. One table is run in
 * both directions, so encoder and decoder are held to the same form. The other tests cover too
 * little output room and input without a stop bit.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/Varint.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(uint32_t value, size_t room = 5) {
    uint8_t out[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const size_t n = core::EncodeVarint(value, out, room);
    return Bytes(out, out + n);
}

TEST(Varint, ForwardFormPutsTheHighGroupFirst) {
    struct Case {
        uint32_t value;
        Bytes bytes;
    };
    // 300 is 2 * 128 + 44, so its bytes are 2 and 44 | 0x80 = 0xAC.
    const Case cases[] = {
        {0, {0x80}},
        {127, {0xFF}},
        {128, {0x01, 0x80}},
        {300, {0x02, 0xAC}},
        {0x3FFF, {0x7F, 0xFF}},
        {0x4000, {0x01, 0x00, 0x80}},
        {1u << 21, {0x01, 0x00, 0x00, 0x80}},
        {0x0FFFFFFF, {0x7F, 0x7F, 0x7F, 0xFF}},
        {0x10000000, {0x01, 0x00, 0x00, 0x00, 0x80}},
        {0xFFFFFFFF, {0x0F, 0x7F, 0x7F, 0x7F, 0xFF}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.value), c.bytes) << c.value;
        // Starts at 1 so that the case of 0 passes only if the decoder stores its result.
        uint32_t value = 1;
        EXPECT_EQ(core::DecodeVarint(c.bytes.data(), c.bytes.size(), value), c.bytes.size()) << c.value;
        EXPECT_EQ(value, c.value);
    }
}

TEST(Varint, EncodeWritesNothingWithoutRoom) {
    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    // 0x4000 takes three bytes: with room for two the result is 0 and the 0xEE fill must survive.
    EXPECT_EQ(core::EncodeVarint(0x4000, out, 2), 0u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[1], 0xEE);
    EXPECT_EQ(core::EncodeVarint(0x4000, out, 3), 3u);
    EXPECT_EQ(core::EncodeVarint(0, out, 0), 0u);
}

TEST(Varint, DecodeStopsAtTheStopBitOrTheLimit) {
    uint32_t value = 99;
    EXPECT_EQ(core::DecodeVarint(nullptr, 0, value), 0u);
    EXPECT_EQ(value, 0u);

    const Bytes two = {0x02, 0xAC, 0x81};  // a second number follows
    EXPECT_EQ(core::DecodeVarint(two.data(), two.size(), value), 2u);
    EXPECT_EQ(value, 300u);

    // No stop bit within the bytes given: all of them, with what was gathered.
    const Bytes open = {0x01, 0x02};
    // 1 * 128 + 2 = 0x82.
    EXPECT_EQ(core::DecodeVarint(open.data(), open.size(), value), 2u);
    EXPECT_EQ(value, 0x82u);

    // Never more than eight bytes.
    const Bytes endless(12, 0x00);
    EXPECT_EQ(core::DecodeVarint(endless.data(), endless.size(), value), 8u);
}

}  // namespace
