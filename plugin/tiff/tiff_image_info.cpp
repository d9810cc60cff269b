#include "tiff/tiff_image_info.h"

#include "codecs/strip_codecs.h"

namespace TiffImageInfo {

bool isSupportedEncoding(int16_t compression, int16_t predictor, int16_t photometric,
                         int16_t planarConfig) {
    return standardStripCodecOf(static_cast<uint16_t>(compression)) != nullptr &&
           (predictor == predictorNone || predictor == predictorHorizontal) &&
           photometric >= photometricWhiteIsZero && photometric <= photometricPalette &&
           planarConfig == planarContiguous;
}

} // namespace TiffImageInfo
