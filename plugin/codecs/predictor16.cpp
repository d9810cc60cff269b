/*
 * Restores 16-bit samples in place by walking each row from left to right and adding to every
 * sample the already restored one a pixel earlier, modulo 65536. Byte order and, for one to four
 * samples per pixel, the sample count become template arguments, so the inner loops test neither.
 * Other counts take a general loop that reads the left neighbour back from the buffer.
 */
#include "codecs/predictor16.h"

#include <cstring>

namespace {

// A sample as one 16-bit load or store, turned where the file's order is not the machine's.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool machineBigEndian = true;
#else
constexpr bool machineBigEndian = false;
#endif

inline uint16_t turned(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }

template <bool BigEndian>
inline uint32_t load16(const uint8_t* p) {
    uint16_t v;
    // A row may start at an odd address, so the bytes are copied rather than read through a
    // uint16_t pointer.
    std::memcpy(&v, p, 2);
    return BigEndian == machineBigEndian ? v : turned(v);
}

template <bool BigEndian>
inline void store16(uint8_t* p, uint32_t sum) {
    // Sums run in 32 bits and only the low 16 are kept, so carries above them do no harm: 0xFFFF +
    // 2 stores 1.
    const auto v = static_cast<uint16_t>(sum);
    const uint16_t stored = BigEndian == machineBigEndian ? v : turned(v);
    std::memcpy(p, &stored, 2);
}

// One running sum per sample, each in a register of its own: reading the sample to the left
// back from memory would put a store and a load on every step of the chain.
template <int Samples, bool BigEndian>
void undoRows(uint8_t* rows, int64_t rowBytes, int32_t count, int32_t width) {
    for (int32_t r = 0; r < count; ++r) {
        uint8_t* p = rows + r * rowBytes;
        uint32_t sum[Samples];
        // The first pixel is already final: it seeds the sums and is not written back.
        for (int s = 0; s < Samples; ++s)
            sum[s] = load16<BigEndian>(p + 2 * s);
        p += 2 * Samples;
        for (int32_t x = 1; x < width; ++x, p += 2 * Samples)
            for (int s = 0; s < Samples; ++s) {
                sum[s] += load16<BigEndian>(p + 2 * s);
                store16<BigEndian>(p + 2 * s, sum[s]);
            }
    }
}

template <bool BigEndian>
void undoAnySamples(uint8_t* rows, int64_t rowBytes, int32_t count, int32_t width,
                    int32_t samples) {
    const int64_t values = int64_t{width} * samples;
    for (int32_t r = 0; r < count; ++r) {
        uint8_t* p = rows + r * rowBytes;
        // Ascending order matters, since value i - samples must be restored first: with 5 samples,
        // value 10 adds the restored value 5.
        for (int64_t i = samples; i < values; ++i)
            store16<BigEndian>(p + 2 * i, load16<BigEndian>(p + 2 * i) +
                                              load16<BigEndian>(p + 2 * (i - samples)));
    }
}

template <bool BigEndian>
void undoFor(uint8_t* rows, int64_t rowBytes, int32_t count, int32_t width, int32_t samples) {
    switch (samples) {
    case 1:
        return undoRows<1, BigEndian>(rows, rowBytes, count, width);
    case 2:
        return undoRows<2, BigEndian>(rows, rowBytes, count, width);
    case 3:
        return undoRows<3, BigEndian>(rows, rowBytes, count, width);
    case 4:
        return undoRows<4, BigEndian>(rows, rowBytes, count, width);
    default:
        return undoAnySamples<BigEndian>(rows, rowBytes, count, width, samples);
    }
}

} // namespace

void undoHorizontalPrediction16(uint8_t* rows, int64_t rowBytes, int32_t count, int32_t width,
                                int32_t samples, bool bigEndian) {
    // undoRows loads a first pixel without testing width, so an empty row must stop here.
    if (width <= 0 || samples <= 0 || count <= 0)
        return;
    if (bigEndian)
        undoFor<true>(rows, rowBytes, count, width, samples);
    else
        undoFor<false>(rows, rowBytes, count, width, samples);
}
