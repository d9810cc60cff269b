#include "codecs/ccitt_fax.h"

#include "codecs/bit_io.h"
#include "codecs/fill_order.h"
#include "codecs/run_codes.h"

#include <cstring>

// A row is kept as its changing elements: the positions where the colour changes, in order,
// starting from white (an element at 0 makes the row start black). Runs of length 0 are kept as
// two equal elements, as encoders refer to them in the next row. The previous row's elements
// are the reference for a two-dimensional row; a few entries equal to the width after the last
// one stand for the row's end, so the search for b1 and b2 needs no bound check.

namespace {

constexpr int32_t endMarks = 4;
constexpr int32_t widestRow = int32_t{1} << 30;

// Rows of real pages have at most width + 1 elements, a few more with runs of length 0; a row is
// held to twice that, which also bounds the code words that add elements without moving on.
int64_t maxChanges(int32_t width) { return 2 * (int64_t{width} + 1); }
int64_t lineEntries(int32_t width) { return maxChanges(width) + endMarks; }

// ---- Code tables, built at compile time from the code words ----

// Two-dimensional modes by their code words: vertical a1 = b1 + d for d in -3..3 (mode d + 3),
// pass, horizontal, and the extension prefix (uncompressed mode and the like, not decoded).
enum : uint8_t { modePass = 7, modeHorizontal = 8, modeExtension = 9, modeNone = 10 };
struct ModeWord {
    uint8_t mode;
    const char* bits;
};
// clang-format off
constexpr ModeWord modeWords[] = {
    {3, "1"},       {4, "011"},     {2, "010"},      {modeHorizontal, "001"}, {modePass, "0001"},
    {5, "000011"},  {1, "000010"},  {6, "0000011"},  {0, "0000010"},          {modeExtension, "0000001"},
};
// clang-format on

constexpr int modeBits = 7; // the longest mode code word
struct ModeEntry {
    uint8_t mode;
    uint8_t length;
};
struct ModeTable {
    ModeEntry entry[1 << modeBits];
};

// True when the code word is a prefix of the top `width` bits of value.
constexpr bool isPrefix(const char* bits, uint32_t value, int width) {
    const int length = runcodes::codeLength(bits);
    for (int i = 0; i < length; ++i)
        if (((value >> (width - 1 - i)) & 1u) != (bits[i] == '1' ? 1u : 0u))
            return false;
    return true;
}

constexpr ModeTable makeModeTable() {
    ModeTable t{};
    for (uint32_t p = 0; p < (1u << modeBits); ++p) {
        t.entry[p] = {modeNone, 0};
        for (const ModeWord& w : modeWords)
            if (isPrefix(w.bits, p, modeBits))
                t.entry[p] = {w.mode, static_cast<uint8_t>(runcodes::codeLength(w.bits))};
    }
    return t;
}
constexpr ModeTable modeTable = makeModeTable();

// Run-length code words in two steps: the first 9 bits, then for the longer words (up to 13
// bits) the next 4 in a block of their own. length 0: no code word.
constexpr int firstBits = 9;
constexpr int secondBits = 4;
constexpr int longestRunWord = firstBits + secondBits;
constexpr int blockCapacity = 16;
struct RunEntry {
    uint16_t run;   // the run length, or the first entry of the second step's block
    uint8_t length; // bits of the code word
    uint8_t block;  // 1: look at the second step
};
struct RunTable {
    RunEntry first[1 << firstBits];
    RunEntry second[blockCapacity << secondBits];
    int blocks;
};

constexpr void addRunWord(RunTable& t, const runcodes::CodeWord& w) {
    const int length = runcodes::codeLength(w.bits);
    uint32_t code = 0;
    for (int i = 0; i < length; ++i)
        code = code << 1 | (w.bits[i] == '1' ? 1u : 0u);
    if (length <= firstBits) {
        const uint32_t from = code << (firstBits - length);
        for (uint32_t i = 0; i < (1u << (firstBits - length)); ++i)
            t.first[from + i] = {w.runLength, static_cast<uint8_t>(length), 0};
        return;
    }
    const int extra = length - firstBits;
    RunEntry& head = t.first[code >> extra];
    if (head.block == 0) {
        head = {static_cast<uint16_t>(t.blocks << secondBits), 0, 1};
        ++t.blocks;
    }
    const uint32_t rest = (code & ((1u << extra) - 1)) << (secondBits - extra);
    for (uint32_t i = 0; i < (1u << (secondBits - extra)); ++i)
        t.second[head.run + rest + i] = {w.runLength, static_cast<uint8_t>(length), 0};
}

template <int N>
constexpr RunTable makeRunTable(const runcodes::CodeWord (&own)[N]) {
    RunTable t{};
    for (const runcodes::CodeWord& w : own)
        addRunWord(t, w);
    for (const runcodes::CodeWord& w : runcodes::extendedCodes)
        addRunWord(t, w);
    return t;
}

constexpr RunTable whiteTable = makeRunTable(runcodes::whiteCodes);
constexpr RunTable blackTable = makeRunTable(runcodes::blackCodes);
static_assert(whiteTable.blocks <= blockCapacity && blackTable.blocks <= blockCapacity,
              "the longer code words fit the second step's blocks");

// Every code word, followed by any bits, looks up to its run and length.
template <int N>
constexpr bool findsEveryWord(const RunTable& t, const runcodes::CodeWord (&own)[N]) {
    for (int i = 0; i < N + 13; ++i) {
        const runcodes::CodeWord& w = i < N ? own[i] : runcodes::extendedCodes[i - N];
        const int length = runcodes::codeLength(w.bits);
        uint32_t code = 0;
        for (int k = 0; k < length; ++k)
            code = code << 1 | (w.bits[k] == '1' ? 1u : 0u);
        for (uint32_t rest = 0; rest < (1u << (longestRunWord - length)); ++rest) {
            const uint32_t peek = code << (longestRunWord - length) | rest;
            RunEntry e = t.first[peek >> secondBits];
            if (e.block != 0)
                e = t.second[e.run + (peek & ((1u << secondBits) - 1))];
            if (e.run != w.runLength || e.length != length)
                return false;
        }
    }
    return true;
}
static_assert(sizeof(runcodes::extendedCodes) / sizeof(runcodes::CodeWord) == 13, "13 shared");
static_assert(findsEveryWord(whiteTable, runcodes::whiteCodes) &&
                  findsEveryWord(blackTable, runcodes::blackCodes),
              "the tables decode every code word");

// ---- Bits ----

// MSB-first bits (after reversal for FillOrder 2) through a left-aligned 64-bit buffer. Past the
// end of the last input the buffer fills with zero bytes, which match no code word; overrun()
// says whether any of them has been taken, so a row read partly from them is not kept. Input
// that is not the last leaves the buffer short at its end instead.
template <bool Reversed>
struct FaxReader {
    const uint8_t* input;
    int64_t length;
    int64_t next = 0; // bytes taken into the buffer, zero bytes past the end included
    uint64_t bits = 0;
    int count = 0;
    bool last = true;

