#include "file_diagnosis.h"

#include "fileio/file_object.h"
#include "tiff/tiff_image_info.h"
#include "tiff/tiff_tags.h"
#include "tool_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace qvcli {

namespace {

namespace fs = std::filesystem;

using namespace tiff;

std::string tagName(uint16_t tag) {
    switch (tag) {
    case tagImageWidth:
        return "ImageWidth";
    case tagImageLength:
        return "ImageLength";
    case tagBitsPerSample:
        return "BitsPerSample";
    case tagCompression:
        return "Compression";
    case tagPhotometric:
        return "PhotometricInterpretation";
    case tagStripOffsets:
        return "StripOffsets";
    case tagSamplesPerPixel:
        return "SamplesPerPixel";
    case tagRowsPerStrip:
        return "RowsPerStrip";
    case tagStripByteCounts:
        return "StripByteCounts";
    case tagPlanarConfig:
        return "PlanarConfiguration";
    case tagPredictor:
        return "Predictor";
    case tagColorMap:
        return "ColorMap";
    case tagTileWidth:
        return "TileWidth";
    case tagTileLength:
        return "TileLength";
    case tagTileOffsets:
        return "TileOffsets";
    case tagTileByteCounts:
        return "TileByteCounts";
    default:
        return "tag " + std::to_string(tag);
    }
}

std::string typeName(uint16_t type) {
    static const char* const names[] = {"",          "BYTE",  "ASCII",     "SHORT",  "LONG",
                                        "RATIONAL",  "SBYTE", "UNDEFINED", "SSHORT", "SLONG",
                                        "SRATIONAL", "FLOAT", "DOUBLE",    "IFD"};
    if (type >= 1 && type < sizeof names / sizeof names[0])
        return names[type];
    return "type " + std::to_string(type);
}

std::string compressionName(uint16_t c) {
    switch (c) {
    case 1:
        return "none";
    case 2:
        return "CCITT modified Huffman";
    case 3:
        return "CCITT Group 3";
    case 4:
        return "CCITT Group 4";
    case 5:
        return "LZW";
    case 6:
        return "old-style JPEG";
    case 7:
        return "JPEG";
    case 8:
        return "Deflate";
    case 32766:
        return "NeXT";
    case 32771:
        return "CCITT RLE word";
    case 32773:
        return "PackBits";
    case 32809:
        return "ThunderScan";
    case 32946:
        return "Deflate, old code";
    case 34676:
        return "SGI LogLuv";
    case 34677:
        return "SGI LogLuv 24-bit";
    case 34712:
        return "JPEG 2000";
    case 34887:
        return "LERC";
    case 34925:
        return "LZMA";
    case 50000:
        return "Zstandard";
    case 50001:
        return "WebP";
    case 52546:
        return "JPEG XL";
    default:
        return "";
    }
}

std::string photometricName(uint16_t p) {
    switch (p) {
    case 4:
        return "transparency mask";
    case 5:
        return "separated, CMYK";
    case 6:
        return "YCbCr";
    case 8:
        return "CIE L*a*b*";
    case 9:
        return "ICC L*a*b*";
    case 10:
        return "ITU L*a*b*";
    case 32803:
        return "color filter array";
    case 32844:
        return "LogL";
    case 32845:
        return "LogLuv";
    case 34892:
        return "linear raw";
    default:
        return "";
    }
}

// The names of the compressions the plug-in's list accepts.
std::string acceptedCompressions() {
    std::string list;
    for (uint32_t c = 1; c < 65536; ++c) {
        if (!TiffImageInfo::isSupportedEncoding(static_cast<int16_t>(c), 1, 1, 1))
            continue;
        const std::string name = compressionName(uint16_t(c));
        list += (list.empty() ? "" : ", ") + (name.empty() ? std::to_string(c) : name);
    }
    return list;
}

// The sample layouts the plug-in's list accepts, as "1 x 1, 1 x 4, ...".
std::string acceptedLayouts() {
    std::string list;
    for (int32_t samples = 1; samples <= 8; ++samples)
        for (int32_t bits = 1; bits <= 64; ++bits)
            if (TiffImageInfo::layoutOf(samples, bits) != TiffImageInfo::Layout::unsupported)
                list += (list.empty() ? "" : ", ") + std::to_string(samples) + " x " +
                        std::to_string(bits);
    return list;
}

std::string named(uint32_t value, const std::string& name) {
    return std::to_string(value) + (name.empty() ? "" : " (" + name + ")");
}

// What the first bytes of a file that is not a TIFF file say it is.
std::string knownSignature(const uint8_t* b, std::size_t n) {
    auto starts = [&](const char* magic, std::size_t len) {
        return n >= len && std::memcmp(b, magic, len) == 0;
    };
    if (starts("\x89PNG", 4))
        return "PNG";
    if (starts("\xFF\xD8\xFF", 3))
        return "JPEG";
    if (starts("GIF8", 4))
        return "GIF";
    if (starts("BM", 2))
        return "BMP";
    if (starts("%PDF", 4))
        return "PDF";
    if (starts("PK\x03\x04", 4))
        return "ZIP";
    if (starts("8BPS", 4))
        return "Photoshop";
    if (starts("RIFF", 4))
        return "RIFF";
    if (starts("\x00\x00\x00\x0CjP", 6))
        return "JPEG 2000";
    bool text = n > 0;
    for (std::size_t i = 0; i < n; ++i)
        text =
            text && (b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || (b[i] >= 0x20 && b[i] < 0x7F));
    return text ? "text" : "";
}

class FileBytes {
  public:
    explicit FileBytes(std::ifstream& in) : in(in) {
        in.seekg(0, std::ios::end);
        const std::streamoff end = in.tellg();
        size = end > 0 ? uint64_t(end) : 0;
    }
    // The plug-in's reads: from a signed 32-bit offset, exactly count bytes.
    bool holds(uint32_t offset, uint64_t count) const {
        const int64_t at = static_cast<int32_t>(offset);
        // A seek past the end succeeds; only a read there fails.
        return at >= 0 && (count == 0 || uint64_t(at) + count <= size);
    }
    bool read(uint32_t offset, void* buffer, uint64_t count) {
        const int64_t at = static_cast<int32_t>(offset);
        if (!holds(offset, count))
            return false;
        if (count == 0)
            return true;
        in.clear();
        in.seekg(std::streamoff(at));
        in.read(static_cast<char*>(buffer), std::streamsize(count));
        return uint64_t(in.gcount()) == count;
    }
    uint64_t size = 0;

