/*
 * Lets libtiff write and read TIFF files held in a MemoryFile, so codec tests need no disk.
 * openMemoryTiff hands libtiff the callbacks below, with the MemoryFile as their handle. writeTiff
 * has libtiff encode the rows, while writeRawTiff stores strips that are already encoded;
 * readStrips then returns each strip both raw and as libtiff decodes it, for comparison. Failures
 * throw through require, except in readStripTags, which returns false if the file does not open.
 */
#include "tests/codecs/mem_tiff.h"

#include "tests/helpers/libtiff_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace codectest {
namespace {

MemoryFile& fileOf(thandle_t h) { return *static_cast<MemoryFile*>(h); }

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    MemoryFile& f = fileOf(h);
    // Also keeps the unsigned subtraction below from wrapping when a seek has gone past the end.
    if (f.position >= f.bytes.size())
        return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), f.bytes.size() - f.position);
    std::memcpy(buf, f.bytes.data() + f.position, n);
    f.position += n;
    return static_cast<tmsize_t>(n);
}

// Overwrites bytes inside the file and grows it only when the write ends beyond it. If a seek left
// a gap, resize fills it with zeros.
tmsize_t writeProc(thandle_t h, void* buf, tmsize_t size) {
    MemoryFile& f = fileOf(h);
    const uint64_t end = f.position + static_cast<uint64_t>(size);
    if (end > f.bytes.size())
        f.bytes.resize(end);
    // An empty strip is written as no bytes from no buffer.
    if (size > 0)
        std::memcpy(f.bytes.data() + f.position, buf, static_cast<size_t>(size));
    f.position = end;
    return size;
}

// toff_t is unsigned, so a negative relative offset arrives as a huge value and the addition wraps
// round to the right position. Seeking past the end is allowed and does not grow the file.
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    MemoryFile& f = fileOf(h);
    if (whence == SEEK_CUR)
        offset += f.position;
    if (whence == SEEK_END)
        offset += f.bytes.size();
    f.position = offset;
    return offset;
}

// Nothing to release: the MemoryFile belongs to the caller and outlives the TIFF handle.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return fileOf(h).bytes.size(); }

// Gives libtiff the vector's own storage, not a copy, so the bytes must not be resized while a
// mapping is in use.
int mapProc(thandle_t h, void** base, toff_t* size) {
    MemoryFile& f = fileOf(h);
    *base = f.bytes.data();
    *size = f.bytes.size();
    return 1;
}
void unmapProc(thandle_t, void*, toff_t) {}

void require(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("libtiff failed: ") + what);
}

// The layout as the shared libtiff writer takes it. Palette images get a fixed colour map.
qvtest::LibtiffStrips stripsOf(const StripLayout& l) {
    qvtest::LibtiffStrips image;
    image.width = static_cast<uint32_t>(l.width);
    image.height = static_cast<uint32_t>(l.height);
    image.samples = static_cast<uint16_t>(l.samples);
    image.bitsPerSample = static_cast<uint16_t>(l.bitsPerSample);
    image.rowsPerStrip = static_cast<uint32_t>(l.rowsPerStrip);
    image.compression = static_cast<uint16_t>(l.compression);
    image.predictor = static_cast<uint16_t>(l.predictor);
    image.photometric = static_cast<uint16_t>(l.photometric);
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        const int n = 1 << l.bitsPerSample;
        // A TIFF colour map holds all reds, then all greens, then all blues, in 16 bits; times 257
        // stretches 0..255 to 0..65535. With 8 bits, index 100 gets 100, 155 and 700 % 256 = 188,
        // each times 257.
        image.colorMap.resize(std::size_t(3 * n));
        for (int i = 0; i < n; ++i) {
            image.colorMap[std::size_t(i)] = static_cast<uint16_t>(i * 257);
            image.colorMap[std::size_t(n + i)] = static_cast<uint16_t>((255 - i) * 257);
            image.colorMap[std::size_t(2 * n + i)] = static_cast<uint16_t>((i * 7 % 256) * 257);
        }
    }
    return image;
}

void setLayout(TIFF* tif, const StripLayout& l) {
    require(qvtest::setStripTags(tif, stripsOf(l)), "the layout's tags");
}

} // namespace

// Rewinds first, so a file that was just written can be opened for reading. The file must stay in
// place until TIFFClose, as libtiff keeps its address. Returns null if libtiff cannot open it.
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
    require(rows.size() >= static_cast<std::size_t>(layout.rowBytes() * layout.height), "rows");
    const bool written = qvtest::writeEncodedStrips(tif, stripsOf(layout), rows.data());
    // Closing writes the directory, without which the file cannot be read, so it comes before the
    // return. It also comes before the check, so the handle is released when a strip fails.
    TIFFClose(tif);
    require(written, "TIFFWriteEncodedStrip");
    return file;
}

// Stores each strip's bytes as they are, under its index in the vector. The layout's compression
// tag only declares how they are encoded, which lets tests supply streams libtiff cannot write
// itself.
MemoryFile writeRawTiff(const StripLayout& layout,
                        const std::vector<std::vector<uint8_t>>& strips) {
    MemoryFile file;
    TIFF* tif = openMemoryTiff(file, "w");
    require(tif != nullptr, "open for writing");
    setLayout(tif, layout);
    for (size_t s = 0; s < strips.size(); ++s) {
        // TIFFWriteRawStrip takes a non-const buffer, hence the copy.
        std::vector<uint8_t> copy = strips[s];
        require(TIFFWriteRawStrip(tif, static_cast<uint32_t>(s), copy.data(),
                                  static_cast<tmsize_t>(copy.size())) >= 0,
                "TIFFWriteRawStrip");
    }
    TIFFClose(tif);
    return file;
}

bool readStripTags(MemoryFile& file, StripTags* tags) {
    TIFF* tif = openMemoryTiff(file, "r");
    if (tif == nullptr)
        return false;
    // TIFFGetField leaves its target alone when the tag is absent, so the caller's initial value
    // remains; the Defaulted calls fill in the standard's default.
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &tags->compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &tags->samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &tags->bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &tags->predictor);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tags->width);
    tags->rowBytes = TIFFScanlineSize64(tif);
    tags->tiled = TIFFIsTiled(tif) != 0;
    TIFFClose(tif);
    return true;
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
        // The last strip may be shorter: with height 40 and 15 rows per strip, strip 2 has min(15,
        // 40 - 30) = 10 rows.
        const uint32_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
        std::vector<uint8_t> decoded(static_cast<size_t>(rows * rowBytes));
        // Asks for exactly the strip's size, so a strip that decodes only in part throws instead
        // of passing as a reference result.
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

// The warning handler is global to the process, so the old one is kept and put back on
// destruction. Error messages still appear.
QuietLibtiff::QuietLibtiff() : oldWarning(TIFFSetWarningHandler(nullptr)) {}
QuietLibtiff::~QuietLibtiff() { TIFFSetWarningHandler(oldWarning); }

} // namespace codectest
