/*
 * Builds deterministic test images in memory as byte vectors. Each generator seeds its own
 * std::mt19937 and draws from it in a fixed pixel or glyph order, so adding, dropping or moving
 * one draw changes what follows it. Two generators write one byte per sample in row order, while
 * the page generator starts from zeroed bytes and only sets bits.
 */
#include "tests/codecs/content.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace codectest {

std::vector<uint8_t> photoLike(int width, int height, int samples, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * samples);
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int s = 0; s < samples; ++s) {
                // The waves and the ramp stay within 0 to 250: 110 - 70 - 40 = 0 and 110 + 70 + 40
                // + 30 = 250.
                const double base = 110.0 + 70.0 * std::sin(x / (90.0 + 17 * s) + y / 61.0) +
                                    40.0 * std::cos(y / (130.0 - 11 * s) - x / 210.0) +
                                    30.0 * (x + y) / (width + height);
                const double v = base + noise(rng);
                // Noise can push v past either end, and converting an out-of-range double to
                // uint8_t is undefined, so the clamp comes first.
                out[i++] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return out;
}

std::vector<uint8_t> paletteLike(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // Bands are 97 rows high and every fifth is dithered, first rows 291 to 387; an image of
        // 291 rows or fewer never uses the seed.
        const bool dithered = (y / 97) % 5 == 3;
        for (int x = 0; x < width; ++x) {
            const int level = (x / 211 + y / 157 + ((x * 3 + y * 7) / 480) % 4) % 16;
            // At x = 500, y = 300 the level is (2 + 1 + 3) % 16 = 6, so v is 96. The largest
            // result is 15 * 16 + 2 = 242, which fits a byte.
            int v = level * 16;
            if (dithered)
                v += static_cast<int>(rng() % 3);
            out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v);
        }
    }
    return out;
}

std::vector<uint8_t> textPage(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    const int stride = (width + 7) / 8;
    std::vector<uint8_t> page(static_cast<size_t>(stride) * height, 0);
    auto fill = [&](int x0, int y0, int x1, int y1) {
        // Clipping to width, not to the stride, keeps the padding bits at each row's end zero.
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min(x1, width), y1 = std::min(y1, height);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                page[static_cast<size_t>(y) * stride + x / 8] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
    };
    // Glyph metrics scale with the page: 600 dpi pages get ~40-pixel letters.
    const int unit = std::max(1, width / 125);
    const int margin = width / 12;
    const int lineHeight = unit * 2 + unit / 2 + 2;
    const int stroke = std::max(1, unit / 8);
    for (int top = margin; top + lineHeight < height - margin; top += lineHeight) {
        if (rng() % 9 == 0)
            continue; // paragraph gap
        int x = margin + (rng() % 4 == 0 ? 3 * unit : 0);
        const int right = width - margin - static_cast<int>(rng() % (width / 6 + 1));
        while (x < right) {
            const int letters = 1 + static_cast<int>(rng() % 9);
            for (int l = 0; l < letters && x < right; ++l) {
                const int w = unit / 2 + static_cast<int>(rng() % (unit / 2 + 1));
                const int h = unit;
                const int y = top + (rng() % 5 == 0 ? 0 : unit / 3);
                const unsigned shape = rng();
                if (shape & 1)
                    fill(x, y, x + stroke, y + h);
                if (shape & 2)
                    fill(x + w - stroke, y, x + w, y + h);
                if (shape & 4)
                    fill(x, y, x + w, y + stroke);
                if (shape & 8)
                    fill(x, y + h / 2, x + w, y + h / 2 + stroke);
                if (shape & 16)
                    fill(x, y + h - stroke, x + w, y + h);
                if ((shape & 0x3F) == 0)
                    fill(x + w / 2, y, x + w / 2 + stroke, y + h);
                // The gap is at least 1: on pages under 250 pixels wide unit is 1 and w is 0, so x
                // would otherwise never advance.
                x += w + std::max(1, unit / 6);
            }
            x += unit / 2;
        }
    }
    // A rule and a framed box: long runs, also beyond 2560 pixels on wide pages.
    fill(margin, height / 3, width - margin, height / 3 + stroke * 2);
    fill(margin / 2, height - margin / 2 - 1, width - margin / 2, height - margin / 2 + 1);
    fill(0, 0, width, 1);
    return page;
}

} // namespace codectest
