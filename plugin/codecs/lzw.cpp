#include "codecs/lzw.h"

#include <cstring>

// The shared steps work on plain values so that the decoder's hot loop can keep its state in
// registers (byte stores through the output pointer would otherwise force every field of an
// in-memory state back from memory). The LzwState functions below are thin wrappers.
namespace {

constexpr int minCodeWidth = 9;
constexpr int maxCodeWidth = 12;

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
    if (k + decoding + 1 == (1 << codeWidth) && codeWidth != maxCodeWidth)
        ++codeWidth;
    nextCode = k + 1;
}

inline uint64_t loadBigEndian64(const uint8_t* p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
#else
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
#endif
}

// MSB-first code reader over a 64-bit buffer, refilled eight bytes at a time while eight remain
// and byte by byte after that. A code is taken only when all its bits are inside the input,
// which is exactly when its last byte lies below the input length.
struct CodeReader {
    const uint8_t* input;
    int64_t length;
    int64_t next = 0;  // first byte not yet in the buffer
    uint64_t bits = 0; // left-aligned; below `count` it may hold copies of later bits
    int count = 0;

    void refill() {
        if (length - next >= 8) {
            bits |= loadBigEndian64(input + next) >> count;
            const int take = (63 - count) >> 3;
            next += take;
            count += take * 8;
        } else {
            while (count <= 56 && next < length) {
                bits |= static_cast<uint64_t>(input[next++]) << (56 - count);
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
    state.codeWidth = minCodeWidth;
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

bool decodeLzw(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen) {
    if (dstLen <= 0)
        return true; // nothing is expected, so nothing is read
    LzwStringTable table;
    LzwEntry* const entries = table.entries;
    // Each entry's string length, so that a string can be written in place, last byte first,
    // without a bound check per byte.
    uint16_t length[lzwTableSize];
    for (int code = 0; code < 256; ++code)
        length[code] = 1;
    // Strings are at most 3839 bytes (entries 258..4095 each add one), so the stack never fills.
    uint8_t stack[lzwTableSize];
    CodeReader reader{src, srcLen > 0 ? srcLen : 0};
    uint8_t* out = dst;
    int32_t outputLeft = dstLen;

    for (;;) {
        resetEntries(entries);
        int nextCode = lzwFirstEntry;
        int codeWidth = minCodeWidth;
        int code = 0;
        do {
            if (!reader.read(codeWidth, code))
                return false;
        } while (code == lzwClearCode);
        if (code == lzwEndCode)
            return true;
        if (code > lzwEndCode)
            return false;
        *out++ = static_cast<uint8_t>(code);
        if (--outputLeft == 0)
            return true;
        int previous = code;
        uint8_t firstByte = static_cast<uint8_t>(code);

        for (;;) {
            if (!reader.read(codeWidth, code))
                return false;
            if (code == lzwClearCode)
                break;
            if (code == lzwEndCode)
                return true;
            if (code > nextCode)
                return false;
            // Only entries below nextCode are walked; each links to a lower code, so the walk
            // ends at a single byte. A code equal to nextCode is previous's string + firstByte.
            const bool pending = code == nextCode;
            const int32_t stringLength = pending ? length[previous] + 1 : length[code];
            int c = pending ? previous : code;
            if (stringLength <= outputLeft) {
                uint8_t* p = out + stringLength;
                if (pending)
                    *--p = firstByte;
                while (c >= 256) {
                    *--p = static_cast<uint8_t>(entries[c].suffix);
                    c = entries[c].prefix;
                }
                *--p = static_cast<uint8_t>(c);
                out += stringLength;
                outputLeft -= stringLength;
            } else {
                // The expected length ends inside this string: build it on the stack and write
                // the part that fits.
                uint8_t* p = stack + stringLength;
                if (pending)
                    *--p = firstByte;
                while (c >= 256) {
                    *--p = static_cast<uint8_t>(entries[c].suffix);
                    c = entries[c].prefix;
                }
                *--p = static_cast<uint8_t>(c);
                std::memcpy(out, stack, static_cast<size_t>(outputLeft));
                return true;
            }
            if (outputLeft == 0)
                return true;
            firstByte = static_cast<uint8_t>(c);
            if (nextCode < lzwTableSize) {
                length[nextCode] = static_cast<uint16_t>(length[previous] + 1);
                insertEntry(entries, nextCode, codeWidth, 1, previous, firstByte);
            }
            previous = code;
        }
    }
}

void encodeLzw(const uint8_t* src, int32_t n, uint8_t* dst, int32_t* outLen) {
    LzwState state;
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
        if (state.nextCode >= 4093) {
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
