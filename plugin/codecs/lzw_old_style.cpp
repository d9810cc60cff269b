#include "codecs/lzw_old_style.h"

#include "codecs/lzw.h"

namespace {

// The code values and widths are those of the current form.
constexpr int clearCode = lzwClearCode;
constexpr int endCode = lzwEndCode;
constexpr int firstEntry = lzwFirstEntry;
constexpr int tableSize = lzwTableSize;
constexpr int minCodeWidth = lzwMinCodeWidth;
constexpr int maxCodeWidth = lzwMaxCodeWidth;

// LSB-first codes: each byte enters the buffer above the bits already there.
struct LsbCodes {
    const uint8_t* input;
    int64_t length;
    int64_t next = 0;
    uint32_t bits = 0;
    int count = 0;

    bool read(int width, int& code) {
        while (count < width) {
            if (next >= length)
                return false;
            bits |= uint32_t{input[next++]} << count;
            count += 8;
        }
        code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        count -= width;
        return true;
    }
};

} // namespace

bool isOldStyleLzw(const uint8_t* src, int32_t srcLen) {
    return srcLen >= 2 && src[0] == 0 && (src[1] & 1) != 0;
}

// Strings are kept as prefix links and written back to front; old files are small and rare, so
// plain code serves.
bool decodeOldStyleLzw(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen) {
    if (dstLen <= 0)
        return true; // nothing is expected, so nothing is read
    int16_t prefix[tableSize];
    uint8_t last[tableSize];
    uint8_t first[tableSize];
    uint16_t length[tableSize];
    for (int code = 0; code < 256; ++code) {
        prefix[code] = -1;
        last[code] = first[code] = static_cast<uint8_t>(code);
        length[code] = 1;
    }

    LsbCodes codes{src, srcLen > 0 ? srcLen : 0};
    int32_t left = dstLen;
    int width = minCodeWidth;
    int nextCode = firstEntry;
    int previous = -1; // none right after a clear code
    for (;;) {
        int code = 0;
        if (!codes.read(width, code))
            return false;
        if (code == clearCode) {
            width = minCodeWidth;
            nextCode = firstEntry;
            previous = -1;
            continue;
        }
        if (code == endCode)
            return true;
        if (previous < 0) {
            if (code > endCode)
                return false;
            *dst++ = static_cast<uint8_t>(code);
            if (--left == 0)
                return true;
            previous = code;
            continue;
        }
        if (code > nextCode)
            return false;
        // Entry nextCode: the previous string and the first byte of this one. A full table
        // takes no more entries; 12-bit codes cannot name them.
        if (nextCode < tableSize) {
            prefix[nextCode] = static_cast<int16_t>(previous);
            last[nextCode] = code < nextCode ? first[code] : first[previous];
            first[nextCode] = first[previous];
            length[nextCode] = static_cast<uint16_t>(length[previous] + 1);
            // The old form widens once the next entry needs the wider code, one entry later
            // than the current form.
            if (++nextCode == (1 << width) && width < maxCodeWidth)
                ++width;
        }
        // The string's first bytes when the output ends inside it.
        const int32_t n = length[code] < left ? length[code] : left;
        int at = code;
        for (int32_t skip = length[code] - n; skip > 0; --skip)
            at = prefix[at];
        for (int32_t i = n - 1; i >= 0; --i) {
            dst[i] = last[at];
            at = prefix[at];
        }
        dst += n;
        left -= n;
        if (left == 0)
            return true;
        previous = code;
    }
}
