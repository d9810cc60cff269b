// The streaming image writers against the whole-frame encoder they replaced: the same bytes
// at every PNG level, for frames that span many deflate stages and IDAT chunks, read top-down
// or bottom-up; and PAM likewise.
#include "image_writer.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// --- The writer as it was: the frame filtered whole, deflated in one go, then framed.

void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    // The most significant byte goes out first, as PNG wants its integers: 1020 (0x3FC) becomes 00
    // 00 03 FC.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void appendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data,
                 std::size_t size) {
    appendU32(out, static_cast<uint32_t>(size));
    // Taken after the length is written, because a chunk's CRC covers its type and data but not
    // its length.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    // For IEND the data is null and the size 0, which makes an empty range, so only the type
    // enters the CRC.
    out.insert(out.end(), data, data + size);
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    appendU32(out, static_cast<uint32_t>(crc));
}

std::vector<uint8_t> wholeFramePng(int32_t width, int32_t height, const std::vector<uint8_t>& bgra,
                                   int level) {
    bool opaque = true, gray = true;
    // The scan ends at the first pixel that is not opaque. The gray flag may then rest on part of
    // the frame only, which does no harm, since colour type 6 is chosen without looking at it.
    for (std::size_t i = 0; i + 3 < bgra.size() && opaque; i += 4) {
        opaque = bgra[i + 3] == 255;
        gray = gray && bgra[i] == bgra[i + 1] && bgra[i + 1] == bgra[i + 2];
    }
    const int colourType = !opaque ? 6 : gray ? 0 : 2;
    const std::size_t channels = colourType == 0 ? 1 : colourType == 2 ? 3 : 4;
    const std::size_t rowBytes = std::size_t(width) * channels;
    // Each row takes one byte more than its pixels for the filter type. An RGB row of 777 pixels
    // is 2331 + 1 = 2332 bytes, so 1100 rows make 2565200.
    std::vector<uint8_t> raw((rowBytes + 1) * std::size_t(height));
    // The row above the first counts as all zeros, so the first row passes through the filter
    // unchanged.
    std::vector<uint8_t> previous(rowBytes, 0), current(rowBytes);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = bgra.data() + std::size_t(width) * 4 * std::size_t(y);
        for (int32_t x = 0; x < width; ++x, src += 4) {
            uint8_t* dst = current.data() + std::size_t(x) * channels;
            if (channels == 1) {
                dst[0] = src[0];
            } else {
                // The frame is stored blue first and PNG wants red first, so bytes 0 and 2 change
                // places.
                dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
                if (channels == 4)
                    dst[3] = src[3];
            }
        }
        uint8_t* row = raw.data() + (rowBytes + 1) * std::size_t(y);
        // Filter type 2 is Up: each byte is stored as its difference from the byte above it. The
        // difference wraps modulo 256, so 3 below 250 is stored as 9.
        row[0] = 2;
        for (std::size_t i = 0; i < rowBytes; ++i)
            row[1 + i] = static_cast<uint8_t>(current[i] - previous[i]);
        // The row just read becomes the one above. The buffer that comes back holds stale pixels,
        // but the next pass overwrites all of it before it is read.
        previous.swap(current);
    }
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, level), Z_OK);
    // The bound depends on the level set by deflateInit, so it is asked for afterwards. The single
    // Z_FINISH call below reaches Z_STREAM_END only if the whole output fits here.
    std::vector<uint8_t> packed(deflateBound(&z, uLong(raw.size())) + 64);
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // What is left of avail_out is the unused tail, which must not reach the IDAT chunks.
    packed.resize(packed.size() - z.avail_out);
    deflateEnd(&z);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    appendU32(header, uint32_t(width));
    appendU32(header, uint32_t(height));
    // Eight bits per channel, then the colour type, then zeros for the compression method, the
    // filter method and no interlacing.
    header.insert(header.end(), {8, uint8_t(colourType), 0, 0, 0});
    appendChunk(file, "IHDR", header.data(), header.size());
    // The cut is part of the expected result: the comparison covers chunk lengths and CRCs too, so
    // the same deflate stream split elsewhere would fail the test.
    constexpr std::size_t idatSize = std::size_t{1} << 20;
    for (std::size_t at = 0; at < packed.size(); at += idatSize)
        appendChunk(file, "IDAT", packed.data() + at, std::min(idatSize, packed.size() - at));
    appendChunk(file, "IEND", nullptr, 0);
    return file;
}

// --- Frames: smooth areas, noise and flat runs, so that every level has work to do.

enum class Kind { gray, rgb, rgba, noise };

std::vector<uint8_t> makeFrame(int32_t width, int32_t height, Kind kind) {
    // The seed comes from the size alone, so a frame has the same pixels on every run and a
    // failure can be repeated.
    std::mt19937 random(uint32_t(width * 31 + height));
    std::vector<uint8_t> bgra(std::size_t(width) * std::size_t(height) * 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = bgra.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            // Noise falls on 64-pixel tiles along diagonals: in the top row tiles 0 and 3 are
            // noisy, while 1 and 2 hold a slow gradient.
            const bool noisy = kind == Kind::noise || (x / 64 + y / 64) % 3 == 0;
            const uint8_t v = noisy ? uint8_t(random()) : uint8_t((x + 2 * y) / 8);
            p[0] = v;
            p[1] = kind == Kind::gray ? v : uint8_t(v + x);
            p[2] = kind == Kind::gray ? v : uint8_t(y);
            // Only the rgba kind has transparency, and its pixel (0, 0) already has alpha 0. The
            // noise kind stays opaque.
            p[3] = kind == Kind::rgba ? uint8_t(x ^ y) : 255;
        }
    return bgra;
}

