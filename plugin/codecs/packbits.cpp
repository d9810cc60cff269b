#include "codecs/packbits.h"

#include "codecs/bit_io.h"

#include <algorithm>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QUORVANE_X86_SIMD 1
#include <immintrin.h>
#endif

namespace {

using bitio::load64;
using bitio::store64;

// As bitio::skipBytes, for n from 0 to 8 (a -128 header skips nothing): each shift is split in
// two so that no count reaches 64.
inline uint64_t skipBytes(uint64_t a, uint64_t b, uint32_t n) {
    const uint32_t s = 4 * n;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return ((a << s) << s) | ((b >> (32 - s)) >> (32 - s));
#else
    return ((a >> s) >> s) | ((b << (32 - s)) << (32 - s));
#endif
}

// A run's header byte is a signed count: 0 to 127 a literal, -1 to -127 a repeat, -128 nothing.
constexpr int headerCount(uint8_t b) { return b < 128 ? b : b - 256; }

// Per header byte, from headerCount: the bytes the run writes (0 for -128).
struct RunTable {
    uint8_t written[256];
};

constexpr RunTable makeRunTable() {
    RunTable t{};
    for (int h = 0; h < 256; ++h) {
        const int n = headerCount(uint8_t(h));
        t.written[h] = uint8_t(n >= 0 ? n + 1 : n == -128 ? 0 : 1 - n);
    }
    return t;
}

constexpr RunTable runTable = makeRunTable();

inline void copy16(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 16); }

// Any run fits within these margins, so the fast loop needs no per-run checks of its own.
constexpr int32_t maxRun = 128;
constexpr int32_t outputMargin = maxRun + 32;
constexpr int32_t inputMargin = maxRun + 16;

// The runs from src[in] on, each byte stored once and only inside the output and the input;
// returns the bytes of dst decoded.
int32_t exactRuns(const uint8_t* src, int32_t srcLen, int32_t in, uint8_t* dst, int32_t dstLen,
                  int32_t out) {
    while (out < dstLen && in < srcLen) {
        const int n = headerCount(src[in++]);
        const int32_t room = dstLen - out;
        if (n >= 0) {
            // A literal cut short by the end of the input still delivers the bytes present.
            const int32_t available = srcLen - in;
            int32_t count = n + 1;
            if (count > room)
                count = room;
            if (count > available)
                count = available;
            std::memcpy(dst + out, src + in, static_cast<size_t>(count));
            in += count;
            out += count;
        } else if (n != -128) {
            if (in >= srcLen)
                return out;
            int32_t count = 1 - n;
            if (count > room)
                count = room;
            std::memset(dst + out, src[in++], static_cast<size_t>(count));
            out += count;
        }
    }
    return out;
}

