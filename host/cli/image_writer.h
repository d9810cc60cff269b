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
// A PNG holds the fewest channels that keep every pixel (gray, RGB or RGBA), compressed at
// zlib's pngLevel (0 to 9); a PAM is always RGB_ALPHA.
inline constexpr int defaultPngLevel = 1; // fast: sequences are large
bool encodeImage(ImageFormat format, int32_t width, int32_t height,
                 const std::vector<uint8_t>& bgra, std::vector<uint8_t>& file, std::string& error,
                 int pngLevel = defaultPngLevel);

// Premultiplied (associated) colour to straight colour, in place:
// c' = min(255, (255 c + a / 2) / a), and 0 where a is 0.
void unpremultiply(std::vector<uint8_t>& bgra);

enum class WriteResult { written, exists, failed };

// Writes the bytes under a temporary name beside target (see TemporaryFile) and puts it at
// target when complete. With noClobber an existing target is kept (exists). failed: error
// holds the reason, and nothing is left behind. listing: the output's record with its
// terminator, printed by an abrupt end until the caller claims *listingToken (claimListing).
WriteResult writeOutput(const std::filesystem::path& target, const std::vector<uint8_t>& bytes,
                        bool noClobber, std::string& error,
                        const std::string& listing = std::string(), int* listingToken = nullptr);

} // namespace qvcli
