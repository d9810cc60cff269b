// Corpus files whose expected answers differ from their manifest line. The manifest is shared
// and records what the importer first did; these answers changed since, each for its reason.
#pragma once

#include <string>

namespace qvtest {

struct CorpusChange {
    const char* file;
    const char* verdict;        // "in": compared with libtiff's pixels
    const char* expectedOpen;   // as the manifest writes it: "ok" or "resultX (why)"
    const char* expectedImport; // "ok", "-" (not opened) or a result
    const char* libtiffDecode;  // "ok" when libtiff must decode every strip
};

inline const CorpusChange* corpusChange(const std::string& file) {
    static const CorpusChange changes[] = {
        // Tiles are not strips: imported as strips they gave a scrambled picture.
        {"out/quad-tile.tif", "out", "resultUnsupportedEncoding (tiled)", "-", "ok"},
        {"out/seq-1c-8b-tiled-20f3db0c.tiff", "out", "resultUnsupportedEncoding (tiled)", "-",
         "ok"},
        // Bits stored lowest first imported as a scrambled success: refused at open now.
        {"out/hopper4R.tif", "out", "resultUnsupportedEncoding (FillOrder 2)", "-", "ok"},
        {"out/packbits-fillorder-2.tif", "out", "resultUnsupportedEncoding (FillOrder 2)", "-",
         "ok"},
        // Signed samples painted as unsigned (every negative value bright) imported as a
        // success: refused at open now.
        {"out/seq-1c-i8-f8446bbe.tiff", "out", "resultUnsupportedDepth (SampleFormat 2)", "-",
         "ok"},
        // Old-style LZW strips are decoded as libtiff decodes them, not misread as new-style.
        {"out/quad-lzw-compat.tiff", "in", "ok", "ok", "ok"},
    };
    for (const CorpusChange& c : changes)
        if (file == c.file)
            return &c;
    return nullptr;
}

} // namespace qvtest
