#include "codecs/packbits.h"

#include <cstring>

void decodePackBits(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen) {
    int32_t in = 0;
    int32_t out = 0;
    while (out < dstLen && in < srcLen) {
        const int n = static_cast<int8_t>(src[in++]);
        const int32_t room = dstLen - out;
        if (n >= 0) {
            // A literal cut short by the end of the input still delivers the bytes present.
            const int32_t available = srcLen - in;
            int32_t count = n + 1;
            if (count > room)
                count = room;
            if (count > available)
                count = available;
            std::memcpy(dst + out, src + in, static_cast<size_t>(count));
            in += count;
            out += count;
        } else if (n != -128) {
            if (in >= srcLen)
                return;
            int32_t count = 1 - n;
            if (count > room)
                count = room;
            std::memset(dst + out, src[in++], static_cast<size_t>(count));
            out += count;
        }
    }
}
