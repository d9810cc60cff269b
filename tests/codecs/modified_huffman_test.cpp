/*
 * Runs decodeModifiedHuffman on hand-made bit streams and checks the two run trees it shares with
 * the reference decoder. A table supplies the input, the output's prior content, and the bytes and
 * return value wanted; one loop feeds each case to the decoder with an output as long as the
 * expected bytes. Separate tests cover calls without rows or room, and walk whiteRunTree and
 * blackRunTree recursively to check their numbering, leaves and gaps.
 */
#include "codecs/modified_huffman.h"

#include "tests/codecs/codec_test_util.h"
#include "tests/helpers/bit_string.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using codectest::Bytes;
using codectest::ExactInput;
using codectest::GuardedOutput;

using qvtest::bits;

// The copies are joined as text before the single call to bits, so the 12-bit code words follow
// one another across byte boundaries.
Bytes repeat(const std::string& s, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += s;
    return bits(all);
}

// The expected bytes matter on failure too: the output is cleared for all rows, so a row that is
// never reached holds 0x00 and not the fill.
struct HuffmanCase {
    const char* name;
    Bytes src;
    int16_t rows, width;
    uint8_t fill;
    Bytes expected; // rows × stride
    bool result;
};

// Must stay above huffmanCases, whose initialiser reads it: objects at namespace scope in one
// source file are initialised in order of definition.
const std::string white2560 = "000000011111";

// Codes are read from the top bit down. In 0x8F 0x00, 1000 is white 3, 11 is black 2 and 1100 is
// white 5, so width 10 gives 0x18 0x00. The 900000 make-up codes of 2560 would sum to 2304000000,
// past the int32_t limit, so the run has to be compared with the width as it grows; the 13th code,
// at 33280, already exceeds 32767.
const HuffmanCase huffmanCases[] = {
    {"white 8 and fill bits", {0x98}, 1, 8, 0x55, {0x00}, true},
    {"white 0 then black 8", {0x35, 0x14}, 1, 8, 0x55, {0xFF}, true},
    {"width 10: white 3, black 2, white 5", {0x8F, 0x00}, 1, 10, 0x55, {0x18, 0x00}, true},
    {"two rows start on byte boundaries",
     {0x8F, 0x00, 0x8F, 0x00},
     2,
     10,
     0x55,
     {0x18, 0x00, 0x18, 0x00},
     true},
    {"make-up 64 plus 6 keeps the colour", {0xDF, 0x00}, 1, 70, 0x55, Bytes(9, 0x00), true},
    {"black run across three bytes",
     bits("1000 00000111 1000"),
     1,
     20,
     0x55,
     {0x1F, 0xFF, 0x80},
     true},
    {"white 2560 make-up, white 0, black 2", bits(white2560 + "00110101" + "11"), 1, 2562, 0x00,
     [] {
         // 2562 pixels take 321 bytes, and the two black ones are the top bits of the last byte,
         // hence 0xC0.
         Bytes row(321, 0x00);
         row[320] = 0xC0;
         return row;
     }(),
     true},
    {"end-of-line code word is refused", {0x00, 0x10}, 1, 8, 0x55, {0x00}, false},
    {"run past the width", {0xC0}, 1, 4, 0x55, {0x00}, false},
    {"input exhausted on row 2", {0x98}, 2, 8, 0x55, {0x00, 0x00}, false},
    {"failure keeps the runs decoded so far", bits("1000 11"), 1, 16, 0x55, {0x18, 0x00}, false},
    {"pre-filled output keeps only black runs", {0x8F, 0x00}, 1, 10, 0xFF, {0x18, 0x00}, true},
    {"make-up codes past the width stop early", repeat(white2560, 900000), 1, 32767, 0x55,
     Bytes(4096, 0x00), false},
    {"width 0: rows are empty, nothing read", {}, 3, 0, 0x55, {}, true},
    {"negative width: rows are empty", {}, 3, -9, 0x55, {}, true},
};

TEST(ModifiedHuffman, DecodesRowsOfRuns) {
    for (const auto& c : huffmanCases) {
        SCOPED_TRACE(c.name);
        ExactInput src(c.src);
        GuardedOutput dst(c.expected.size(), c.fill);
        EXPECT_EQ(
            decodeModifiedHuffman(src.data(), src.size(), dst.data(), dst.size(), c.rows, c.width),
            c.result);
        EXPECT_EQ(dst.bytes(), c.expected);
        EXPECT_TRUE(dst.canariesIntact());
    }
}

TEST(ModifiedHuffman, WritesNothingWithoutRowsOrRoom) {
    uint8_t dst[4] = {1, 2, 3, 4};
    EXPECT_TRUE(decodeModifiedHuffman(nullptr, 10, dst, 4, 0, 8));
    EXPECT_TRUE(decodeModifiedHuffman(nullptr, 10, dst, 4, -3, 8));
    const uint8_t src[] = {0x98, 0x98};
    // Two rows of width 8 need 2 bytes and three rows of width 16 need 6, but only 1 and 4 are
    // offered. The refusal has to come before the first write.
    EXPECT_FALSE(decodeModifiedHuffman(src, 2, dst, 1, 2, 8));
    EXPECT_FALSE(decodeModifiedHuffman(src, 2, dst, 4, 3, 16));
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[3], 4);
}

// The trees' shape: depth-first numbering, all 104 run lengths of a colour as leaves, 104
// inner nodes, and the single missing branch after eight 0 bits.
TEST(ModifiedHuffman, TreesHaveTheCodeWordShape) {
    std::set<int> runs;
    for (int r = 0; r < 64; ++r)
        runs.insert(r);
    for (int r = 64; r <= 2560; r += 64)
        runs.insert(r);
    ASSERT_EQ(runs.size(), 104u);

    const std::pair<const char*, const RunTree*> trees[] = {{"white", &whiteRunTree},
                                                            {"black", &blackRunTree}};
    for (const auto& named : trees) {
        SCOPED_TRACE(named.first);
        const RunTree* tree = named.second;
        int visited = 0, leaves = 0, inner = 0;
        std::set<int> seen;
        std::vector<std::string> missing;
        // Walk in depth-first order: each node must carry the next number.
        auto walk = [&](auto&& self, uint16_t index, const std::string& path) -> void {
            // A link back to a visited node fails here, its index being below the count, so even a
            // cyclic tree ends the recursion. ASSERT_EQ leaves only the current call and needs a
            // void function.
            ASSERT_EQ(index, visited) << "at " << path;
            ++visited;
            const RunTreeNode& node = (*tree)[index];
            if (node.runLength != runTreeNone) {
                ++leaves;
                EXPECT_EQ(node.zeroChild, runTreeNone);
                EXPECT_EQ(node.oneChild, runTreeNone);
                EXPECT_TRUE(seen.insert(node.runLength).second) << node.runLength << " twice";
                return;
            }
            ++inner;
            for (int bit = 0; bit < 2; ++bit) {
                const uint16_t child = bit ? node.oneChild : node.zeroChild;
                const std::string next = path + char('0' + bit);
                if (child == runTreeNone)
                    missing.push_back(next);
                else
                    self(self, child, next);
            }
        };
        walk(walk, 0, "");
        EXPECT_EQ(visited, runTreeNodeCount);
        EXPECT_EQ(leaves, 104);
        // The 104 inner nodes have 208 branches: 207 lead to the other nodes and one is missing.
        EXPECT_EQ(inner, 104);
        EXPECT_EQ(seen, runs);
        EXPECT_EQ(missing, std::vector<std::string>{"00000000"});
    }
}

} // namespace
