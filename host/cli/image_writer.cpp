#include "image_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifdef QUORVANE_HOST_PNG
#include <png.h>
#endif

namespace qvcli {

namespace {

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::u8path(path).extension().u8string();
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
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

#ifdef QUORVANE_HOST_PNG
struct PngSink {
    std::vector<uint8_t>* file;
    char message[256];
};

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->file->insert(sink->file->end(), data, data + length);
}

void pngFlush(png_structp) {}

void pngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: everything with a destructor lives outside this function.
bool encodePngRows(PngSink& sink, int32_t width, int32_t height, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngError, pngWarning);
    if (!png) {
        std::snprintf(sink.message, sizeof sink.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Image sequences are large: fast deflate with one cheap filter keeps the writer from
    // outweighing the import, at files about a fifth larger than the slowest settings give.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool encodePng(int32_t width, int32_t height, const std::vector<uint8_t>& bgra,
               std::vector<uint8_t>& file, std::string& error) {
    if (width <= 0 || height <= 0) {
        error = "a PNG cannot hold a " + std::to_string(width) + " x " + std::to_string(height) +
                " image; write a .pam instead";
        return false;
    }
    const std::size_t rowBytes = std::size_t(width) * 4;
    std::vector<uint8_t> rgba(rowBytes * static_cast<std::size_t>(height));
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        rows[y] = rgba.data() + rowBytes * y;
        bgraToRgba(bgra.data() + rowBytes * y, rows[y], width);
    }
    file.clear();
    PngSink sink{&file, {}};
    if (!encodePngRows(sink, width, height, rows.data())) {
        error = std::string("cannot encode PNG: ") + sink.message;
        return false;
    }
    return true;
}
#endif

} // namespace

bool formatAvailable(ImageFormat format) {
#ifdef QUORVANE_HOST_PNG
    (void)format;
    return true;
#else
    return format == ImageFormat::pam;
#endif
}

const char* extensionOf(ImageFormat format) { return format == ImageFormat::png ? "png" : "pam"; }

bool formatFromName(const std::string& name, ImageFormat& format) {
    if (name == "png") format = ImageFormat::png;
    else if (name == "pam") format = ImageFormat::pam;
    else return false;
    return true;
}

bool formatFromPath(const std::string& path, ImageFormat& format) {
    const std::string ext = lowerExtension(path);
    return !ext.empty() && formatFromName(ext.substr(1), format);
}

bool encodeImage(ImageFormat format, int32_t width, int32_t height,
                 const std::vector<uint8_t>& bgra, std::vector<uint8_t>& file, std::string& error) {
    if (width < 0 || height < 0 || bgra.size() != std::size_t(width) * std::size_t(height) * 4) {
        error = "the frame's size does not match its pixels";
        return false;
    }
    if (format == ImageFormat::pam) return encodePam(width, height, bgra, file);
#ifdef QUORVANE_HOST_PNG
    return encodePng(width, height, bgra, file, error);
#else
    error = "this build has no PNG support (libpng was not found); write a .pam instead";
    return false;
#endif
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    errno = 0;
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (out) out.close();
    if (!out) {
        error = errno ? std::strerror(errno) : "write failed";
        return false;
    }
    return true;
}

} // namespace qvcli
