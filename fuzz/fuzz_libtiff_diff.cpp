// The plug-in against libtiff, pixel for pixel. The whole input is the file. Whenever the
// plug-in opens it and libtiff decodes its first image without an error or a warning (the
// tests' oracle: every strip through TIFFReadEncodedStrip, prediction after PackBits undone
// by hand, the importer's conversion rules on top), the plug-in's import must succeed and its
// frame must be the oracle's, byte for byte. A wrong pixel is a finding like a crash.
//
// Not compared, by the oracle's rules: files the plug-in refuses (its directory rules are its
// own), frames above 2^20 pixels (bounded work), FillOrder 2 (the importer never reads it),
// and files where libtiff warns, reading the directory or the strips, or reports an error it
// decodes past (it repairs the file there, or strays from what it wrote). Frames that differ where
// the two read strips apart by design are counted, not reported: a compressed strip whose byte
// count exceeds what its decoder can use (the read bound: the tail of a stream padded with codes
// that yield nothing is not read), uncompressed strips whose byte counts are not exactly their rows
// (the importer reads uncompressed strips as one stream of bytes, libtiff each strip's rows on
// their own), and bilevel modified-Huffman strips that end inside a code word (libtiff completes it
// with zero bits, the importer takes the input as exhausted): when the importer's own decoder,
// given each strip followed by zero bytes, gives libtiff's frame. Inputs that are not compared are
// kept out of the fuzzer's corpus (-1), so that it grows towards files both read; fuzz_plugin
// covers the refusals.
#include "codecs/strip_codecs.h"
#include "frame/decode_strip.h"
#include "fuzz_common.h"
#include "memory_file.h"
#include "plugin_driver.h"
#include "reference_host.h"
#include "tests/helpers/libtiff_oracle.h"
#include "tiff/tiff_image_info.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" ImportResult xImportEntry(ImportSelector selector, void* stdParms, intptr_t param1,
                                     intptr_t param2);

namespace {

namespace T = TiffImageInfo;

constexpr int16_t huffmanCode = 2; // CCITT modified Huffman

constexpr int64_t maxPixels = int64_t{1} << 20;

struct Tally {
    long compared = 0, beyondReadBound = 0, uncompressedStream = 0, zeroPadded = 0;
    bool registered = false;
};
Tally tally;

void report() {
    std::printf("fuzz_libtiff_diff: %ld frames compared with libtiff; differ by design: %ld past "
                "the read bound, %ld uncompressed strips read as one stream, %ld modified "
                "Huffman strips that libtiff completes with zero bits\n",
                tally.compared, tally.beyondReadBound, tally.uncompressedStream, tally.zeroPadded);
}

[[noreturn]] void mismatch(const std::string& what) {
    std::fprintf(stderr, "fuzz_libtiff_diff: %s\n", what.c_str());
    std::abort();
}

enum class Apart { no, pastReadBound, uncompressedStream };

// Whether the importer and libtiff read this strip table apart by design.
Apart readApart(const char* info) {
    const int32_t height = T::Height::get(info);
    const int32_t rowsPerStrip = std::min<int32_t>(T::RowsPerStrip::get(info), height);
    const int64_t rowBytes = T::RowBytes::get(info);
    const int32_t strips = T::StripCount::get(info);
    if (T::Compression::get(info) == T::compressionNone) {
        for (int32_t i = 0, y = 0; i < strips && y < height; ++i, y += rowsPerStrip)
            if (T::stripByteCount(info, i) != std::min(rowsPerStrip, height - y) * rowBytes)
                return Apart::uncompressedStream;
        return Apart::no;
    }
    const int64_t bound = stripReadBound(uint16_t(T::Compression::get(info)), rowBytes,
                                         rowsPerStrip, T::Width::get(info));
    for (int32_t i = 0; i < strips; ++i)
        if (T::stripByteCount(info, i) > bound)
            return Apart::pastReadBound;
    return Apart::no;
}

bool warned = false;
void noteWarning(const char*, const char*, va_list) { warned = true; }

// A bilevel modified-Huffman image decoded strip by strip by the importer's decoder, each strip
// followed by two zero bytes (libtiff's reading of a stream that ends inside a code word), and
// converted by the oracle's rules: true when that is libtiff's frame.
bool libtiffFrameWithZeroBits(const uint8_t* file, size_t fileSize, const char* info,
                              const std::vector<uint8_t>& want) {
    if (T::Compression::get(info) != huffmanCode || T::BitsPerSample::get(info) != 1 ||
        T::SamplesPerPixel::get(info) != 1)
        return false;
    const int32_t width = T::Width::get(info), height = T::Height::get(info);
    const int32_t rowsPerStrip = T::RowsPerStrip::get(info);
    T::Image coding;
    coding.compression = huffmanCode;
    coding.bitsPerSample = 1;
    coding.width = int16_t(width);
    coding.rowBytes = T::RowBytes::get(info);
    qvtest::SampleLayout layout;
    layout.photometric = T::Photometric::get(info);
    layout.bitsPerSample = 1;
    std::vector<uint8_t> got;
    for (int32_t s = 0, y = 0; y < height; ++s, y += rowsPerStrip) {
        if (s >= T::StripCount::get(info) || rowsPerStrip < 1)
            return false;
        const int64_t at = T::stripOffset(info, s), count = T::stripByteCount(info, s);
        if (at < 0 || count < 0 || uint64_t(at + count) > fileSize)
            return false;
        std::vector<uint8_t> strip(file + at, file + at + count);
        strip.insert(strip.end(), {0, 0});
        const int32_t rows = std::min(rowsPerStrip, height - y);
        std::vector<uint8_t> decoded(std::size_t(rows) * std::size_t(coding.rowBytes));
        (void)decodeStrip(coding, strip.data(), int32_t(strip.size()), decoded.data(),
                          int64_t(decoded.size()), rows);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t j = 0; j < width; ++j) {
                const auto px = qvtest::pixelByRules(
                    layout, decoded.data() + std::size_t(r) * std::size_t(coding.rowBytes), j);
                got.insert(got.end(), px.begin(), px.end());
            }
    }
    return got == want;
}

