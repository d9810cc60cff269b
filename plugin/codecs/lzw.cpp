#include "codecs/lzw.h"

#include "codecs/bit_io.h"
#include "codecs/lzw_strings.h"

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
    lzwstrings::CodeReader reader{state.input, state.inputLength > 0 ? state.inputLength : 0,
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
    return lzwstrings::decodeExactly<lzwstrings::CodeReader, false>(src, srcLen, dst, dstLen);
}

bool decodeLzwInto(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen,
                   int64_t capacity, int32_t* decoded) {
    return lzwstrings::decodeWithSlack<lzwstrings::CodeReader, false>(src, srcLen, dst, dstLen,
                                                                      capacity, decoded);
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
