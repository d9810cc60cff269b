// The benchmark's images, shared by the throughput benchmark and the instruction-count driver:
// a 3840 × 2160 frame at typical strip heights and a 600-dpi A4 page.
#pragma once

#include "tests/codecs/content.h"
#include "tests/codecs/mem_tiff.h"

#include <cstdint>
#include <vector>

namespace codecbench {

using codectest::StripLayout;

// Selects the generator makeSubject fills the image with; text is the branch taken when the value
// is neither photo nor palette.
enum class Content { photo, palette, text };

struct Case {
    const char* name;
    StripLayout layout;
    Content content;
};

using codectest::stripLayout;

// Arguments are width, height, samples, bits, rows per strip, compression, predictor and
// photometric. At 16 rows a strip the 2160-row frames make 135 strips; at 128 rows they make 17,
// the last holding 112 rows.
inline const Case cases[] = {
    {"LZW/RGB_photo_3840x2160",
     stripLayout(3840, 2160, 3, 8, 16, COMPRESSION_LZW, 1, PHOTOMETRIC_RGB), Content::photo},
    {"LZW+predictor/RGB_photo_3840x2160",
     stripLayout(3840, 2160, 3, 8, 16, COMPRESSION_LZW, 2, PHOTOMETRIC_RGB), Content::photo},
    {"PackBits/palette_3840x2160",
     stripLayout(3840, 2160, 1, 8, 16, COMPRESSION_PACKBITS, 1, PHOTOMETRIC_PALETTE),
     Content::palette},
    {"PackBits/bilevel_3840x2160",
     stripLayout(3840, 2160, 1, 1, 128, COMPRESSION_PACKBITS, 1, PHOTOMETRIC_MINISWHITE),
     Content::text},
    {"ModifiedHuffman/text_600dpi_4960x7016",
     stripLayout(4960, 7016, 1, 1, 128, COMPRESSION_CCITTRLE, 1, PHOTOMETRIC_MINISWHITE),
     Content::text},
};

// Keeps the same image as a whole file, which libtiff reads, and as separate raw and decoded
// strips, which our decoder takes as input and is checked against.
struct Subject {
    StripLayout layout;
    codectest::MemoryFile file;
    codectest::StripSet strips;
    int64_t outputBytes = 0;
};

inline Subject makeSubject(const Case& c) {
    Subject s;
    const StripLayout& l = c.layout;
    s.layout = l;
    const std::vector<uint8_t> image =
        c.content == Content::photo     ? codectest::photoLike(l.width, l.height, l.samples, 1)
        : c.content == Content::palette ? codectest::paletteLike(l.width, l.height, 2)
                                        : codectest::textPage(l.width, l.height, 3);
    // The strips come from the file just written, so both decoders work on identical compressed
    // bytes.
    s.file = codectest::writeTiff(l, image);
    s.strips = codectest::readStrips(s.file);
    // Summing the decoded strips counts a short last strip at its own size, where strip count
    // times rowsPerStrip would overstate the rate.
    for (const auto& d : s.strips.decoded)
        s.outputBytes += int64_t(d.size());
    return s;
}

// One strip through the plug-in's decoder for the layout, then the predictor.
inline void decodeOurs(const StripLayout& l, const std::vector<uint8_t>& raw, int rows,
                       uint8_t* out, int32_t outLen) {
    (void)decodeStrip(codectest::stripCoding(l), raw.data(), static_cast<int32_t>(raw.size()), out,
                      outLen, rows);
}

} // namespace codecbench
