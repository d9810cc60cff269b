// One stored strip through the plug-in's decoders, as the frame import runs them: the decoder
// of the layout's compression, then the horizontal predictor where the layout has it.
#pragma once

#include "codecs/lzw.h"
#include "tests/codecs/mem_tiff.h"
#include "codecs/modified_huffman.h"
#include "codecs/packbits.h"
#include "codecs/predictor.h"

#include <cstdint>

namespace codectest {

// False when the decoder or the predictor reports a failure, or the compression is none of
// the three (PackBits reports nothing).
inline bool decodeLikeImport(const StripLayout& l, const uint8_t* raw, int32_t rawLen, int rows,
                             uint8_t* out, int32_t outLen) {
    bool ok = true;
    switch (l.compression) {
    case COMPRESSION_LZW:
        ok = decodeLzw(raw, rawLen, out, outLen);
        break;
    case COMPRESSION_PACKBITS:
        decodePackBits(raw, rawLen, out, outLen);
        break;
    case COMPRESSION_CCITTRLE:
        ok = decodeModifiedHuffman(raw, rawLen, out, outLen, static_cast<int16_t>(rows),
                                   static_cast<int16_t>(l.width));
        break;
    default:
        return false;
    }
    if (l.predictor == PREDICTOR_HORIZONTAL)
        ok = undoHorizontalPrediction(out, outLen, l.samples, l.width, rows) && ok;
    return ok;
}

} // namespace codectest
