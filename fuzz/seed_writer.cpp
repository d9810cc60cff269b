// Writes the seed corpora of the fuzz targets: small files that libtiff writes over every
// compression, sample layout and byte order, their raw strips for the decoder targets, and
// hand-built modified Huffman and fax streams. Each seed carries the trailer its target reads (see
// the targets). Usage: seed_writer <seeds-dir>; writes <seeds-dir>/<target>/<name>.
//
// The seeds are committed; rerun this after a change of the targets' trailers.
#include "tests/codecs/old_style_encoder.h"
#include "tests/helpers/bit_string.h"
#include "tests/helpers/tiff_builder.h"
#include "tests/helpers/tiff_matrix.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr std::size_t maxSeedBytes = 4096;
fs::path root;
int written = 0;

void put(const std::string& target, const std::string& name, const Bytes& bytes) {
    if (bytes.size() > maxSeedBytes)
        return;
    fs::create_directories(root / target);
    std::ofstream out(root / target / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ++written;
}

Bytes with(Bytes bytes, std::initializer_list<uint8_t> trailer) {
    bytes.insert(bytes.end(), trailer);
    return bytes;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// The raw bytes of every strip of a file.
std::vector<Bytes> rawStrips(const std::string& path) {
    std::vector<Bytes> strips;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return strips;
    const uint64_t* counts = nullptr;
    if (TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts)) {
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            Bytes strip(static_cast<std::size_t>(counts[s]));
            if (TIFFReadRawStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0)
                strips.push_back(std::move(strip));
        }
    }
    TIFFClose(tif);
    return strips;
}

using qvtest::bits;

