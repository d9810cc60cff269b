// TiffImageInfo blocks for tests and fuzz targets, built from plain values the way the directory
// reader lays them out, so a test states only the fields its case is about.
#pragma once

#include "tiff/tiff_image_info.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qvtest {

struct ImageInfoBlock {
    int16_t width = 1, height = 1;
    int16_t samplesPerPixel = 1, bitsPerSample = 8;
    int16_t photometric = 1;
    int16_t compression = TiffImageInfo::compressionNone, predictor = 1, planarConfig = 1;
    int16_t rowsPerStrip = 0; // 0: the height
    int32_t rowBytes = -1;    // -1: what the layout needs
    int16_t byteOrder = TiffImageInfo::byteOrderIntel;
    uint32_t importerId = 0;
    std::vector<std::pair<int32_t, int32_t>> strips; // byte count and offset of each strip
    uint8_t fill = 0; // every byte no field covers (the colour map among them)

    int32_t layoutRowBytes() const {
        return static_cast<int32_t>((int64_t{bitsPerSample} * samplesPerPixel * width + 7) / 8);
    }

    std::vector<uint8_t> bytes() const {
        namespace T = TiffImageInfo;
        const auto count = static_cast<int64_t>(strips.size());
        std::vector<uint8_t> out(T::blockSize(count), fill);
        uint8_t* b = out.data();
        T::Height::set(b, height);
        T::Width::set(b, width);
        T::ImporterId::set(b, importerId);
        T::RowBytes::set(b, rowBytes == -1 ? layoutRowBytes() : rowBytes);
        T::RowsPerStrip::set(b, rowsPerStrip ? rowsPerStrip : height);
        T::Compression::set(b, compression);
        T::Predictor::set(b, predictor);
        T::Photometric::set(b, photometric);
        T::PlanarConfig::set(b, planarConfig);
        T::BitsPerSample::set(b, bitsPerSample);
        T::SamplesPerPixel::set(b, samplesPerPixel);
        T::ByteOrder::set(b, byteOrder);
        T::StripCount::set(b, static_cast<int16_t>(count));
        for (int32_t i = 0; i < static_cast<int32_t>(count); ++i)
            T::setStrip(b, i, strips[static_cast<std::size_t>(i)].first,
                        strips[static_cast<std::size_t>(i)].second);
        return out;
    }
};

} // namespace qvtest
