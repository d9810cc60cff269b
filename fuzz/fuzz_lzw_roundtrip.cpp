// encodeLzw then decodeLzw must give back the input, and the code stream must stay within the
// encoder's stated bound.
#include "codecs/lzw.h"
#include "fuzz_common.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Encodes the whole input into a buffer with guard bytes after the bound, then decodes just the
// reported length and compares; a failed check aborts, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t n = static_cast<int32_t>(size);
    const int64_t bound = lzwEncodeBound(n);
    std::vector<uint8_t> encoded(static_cast<size_t>(bound) + 16, 0xCC);
    // Starts at -1 so that an encoder that stores no length fails the range check.
    int32_t encodedLength = -1;
    encodeLzw(data, n, encoded.data(), &encodedLength);
    if (encodedLength < 0 || encodedLength > bound)
        std::abort();
    for (size_t i = static_cast<size_t>(bound); i < encoded.size(); ++i)
        if (encoded[i] != 0xCC)
            std::abort();
    // The extra byte keeps the decode target at 1 or more, even for empty input.
    std::vector<uint8_t> decoded(size + 1, 0);
    const bool ok =
        decodeLzw(encoded.data(), encodedLength, decoded.data(), static_cast<int32_t>(size + 1));
    if (!ok || (size && std::memcmp(decoded.data(), data, size) != 0))
        std::abort();
    fuzz::consume(encoded.data(), static_cast<size_t>(encodedLength));
    return 0;
}
