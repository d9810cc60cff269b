#include "frame/row_converter.h"

#include "frame/row_converter_kernels.h"
#include "support/invariant.h"
#include "support/test_seams.h"
#include "tiff/tiff_image_info.h"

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
constexpr uint32_t white = 0xFFFFFFFFu;
constexpr uint32_t black = opaque;

inline void storePixel(uint8_t* d, uint32_t pixel) { std::memcpy(d, &pixel, 4); }

inline uint32_t load32(const uint8_t* s) {
    uint32_t v;
    std::memcpy(&v, s, 4);
    return v;
}

inline uint32_t grayPixel(uint32_t level) { return level * 0x010101u | opaque; }

// Eight pixels for every byte value, bit 7 first.
struct BitExpansion {
    uint32_t pixels[256][8];
};

constexpr BitExpansion makeBitExpansion() {
    BitExpansion t{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k)
            t.pixels[b][k] = ((b >> (7 - k)) & 1) ? white : black;
    return t;
}

constexpr BitExpansion bitExpansion = makeBitExpansion();

// Samples of 1 bit each: (R, G, B) for 3 × 1 and (R, G, B, A) for 4 × 1, the first sample in the
// highest bit of the index.
constexpr uint32_t rgb1Pixel(uint32_t bits) {
    return opaque | ((bits & 4) ? 0x00FF0000u : 0) | ((bits & 2) ? 0x0000FF00u : 0) |
           ((bits & 1) ? 0x000000FFu : 0);
}
// The host is told that 4 × 1 images carry no alpha, so the fourth bit is not shown as one.
constexpr uint32_t rgba1Pixel(uint32_t bits) { return rgb1Pixel(bits >> 1); }

// R | G << 8 | B << 16 | x << 24 to B | G << 8 | R << 16 | 0xFF << 24: a byte swap, which
// compilers turn into one instruction.
inline uint32_t rgbToPixel(uint32_t v) {
    const uint32_t swapped = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    return (swapped >> 8) | opaque;
}

void rgb8Row(const uint8_t* s, uint8_t* d, int32_t width) {
    // A 4-byte load per pixel reaches one byte into the next pixel, so the last pixel of the
    // row is read byte by byte.
    int32_t j = 0;
    for (; j + 4 < width; j += 4) {
        storePixel(d + 4 * j, rgbToPixel(load32(s + 3 * j)));
        storePixel(d + 4 * j + 4, rgbToPixel(load32(s + 3 * j + 3)));
        storePixel(d + 4 * j + 8, rgbToPixel(load32(s + 3 * j + 6)));
        storePixel(d + 4 * j + 12, rgbToPixel(load32(s + 3 * j + 9)));
    }
    for (; j + 1 < width; ++j)
        storePixel(d + 4 * j, rgbToPixel(load32(s + 3 * j)));
    for (; j < width; ++j) {
        const uint8_t* p = s + 3 * j;
        storePixel(d + 4 * j, opaque | p[2] | uint32_t{p[1]} << 8 | uint32_t{p[0]} << 16);
    }
}

#if defined(QUORVANE_X86_SIMD)
// Sixteen pixels (48 source bytes, 64 destination bytes) per step with byte shuffles; the
// rest of the row goes to the portable loop. Reads and writes nothing outside the row.
__attribute__((target("ssse3"))) void rgb8RowSsse3(const uint8_t* s, uint8_t* d, int32_t width) {
    // Bytes 3k + 2, 3k + 1, 3k of four pixels; the fourth byte of each is set to 255 after.
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(int32_t(opaque));
    int32_t j = 0;
    for (; j + 16 <= width; j += 16) {
        const uint8_t* p = s + 3 * j;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i q0 = a;                         // source bytes 0 to 11
        const __m128i q1 = _mm_alignr_epi8(b, a, 12); // 12 to 23
        const __m128i q2 = _mm_alignr_epi8(c, b, 8);  // 24 to 35
        const __m128i q3 = _mm_srli_si128(c, 4);      // 36 to 47
        __m128i* out = reinterpret_cast<__m128i*>(d + 4 * j);
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(q0, order), alpha));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_shuffle_epi8(q1, order), alpha));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(q2, order), alpha));
        _mm_storeu_si128(out + 3, _mm_or_si128(_mm_shuffle_epi8(q3, order), alpha));
    }
    if (j < width)
        rgb8Row(s + 3 * j, d + 4 * j, width - j);
}

