// Writes a frame taken from the host's cache (top-down B, G, R, A) as an 8-bit RGBA image file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvcli {

enum class ImageFormat { png, pam };

// False when this build cannot write the format (PNG needs libpng).
bool formatAvailable(ImageFormat format);
const char* extensionOf(ImageFormat format); // "png" or "pam"
// By the path's extension, case-insensitive; false for any other extension.
bool formatFromPath(const std::string& path, ImageFormat& format);
bool formatFromName(const std::string& name, ImageFormat& format);

// The file's bytes for a width × height frame of top-down B, G, R, A pixels
// (bgra.size() == width * height * 4). False with error set when the image cannot be encoded.
bool encodeImage(ImageFormat format, int32_t width, int32_t height,
                 const std::vector<uint8_t>& bgra, std::vector<uint8_t>& file, std::string& error);

// Writes the bytes to a UTF-8 path; false with error set (the OS's reason).
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

} // namespace qvcli