// libtiff's own idea of the size, before the oracle allocates a frame of it; FillOrder, which
// libtiff applies and the importer never reads (bits MSB first, the TIFF default); and whether
// libtiff warned while reading the directory (it repairs what the file says there, a strip
// byte count beyond the end of the file for one, where the importer goes by the file).
bool comparableForLibtiff(const std::string& path) {
    warned = false;
    TIFFSetWarningHandler(noteWarning);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    if (warned) {
        TIFFClose(tif);
        return false;
    }
    uint32_t width = 0, height = 0;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFClose(tif);
    return int64_t{width} * height <= maxPixels && fillOrder == FILLORDER_MSB2LSB;
}

std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                            int width) {
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (got[i] == want[i])
            continue;
        const std::size_t pixel = i / 4, p = pixel * 4;
        char text[160];
        std::snprintf(text, sizeof text,
                      "pixel (%zu, %zu): plug-in %02X %02X %02X %02X, libtiff %02X %02X %02X %02X",
                      pixel % std::size_t(width), pixel / std::size_t(width), got[p], got[p + 1],
                      got[p + 2], got[p + 3], want[p], want[p + 1], want[p + 2], want[p + 3]);
        return text;
    }
    return "sizes differ";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!tally.registered) {
        tally.registered = true;
        if (std::getenv("QUORVANE_FUZZ_ALLOCATIONS") || std::getenv("QUORVANE_DIFF_TALLY"))
            std::atexit(report);
    }
    const std::string path = fuzz::serveAsFile(data, size);

    qvhost::HostOptions options;
    options.relocateBlocks = false;
    options.keepCachedFrames = false;
    options.maxFrameBytes = 4 * maxPixels;
    qvhost::ReferenceHost host(options);
    qvhost::PluginDriver driver(&xImportEntry, host);
    qvhost::FileSlots slots;
    if (driver.open(path, slots) != resultOk)
        return -1;
    // A copy of the block: the host gives it back at release.
    const char* kept = *slots.privateData;
    const std::vector<char> block(kept, kept + T::blockSize(T::StripCount::get(kept)));
    const char* info = block.data();
    const int64_t pixels = int64_t{T::Width::get(info)} * T::Height::get(info);
    const Apart apart = readApart(info);
    qvhost::CachedFrame frame;
    const ImportResult import = pixels <= maxPixels ? driver.importFrame(slots, frame) : -1;
    driver.close(slots);
    driver.release(slots);
    if (!host.problems().empty())
        mismatch("host problem: " + host.problems().front());
    if (pixels > maxPixels || !comparableForLibtiff(path))
        return -1;

    const qvtest::OracleImage want = qvtest::decodeStripsByRules(path);
    if (!want.ok || !want.warnings.empty() || !want.errors.empty())
        return -1;
    ++tally.compared;
    if (import != resultOk)
        mismatch("libtiff decodes, the import fails with " + std::to_string(import));
    if (frame.width != want.width || frame.height != want.height)
        mismatch("frame " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                 ", libtiff " + std::to_string(want.width) + " x " + std::to_string(want.height));
    if (frame.bgra != want.bgra) {
        if (apart != Apart::no) {
            ++(apart == Apart::pastReadBound ? tally.beyondReadBound : tally.uncompressedStream);
            return 0;
        }
        if (libtiffFrameWithZeroBits(data, size, info, want.bgra)) {
            ++tally.zeroPadded;
            return 0;
        }
        mismatch(firstDifference(frame.bgra, want.bgra, want.width));
    }
    return 0;
}
