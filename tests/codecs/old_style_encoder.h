// An old-style LZW encoder for the tests: LSB-first codes, each width lasting one code longer.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace codectest {

// An old-style encoder. clearEvery > 0 resets the table after that many codes as well (at
// every width); fullCodes is how many codes go out with a full table before its reset.
struct OldStyleEncoder {
    int clearEvery = 0;
    int fullCodes = 0;

    std::vector<uint8_t> out;
    uint64_t bits = 0;
    int bitCount = 0;
    int nextCode = 258;
    int sinceClear = 0;
    int sinceFull = 0;
    std::map<std::pair<int, int>, int> table;

    // The width a decoder reads the next code with: it has one entry fewer than the encoder.
    int width() const {
        const int decoderNext = nextCode - 1;
        return decoderNext < 512 ? 9 : decoderNext < 1024 ? 10 : decoderNext < 2048 ? 11 : 12;
    }
    void put(int code) {
        bits |= uint64_t(code) << bitCount;
        bitCount += width();
        while (bitCount >= 8) {
            out.push_back(uint8_t(bits));
            bits >>= 8;
            bitCount -= 8;
        }
    }
    void clear() {
        put(256);
        table.clear();
        nextCode = 258;
        sinceClear = sinceFull = 0;
    }
    std::vector<uint8_t> encode(const std::vector<uint8_t>& in) {
        clear();
        int current = -1;
        for (uint8_t c : in) {
            if (current < 0) {
                current = c;
                continue;
            }
            auto found = table.find({current, c});
            if (found != table.end()) {
                current = found->second;
                continue;
            }
            put(current);
            ++sinceClear;
            if (nextCode < 4096)
                table[{current, c}] = nextCode++;
            else
                ++sinceFull;
            current = c;
            if ((clearEvery > 0 && sinceClear == clearEvery) ||
                (nextCode == 4096 && sinceFull == fullCodes))
                clear();
        }
        if (current >= 0) {
            put(current);
            // The decoder adds an entry for this code too before it reads the end code.
            if (nextCode < 4096 && sinceClear > 0)
                ++nextCode;
        }
        put(257);
        if (bitCount > 0)
            out.push_back(uint8_t(bits));
        return out;
    }
};

inline std::vector<uint8_t> oldStyle(const std::vector<uint8_t>& in, int clearEvery = 0,
                                     int fullCodes = 0) {
    OldStyleEncoder e;
    e.clearEvery = clearEvery;
    e.fullCodes = fullCodes;
    return e.encode(in);
}

} // namespace codectest
