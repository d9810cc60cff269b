// The converter's wide-vector forms of single rows (row_converter_avx512.cpp). Each writes the
// bytes of the plain loop it stands for in row_converter.cpp, reads only the row's bytes and
// writes only its 4 × width destination bytes; the caller makes sure the CPU runs it.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVANE_X86_AVX512 1
#endif

// A palette's colours as byte planes, blue, green and red of entry v at b[v], g[v], r[v].
struct ColourPlanes {
    uint8_t b[256];
    uint8_t g[256];
    uint8_t r[256];
};

#if defined(QUORVANE_X86_AVX512)
// True when the CPU (and the OS, for the vector state) runs AVX-512 F, BW and VBMI and GFNI:
// every form below.
bool cpuRunsAvx512Forms();

// 8-bit palette indices to the opaque colours of the planes.
void palette8RowAvx512(const uint8_t* s, uint8_t* d, int32_t width, const ColourPlanes& planes);
// Bits, the first pixel in bit 7: a set bit white, a clear bit opaque black.
void bit1RowAvx512(const uint8_t* s, uint8_t* d, int32_t width);
#endif
