// Plain decoders for comparison with the plug-in's: one bit, one byte, one table link at a time,
// with no wide loads or stores, so that they are easy to check by reading.
#pragma once

#include "codecs/modified_huffman.h"

#include <cstdint>
#include <cstring>

namespace codectest {

// Decodes codes of 9 to 12 bits, top bit first, into a table of prefix links. Returns true once
// dst is full or the end code 257 arrives, even if dst is then only partly written, and false when
// the input runs out first or a code is not yet defined.
inline bool referenceLzw(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen) {
    if (dstLen <= 0)
        return true;
    int prefix[4096];
    uint8_t suffix[4096];
    uint8_t stack[4096];
    int64_t bit = 0;
    int width = 9;
    int nextCode = 258;
    int32_t left = dstLen;
    auto read = [&](int& code) {
        // Tests the byte holding the code's last bit, so nothing is consumed on failure: 9 bits
        // from bit 0 need byte 1, and a one-byte input is refused.
        if (((bit + width - 1) >> 3) >= srcLen)
            return false;
        code = 0;
        for (int i = 0; i < width; ++i, ++bit)
            code = code << 1 | ((src[bit >> 3] >> (7 - (bit & 7))) & 1);
        return true;
    };
    auto put = [&](uint8_t b) {
        *dst++ = b;
        return --left == 0;
    };
    for (;;) {
        // Entries from 258 up keep their old links after a clear; they cannot be reached, because
        // a code above nextCode is refused.
        for (int c = 0; c < 256; ++c) {
            prefix[c] = -1;
            suffix[c] = static_cast<uint8_t>(c);
        }
        nextCode = 258;
        width = 9;
        int code = 0;
        // Skips repeated clear codes. The first code after them has no previous string, so it must
        // be a single byte or the end code.
        do {
            if (!read(code))
                return false;
        } while (code == 256);
        if (code == 257)
            return true;
        if (code > 257)
            return false;
        if (put(static_cast<uint8_t>(code)))
            return true;
        int previous = code;
        uint8_t firstByte = static_cast<uint8_t>(code);
        for (;;) {
            if (!read(code))
                return false;
            if (code == 256)
                break;
            if (code == 257)
                return true;
            if (code > nextCode)
                return false;
            int depth = 0;
            int c = code;
            // The code may name the entry about to be added: the previous string plus its own
            // first byte. Codes 65, 258 give 65, then 65 65. That byte goes on the stack first
            // because the stack is emptied in reverse.
            if (code == nextCode) {
                stack[depth++] = firstByte;
                c = previous;
            }
            // Each link leads to a lower code, so at most the 3838 entries from 258 to 4095 are
            // visited and the stack cannot overflow.
            while (c >= 256) {
                stack[depth++] = suffix[c];
                c = prefix[c];
            }
            if (put(static_cast<uint8_t>(c)))
                return true;
            while (depth > 0)
                if (put(stack[--depth]))
                    return true;
            firstByte = static_cast<uint8_t>(c);
            if (nextCode < 4096) {
                prefix[nextCode] = previous;
                suffix[nextCode] = firstByte;
                // Widens one code early: after entry 510 is stored, 510 + 2 is 512 and the next
                // code is read with 10 bits.
                if (nextCode + 2 == (1 << width) && width != 12)
                    ++width;
                ++nextCode;
            }
            previous = code;
        }
    }
}

// The old form (lzw_old_style.h): LSB-first codes, each width lasting one code longer, a full
// table taking no more entries. Strings are kept as prefix links and written back to front.
inline bool referenceOldStyleLzw(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen) {
    if (dstLen <= 0)
        return true;
    int prefix[4096];
    uint8_t last[4096];
    uint8_t first[4096];
    int length[4096];
    for (int code = 0; code < 256; ++code) {
        prefix[code] = -1;
        last[code] = first[code] = static_cast<uint8_t>(code);
        length[code] = 1;
    }
    int64_t bit = 0;
    auto read = [&](int width, int& code) {
        if (((bit + width - 1) >> 3) >= srcLen)
            return false;
        code = 0;
        for (int i = 0; i < width; ++i, ++bit)
            code |= ((src[bit >> 3] >> (bit & 7)) & 1) << i;
        return true;
    };
    int32_t left = dstLen;
    int width = 9;
    int nextCode = 258;
    int previous = -1; // none right after a clear code
    for (;;) {
        int code = 0;
        if (!read(width, code))
            return false;
        if (code == 256) {
            width = 9;
            nextCode = 258;
            previous = -1;
            continue;
        }
        if (code == 257)
            return true;
        if (previous < 0) {
            if (code > 257)
                return false;
            *dst++ = static_cast<uint8_t>(code);
            if (--left == 0)
                return true;
            previous = code;
            continue;
        }
        // With a full table nextCode is 4096, which no 12-bit code can reach, so every code then
        // names an existing entry.
        if (code > nextCode)
            return false;
        // The entry is added before the string is written, so a code equal to nextCode is already
        // defined when its links are followed.
        if (nextCode < 4096) {
            prefix[nextCode] = previous;
            last[nextCode] = code < nextCode ? first[code] : first[previous];
            first[nextCode] = first[previous];
            length[nextCode] = length[previous] + 1;
            // Widens after entry 511 is stored, one entry later than referenceLzw does.
            if (++nextCode == (1 << width) && width < 12)
                ++width;
        }
        // The string's first bytes when the output ends inside it.
        const int32_t n = length[code] < left ? length[code] : left;
        int at = code;
        // Links run from the last byte to the first, so dropping the tail means following links
        // first. With length 5 and 2 bytes left, 3 links are skipped, then dst[1] and dst[0] are
        // written.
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

inline void referencePackBits(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen) {
    int32_t in = 0;
    int32_t out = 0;
    while (out < dstLen && in < srcLen) {
        // The cast makes the header signed: 0xFF becomes -1, which repeats the next byte twice.
        // -128 falls through both branches and uses up only itself.
        const int n = static_cast<int8_t>(src[in++]);
        if (n >= 0) {
            for (int i = 0; i <= n && out < dstLen && in < srcLen; ++i)
                dst[out++] = src[in++];
        } else if (n != -128 && in < srcLen) {
            const uint8_t v = src[in++];
            for (int i = 0; i < 1 - n && out < dstLen; ++i)
                dst[out++] = v;
        }
    }
}

inline bool referenceModifiedHuffman(const uint8_t* src, int32_t srcLen, uint8_t* dst, int16_t rows,
                                     int16_t width) {
    if (rows <= 0)
        return true;
    const int32_t stride = width > 0 ? (width + 7) >> 3 : 0;
    // Only black pixels are set later, so white depends on this clearing. No output length is
    // passed: dst must hold rows * stride bytes.
    std::memset(dst, 0, static_cast<size_t>(rows * stride));
    int32_t byte = 0;
    int mask = 0x80;
    auto bit = [&](int& b) {
        if (byte >= srcLen)
            return false;
        b = (src[byte] & mask) != 0;
        // When the last bit of a byte is taken, byte moves on at once, so mask 0x80 always means
        // that no bit of the current byte has been used.
        mask >>= 1;
        if (mask == 0) {
            mask = 0x80;
            ++byte;
        }
        return true;
    };
    for (int r = 0; r < rows; ++r) {
        uint8_t* row = dst + r * stride;
        int32_t position = 0;
        bool black = false;
        while (position < width) {
            const RunTree& tree = black ? blackRunTree : whiteRunTree;
            int32_t run = 0;
            // Lengths of 64 and more are make-up codes of the same colour and are added up until
            // one below 64 ends the run: 64 then 6 is 70.
            for (;;) {
                uint16_t node = 0;
                while (tree[node].runLength == runTreeNone) {
                    int b = 0;
                    if (!bit(b))
                        return false;
                    node = b != 0 ? tree[node].oneChild : tree[node].zeroChild;
                    // Must be tested before node is used as an index again. Eight 0 bits end here,
                    // which is how an end-of-line code is refused.
                    if (node == runTreeNone)
                        return false;
                }
                run += tree[node].runLength;
                if (position + run > width)
                    return false; // also keeps long make-up chains from overflowing
                if (tree[node].runLength < 64)
                    break;
            }
            // A black run of 2 at position 3 sets 0x10 and 0x08, giving 0x18.
            for (int32_t i = 0; black && i < run; ++i)
                row[(position + i) >> 3] |= static_cast<uint8_t>(0x80 >> ((position + i) & 7));
            position += run;
            black = !black;
        }
        // The next row starts on a byte boundary, so unused bits are skipped. A row that ended
        // exactly on one has already moved byte on and must not skip another.
        if (mask != 0x80) {
            mask = 0x80;
            ++byte;
        }
    }
    return true;
}

// 16-bit horizontal differences in the file's byte order, undone in place a sample at a time,
// each sum read back from the sample to its left.
inline void referencePrediction16(uint8_t* rows, int64_t rowBytes, int32_t count, int32_t width,
                                  int32_t samples, bool bigEndian) {
    // Counts samples, not bytes, so any padding up to rowBytes stays untouched.
    const int64_t values = int64_t{width} * samples;
    const int hi = bigEndian ? 0 : 1, lo = 1 - hi;
    for (int32_t r = 0; r < count; ++r) {
        uint8_t* p = rows + r * rowBytes;
        // Starts at the second pixel; the first of each row is stored as it is. Going left to
        // right makes the left sample a finished sum.
        for (int64_t i = samples; i < values; ++i) {
            uint8_t* at = p + 2 * i;
            const uint8_t* left = at - 2 * samples;
            // The cast wraps the sum at 16 bits: 0xFFFF + 1 becomes 0.
            const auto sum =
                static_cast<uint16_t>(((at[hi] << 8) | at[lo]) + ((left[hi] << 8) | left[lo]));
            at[hi] = static_cast<uint8_t>(sum >> 8);
            at[lo] = static_cast<uint8_t>(sum);
        }
    }
}

} // namespace codectest