  private:
    std::ifstream& in;
};

struct Entry {
    uint16_t tag, type;
    uint32_t count;
    const uint8_t* value;
};

class Inspector {
  public:
    explicit Inspector(FileBytes& file) : file(file) {}
    Diagnosis run();

  private:
    uint16_t u16(const uint8_t* p) const {
        return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t u32(const uint8_t* p) const {
        return big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                   : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
    static int16_t low16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

    Diagnosis fail(ImportResult code, std::string reason) { return {code, std::move(reason)}; }
    Diagnosis shape(const Entry& e, const char* expected) {
        return fail(resultBadFile, tagName(e.tag) + " is " + std::to_string(e.count) + " " +
                                       typeName(e.type) + (e.count == 1 ? "" : "s") + ": " +
                                       expected + " expected");
    }
    Diagnosis cut(const std::string& what) {
        return fail(resultReadFailed,
                    what + " past the end of the file (" + std::to_string(file.size) + " bytes)");
    }
    bool shortValue(const Entry& e, uint16_t& v) const {
        if (e.type != typeShort || e.count != 1)
            return false;
        v = u16(e.value);
        return true;
    }
    bool shortOrLong(const Entry& e, uint32_t& v) const {
        if (e.count != 1 || (e.type != typeShort && e.type != typeLong))
            return false;
        v = e.type == typeShort ? u16(e.value) : u32(e.value);
        return true;
    }
    Diagnosis apply(const Entry& e);
    Diagnosis strip(const Entry& e);
    Diagnosis check();

    FileBytes& file;
    bool big = false;
    int16_t height = -1, width = -1;
    uint32_t heightValue = 0, widthValue = 0;
    bool heightSeen = false, widthSeen = false;
    uint16_t compression = 1, predictor = 1, photometric = 1, planar = 1;
    uint16_t bitsRaw = 1, samplesRaw = 1;
    bool tableMade = false;
    uint32_t stripCount = 0;
    std::vector<uint32_t> stripOffsets, stripCounts;

  public:
    // After a run that found nothing to refuse: the size and the strips the import reads.
    int32_t imageWidth() const { return width; }
    int32_t imageHeight() const { return height; }
    uint64_t fileSize() const { return file.size; }
    // The strip table as the plug-in keeps it: byte counts of 0 from the start of a strip to
    // the next one's (the last to the end of the file), in 32 bits.
    std::vector<std::pair<uint32_t, uint32_t>> strips() const {
        std::vector<std::pair<uint32_t, uint32_t>> table;
        for (uint32_t i = 0; i < stripCount; ++i)
            table.emplace_back(stripOffsets[i], stripCounts[i]);
        if (!table.empty() && table[0].second == 0) {
            for (std::size_t i = 0; i + 1 < table.size(); ++i)
                table[i].second = table[i + 1].first - table[i].first;
            table.back().second = static_cast<uint32_t>(file.size) - table.back().first;
        }
        return table;
    }
};

Diagnosis Inspector::strip(const Entry& e) {
    if (e.type != typeShort && e.type != typeLong)
        return shape(e, "SHORT or LONG values");
    const uint32_t width = e.type == typeShort ? 2 : 4;
    // One or two SHORTs, or one LONG, sit in the entry itself.
    const bool inEntry = e.type == typeShort ? e.count == 1 || e.count == 2 : e.count == 1;
    const uint32_t at = u32(e.value);
    const std::string values =
        "the " + std::to_string(e.count) + " values of " + tagName(e.tag) + " lie";
    if (stripCount == 0) {
        if (e.count > maxStripCount)
            return fail(resultBadFile, tagName(e.tag) + " has " + std::to_string(e.count) +
                                           " values: at most " + std::to_string(maxStripCount) +
                                           " strips are supported");
        if (!inEntry && e.count > 0 && !file.holds(at, uint64_t{e.count} * width))
            return cut(values);
        tableMade = true; // a new table: values from an earlier empty one are gone
        stripCount = e.count;
        stripOffsets.assign(e.count, 0);
        stripCounts.assign(e.count, 0);
    } else if (e.count != stripCount) {
        return fail(resultBadFile, "StripOffsets and StripByteCounts have different counts (" +
                                       std::to_string(stripCount) + " and " +
                                       std::to_string(e.count) + ")");
    }
    std::vector<uint32_t>& table = e.tag == tagStripOffsets ? stripOffsets : stripCounts;
    if (inEntry) {
        for (uint32_t i = 0; i < e.count; ++i)
            table[i] = width == 2 ? u16(e.value + 2 * i) : u32(e.value);
        return {};
    }
    std::vector<uint8_t> raw(std::size_t{e.count} * width);
    if (!file.read(at, raw.data(), raw.size()))
        return cut(values);
    for (uint32_t i = 0; i < e.count; ++i)
        table[i] = width == 2 ? u16(&raw[std::size_t{i} * 2]) : u32(&raw[std::size_t{i} * 4]);
    return {};
}

Diagnosis Inspector::apply(const Entry& e) {
    uint16_t s = 0;
    uint32_t v = 0;
    switch (e.tag) {
    case tagImageWidth:
    case tagImageLength: {
        if (!shortOrLong(e, v))
            return shape(e, "one SHORT or LONG");
        const int16_t size = v > maxDimension ? int16_t{-1} : low16(v);
        if (e.tag == tagImageWidth)
            width = size, widthValue = v, widthSeen = true;
        else
            height = size, heightValue = v, heightSeen = true;
        return {};
    }
    case tagBitsPerSample: {
        if (e.count == 1) {
            if (!shortValue(e, s))
                return shape(e, "SHORT values");
            bitsRaw = s;
            return {};
        }
        if (e.count != 3 && e.count != 4)
            return fail(resultBadFile, "BitsPerSample has " + std::to_string(e.count) +
                                           " values: 1, 3 or 4 expected");
        uint8_t values[8];
        if (!file.read(u32(e.value), values, 2 * e.count))
            return cut("BitsPerSample's values lie");
        std::string list;
        bool differ = false;
        for (uint32_t i = 0; i < e.count; ++i) {
            list += (i ? ", " : "") + std::to_string(u16(values + 2 * i));
            differ = differ || values[2 * i] != values[0] || values[2 * i + 1] != values[1];
        }
        if (differ)
            return fail(resultBadFile, "BitsPerSample values differ (" + list +
                                           "): every sample must have the same depth");
        bitsRaw = u16(values);
        return {};
    }
    case tagCompression:
        if (!shortValue(e, s))
            return shape(e, "one SHORT");
        compression = s == 0 ? 1 : s;
        return {};
    case tagPhotometric:
        if (!shortValue(e, s))
            return shape(e, "one SHORT");
        photometric = s;
        return {};
    case tagSamplesPerPixel:
        if (!shortValue(e, s))
            return shape(e, "one SHORT");
        samplesRaw = s;
        return {};
    case tagRowsPerStrip:
        if (!shortOrLong(e, v))
            return shape(e, "one SHORT or LONG");
        return {};
    case tagPlanarConfig:
        if (!shortValue(e, s))
            return shape(e, "one SHORT");
        planar = s == 0 ? 1 : s;
        return {};
    case tagPredictor:
        if (!shortValue(e, s))
            return shape(e, "one SHORT");
        predictor = s;
        return {};
    case tagStripOffsets:
    case tagStripByteCounts:
        return strip(e);
    case tagColorMap: {
        if (e.type != typeShort || e.count > maxColorMapCount)
            return fail(resultBadFile, "ColorMap is " + std::to_string(e.count) + " " +
                                           typeName(e.type) + " values: at most " +
                                           std::to_string(maxColorMapCount) + " SHORTs expected");
        const uint32_t n = e.count / 3;
        if (!file.holds(u32(e.value), 6 * uint64_t{n}))
            return cut("ColorMap's values lie");
        return {};
    }
    default:
        return {};
    }
}

Diagnosis Inspector::check() {
    auto missingOrLarge = [&](bool seen, uint32_t value, const char* name) {
        if (!seen)
            return fail(resultBadFile, std::string(name) + " is missing");
        return fail(resultBadFile, std::string(name) + " " + std::to_string(value) +
                                       " is not supported: at most " +
                                       std::to_string(maxDimension));
    };
    if (height == -1)
        return missingOrLarge(heightSeen, heightValue, "ImageLength");
    if (width == -1)
        return missingOrLarge(widthSeen, widthValue, "ImageWidth");
    namespace Info = TiffImageInfo;
    // The plug-in's list decides; the field named is the first that it does not accept.
    const int16_t c = low16(compression), pr = low16(predictor), ph = low16(photometric),
                  pl = low16(planar);
    if (!Info::isSupportedEncoding(c, pr, ph, pl)) {
        if (!Info::isSupportedEncoding(c, 1, 1, 1))
            return fail(resultUnsupportedEncoding,
                        "compression " + named(compression, compressionName(compression)) +
                            " is not supported: " + acceptedCompressions());
        if (!Info::isSupportedEncoding(1, pr, 1, 1))
            return fail(resultUnsupportedEncoding,
                        "predictor " +
                            named(predictor, predictor == 3 ? "floating point" : std::string()) +
                            " is not supported: 1 (none), 2 (horizontal)");
        if (!Info::isSupportedEncoding(1, 1, ph, 1))
            return fail(resultUnsupportedEncoding,
                        "photometric " + named(photometric, photometricName(photometric)) +
                            " is not supported: min-is-white, min-is-black, RGB, palette");
        return fail(resultUnsupportedEncoding,
                    "planar configuration " +
                        named(planar, planar == 2 ? "separate planes" : std::string()) +
                        " is not supported: 1 (contiguous)");
    }
    if (Info::layoutOf(low16(samplesRaw), low16(bitsRaw)) == Info::Layout::unsupported)
        return fail(resultUnsupportedDepth,
                    std::to_string(samplesRaw) +
                        (samplesRaw == 1 ? " sample of " : " samples of ") +
                        std::to_string(bitsRaw) +
                        " bits is not supported (samples x bits: " + acceptedLayouts() + ")");
    if (!tableMade)
        return fail(resultBadFile, "StripOffsets is missing");
    if (stripCount == 0)
        return fail(resultBadFile, "StripOffsets has no values");
    if (stripOffsets[0] == 0)
        return fail(resultBadFile, "the first strip's offset is 0: the file holds no image data");
    return {};
}

Diagnosis Inspector::run() {
    uint8_t header[8];
    if (!file.read(0, header, sizeof header))
        return fail(resultReadFailed, "the file is " + std::to_string(file.size) +
                                          " bytes, shorter than a TIFF header (8)");
    if ((header[0] != 'I' || header[1] != 'I') && (header[0] != 'M' || header[1] != 'M')) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", header[0], header[1], header[2],
                      header[3]);
        const std::string kind = knownSignature(header, sizeof header);
        return fail(resultBadFile, std::string("not a TIFF file (starts with ") + hex +
                                       (kind.empty() ? "" : ": " + kind) + ")");
    }
    big = header[0] == 'M';
    const uint16_t version = u16(header + 2);
    if (version == 43)
        return fail(resultBadFile, "BigTIFF is not supported: classic TIFF only");
    if (version != tiffVersion)
        return fail(resultBadFile, "not a TIFF file (version " + std::to_string(version) +
                                       " in the header, 42 expected)");
    const uint32_t ifd = u32(header + 4);
    uint8_t countBytes[2];
    if (!file.read(ifd, countBytes, 2))
        return cut("the first directory (offset " + std::to_string(ifd) + ") lies");
    const int16_t signedCount = low16(u16(countBytes));
    const uint32_t count = signedCount > 0 ? uint32_t(signedCount) : 0;
    std::vector<uint8_t> entries(std::size_t{count} * 12);
    if (count > 0 && !file.read(ifd + 2, entries.data(), entries.size()))
        return cut("the first directory's " + std::to_string(count) + " entries run");
    // Any tile tag refuses the file before any entry's value is looked at.
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t tag = u16(entries.data() + std::size_t{i} * 12);
        if (tag >= tagTileWidth && tag <= tagTileByteCounts)
            return fail(resultUnsupportedEncoding,
                        "tiled image (" + tagName(tag) + "): only images in strips are supported");
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = entries.data() + std::size_t{i} * 12;
        if (u16(p) == tagFillOrder && u16(p + 2) == typeShort && u32(p + 4) == 1 &&
            u16(p + 8) == fillOrderLowestBitFirst)
            return fail(resultUnsupportedEncoding,
                        "fill order 2 (lowest bit first) is not supported");
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = entries.data() + std::size_t{i} * 12;
        const Diagnosis d = apply({u16(p), u16(p + 2), u32(p + 4), p + 8});
        if (d.result != resultOk)
            return d;
    }
    return check();
}

