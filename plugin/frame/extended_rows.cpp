#include "frame/extended_rows.h"

#include <cstddef>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QUORVANE_X86_SIMD 1
#include <immintrin.h>
#endif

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

// Samples narrowed to 8 bits: 16-bit ones, in the file's byte order, as (v + 128) / 257, which
// equals (v × 255 + 32895) >> 16 for every 16-bit v (a form that needs no division).
inline uint32_t narrow16(uint32_t v) { return (v * 255 + 32895) >> 16; }

template <bool BigEndian>
inline uint32_t load16(const uint8_t* p) {
    return BigEndian ? uint32_t{p[0]} << 8 | p[1] : uint32_t{p[1]} << 8 | p[0];
}

template <bool BigEndian>
void narrowSamples(const uint8_t* s, uint8_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        d[i] = uint8_t(narrow16(load16<BigEndian>(s + 2 * i)));
}

// Where the kernels find sample k of pixel j, as an 8-bit level.
// Step bytes per pixel, fixed at compile time, 8-bit samples stored together.
template <int Step>
struct Interleaved {
    const uint8_t* s;
    uint32_t operator()(int32_t j, int k) const { return s[int64_t{j} * Step + k]; }
};
// The same for any number of samples per pixel.
struct Strided {
    const uint8_t* s;
    int64_t step;
    uint32_t operator()(int32_t j, int k) const { return s[j * step + k]; }
};
template <bool BigEndian>
struct Strided16 {
    const uint8_t* s;
    int64_t step; // samples per pixel
    uint32_t operator()(int32_t j, int k) const {
        return narrow16(load16<BigEndian>(s + 2 * (j * step + k)));
    }
};
// One row of 8-bit samples per used channel.
struct Planes {
    const uint8_t* at[maxChannels];
    uint32_t operator()(int32_t j, int k) const { return at[k][j]; }
};

enum class Colour : uint8_t { gray, rgb, cmyk };

template <bool Alpha, uint32_t Flip, class Get>
void grayLoop(Get get, uint8_t* d, int32_t width) {
    for (int32_t j = 0; j < width; ++j) {
        const uint32_t a = Alpha ? get(j, 1) : 255u;
        storePixel(d + 4 * j, (get(j, 0) ^ Flip) * 0x010101u | a << 24);
    }
}

// The flip (min-is-white) fixed at compile time: the loops vectorise better.
template <bool Alpha, class Get>
void grayRow(Get get, uint8_t* d, int32_t width, uint32_t flip) {
    if (flip)
        grayLoop<Alpha, 0xFFu>(get, d, width);
    else
        grayLoop<Alpha, 0u>(get, d, width);
}

template <bool Alpha, class Get>
void rgbRow(Get get, uint8_t* d, int32_t width) {
    for (int32_t j = 0; j < width; ++j) {
        const uint32_t a = Alpha ? get(j, 3) : 255u;
        storePixel(d + 4 * j, pixelOf(get(j, 0), get(j, 1), get(j, 2), a));
    }
}

