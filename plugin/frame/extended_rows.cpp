#include "frame/extended_rows.h"

#include <cstddef>
#include <cstring>

// Pixels are built as u32 values B | G << 8 | R << 16 | A << 24 and stored with memcpy; the
// plug-in runs on little-endian machines only, so that is the byte order B, G, R, A.

namespace {

constexpr uint32_t opaque = 0xFF000000u;
constexpr int maxChannels = 5; // CMYK and an alpha

inline void storePixel(uint8_t* d, uint32_t pixel) { std::memcpy(d, &pixel, 4); }

inline uint32_t pixelOf(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return b | g << 8 | r << 16 | a << 24;
}

int colourSamples(int16_t photometric) {
    switch (photometric) {
    case 2:
        return 3;
    case 5:
        return 4;
    default:
        return 1;
    }
}

// Where each used sample of a row's pixel 0 is, and the bytes from one pixel to the next:
// the colour samples in stored order, then the alpha.
struct Channels {
    const uint8_t* at[maxChannels] = {};
    int64_t step = 0;
};

// One sample narrowed to 8 bits. Wide: 16 bits in the file's byte order, (v + 128) / 257.
template <bool Wide, bool BigEndian>
inline uint32_t level(const uint8_t* p) {
    if constexpr (Wide) {
        const uint32_t v = BigEndian ? uint32_t{p[0]} << 8 | p[1] : uint32_t{p[1]} << 8 | p[0];
        return (v + 128) / 257;
    } else {
        return p[0];
    }
}

template <bool Wide, bool BigEndian, bool Alpha>
void grayRow(const Channels& c, uint8_t* d, int32_t width, uint32_t flip) {
    for (int32_t j = 0; j < width; ++j) {
        const int64_t o = j * c.step;
        const uint32_t g = level<Wide, BigEndian>(c.at[0] + o) ^ flip;
        const uint32_t a = Alpha ? level<Wide, BigEndian>(c.at[1] + o) : 255u;
        storePixel(d + 4 * j, g * 0x010101u | a << 24);
    }
}

template <bool Wide, bool BigEndian, bool Alpha>
void rgbRow(const Channels& c, uint8_t* d, int32_t width) {
    for (int32_t j = 0; j < width; ++j) {
        const int64_t o = j * c.step;
        const uint32_t a = Alpha ? level<Wide, BigEndian>(c.at[3] + o) : 255u;
        storePixel(d + 4 * j,
                   pixelOf(level<Wide, BigEndian>(c.at[0] + o), level<Wide, BigEndian>(c.at[1] + o),
                           level<Wide, BigEndian>(c.at[2] + o), a));
    }
}

template <bool Wide, bool BigEndian, bool Alpha>
void cmykRow(const Channels& c, uint8_t* d, int32_t width) {
    for (int32_t j = 0; j < width; ++j) {
        const int64_t o = j * c.step;
        const uint32_t k = 255 - level<Wide, BigEndian>(c.at[3] + o);
        const uint32_t r = (255 - level<Wide, BigEndian>(c.at[0] + o)) * k / 255;
        const uint32_t g = (255 - level<Wide, BigEndian>(c.at[1] + o)) * k / 255;
        const uint32_t b = (255 - level<Wide, BigEndian>(c.at[2] + o)) * k / 255;
        const uint32_t a = Alpha ? level<Wide, BigEndian>(c.at[4] + o) : 255u;
        storePixel(d + 4 * j, pixelOf(r, g, b, a));
    }
}

// Indices of Bits bits (2, 4 or 8), packed most significant bit first, through a table of
// finished pixels.
template <int Bits>
void indexRow(const uint8_t* s, uint8_t* d, int32_t width, const uint32_t* table) {
    constexpr int perByte = 8 / Bits;
    constexpr uint32_t mask = (1u << Bits) - 1;
    for (int32_t j = 0; j < width; ++j) {
        const int shift = 8 - Bits * (1 + j % perByte);
        storePixel(d + 4 * j, table[(uint32_t{s[j / perByte]} >> shift) & mask]);
    }
}

using RowFn = void (*)(const Channels&, uint8_t*, int32_t, const void*);

// The row function of a layout of whole-byte samples, picked once per call.
template <bool Wide, bool BigEndian>
RowFn sampleRowFn(int16_t photometric, bool alpha) {
    switch (photometric) {
    case 0:
    case 1:
        if (alpha)
            return [](const Channels& c, uint8_t* d, int32_t w, const void* flip) {
                grayRow<Wide, BigEndian, true>(c, d, w, *static_cast<const uint32_t*>(flip));
            };
        return [](const Channels& c, uint8_t* d, int32_t w, const void* flip) {
            grayRow<Wide, BigEndian, false>(c, d, w, *static_cast<const uint32_t*>(flip));
        };
    case 2:
        if (alpha)
            return [](const Channels& c, uint8_t* d, int32_t w, const void*) {
                rgbRow<Wide, BigEndian, true>(c, d, w);
            };
        return [](const Channels& c, uint8_t* d, int32_t w, const void*) {
            rgbRow<Wide, BigEndian, false>(c, d, w);
        };
    default:
        if (alpha)
            return [](const Channels& c, uint8_t* d, int32_t w, const void*) {
                cmykRow<Wide, BigEndian, true>(c, d, w);
            };
        return [](const Channels& c, uint8_t* d, int32_t w, const void*) {
            cmykRow<Wide, BigEndian, false>(c, d, w);
        };
    }
}

RowFn indexRowFn(int32_t bits) {
    switch (bits) {
    case 2:
        return [](const Channels& c, uint8_t* d, int32_t w, const void* table) {
            indexRow<2>(c.at[0], d, w, static_cast<const uint32_t*>(table));
        };
    case 4:
        return [](const Channels& c, uint8_t* d, int32_t w, const void* table) {
            indexRow<4>(c.at[0], d, w, static_cast<const uint32_t*>(table));
        };
    default:
        return [](const Channels& c, uint8_t* d, int32_t w, const void* table) {
            indexRow<8>(c.at[0], d, w, static_cast<const uint32_t*>(table));
        };
    }
}

// What a call needs besides the rows: the row function and its argument (a table of finished
// pixels, or the gray flip).
struct Plan {
    RowFn row = nullptr;
    int channels = 0; // used samples: colour, then alpha
    uint32_t flip = 0;
    uint32_t table[256] = {};
};

bool indexed(const RowFormat& f) { return f.photometric == 3 || f.bitsPerSample < 8; }

// Built for a supported format only.
void makePlan(const RowFormat& f, Plan& plan) {
    const bool alpha = f.alpha != AlphaKind::none;
    plan.channels = colourSamples(f.photometric) + (alpha ? 1 : 0);
    if (indexed(f)) {
        const uint32_t levels = 1u << f.bitsPerSample;
        for (uint32_t v = 0; v < levels; ++v) {
            if (f.photometric == 3) {
                const auto n = std::size_t(f.paletteEntries);
                plan.table[v] = pixelOf(f.palette[v], f.palette[n + v], f.palette[2 * n + v], 255);
            } else {
                uint32_t g = v * 255 / (levels - 1);
                if (f.photometric == 0)
                    g = 255 - g;
                plan.table[v] = g * 0x010101u | opaque;
            }
        }
        plan.row = indexRowFn(f.bitsPerSample);
        return;
    }
    plan.flip = f.photometric == 0 ? 0xFFu : 0u;
    if (f.bitsPerSample == 8)
        plan.row = sampleRowFn<false, false>(f.photometric, alpha);
    else if (f.bigEndian)
        plan.row = sampleRowFn<true, true>(f.photometric, alpha);
    else
        plan.row = sampleRowFn<true, false>(f.photometric, alpha);
}

const void* planArgument(const RowFormat& f, const Plan& plan) {
    return indexed(f) ? static_cast<const void*>(plan.table) : static_cast<const void*>(&plan.flip);
}

void blackRows(const RowFormat& f, uint8_t* dst, int32_t stride, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = 0; j < f.width; ++j)
            storePixel(dst + int64_t{i} * stride + 4 * j, opaque);
}

} // namespace

