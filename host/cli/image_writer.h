// Writes a frame taken from the host's cache (top-down B, G, R, A) as an 8-bit RGBA image file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvcli {

enum class ImageFormat { png, pam };

const char* extensionOf(ImageFormat format); // "png" or "pam"
// By the path's extension, case-insensitive; false for any other extension.
bool formatFromPath(const std::filesystem::path& path, ImageFormat& format);
bool formatFromName(const std::string& name, ImageFormat& format);

// The file's bytes for a width × height frame of top-down B, G, R, A pixels
// (bgra.size() == width * height * 4). False with error set when the image cannot be encoded.
bool encodeImage(ImageFormat format, int32_t width, int32_t height,
                 const std::vector<uint8_t>& bgra, std::vector<uint8_t>& file, std::string& error);

enum class WriteResult { written, exists, failed };

// Writes the bytes under a temporary name beside target and renames it to target when
// complete. With noClobber an existing target is kept (exists). failed: error holds the OS's
// reason, and nothing is left behind.
WriteResult writeOutput(const std::filesystem::path& target, const std::vector<uint8_t>& bytes,
                        bool noClobber, std::string& error);

} // namespace qvcli
