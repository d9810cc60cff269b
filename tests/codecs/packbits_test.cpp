/*
 * Checks decodePackBits, which returns nothing, purely by what it leaves in the output. Each case
 * starts from an output filled with F, so bytes the decoder did not reach still show that value.
 * The table covers the header values at their limits and input or target running out at different
 * points; a second test passes null sources.
 */
#include "codecs/packbits.h"

#include "tests/codecs/codec_test_util.h"

#include <gtest/gtest.h>

namespace {

using codectest::Bytes;
using codectest::ExactInput;
using codectest::GuardedOutput;

Bytes iota(int n, int start = 0) {
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(start + i);
    return b;
}
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes rep(int n, uint8_t v) { return Bytes(static_cast<size_t>(n), v); }

constexpr uint8_t F = 0x55; // the output's prior content

struct PackBitsCase {
    const char* name;
    Bytes src;
    int32_t target;
    Bytes expected; // the whole target afterwards
};

// A header n from 0 to 127 copies n + 1 bytes, and one from -1 to -127 repeats the next byte 1 - n
// times. In the row-crossing case 0xFC is -4 and gives 5 bytes, 0x02 gives 3 and 0xFE gives 3,
// which fills the target of 11.
const PackBitsCase packBitsCases[] = {
    {"header -128 is skipped", {0x80, 0x00, 0x41}, 1, {0x41}},
    {"header -1 writes two bytes", {0xFF, 0x07}, 2, {0x07, 0x07}},
    {"header -127 writes 128 bytes", {0x81, 0x09}, 128, rep(128, 0x09)},
    {"header 127 copies 128 bytes", cat({0x7F}, iota(128)), 128, iota(128)},
    {"header 0 copies one byte", {0x00, 0x33, 0x00, 0x44}, 2, {0x33, 0x44}},
    {"replicate stops at target", {0x81, 0x07, 0x00, 0x99}, 10, rep(10, 0x07)},
    {"literal stops at target", {0x03, 1, 2, 3, 4, 0x00, 9}, 2, {1, 2}},
    {"runs cross row ends",
     {0xFC, 0xAA, 0x02, 1, 2, 3, 0xFE, 0xBB},
     11,
     {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 1, 2, 3, 0xBB, 0xBB, 0xBB}},
    {"-128 between runs", {0x00, 1, 0x80, 0x80, 0xFF, 2}, 3, {1, 2, 2}},
    {"input ends after a replicate header", {0x00, 7, 0xFE}, 4, {7, F, F, F}},
    {"input ends inside a literal: bytes present are kept",
     {0x04, 1, 2},
     8,
     {1, 2, F, F, F, F, F, F}},
    {"input ends between runs", {0x00, 9}, 4, {9, F, F, F}},
    {"input of only -128", {0x80, 0x80}, 2, {F, F}},
    {"empty input", {}, 3, {F, F, F}},
    {"target 0", {0x00, 1}, 0, {}},
    {"negative target", {0x00, 1}, -5, {}},
};

TEST(PackBits, DecodesRunsWithinInputAndTarget) {
    for (const auto& c : packBitsCases) {
        SCOPED_TRACE(c.name);
        ExactInput src(c.src);
        // A target of -5 cast to size_t would ask for a huge buffer, so it becomes 0 here; the
        // decoder still receives the negative value.
        GuardedOutput dst(c.target > 0 ? static_cast<size_t>(c.target) : 0, F);
        decodePackBits(src.data(), src.size(), dst.data(), c.target);
        EXPECT_EQ(dst.bytes(), c.expected);
        EXPECT_TRUE(dst.canariesIntact());
    }
}

TEST(PackBits, ReadsNothingWithoutTargetOrInput) {
    uint8_t dst[4] = {F, F, F, F};
    // The claimed 100 bytes do not exist, so a target of 0 has to end the call before the source
    // is read.
    decodePackBits(nullptr, 100, dst, 0);
    decodePackBits(nullptr, 0, dst, 4);
    decodePackBits(nullptr, -1, dst, 4);
    for (uint8_t b : dst)
        EXPECT_EQ(b, F);
}

} // namespace