std::vector<uint8_t> streamed(qvcli::ImageFormat format, const qvcli::FrameRows& rows, int level) {
    std::vector<uint8_t> file;
    std::size_t calls = 0;
    const qvcli::ByteSink sink = [&](const uint8_t* data, std::size_t size, std::string&) {
        file.insert(file.end(), data, data + size);
        ++calls;
        return true;
    };
    std::string error;
    EXPECT_TRUE(qvcli::writeImage(format, rows, sink, error, level)) << error;
    // More than one call shows that the output came in pieces and not as one finished buffer.
    EXPECT_GT(calls, 1u);
    return file;
}

// The same frame held bottom-up, with padded rows, as the host holds it.
struct BottomUp {
    std::vector<uint8_t> memory;
    // Points into the memory above, so it is valid only while this object lives. A copy's rows
    // would still point into the original's memory.
    qvcli::FrameRows rows;
    BottomUp(const std::vector<uint8_t>& bgra, int32_t width, int32_t height) {
        const std::size_t rowBytes = std::size_t(width) * 4, stride = rowBytes + 16;
        // The fill value stays in the 16 bytes after each row, so a writer that reads padding as
        // pixels gives different bytes.
        memory.assign(stride * std::size_t(height), 0xEE);
        for (int32_t y = 0; y < height; ++y)
            std::copy_n(bgra.data() + rowBytes * std::size_t(y), rowBytes,
                        memory.data() + stride * std::size_t(height - 1 - y));
        // Row 0 of the picture lies last in memory and the negative stride leads back to the
        // start. With a height of 3, row 0 is in slot 2 and row 2 in slot 0. A height of 0 has no
        // last row, hence the null pointer.
        rows = {width, height, height ? memory.data() + stride * std::size_t(height - 1) : nullptr,
                -std::ptrdiff_t(stride)};
    }
};

} // namespace

TEST(ImageWriter, StreamedPngIsTheWholeFrameEncodersBytesAtEveryLevel) {
    struct Case {
        const char* name;
        int32_t width, height;
        Kind kind;
    };
    // A stage of the writer is 16 blocks of 65535 bytes: gray rows of 1019 pixels are 1020
    // filtered bytes, so 1028 rows fill one stage exactly and 2056 two.
    const Case cases[] = {
        {"one pixel", 1, 1, Kind::rgb},
        {"gray, one stage exactly", 1019, 1028, Kind::gray},
        {"gray, two stages exactly", 1019, 2056, Kind::gray},
        {"gray, one byte past a stage", 1019, 1029, Kind::gray},
        {"RGB, several stages and chunks", 777, 1100, Kind::rgb},
        {"RGBA, several stages and chunks", 640, 700, Kind::rgba},
        {"noise, stored blocks across chunks", 600, 900, Kind::noise},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bgra = makeFrame(c.width, c.height, c.kind);
        const BottomUp held(bgra, c.width, c.height);
        for (int level = 0; level <= 9; ++level) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            const std::vector<uint8_t> expected = wholeFramePng(c.width, c.height, bgra, level);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files, which can be
            // megabytes long.
            EXPECT_TRUE(streamed(qvcli::ImageFormat::png, qvcli::rowsOf(bgra, c.width, c.height),
                                 level) == expected);
            if (level == 0 || level == 1 || level == 9) {
                EXPECT_TRUE(streamed(qvcli::ImageFormat::png, held.rows, level) == expected)
                    << "bottom-up rows";
            }
        }
    }
}

TEST(ImageWriter, StreamedPamIsTheHeaderAndTheRgbaRows) {
    // The 3 x 0 frame has no pixels, so the expected file is the header alone and the bottom-up
    // rows have a null pointer.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{700, 900}, std::pair{3, 0}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        std::vector<uint8_t> bgra = makeFrame(width, height, Kind::rgba);
        const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                                   std::to_string(height) +
                                   "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        std::vector<uint8_t> expected(header.begin(), header.end());
        for (std::size_t i = 0; i < bgra.size(); i += 4)
            expected.insert(expected.end(), {bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]});
        const BottomUp held(bgra, width, height);
        std::vector<uint8_t> file;
        std::string error;
        ASSERT_TRUE(qvcli::encodeImage(qvcli::ImageFormat::pam, width, height, bgra, file, error));
        EXPECT_TRUE(file == expected);
        const qvcli::ByteSink sink = [&](const uint8_t* data, std::size_t size, std::string&) {
            file.insert(file.end(), data, data + size);
            return true;
        };
        // The sink appends, so the result of encodeImage has to go first.
        file.clear();
        ASSERT_TRUE(qvcli::writeImage(qvcli::ImageFormat::pam, held.rows, sink, error));
        EXPECT_TRUE(file == expected) << "bottom-up rows";
    }
}

// A sink that fails stops the writer at once with the sink's reason.
TEST(ImageWriter, ASinkThatFailsStopsTheWriter) {
    // The frame must be large enough for both formats to call the sink at least three times, or
    // the failing call would never come.
    std::vector<uint8_t> bgra = makeFrame(800, 800, Kind::noise);
    for (const qvcli::ImageFormat format : {qvcli::ImageFormat::png, qvcli::ImageFormat::pam}) {
        std::size_t calls = 0;
        const qvcli::ByteSink sink = [&](const uint8_t*, std::size_t, std::string& error) {
            // Set on the successful calls as well; the return value alone tells the writer to
            // stop.
            error = "No space left on device";
            return ++calls < 3;
        };
        std::string error;
        EXPECT_FALSE(qvcli::writeImage(format, qvcli::rowsOf(bgra, 800, 800), sink, error, 1));
        EXPECT_EQ(error, "No space left on device");
        // Calls 1 and 2 succeed and the third fails. A writer that went on, if only to send its
        // closing bytes, would bring the count to 4.
        EXPECT_EQ(calls, 3u);
    }
}