// The operating system's word for what is there instead of a regular file.
std::string notAFile(fs::file_type type) {
    switch (type) {
    case fs::file_type::directory:
        return "a directory";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::character:
        return "a character device";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::socket:
        return "a socket";
    default:
        return "not a regular file";
    }
}

std::string genericReason(ImportResult code, Stage stage) {
    switch (code) {
    case resultOpenFailed:
        return "open failed";
    case resultReadFailed:
        return "reading the file failed";
    case resultBadFile:
        return "not a TIFF file the plug-in can read";
    case resultUnsupportedEncoding:
        return "an encoding the plug-in does not support";
    case resultUnsupportedDepth:
        return "a pixel layout the plug-in does not support";
    case resultOutOfMemory:
        return "out of memory";
    case resultCannotCreateFrame:
        return "the host could not make a frame for the image";
    case resultGeneralError:
        return stage == Stage::import ? "the image data could not be read or decoded (a strip "
                                        "is cut short, corrupt or missing)"
                                      : "the plug-in failed";
    default:
        return "the plug-in refused the file";
    }
}

} // namespace

namespace {

// Runs the inspector on path and hands it, with its answer, to then; what is not a regular
// file or cannot be opened is answered without it.
template <class Then>
Diagnosis inspect(const fs::path& path, Then then) {
    std::u16string wide;
    if (!pluginPath(path, wide))
        return {resultOpenFailed, "the name is not valid UTF-8, which the plug-in's UTF-16 "
                                  "path needs"};
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec)
        return {resultOpenFailed, "open failed: " + ec.message()};
    if (status.type() != fs::file_type::regular) {
        std::string what = notAFile(status.type());
        if (status.type() == fs::file_type::directory)
            what += " (--recursive reads the files in it)";
        return {resultOpenFailed, what};
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        return {resultOpenFailed,
                std::string("open failed: ") + (error ? std::strerror(error) : "cannot read it")};
    }
    FileBytes bytes(in);
    Inspector inspector(bytes);
    const Diagnosis d = inspector.run();
    return then(inspector, d);
}

