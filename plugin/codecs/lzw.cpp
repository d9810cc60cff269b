#include "codecs/lzw.h"

bool decodeLzw(const uint8_t*, int32_t, uint8_t*, int32_t) { return false; }
void encodeLzw(const uint8_t*, int32_t, uint8_t*, int32_t* outLen) { *outLen = 0; }