uint8_t lo(int v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t hi(int v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

// fuzz_modified_huffman reads width (u16, low byte last) then rows from the end.
Bytes mhSeed(const Bytes& stream, int rows, int width) {
    return with(stream, {lo(rows), hi(width), lo(width)});
}

// fuzz_strip_stream reads the codec (0 PackBits, 1 LZW, 2 modified Huffman), the rows, the row
// bytes (the width for modified Huffman, u16) and the split seed (two u16) from the end.
Bytes streamSeed(const Bytes& strip, int codec, int rows, int along, uint32_t seed) {
    return with(strip, {hi(int(seed & 0xFFFF)), lo(int(seed & 0xFFFF)), hi(int(seed >> 16)),
                        lo(int(seed >> 16)), hi(along), lo(along), lo(rows), lo(codec)});
}

// fuzz_lzw_equivalence reads the form (bit 0 old, bit 1 lengths from 64 KiB on), the output
// length - 1 (u16, within its range) and a fill byte from the end.
Bytes lzwSeed(const Bytes& stream, int decoded, bool oldForm) {
    const int large = decoded > 65536 ? 2 : 0;
    const int v = decoded - 1 - (large ? 65536 : 0);
    return with(stream, {0x5A, hi(v), lo(v), lo(large | (oldForm ? 1 : 0))});
}

void put16(Bytes& b, std::size_t at, int v) {
    b[at] = lo(v);
    b[at + 1] = hi(v);
}
void put32(Bytes& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// fuzz_kept_block: the block that the reader makes for the file (the layout of TiffImageInfo),
// followed by the file; the strip offsets count from the start of the whole input.
Bytes keptBlockSeed(const qvtest::MatrixCase& c, const std::string& path, const Bytes& file) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return {};
    const uint64_t* offsets = nullptr;
    const uint64_t* counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    const int strips = static_cast<int>(TIFFNumberOfStrips(tif));
    const std::size_t size = strips <= 1 ? 808 : 800 + 8 * static_cast<std::size_t>(strips);
    Bytes block(size, 0);
    const int rps = c.rowsPerStrip ? std::min(c.rowsPerStrip, c.height) : c.height;
    put16(block, 0, c.height);
    put16(block, 2, c.width);
    put32(block, 8, static_cast<uint32_t>((c.bitsPerSample * c.samplesPerPixel * c.width + 7) / 8));
    put16(block, 12, rps);
    put16(block, 14, c.compression);
    put16(block, 16, c.predictor);
    put16(block, 18, c.photometric);
    put16(block, 20, 1);
    put16(block, 22, c.bitsPerSample);
    put16(block, 24, c.samplesPerPixel);
    put16(block, 26, c.bigEndian ? 2 : 1);
    for (int i = 0; i < 768; ++i)
        block[28 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 7);
    put16(block, 796, strips);
    for (int i = 0; i < strips && offsets && counts; ++i) {
        put32(block, 800 + 8 * static_cast<std::size_t>(i), static_cast<uint32_t>(counts[i]));
        put32(block, 804 + 8 * static_cast<std::size_t>(i),
              static_cast<uint32_t>(offsets[i] + size));
    }
    TIFFClose(tif);
    block.insert(block.end(), file.begin(), file.end());
    return block;
}

void writeFiles() {
    std::set<std::string> taken;
    int index = 0;
    for (const qvtest::MatrixCase& c : qvtest::matrixCases()) {
        // One small case per compression, layout, byte order and predictor; strips of 7 rows
        // and of the whole image alternate.
        if (c.width != 9 || c.rowsPerStrip != (index % 2 ? 0 : 7))
            continue;
        const std::string key = c.kind();
        if (!taken.insert(key).second)
            continue;
        ++index;
        qvtest::TempFile file = qvtest::TempFile::reserve();
        qvtest::writeMatrixFile(c, file.path());
        const Bytes bytes = readFile(file.path());
        const std::string name = c.name() + ".tif";
        put("fuzz_directory", name, bytes);
        put("fuzz_libtiff_diff", name, bytes);
        if (index % 2 == 0)
            put("fuzz_kept_block", name, keptBlockSeed(c, file.path(), bytes));
        // No fault, reopen with the kept block; and one run with a short read of the strips.
        put("fuzz_plugin", name, with(bytes, {0x0B, 0x00, 0x00}));
        if (index % 3 == 0)
            put("fuzz_plugin", "shortread-" + name, with(bytes, {0x80, 0x03, 0x08}));

        const int stripRows = c.rowsPerStrip ? c.rowsPerStrip : c.height;
        const int rowBytes = (c.bitsPerSample * c.samplesPerPixel * c.width + 7) / 8;
        const int decoded = stripRows * rowBytes;
        int s = 0;
        for (const Bytes& strip : rawStrips(file.path())) {
            if (s++ > 0)
                break;
            const std::string stripName = c.name() + ".strip";
            if (c.compression == 5) {
                put("fuzz_lzw_decode", stripName, with(strip, {hi(decoded - 1), lo(decoded - 1)}));
                put("fuzz_lzw_equivalence", stripName, lzwSeed(strip, decoded, false));
            } else if (c.compression == 32773)
                put("fuzz_packbits", stripName, with(strip, {hi(decoded), lo(decoded)}));
            else if (c.compression == 2)
                put("fuzz_modified_huffman", stripName, mhSeed(strip, stripRows, c.width));
            const int codec = c.compression == 32773 ? 0 : c.compression == 5 ? 1 : 2;
            if (c.compression == 5 || c.compression == 32773 || c.compression == 2)
                put("fuzz_strip_stream", stripName,
                    streamSeed(strip, codec, stripRows, codec == 2 ? c.width : rowBytes,
                               static_cast<uint32_t>(index) * 2654435761u));
            else if (c.predictor == 1)
                put("fuzz_lzw_roundtrip", stripName, strip);
        }
        if (c.compression == 1) {
            // fuzz_convert reads layout, photometric, predictor, width - 1 (u16) and rows - 1
            // from the end; the payload is the rows (its first 768 bytes also fill the map).
            static const int layoutOf[5][9] = {{},
                                               {0, 0, 0, 0, 1, 0, 0, 0, 2},
                                               {},
                                               {0, 3, 0, 0, 0, 0, 0, 0, 4},
                                               {0, 5, 0, 0, 0, 0, 0, 0, 6}};
            const int layout = layoutOf[c.samplesPerPixel][c.bitsPerSample];
            const Bytes samples = qvtest::matrixSamples(c);
            const Bytes payload(samples.begin(),
                                samples.begin() +
                                    std::min<std::size_t>(samples.size(), 16u * rowBytes));
            put("fuzz_convert", c.name() + ".rows",
                with(payload, {15, hi(c.width - 1), lo(c.width - 1), lo(c.predictor),
                               lo(c.photometric), lo(layout)}));
        }
    }
}

void writeHandBuilt() {
    const std::string white2560 = "000000011111", eol = "000000000001";
    struct Case {
        const char* name;
        Bytes stream;
        int rows, width;
    } cases[] = {
        {"white8", {0x98}, 1, 8},
        {"white0-black8", {0x35, 0x14}, 1, 8},
        {"w3-b2-w5-two-rows", {0x8F, 0x00, 0x8F, 0x00}, 2, 10},
        {"makeup64-plus6", {0xDF, 0x00}, 1, 70},
        {"black-across-bytes", bits("1000 00000111 1000"), 1, 20},
        {"white2560-white0-black2", bits(white2560 + "00110101" + "11"), 1, 2562},
        {"eol-refused", bits(eol), 1, 8},
        {"run-past-width", {0xC0}, 1, 4},
        {"exhausted-on-row-2", {0x98}, 2, 8},
        {"makeups-past-width", bits(white2560 + white2560 + white2560), 1, 3000},
    };
    for (const Case& c : cases)
        put("fuzz_modified_huffman", std::string("hand-") + c.name,
            mhSeed(c.stream, c.rows, c.width));

    // The same streams as whole files, through the plug-in.
    for (const Case& c : cases) {
        qvtest::TiffBuilder b(qvtest::LittleEndian);
        b.entry(qvtest::tagImageWidth, qvtest::SHORT, 1, static_cast<uint32_t>(c.width));
        b.entry(qvtest::tagImageLength, qvtest::SHORT, 1, static_cast<uint32_t>(c.rows));
        b.entry(qvtest::tagCompression, qvtest::SHORT, 1, 2);
        b.strips({c.stream});
        put("fuzz_plugin", std::string("mh-") + c.name + ".tif", with(b.build(), {0x08, 0, 0}));
        put("fuzz_directory", std::string("mh-") + c.name + ".tif", b.build());
        put("fuzz_libtiff_diff", std::string("mh-") + c.name + ".tif", b.build());
    }

    // LZW: clear then end; a lone end; and KwKwK.
    put("fuzz_lzw_decode", "hand-clear-end", with(bits("100000000 100000001"), {0, 15}));
    // Long outputs from a few KiB of codes (a pattern of 8 bytes that changes every 9000
    // bytes, so strings grow long and start over), where the decoders' wide copies run: as
    // libtiff writes it, and in the old form.
    for (const int rows : {40, 70}) {
        const int width = 1000;
        Bytes pattern(static_cast<std::size_t>(width * rows));
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<uint8_t>((i % 8) * 9 ^ (i / 9000));
        qvtest::TempFile file = qvtest::TempFile::reserve();
        if (TIFF* tif = TIFFOpen(file.path().c_str(), "w")) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
            TIFFWriteEncodedStrip(tif, 0, pattern.data(), static_cast<tmsize_t>(pattern.size()));
            TIFFClose(tif);
        }
        const int decoded = static_cast<int>(pattern.size());
        const std::string name = "pattern-" + std::to_string(decoded);
        for (const Bytes& strip : rawStrips(file.path()))
            put("fuzz_lzw_equivalence", name, lzwSeed(strip, decoded, false));
        put("fuzz_lzw_equivalence", "old-" + name,
            lzwSeed(codectest::oldStyle(pattern, rows == 40 ? 400 : 0), decoded, true));
    }
    put("fuzz_lzw_equivalence", "hand-kwkwk",
        lzwSeed(bits("100000000 001000001 100000010 100000001"), 5, false));
    put("fuzz_lzw_decode", "hand-kwkwk",
        with(bits("100000000 001000001 100000010 100000001"), {0, 5}));
    put("fuzz_packbits", "hand-runs",
        with({0xFE, 0xAA, 0x02, 1, 2, 3, 0x80, 0x81, 0x55}, {0, 140}));
    put("fuzz_lzw_roundtrip", "hand-repeats", Bytes(5000, 0x41));
    // A run and a KwKwK string across windows and chunks of single bytes (seed 0).
    put("fuzz_strip_stream", "hand-packbits-runs",
        streamSeed({0xFE, 0xAA, 0x02, 1, 2, 3, 0x80, 0x81, 0x55}, 0, 2, 70, 0));
    put("fuzz_strip_stream", "hand-lzw-kwkwk",
        streamSeed(bits("100000000 001000001 100000010 100000001"), 1, 1, 5, 0));
    put("fuzz_strip_stream", "hand-mh-two-rows", streamSeed({0x8F, 0x00, 0x8F, 0x00}, 2, 2, 10, 5));
}

// fuzz_ccitt reads the coding (0 group 3 one-dimensional, 1 two-dimensional, 2 group 4; + 4
// for FillOrder 2), the rows and the width (u16) from the end.
Bytes faxSeed(const Bytes& stream, int coding, int rows, int width) {
    return with(stream, {hi(width), lo(width), lo(rows), lo(coding)});
}

// Small pages libtiff encodes in each coding, and hand-built streams of each mode and refusal.
void writeFax() {
    struct Page {
        const char* name;
        int compression;
        uint32_t options;
        int fillOrder;
        int width, rows;
    } pages[] = {
        {"g4-w37", COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, 37, 12},
        {"g4-w200-fillorder2", COMPRESSION_CCITTFAX4, 0, FILLORDER_LSB2MSB, 200, 9},
        {"g3-1d-w37", COMPRESSION_CCITTFAX3, 0, FILLORDER_MSB2LSB, 37, 12},
        {"g3-1d-fill-w100", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, FILLORDER_MSB2LSB, 100, 6},
        {"g3-2d-w37", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FILLORDER_MSB2LSB, 37, 12},
        {"g3-2d-fill-fillorder2-w150", COMPRESSION_CCITTFAX3,
         GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, FILLORDER_LSB2MSB, 150, 8},
    };
    for (const Page& p : pages) {
        const std::size_t stride = static_cast<std::size_t>((p.width + 7) / 8);
        Bytes rows(stride * static_cast<std::size_t>(p.rows));
        for (std::size_t i = 0; i < rows.size(); ++i) // bars and a few dots
            rows[i] = static_cast<uint8_t>(i % stride < stride / 2 ? 0x3C >> (i / stride % 3)
                                                                   : (i * 37) % 11 == 0);
        qvtest::TempFile file = qvtest::TempFile::reserve();
        if (TIFF* tif = TIFFOpen(file.path().c_str(), "w")) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.rows);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_FILLORDER, p.fillOrder);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
            if (p.compression == COMPRESSION_CCITTFAX3)
                TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, p.options);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rows);
            TIFFWriteEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
            TIFFClose(tif);
        }
        const int coding = (p.compression == COMPRESSION_CCITTFAX4    ? 2
                            : (p.options & GROUP3OPT_2DENCODING) != 0 ? 1
                                                                      : 0) +
                           (p.fillOrder == FILLORDER_LSB2MSB ? 4 : 0);
        for (const Bytes& strip : rawStrips(file.path()))
            put("fuzz_ccitt", std::string(p.name) + ".strip",
                faxSeed(strip, coding, p.rows, p.width));
    }
    const std::string eol = "000000000001";
    const struct Hand {
        const char* name;
        int coding, rows, width;
        std::string stream;
    } hand[] = {
        {"g4-modes", 2, 3, 8, "001 1000 11 1  010 011 1  000010 000011 0001 1"},
        {"g4-zero-runs", 2, 2, 8, "001 00110101 0000110111 001 1000 11 1  0001 001 1000 11 1"},
        {"g4-eofb", 2, 3, 8, "1 " + eol + eol},
        {"g4-uncompressed", 2, 2, 8, "1 0000001111 1111"},
        {"g3-1d-rtc", 0, 3, 8, eol + "10011" + eol + eol + eol + eol + eol + eol},
        {"g3-2d-tags", 1, 3, 8, eol + "1 1000 11 1000 " + eol + "0 010 011 1 " + eol + "1 10011"},
    };
    for (const Hand& h : hand)
        put("fuzz_ccitt", std::string("hand-") + h.name,
            faxSeed(bits(h.stream), h.coding, h.rows, h.width));
}

