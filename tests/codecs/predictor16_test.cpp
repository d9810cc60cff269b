// The 16-bit predictor against the plain form in reference_decoders.h: every sample count the
// import can hand it (1 to 4 in one plane, 1 in planes, and more with extra samples), both byte
// orders, rows with bytes after their last sample (which must keep their values), and widths
// from one pixel up.
#include "codecs/predictor16.h"

#include "tests/codecs/reference_decoders.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(Predictor16, MatchesThePlainForm) {
    std::mt19937 random(16);
    for (const int32_t samples : {1, 2, 3, 4, 5, 7})
        for (const int32_t width : {1, 2, 3, 31, 256, 1001})
            for (const int32_t padding : {0, 5})
                for (const bool bigEndian : {false, true}) {
                    const int64_t rowBytes = int64_t{2} * width * samples + padding;
                    const int32_t count = 1 + (width % 3);
                    std::vector<uint8_t> ours(size_t(rowBytes * count));
                    for (uint8_t& b : ours)
                        b = static_cast<uint8_t>(random());
                    std::vector<uint8_t> plain = ours;
                    undoHorizontalPrediction16(ours.data(), rowBytes, count, width, samples,
                                               bigEndian);
                    codectest::referencePrediction16(plain.data(), rowBytes, count, width, samples,
                                                     bigEndian);
                    ASSERT_EQ(ours, plain)
                        << samples << " samples, width " << width << ", padding " << padding
                        << (bigEndian ? ", big-endian" : ", little-endian");
                }
}

TEST(Predictor16, SumsWrapAtSixteenBits) {
    // 0xFFFF then +1 per pixel, high byte first: 0xFFFF, 0x0000, 0x0001.
    std::vector<uint8_t> row = {0xFF, 0xFF, 0x00, 0x01, 0x00, 0x01};
    undoHorizontalPrediction16(row.data(), 6, 1, 3, 1, true);
    EXPECT_EQ(row, (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}));
    std::vector<uint8_t> little = {0xFF, 0xFF, 0x01, 0x00, 0x01, 0x00};
    undoHorizontalPrediction16(little.data(), 6, 1, 3, 1, false);
    EXPECT_EQ(little, (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}));
}

} // namespace
