#include "codecs/modified_huffman.h"

#include "codecs/bit_io.h"
#include "codecs/run_codes.h"
#include "codecs/stream_decode.h"

#include <cstring>

namespace {

using runcodes::blackCodes;
using runcodes::codeLength;
using runcodes::CodeWord;
using runcodes::extendedCodes;
using runcodes::whiteCodes;

// True when the first depth bits of the code word equal path (MSB first).
constexpr bool startsWith(const char* bits, uint32_t path, int depth) {
    for (int i = 0; i < depth; ++i) {
        const uint32_t bit = (path >> (depth - 1 - i)) & 1u;
        if (bits[i] != (bit != 0 ? '1' : '0'))
            return false;
    }
    return true;
}

struct TreeBuilder {
    RunTree nodes{};
    int count = 0;
    const CodeWord* own = nullptr;
    int ownCount = 0;

    // Returns the index of the node for path, or runTreeNone when no code word continues it.
    constexpr uint16_t build(uint32_t path, int depth) {
        bool longer = false;
        constexpr int extendedCount = sizeof(extendedCodes) / sizeof(CodeWord);
        for (int i = 0; i < ownCount + extendedCount; ++i) {
            const CodeWord& w = i < ownCount ? own[i] : extendedCodes[i - ownCount];
            const int length = codeLength(w.bits);
            if (length < depth || !startsWith(w.bits, path, depth))
                continue;
            if (length == depth) {
                const auto index = static_cast<uint16_t>(count++);
                nodes[index] = {w.runLength, runTreeNone, runTreeNone};
                return index;
            }
            longer = true;
        }
        if (!longer)
            return runTreeNone;
        const auto index = static_cast<uint16_t>(count++);
        nodes[index].runLength = runTreeNone;
        const uint16_t zero = build(path << 1, depth + 1);
        const uint16_t one = build(path << 1 | 1u, depth + 1);
        nodes[index].zeroChild = zero;
        nodes[index].oneChild = one;
        return index;
    }
};

template <int N>
constexpr RunTree buildRunTree(const CodeWord (&codes)[N]) {
    TreeBuilder builder;
    builder.own = codes;
    builder.ownCount = N;
    builder.build(0, 0);
    return builder.nodes;
}

struct TreeShape {
    int leaves = 0;
    int inner = 0;
    int missing = 0;
};

constexpr TreeShape shapeOf(const RunTree& tree) {
    TreeShape shape;
    for (const RunTreeNode& node : tree) {
        if (node.runLength == runTreeNone) {
            ++shape.inner;
            shape.missing += (node.zeroChild == runTreeNone) + (node.oneChild == runTreeNone);
        } else {
            ++shape.leaves;
        }
    }
    return shape;
}

static_assert(sizeof(whiteCodes) / sizeof(CodeWord) == 91, "64 terminating + 27 make-up");
static_assert(sizeof(blackCodes) / sizeof(CodeWord) == 91, "64 terminating + 27 make-up");
static_assert(sizeof(extendedCodes) / sizeof(CodeWord) == 13, "13 extended make-up");

inline void setBlack(uint8_t* row, int32_t position, int32_t run) {
    uint8_t* p = row + (position >> 3);
    const int offset = position & 7;
    if (offset + run <= 8) {
        *p = static_cast<uint8_t>(*p | ((0xFFu >> offset) & ~(0xFFu >> (offset + run))));
        return;
    }
    *p = static_cast<uint8_t>(*p | (0xFFu >> offset));
    ++p;
    run -= 8 - offset;
    // The row was cleared, so the whole bytes in the middle are a plain fill.
    std::memset(p, 0xFF, static_cast<size_t>(run >> 3));
    p += run >> 3;
    if ((run & 7) != 0)
        *p = static_cast<uint8_t>(*p | ~(0xFFu >> (run & 7)));
}

} // namespace

constexpr RunTree whiteRunTree = buildRunTree(whiteCodes);
constexpr RunTree blackRunTree = buildRunTree(blackCodes);

static_assert(shapeOf(whiteRunTree).leaves == 104 && shapeOf(whiteRunTree).inner == 104 &&
                  shapeOf(whiteRunTree).missing == 1,
              "white tree: 104 code words, one missing branch");
static_assert(shapeOf(blackRunTree).leaves == 104 && shapeOf(blackRunTree).inner == 104 &&
                  shapeOf(blackRunTree).missing == 1,
              "black tree: 104 code words, one missing branch");