bool rowFormatSupported(const RowFormat& f) {
    if (f.width <= 0 || f.skippedSamples < 0 || f.skippedSamples > 0xFFFF)
        return false;
    const int32_t bits = f.bitsPerSample;
    const bool alpha = f.alpha != AlphaKind::none;
    if (f.alpha != AlphaKind::none && f.alpha != AlphaKind::associated &&
        f.alpha != AlphaKind::unassociated)
        return false;
    if (f.samplesPerPixel != colourSamples(f.photometric) + (alpha ? 1 : 0) + f.skippedSamples)
        return false;
    switch (f.photometric) {
    case 0:
    case 1:
        return bits == 8 || bits == 16 || ((bits == 2 || bits == 4) && f.samplesPerPixel == 1);
    case 2:
    case 5:
        return bits == 8 || bits == 16;
    case 3:
        return (bits == 2 || bits == 4 || bits == 8) && f.samplesPerPixel == 1 &&
               f.palette != nullptr && f.paletteEntries >= (1 << bits);
    default:
        return false;
    }
}

int64_t contiguousRowBytes(const RowFormat& f) {
    return (int64_t{f.width} * f.samplesPerPixel * f.bitsPerSample + 7) / 8;
}

int64_t planeRowBytes(const RowFormat& f) { return (int64_t{f.width} * f.bitsPerSample + 7) / 8; }

