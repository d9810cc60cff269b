// TiffBuilder: writes small TIFF files for tests, well-formed or not. Any header, any entry with
// any type, count, value or offset, in either byte order, to bytes or to a temporary file.
//
// Layout of what build() returns:
//   header (8 bytes) | data blobs, in the order they were added | IFD | trailing bytes
// Data goes before the IFD so that every offset is known as soon as the data is added. Entries
// are written in the order they were added (no sorting), so tests can build unsorted or
// repeated tags.
//
//   TiffBuilder b(BigEndian);
//   b.entry(tagImageWidth, SHORT, 1, 10);                 // value in valueOffset
//   b.entryValues(tagBitsPerSample, SHORT, {8, 8, 8});    // out of line: 6 bytes
//   b.entryOffset(tagColorMap, SHORT, 768, 0x7FFFFFF0);   // raw offset, nothing written there
//   b.strips({{1, 2, 3}, {4, 5}});                        // StripOffsets + StripByteCounts
//   std::vector<uint8_t> bytes = b.build();
//   TempFile file = b.writeTempFile();
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

enum TiffByteOrder { LittleEndian, BigEndian };

enum TiffType : uint16_t {
    BYTE = 1,
    ASCII = 2,
    SHORT = 3,
    LONG = 4,
    RATIONAL = 5,
    SBYTE = 6,
    UNDEFINED = 7,
    SSHORT = 8,
    SLONG = 9,
    SRATIONAL = 10,
    FLOAT = 11,
    DOUBLE = 12,
};

enum TiffTag : uint16_t {
    tagNewSubfileType = 254,
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagFillOrder = 266,
    tagStripOffsets = 273,
    tagOrientation = 274,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagXResolution = 282,
    tagYResolution = 283,
    tagPlanarConfig = 284,
    tagResolutionUnit = 296,
    tagSoftware = 305,
    tagPredictor = 317,
    tagColorMap = 320,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagTileOffsets = 324,
    tagTileByteCounts = 325,
    tagExtraSamples = 338,
    tagSampleFormat = 339,
};

// Bytes of one value of a type (1 for unknown types).
uint32_t tiffTypeSize(uint16_t type);

// A file in the system's temporary directory, deleted when the object goes.
class TempFile {
  public:
    explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& suffix = ".tif");
    // An empty path that no file has yet; libtiff-written fixtures go there.
    static TempFile reserve(const std::string& suffix = ".tif");
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::string& path() const { return path_; }
    std::u16string u16path() const; // zero-terminated via c_str(), for FileObject::open
    std::vector<uint8_t> bytes() const;

  private:
    TempFile() = default;
    std::string path_;
};

class TiffBuilder {
  public:
    explicit TiffBuilder(TiffByteOrder order = LittleEndian) : order_(order) {}

    TiffByteOrder order() const { return order_; }

    // Header overrides (the defaults make a valid header pointing at the IFD).
    TiffBuilder& byteOrderMark(uint8_t first, uint8_t second);
    TiffBuilder& version(uint16_t version);
    TiffBuilder& ifdOffset(uint32_t offset);
    // The entry count written in the IFD; by default the number of entries added.
    TiffBuilder& entryCount(uint16_t count);
    TiffBuilder& nextIfdOffset(uint32_t offset);

    // One entry whose valueOffset holds value: SHORT, SSHORT and BYTE-like types put it in the
    // first bytes (left-justified), every other type as a 32-bit number. count is written as
    // given, whatever the value.
    TiffBuilder& entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
    // valueOffset as a 32-bit number in file order, whatever the type (an offset, typically).
    TiffBuilder& entryOffset(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset);
    // valueOffset as four raw bytes, exactly as given.
    TiffBuilder& entryRaw(uint16_t tag, uint16_t type, uint32_t count, const uint8_t (&raw)[4]);
    // count = values.size(); values at the type's width in file order, inline when they fit in
    // 4 bytes and in a data blob otherwise (as a TIFF writer does).
    TiffBuilder& entryValues(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values);
    // Always out of line, with the count given (which may disagree with values.size()).
    TiffBuilder& entryAt(uint16_t tag, uint16_t type, uint32_t count,
                         const std::vector<uint32_t>& values);

    // A data blob; returns its file offset. Blobs start on even offsets.
    uint32_t data(const std::vector<uint8_t>& bytes);
    // Values at a width of 2 or 4 bytes in file order as a blob; returns its offset.
    uint32_t data16(const std::vector<uint32_t>& values);
    uint32_t data32(const std::vector<uint32_t>& values);
    // Bytes after the IFD (and its next-IFD word).
    TiffBuilder& trailing(const std::vector<uint8_t>& bytes);

    // Each strip as a blob; then StripOffsets and StripByteCounts (in that order) of the given
    // types, inline or out of line as their values need.
    TiffBuilder& strips(const std::vector<std::vector<uint8_t>>& stripBytes,
                        uint16_t offsetsType = LONG, uint16_t countsType = LONG);
    // ImageWidth, ImageLength (SHORT), and one strip of `stripBytes` bytes of 0x55.
    TiffBuilder& minimal(uint32_t width, uint32_t height, uint32_t stripBytes = 16);

    // Where the IFD lands in build() (8 + the data so far), unless ifdOffset overrides it.
    uint32_t ifdPosition() const;
    std::vector<uint8_t> build() const;
    TempFile writeTempFile() const { return TempFile(build()); }

    // Encoders in the builder's byte order.
    void put16(std::vector<uint8_t>& out, uint32_t value) const;
    void put32(std::vector<uint8_t>& out, uint32_t value) const;

  private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint8_t valueOffset[4];
    };

    TiffByteOrder order_;
    std::optional<std::pair<uint8_t, uint8_t>> mark_;
    uint16_t version_ = 42;
    std::optional<uint32_t> ifdOffset_;
    std::optional<uint16_t> entryCount_;
    uint32_t nextIfd_ = 0;
    std::vector<uint8_t> data_; // everything after the 8-byte header and before the IFD
    std::vector<Entry> entries_;
    std::vector<uint8_t> trailing_;
};

// An uncompressed gray image (one sample of bits bits) of width x height pixels in strips of
// rowsPerStrip rows, laid after the IFD: strip i at offsets[i] into data (from data's first
// byte) with counts[i] as its byte count. A file cut short then cuts only strip bytes.
std::vector<uint8_t> grayStripsAfterIfd(uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                                        uint32_t bits, const std::vector<uint32_t>& offsets,
                                        const std::vector<uint32_t>& counts,
                                        const std::vector<uint8_t>& data,
                                        TiffByteOrder order = LittleEndian);

} // namespace qvtest