#endif

void rgba8Row(const uint8_t* s, uint8_t* d, int32_t width) {
    for (int32_t j = 0; j < width; ++j) {
        const uint32_t v = load32(s + 4 * j); // R | G << 8 | B << 16 | A << 24
        storePixel(d + 4 * j, (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16));
    }
}

#if defined(QUORVANE_X86_SIMD)
// Swaps bytes 0 and 2 of every pixel, sixteen pixels per step.
__attribute__((target("ssse3"))) void rgba8RowSsse3(const uint8_t* s, uint8_t* d, int32_t width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int32_t j = 0;
    for (; j + 16 <= width; j += 16) {
        const __m128i* in = reinterpret_cast<const __m128i*>(s + 4 * j);
        __m128i* out = reinterpret_cast<__m128i*>(d + 4 * j);
        for (int k = 0; k < 4; ++k)
            _mm_storeu_si128(out + k, _mm_shuffle_epi8(_mm_loadu_si128(in + k), order));
    }
    if (j < width)
        rgba8Row(s + 4 * j, d + 4 * j, width - j);
}
#endif

void gray8Row(const uint8_t* s, uint8_t* d, int32_t width, uint8_t flip) {
    for (int32_t j = 0; j < width; ++j)
        storePixel(d + 4 * j, grayPixel(uint8_t(s[j] ^ flip)));
}

#if defined(QUORVANE_X86_SIMD)
// Sixteen gray levels to sixteen pixels per step: each byte doubled, then paired with 255.
__attribute__((target("sse2"))) void gray8RowSse2(const uint8_t* s, uint8_t* d, int32_t width,
                                                  uint8_t flip) {
    const __m128i flips = _mm_set1_epi8(char(flip));
    const __m128i alpha = _mm_set1_epi8(char(0xFF));
    int32_t j = 0;
    for (; j + 16 <= width; j += 16) {
        const __m128i g =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j)), flips);
        const __m128i gg0 = _mm_unpacklo_epi8(g, g), gg1 = _mm_unpackhi_epi8(g, g);
        const __m128i ga0 = _mm_unpacklo_epi8(g, alpha), ga1 = _mm_unpackhi_epi8(g, alpha);
        __m128i* out = reinterpret_cast<__m128i*>(d + 4 * j);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(gg0, ga0));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(gg0, ga0));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(gg1, ga1));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(gg1, ga1));
    }
    if (j < width)
        gray8Row(s + j, d + 4 * j, width - j, flip);
}

// Thirty-two gray levels per step. The byte shuffle stays within 16-byte lanes, so both lanes
// hold the same sixteen levels and each shuffle picks four pixels for each lane.
__attribute__((target("avx2"))) void gray8RowAvx2(const uint8_t* s, uint8_t* d, int32_t width,
                                                  uint8_t flip) {
    const __m256i flips = _mm256_set1_epi8(char(flip));
    const __m256i alpha = _mm256_set1_epi32(int32_t(opaque));
    // Pixels 0 to 3 and 4 to 7 of the sixteen, then 8 to 11 and 12 to 15; -1 leaves alpha.
    const __m256i first = _mm256_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1, 4, 4,
                                           4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1);
    const __m256i second = _mm256_add_epi8(first, _mm256_set1_epi8(8));
    int32_t j = 0;
    for (; j + 32 <= width; j += 32) {
        for (int h = 0; h < 2; ++h) {
            const __m256i g =
                _mm256_xor_si256(_mm256_broadcastsi128_si256(_mm_loadu_si128(
                                     reinterpret_cast<const __m128i*>(s + j + 16 * h))),
                                 flips);
            __m256i* out = reinterpret_cast<__m256i*>(d + 4 * j + 64 * h);
            _mm256_storeu_si256(out, _mm256_or_si256(_mm256_shuffle_epi8(g, first), alpha));
            _mm256_storeu_si256(out + 1, _mm256_or_si256(_mm256_shuffle_epi8(g, second), alpha));
        }
    }
    if (j < width)
        gray8RowSse2(s + j, d + 4 * j, width - j, flip);
}
#endif

