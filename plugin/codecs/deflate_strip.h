// Deflate strips: TIFF compression 8 and 32946, one zlib stream (RFC 1950 framing around RFC
// 1951 data) per strip, inflated by zlib. zlib's memory comes from an arena inside the decoder's
// own state, never from the heap: nothing is allocated or has to be freed, so a stream may be
// dropped after any call, as every resumable decoder may. Where the build links libdeflate
// (QUORVANE_WITH_LIBDEFLATE), whole strips that it inflates whole go through it, faster, with
// the same bytes and answer.
#pragma once

#include "codecs/stream_decode.h"

#include <cstdint>

// Bytes of zlib's own stream record, kept opaque so that this header needs no zlib header (the
// source checks that it fits).
constexpr int64_t deflateRecordBytes = 128;
// zlib's inflate state and its largest window (32 KiB), with room to spare.
constexpr int64_t deflateArenaBytes = int64_t{48} << 10;

// The resumable form (stream_decode.h's protocol): the strip's bytes in chunks, its output in
// windows of any size. The bytes written, in order, and the answer are those of decodeDeflate.
// The record must stay where it was started until its last call (zlib keeps pointers into it).
struct DeflateStream {
    alignas(8) unsigned char record[deflateRecordBytes];
    alignas(8) unsigned char arena[deflateArenaBytes];
    int64_t arenaUsed;
    StreamInput input;
    int64_t left; // output bytes still expected
    StreamState state;
};

// Refuses at once (the first call answers refused) when zlib cannot start.
void startDeflate(DeflateStream& s, int64_t expected);
// The next chunk; bytes the decoder took before stay taken.
void feedDeflate(DeflateStream& s, const uint8_t* data, int64_t length, bool last);
StreamStep decodeDeflateStep(DeflateStream& s, uint8_t* dst, int64_t dstLen);

// Inflates src[0, srcLen) into dst[0, dstLen). True when all dstLen bytes were produced (the
// stream's remainder, its check value included, is not read then). False for a stream that is
// damaged, ends early or runs out of bytes first: the bytes inflated before that point are
// written and the rest of dst is zero. Nothing at or beyond srcLen is read. dstLen 0 is true.
bool decodeDeflate(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen);

// The most bytes of a strip of outputBytes bytes that the decoder can use (outputBytes >= 0).
// An output byte costs at most 50 bits (a stored block of its own; a coded literal takes at most
// 15), beside at most one empty block (10 bits): 8 bytes; plus the stream's framing and one
// block's code tables. A stream padded with more empty blocks runs longer: its tail reads as
// missing. Deflate compresses highly, so real strips stay far below this.
constexpr int64_t deflateReadBound(int64_t outputBytes) { return 8 * outputBytes + 512; }
