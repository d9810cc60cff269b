// Resumable strip decoding: a strip's compressed bytes arrive in chunks and its output is asked
// for a window at a time, so that a strip of any size is decoded in bounded memory. Each decoder
// keeps everything it needs between calls in a state record the caller owns (the LZW string
// table included) and allocates nothing. On every input the bytes written, in order, and the
// answer are those of the decoder's whole-strip form (packbits.h, lzw.h, lzw_old_style.h,
// modified_huffman.h), which stays as the plain reference. A strip goes through the decoder of its
// compression's row (strip_codecs.h).
#pragma once

#include "codecs/lzw.h"

#include <cstdint>

// The chunk a decoder reads from. The caller's bytes stay in place until the decoder asks for
// the next chunk.
struct StreamInput {
    const uint8_t* data;
    int64_t length;
    int64_t next; // first byte not yet taken
    bool last;    // no chunk follows this one
};

enum class StreamStatus : uint8_t {
    needInput,  // every byte of a chunk that is not the last was taken: feed the next one
    windowFull, // the output window is full and the strip goes on: give the next window
    ended,      // the strip is complete (whole-strip answer true): nothing more is written
    refused,    // damaged or exhausted input (whole-strip answer false): nothing more is written
};

// What one call did: output bytes written at the window's start, and why it returned. Bytes of
// the window after the written ones may have changed (wide stores): the caller takes only the
// written bytes, and a call that follows a needInput continues right after them. Once a
// decoder has ended or refused, every later call writes nothing and says the same.
struct StreamStep {
    int64_t written;
    StreamStatus status;
};

enum class StreamState : uint8_t { running, ended, refused };

// PackBits (packbits.h). Runs and literals may cross windows and chunks. The input's end is
// the strip's end, as for the whole-strip form (which reports nothing): ended.
struct PackBitsStream {
    StreamInput input;
    int64_t left;      // output bytes still expected
    int32_t runLeft;   // bytes of the current run still to write (0: none)
    uint8_t literal;   // the current run copies input bytes (else it repeats `value`)
    uint8_t haveValue; // a repeat run's byte has been read
    uint8_t value;
    StreamState state;
};

void startPackBits(PackBitsStream& s, int64_t expected);
StreamStep decodePackBitsStep(PackBitsStream& s, uint8_t* dst, int64_t dstLen);

// One string of the table: where it was written (codes from 258 on: an offset into the strip's
// output), its length, and its prefix link and last byte for walking it.
struct LzwStreamEntry {
    int64_t at;
    uint16_t length;
    int16_t prefix;
    uint8_t last;
};

// LZW, either form (lzw.h, lzw_old_style.h; the caller picks the form with isOldStyleLzw on
// the strip's first bytes). The string table is kept as prefix links; a string written in the
// current call's window is copied from there instead.
struct LzwStream {
    StreamInput input;
    uint64_t bits; // MSB first: left-aligned; old form: right-aligned
    int32_t count; // bits in `bits`
    uint8_t oldStyle;
    StreamState state;
    int16_t nextCode;
    int16_t codeWidth;
    int16_t previous;    // the last code written, -1 right after a clear code
    int16_t pending;     // a string cut by the window's end, -1 when none
    int32_t pendingDone; // its bytes already written
    int64_t left;        // output bytes still expected
    int64_t produced;    // output bytes written so far
    int64_t previousAt;  // where `previous` was written (an offset into the strip's output)
    LzwStreamEntry entry[lzwTableSize];
};

void startLzw(LzwStream& s, int64_t expected, bool oldStyle);
StreamStep decodeLzwStep(LzwStream& s, uint8_t* dst, int64_t dstLen);

// Modified Huffman (modified_huffman.h): rows of width pixels at a stride of (width + 7) >> 3
// bytes; a window takes whole rows (bytes past the last whole row stay untouched). Each row is
// cleared when the decoder enters it. A chunk may end inside a row: written counts whole rows
// then, and the next call must get the rest of the same window (the row's start first).
// Refused inside a row: written includes that row (its runs so far, the rest cleared).
struct HuffmanStream {
    StreamInput input;
    uint64_t bits; // left-aligned whole bytes
    int32_t count;
    int32_t width;
    int32_t rowsLeft;
    int32_t position; // in the row being decoded
    int32_t run;      // make-up codes read so far of the current run
    uint8_t inRow;
    uint8_t black;
    StreamState state;
};

void startModifiedHuffman(HuffmanStream& s, int32_t rows, int32_t width);
StreamStep decodeModifiedHuffmanStep(HuffmanStream& s, uint8_t* dst, int64_t dstLen);
