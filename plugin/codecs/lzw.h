// TIFF LZW (compression 5): decoder and encoder, MSB-first codes of 9 to 12 bits with the early
// code-width switch.
#pragma once

#include <cstdint>

// Decodes src[0, srcLen) into dst, at most dstLen bytes. True when the end code was read or
// dstLen bytes were written; false when a code would need a byte at or beyond srcLen, or a code
// is out of range. Bytes written before a failure stay; the rest of dst is untouched.
bool decodeLzw(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen);

// The bytes past dstLen a buffer needs for decodeLzwInto's wide copies to run up to the end.
constexpr int32_t lzwSlack = 16;

// As decodeLzw (the same answer), into a buffer dst[0, capacity), capacity >= dstLen (any value
// is safe; with lzwSlack bytes past dstLen the wide copies run to the output's end). *decoded
// receives the bytes decoded, n: dst[0, n) holds what decodeLzw writes there, and decodeLzw
// writes nothing at or after n. Every byte of dst[n, capacity) may have been overwritten (the
// caller clears what it shows); nothing at or beyond capacity is.
bool decodeLzwInto(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen,
                   int64_t capacity, int32_t* decoded);

// Worst-case encoded size of n input bytes: one 12-bit code per byte, the leading clear code,
// the end code and one clear code per table reset.
constexpr int64_t lzwEncodeBound(int64_t n) { return (12 * (n + 2 + n / 3836) + 7) / 8; }

// Encodes src[0, n) into dst, which must hold lzwEncodeBound(n) bytes; *outLen receives the
// number of bytes written. n must keep lzwEncodeBound(n) within int32_t.
void encodeLzw(const uint8_t* src, int32_t n, uint8_t* dst, int32_t* outLen);

constexpr int16_t lzwClearCode = 256;
constexpr int16_t lzwEndCode = 257;
constexpr int16_t lzwFirstEntry = 258;
constexpr int lzwTableSize = 4096;
constexpr int lzwMinCodeWidth = 9;
constexpr int lzwMaxCodeWidth = 12;
// The encoder clears the table when nextCode reaches this, before the decoder's table is full.
constexpr int lzwEncoderResetAt = 4093;

// The code-width rule of both directions: the entry whose addition widens codes of `width` bits
// by one. The decoder switches one entry early (it adds each entry a code later than the encoder
// does); at 12 bits nothing widens (lzwTableSize is never added).
constexpr int lzwWidenAfter(int width, bool decoding) {
    return width < lzwMaxCodeWidth ? (1 << width) - 1 - (decoding ? 1 : 0) : lzwTableSize;
}

// The encoder's working storage and steps, exposed for tests of the table and the code I/O. The
// decoder keeps its own state in registers; it shares lzwWidenAfter and the code reader with
// these steps.

// One string: its prefix code (-1 for single bytes), its last byte, and the newest/next-older
// links of the child lists the encoder searches.
struct LzwEntry {
    int16_t prefix;
    int16_t suffix;
    int16_t firstChild;
    int16_t nextSibling;
};
static_assert(sizeof(LzwEntry) == 8, "four 16-bit fields");

struct LzwStringTable {
    LzwEntry entries[lzwTableSize];
};

struct LzwState {
    uint8_t decoding;     // 1 decoder, 0 encoder: shifts the width switch by one entry
    const uint8_t* input; // decoder: start of input; encoder: next input byte
    uint8_t* output;      // decoder: next output byte; encoder: start of output
    int32_t inputLength;  // decoder: input bytes; encoder: input bytes not yet taken
    int32_t outputLeft;   // decoder: output bytes still expected
    int64_t bitPosition;  // bits read or written; 64 bits so that no input can wrap it
    LzwStringTable table;
    int16_t nextCode;
    int16_t codeWidth;
};

// Single-byte entries afresh, nextCode 258, width 9. Later entries are left as they are: no
// child list reaches them any more.
void resetTable(LzwState& state);
// Adds (p, c) as entry nextCode and widens the code as lzwWidenAfter says: after entries
// 510/1022/2046 (decoding) or 511/1023/2047 (encoding). Requires nextCode < 4096.
void addEntry(LzwState& state, int16_t p, uint8_t c);
// False when the code's last byte would lie at or beyond inputLength; nothing is read then.
bool readCode(LzwState& state, int16_t& code);
// Stores code at bitPosition in codeWidth bits; the output must have room.
void writeCode(LzwState& state, int16_t code);
// The entry for string s followed by byte c, or -1.
int16_t findChild(const LzwState& state, int16_t s, uint8_t c);
