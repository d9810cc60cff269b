/*
 * Checks undoHorizontalPrediction, which turns stored differences back into sample values in
 * place. Fixed cases show the sums, the row restarts and the inputs that must leave the buffer
 * alone. A further test tries dimensions whose product exceeds 64 bits, and the last compares
 * random buffers with a simple loop written out in the test.
 */
#include "codecs/predictor.h"

#include "tests/codecs/codec_test_util.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using codectest::Bytes;

struct PredictorCase {
    const char* name;
    int32_t stride, width, rows;
    Bytes buffer;
    Bytes expected;
    bool result;
};

// The stride is the number of samples per pixel, and each sample adds the same sample of the pixel
// to its left. In the first case 250 + 15 is 265, stored as 9, and the next sum is 9 + 10 = 19. A
// buffer of 7 bytes for two rows of 4 is refused whole: even the first row, which would fit, stays
// unchanged.
const PredictorCase predictorCases[] = {
    {"one sample, sums modulo 256", 1, 4, 1, {10, 5, 250, 10}, {10, 15, 9, 19}, true},
    {"one sample, sums restart per row", 1, 3, 2, {1, 1, 1, 7, 1, 1}, {1, 2, 3, 7, 8, 9}, true},
    {"three samples, two rows",
     3,
     2,
     2,
     {1, 2, 3, 1, 1, 1, 5, 5, 5, 0, 0, 1},
     {1, 2, 3, 2, 3, 4, 5, 5, 5, 5, 5, 6},
     true},
    {"four samples",
     4,
     3,
     1,
     {1, 2, 3, 4, 1, 1, 1, 255, 0, 0, 0, 2},
     {1, 2, 3, 4, 2, 3, 4, 3, 2, 3, 4, 5},
     true},
    {"two samples, three rows",
     2,
     2,
     3,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
     {1, 2, 4, 6, 5, 6, 12, 14, 9, 10, 20, 22},
     true},
    {"five samples", 5, 2, 1, {1, 2, 3, 4, 5, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 2, 3, 4, 5, 6}, true},
    {"one pixel per row stays as stored", 3, 1, 2, {9, 8, 7, 6, 5, 4}, {9, 8, 7, 6, 5, 4}, true},
    {"rows beyond the buffer: unchanged",
     1,
     4,
     2,
     {1, 1, 1, 1, 1, 1, 1},
     {1, 1, 1, 1, 1, 1, 1},
     false},
    {"width 0: unchanged", 1, 0, 2, {1, 1}, {1, 1}, true},
    {"stride 0: unchanged", 0, 2, 1, {1, 1}, {1, 1}, true},
    {"negative rows: unchanged", 1, 2, -1, {1, 1}, {1, 1}, true},
};

TEST(Predictor, UndoesHorizontalDifferencesInPlace) {
    for (const auto& c : predictorCases) {
        SCOPED_TRACE(c.name);
        // The call works in place, so it gets a copy and the shared case stays const.
        Bytes buffer = c.buffer;
        EXPECT_EQ(undoHorizontalPrediction(buffer.data(), static_cast<int64_t>(buffer.size()),
                                           c.stride, c.width, c.rows),
                  c.result);
        EXPECT_EQ(buffer, c.expected);
    }
}

TEST(Predictor, HugeDimensionsDoNotWrapTheSizeCheck) {
    uint8_t buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // The product is close to 2 to the power 93, so the size check cannot rely on plain 64-bit
    // multiplication.
    EXPECT_FALSE(undoHorizontalPrediction(buffer, 8, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF));
    EXPECT_FALSE(undoHorizontalPrediction(buffer, -8, 1, 1, 1));
    for (uint8_t b : buffer)
        EXPECT_EQ(b, 1);
}

// Against one plain pass per sample index, on random bytes (every carry between samples
// shows) for the strides with paths of their own and their neighbours.
TEST(Predictor, EqualsOnePassPerSampleIndex) {
    // The fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
    std::mt19937 rng(11);
    for (int32_t stride = 1; stride <= 5; ++stride) {
        for (int32_t width : {1, 2, 7, 64, 333}) {
            const int32_t rows = 3;
            Bytes buffer(static_cast<size_t>(stride * width * rows));
            for (auto& b : buffer)
                b = static_cast<uint8_t>(rng());
            Bytes expected = buffer;
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t k = 0; k < stride; ++k)
                    for (int32_t x = 1; x < width; ++x) {
                        // Since x starts at 1, i is at least stride and the subtraction below
                        // cannot wrap. With stride 3 and width 2, row 1, pixel 1, sample 0 is byte
                        // (2 + 1) * 3 = 9, which adds byte 6, already final because x moves left
                        // to right.
                        const size_t i = static_cast<size_t>((r * width + x) * stride + k);
                        expected[i] = static_cast<uint8_t>(expected[i] + expected[i - stride]);
                    }
            ASSERT_TRUE(undoHorizontalPrediction(buffer.data(), static_cast<int64_t>(buffer.size()),
                                                 stride, width, rows));
            EXPECT_EQ(buffer, expected) << "stride " << stride << ", width " << width;
        }
    }
}

} // namespace
