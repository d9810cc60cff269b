#include "tests/codecs/mem_tiff.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace codectest {
namespace {

MemoryFile& fileOf(thandle_t h) { return *static_cast<MemoryFile*>(h); }

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    MemoryFile& f = fileOf(h);
    if (f.position >= f.bytes.size())
        return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), f.bytes.size() - f.position);
    std::memcpy(buf, f.bytes.data() + f.position, n);
    f.position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeProc(thandle_t h, void* buf, tmsize_t size) {
    MemoryFile& f = fileOf(h);
    const uint64_t end = f.position + static_cast<uint64_t>(size);
    if (end > f.bytes.size())
        f.bytes.resize(end);
    if (size > 0) // an empty raw strip comes with no buffer
        std::memcpy(f.bytes.data() + f.position, buf, static_cast<size_t>(size));
    f.position = end;
    return size;
}

toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    MemoryFile& f = fileOf(h);
    if (whence == SEEK_CUR)
        offset += f.position;
    if (whence == SEEK_END)
        offset += f.bytes.size();
    f.position = offset;
    return offset;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return fileOf(h).bytes.size(); }

int mapProc(thandle_t h, void** base, toff_t* size) {
    MemoryFile& f = fileOf(h);
    *base = f.bytes.data();
    *size = f.bytes.size();
    return 1;
}
void unmapProc(thandle_t, void*, toff_t) {}

void setLayout(TIFF* tif, const StripLayout& l) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    const int colourSamples = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (l.samples > colourSamples) {
        uint16_t extra[8] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(l.samples - colourSamples),
                     extra);
    }
    if (l.predictor != PREDICTOR_NONE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        static uint16_t map[3][256];
        for (int i = 0; i < 256; ++i) {
            map[0][i] = static_cast<uint16_t>(i * 257);
            map[1][i] = static_cast<uint16_t>((255 - i) * 257);
            map[2][i] = static_cast<uint16_t>((i * 7 % 256) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
    }
}

void require(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("libtiff failed: ") + what);
}

} // namespace

TIFF* openMemoryTiff(MemoryFile& f, const char* mode) {
    f.position = 0;
    return TIFFClientOpen("memory", mode, &f, readProc, writeProc, seekProc, closeProc, sizeProc,
                          mapProc, unmapProc);
}

MemoryFile writeTiff(const StripLayout& layout, const std::vector<uint8_t>& rows) {
    MemoryFile file;
    TIFF* tif = openMemoryTiff(file, "w");
    require(tif != nullptr, "open for writing");
    setLayout(tif, layout);
    const int64_t rowBytes = layout.rowBytes();
    for (int s = 0; s < layout.stripCount(); ++s) {
        // libtiff may change the buffer it encodes (prediction), so it gets a copy.
        const auto begin = rows.begin() + s * layout.rowsPerStrip * rowBytes;
        std::vector<uint8_t> strip(begin, begin + layout.rowsInStrip(s) * rowBytes);
        require(TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(s), strip.data(),
                                      static_cast<tmsize_t>(strip.size())) >= 0,
                "TIFFWriteEncodedStrip");
    }
    TIFFClose(tif);
    return file;
}

MemoryFile writeRawTiff(const StripLayout& layout,
                        const std::vector<std::vector<uint8_t>>& strips) {
    MemoryFile file;
    TIFF* tif = openMemoryTiff(file, "w");
    require(tif != nullptr, "open for writing");
    setLayout(tif, layout);
    for (size_t s = 0; s < strips.size(); ++s) {
        std::vector<uint8_t> copy = strips[s];
        require(TIFFWriteRawStrip(tif, static_cast<uint32_t>(s), copy.data(),
                                  static_cast<tmsize_t>(copy.size())) >= 0,
                "TIFFWriteRawStrip");
    }
    TIFFClose(tif);
    return file;
}

StripSet readStrips(MemoryFile& file) {
    StripSet set;
    TIFF* tif = openMemoryTiff(file, "r");
    require(tif != nullptr, "open for reading");
    uint32_t height = 0, rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    for (uint32_t s = 0; s < strips; ++s) {
        const uint64_t rawSize = TIFFGetStrileByteCount(tif, s);
        std::vector<uint8_t> raw(rawSize);
        require(TIFFReadRawStrip(tif, s, raw.data(), static_cast<tmsize_t>(rawSize)) ==
                    static_cast<tmsize_t>(rawSize),
                "TIFFReadRawStrip");
        const uint32_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
        std::vector<uint8_t> decoded(static_cast<size_t>(rows * rowBytes));
        require(
            TIFFReadEncodedStrip(tif, s, decoded.data(), static_cast<tmsize_t>(decoded.size())) ==
                static_cast<tmsize_t>(decoded.size()),
            "TIFFReadEncodedStrip");
        set.raw.push_back(std::move(raw));
        set.decoded.push_back(std::move(decoded));
    }
    TIFFClose(tif);
    return set;
}

QuietLibtiff::QuietLibtiff() : oldWarning(TIFFSetWarningHandler(nullptr)) {}
QuietLibtiff::~QuietLibtiff() { TIFFSetWarningHandler(oldWarning); }

} // namespace codectest
