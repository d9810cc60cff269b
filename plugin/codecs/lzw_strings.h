// The LZW string decoder shared by both forms (lzw.h, lzw_old_style.h): the code readers and
// the writer of strings copied from earlier output. Private to the LZW sources.
#pragma once

#include "codecs/bit_io.h"
#include "codecs/lzw.h"

#include <cstdint>
#include <cstring>

namespace lzwstrings {

inline uint64_t loadLittleEndian64(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(bitio::load64(p));
#else
    return bitio::load64(p);
#endif
}

// MSB-first code reader, refilled eight bytes at a time while eight remain and byte by byte
// after that. A code is taken only when all its bits are inside the input, which is exactly
// when its last byte lies below the input length. Below `count` the buffer may hold copies of
// later bits.
struct CodeReader : bitio::MsbBits {
    void refill() {
        if (length - next >= 8) {
            bits |= bitio::loadBigEndian64(input + next) >> count;
            const int take = (63 - count) >> 3;
            next += take;
            count += take * 8;
        } else {
            refillBytes();
        }
    }

    bool read(int width, int& code) {
        if (count < width) {
            refill();
            if (count < width)
                return false;
        }
        code = static_cast<int>(bits >> (64 - width));
        bits <<= width;
        count -= width;
        return true;
    }
};

// LSB-first code reader for the old form: each byte enters the buffer above the bits already
// there, eight bytes at a time while eight remain. Above `count` the buffer may hold copies of
// later bits.
struct LsbCodeReader {
    const uint8_t* input;
    int64_t length;
    int64_t next = 0;
    uint64_t bits = 0;
    int count = 0;

    void refill() {
        if (length - next >= 8) {
            bits |= loadLittleEndian64(input + next) << count;
            const int take = (63 - count) >> 3;
            next += take;
            count += take * 8;
        } else {
            while (count <= 56 && next < length) {
                bits |= static_cast<uint64_t>(input[next++]) << count;
                count += 8;
            }
        }
    }

    bool read(int width, int& code) {
        if (count < width) {
            refill();
            if (count < width)
                return false;
        }
        code = static_cast<int>(bits & ((uint64_t{1} << width) - 1));
        bits >>= width;
        count -= width;
        return true;
    }
};

// Every single-byte string, padded so that a 16-byte load from any of them stays inside.
struct SingleBytes {
    uint8_t bytes[256 + 15];
};
constexpr SingleBytes makeSingleBytes() {
    SingleBytes s{};
    for (int i = 0; i < 256; ++i)
        s.bytes[i] = static_cast<uint8_t>(i);
    return s;
}
constexpr SingleBytes singleBytes = makeSingleBytes();

using bitio::load64;
using bitio::skipBytes;
using bitio::store64;

// Writes from[0, n), n >= 8, at out exactly: the last chunk ends at out + n and rewrites a few
// bytes with their own values. from + n <= out.
inline void writeLong(uint8_t* out, const uint8_t* from, uint32_t n) {
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        store64(out + i, load64(from + i));
        store64(out + i + 8, load64(from + i + 8));
    }
    if (i + 8 <= n) {
        store64(out + i, load64(from + i));
        i += 8;
    }
    if (i < n)
        store64(out + n - 8, load64(from + n - 8));
}

// While at least 16 output bytes remain, strings of up to 8 bytes are written with one 8-byte
// store, which also overwrites up to 7 bytes after the string. Those bytes belong to the next
// strings; what they held before the call is kept in `ahead` and put back whenever decoding
// stops or goes on with exact copies near the end, so nothing after the last string changes.
class StringWriter {
  public:
    StringWriter(uint8_t* dst, int32_t dstLen, int64_t) : out_(dst), left_(dstLen) {
        if (left_ >= 16)
            ahead_ = load64(out_);
    }

    // True when a string of n bytes may take the wide stores of writeFast.
    bool roomFor(uint32_t n) const { return static_cast<int64_t>(n) + 16 <= left_; }

