// One-dimensional modified Huffman (TIFF compression 2, CCITT T.4 run lengths, no EOLs, every
// row byte-aligned) into bilevel rows: 1 = black, MSB first.
#pragma once

#include <array>
#include <cstdint>

// Decodes rows rows of width pixels into dst at a stride of (width + 7) >> 3 bytes (0 when width
// <= 0). dst must hold rows × stride bytes (dstLen); all of them are cleared first. True when
// every row was decoded; false on a bit string that matches no code word, a run past the width,
// or input exhausted; rows decoded so far stay, later rows stay 0. Returns true without
// touching anything when rows <= 0; false without writing when dstLen is too small.
bool decodeModifiedHuffman(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t dstLen,
                           int16_t rows, int16_t width);

// A node of a run-length decoding tree. Inner nodes have runLength runTreeNone; leaves have both
// children runTreeNone. A missing child means no code word continues that way.
struct RunTreeNode {
    uint16_t runLength;
    uint16_t zeroChild;
    uint16_t oneChild;
};

constexpr uint16_t runTreeNone = 0xFFFF;
constexpr int runTreeNodeCount = 208;
using RunTree = std::array<RunTreeNode, runTreeNodeCount>;

// Derived at compile time from the code-word tables. Node 0 is the root; nodes are numbered
// depth-first, a node before its subtrees and the 0 branch before the 1 branch.
extern const RunTree whiteRunTree;
extern const RunTree blackRunTree;