// Compilers vectorise this loop: four lookups put together for each 16-byte store, which beats
// both a store per pixel and a gather instruction (the band is larger than the first-level
// cache, so the number of stores counts).
void lookup8Row(const uint8_t* s, uint8_t* d, int32_t width, const uint32_t* table) {
    for (int32_t j = 0; j < width; ++j)
        storePixel(d + 4 * j, table[s[j]]);
}

// Two pixels per byte, high nibble first; an odd width leaves the last low nibble unused.
void lookup4Row(const uint8_t* s, uint8_t* d, int32_t width, const uint32_t* table) {
    const int32_t pairs = width / 2;
    for (int32_t m = 0; m < pairs; ++m) {
        storePixel(d + 8 * m, table[s[m] >> 4]);
        storePixel(d + 8 * m + 4, table[s[m] & 0x0F]);
    }
    if (width & 1)
        storePixel(d + 8 * pairs, table[s[pairs] >> 4]);
}

void bit1Row(const uint8_t* s, uint8_t* d, int32_t width) {
    const int32_t whole = width / 8;
    for (int32_t b = 0; b < whole; ++b)
        std::memcpy(d + 32 * b, bitExpansion.pixels[s[b]], 32);
    if (const int32_t rest = width % 8)
        std::memcpy(d + 32 * whole, bitExpansion.pixels[s[whole]], 4 * std::size_t(rest));
}

#if defined(QUORVANE_X86_SIMD)
// The same table copies as 32-byte moves: one load and one store per source byte.
__attribute__((target("avx2"))) void bit1RowAvx2(const uint8_t* s, uint8_t* d, int32_t width) {
    const int32_t whole = width / 8;
#pragma GCC unroll 4
    for (int32_t b = 0; b < whole; ++b)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(d + 32 * b),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bitExpansion.pixels[s[b]])));
    if (const int32_t rest = width % 8)
        std::memcpy(d + 32 * whole, bitExpansion.pixels[s[whole]], 4 * std::size_t(rest));
}
#endif

// A 1-bit palette row: a clear bit is colour 0, a set bit colour 1.
void palette1Row(const uint8_t* s, uint8_t* d, int32_t width, const uint32_t* colors) {
    for (int32_t j = 0; j < width; ++j)
        storePixel(d + 4 * j, colors[(s[j >> 3] >> (7 - (j & 7))) & 1]);
}

uint32_t paletteEntry(const uint8_t* info, std::size_t v) {
    namespace T = TiffImageInfo;
    return opaque | T::colorMapEntry(info, 512 + v) |
           uint32_t{T::colorMapEntry(info, 256 + v)} << 8 |
           uint32_t{T::colorMapEntry(info, v)} << 16;
}

void rgb1Row(const uint8_t* s, uint8_t* d, int32_t width) {
    // Eight pixels fill exactly three bytes.
    int32_t j = 0;
    for (; j + 8 <= width; j += 8) {
        const uint8_t* p = s + 3 * (j / 8);
        const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        for (int k = 0; k < 8; ++k)
            storePixel(d + 4 * (j + k), rgb1Pixel(v >> (21 - 3 * k)));
    }
    for (; j < width; ++j) {
        uint32_t bits = 0;
        for (int32_t bit = 3 * j; bit < 3 * j + 3; ++bit)
            bits = bits << 1 | ((s[bit >> 3] >> (7 - (bit & 7))) & 1u);
        storePixel(d + 4 * j, rgb1Pixel(bits));
    }
}

template <class RowFn>
void eachRow(uint8_t* src, int64_t rowBytes, uint8_t* dst, int64_t stride, int32_t count,
             RowFn row) {
    for (int32_t i = 0; i < count; ++i)
        row(src + i * rowBytes, dst + (count - 1 - i) * stride);
}