namespace {

// MSB-first bits through a 64-bit buffer of whole input bytes. Bytes are taken only while they
// lie inside the input; the buffer then holds whole bytes, so count & 7 is what is left of the
// byte being read.
struct BitReader : bitio::MsbBits {
    void refill() {
        if (count <= 56 && length - next >= 8) {
            // Far from the end: the whole bytes that fit, from one 8-byte load.
            const uint64_t v = bitio::loadBigEndian64(input + next);
            const int n = (64 - count) >> 3;
            bits |= (v & (~uint64_t{0} << (64 - 8 * n))) >> count;
            next += n;
            count += 8 * n;
            return;
        }
        refillBytes();
    }
    void skipFillBits() {
        const int rest = count & 7;
        bits <<= rest;
        count -= rest;
    }
};

// The same trees packed for walking: per node and bit, the inner child's index, or
// leafFlag | runLength for a leaf child, or runTreeNone. One load per bit instead of two.
constexpr uint16_t leafFlag = 0x8000;
struct WalkTable {
    uint16_t step[runTreeNodeCount][2];
};

constexpr WalkTable packForWalking(const RunTree& tree) {
    WalkTable table{};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (int bit = 0; bit < 2; ++bit) {
            const uint16_t child = bit != 0 ? tree[i].oneChild : tree[i].zeroChild;
            table.step[i][bit] = child == runTreeNone ? runTreeNone
                                 : tree[child].runLength == runTreeNone
                                     ? child
                                     : static_cast<uint16_t>(leafFlag | tree[child].runLength);
        }
    }
    return table;
}

constexpr WalkTable whiteWalk = packForWalking(whiteRunTree);
constexpr WalkTable blackWalk = packForWalking(blackRunTree);

// The longest code word is 13 bits.
constexpr int longestCodeWord = 13;

// The first peekBits bits of a code word looked up at once, from the same walk: the leaf they
// reach (its run length and depth), the inner node where they end, or the missing branch.
constexpr int peekBits = 9;
static_assert(peekBits <= longestCodeWord, "a peek reads only bits the buffer is known to hold");
enum class PeekKind : uint8_t { leaf, inner, missing };
struct PeekEntry {
    uint16_t value; // run length of a leaf, index of an inner node
    uint8_t length; // bits it takes
    PeekKind kind;
};
struct PeekTable {
    PeekEntry entry[1 << peekBits];
};

constexpr PeekTable makePeekTable(const WalkTable& walk) {
    PeekTable t{};
    for (uint32_t p = 0; p < (1u << peekBits); ++p) {
        // Inner nodes only are walked on: the walk stops at a leaf or a missing branch.
        uint16_t next = 0;
        int depth = 0;
        for (uint16_t node = 0; depth < peekBits && node < leafFlag; ++depth) {
            node = walk.step[node][(p >> (peekBits - 1 - depth)) & 1u];
            next = node;
        }
        if (next == runTreeNone)
            t.entry[p] = {0, uint8_t(depth), PeekKind::missing};
        else if (next >= leafFlag)
            t.entry[p] = {uint16_t(next & ~leafFlag), uint8_t(depth), PeekKind::leaf};
        else
            t.entry[p] = {next, uint8_t(depth), PeekKind::inner};
    }
    return t;
}

constexpr PeekTable whitePeek = makePeekTable(whiteWalk);
constexpr PeekTable blackPeek = makePeekTable(blackWalk);

// Walks a tree from the root, one bit per inner node, and gives the leaf's run length. False on
// a missing branch or when the input ends before a leaf. With enough bits in the buffer the
// first peekBits steps of the walk are one lookup; a false answer ends the decoding, so where
// the walk stopped within them does not matter.
inline bool readCodeWord(BitReader& r, const WalkTable& walk, const PeekTable& peek,
                         int32_t& runLength) {
    if (r.count < longestCodeWord)
        r.refill();
    uint16_t next = 0;
    if (r.count >= longestCodeWord) {
        // No code word is longer than the buffer holds: no bound check per bit.
        const PeekEntry e = peek.entry[r.bits >> (64 - peekBits)];
        r.bits <<= e.length;
        r.count -= e.length;
        if (e.kind == PeekKind::leaf) {
            runLength = e.value;
            return true;
        }
        if (e.kind == PeekKind::missing)
            return false;
        next = e.value;
        do {
            next = walk.step[next][r.bits >> 63];
            r.bits <<= 1;
            --r.count;
        } while (next < leafFlag);
    } else {
        do {
            if (r.count == 0)
                return false;
            next = walk.step[next][r.bits >> 63];
            r.bits <<= 1;
            --r.count;
        } while (next < leafFlag);
    }
    if (next == runTreeNone)
        return false;
    runLength = next & ~leafFlag;
    return true;
}

} // namespace