    // Writes s[0, n), or s[0, n - 1) and then s[0] when `pending` (the entry about to be added:
    // then s + n - 1 is the output position). Only when roomFor(n).
    void writeFast(const uint8_t* s, uint32_t n, bool pending) {
        if (n <= 8) {
            store64(out_, load64(s));
            if (pending)
                out_[n - 1] = *s;
            ahead_ = skipBytes(ahead_, load64(out_ + 8), n);
        } else {
            writeLong(out_, s, pending ? n - 1 : n);
            if (pending)
                out_[n - 1] = *s;
            ahead_ = load64(out_ + n);
        }
        out_ += n;
        left_ -= static_cast<int32_t>(n);
    }

    // The same with exact copies, for the end of the output. True when the output is complete.
    bool writeExact(const uint8_t* s, uint32_t n, bool pending) {
        restore();
        const uint32_t m = n < static_cast<uint32_t>(left_) ? n : static_cast<uint32_t>(left_);
        std::memcpy(out_, s, pending && m == n ? n - 1 : m);
        if (pending && m == n)
            out_[n - 1] = *s;
        out_ += m;
        left_ -= static_cast<int32_t>(m);
        return left_ == 0;
    }

    bool write(const uint8_t* s, uint32_t n, bool pending) {
        if (roomFor(n)) {
            writeFast(s, n, pending);
            return false;
        }
        return writeExact(s, n, pending);
    }

    // Puts back the bytes after the last string; exact copies follow, if any.
    void restore() {
        if (left_ >= 16)
            store64(out_, ahead_);
        // From here on left_ < 16 or decoding ends, so no wide store comes again.
    }
    const uint8_t* position() const { return out_; }

  private:
    uint8_t* out_;
    int32_t left_;
    uint64_t ahead_ = 0;
};

// The writer of the strip form, into a buffer with slack past the output: while a string ends
// before the output does and 8 bytes past it lie inside the buffer, it is copied 8 bytes at
// a time, the last copy running up to 8 - 1 bytes past the string (the next strings' place,
// or the slack). Bytes after the last string are left as those copies made them: the caller
// clears what it shows. The string that ends the output, and any string near the buffer's end,
// is copied exactly.
class SlackWriter {
  public:
    SlackWriter(uint8_t* dst, int32_t dstLen, int64_t capacity)
        : out_(dst), left_(dstLen), room_(capacity) {}

    bool roomFor(uint32_t n) const { return n < left_ && int64_t{n} + 16 <= room_; }

    void writeFast(const uint8_t* s, uint32_t n, bool pending) {
        // Every 8 bytes are loaded before they are stored, and a copy of more than 8
        // bytes comes from at least 8 bytes back: no load sees a byte this string stores.
        const uint32_t m = pending ? n - 1 : n;
        uint32_t i = 0;
        do {
            // Loaded whole before it is stored: the 16 bytes may overlap the ones they go to.
            uint8_t chunk[16];
            std::memcpy(chunk, s + i, 16);
            std::memcpy(out_ + i, chunk, 16);
            i += 16;
        } while (i < m);
        if (pending)
            out_[n - 1] = *s;
        out_ += n;
        left_ -= int64_t{n};
        room_ -= int64_t{n};
    }

    bool writeExact(const uint8_t* s, uint32_t n, bool pending) {
        const uint32_t m = int64_t{n} < left_ ? n : static_cast<uint32_t>(left_);
        std::memcpy(out_, s, pending && m == n ? n - 1 : m);
        if (pending && m == n)
            out_[n - 1] = *s;
        out_ += m;
        left_ -= int64_t{m};
        room_ -= int64_t{m};
        return left_ == 0;
    }

    bool write(const uint8_t* s, uint32_t n, bool pending) {
        if (roomFor(n)) {
            writeFast(s, n, pending);
            return false;
        }
        return writeExact(s, n, pending);
    }

    void restore() {}
    const uint8_t* position() const { return out_; }

  private:
    uint8_t* out_;
    int64_t left_; // output bytes still expected
    int64_t room_; // buffer bytes from out_ on
};