bool convertFormatRows(const RowFormat& f, const uint8_t* src, int64_t srcLength, uint8_t* dst,
                       int32_t stride, int32_t count) {
    if (count <= 0)
        return true;
    const int64_t rowBytes = contiguousRowBytes(f);
    if (!rowFormatSupported(f) || src == nullptr || srcLength < 0 || rowBytes > srcLength / count) {
        blackRows(f, dst, stride, count);
        return false;
    }
    Plan plan;
    makePlan(f, plan);
    const void* argument = planArgument(f, plan);
    const int64_t sampleBytes = f.bitsPerSample / 8; // 0 for the packed indices: one channel
    Channels c;
    c.step = sampleBytes * f.samplesPerPixel;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* row = src + i * rowBytes;
        for (int k = 0; k < plan.channels; ++k)
            c.at[k] = row + k * sampleBytes;
        plan.row(c, dst + int64_t{count - 1 - i} * stride, f.width, argument);
    }
    return true;
}

bool convertPlaneRows(const RowFormat& f, const PlaneRows* planes, int32_t planeCount, uint8_t* dst,
                      int32_t stride, int32_t count) {
    if (count <= 0)
        return true;
    const int64_t rowBytes = planeRowBytes(f);
    bool fits = rowFormatSupported(f) && planes != nullptr && planeCount == f.samplesPerPixel;
    Plan plan;
    if (fits) {
        makePlan(f, plan);
        for (int k = 0; k < plan.channels && fits; ++k)
            fits = planes[k].data != nullptr && planes[k].length >= 0 &&
                   rowBytes <= planes[k].length / count;
    }
    if (!fits) {
        blackRows(f, dst, stride, count);
        return false;
    }
    const void* argument = planArgument(f, plan);
    Channels c;
    c.step = f.bitsPerSample / 8;
    for (int32_t i = 0; i < count; ++i) {
        for (int k = 0; k < plan.channels; ++k)
            c.at[k] = planes[k].data + i * rowBytes;
        plan.row(c, dst + int64_t{count - 1 - i} * stride, f.width, argument);
    }
    return true;
}
