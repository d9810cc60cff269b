#include "image_writer.h"

#include "interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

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

bool encodePam(int32_t width, int32_t height, const std::vector<uint8_t>& bgra,
               std::vector<uint8_t>& file) {
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                               std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    file.assign(header.begin(), header.end());
    const std::size_t rowBytes = std::size_t(width) * 4;
    file.resize(header.size() + rowBytes * std::size_t(height));
    for (int32_t y = 0; y < height; ++y)
        bgraToRgba(bgra.data() + rowBytes * y, file.data() + header.size() + rowBytes * y, width);
    return true;
}

// PNG framing written here, compressed by zlib: the same bytes from the Linux and the Windows
// build (Debian ships zlib for both), with no second image library to carry.
void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void appendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data,
                 std::size_t size) {
    appendU32(out, static_cast<uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most uInt bytes per call.
    for (std::size_t at = start; at < out.size();) {
        const std::size_t n = std::min<std::size_t>(out.size() - at, 1u << 30);
        crc = crc32(crc, out.data() + at, static_cast<uInt>(n));
        at += n;
    }
    appendU32(out, static_cast<uint32_t>(crc));
}

// The PNG colour type that holds every pixel exactly: gray (0) when every pixel is opaque gray,
// RGB (2) when every pixel is opaque, RGBA (6) otherwise.
int pngColourType(const std::vector<uint8_t>& bgra) {
    bool opaque = true, gray = true;
    for (std::size_t i = 0; i + 3 < bgra.size() && opaque; i += 4) {
        opaque = bgra[i + 3] == 255;
        gray = gray && bgra[i] == bgra[i + 1] && bgra[i + 1] == bgra[i + 2];
    }
    return !opaque ? 6 : gray ? 0 : 2;
}

bool encodePng(int32_t width, int32_t height, const std::vector<uint8_t>& bgra, int level,
               std::vector<uint8_t>& file, std::string& error) {
    if (width <= 0 || height <= 0) {
        error = "a PNG cannot hold a " + std::to_string(width) + " x " + std::to_string(height) +
                " image; write a .pam instead";
        return false;
    }
    const int colourType = pngColourType(bgra);
    const std::size_t channels = colourType == 0 ? 1 : colourType == 2 ? 3 : 4;
    // Each row: filter type 2 (up), then the samples minus the row above. Image sequences are
    // large: this one cheap filter keeps the writer from outweighing the import.
    const std::size_t rowBytes = std::size_t(width) * channels;
    std::vector<uint8_t> raw((rowBytes + 1) * std::size_t(height));
    std::vector<uint8_t> previous(rowBytes, 0), current(rowBytes);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = bgra.data() + std::size_t(width) * 4 * std::size_t(y);
        uint8_t* dst = current.data();
        if (channels == 4) {
            bgraToRgba(src, dst, width);
        } else if (channels == 3) {
            for (int32_t x = 0; x < width; ++x, src += 4, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        } else {
            for (int32_t x = 0; x < width; ++x, src += 4)
                *dst++ = src[0];
        }
        uint8_t* row = raw.data() + (rowBytes + 1) * std::size_t(y);
        row[0] = 2;
        for (std::size_t i = 0; i < rowBytes; ++i)
            row[1 + i] = static_cast<uint8_t>(current[i] - previous[i]);
        previous.swap(current);
    }
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) {
        error = "cannot encode PNG: zlib did not start";
        return false;
    }
    // deflateBound's bound for the stored and the compressed forms, in 64 bits (its uLong is 32
    // bits on Windows).
    const std::size_t blocks = raw.size() / 16000 + 1;
    std::vector<uint8_t> packed(raw.size() + (raw.size() >> 12) + (raw.size() >> 14) + blocks * 5 +
                                64);
    z.next_in = raw.data();
    z.next_out = packed.data();
    int status = Z_OK;
    // avail_in/avail_out are uInt: feed large images in pieces.
    std::size_t inLeft = raw.size(), outLeft = packed.size();
    while (status == Z_OK) {
        const uInt in = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
        const uInt out = static_cast<uInt>(std::min<std::size_t>(outLeft, 1u << 30));
        z.avail_in = in;
        z.avail_out = out;
        status = deflate(&z, inLeft == in ? Z_FINISH : Z_NO_FLUSH);
        inLeft -= in - z.avail_in;
        outLeft -= out - z.avail_out;
        if (status == Z_BUF_ERROR && outLeft > 0)
            status = Z_OK; // more input was due
    }
    const std::size_t packedSize = packed.size() - outLeft;
    deflateEnd(&z);
    if (status != Z_STREAM_END) {
        error = "cannot encode PNG: deflate failed";
        return false;
    }
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    file.assign(signature, signature + 8);
    std::vector<uint8_t> header;
    appendU32(header, static_cast<uint32_t>(width));
    appendU32(header, static_cast<uint32_t>(height));
    // 8 bits per sample, deflate, adaptive filters, no interlace.
    header.insert(header.end(), {8, static_cast<uint8_t>(colourType), 0, 0, 0});
    appendChunk(file, "IHDR", header.data(), header.size());
    constexpr std::size_t idatSize = std::size_t{1} << 20;
    for (std::size_t at = 0; at < packedSize; at += idatSize)
        appendChunk(file, "IDAT", packed.data() + at, std::min(idatSize, packedSize - at));
    appendChunk(file, "IEND", nullptr, 0);
    return true;
}

} // namespace

void unpremultiply(std::vector<uint8_t>& bgra) {
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        const unsigned a = bgra[i + 3];
        if (a == 255)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            bgra[i + c] =
                a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (255u * bgra[i + c] + a / 2) / a));
    }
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

bool encodeImage(ImageFormat format, int32_t width, int32_t height,
                 const std::vector<uint8_t>& bgra, std::vector<uint8_t>& file, std::string& error,
                 int pngLevel) {
    if (width < 0 || height < 0 || bgra.size() != std::size_t(width) * std::size_t(height) * 4) {
        error = "the frame's size does not match its pixels";
        return false;
    }
    if (format == ImageFormat::pam)
        return encodePam(width, height, bgra, file);
    return encodePng(width, height, bgra, pngLevel, file, error);
}

WriteResult writeOutput(const std::filesystem::path& target, const std::vector<uint8_t>& bytes,
                        bool noClobber, std::string& error, const std::string& listing,
                        int* listingToken) {
    if (listingToken)
        *listingToken = -1;
    TemporaryFile temporary(target);
    if (!temporary.create(error) || !temporary.write(bytes.data(), bytes.size(), error))
        return WriteResult::failed;
    bool exists = false;
    if (!temporary.commit(noClobber, exists, error, listing))
        return WriteResult::failed;
    if (listingToken)
        *listingToken = temporary.listingToken();
    return exists ? WriteResult::exists : WriteResult::written;
}

} // namespace qvcli
