// Readable bit-stream fixtures: "1000 11 1100" -> 0x8F 0x00 (MSB first, zero-padded; any
// character other than 0 and 1 is ignored).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

inline std::vector<uint8_t> bits(const std::string& s) {
    std::vector<uint8_t> out;
    int n = 0;
    for (char ch : s) {
        if (ch != '0' && ch != '1')
            continue;
        if (n % 8 == 0)
            out.push_back(0);
        if (ch == '1')
            out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

} // namespace qvtest
