// PackBits run-length decoding (TIFF compression 32773).
#pragma once

#include "codecs/decoder_forms.h"

#include <cstdint>

// Expands src[0, srcLen) into dst[0, dstLen). Runs may cross row boundaries. Stops when dstLen
// bytes are written or the input is exhausted; bytes not reached stay as they were. Never reads
// at or beyond srcLen nor writes at or beyond dstLen. Nothing happens for dstLen <= 0.
void decodePackBits(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen);

// The bytes past dstLen a buffer needs for decodePackBitsInto to run its widest stores up to
// the end of the output (any run may then overshoot it in full).
constexpr int32_t packBitsSlack = 128;

// As decodePackBits, into a buffer dst[0, capacity), capacity >= dstLen (any value is safe;
// with packBitsSlack bytes or more past dstLen the wide stores run to the output's end).
// Returns the bytes decoded, n: dst[0, n) holds what decodePackBits writes there, and
// decodePackBits would write nothing at or after n. Every byte of dst[n, capacity) may have
// been overwritten (the caller clears what it shows); nothing at or beyond capacity is.
int32_t decodePackBitsInto(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen,
                           int64_t capacity);

// The form decodePackBitsInto takes: the forced one (decoder_forms.h), else AVX2 where the
// processor has it (by measure faster than the AVX-512 form, whose masked stores cost more than
// the bytes they spare), else the portable one.
DecoderForm packBitsFormInUse();

// decodePackBitsInto in the given form, which must be available (fastest: packBitsFormInUse).
int32_t decodePackBitsIntoWith(DecoderForm form, const uint8_t* src, int32_t srcLen, uint8_t* dst,
                               int32_t dstLen, int64_t capacity);
