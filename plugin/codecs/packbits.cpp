#include "codecs/packbits.h"

#include "codecs/bit_io.h"

#include <cstring>

namespace {

using bitio::load64;
using bitio::skipBytes;
using bitio::store64;

// A run's header byte is a signed count: 0 to 127 a literal, -1 to -127 a repeat, -128 nothing.
inline int headerCount(uint8_t b) { return b < 128 ? b : b - 256; }

// Any run fits within these margins, so the fast loop needs no per-run checks of its own.
constexpr int32_t maxRun = 128;
constexpr int32_t outputMargin = maxRun + 32;
constexpr int32_t inputMargin = maxRun + 16;

} // namespace

// Noisy images are mostly short runs. While far from both ends, a run of up to 16 bytes is
// written with one or two 8-byte stores, which may also overwrite up to 8 bytes after the run.
// Those bytes are the next runs' place; what they held before the call is kept in `ahead`
// (the true contents of the 8 bytes at `out`) and put back when the fast loop ends, before the
// exact loop goes on. So bytes not reached stay as they were.
void decodePackBits(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen) {
    int32_t in = 0;
    int32_t out = 0;

    if (dstLen >= outputMargin && srcLen >= inputMargin) {
        uint64_t ahead = load64(dst);
        while (dstLen - out >= outputMargin && srcLen - in >= inputMargin) {
            const int n = headerCount(src[in++]);
            uint8_t* const d = dst + out;
            if (n == -128)
                continue;
            const uint32_t count =
                n >= 0 ? static_cast<uint32_t>(n + 1) : static_cast<uint32_t>(1 - n);
            if (count <= 8) {
                const uint64_t v = n >= 0 ? load64(src + in) : 0x0101010101010101u * src[in];
                store64(d, v);
                ahead = skipBytes(ahead, load64(d + 8), count);
            } else if (count <= 16) {
                const uint64_t next = load64(d + 8), after = load64(d + 16);
                if (n >= 0) {
                    store64(d, load64(src + in));
                    store64(d + 8, load64(src + in + 8));
                } else {
                    const uint64_t v = 0x0101010101010101u * src[in];
                    store64(d, v);
                    store64(d + 8, v);
                }
                ahead = skipBytes(next, after, count - 8);
            } else {
                if (n == 127)
                    std::memcpy(d, src + in, maxRun); // the usual literal of noisy data
                else if (n >= 0)
                    std::memcpy(d, src + in, count);
                else
                    std::memset(d, src[in], count);
                ahead = load64(d + count);
            }
            in += n >= 0 ? static_cast<int32_t>(count) : 1;
            out += static_cast<int32_t>(count);
        }
        store64(dst + out, ahead);
    }

    while (out < dstLen && in < srcLen) {
        const int n = headerCount(src[in++]);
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
