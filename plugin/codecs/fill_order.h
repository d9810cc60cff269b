// FillOrder 2: the bits of every byte stored from bit 0 up. Reversing each byte's bits turns such
// a strip into the MSB-first form every decoder reads.
#pragma once

#include <cstdint>

namespace fillorder {

// Each of the eight bytes of v with its bits reversed, the bytes left in place.
constexpr uint64_t reverseBitsInBytes(uint64_t v) {
    v = ((v >> 1) & 0x5555555555555555u) | ((v & 0x5555555555555555u) << 1);
    v = ((v >> 2) & 0x3333333333333333u) | ((v & 0x3333333333333333u) << 2);
    return ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((v & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

constexpr uint8_t reverseBits(uint8_t b) { return static_cast<uint8_t>(reverseBitsInBytes(b)); }

} // namespace fillorder

// Reverses the bits of each of the length bytes at data in place (nothing when length <= 0).
void reverseBitOrder(uint8_t* data, int64_t length);
