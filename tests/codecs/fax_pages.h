// Bilevel fax pages written by libtiff in memory, for the fax decoders' tests and benchmark.
#pragma once

#include "codecs/ccitt_fax.h"

#include "tests/codecs/mem_tiff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <tiffio.h>

namespace codectest {

struct FaxPage {
    int width = 0;
    int height = 0;
    int rowsPerStrip = 0;
    int compression = COMPRESSION_CCITTFAX4;
    uint32_t options = 0; // T4Options (group 3)
    int fillOrder = FILLORDER_MSB2LSB;
    int faxMode = FAXMODE_CLASSIC; // libtiff's own: RTC, EOLs
    float yResolution = 196; // libtiff codes every 4th row one-dimensionally above 150, else 2nd
};

// The page's rows (height x (width + 7) / 8 bytes, 1 = black) through libtiff's fax encoder,
// min-is-white; an empty file when libtiff fails.
inline MemoryFile writeFax(const FaxPage& p, const std::vector<uint8_t>& rows) {
    MemoryFile file;
    TIFF* tif = openMemoryTiff(file, "w");
    if (tif == nullptr)
        return file;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(p.rowsPerStrip));
    TIFFSetField(tif, TIFFTAG_FILLORDER, p.fillOrder);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.yResolution);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    if (p.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, p.options);
    TIFFSetField(tif, TIFFTAG_FAXMODE, p.faxMode);
    const size_t stride = static_cast<size_t>((p.width + 7) / 8);
    bool written = true;
    for (int s = 0, y = 0; y < p.height; ++s, y += p.rowsPerStrip) {
        const int n = std::min(p.rowsPerStrip, p.height - y);
        std::vector<uint8_t> strip(rows.begin() + ptrdiff_t(size_t(y) * stride),
                                   rows.begin() + ptrdiff_t(size_t(y + n) * stride));
        if (TIFFWriteEncodedStrip(tif, uint32_t(s), strip.data(), tmsize_t(strip.size())) < 0)
            written = false;
    }
    TIFFClose(tif);
    if (!written)
        file.bytes.clear();
    return file;
}

// The decoder's coding for a strip of the compression, T4Options and FillOrder.
inline FaxCoding codingOf(int compression, uint32_t options, int fillOrder) {
    const FaxScheme scheme = compression == COMPRESSION_CCITTFAX4    ? FaxScheme::group4
                             : (options & GROUP3OPT_2DENCODING) != 0 ? FaxScheme::group3TwoD
                                                                     : FaxScheme::group3OneD;
    return {scheme, fillOrder == FILLORDER_LSB2MSB};
}

} // namespace codectest
