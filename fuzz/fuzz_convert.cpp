// Prediction and row conversion over every sample layout and photometric value, with image
// geometry taken from the input. Nothing outside the 4 x width bytes of a row may change, and
// every form of the converter gives the bytes of its portable loops.
#include "frame/import_frame.h"
#include "frame/row_converter.h"
#include "fuzz_common.h"
#include "tests/helpers/image_info_block.h"
#include "tiff/tiff_image_info.h"

#include <cstdlib>
#include <vector>

namespace {
struct Layout {
    int16_t samples, bits;
};
constexpr Layout layouts[] = {{1, 1}, {1, 4}, {1, 8}, {3, 1}, {3, 8}, {4, 1}, {4, 8}};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace T = TiffImageInfo;
    fuzz::Trailer t(data, size);
    const Layout layout = layouts[t.byte() % 7];
    const int16_t photometric = static_cast<int16_t>(t.byte() % 4);
    const int16_t predictor = static_cast<int16_t>(1 + t.byte() % 2);
    const int16_t width = static_cast<int16_t>(1 + t.u16() % 3000);
    const int32_t rows = 1 + t.byte() % 16;
    const int32_t rowBytes = (layout.bits * layout.samples * width + 7) / 8;

    qvtest::ImageInfoBlock values;
    values.width = width;
    values.height = static_cast<int16_t>(rows);
    values.rowBytes = rowBytes;
    values.bitsPerSample = layout.bits;
    values.samplesPerPixel = layout.samples;
    values.photometric = photometric;
    values.predictor = predictor;
    values.compression = 5; // LZW
    std::vector<uint8_t> info = values.bytes();
    for (std::size_t i = 0; i < T::colorMapSize && i < t.payloadSize(); ++i)
        info[T::colorMapOffset + i] = t.payload()[i];

    const std::size_t stripLen =
        static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(rows);
    std::vector<uint8_t> strip(stripLen, 0);
    for (std::size_t i = 0; i < stripLen && i < t.payloadSize(); ++i)
        strip[i] = t.payload()[i];

    if (undoPrediction(info.data(), strip.data(), static_cast<int64_t>(stripLen), rows)) {
        const int32_t stride = 4 * width + 12;
        constexpr uint8_t canary = 0xA5;
        std::vector<uint8_t> band(static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows),
                                  canary);
        // The portable loops, on a copy (1-bit rows may be inverted in place), are the
        // reference: every form (each held to what this CPU runs) gives the same bytes.
        std::vector<uint8_t> plainStrip = strip;
        std::vector<uint8_t> plainBand = band;
        convertRowsWith(ConverterPath::portable, info.data(), plainStrip.data(), plainBand.data(),
                        stride, rows);
        for (ConverterPath path : {ConverterPath::ssse3, ConverterPath::avx2, ConverterPath::avx512,
                                   ConverterPath::fastest}) {
            std::vector<uint8_t> formStrip = strip;
            std::vector<uint8_t> formBand = band;
            convertRowsWith(path, info.data(), formStrip.data(), formBand.data(), stride, rows);
            if (formBand != plainBand || formStrip != plainStrip)
                std::abort();
        }
        convertRows(info.data(), strip.data(), band.data(), stride, rows);
        if (band != plainBand || strip != plainStrip)
            std::abort();
        // Exactly 4 x width bytes of each row are written; the row padding stays.
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t i = 4 * width; i < stride; ++i)
                if (band[static_cast<std::size_t>(r) * static_cast<std::size_t>(stride) +
                         static_cast<std::size_t>(i)] != canary)
                    std::abort();
        fuzz::consume(band.data(), band.size());
    }
    return 0;
}