// A refusal of the frame import, after an open that succeeded: the facts of the file that
// explain the code, where there are any.
Diagnosis diagnoseImport(const fs::path& path, ImportResult code) {
    return inspect(path, [code](const Inspector& in, const Diagnosis& open) -> Diagnosis {
        if (open.result != resultOk)
            return {};
        if (code == resultCannotCreateFrame && (in.imageWidth() == 0 || in.imageHeight() == 0))
            return {code, "the host could not make a frame of " + std::to_string(in.imageWidth()) +
                              " x " + std::to_string(in.imageHeight()) + " pixels"};
        if (code != resultGeneralError)
            return {};
        const std::vector<std::pair<uint32_t, uint32_t>> strips = in.strips();
        for (std::size_t i = 0; i < strips.size(); ++i) {
            const auto [offset, count] = strips[i];
            if (uint64_t{offset} + count <= in.fileSize())
                continue;
            return {code, "the image data could not be read: strip " + std::to_string(i + 1) +
                              " of " + std::to_string(strips.size()) + " (offset " +
                              std::to_string(offset) + ", " + std::to_string(count) +
                              (count == 1 ? " byte" : " bytes") +
                              ") runs past the end of the file (" + std::to_string(in.fileSize()) +
                              " bytes)"};
        }
        return {};
    });
}

} // namespace