template <bool Alpha, class Get>
void cmykRow(Get get, uint8_t* d, int32_t width) {
    for (int32_t j = 0; j < width; ++j) {
        const uint32_t k = 255 - get(j, 3);
        const uint32_t r = (255 - get(j, 0)) * k / 255;
        const uint32_t g = (255 - get(j, 1)) * k / 255;
        const uint32_t b = (255 - get(j, 2)) * k / 255;
        const uint32_t a = Alpha ? get(j, 4) : 255u;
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

// What a call needs besides the rows, worked out once.
struct Plan {
    bool indexed = false; // palette, or gray of fewer than 8 bits: a table of finished pixels
    Colour colour = Colour::gray;
    bool alpha = false;
    bool fast = false; // the CPU's vector instructions where there are paths for them
    int channels = 0;  // used samples: colour, then alpha
    uint32_t flip = 0;
    uint32_t table[256] = {};
};

bool hasFastPaths() {
#if defined(QUORVANE_X86_SIMD)
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

// Built for a supported format only.
void makePlan(const RowFormat& f, ConverterPath path, Plan& plan) {
    plan.fast = path == ConverterPath::fastest && hasFastPaths();
    plan.alpha = f.alpha != AlphaKind::none;
    plan.channels = colourSamples(f.photometric) + (plan.alpha ? 1 : 0);
    plan.colour = f.photometric == 2   ? Colour::rgb
                  : f.photometric == 5 ? Colour::cmyk
                                       : Colour::gray;
    plan.flip = f.photometric == 0 ? 0xFFu : 0u;
    plan.indexed = f.photometric == 3 || f.bitsPerSample < 8;
    if (!plan.indexed)
        return;
    const uint32_t levels = 1u << f.bitsPerSample;
    for (uint32_t v = 0; v < levels; ++v) {
        if (f.photometric == 3) {
            const auto n = std::size_t(f.paletteEntries);
            plan.table[v] = pixelOf(f.palette[v], f.palette[n + v], f.palette[2 * n + v], 255);
        } else {
            const uint32_t g = v * 255 / (levels - 1);
            plan.table[v] = (g ^ plan.flip) * 0x010101u | opaque;
        }
    }
}

template <class Get>
void sampleRow(const Plan& p, Get get, uint8_t* d, int32_t width) {
    switch (p.colour) {
    case Colour::gray:
        return p.alpha ? grayRow<true>(get, d, width, p.flip)
                       : grayRow<false>(get, d, width, p.flip);
    case Colour::rgb:
        return p.alpha ? rgbRow<true>(get, d, width) : rgbRow<false>(get, d, width);
    case Colour::cmyk:
        return p.alpha ? cmykRow<true>(get, d, width) : cmykRow<false>(get, d, width);
    }
}

void indexedRow(const RowFormat& f, const Plan& p, const uint8_t* s, uint8_t* d) {
    switch (f.bitsPerSample) {
    case 2:
        return indexRow<2>(s, d, f.width, p.table);
    case 4:
        return indexRow<4>(s, d, f.width, p.table);
    default:
        return indexRow<8>(s, d, f.width, p.table);
    }
}

// 8-bit samples stored together: the pixel step fixed at compile time where it is small.
void interleavedRow(const Plan& p, const uint8_t* s, int32_t spp, uint8_t* d, int32_t width) {
    switch (spp) {
    case 1:
        return sampleRow(p, Interleaved<1>{s}, d, width);
    case 2:
        return sampleRow(p, Interleaved<2>{s}, d, width);
    case 3:
        return sampleRow(p, Interleaved<3>{s}, d, width);
    case 4:
        return sampleRow(p, Interleaved<4>{s}, d, width);
    case 5:
        return sampleRow(p, Interleaved<5>{s}, d, width);
    default:
        return sampleRow(p, Strided{s, spp}, d, width);
    }
}

// 16-bit samples are narrowed a run of pixels at a time into a buffer on the stack, then
// converted as 8-bit ones.
constexpr int32_t narrowBufferBytes = 4096;

#if defined(QUORVANE_X86_SIMD)
// Eight 16-bit samples to eight levels in 16-bit lanes: (v × 255 + 32895) >> 16 is the high
// half of v × 255, plus one where the low half is above 65535 − 32895.
__attribute__((target("ssse3"))) inline __m128i narrow8(__m128i v, bool bigEndian) {
    if (bigEndian)
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    const __m128i factor = _mm_set1_epi16(255);
    const __m128i low = _mm_mullo_epi16(v, factor);
    const __m128i high = _mm_mulhi_epu16(v, factor);
    const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(low, _mm_set1_epi16(-32768)),
                                          _mm_set1_epi16(-128)); // low > 32640
    return _mm_sub_epi16(high, carry);
}

__attribute__((target("ssse3"))) inline __m128i narrow16Bytes(const uint8_t* s, bool bigEndian) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    return _mm_packus_epi16(narrow8(a, bigEndian), narrow8(b, bigEndian));
}

// Sixteen 16-bit RGB pixels (96 source bytes) per step: narrowed, then moved to B, G, R, A
// with byte shuffles. Returns the pixels done; the rest of the row is the caller's.
__attribute__((target("ssse3"))) int32_t rgb16Ssse3(const uint8_t* s, uint8_t* d, int32_t width,
                                                    bool bigEndian) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(int32_t(opaque));
    int32_t j = 0;
    for (; j + 16 <= width; j += 16) {
        const uint8_t* p = s + int64_t{6} * j;
        const __m128i a = narrow16Bytes(p, bigEndian);
        const __m128i b = narrow16Bytes(p + 32, bigEndian);
        const __m128i c = narrow16Bytes(p + 64, bigEndian);
        const __m128i q1 = _mm_alignr_epi8(b, a, 12);
        const __m128i q2 = _mm_alignr_epi8(c, b, 8);
        const __m128i q3 = _mm_srli_si128(c, 4);
        __m128i* out = reinterpret_cast<__m128i*>(d + 4 * j);
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(a, order), alpha));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_shuffle_epi8(q1, order), alpha));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(q2, order), alpha));
        _mm_storeu_si128(out + 3, _mm_or_si128(_mm_shuffle_epi8(q3, order), alpha));
    }
    return j;
}