void invertBytes(uint8_t* p, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        p[i] = uint8_t(~p[i]);
}

} // namespace

namespace {

ConverterPath highestPathOfCpu() {
#if defined(QUORVANE_X86_SIMD)
    if (!__builtin_cpu_supports("ssse3"))
        return ConverterPath::portable;
    if (!__builtin_cpu_supports("avx2"))
        return ConverterPath::ssse3;
#if defined(QUORVANE_X86_AVX512)
    if (cpuRunsAvx512Forms())
        return ConverterPath::avx512;
#endif
    return ConverterPath::avx2;
#else
    return ConverterPath::portable;
#endif
}

// Asked at every call: the answers are bits the C runtime read from the CPU at load, and
// helper threads convert rows at the same time, so the converter keeps no state of its own.
ConverterPath highestPath() { return highestPathOfCpu(); }

// The form path stands for on this CPU.
ConverterPath runnablePath(ConverterPath path) {
    const ConverterPath highest = highestPath();
    return path == ConverterPath::fastest || int(path) > int(highest) ? highest : path;
}

} // namespace

bool converterRuns(ConverterPath path) {
    return path == ConverterPath::fastest || runnablePath(path) == path;
}

void convertRows(const uint8_t* info, uint8_t* src, uint8_t* dst, int32_t stride, int32_t count) {
    ConverterPath path = ConverterPath::fastest;
#if defined(QUORVANE_TEST_SEAMS)
    // A test or benchmark program may hold the module to a lower form.
    int64_t forced = -1;
    if (seams::shouldFail(seamConverterPath, uint64_t(highestPath()), &forced) && forced >= 0 &&
        forced < int64_t(ConverterPath::fastest))
        path = ConverterPath(forced);
#endif
    convertRowsWith(path, info, src, dst, stride, count);
}

