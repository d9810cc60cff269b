/*
 * Reverses bits eight bytes at a time, then singly: 19 bytes take two words, three bytes.
 */
#include "codecs/fill_order.h"

#include "codecs/bit_io.h"

void reverseBitOrder(uint8_t* data, int64_t length) {
    int64_t i = 0;
    for (; length - i >= 8; i += 8)
        bitio::store64(data + i, fillorder::reverseBitsInBytes(bitio::load64(data + i)));
    for (; i < length; ++i)
        data[i] = fillorder::reverseBits(data[i]);
}