// The same for RGBA: four pixels per narrowed register, R and B swapped.
__attribute__((target("ssse3"))) int32_t rgba16Ssse3(const uint8_t* s, uint8_t* d, int32_t width,
                                                     bool bigEndian) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int32_t j = 0;
    for (; j + 4 <= width; j += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * j),
                         _mm_shuffle_epi8(narrow16Bytes(s + int64_t{8} * j, bigEndian), order));
    return j;
}
#endif

template <bool BigEndian>
void wideInterleavedRow(const Plan& p, const uint8_t* s, int32_t spp, uint8_t* d, int32_t width) {
#if defined(QUORVANE_X86_SIMD)
    if (p.fast && p.colour == Colour::rgb && spp == (p.alpha ? 4 : 3)) {
        const int32_t done =
            p.alpha ? rgba16Ssse3(s, d, width, BigEndian) : rgb16Ssse3(s, d, width, BigEndian);
        s += int64_t{2} * spp * done;
        d += int64_t{4} * done;
        width -= done;
    }
#endif
    if (spp > maxChannels) {
        sampleRow(p, Strided16<BigEndian>{s, spp}, d, width);
        return;
    }
    uint8_t narrowed[narrowBufferBytes];
    const int32_t run = narrowBufferBytes / spp;
    for (int32_t x = 0; x < width; x += run) {
        const int32_t n = width - x < run ? width - x : run;
        narrowSamples<BigEndian>(s + int64_t{2} * spp * x, narrowed, n * spp);
        interleavedRow(p, narrowed, spp, d + int64_t{4} * x, n);
    }
}

template <bool BigEndian>
void widePlanesRow(const Plan& p, const uint8_t* const* at, uint8_t* d, int32_t width) {
    uint8_t narrowed[narrowBufferBytes];
    constexpr int32_t run = narrowBufferBytes / maxChannels;
    Planes planes{};
    for (int k = 0; k < p.channels; ++k)
        planes.at[k] = narrowed + k * run;
    for (int32_t x = 0; x < width; x += run) {
        const int32_t n = width - x < run ? width - x : run;
        for (int k = 0; k < p.channels; ++k)
            narrowSamples<BigEndian>(at[k] + int64_t{2} * x, narrowed + k * run, n);
        sampleRow(p, planes, d + int64_t{4} * x, n);
    }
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
                       int32_t stride, int32_t count, ConverterPath path) {
    if (count <= 0)
        return true;
    const int64_t rowBytes = contiguousRowBytes(f);
    if (!rowFormatSupported(f) || src == nullptr || srcLength < 0 || rowBytes > srcLength / count) {
        blackRows(f, dst, stride, count);
        return false;
    }
    Plan plan;
    makePlan(f, path, plan);
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* s = src + i * rowBytes;
        uint8_t* d = dst + int64_t{count - 1 - i} * stride;
        if (plan.indexed)
            indexedRow(f, plan, s, d);
        else if (f.bitsPerSample == 8)
            interleavedRow(plan, s, f.samplesPerPixel, d, f.width);
        else if (f.bigEndian)
            wideInterleavedRow<true>(plan, s, f.samplesPerPixel, d, f.width);
        else
            wideInterleavedRow<false>(plan, s, f.samplesPerPixel, d, f.width);
    }
    return true;
}

bool convertPlaneRows(const RowFormat& f, const PlaneRows* planes, int32_t planeCount, uint8_t* dst,
                      int32_t stride, int32_t count, ConverterPath path) {
    if (count <= 0)
        return true;
    const int64_t rowBytes = planeRowBytes(f);
    bool fits = rowFormatSupported(f) && planes != nullptr && planeCount == f.samplesPerPixel;
    Plan plan;
    if (fits) {
        makePlan(f, path, plan);
        for (int k = 0; k < plan.channels && fits; ++k)
            fits = planes[k].data != nullptr && planes[k].length >= 0 &&
                   rowBytes <= planes[k].length / count;
    }
    if (!fits) {
        blackRows(f, dst, stride, count);
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        Planes at{};
        for (int k = 0; k < plan.channels; ++k)
            at.at[k] = planes[k].data + i * rowBytes;
        uint8_t* d = dst + int64_t{count - 1 - i} * stride;
        if (plan.indexed)
            indexedRow(f, plan, at.at[0], d);
        else if (f.bitsPerSample == 8)
            sampleRow(plan, at, d, f.width);
        else if (f.bigEndian)
            widePlanesRow<true>(plan, at.at, d, f.width);
        else
            widePlanesRow<false>(plan, at.at, d, f.width);
    }
    return true;
}