void convertRowsWith(ConverterPath path, const uint8_t* info, uint8_t* src, uint8_t* dst,
                     int32_t stride, int32_t count) {
    namespace T = TiffImageInfo;
    const ConverterPath form = runnablePath(path);
    const bool ssse3 = form >= ConverterPath::ssse3;
    const bool avx2 = form >= ConverterPath::avx2;
    const bool avx512 = form >= ConverterPath::avx512;
    (void)ssse3; // on CPUs without the vector forms
    (void)avx2;
    (void)avx512;
    const int32_t width = T::Width::get(info);
    if (count <= 0 || width <= 0)
        return;
    const int64_t rowBytes = T::RowBytes::get(info);
    const int16_t photometric = T::Photometric::get(info);
    const int32_t spp = T::SamplesPerPixel::get(info);
    const int32_t bps = T::BitsPerSample::get(info);
    const bool palette = photometric == T::photometricPalette;
    const bool whiteIsZero = photometric == T::photometricWhiteIsZero;
    using L = T::Layout;
    const L layout = T::layoutOf(spp, bps);

    if (layout == L::bilevel1 || layout == L::rgb1 || layout == L::rgba1) {
        if (whiteIsZero)
            invertBytes(src, rowBytes * count);
        if (layout == L::bilevel1 && palette) {
            const uint32_t colors[2] = {paletteEntry(info, 0), paletteEntry(info, 1)};
            eachRow(src, rowBytes, dst, stride, count,
                    [&](const uint8_t* s, uint8_t* d) { palette1Row(s, d, width, colors); });
        } else if (layout == L::bilevel1) {
#if defined(QUORVANE_X86_AVX512)
            if (avx512) {
                eachRow(src, rowBytes, dst, stride, count,
                        [&](const uint8_t* s, uint8_t* d) { bit1RowAvx512(s, d, width); });
                return;
            }
#endif
#if defined(QUORVANE_X86_SIMD)
            if (avx2) {
                eachRow(src, rowBytes, dst, stride, count,
                        [&](const uint8_t* s, uint8_t* d) { bit1RowAvx2(s, d, width); });
                return;
            }
#endif
            eachRow(src, rowBytes, dst, stride, count,
                    [&](const uint8_t* s, uint8_t* d) { bit1Row(s, d, width); });
        } else if (layout == L::rgb1) {
            eachRow(src, rowBytes, dst, stride, count,
                    [&](const uint8_t* s, uint8_t* d) { rgb1Row(s, d, width); });
        } else {
            uint32_t table[16];
            for (uint32_t v = 0; v < 16; ++v)
                table[v] = rgba1Pixel(v);
            eachRow(src, rowBytes, dst, stride, count,
                    [&](const uint8_t* s, uint8_t* d) { lookup4Row(s, d, width, table); });
        }
        return;
    }
    if (layout == L::rgb8) {
#if defined(QUORVANE_X86_SIMD)
        if (ssse3) {
            eachRow(src, rowBytes, dst, stride, count,
                    [&](const uint8_t* s, uint8_t* d) { rgb8RowSsse3(s, d, width); });
            return;
        }
#endif
        eachRow(src, rowBytes, dst, stride, count,
                [&](const uint8_t* s, uint8_t* d) { rgb8Row(s, d, width); });
        return;
    }
    if (layout == L::rgba8) {
#if defined(QUORVANE_X86_SIMD)
        if (ssse3) {
            eachRow(src, rowBytes, dst, stride, count,
                    [&](const uint8_t* s, uint8_t* d) { rgba8RowSsse3(s, d, width); });
            return;
        }
#endif
        eachRow(src, rowBytes, dst, stride, count,
                [&](const uint8_t* s, uint8_t* d) { rgba8Row(s, d, width); });
        return;
    }
    if (layout == L::gray8 || layout == L::gray4) {
        const int levels = bps == 8 ? 256 : 16;
        if (bps == 8 && !palette) {
            const uint8_t flip = whiteIsZero ? 0xFF : 0x00;
#if defined(QUORVANE_X86_SIMD)
            // Byte permutes 64 levels a step were no faster than this here: the stores bound
            // both, so the AVX-512 form keeps the AVX2 loop.
            if (avx2) {
                eachRow(src, rowBytes, dst, stride, count,
                        [&](const uint8_t* s, uint8_t* d) { gray8RowAvx2(s, d, width, flip); });
                return;
            }
            if (ssse3) {
                eachRow(src, rowBytes, dst, stride, count,
                        [&](const uint8_t* s, uint8_t* d) { gray8RowSse2(s, d, width, flip); });
                return;
            }
#endif
            eachRow(src, rowBytes, dst, stride, count,
                    [&](const uint8_t* s, uint8_t* d) { gray8Row(s, d, width, flip); });
            return;
        }
        uint32_t table[256];
        for (int v = 0; v < levels; ++v) {
            if (palette) {
                table[v] = paletteEntry(info, std::size_t(v));
            } else {
                table[v] = grayPixel(uint32_t(17 * (whiteIsZero ? 15 - v : v)));
            }
        }
#if defined(QUORVANE_X86_AVX512)
        if (bps == 8 && avx512) {
            ColourPlanes planes;
            for (int v = 0; v < 256; ++v) {
                planes.b[v] = uint8_t(table[v]);
                planes.g[v] = uint8_t(table[v] >> 8);
                planes.r[v] = uint8_t(table[v] >> 16);
            }
            eachRow(src, rowBytes, dst, stride, count,
                    [&](const uint8_t* s, uint8_t* d) { palette8RowAvx512(s, d, width, planes); });
            return;
        }
#endif
        if (bps == 8) {
            eachRow(src, rowBytes, dst, stride, count,
                    [&](const uint8_t* s, uint8_t* d) { lookup8Row(s, d, width, table); });
        } else {
            eachRow(src, rowBytes, dst, stride, count,
                    [&](const uint8_t* s, uint8_t* d) { lookup4Row(s, d, width, table); });
        }
        return;
    }
    // The directory reader admits no other layout; never leave a row unwritten.
    QUORVANE_UNREACHABLE();
    eachRow(src, rowBytes, dst, stride, count, [&](const uint8_t*, uint8_t* d) {
        for (int32_t j = 0; j < width; ++j)
            storePixel(d + 4 * j, black);
    });
}