// Noisy images are mostly short runs, literals and repeats mixed at random, so while far from
// both ends every run of up to 16 bytes takes one path without branches: two 8-byte stores, the
// first at the run's start, the second ending at the run's end (or at the first's place for a
// run of 8 or fewer); literal or repeat picks the stored words by a mask, and a -128 header is a
// run of 0 bytes. A run shorter than 8 bytes also overwrites the bytes after it, up to 8 from
// its start; they are the next runs' place, and what they held before the call is kept in
// `ahead` (the true contents of the 8 bytes at `out`) and put back when the fast loop ends,
// before the exact loop goes on. So bytes not reached stay as they were. Longer runs are copied
// 16 bytes at a time, the last 16 ending at the run's end.
int32_t decodePortable(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen) {
    int32_t in = 0;
    int32_t out = 0;

    if (dstLen >= outputMargin && srcLen >= inputMargin) {
        // Pointers, not indexes: the next header's address is one add away from the step.
        const uint8_t* p = src;
        uint8_t* q = dst;
        const uint8_t* const pLast = src + (srcLen - inputMargin);
        const uint8_t* const qLast = dst + (dstLen - outputMargin);
        uint64_t ahead = load64(dst);
        while (q <= qLast && p <= pLast) {
            const uint8_t header = *p;
            const uint8_t* const s = p + 1;
            uint8_t* const d = q;
            const uint32_t count = runTable.written[header];
            // The next header's place waits on this step, so it is computed (no lookup, no
            // branch): a literal takes its header and header + 1 bytes, a repeat 2, -128 one.
            const int32_t literalBits = int32_t{header >> 7} - 1; // all ones for a literal
            p += 2 + (int32_t{header} & literalBits) - int32_t{header == 128};
            const uint64_t literal = static_cast<uint64_t>(int64_t{literalBits});
            const uint64_t fill = 0x0101010101010101u * s[0];
            if (count <= 16) {
                // The first 8 bytes at d, and the 8 that end the run at d + count - 8 when it
                // is longer (otherwise the same 8 at d again).
                const uint32_t last = count > 8 ? count - 8 : 0;
                // The 8 bytes after the run, or after the first 8 bytes of a shorter one: both
                // lie past what earlier runs stored, so the load never waits on a store.
                const uint64_t beyond = load64(d + last + 8);
                store64(d, (load64(s) & literal) | (fill & ~literal));
                store64(d + last, (load64(s + last) & literal) | (fill & ~literal));
                const uint64_t longer = uint64_t{0} - uint64_t{count > 8}; // a mask, no branch
                const uint32_t shorter = count > 8 ? 8 : count; // keeps the shifts in range
                ahead = (beyond & longer) | (skipBytes(ahead, beyond, shorter) & ~longer);
            } else {
                // 17 to 128 bytes: eight 16-byte moves, the k-th at min(16k, count - 16), so
                // all within the run and no loop whose end depends on the count (random
                // lengths would mispredict it once a run).
                ahead = load64(d + count);
                const uint32_t lastAt = count - 16;
                if (literal) {
                    copy16(d, s);
                    for (uint32_t k = 1; k < 8; ++k) {
                        const uint32_t at = 16 * k < lastAt ? 16 * k : lastAt;
                        copy16(d + at, s + at);
                    }
                } else {
                    uint8_t pattern[16];
                    std::memset(pattern, s[0], sizeof pattern);
                    copy16(d, pattern);
                    for (uint32_t k = 1; k < 8; ++k) {
                        const uint32_t at = 16 * k < lastAt ? 16 * k : lastAt;
                        copy16(d + at, pattern);
                    }
                }
            }
            q += count;
        }
        store64(q, ahead);
        in = static_cast<int32_t>(p - src);
        out = static_cast<int32_t>(q - dst);
    }

    return exactRuns(src, srcLen, in, dst, dstLen, out);
}

// The vector forms write every run with stores of a fixed size whatever its kind and length, so
// that no branch depends on the data: while 129 input bytes remain (a header and the longest
// literal) and the output has packBitsSlack bytes of room past the run's start. The run may end
// past dstLen then; its bytes there lie in the slack. Near the input's end the exact loop goes on.
struct WideBounds {
    const uint8_t* pLast; // the last header the wide loop may take
    uint8_t* qEnd;        // the wide loop runs while the output position is below this
};

// False when the wide loop cannot take a single run.
inline bool wideBounds(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen,
                       int64_t capacity, WideBounds& b) {
    const int64_t outputEnd = std::min<int64_t>(dstLen, capacity - (packBitsSlack - 1));
    if (srcLen < maxRun + 1 || outputEnd < 1)
        return false;
    b.pLast = src + (srcLen - (maxRun + 1));
    b.qEnd = dst + outputEnd;
    return true;
}

// The next header's place, computed without a branch: a literal takes its header and header + 1
// bytes, a repeat 2, -128 one.
inline const uint8_t* nextHeader(const uint8_t* p, uint32_t header) {
    const int32_t literalBits = int32_t(header >> 7) - 1; // all ones for a literal
    return p + (2 + (int32_t(header) & literalBits) - int32_t{header == 128});
}

// Where the wide loop stopped: the rest exactly, and the count within dstLen.
inline int32_t finishWide(const uint8_t* src, int32_t srcLen, const uint8_t* p, uint8_t* dst,
                          int32_t dstLen, const uint8_t* q) {
    const int64_t out = q - dst;
    if (out >= dstLen)
        return dstLen;
    return exactRuns(src, srcLen, static_cast<int32_t>(p - src), dst, dstLen,
                     static_cast<int32_t>(out));
}

#if defined(QUORVANE_X86_SIMD)