    // Afterwards the buffer holds more than 56 bits, or all the input that is not the last.
    // Inlined in both fill orders: the reversal's few operations would otherwise cost a call.
    [[gnu::always_inline]] void refill() {
        if (count > 56)
            return;
        if (length - next >= 8) {
            uint64_t v = bitio::loadBigEndian64(input + next);
            if (Reversed)
                v = fillorder::reverseBitsInBytes(v);
            const int n = (64 - count) >> 3;
            bits |= (v & (~uint64_t{0} << (64 - 8 * n))) >> count;
            next += n;
            count += 8 * n;
            return;
        }
        refillBytes();
    }
    // Near the input's end: a byte at a time.
    void refillBytes() {
        while (count <= 56) {
            if (next >= length && !last)
                return;
            uint8_t b = next < length ? input[next] : 0;
            if (Reversed)
                b = fillorder::reverseBits(b);
            bits |= static_cast<uint64_t>(b) << (56 - count);
            ++next;
            count += 8;
        }
    }
    void skip(int n) {
        bits = n < 64 ? bits << n : 0;
        count -= n;
    }
    bool overrun() const { return next > length && 8 * (next - length) > count; }
    // True when n bits are there to peek at; false only short of a chunk's end.
    bool have(int n) {
        if (count < n)
            refill();
        return count >= n;
    }
};

// One run of a colour: make-up code words, then a terminating one. False on a bit string that
// matches no code word or a run longer than limit.
template <class Reader>
inline bool readRun(Reader& r, const RunTable& t, int32_t limit, int32_t& run) {
    int32_t sum = 0;
    for (;;) {
        if (r.count < longestRunWord)
            r.refill();
        RunEntry e = t.first[r.bits >> (64 - firstBits)];
        if (e.block != 0)
            e = t.second[e.run + ((r.bits >> (64 - longestRunWord)) & ((1u << secondBits) - 1))];
        if (e.length == 0 || e.run > limit - sum)
            return false;
        r.skip(e.length);
        sum += e.run;
        if (e.run < 64) {
            run = sum;
            return true;
        }
    }
}

// A one-dimensional row into line; the element count, or -1.
template <class Reader>
int32_t readRow1D(Reader& r, int32_t* line, int32_t width) {
    const int64_t most = maxChanges(width);
    int32_t n = 0;
    int32_t position = 0;
    while (position < width) {
        int32_t run = 0;
        // Runs of length 0 do not move on: their number is bounded here.
        if (n == most || !readRun(r, (n & 1) != 0 ? blackTable : whiteTable, width - position, run))
            return -1;
        position += run;
        line[n++] = position;
    }
    return n;
}

// A two-dimensional row into line against ref (ascending, followed by end marks); the element
// count, or -1. a0 starts before the row's first pixel, so that b1 may be at 0. Encoders write
// runs of length 0 in either mode (a1 = a0): they are taken as they are.
template <class Reader>
int32_t readRow2D(Reader& r, const int32_t* ref, int32_t* line, int32_t width) {
    const int64_t most = maxChanges(width);
    int32_t n = 0;
    int32_t a0 = -1;
    const int32_t* b = ref; // b1: the first element right of a0 changing to the other colour
    for (;;) {
        if (r.count < 16)
            r.refill();
        const ModeEntry m = modeTable.entry[r.bits >> (64 - modeBits)];
        r.skip(m.length);
        if (m.mode < modePass) {
            const int32_t a1 = *b + m.mode - 3;
            if (a1 < a0 || a1 < 0 || a1 > width || n == most)
                return -1;
            line[n++] = a1;
            a0 = a1;
            if (a0 >= width)
                return n;
            // The colour changed: b1 is now of the other parity, and no element before the
            // previous one can lie right of a0.
            b += b == ref ? 1 : -1;
        } else if (m.mode == modePass) {
            a0 = b[1];
            if (a0 >= width)
                return n;
            b += 2;
        } else if (m.mode == modeHorizontal) {
            if (n > most - 2)
                return -1;
            const int32_t start = a0 < 0 ? 0 : a0;
            const bool black = (n & 1) != 0;
            int32_t first = 0;
            int32_t second = 0;
            if (!readRun(r, black ? blackTable : whiteTable, width - start, first) ||
                !readRun(r, black ? whiteTable : blackTable, width - start - first, second))
                return -1;
            const int32_t a2 = start + first + second;
            line[n++] = start + first;
            line[n++] = a2;
            a0 = a2;
            if (a0 >= width)
                return n;
        } else {
            return -1;
        }
        while (*b <= a0)
            b += 2;
    }
}

// Skips end-of-line code words (eleven or more 0 bits, fill bits included, and a 1) before a
// group 3 row. Gives false when the input ends inside them; twoD is the tag bit after the last
// one when tagged, else unchanged.
template <class Reader>
bool skipEndOfLines(Reader& r, bool tagged, bool& twoD) {
    for (;;) {
        r.refill();
        if ((r.bits >> (64 - 11)) != 0)
            return true;
        while (r.bits == 0) {
            r.skip(r.count);
            r.refill();
            if (r.overrun())
                return false;
        }
        r.skip(__builtin_clzll(r.bits) + 1);
        if (r.overrun())
            return false;
        if (tagged) {
            r.refill();
            twoD = (r.bits >> 63) == 0;
            r.skip(1);
        }
    }
}

inline void setSpan(uint8_t* row, int32_t from, int32_t to) {
    if (from >= to)
        return;
    uint8_t* p = row + (from >> 3);
    const int offset = from & 7;
    int32_t n = to - from;
    if (offset + n <= 8) {
        *p = static_cast<uint8_t>(*p | ((0xFFu >> offset) & ~(0xFFu >> (offset + n))));
        return;
    }
    *p = static_cast<uint8_t>(*p | (0xFFu >> offset));
    ++p;
    n -= 8 - offset;
    const int32_t whole = n >> 3;
    if (whole <= 8) {
        for (int32_t i = 0; i < whole; ++i)
            p[i] = 0xFF;
    } else {
        std::memset(p, 0xFF, static_cast<size_t>(whole));
    }
    p += whole;
    if ((n & 7) != 0)
        *p = static_cast<uint8_t>(*p | ~(0xFFu >> (n & 7)));
}

void writeRow(uint8_t* row, int64_t stride, const int32_t* line, int32_t n, int32_t width) {
    std::memset(row, 0, static_cast<size_t>(stride));
    for (int32_t k = 0; k < n; k += 2)
        setSpan(row, line[k], k + 1 < n ? line[k + 1] : width);
}

template <bool Reversed>
int32_t decodeRows(const uint8_t* src, int64_t srcLen, uint8_t* dst, int32_t rows, int32_t width,
                   FaxScheme scheme, int32_t* scratch) {
    FaxReader<Reversed> r{src, srcLen};
    const int64_t stride = (int64_t{width} + 7) >> 3;
    int32_t* ref = scratch;
    int32_t* line = scratch + lineEntries(width);
    for (int32_t i = 0; i < endMarks; ++i)
        ref[i] = width; // the row before the first is white
    bool twoD = scheme == FaxScheme::group4;
    for (int32_t row = 0; row < rows; ++row) {
        if (scheme != FaxScheme::group4) {
            // Only the bit after an EOL makes a row two-dimensional.
            twoD = false;
            if (!skipEndOfLines(r, scheme == FaxScheme::group3TwoD, twoD))
                return row;
        }
        const int32_t n = twoD ? readRow2D(r, ref, line, width) : readRow1D(r, line, width);
        if (n < 0 || r.overrun())
            return row;
        writeRow(dst + row * stride, stride, line, n, width);
        for (int32_t i = 0; i < endMarks; ++i)
            line[n + i] = width;
        int32_t* const t = ref;
        ref = line;
        line = t;
    }
    return rows;
}

} // namespace