bool decodeModifiedHuffman(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t dstLen,
                           int16_t rows, int16_t width) {
    if (rows <= 0)
        return true;
    const int32_t stride = width > 0 ? (width + 7) >> 3 : 0;
    const int64_t total = static_cast<int64_t>(rows) * stride;
    if (dstLen < total)
        return false;
    std::memset(dst, 0, static_cast<size_t>(total));

    BitReader reader{src, srcLen > 0 ? srcLen : 0};
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* row = dst + static_cast<int64_t>(r) * stride;
        int32_t position = 0;
        bool black = false;
        while (position < width) {
            const WalkTable& walk = black ? blackWalk : whiteWalk;
            const PeekTable& peek = black ? blackPeek : whitePeek;
            int32_t run = 0;
            for (;;) {
                int32_t length = 0;
                if (!readCodeWord(reader, walk, peek, length))
                    return false;
                // Stop as soon as the run would pass the width: the sum stays small.
                if (length > width - position - run)
                    return false;
                run += length;
                if (length < 64)
                    break;
            }
            if (black && run > 0)
                setBlack(row, position, run);
            position += run;
            black = !black;
        }
        reader.skipFillBits();
    }
    return true;
}

void startModifiedHuffman(HuffmanStream& s, int32_t rows, int32_t width) {
    s.input = {nullptr, 0, 0, false};
    s.bits = 0;
    s.count = 0;
    s.width = width;
    s.rowsLeft = rows > 0 ? rows : 0;
    s.position = 0;
    s.run = 0;
    s.inRow = 0;
    s.black = 0;
    s.state = s.rowsLeft == 0 ? StreamState::ended : StreamState::running;
}

// The whole-strip loop with the row's place kept in the state. Before a code word is read the
// buffer holds as many bits as the longest code word, or the input ends there: a chunk's end
// waits for the next chunk, so every code word is read as from the whole strip.
StreamStep decodeModifiedHuffmanStep(HuffmanStream& s, uint8_t* dst, int64_t dstLen) {
    if (s.state != StreamState::running)
        return {0, s.state == StreamState::ended ? StreamStatus::ended : StreamStatus::refused};
    const int32_t width = s.width;
    const int32_t stride = width > 0 ? (width + 7) >> 3 : 0;
    BitReader reader{s.input.data, s.input.length, s.input.next, s.bits, s.count};
    int64_t out = 0;
    StreamStatus status;
    for (;;) {
        if (s.rowsLeft == 0) {
            status = StreamStatus::ended;
            break;
        }
        if (stride > 0 && dstLen - out < stride) {
            status = StreamStatus::windowFull;
            break;
        }
        uint8_t* const row = dst + out;
        if (s.inRow == 0) {
            if (stride > 0)
                std::memset(row, 0, static_cast<size_t>(stride));
            s.inRow = 1;
            s.position = 0;
            s.run = 0;
            s.black = 0;
        }
        bool failed = false;
        bool starved = false;
        while (s.position < width) {
            if (reader.count < longestCodeWord) {
                reader.refill();
                if (reader.count < longestCodeWord && !s.input.last) {
                    starved = true;
                    break;
                }
            }
            const bool black = s.black != 0;
            int32_t length = 0;
            if (!readCodeWord(reader, black ? blackWalk : whiteWalk, black ? blackPeek : whitePeek,
                              length) ||
                length > width - s.position - s.run) {
                failed = true;
                break;
            }
            s.run += length;
            if (length < 64) {
                if (black && s.run > 0)
                    setBlack(row, s.position, s.run);
                s.position += s.run;
                s.run = 0;
                s.black = black ? 0 : 1;
            }
        }
        if (failed) {
            out += stride;
            status = StreamStatus::refused;
            break;
        }
        if (starved) {
            status = StreamStatus::needInput;
            break;
        }
        reader.skipFillBits();
        s.inRow = 0;
        --s.rowsLeft;
        out += stride;
    }
    s.input.next = reader.next;
    s.bits = reader.bits;
    s.count = reader.count;
    if (status == StreamStatus::ended)
        s.state = StreamState::ended;
    else if (status == StreamStatus::refused)
        s.state = StreamState::refused;
    return {out, status};
}
