#include "tiff/tiff_image_info.h"

#include "codecs/strip_codecs.h"

namespace TiffImageInfo {

namespace {
// The extended build's table holds more rows: the standard subset keeps to the standard ones.
inline const StripCodec* standardRow(uint16_t compression) {
#if defined(QUORVANE_EXTENDED)
    return standardStripCodecOf(compression);
#else
    return stripCodecOf(compression);
#endif
}
} // namespace

bool isSupportedEncoding(int16_t compression, int16_t predictor, int16_t photometric,
                         int16_t planarConfig) {
    return standardRow(static_cast<uint16_t>(compression)) != nullptr &&
           (predictor == predictorNone || predictor == predictorHorizontal) &&
           photometric >= photometricWhiteIsZero && photometric <= photometricPalette &&
           planarConfig == planarContiguous;
}

} // namespace TiffImageInfo