int64_t faxScratchEntries(int32_t width) { return width > 0 ? 2 * lineEntries(width) : 0; }

int32_t decodeFax(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen, int32_t rows,
                  int32_t width, FaxCoding coding, int32_t* scratch, int64_t scratchEntries) {
    if (rows <= 0)
        return 0;
    if (width <= 0)
        return rows;
    if (width > widestRow)
        return -1;
    const int64_t stride = (int64_t{width} + 7) >> 3;
    if (dstLen < stride * rows || scratchEntries < faxScratchEntries(width))
        return -1;
    if (srcLen < 0)
        srcLen = 0;
    return coding.reversedBits
               ? decodeRows<true>(src, srcLen, dst, rows, width, coding.scheme, scratch)
               : decodeRows<false>(src, srcLen, dst, rows, width, coding.scheme, scratch);
}

// ---- The resumable form ----

namespace {

// Where a row's decoding stands between code words.
enum : uint8_t {
    phaseRowStart,
    phaseEol,      // group 3: an EOL or the row's first code word comes next
    phaseEolZeros, // inside an EOL's zero bits
    phaseTag,      // the bit after an EOL
    phaseMode,     // a two-dimensional mode code word
    phaseFirstRun, // a horizontal mode's runs
    phaseSecondRun,
    phaseRun, // a one-dimensional row's runs
};

// One code word of a run, added to sum: 1 when it ends the run, 0 after a make-up code word, -1
// on a bit string that matches no code word or a run longer than limit (as readRun).
template <class Reader>
inline int readRunWord(Reader& r, const RunTable& t, int32_t limit, int32_t& sum) {
    RunEntry e = t.first[r.bits >> (64 - firstBits)];
    if (e.block != 0)
        e = t.second[e.run + ((r.bits >> (64 - longestRunWord)) & ((1u << secondBits) - 1))];
    if (e.length == 0 || e.run > limit - sum)
        return -1;
    r.skip(e.length);
    sum += e.run;
    return e.run < 64 ? 1 : 0;
}

// The whole-strip loop cut at every code word: before one is read the buffer holds as many bits
// as it may look at, or the input is the last (whose end reads as zero bits, as for the whole
// strip), so every code word is read as from the whole strip.
template <bool Reversed>
StreamStep faxStep(FaxStream& s, uint8_t* dst, int64_t dstLen) {
    FaxReader<Reversed> r{s.input.data, s.input.length, s.input.next,
                          s.bits,       s.count,        s.input.last};
    const int32_t width = s.width;
    const int64_t stride = (int64_t{width} + 7) >> 3;
    const int64_t most = maxChanges(width);
    const bool group4 = s.coding.scheme == FaxScheme::group4;
    int64_t out = 0;
    StreamStatus status = StreamStatus::refused;
    for (;;) {
        bool rowDone = false;
        switch (s.phase) {
        case phaseRowStart:
            if (s.rowsLeft == 0) {
                status = StreamStatus::ended;
                goto stop;
            }
            if (dstLen - out < stride) {
                status = StreamStatus::windowFull;
                goto stop;
            }
            s.changes = 0;
            s.a0 = -1;
            s.b1 = 0;
            s.run = 0;
            s.twoD = group4 ? 1 : 0;
            s.phase = group4 ? phaseMode : phaseEol;
            break;
        case phaseEol:
            if (!r.have(11))
                goto starve;
            if ((r.bits >> (64 - 11)) != 0)
                s.phase = s.twoD != 0 ? phaseMode : phaseRun;
            else
                s.phase = phaseEolZeros;
            break;
        case phaseEolZeros:
            while (r.bits == 0) {
                r.skip(r.count);
                r.refill();
                if (r.overrun())
                    goto fail;
                if (r.count == 0)
                    goto starve;
            }
            r.skip(__builtin_clzll(r.bits) + 1);
            if (r.overrun())
                goto fail;
            s.phase = s.coding.scheme == FaxScheme::group3TwoD ? phaseTag : phaseEol;
            break;
        case phaseTag:
            if (!r.have(1))
                goto starve;
            s.twoD = (r.bits >> 63) == 0 ? 1 : 0;
            r.skip(1);
            s.phase = phaseEol;
            break;
        case phaseMode: {
            if (!r.have(modeBits))
                goto starve;
            const ModeEntry m = modeTable.entry[r.bits >> (64 - modeBits)];
            r.skip(m.length);
            if (m.mode < modePass) {
                const int32_t a1 = s.ref[s.b1] + m.mode - 3;
                if (a1 < s.a0 || a1 < 0 || a1 > width || s.changes == most)
                    goto fail;
                s.line[s.changes++] = a1;
                s.a0 = a1;
                if (a1 >= width) {
                    rowDone = true;
                    break;
                }
                s.b1 += s.b1 == 0 ? 1 : -1;
            } else if (m.mode == modePass) {
                s.a0 = s.ref[s.b1 + 1];
                if (s.a0 >= width) {
                    rowDone = true;
                    break;
                }
                s.b1 += 2;
            } else if (m.mode == modeHorizontal) {
                if (s.changes > most - 2)
                    goto fail;
                s.phase = phaseFirstRun;
                break;
            } else {
                goto fail;
            }
            while (s.ref[s.b1] <= s.a0)
                s.b1 += 2;
            break;
        }
        case phaseFirstRun:
        case phaseSecondRun: {
            if (!r.have(longestRunWord))
                goto starve;
            const bool black = (s.changes & 1) != 0;
            const bool second = s.phase == phaseSecondRun;
            const int32_t start = s.a0 < 0 ? 0 : s.a0;
            const int k = readRunWord(r, black != second ? blackTable : whiteTable,
                                      width - start - (second ? s.first : 0), s.run);
            if (k < 0)
                goto fail;
            if (k == 0)
                break;
            if (!second) {
                s.first = s.run;
                s.run = 0;
                s.phase = phaseSecondRun;
                break;
            }
            s.line[s.changes++] = start + s.first;
            s.a0 = start + s.first + s.run;
            s.line[s.changes++] = s.a0;
            s.run = 0;
            s.phase = phaseMode;
            if (s.a0 >= width) {
                rowDone = true;
                break;
            }
            while (s.ref[s.b1] <= s.a0)
                s.b1 += 2;
            break;
        }
        case phaseRun: {
            if (!r.have(longestRunWord))
                goto starve;
            // A run of length 0 does not move on: the elements are bounded at a run's start.
            if (s.run == 0 && s.changes == most)
                goto fail;
            const int32_t position = s.changes > 0 ? s.line[s.changes - 1] : 0;
            const int k = readRunWord(r, (s.changes & 1) != 0 ? blackTable : whiteTable,
                                      width - position, s.run);
            if (k < 0)
                goto fail;
            if (k == 0)
                break;
            s.line[s.changes++] = position + s.run;
            s.run = 0;
            rowDone = s.line[s.changes - 1] >= width;
            break;
        }
        default:
            goto fail;
        }
        if (!rowDone)
            continue;
        if (r.overrun())
            goto fail;
        writeRow(dst + out, stride, s.line, s.changes, width);
        for (int32_t i = 0; i < endMarks; ++i)
            s.line[s.changes + i] = width;
        {
            int32_t* const t = s.ref;
            s.ref = s.line;
            s.line = t;
        }
        out += stride;
        --s.rowsLeft;
        s.phase = phaseRowStart;
    }
starve:
    status = StreamStatus::needInput;
    goto stop;
fail:
    s.state = StreamState::refused;
    status = StreamStatus::refused;
stop:
    if (status == StreamStatus::ended)
        s.state = StreamState::ended;
    s.input.next = r.next;
    s.bits = r.bits;
    s.count = r.count;
    return {out, status};
}

} // namespace

