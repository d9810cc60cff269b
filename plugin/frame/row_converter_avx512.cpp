#include "frame/row_converter_kernels.h"

#if defined(QUORVANE_X86_AVX512)

#include <immintrin.h>

#include <cstring>

// Each form handles 64 pixels a step; the last, partial step loads and stores through masks, so
// no byte outside the row is read or written. Only these functions carry the AVX-512 target:
// the rest of the plug-in stays runnable on any x86-64.

namespace {

constexpr uint32_t opaque = 0xFF000000u;

// The masks of the first n bytes (n < 64) and of the first n 32-bit lanes (all from 16 up).
inline __mmask64 firstBytes(int32_t n) { return __mmask64((uint64_t{1} << n) - 1); }
inline __mmask16 firstLanes(int32_t n) {
    return n >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1);
}

struct ByteIndex {
    alignas(64) uint8_t bytes[64];
};

// The in-lane byte and word unpacks that interleave the planes leave output vector k holding,
// in its 128-bit lane L, the plane bytes 16L + 4k to 16L + 4k + 3. Taking the indices in this
// order first puts pixels 16k to 16k + 15 into vector k.
constexpr ByteIndex makeUnpackOrder() {
    ByteIndex t{};
    for (int lane = 0; lane < 4; ++lane)
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j)
                t.bytes[16 * lane + 4 * k + j] = uint8_t(16 * k + 4 * lane + j);
    return t;
}
constexpr ByteIndex unpackOrder = makeUnpackOrder();

} // namespace

bool cpuRunsAvx512Forms() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
}

namespace {

// One plane of 256 bytes looked up by 64 indices: two 128-entry permutes, bit 7 picks between.
struct Plane {
    __m512i q0, q1, q2, q3;
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline Plane loadPlane(const uint8_t* p) {
    return {_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64), _mm512_loadu_si512(p + 128),
            _mm512_loadu_si512(p + 192)};
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i lookup(const Plane& p,
                                                                             __m512i v) {
    const __m512i low = _mm512_permutex2var_epi8(p.q0, v, p.q1);
    const __m512i high = _mm512_permutex2var_epi8(p.q2, v, p.q3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

struct Palette {
    Plane b, g, r;
    __m512i order, ones;
};

// The pixels of up to 64 indices v (n of them) to d, as B, G, R, A.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline void
convert64(const Palette& p, __m512i v, uint8_t* d, int32_t n) {
    // The masked form: GCC 12's plain one starts from an undefined vector and warns.
    v = _mm512_mask_permutexvar_epi8(v, ~__mmask64{0}, p.order, v);
    const __m512i b = lookup(p.b, v), g = lookup(p.g, v), r = lookup(p.r, v);
    const __m512i bgLow = _mm512_unpacklo_epi8(b, g), bgHigh = _mm512_unpackhi_epi8(b, g);
    const __m512i raLow = _mm512_unpacklo_epi8(r, p.ones), raHigh = _mm512_unpackhi_epi8(r, p.ones);
    const __m512i out[4] = {
        _mm512_unpacklo_epi16(bgLow, raLow), _mm512_unpackhi_epi16(bgLow, raLow),
        _mm512_unpacklo_epi16(bgHigh, raHigh), _mm512_unpackhi_epi16(bgHigh, raHigh)};
    for (int k = 0; k < 4; ++k) {
        if (n >= 16 * k + 16)
            _mm512_storeu_si512(d + 64 * k, out[k]);
        else if (n > 16 * k)
            _mm512_mask_storeu_epi32(d + 64 * k, firstLanes(n - 16 * k), out[k]);
    }
}

} // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
palette8RowAvx512(const uint8_t* s, uint8_t* d, int32_t width, const ColourPlanes& planes) {
    const Palette p{loadPlane(planes.b), loadPlane(planes.g), loadPlane(planes.r),
                    _mm512_load_si512(unpackOrder.bytes), _mm512_set1_epi8(char(0xFF))};
    int32_t j = 0;
    for (; j + 64 <= width; j += 64)
        convert64(p, _mm512_loadu_si512(s + j), d + 4 * j, 64);
    if (const int32_t rest = width - j)
        convert64(p, _mm512_maskz_loadu_epi8(firstBytes(rest), s + j), d + 4 * j, rest);
}

namespace {

// Reverses the bits of each byte, so that bit i of the word is pixel i.
__attribute__((target("gfni"))) inline uint64_t pixelOrder(uint64_t bits) {
    const __m128i reversal = _mm_set1_epi64x(int64_t(0x8040201008040201u));
    return uint64_t(_mm_cvtsi128_si64(
        _mm_gf2p8affine_epi64_epi8(_mm_cvtsi64_si128(int64_t(bits)), reversal, 0)));
}

} // namespace

__attribute__((target("avx512f,avx512bw,gfni"))) void bit1RowAvx512(const uint8_t* s, uint8_t* d,
                                                                    int32_t width) {
    const __m512i whites = _mm512_set1_epi32(-1);
    const __m512i blacks = _mm512_set1_epi32(int32_t(opaque));
    const int32_t whole = width / 64;
    for (int32_t w = 0; w < whole; ++w) {
        uint64_t bits;
        std::memcpy(&bits, s + 8 * w, 8);
        uint8_t* out = d + 256 * w;
        // Pages are mostly paper: 64 pixels of one colour are a fill.
        if (bits == 0 || bits == ~uint64_t{0}) {
            const __m512i fill = bits != 0 ? whites : blacks;
            for (int k = 0; k < 4; ++k)
                _mm512_storeu_si512(out + 64 * k, fill);
            continue;
        }
        const uint64_t m = pixelOrder(bits);
        for (int k = 0; k < 4; ++k)
            _mm512_storeu_si512(out + 64 * k,
                                _mm512_mask_blend_epi32(__mmask16(m >> (16 * k)), blacks, whites));
    }
    if (const int32_t rest = width - 64 * whole) {
        uint64_t bits = 0;
        std::memcpy(&bits, s + 8 * whole, std::size_t(rest + 7) / 8);
        const uint64_t m = pixelOrder(bits);
        uint8_t* out = d + 256 * whole;
        for (int k = 0; k < 4 && 16 * k < rest; ++k)
            _mm512_mask_storeu_epi32(
                out + 64 * k, firstLanes(rest - 16 * k),
                _mm512_mask_blend_epi32(__mmask16(m >> (16 * k)), blacks, whites));
    }
}

#endif