namespace {

// The tool's own host memory for the reader: plain heap blocks, safe on any thread (the
// reference host's blocks belong to the thread's current host).
struct ToolBlock {
    char* bytes;
    std::size_t size;
};

MemoryHandle toolNewHandle(int32_t bytes) {
    if (bytes < 0)
        return nullptr;
    auto* block = static_cast<ToolBlock*>(std::calloc(1, sizeof(ToolBlock)));
    if (!block)
        return nullptr;
    block->bytes = static_cast<char*>(std::calloc(bytes > 0 ? std::size_t(bytes) : 1, 1));
    block->size = std::size_t(bytes);
    if (!block->bytes) {
        std::free(block);
        return nullptr;
    }
    // The handle is the address of the block pointer, the record's first member.
    return &block->bytes;
}

int32_t toolDisposeHandle(MemoryHandle handle) {
    if (!handle)
        return -1;
    auto* block = reinterpret_cast<ToolBlock*>(handle);
    std::free(block->bytes);
    std::free(block);
    return 0;
}

std::size_t toolHandleSize(MemoryHandle handle) {
    return reinterpret_cast<const ToolBlock*>(handle)->size;
}

const void* toolMemoryCallbacks() {
    alignas(8) static unsigned char table[HostMemoryCallbacks::size] = {};
    static const bool filled = [] {
        HostMemoryCallbacks::NewHandle::set(table, toolNewHandle);
        HostMemoryCallbacks::DisposeHandle::set(table, toolDisposeHandle);
        return true;
    }();
    (void)filled;
    return table;
}

} // namespace

