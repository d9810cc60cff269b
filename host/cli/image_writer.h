// Writes a frame (top-down B, G, R, A) as an 8-bit RGBA image file, a band of rows at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvcli {

enum class ImageFormat { png, pam };

const char* extensionOf(ImageFormat format); // "png" or "pam"
// By the path's extension, case-insensitive; false for any other extension.
bool formatFromPath(const std::filesystem::path& path, ImageFormat& format);
bool formatFromName(const std::string& name, ImageFormat& format);

// A frame as the writers read it: width x 4 bytes of B, G, R, A per row, row y (from the top)
// at top + y * step; a negative step for memory that holds its rows bottom-up.
struct FrameRows {
    int32_t width = 0, height = 0;
    uint8_t* top = nullptr;
    std::ptrdiff_t step = 0;
    uint8_t* row(int32_t y) const { return top + step * y; }
};
// The rows of a top-down frame held in one vector (bgra.size() == width * height * 4).
FrameRows rowsOf(std::vector<uint8_t>& bgra, int32_t width, int32_t height);

// Takes the file's bytes in order; false with error set stops the writer.
using ByteSink = std::function<bool(const uint8_t* data, std::size_t size, std::string& error)>;

// Writes the image file of frame into sink as it goes: a PNG is filtered and deflated a band
// at a time, a PAM converted a band at a time, so the writer holds a few MiB whatever the
// frame's size (writerMemoryBytes). A PNG holds the fewest channels that keep every pixel
// (gray, RGB or RGBA), compressed at zlib's pngLevel (0 to 9); a PAM is always RGB_ALPHA.
// False with error set when the image cannot be encoded, the writer's own memory cannot be
// had ("not enough memory for the PNG writer") or the sink fails.
inline constexpr int defaultPngLevel = 1; // fast: sequences are large
bool writeImage(ImageFormat format, const FrameRows& frame, const ByteSink& sink,
                std::string& error, int pngLevel = defaultPngLevel);

// About the most memory writeImage holds for frames of this width.
uint64_t writerMemoryBytes(ImageFormat format, int32_t width);

// writeImage into memory (bgra.size() == width * height * 4).
bool encodeImage(ImageFormat format, int32_t width, int32_t height,
                 const std::vector<uint8_t>& bgra, std::vector<uint8_t>& file, std::string& error,
                 int pngLevel = defaultPngLevel);

// Every pixel has alpha 255.
bool isOpaque(const FrameRows& frame);

// Premultiplied (associated) colour to straight colour, in place:
// c' = min(255, (255 c + a / 2) / a), and 0 where a is 0.
void unpremultiply(const FrameRows& frame);
void unpremultiply(std::vector<uint8_t>& bgra);

enum class WriteResult { written, exists, failed };

// Makes an output's bytes into the sink given; false with error set when it cannot.
using OutputProducer = std::function<bool(const ByteSink& sink, std::string& error)>;

// Writes what produce gives under a temporary name beside target (see TemporaryFile) and puts
// it at target when complete. With noClobber an existing target is kept (exists). failed:
// error holds the reason, and nothing is left behind. listing: the output's record with its
// terminator, printed by an abrupt end until the caller claims *listingToken (claimListing).
WriteResult writeOutput(const std::filesystem::path& target, const OutputProducer& produce,
                        bool noClobber, std::string& error,
                        const std::string& listing = std::string(), int* listingToken = nullptr);
// The same for bytes made beforehand.
WriteResult writeOutput(const std::filesystem::path& target, const std::vector<uint8_t>& bytes,
                        bool noClobber, std::string& error,
                        const std::string& listing = std::string(), int* listingToken = nullptr);

} // namespace qvcli