// Every string in the table is a stretch of the output already written (or a single byte), so
// the decoder keeps for each code where its string was last written and its length instead of
// prefix links: entry nextCode is the previous code's string plus the first byte of the string
// that follows it, which is exactly where the previous string was written, one byte longer. The
// bytes are those of the prefix walk; each string is written with a few wide copies.
// The two forms differ only in the code reader (MSB or LSB first) and the width switch: the old
// form widens one entry later, as the encoder's rule says; its full table takes no more entries,
// which is what the spare slot does here (12-bit codes cannot name it).
// The writer (StringWriter, SlackWriter) is made here, a local whose state stays in registers;
// *decoded receives the bytes decoded. The output must expect at least one byte.
template <class Reader, bool oldForm, class Writer>
bool decodeStrings(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen,
                   int64_t capacity, int32_t* decoded) {
    Writer writer(dst, dstLen, capacity);
    // One slot past the last code takes the entry a full table no longer adds. Page-aligned: by
    // measure the decoder ran 20 % slower at some stack depths (the table's loads then alias the
    // output's stores by their low address bits); aligned, its place is the same at any depth.
    alignas(4096) const uint8_t* from[lzwTableSize + 1];
    alignas(4096) uint32_t length[lzwTableSize + 1];
    for (int code = 0; code < 256; ++code) {
        from[code] = singleBytes.bytes + code;
        length[code] = 1;
    }
    // Clear and end codes are below nextCode and longer than any output, so the common path
    // sends them on by its room check alone.
    from[lzwClearCode] = from[lzwEndCode] = singleBytes.bytes;
    length[lzwClearCode] = length[lzwEndCode] = 0x7FFFFFFF;

    Reader reader{src, srcLen > 0 ? srcLen : 0};
    auto finish = [&](bool result) {
        writer.restore();
        *decoded = static_cast<int32_t>(writer.position() - dst);
        return result;
    };

    for (;;) {
        int nextCode = lzwFirstEntry;
        int codeWidth = lzwMinCodeWidth;
        // The entry after which the width grows; at 12 bits the full table (4096), from which
        // on the spare slot takes every entry and nextCode stays.
        int eventAt = lzwWidenAfter(lzwMinCodeWidth, !oldForm);
        int code = 0;
        do {
            if (!reader.read(codeWidth, code))
                return finish(false);
        } while (code == lzwClearCode);
        if (code == lzwEndCode)
            return finish(true);
        if (code > lzwEndCode)
            return finish(false);
        const uint8_t* previous = writer.position(); // where the previous string was written
        uint32_t previousLength = 1;
        if (writer.write(from[code], 1, false))
            return finish(true);

        for (;;) {
            if (!reader.read(codeWidth, code))
                return finish(false);
            const uint8_t* const here = writer.position();
            uint32_t n;
            if (code < nextCode) {
                n = length[code];
                if (writer.roomFor(n)) {
                    writer.writeFast(from[code], n, false);
                } else if (code == lzwClearCode) {
                    break;
                } else if (code == lzwEndCode || writer.writeExact(from[code], n, false)) {
                    return finish(true); // the end code, or the output is complete
                }
            } else if (code == nextCode) {
                // The previous string and its own first byte, written right after it.
                n = previousLength + 1;
                if (writer.write(previous, n, true))
                    return finish(true);
            } else {
                return finish(false);
            }
            // Entry nextCode: the previous string, now followed by this one's first byte.
            from[nextCode] = previous;
            length[nextCode] = previousLength + 1;
            if (nextCode != eventAt) {
                ++nextCode;
            } else if (nextCode < lzwTableSize) {
                ++nextCode;
                ++codeWidth;
                eventAt = lzwWidenAfter(codeWidth, !oldForm);
            }
            previous = here;
            previousLength = n;
        }
    }
}

// The whole output exactly (lzw.h's contract).
template <class Reader, bool oldForm>
bool decodeExactly(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen) {
    if (dstLen <= 0)
        return true; // nothing is expected, so nothing is read
    int32_t decoded = 0;
    return decodeStrings<Reader, oldForm, StringWriter>(src, srcLen, dst, dstLen, dstLen, &decoded);
}

// Into a buffer with slack (lzw.h's decodeLzwInto); *decoded receives the bytes decoded.
template <class Reader, bool oldForm>
bool decodeWithSlack(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen,
                     int64_t capacity, int32_t* decoded) {
    *decoded = 0;
    if (dstLen <= 0)
        return true;
    return decodeStrings<Reader, oldForm, SlackWriter>(src, srcLen, dst, dstLen, capacity, decoded);
}

} // namespace lzwstrings
