#include "codecs/packbits.h"

void decodePackBits(const uint8_t*, int32_t, uint8_t*, int32_t) {}