void startFax(FaxStream& s, int32_t rows, int32_t width, FaxCoding coding, int32_t* scratch,
              int64_t scratchEntries) {
    s.input = {nullptr, 0, 0, false};
    s.bits = 0;
    s.count = 0;
    s.coding = coding;
    s.width = width;
    s.rowsLeft = rows > 0 && width > 0 ? rows : 0;
    s.ref = scratch;
    s.line = nullptr;
    s.changes = 0;
    s.a0 = -1;
    s.b1 = 0;
    s.run = 0;
    s.first = 0;
    s.phase = phaseRowStart;
    s.twoD = 0;
    s.state = s.rowsLeft == 0 ? StreamState::ended : StreamState::running;
    if (s.rowsLeft == 0)
        return;
    if (width > widestRow || scratch == nullptr || scratchEntries < faxScratchEntries(width)) {
        s.state = StreamState::refused;
        return;
    }
    s.line = scratch + lineEntries(width);
    for (int32_t i = 0; i < endMarks; ++i)
        s.ref[i] = width; // the row before the first is white
}

void feedFax(FaxStream& s, const uint8_t* data, int64_t length, bool last) {
    s.input = {data, length > 0 ? length : 0, 0, last};
}

StreamStep decodeFaxStep(FaxStream& s, uint8_t* dst, int64_t dstLen) {
    if (s.state != StreamState::running)
        return {0, s.state == StreamState::ended ? StreamStatus::ended : StreamStatus::refused};
    return s.coding.reversedBits ? faxStep<true>(s, dst, dstLen) : faxStep<false>(s, dst, dstLen);
}