// Two 64-byte masked stores per run, masked to the run's length: nothing past the run is
// written. A literal's bytes come through a load masked to all or nothing, over the repeat's
// byte broadcast.
__attribute__((target("avx512f,avx512bw,bmi2"))) int32_t
decodeAvx512(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen, int64_t capacity) {
    WideBounds b{};
    if (!wideBounds(src, srcLen, dst, dstLen, capacity, b))
        return exactRuns(src, srcLen, 0, dst, dstLen, 0);
    const uint8_t* p = src;
    uint8_t* q = dst;
    while (q < b.qEnd && p <= b.pLast) {
        const uint32_t header = *p;
        const uint8_t* const s = p + 1;
        const uint32_t count = runTable.written[header];
        p = nextHeader(p, header);
        const __mmask64 literal = _cvtu64_mask64(uint64_t{0} - uint64_t{header < 128});
        const __m512i fill = _mm512_set1_epi8(static_cast<char>(*s));
        const __m512i first = _mm512_mask_loadu_epi8(fill, literal, s);
        const __m512i second = _mm512_mask_loadu_epi8(fill, literal, s + 64);
        const uint32_t beyond = count > 64 ? count - 64 : 0;
        _mm512_mask_storeu_epi8(q, _cvtu64_mask64(_bzhi_u64(~uint64_t{0}, count)), first);
        _mm512_mask_storeu_epi8(q + 64, _cvtu64_mask64(_bzhi_u64(~uint64_t{0}, beyond)), second);
        q += count;
    }
    // The exact loop may be a tail call, which the compiler leaves without this: legacy SSE
    // code after it (the row conversion) would then run many times slower.
    _mm256_zeroupper();
    return finishWide(src, srcLen, p, dst, dstLen, q);
}

// Four 32-byte stores per run, all 128 bytes whatever its length: the bytes past the run are the
// next runs' place, or the slack, or what the caller clears past the count returned.
__attribute__((target("avx2"))) int32_t decodeAvx2(const uint8_t* src, int32_t srcLen, uint8_t* dst,
                                                   int32_t dstLen, int64_t capacity) {
    WideBounds b{};
    if (!wideBounds(src, srcLen, dst, dstLen, capacity, b))
        return exactRuns(src, srcLen, 0, dst, dstLen, 0);
    const uint8_t* p = src;
    uint8_t* q = dst;
    while (q < b.qEnd && p <= b.pLast) {
        const uint32_t header = *p;
        const uint8_t* const s = p + 1;
        const uint32_t count = runTable.written[header];
        p = nextHeader(p, header);
        const __m256i literal = _mm256_set1_epi8(static_cast<char>(header < 128 ? 0xFF : 0));
        const __m256i fill = _mm256_set1_epi8(static_cast<char>(*s));
        for (int k = 0; k < 4; ++k) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 * k));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 32 * k),
                                _mm256_or_si256(_mm256_and_si256(literal, bytes),
                                                _mm256_andnot_si256(literal, fill)));
        }
        q += count;
    }
    // The exact loop may be a tail call, which the compiler leaves without this: legacy SSE
    // code after it (the row conversion) would then run many times slower.
    _mm256_zeroupper();
    return finishWide(src, srcLen, p, dst, dstLen, q);
}

#endif

} // namespace

void decodePackBits(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen) {
    (void)decodePortable(src, srcLen, dst, dstLen);
}

DecoderForm packBitsFormInUse() {
    const DecoderForm forced = forcedDecoderForm();
    if (forced != DecoderForm::fastest)
        return forced;
    return decoderFormAvailable(DecoderForm::avx2) ? DecoderForm::avx2 : DecoderForm::portable;
}

int32_t decodePackBitsIntoWith(DecoderForm form, const uint8_t* src, int32_t srcLen, uint8_t* dst,
                               int32_t dstLen, int64_t capacity) {
    if (dstLen <= 0)
        return 0;
    if (form == DecoderForm::fastest)
        form = packBitsFormInUse();
#if defined(QUORVANE_X86_SIMD)
    if (form == DecoderForm::avx512)
        return decodeAvx512(src, srcLen, dst, dstLen, capacity);
    if (form == DecoderForm::avx2)
        return decodeAvx2(src, srcLen, dst, dstLen, capacity);
#endif
    return decodePortable(src, srcLen, dst, dstLen);
}

int32_t decodePackBitsInto(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen,
                           int64_t capacity) {
    return decodePackBitsIntoWith(DecoderForm::fastest, src, srcLen, dst, dstLen, capacity);
}