DirectoryFacts readDirectoryFacts(const fs::path& path) {
    DirectoryFacts facts;
    std::u16string wide;
    std::error_code ec;
    if (!pluginPath(path, wide) || fs::status(path, ec).type() != fs::file_type::regular)
        return facts;
    FileObject file;
    if (file.open(wide.c_str(), FileObject::accessShared, FileObject::accessShared,
                  FileObject::dispositionOpenExisting, FileObject::attributesNormal, false) < 0)
        return facts;
    MemoryHandle block = nullptr;
    facts.result = readTiffDirectory(file, &block, true, toolMemoryCallbacks(), &facts.report);
    file.close();
    if (block) {
        const char* bytes = blockBytes(block);
        facts.block.assign(bytes, bytes + toolHandleSize(block));
        (void)toolDisposeHandle(block);
    } else if (facts.result == resultOk) {
        facts.result = resultOutOfMemory; // as the open selector answers a reader without memory
    }
    return facts;
}

Diagnosis diagnoseOpen(const fs::path& path) {
    return inspect(path, [](const Inspector&, const Diagnosis& d) { return d; });
}

std::string refusalReason(const fs::path& path, ImportResult code, Stage stage) {
    const Diagnosis d = stage == Stage::open ? diagnoseOpen(path) : diagnoseImport(path, code);
    if (d.result == code && !d.reason.empty())
        return d.reason;
    return genericReason(code, stage);
}

bool isSpecificReason(const std::string& reason, ImportResult code, Stage stage) {
    return reason != genericReason(code, stage);
}

} // namespace qvcli