// fuzz_deflate reads its flags (bit 0: the row of code 32946) and the strip's bytes (three, the
// highest first) from the end.
Bytes deflateSeed(const Bytes& stream, int expected, int flags) {
    return with(stream, {lo(expected >> 16), hi(expected), lo(expected), lo(flags)});
}

uint32_t adler32Of(const Bytes& data) {
    uint32_t a = 1, b = 0;
    for (const uint8_t v : data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// Small images libtiff writes with Deflate (levels, prediction, strip heights), and hand-built
// streams: stored, fixed-code and empty blocks, a bad check value, a preset dictionary.
void writeDeflate() {
    struct Image {
        const char* name;
        int width, height, samples, rowsPerStrip, level, predictor;
    } images[] = {
        {"rgb-w37-level1", 37, 12, 3, 12, 1, PREDICTOR_NONE},
        {"rgb-w37-level9-pred2", 37, 12, 3, 4, 9, PREDICTOR_HORIZONTAL},
        {"gray-w301-rows1", 301, 3, 1, 1, 6, PREDICTOR_NONE},
        {"gray-w64-flat", 64, 200, 1, 200, 9, PREDICTOR_NONE},
    };
    for (const Image& m : images) {
        const std::size_t rowBytes = static_cast<std::size_t>(m.width * m.samples);
        Bytes rows(rowBytes * static_cast<std::size_t>(m.height));
        for (std::size_t i = 0; i < rows.size(); ++i) // gradients with a little noise
            rows[i] = m.height == 200 ? 7 : static_cast<uint8_t>(i % rowBytes + (i * 7919) % 5);
        qvtest::TempFile file = qvtest::TempFile::reserve();
        if (TIFF* tif = TIFFOpen(file.path().c_str(), "w")) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, m.width);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, m.height);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, m.samples);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                         m.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(tif, TIFFTAG_ZIPQUALITY, m.level);
            TIFFSetField(tif, TIFFTAG_PREDICTOR, m.predictor);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, m.rowsPerStrip);
            for (int r = 0; r < m.height; r += m.rowsPerStrip) {
                const int n = std::min(m.rowsPerStrip, m.height - r);
                TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(r / m.rowsPerStrip),
                                      rows.data() + rowBytes * static_cast<std::size_t>(r),
                                      static_cast<tmsize_t>(rowBytes) * n);
            }
            TIFFClose(tif);
        }
        const std::vector<Bytes> strips = rawStrips(file.path());
        for (std::size_t s = 0; s < strips.size() && s < 2; ++s)
            put("fuzz_deflate", std::string(m.name) + ".strip" + std::to_string(s),
                deflateSeed(strips[s],
                            static_cast<int>(rowBytes) * std::min(m.rowsPerStrip, m.height),
                            static_cast<int>(s)));
    }
    // A stored block of "hello", a fixed-code block of the same, and an empty fixed-code block.
    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    auto framed = [](Bytes blocks, uint32_t check) {
        blocks.insert(blocks.begin(), {0x78, 0x01});
        for (int shift = 24; shift >= 0; shift -= 8)
            blocks.push_back(static_cast<uint8_t>(check >> shift));
        return blocks;
    };
    const uint32_t check = adler32Of(hello);
    put("fuzz_deflate", "hand-stored",
        deflateSeed(framed({0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'}, check), 5, 0));
    put("fuzz_deflate", "hand-fixed",
        deflateSeed(framed({0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00}, check), 5, 1));
    put("fuzz_deflate", "hand-bad-check",
        deflateSeed(framed({0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00}, ~check), 6, 6));
    put("fuzz_deflate", "hand-empty-blocks", deflateSeed(framed({0x02, 0x0C, 0x00}, 1), 3, 2));
    put("fuzz_deflate", "hand-preset-dictionary",
        deflateSeed({0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00}, 4, 4));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seed_writer <seeds-dir>\n");
        return 2;
    }
    root = argv[1];
    TIFFSetWarningHandler(nullptr);
    writeFiles();
    writeHandBuilt();
    writeFax();
    writeDeflate();
    std::printf("wrote %d seeds under %s\n", written, root.string().c_str());
    return 0;
}
