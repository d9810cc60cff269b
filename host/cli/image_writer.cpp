#include "image_writer.h"

#include "interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include <zlib.h>

namespace qvcli {

namespace {

// The extension, lower-case, when it is plain ASCII; "" otherwise.
std::string lowerExtension(const std::filesystem::path& path) {
    std::string ext;
    const std::filesystem::path extension = path.extension();
    for (const auto c : extension.native()) {
        if (static_cast<uint32_t>(c) - 1 >= 0x7F)
            return ""; // not 1..0x7F
        ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return ext;
}

// One top-down row of B, G, R, A to R, G, B, A.
void bgraToRgba(const uint8_t* src, uint8_t* dst, int32_t width) {
    for (int32_t x = 0; x < width; ++x, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = src[3];
    }
}

// A band of converted rows is written at once: large enough for few writes, small beside any
// frame.
constexpr std::size_t bandBytes = std::size_t{1} << 20;

bool memoryShort(const char* writer, std::string& error) {
    error = std::string("not enough memory for the ") + writer + " writer";
    return false;
}

bool writePam(const FrameRows& frame, const ByteSink& sink, std::string& error) {
    const std::string header = "P7\nWIDTH " + std::to_string(frame.width) + "\nHEIGHT " +
                               std::to_string(frame.height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    if (!sink(reinterpret_cast<const uint8_t*>(header.data()), header.size(), error))
        return false;
    const std::size_t rowBytes = std::size_t(frame.width) * 4;
    if (rowBytes == 0 || frame.height == 0)
        return true;
    const std::size_t bandRows = std::max<std::size_t>(1, bandBytes / rowBytes);
    std::vector<uint8_t> band;
    try {
        band.resize(bandRows * rowBytes);
    } catch (const std::bad_alloc&) {
        return memoryShort("PAM", error);
    }
    for (int32_t y = 0; y < frame.height;) {
        const int32_t rows =
            int32_t(std::min<std::size_t>(bandRows, std::size_t(frame.height - y)));
        for (int32_t r = 0; r < rows; ++r)
            bgraToRgba(frame.row(y + r), band.data() + rowBytes * std::size_t(r), frame.width);
        if (!sink(band.data(), rowBytes * std::size_t(rows), error))
            return false;
        y += rows;
    }
    return true;
}

// PNG framing written here, compressed by zlib: the same bytes from the Linux and the Windows
// build (Debian ships zlib for both), with no second image library to carry.
void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t crcOf(uLong crc, const uint8_t* data, std::size_t size) {
    // zlib takes at most uInt bytes per call.
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min<std::size_t>(size - at, 1u << 30);
        crc = crc32(crc, data + at, static_cast<uInt>(n));
        at += n;
    }
    return static_cast<uint32_t>(crc);
}

bool writeChunk(const ByteSink& sink, const char* type, const uint8_t* data, std::size_t size,
                std::string& error) {
    uint8_t head[8];
    for (int i = 0; i < 4; ++i)
        head[i] = static_cast<uint8_t>(uint32_t(size) >> (24 - 8 * i));
    std::memcpy(head + 4, type, 4);
    const uint32_t crc = crcOf(crcOf(crc32(0L, Z_NULL, 0), head + 4, 4), data, size);
    uint8_t tail[4];
    for (int i = 0; i < 4; ++i)
        tail[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return sink(head, 8, error) && (size == 0 || sink(data, size, error)) && sink(tail, 4, error);
}

// The PNG colour type that holds every pixel exactly: gray (0) when every pixel is opaque gray,
// RGB (2) when every pixel is opaque, RGBA (6) otherwise.
int pngColourType(const FrameRows& frame) {
    bool gray = true;
    for (int32_t y = 0; y < frame.height; ++y) {
        const uint8_t* p = frame.row(y);
        for (int32_t x = 0; x < frame.width; ++x, p += 4) {
            if (p[3] != 255)
                return 6;
            gray = gray && p[0] == p[1] && p[1] == p[2];
        }
    }
    return gray ? 0 : 2;
}

// The filtered rows deflated a stage at a time into IDAT chunks of 1 MiB, as the file goes.
//
// The bytes are those of one deflate call over the whole image (as the writer made them before
// it streamed): at levels 1 to 9 deflate's output does not depend on how its input is split,
// and at level 0 its stored blocks are 65535 bytes whenever each call is given a whole number
// of them and room for all it makes, which a stage of 16 blocks with its output buffer is. A
// stage is deflated only once more bytes follow it, so the last call (Z_FINISH) is never empty.
class PngStream {
  public:
    static constexpr std::size_t stageBytes = 16 * 65535;
    static constexpr std::size_t idatSize = std::size_t{1} << 20;
    // Room for everything one call makes from a stage: its stored blocks, what deflate held
    // back from before (less than its 64 KiB pending buffer) and the stream's ends.
    static constexpr std::size_t packedBytes = stageBytes + stageBytes / 8 + (std::size_t{1} << 17);

    PngStream(const ByteSink& sink, std::string& error) : sink(sink), error(error) {}
    ~PngStream() {
        if (started)
            deflateEnd(&z);
    }
    PngStream(const PngStream&) = delete;
    PngStream& operator=(const PngStream&) = delete;

    bool start(int level) {
        try {
            stage.resize(stageBytes);
            packed.resize(packedBytes);
            idat.reserve(idatSize);
        } catch (const std::bad_alloc&) {
            return memoryShort("PNG", error);
        }
        const int status = deflateInit(&z, level);
        if (status == Z_MEM_ERROR)
            return memoryShort("PNG", error);
        if (status != Z_OK) {
            error = "cannot encode PNG: zlib did not start";
            return false;
        }
        started = true;
        return true;
    }

    bool add(const uint8_t* data, std::size_t size) {
        while (size > 0) {
            if (staged == stageBytes && !deflateStage(Z_NO_FLUSH))
                return false;
            const std::size_t n = std::min(size, stageBytes - staged);
            std::memcpy(stage.data() + staged, data, n);
            staged += n;
            data += n;
            size -= n;
        }
        return true;
    }

    bool finish() {
        if (!deflateStage(Z_FINISH))
            return false;
        return idat.empty() || writeChunk(sink, "IDAT", idat.data(), idat.size(), error);
    }

  private:
    bool deflateStage(int flush) {
        z.next_in = stage.data();
        z.avail_in = static_cast<uInt>(staged);
        for (;;) {
            z.next_out = packed.data();
            z.avail_out = static_cast<uInt>(packed.size());
            const int status = deflate(&z, flush);
            const std::size_t made = packed.size() - z.avail_out;
            if (!emit(packed.data(), made))
                return false;
            if (status == Z_STREAM_END)
                break;
            if ((status != Z_OK && status != Z_BUF_ERROR) || (status == Z_BUF_ERROR && !made)) {
                error = "cannot encode PNG: deflate failed";
                return false;
            }
            if (flush == Z_NO_FLUSH && z.avail_in == 0 && z.avail_out != 0)
                break;
        }
        staged = 0;
        return true;
    }

    // Compressed bytes into chunks of idatSize; a full chunk is written when more follows.
    bool emit(const uint8_t* data, std::size_t size) {
        while (size > 0) {
            if (idat.size() == idatSize) {
                if (!writeChunk(sink, "IDAT", idat.data(), idat.size(), error))
                    return false;
                idat.clear();
            }
            const std::size_t n = std::min(size, idatSize - idat.size());
            idat.insert(idat.end(), data, data + n);
            data += n;
            size -= n;
        }
        return true;
    }

    const ByteSink& sink;
    std::string& error;
    z_stream z{};
    bool started = false;
    std::vector<uint8_t> stage, packed, idat;
    std::size_t staged = 0;
};

bool writePng(const FrameRows& frame, int level, const ByteSink& sink, std::string& error) {
    if (frame.width <= 0 || frame.height <= 0) {
        error = "a PNG cannot hold a " + std::to_string(frame.width) + " x " +
                std::to_string(frame.height) + " image; write a .pam instead";
        return false;
    }
    const int colourType = pngColourType(frame);
    const std::size_t channels = colourType == 0 ? 1 : colourType == 2 ? 3 : 4;
    const std::size_t rowBytes = std::size_t(frame.width) * channels;
    PngStream stream(sink, error);
    std::vector<uint8_t> previous, current, filtered;
    try {
        previous.assign(rowBytes, 0);
        current.resize(rowBytes);
        filtered.resize(rowBytes + 1);
    } catch (const std::bad_alloc&) {
        return memoryShort("PNG", error);
    }
    if (!stream.start(level))
        return false;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!sink(signature, 8, error))
        return false;
    std::vector<uint8_t> header;
    appendU32(header, static_cast<uint32_t>(frame.width));
    appendU32(header, static_cast<uint32_t>(frame.height));
    // 8 bits per sample, deflate, adaptive filters, no interlace.
    header.insert(header.end(), {8, static_cast<uint8_t>(colourType), 0, 0, 0});
    if (!writeChunk(sink, "IHDR", header.data(), header.size(), error))
        return false;
    // Each row: filter type 2 (up), then the samples minus the row above. Image sequences are
    // large: this one cheap filter keeps the writer from outweighing the import.
    filtered[0] = 2;
    for (int32_t y = 0; y < frame.height; ++y) {
        const uint8_t* src = frame.row(y);
        uint8_t* dst = current.data();
        if (channels == 4) {
            bgraToRgba(src, dst, frame.width);
        } else if (channels == 3) {
            for (int32_t x = 0; x < frame.width; ++x, src += 4, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        } else {
            for (int32_t x = 0; x < frame.width; ++x, src += 4)
                *dst++ = src[0];
        }
        for (std::size_t i = 0; i < rowBytes; ++i)
            filtered[1 + i] = static_cast<uint8_t>(current[i] - previous[i]);
        previous.swap(current);
        if (!stream.add(filtered.data(), filtered.size()))
            return false;
    }
    return stream.finish() && writeChunk(sink, "IEND", nullptr, 0, error);
}

} // namespace

void unpremultiply(const FrameRows& frame) {
    for (int32_t y = 0; y < frame.height; ++y) {
        uint8_t* p = frame.row(y);
        for (int32_t x = 0; x < frame.width; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255)
                continue;
            for (std::size_t c = 0; c < 3; ++c)
                p[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (255u * p[c] + a / 2) / a));
        }
    }
}

void unpremultiply(std::vector<uint8_t>& bgra) {
    const auto pixels = static_cast<int32_t>(bgra.size() / 4);
    unpremultiply(FrameRows{pixels, pixels > 0 ? 1 : 0, bgra.data(), 0});
}

bool isOpaque(const FrameRows& frame) {
    for (int32_t y = 0; y < frame.height; ++y) {
        const uint8_t* p = frame.row(y);
        for (int32_t x = 0; x < frame.width; ++x, p += 4)
            if (p[3] != 255)
                return false;
    }
    return true;
}

FrameRows rowsOf(std::vector<uint8_t>& bgra, int32_t width, int32_t height) {
    return FrameRows{width, height, bgra.data(), std::ptrdiff_t(width) * 4};
}

const char* extensionOf(ImageFormat format) { return format == ImageFormat::png ? "png" : "pam"; }

bool formatFromName(const std::string& name, ImageFormat& format) {
    if (name == "png")
        format = ImageFormat::png;
    else if (name == "pam")
        format = ImageFormat::pam;
    else
        return false;
    return true;
}

bool formatFromPath(const std::filesystem::path& path, ImageFormat& format) {
    const std::string ext = lowerExtension(path);
    return !ext.empty() && formatFromName(ext.substr(1), format);
}

bool writeImage(ImageFormat format, const FrameRows& frame, const ByteSink& sink,
                std::string& error, int pngLevel) {
    if (format == ImageFormat::pam)
        return writePam(frame, sink, error);
    return writePng(frame, pngLevel, sink, error);
}

uint64_t writerMemoryBytes(ImageFormat format, int32_t width) {
    const uint64_t rowBytes = uint64_t(std::max(width, 0)) * 4 + 1;
    if (format == ImageFormat::pam)
        return std::max<uint64_t>(bandBytes, rowBytes);
    // The stage, its output, a chunk, three rows and deflate's own state (about 256 KiB at
    // every level).
    constexpr uint64_t zlibState = uint64_t{320} << 10;
    return PngStream::stageBytes + PngStream::packedBytes + PngStream::idatSize + 3 * rowBytes +
           zlibState;
}

bool encodeImage(ImageFormat format, int32_t width, int32_t height,
                 const std::vector<uint8_t>& bgra, std::vector<uint8_t>& file, std::string& error,
                 int pngLevel) {
    if (width < 0 || height < 0 || bgra.size() != std::size_t(width) * std::size_t(height) * 4) {
        error = "the frame's size does not match its pixels";
        return false;
    }
    file.clear();
    // The writers only read the rows.
    const FrameRows rows{width, height, const_cast<uint8_t*>(bgra.data()),
                         std::ptrdiff_t(width) * 4};
    const ByteSink sink = [&file](const uint8_t* data, std::size_t size, std::string&) {
        file.insert(file.end(), data, data + size);
        return true;
    };
    return writeImage(format, rows, sink, error, pngLevel);
}

WriteResult writeOutput(const std::filesystem::path& target, const OutputProducer& produce,
                        bool noClobber, std::string& error, const std::string& listing,
                        int* listingToken) {
    if (listingToken)
        *listingToken = -1;
    TemporaryFile temporary(target);
    if (!temporary.create(error))
        return WriteResult::failed;
    const ByteSink sink = [&temporary](const uint8_t* data, std::size_t size, std::string& e) {
        return temporary.write(data, size, e);
    };
    if (!produce(sink, error))
        return WriteResult::failed;
    bool exists = false;
    if (!temporary.commit(noClobber, exists, error, listing))
        return WriteResult::failed;
    if (listingToken)
        *listingToken = temporary.listingToken();
    return exists ? WriteResult::exists : WriteResult::written;
}

WriteResult writeOutput(const std::filesystem::path& target, const std::vector<uint8_t>& bytes,
                        bool noClobber, std::string& error, const std::string& listing,
                        int* listingToken) {
    const OutputProducer produce = [&bytes](const ByteSink& sink, std::string& e) {
        return sink(bytes.data(), bytes.size(), e);
    };
    return writeOutput(target, produce, noClobber, error, listing, listingToken);
}

} // namespace qvcli
