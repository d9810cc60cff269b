#include "codecs/lzw.h"

#include "codecs/bit_io.h"

#include <cstring>

// The shared steps work on plain values so that the decoder's hot loop can keep its state in
// registers (byte stores through the output pointer would otherwise force every field of an
// in-memory state back from memory). The LzwState functions below are thin wrappers.
namespace {

void resetEntries(LzwEntry* entries) {
    for (int code = 0; code < 256; ++code) {
        entries[code] = {-1, static_cast<int16_t>(code), -1, -1};
    }
}

inline void insertEntry(LzwEntry* entries, int& nextCode, int& codeWidth, int decoding, int p,
                        int c) {
    const int k = nextCode;
    entries[k] = {static_cast<int16_t>(p), static_cast<int16_t>(c), -1, entries[p].firstChild};
    entries[p].firstChild = static_cast<int16_t>(k);
    if (k == lzwWidenAfter(codeWidth, decoding != 0))
        ++codeWidth;
    nextCode = k + 1;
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

} // namespace

void resetTable(LzwState& state) {
    resetEntries(state.table.entries);
    state.nextCode = lzwFirstEntry;
    state.codeWidth = lzwMinCodeWidth;
}

void addEntry(LzwState& state, int16_t p, uint8_t c) {
    int nextCode = state.nextCode;
    int codeWidth = state.codeWidth;
    insertEntry(state.table.entries, nextCode, codeWidth, state.decoding, p, c);
    state.nextCode = static_cast<int16_t>(nextCode);
    state.codeWidth = static_cast<int16_t>(codeWidth);
}

bool readCode(LzwState& state, int16_t& code) {
    CodeReader reader{state.input, state.inputLength > 0 ? state.inputLength : 0,
                      state.bitPosition >> 3};
    const int offset = static_cast<int>(state.bitPosition & 7);
    int skipped = 0;
    int value = 0;
    if (offset != 0 && !reader.read(offset, skipped))
        return false;
    if (!reader.read(state.codeWidth, value))
        return false;
    code = static_cast<int16_t>(value);
    state.bitPosition += state.codeWidth;
    return true;
}

void writeCode(LzwState& state, int16_t code) {
    const int64_t first = state.bitPosition >> 3;
    const int o = static_cast<int>(state.bitPosition & 7);
    const int d = state.codeWidth + o;
    const unsigned value = static_cast<uint16_t>(code);
    uint8_t* out = state.output + first;
    // The first byte's top o bits hold the end of the previous code; every later byte is whole.
    const auto head = static_cast<uint8_t>(value >> (d - 8));
    out[0] = o != 0 ? static_cast<uint8_t>(out[0] | head) : head;
    if (d > 16) {
        out[1] = static_cast<uint8_t>(value >> (d - 16));
        out[2] = static_cast<uint8_t>(value << (24 - d));
    } else {
        out[1] = static_cast<uint8_t>(value << (16 - d));
    }
    state.bitPosition += state.codeWidth;
}

int16_t findChild(const LzwState& state, int16_t s, uint8_t c) {
    const LzwEntry* entries = state.table.entries;
    for (int16_t k = entries[s].firstChild; k >= 0; k = entries[k].nextSibling) {
        if (entries[k].suffix == c)
            return k;
    }
    return -1;
}

namespace {

// Every single-byte string, padded so that an 8-byte load from any of them stays inside.
struct SingleBytes {
    uint8_t bytes[256 + 7];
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
    StringWriter(uint8_t* dst, int32_t dstLen) : out_(dst), left_(dstLen) {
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

} // namespace

// Every string in the table is a stretch of the output already written (or a single byte), so
// the decoder keeps for each code where its string was last written and its length instead of
// prefix links: entry nextCode is the previous code's string plus the first byte of the string
// that follows it, which is exactly where the previous string was written, one byte longer. The
// bytes are those of the prefix walk; each string is written with a few wide copies.
bool decodeLzw(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen) {
    if (dstLen <= 0)
        return true; // nothing is expected, so nothing is read
    // One slot past the last code takes the entry a full table no longer adds.
    const uint8_t* from[lzwTableSize + 1];
    uint32_t length[lzwTableSize + 1];
    for (int code = 0; code < 256; ++code) {
        from[code] = singleBytes.bytes + code;
        length[code] = 1;
    }
    // Clear and end codes are below nextCode and longer than any output, so the common path
    // sends them on by its room check alone.
    from[lzwClearCode] = from[lzwEndCode] = singleBytes.bytes;
    length[lzwClearCode] = length[lzwEndCode] = 0x7FFFFFFF;

    CodeReader reader{src, srcLen > 0 ? srcLen : 0};
    StringWriter writer(dst, dstLen);
    auto finish = [&](bool result) {
        writer.restore();
        return result;
    };

    for (;;) {
        int nextCode = lzwFirstEntry;
        int codeWidth = lzwMinCodeWidth;
        // The entry after which the width grows; at 12 bits the full table (4096), from which
        // on the spare slot takes every entry and nextCode stays.
        int eventAt = lzwWidenAfter(lzwMinCodeWidth, true);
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
            return true;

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
                } else if (code == lzwEndCode) {
                    return finish(true);
                } else if (writer.writeExact(from[code], n, false)) {
                    return true;
                }
            } else if (code == nextCode) {
                // The previous string and its own first byte, written right after it.
                n = previousLength + 1;
                if (writer.write(previous, n, true))
                    return true;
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
                eventAt = lzwWidenAfter(codeWidth, true);
            }
            previous = here;
            previousLength = n;
        }
    }
}

void encodeLzw(const uint8_t* src, int32_t n, uint8_t* dst, int32_t* outLen) {
    LzwState state{}; // entries beyond the reset are never read, but start defined
    state.decoding = 0;
    state.input = src;
    state.output = dst;
    state.inputLength = n > 0 ? n : 0;
    state.outputLeft = 0;
    state.bitPosition = 0;
    resetTable(state);
    writeCode(state, lzwClearCode);

    int16_t current = -1;
    while (state.inputLength > 0) {
        const uint8_t c = *state.input++;
        --state.inputLength;
        if (current < 0) {
            current = c;
            continue;
        }
        const int16_t child = findChild(state, current, c);
        if (child >= 0) {
            current = child;
            continue;
        }
        writeCode(state, current);
        // Reset before the table is full, with the clear code still at 12 bits.
        if (state.nextCode >= lzwEncoderResetAt) {
            writeCode(state, lzwClearCode);
            resetTable(state);
        } else {
            addEntry(state, current, c);
        }
        current = c;
    }
    if (current >= 0) {
        writeCode(state, current);
        // Never matched: it runs the width rule once more, as the decoder does after this code.
        addEntry(state, current, 0);
    }
    writeCode(state, lzwEndCode);
    *outLen = static_cast<int32_t>((state.bitPosition + 7) >> 3);
}
