#include "codecs/modified_huffman.h"

bool decodeModifiedHuffman(const uint8_t*, int32_t, uint8_t*, int64_t, int16_t, int16_t) {
    return false;
}
