/*
 * Reads the header and one image directory of a classic TIFF or BigTIFF file and turns them into a
 * memory block describing the image, or into a refusal with its reason. ExtendedReader works in a
 * fixed order: header, raw entries, each entry applied to Fields, cross-checks that settle the
 * geometry, the chunk table when asked for, and the block last. Chunk and sample-format entries
 * stay as pointers into the raw entry buffer until the geometry is known. adoptExtendedImageInfo
 * judges an existing block by recomputing its derived fields with the helpers the reader uses, so
 * a changed rule reaches both sides.
 */
#include "tiff/extended_rules.h"

#include "codecs/strip_codecs.h"
#include "fileio/file_object.h"
#include "support/heap.h"
#include "tiff/extended_image_info.h"
#include "tiff/reader_parts.h"
#include "tiff/refusal_reason.h"
#include "tiff/tiff_image_info.h"
#include "tiff/tiff_tags.h"

#include <cstring>
#include <initializer_list>

namespace {

namespace X = ExtendedImageInfo;
namespace Info = TiffImageInfo;

using namespace tiff;

// Colour samples, one alpha and skipped extra samples: more than this many is refused.
constexpr int32_t maxSamples = 16;
// Tiles larger than the largest image, rounded to the multiple of 16 the format asks for.
constexpr uint64_t maxTileSide = 32768;
// A BigTIFF directory's entry count is 64-bit; no real directory comes near this.
constexpr uint64_t maxEntryCount = 65535;

// Takes the most significant byte first whichever order the file uses. The bytes 01 02 give 0x0102
// (258) big-endian and 0x0201 (513) little-endian. A width above 8 would shift the leading bytes
// out of the result.
uint64_t readUnsigned(const uint8_t* p, uint32_t width, bool bigEndian) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < width; ++i)
        v = v << 8 | p[bigEndian ? i : width - 1 - i];
    return v;
}

// Bytes of one value of an integer type, the 8-byte BigTIFF ones included; 0 for other types.
uint32_t valueWidth(uint16_t type) {
    // The 0 for other types doubles as the "not an integer" answer: readValues and
    // sampleFormatRule test for it, and code that divides by the width must have ruled it out
    // first.
    switch (type) {
    case typeByte:
    case typeSByte:
        return 1;
    case typeShort:
    case typeSShort:
        return 2;
    case typeLong:
    case typeSLong:
    case typeIfd:
        return 4;
    case typeLong8:
    case typeSLong8:
    case typeIfd8:
        return 8;
    default:
        return 0;
    }
}

uint32_t low32(uint64_t value) { return static_cast<uint32_t>(value); }

// As the standard reader means it: rows per strip of 0 or more than the image has are the whole
// image.
int64_t rowsPerStripOf(uint64_t value, int32_t height) {
    // With a height of 100, the values 0 and 250 both give 100 and 30 stays 30. A height of 0
    // gives 0 for whatever value, which ceilDiv then has to accept as a divisor.
    return value < 1 || value > static_cast<uint64_t>(height) ? height
                                                              : static_cast<int64_t>(value);
}
// A divisor of 0 comes from an image of no rows, whose rows per strip are 0 too; it counts as no
// chunks instead of dividing by zero.
int64_t ceilDiv(int64_t a, int64_t b) { return b > 0 ? (a + b - 1) / b : 0; }

bool isKnownPhotometric(int32_t photometric) {
    return (photometric >= Info::photometricWhiteIsZero &&
            photometric <= Info::photometricPalette) ||
           photometric == X::photometricCmyk;
}

// Strips or tiles of one plane, for a height and width already judged (0..32767) and tile
// sides of 0 (strips) or 1..maxTileSide.
int64_t chunksPerPlaneOf(int32_t height, int32_t width, int64_t rowsPerStrip, int64_t tileWidth,
                         int64_t tileLength) {
    // Partly filled tiles at the right and bottom edges count in full: 100 by 50 pixels in tiles
    // of 64 by 32 make 2 * 2 = 4. As strips of 16 rows, the same 50 rows make 4 chunks.
    if (tileWidth > 0)
        return ceilDiv(width, tileWidth) * ceilDiv(height, tileLength);
    return ceilDiv(height, rowsPerStrip);
}

// The chunks a table must hold: every plane's, and at least one, as a block always has.
int64_t chunksKept(int64_t chunksPerPlane, int32_t planarConfig, int32_t samples) {
    // Separate planes repeat the chunks for every sample, extra samples included: 4 chunks a plane
    // with 3 samples make 12. An image without rows or columns comes to 0 and is raised to 1.
    const int64_t all = chunksPerPlane * (planarConfig == X::planarSeparate ? samples : 1);
    return all < 1 ? 1 : all;
}

// One directory entry, decoded except for its value. The value pointer leads into the reader's
// entry buffer, so an Entry kept for later is good only while that buffer lives. A null pointer
// marks an entry that has not come.
struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    const uint8_t* value = nullptr; // the raw value field: 4 bytes, 8 in BigTIFF
};

struct Chunk {
    uint64_t byteCount;
    uint64_t offset;
};

// What the directory says so far. The initial values are those that hold when a tag is absent, so
// they are part of the rules: a file without BitsPerSample, for example, is judged as 1 bit with 1
// sample.
struct Fields {
    uint64_t height = 0, width = 0;
    // An image side of 0 is accepted later on, so 0 cannot also stand for a missing tag; these
    // flags make the difference.
    bool heightSeen = false, widthSeen = false;
    // Left at 0 when the tag is absent, which rowsPerStripOf turns into one strip for the whole
    // image.
    uint64_t rowsPerStrip = 0;
    int16_t compression = Info::compressionNone;
    int16_t predictor = Info::predictorNone;
    int16_t photometric = Info::photometricBlackIsZero;
    int16_t planarConfig = Info::planarContiguous;
    int16_t bitsPerSample = 1;
    int16_t samplesPerPixel = 1;
    int16_t fillOrder = X::fillOrderHighestBitFirst;
    uint64_t inkSet = 1;
    uint64_t t4Options = 0;
    // Set by either tile tag, so a file with just one of the two is judged as tiled and then
    // refused for the missing side.
    bool tiled = false;
    uint64_t tileWidth = 0, tileLength = 0;
    bool tileWidthSeen = false, tileLengthSeen = false;
    bool extraSeen = false;
    uint64_t firstExtra = 0;
};

// Reads one directory for a single call of run. The file position is shared by the reading
// methods: readValues seeks once and then reads on in sequence, so a store function passed to it
// must not touch the file.
class ExtendedReader {
  public:
    ExtendedReader(FileObject& file, bool loadStrips, const void* callbacks,
                   DirectoryReport* report)
        : file(file), loadStrips(loadStrips), callbacks(callbacks), report(report) {}

    // Steps return resultOk to go on or the code that ends the reading; memory running out
    // sets outOfMemory and returns resultOk.
    ImportResult run(MemoryHandle* slot);

  private:
    // Records the reason and hands back the code to return, so a caller can refuse and leave in
    // one statement. The entry, where given, says which tag was at fault.
    ImportResult refuse(RefusalKind kind, const Entry* e = nullptr, uint64_t value = 0,
                        uint64_t other = 0) {
        return refuseWith(report, file.fileSize(), kind, e, value, other);
    }

    bool seekTo(uint64_t at) {
        // The file's seek takes a signed offset. A BigTIFF offset above INT64_MAX would turn
        // negative in the cast, so it is turned down before.
        return at <= static_cast<uint64_t>(INT64_MAX) &&
               file.seek(static_cast<int64_t>(at), FileObject::seekFromStart) >= 0;
    }
    bool readExact(void* buffer, uint32_t count) { return tiff::readExact(file, buffer, count); }
    bool fileHolds(uint64_t at, uint64_t bytes) const {
        return tiff::fileHolds(file.fileSize(), at, bytes);
    }

    ImportResult readHeader();
    ImportResult readEntries();
    Entry entryAt(uint64_t index) const;
    ImportResult applyEntry(const Entry& e);
    ImportResult oneValue(const Entry& e, uint64_t* value);
    template <class Store>
    bool readValues(const Entry& e, uint64_t n, Store store);
    ImportResult bitsRule(const Entry& e);
    ImportResult colorMapRule(const Entry& e);
    ImportResult checkFields();
    ImportResult sampleFormatRule();
    ImportResult chunkRule();
    ImportResult readChunkValues(const Entry& e, bool offsets);
    void inferByteCounts();
    void writeBlock(MemoryHandle* slot);

    FileObject& file;
    const bool loadStrips;
    const void* callbacks;
    DirectoryReport* const report;
    bool bigEndian = false;
    bool bigTiff = false;
    uint32_t fieldSize = 4; // bytes of an entry's value field
    uint64_t ifdOffset = 0;
    // Holds the raw directory. The saved entries below point into it, so it must not be replaced
    // or released before the checks and the chunk table are done.
    heap::Buffer entries;
    uint64_t entryCount = 0;
    Fields fields;
    // Three runs of 256 bytes, one for each channel. Slots that no ColorMap entry fills stay 0 and
    // go into the block that way.
    uint8_t colorMap[Info::colorMapSize] = {};
    // The last entry of each of these (value null while none came), judged once the geometry
    // is known.
    Entry stripOffsets, stripByteCounts, tileOffsets, tileByteCounts, sampleFormat;
    // The geometry the checks settle.
    int32_t height = 0, width = 0, colorSamples = 0;
    // rowsPerStrip stays 0 for a tiled image, and adoptExtendedImageInfo insists on that.
    // chunkCount covers every plane and is at least 1.
    int64_t rowsPerStrip = 0, chunksPerPlane = 0, chunkCount = 0;
    // Filled by chunkRule, so it stays empty when strips are not to be loaded; writeBlock then
    // copies no chunks.
    heap::Owned<Chunk[]> chunks;
    bool outOfMemory = false;
};

ImportResult ExtendedReader::readHeader() {
    uint8_t header[16];
    // Eight bytes first, because that is the whole of a classic header; asking for 16 at once
    // would refuse a shorter file before its kind is known.
    if (!seekTo(0) || !readExact(header, 8))
        return refuse(RefusalKind::headerUnreadable);
    if (header[0] == 'M' && header[1] == 'M') {
        bigEndian = true;
    } else if (header[0] == 'I' && header[1] == 'I') {
        bigEndian = false;
    } else {
        // No byte order is known at this point, so bytes 4 to 7 are reported as a big-endian
        // number and the first four bytes go into the list one by one.
        const ImportResult r =
            refuse(RefusalKind::notTiff, nullptr, readUnsigned(header + 4, 4, true));
        if (report) {
            for (int i = 0; i < 4; ++i)
                report->refusal.list[i] = header[i];
        }
        return r;
    }
    const auto version = static_cast<uint16_t>(readUnsigned(header + 2, 2, bigEndian));
    if (version == tiffVersion) {
        // A classic file ends here with bigTiff false and fieldSize 4, the values both were
        // initialised with.
        ifdOffset = readUnsigned(header + 4, 4, bigEndian);
        return resultOk;
    }
    // BigTIFF: the size of an offset (8) and a zero, then the directory's 8-byte offset.
    if (version != bigTiffVersion || readUnsigned(header + 4, 2, bigEndian) != 8 ||
        readUnsigned(header + 6, 2, bigEndian) != 0)
        return refuse(RefusalKind::wrongVersion, nullptr, version);
    if (!readExact(header + 8, 8))
        return refuse(RefusalKind::headerUnreadable);
    bigTiff = true;
    // bigTiff and fieldSize must change together: one sets the entry layout, the other decides
    // which values sit inside an entry and how wide an offset is.
    fieldSize = 8;
    ifdOffset = readUnsigned(header + 8, 8, bigEndian);
    return resultOk;
}

// Loads the whole directory into one buffer before anything is interpreted. Applying an entry may
// seek elsewhere in the file for its values, which would disturb a directory read entry by entry.
ImportResult ExtendedReader::readEntries() {
    const uint32_t countBytes = bigTiff ? 8 : 2;
    const uint32_t entrySize = bigTiff ? 20 : 12;
    uint8_t raw[8];
    const uint32_t at = low32(ifdOffset);
    if (!seekTo(ifdOffset) || !readExact(raw, countBytes))
        return refuse(RefusalKind::directoryUnreadable, nullptr, at);
    entryCount = readUnsigned(raw, countBytes, bigEndian);
    // An empty directory is no error here: no entries are applied, and checkFields then refuses
    // the image for its missing height.
    if (entryCount == 0)
        return resultOk;
    Entry directory;
    directory.count = entryCount;
    // The order matters. The count is capped before it is multiplied, so the product is at most
    // 65535 * 20 = 1310700 and fits the 32-bit length read below. The sum cannot wrap either,
    // since seekTo has already turned down offsets above INT64_MAX.
    if (entryCount > maxEntryCount || !fileHolds(ifdOffset + countBytes, entryCount * entrySize))
        return refuse(RefusalKind::entriesUnreadable, &directory, at);
    entries = heap::makeBuffer(entryCount * entrySize, false);
    if (!entries) {
        // Not a refusal: the result stays resultOk, and run looks at the flag to stop before the
        // next step.
        outOfMemory = true;
        return resultOk;
    }
    if (!readExact(entries.data(), static_cast<uint32_t>(entries.length)))
        return refuse(RefusalKind::entriesUnreadable, &directory, at);
    return resultOk;
}

// The index must be below entryCount, as it is not checked here. An entry is tag, type, count and
// value field: 2 + 2 + 4 + 4 bytes, or 2 + 2 + 8 + 8 in BigTIFF. Classic entry 3 starts at byte 36
// and its value field at byte 44.
Entry ExtendedReader::entryAt(uint64_t index) const {
    const uint8_t* p = entries.data() + index * (bigTiff ? 20 : 12);
    Entry e;
    e.tag = static_cast<uint16_t>(readUnsigned(p, 2, bigEndian));
    e.type = static_cast<uint16_t>(readUnsigned(p + 2, 2, bigEndian));
    e.count = readUnsigned(p + 4, bigTiff ? 8 : 4, bigEndian);
    e.value = p + (bigTiff ? 12 : 8);
    return e;
}

// The first n values (n at most the entry's count) of an entry of an integer type, each handed
// to store(index, value) as an unsigned number (a signed type's bits as stored): from the entry
// itself where all its values fit in it, from where it points otherwise, in fixed chunks. False
// when they cannot all be read.
template <class Store>
bool ExtendedReader::readValues(const Entry& e, uint64_t n, Store store) {
    const uint32_t width = valueWidth(e.type);
    if (width == 0 || n > e.count)
        return false;
    // The entry's own count decides, not n. Two SHORT values fit the 4-byte field of a classic
    // entry; with three, the field is an offset even if the caller wants just the first value.
    if (e.count <= fieldSize / width) {
        for (uint64_t i = 0; i < n; ++i)
            store(i, readUnsigned(e.value + i * width, width, bigEndian));
        return true;
    }
    const uint64_t at = readUnsigned(e.value, fieldSize, bigEndian);
    // The range test comes before the first read, so a table that runs past the end of the file is
    // turned down before store has seen a value.
    if (!fileHolds(at, n * width) || !seekTo(at))
        return false;
    uint8_t chunk[1024];
    // 1024 is a multiple of 1, 2, 4 and 8, so no value is split between two chunks; 8-byte values
    // go 128 at a time.
    const uint64_t perChunk = sizeof chunk / width;
    for (uint64_t first = 0; first < n; first += perChunk) {
        const uint64_t count = n - first < perChunk ? n - first : perChunk;
        // A failure here can come after earlier chunks were stored, so callers must not use what
        // they collected when the result is false.
        if (!readExact(chunk, static_cast<uint32_t>(count * width)))
            return false;
        for (uint64_t i = 0; i < count; ++i)
            store(first + i, readUnsigned(chunk + i * width, width, bigEndian));
    }
    return true;
}

// One value of any integer type.
ImportResult ExtendedReader::oneValue(const Entry& e, uint64_t* value) {
    // On a refusal the target may keep its old value. Callers in applyEntry still assign it to the
    // fields, which does no harm because the result they return ends the reading.
    if (e.count != 1 || !readValues(e, 1, [&](uint64_t, uint64_t v) { *value = v; }))
        return refuse(RefusalKind::entryShape, &e);
    return resultOk;
}

// One value, or one for each sample, all the same.
ImportResult ExtendedReader::bitsRule(const Entry& e) {
    // The upper bound must come before the values are read, since the array has room for
    // maxSamples of them.
    if (e.count < 1 || e.count > static_cast<uint64_t>(maxSamples))
        return refuse(RefusalKind::bitsCount, &e);
    uint64_t values[maxSamples] = {};
    if (!readValues(e, e.count, [&](uint64_t i, uint64_t v) { values[i] = v; }))
        return refuse(RefusalKind::valuesUnreadable, &e, readUnsigned(e.value, 4, bigEndian));
    for (uint64_t i = 1; i < e.count; ++i) {
        if (values[i] != values[0]) {
            const ImportResult r = refuse(RefusalKind::bitsDiffer, &e);
            if (report) {
                // The report gets the first four values at most, so a mismatch further on, say in
                // sample 6, is reported without the value that differs.
                for (uint64_t j = 0; j < e.count && j < 4; ++j)
                    report->refusal.list[j] = static_cast<uint16_t>(values[j]);
            }
            return r;
        }
    }
    // The depth itself is not judged here. That needs the photometric and the sample count too,
    // and happens in colorSamplesOf.
    fields.bitsPerSample = low16(values[0]);
    return resultOk;
}

// As the standard reader's rule: 16-bit values, per channel; the high byte of each unless no
// value needs more than 8 bits.
ImportResult ExtendedReader::colorMapRule(const Entry& e) {
    if (e.type != typeShort || e.count > maxColorMapCount)
        return refuse(RefusalKind::colorMapShape, &e, 0, maxColorMapCount);
    // The values come as all reds, then all greens, then all blues. A count of 48 gives n = 16,
    // with green starting at index 16; one or two left over after dividing by 3 are ignored. The
    // limit on the count has to keep 3 * n within the 768 slots of the array.
    const uint64_t n = e.count / 3;
    uint16_t values[3 * 256] = {};
    if (!readValues(e, 3 * n,
                    [&](uint64_t i, uint64_t v) { values[i] = static_cast<uint16_t>(v); }))
        return refuse(RefusalKind::valuesUnreadable, &e, readUnsigned(e.value, 4, bigEndian));
    // One decision for the whole map, not for each channel: a single value above 255 makes all of
    // them wide. Then 0xFFFF becomes 255 and 0x00FF becomes 0; in a map with no such value, 0x00FF
    // stays 255.
    bool wide = false;
    for (uint64_t i = 0; i < 3 * n; ++i)
        wide = wide || values[i] > 0xFF;
    for (uint64_t channel = 0; channel < 3; ++channel) {
        for (uint64_t j = 0; j < n; ++j) {
            const uint16_t v = values[channel * n + j];
            // The target runs are 256 apart whatever n is, so with 16 colours green goes to
            // 256..271 and blue to 512..527.
            colorMap[256 * channel + j] = static_cast<uint8_t>(wide ? v >> 8 : v);
        }
    }
    return resultOk;
}

// Moves one entry into the fields without comparing it to others, so the order of the entries in
// the file does not matter. Where a tag comes twice, the later well-formed one wins. Tags not
// listed here are passed over.
ImportResult ExtendedReader::applyEntry(const Entry& e) {
    uint64_t v = 0;
    ImportResult r = resultOk;
    switch (e.tag) {
    case tagImageWidth:
    case tagImageLength:
        r = oneValue(e, &v);
        (e.tag == tagImageWidth ? fields.width : fields.height) = v;
        (e.tag == tagImageWidth ? fields.widthSeen : fields.heightSeen) = true;
        return r;
    case tagBitsPerSample:
        return bitsRule(e);
    case tagCompression:
        r = oneValue(e, &v);
        fields.compression = v == 0 ? Info::compressionNone : low16(v);
        return r;
    case tagPhotometric:
        r = oneValue(e, &v);
        fields.photometric = low16(v);
        return r;
    case tagSamplesPerPixel:
        r = oneValue(e, &v);
        // Clamped, not cut to 16 bits: a huge count stays huge at 32767 and is refused by the
        // limit in colorSamplesOf, where a cut one could pass for a small count.
        fields.samplesPerPixel = low16(v > INT16_MAX ? uint64_t{INT16_MAX} : v);
        return r;
    case tagRowsPerStrip:
        return oneValue(e, &fields.rowsPerStrip);
    case tagPlanarConfig:
        r = oneValue(e, &v);
        fields.planarConfig = v == 0 ? Info::planarContiguous : low16(v);
        return r;
    case tagPredictor:
        r = oneValue(e, &v);
        fields.predictor = low16(v);
        return r;
    case tagFillOrder:
        // As the standard reader takes it: one value 2 of any integer type is lowest bit first,
        // anything else the usual order.
        if (e.count == 1 && readValues(e, 1, [&](uint64_t, uint64_t value) { v = value; }))
            fields.fillOrder = v == fillOrderLowestBitFirst ? X::fillOrderLowestBitFirst
                                                            : X::fillOrderHighestBitFirst;
        return resultOk;
    case tagT4Options:
        // A malformed entry reads as absent: only bit 0 matters, and fax decoding copes.
        if (e.count == 1)
            (void)readValues(e, 1, [&](uint64_t, uint64_t value) { fields.t4Options = value; });
        return resultOk;
    case tagInkSet:
        return oneValue(e, &fields.inkSet);
    case tagTileWidth:
    case tagTileLength:
        fields.tiled = true;
        r = oneValue(e, &v);
        (e.tag == tagTileWidth ? fields.tileWidth : fields.tileLength) = v;
        (e.tag == tagTileWidth ? fields.tileWidthSeen : fields.tileLengthSeen) = true;
        return r;
    case tagStripOffsets:
        // Kept unread, because how many values are needed depends on the image size, the planar
        // configuration and the sample count, which may come in later entries.
        stripOffsets = e;
        return resultOk;
    case tagStripByteCounts:
        stripByteCounts = e;
        return resultOk;
    case tagTileOffsets:
        tileOffsets = e;
        return resultOk;
    case tagTileByteCounts:
        tileByteCounts = e;
        return resultOk;
    case tagColorMap:
        return colorMapRule(e);
    case tagExtraSamples:
        // This part serves the report alone. Up to four values are noted, and known stays 0 when
        // they cannot be read, so a malformed entry does not end the reading.
        if (report) {
            SkippedTag& s = report->extraSamples;
            s = SkippedTag{};
            s.present = true;
            s.type = e.type;
            s.count = low32(e.count);
            const uint64_t n = e.count < 4 ? e.count : 4;
            if (readValues(e, n, [&](uint64_t i, uint64_t value) { s.values[i] = low32(value); }))
                s.known = static_cast<uint32_t>(n);
        }
        // Read once more apart from the report, because the alpha kind in the block must not
        // depend on whether the caller asked for a report.
        fields.extraSeen =
            e.count > 0 && readValues(e, 1, [&](uint64_t, uint64_t value) { v = value; });
        fields.firstExtra = v;
        return resultOk;
    case tagSampleFormat:
        sampleFormat = e;
        return resultOk;
    default:
        return resultOk;
    }
}

// Judges the fields together and settles the geometry. The first failing rule is the one reported,
// so moving a check changes which reason is given for a file with several problems.
ImportResult ExtendedReader::checkFields() {
    Fields& f = fields;
    const Entry heightTag{tagImageLength, 0, 0, nullptr};
    const Entry widthTag{tagImageWidth, 0, 0, nullptr};
    // A height of 65535 is treated as if the tag had not come, ahead of the size limit; the width
    // gets the same treatment below.
    if (!f.heightSeen || f.height == 65535)
        return refuse(RefusalKind::sizeMissing, &heightTag);
    if (f.height > maxDimension)
        return refuse(RefusalKind::sizeTooLarge, &heightTag, f.height, maxDimension);
    if (!f.widthSeen || f.width == 65535)
        return refuse(RefusalKind::sizeMissing, &widthTag);
    if (f.width > maxDimension)
        return refuse(RefusalKind::sizeTooLarge, &widthTag, f.width, maxDimension);
    height = static_cast<int32_t>(f.height);
    width = static_cast<int32_t>(f.width);
    // Codes are held as signed 16-bit numbers, so 32946 is stored as -32590; this brings back the
    // number from the file for the report.
    const auto u = [](int16_t v) { return uint64_t{static_cast<uint16_t>(v)}; };
    if (!isExtendedCompression(f.compression))
        return refuse(RefusalKind::compressionUnsupported, nullptr, u(f.compression));
    if (f.predictor != Info::predictorNone && f.predictor != Info::predictorHorizontal)
        return refuse(RefusalKind::predictorUnsupported, nullptr, u(f.predictor));
    if (!isKnownPhotometric(f.photometric))
        return refuse(RefusalKind::photometricUnsupported, nullptr, u(f.photometric));
    if (f.planarConfig != Info::planarContiguous && f.planarConfig != X::planarSeparate)
        return refuse(RefusalKind::planarUnsupported, nullptr, u(f.planarConfig));
    // Must come before sampleFormatRule: a result other than 0 proves the sample count is 1 to 16,
    // which that rule needs for its array.
    colorSamples = colorSamplesOf(f.photometric, f.samplesPerPixel, f.bitsPerSample);
    if (colorSamples == 0)
        return refuse(RefusalKind::layoutUnsupported, nullptr, u(f.samplesPerPixel),
                      u(f.bitsPerSample));
    // Inks other than CMYK (InkSet 2) have no colours this reader knows.
    if (f.photometric == X::photometricCmyk && f.inkSet != 1) {
        const Entry inkSet{tagInkSet, 0, 1, nullptr};
        return refuse(RefusalKind::photometricUnsupported, &inkSet, u(f.photometric));
    }
    const ImportResult r = sampleFormatRule();
    if (r != resultOk)
        return r;
    if (f.tiled) {
        const Entry tileTags[2] = {{tagTileWidth, 0, 0, nullptr}, {tagTileLength, 0, 0, nullptr}};
        const bool seen[2] = {f.tileWidthSeen, f.tileLengthSeen};
        const uint64_t sides[2] = {f.tileWidth, f.tileLength};
        for (int i = 0; i < 2; ++i) {
            // Unlike the image's own sides, a tile side of 0 counts as missing. It would otherwise
            // select the strip branch of chunksPerPlaneOf.
            if (!seen[i] || sides[i] == 0)
                return refuse(RefusalKind::sizeMissing, &tileTags[i]);
            if (sides[i] > maxTileSide)
                return refuse(RefusalKind::sizeTooLarge, &tileTags[i], sides[i], maxTileSide);
        }
    } else {
        rowsPerStrip = rowsPerStripOf(f.rowsPerStrip, height);
    }
    chunksPerPlane =
        chunksPerPlaneOf(height, width, rowsPerStrip, static_cast<int64_t>(f.tileWidth),
                         static_cast<int64_t>(f.tileLength));
    chunkCount = chunksKept(chunksPerPlane, f.planarConfig, f.samplesPerPixel);
    // Without strips to load, the offsets are not looked at, so a directory with missing or broken
    // ones still gives a block.
    return loadStrips ? chunkRule() : resultOk;
}

// As the standard reader's rule, over every sample: each must be an unsigned integer.
ImportResult ExtendedReader::sampleFormatRule() {
    const Entry& e = sampleFormat;
    // An absent entry, or one of a non-integer type, is accepted as if it said unsigned.
    if (!e.value || valueWidth(e.type) == 0)
        return resultOk;
    const auto samples = static_cast<uint64_t>(fields.samplesPerPixel);
    // Values beyond the sample count are ignored, and samples without a value are not held against
    // the file: 1 value for 3 samples checks one, 5 values for 3 samples check three.
    const uint64_t n = e.count < samples ? e.count : samples;
    uint64_t values[maxSamples] = {};
    if (!readValues(e, n, [&](uint64_t i, uint64_t v) { values[i] = v; }))
        return refuse(RefusalKind::valuesUnreadable, &e, readUnsigned(e.value, 4, bigEndian));
    for (uint64_t i = 0; i < n; ++i) {
        if (values[i] != sampleFormatUnsigned)
            return refuse(RefusalKind::sampleFormat, &e, values[i]);
    }
    return resultOk;
}

// The chunk table: as many offsets (and byte counts, where given) as the geometry needs, all of
// them in the file, before a table is sized by them; more are not read.
ImportResult ExtendedReader::chunkRule() {
    // Tiles given by strip tags, or strips by tile tags, are read the way libtiff reads them:
    // the chunk table of the image's kind, whichever tags give it.
    const bool tileTags = fields.tiled ? tileOffsets.value != nullptr : !stripOffsets.value;
    const Entry& o = tileTags ? tileOffsets : stripOffsets;
    // Byte counts are taken from the same family of tags as the offsets, so strip offsets are not
    // paired with tile byte counts.
    const Entry& c = tileTags ? tileByteCounts : stripByteCounts;
    const bool counts = c.value != nullptr;
    if (!o.value)
        return refuse(RefusalKind::stripOffsetsMissing);
    if (o.count == 0)
        return refuse(RefusalKind::stripOffsetsEmpty);
    // This limit keeps both the table below and the block size in writeBlock in range, so it has
    // to come before the allocation.
    if (chunkCount > X::maxChunkCount)
        return refuse(RefusalKind::stripCountTooLarge, &o, 0,
                      static_cast<uint64_t>(X::maxChunkCount));
    const auto needed = static_cast<uint64_t>(chunkCount);
    if (o.count < needed)
        return refuse(RefusalKind::stripCountsDiffer, &o, 0, needed);
    if (counts && c.count < needed)
        return refuse(RefusalKind::stripCountsDiffer, &c, 0, needed);
    for (const Entry* e : {&o, counts ? &c : nullptr}) {
        if (!e)
            continue;
        // Narrower than readValues, which would take signed and byte types too. It also ensures
        // that the width used as a divisor below is not 0.
        if (e->type != typeShort && e->type != typeLong && e->type != typeLong8)
            return refuse(RefusalKind::entryShape, e);
        if (e->count > fieldSize / valueWidth(e->type) &&
            !fileHolds(readUnsigned(e->value, fieldSize, bigEndian), needed * valueWidth(e->type)))
            return refuse(RefusalKind::valuesUnreadable, e, readUnsigned(e->value, 4, bigEndian));
    }
    // The zero fill is relied on: where no byte counts are given, the first one stays 0 and that
    // starts the inference below.
    chunks.reset(static_cast<Chunk*>(heap::zeroAllocate(needed * sizeof(Chunk))));
    if (!chunks) {
        outOfMemory = true;
        return resultOk;
    }
    ImportResult r = readChunkValues(o, true);
    if (r == resultOk && counts)
        r = readChunkValues(c, false);
    if (r != resultOk)
        return r;
    // There is at least one chunk, so index 0 exists. An offset of 0 would lie on the file header;
    // adoptExtendedImageInfo makes the same demand of a block.
    if (chunks[0].offset == 0)
        return refuse(RefusalKind::firstStripOffsetZero);
    if (chunks[0].byteCount == 0)
        inferByteCounts();
    return resultOk;
}

// Fills one column of the table and leaves the other alone, so offsets and byte counts can be read
// in two passes over the same chunks.
ImportResult ExtendedReader::readChunkValues(const Entry& e, bool offsets) {
    Chunk* table = chunks.get();
    const bool read = readValues(e, static_cast<uint64_t>(chunkCount), [&](uint64_t i, uint64_t v) {
        (offsets ? table[i].offset : table[i].byteCount) = v;
    });
    return read ? resultOk
                : refuse(RefusalKind::valuesUnreadable, &e, readUnsigned(e.value, 4, bigEndian));
}

// Byte counts absent, or a first one of 0: each chunk runs to the next one's offset, where that
// lies after its own, and to the end of the file otherwise. None reaches past the file.
void ExtendedReader::inferByteCounts() {
    const uint64_t size = file.fileSize();
    const auto n = static_cast<std::size_t>(chunkCount);
    for (std::size_t i = 0; i < n; ++i) {
        const uint64_t at = chunks[i].offset;
        const uint64_t next = i + 1 < n ? chunks[i + 1].offset : 0;
        // With offsets 100, 400 and 250 in a file of 1000 bytes, the first chunk gets 300. The
        // second is followed by a smaller offset and gets 600 up to the end, and the last gets
        // 750. A chunk that starts at or past the end gets 0.
        chunks[i].byteCount = next > at && next <= size ? next - at : at < size ? size - at : 0;
    }
}

// Builds the finished block and puts it in the slot as the last step, so the slot is not touched
// if the allocation fails.
void ExtendedReader::writeBlock(MemoryHandle* slot) {
    const Fields& f = fields;
    // Without strips the stored chunk count is 0, though ChunksPerPlane keeps its computed value.
    // Such a block does not pass adoptExtendedImageInfo, which expects a count of at least 1.
    const int64_t kept = loadStrips ? chunkCount : 0;
    // kept is at most maxChunkCount: the size fits newHandle's count.
    const auto bytes = static_cast<int32_t>(X::blockSize(kept));
    HandleGuard block(callbacks);
    block.reset(HostMemoryCallbacks::NewHandle::get(callbacks)(bytes));
    if (!block.get())
        return;
    char* info = blockBytes(block.get());
    std::memset(info, 0, X::headerSize);
    X::Height::set(info, static_cast<int16_t>(height));
    X::Width::set(info, static_cast<int16_t>(width));
    // With separate planes a row holds one sample per pixel, so an RGB row counts 1 sample there
    // and 3 when contiguous.
    const int64_t rowSamples = f.planarConfig == X::planarSeparate ? 1 : f.samplesPerPixel;
    // At most 16 samples of 16 bits of 32767 pixels: the row fits 32 bits.
    X::RowBytes::set(info, static_cast<int32_t>(rowBytesOf(f.bitsPerSample, rowSamples, width)));
    X::RowsPerStrip::set(info, static_cast<int16_t>(rowsPerStrip));
    X::Compression::set(info, f.compression);
    X::Predictor::set(info, f.predictor);
    X::Photometric::set(info, f.photometric);
    X::Mark::set(info, X::markValue);
    X::BitsPerSample::set(info, f.bitsPerSample);
    X::SamplesPerPixel::set(info, f.samplesPerPixel);
    X::ByteOrder::set(info, bigEndian ? Info::byteOrderMotorola : Info::byteOrderIntel);
    std::memcpy(info + X::colorMapOffset, colorMap, sizeof colorMap);
    X::LayoutVersion::set(info, X::layoutVersionValue);
    X::BigTiff::set(info, bigTiff ? 1 : 0);
    X::PlanarConfig::set(info, f.planarConfig);
    X::FillOrder::set(info, f.fillOrder);
    X::ColorSamples::set(info, static_cast<int16_t>(colorSamples));
    // ExtraSamples 1 and 2 say which alpha; any other value, or none, leaves it unspecified.
    const bool alpha = f.samplesPerPixel > colorSamples;
    const bool kindKnown = f.extraSeen && f.firstExtra <= 2;
    // For RGB with a fourth sample, a first ExtraSamples value of 2 is stored as 2 and a value of
    // 5 as 0. Without a sample beyond the colours the entry is ignored, whatever it says.
    X::AlphaKind::set(info, !alpha ? X::noAlpha : kindKnown ? low16(f.firstExtra) : int16_t{0});
    X::TileWidth::set(info, static_cast<int32_t>(f.tileWidth));
    X::TileLength::set(info, static_cast<int32_t>(f.tileLength));
    X::ChunksPerPlane::set(info, static_cast<int32_t>(chunksPerPlane));
    X::ChunkCount::set(info, static_cast<int32_t>(kept));
    // Only Group 3 reads its options; other compressions keep 0 whatever the file says.
    X::T4Options::set(info, f.compression == 3 ? low32(f.t4Options) : 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kept); ++i)
        X::setChunk(info, static_cast<int64_t>(i), chunks[i].byteCount, chunks[i].offset);
    *slot = block.handOver();
}

// Runs the steps until one refuses or memory runs out. Since running out of memory also returns
// resultOk, success alone does not mean the slot was filled.
ImportResult ExtendedReader::run(MemoryHandle* slot) {
    ImportResult r = readHeader();
    if (r == resultOk)
        r = readEntries();
    for (uint64_t i = 0; r == resultOk && !outOfMemory && i < entryCount; ++i)
        r = applyEntry(entryAt(i));
    if (r == resultOk && !outOfMemory)
        r = checkFields();
    if (r == resultOk && !outOfMemory)
        writeBlock(slot);
    return r;
}

} // namespace

// The extended module's codec table holds exactly these rows (a test walks both); they are
// listed here too because the host tool runs this reader beside the standard codec table.
bool isExtendedCompression(int16_t compression) {
    // The cast is needed for the codes above 32767: 32773 arrives as -32763 and would not match
    // its case otherwise.
    switch (static_cast<uint16_t>(compression)) {
    case 1:     // stored
    case 2:     // modified Huffman
    case 3:     // Group 3
    case 4:     // Group 4
    case 5:     // LZW
    case 8:     // Deflate
    case 32773: // PackBits
    case 32946: // Deflate, old code
        return true;
    default:
        return false;
    }
}

// Gives the number of colour samples per pixel, with 0 for a combination that is not supported.
// Samples beyond that number are extra ones: CMYK with 5 samples of 8 bits gives 4 and leaves one
// extra.
int32_t colorSamplesOf(int32_t photometric, int32_t samplesPerPixel, int32_t bitsPerSample) {
    if (samplesPerPixel < 1 || samplesPerPixel > maxSamples)
        return 0;
    const bool wide = bitsPerSample == 8 || bitsPerSample == 16;
    // CMYK is settled before the general layouts are asked, because a supported layout of several
    // samples counts as 3 colours below.
    if (photometric == X::photometricCmyk)
        return samplesPerPixel >= 4 && wide ? 4 : 0;
    if (photometric < Info::photometricWhiteIsZero || photometric > Info::photometricPalette)
        return 0;
    if (Info::layoutOf(samplesPerPixel, bitsPerSample) != Info::Layout::unsupported)
        return samplesPerPixel == 1 ? 1 : 3;
    if (photometric == Info::photometricRgb)
        return samplesPerPixel >= 3 && wide ? 3 : 0;
    // A palette image beyond the general layouts is taken in one form, a single 2-bit sample; an
    // index with extra samples beside it gives 0.
    if (photometric == Info::photometricPalette)
        return samplesPerPixel == 1 && bitsPerSample == 2 ? 1 : 0;
    // Just the two gray photometrics get this far. They add single samples of 2 or 16 bits, and
    // gray followed by extra samples when these have 8 or 16 bits.
    const bool gray = samplesPerPixel == 1 && (bitsPerSample == 2 || bitsPerSample == 16);
    return gray || (samplesPerPixel >= 2 && wide) ? 1 : 0;
}

// The report is optional and is cleared first, so nothing from an earlier reading remains in it.
// The reader lives for this call, and its entry buffer and chunk table go with it.
ImportResult readExtendedDirectory(FileObject& file, MemoryHandle* slot, bool loadStrips,
                                   const void* memoryCallbacks, DirectoryReport* report) {
    if (report)
        *report = DirectoryReport{};
    ExtendedReader reader(file, loadStrips, memoryCallbacks, report);
    return reader.run(slot);
}

// Decides whether a block can be used as one this reader would have written, without changing it.
// The block must be large enough for the header and the first chunk, as a bare pointer gives no
// size to check.
bool adoptExtendedImageInfo(char* info) {
    // Mark and layout version come first, because the fields read after them have their meaning
    // only in that layout.
    if (!X::hasMark(info) || X::LayoutVersion::get(info) != X::layoutVersionValue)
        return false;
    const int32_t height = X::Height::get(info);
    const int32_t width = X::Width::get(info);
    const int16_t planar = X::PlanarConfig::get(info);
    const int16_t fill = X::FillOrder::get(info);
    const int16_t byteOrder = X::ByteOrder::get(info);
    const int16_t predictor = X::Predictor::get(info);
    const uint16_t bigTiff = X::BigTiff::get(info);
    if (height < 0 || width < 0 || !isExtendedCompression(X::Compression::get(info)) ||
        (predictor != Info::predictorNone && predictor != Info::predictorHorizontal) ||
        !isKnownPhotometric(X::Photometric::get(info)) ||
        (planar != Info::planarContiguous && planar != X::planarSeparate) ||
        (fill != X::fillOrderHighestBitFirst && fill != X::fillOrderLowestBitFirst) ||
        (byteOrder != Info::byteOrderIntel && byteOrder != Info::byteOrderMotorola) || bigTiff > 1)
        return false;
    const int32_t bits = X::BitsPerSample::get(info);
    const int32_t samples = X::SamplesPerPixel::get(info);
    const int32_t colors = colorSamplesOf(X::Photometric::get(info), samples, bits);
    // The stored colour count must equal the recomputed one, so code that uses it need not work it
    // out again from photometric, samples and depth.
    if (colors == 0 || X::ColorSamples::get(info) != colors)
        return false;
    const int16_t alpha = X::AlphaKind::get(info);
    // The alpha kind must agree with the sample count in both directions: 0 to 2 where extra
    // samples exist, and noAlpha where there are none.
    if (samples > colors ? alpha < 0 || alpha > 2 : alpha != X::noAlpha)
        return false;
    const int64_t rowSamples = planar == X::planarSeparate ? 1 : samples;
    if (X::RowBytes::get(info) != rowBytesOf(bits, rowSamples, width))
        return false;
    const int64_t tileWidth = X::TileWidth::get(info);
    const int64_t tileLength = X::TileLength::get(info);
    const int64_t rows = X::RowsPerStrip::get(info);
    if (tileWidth == 0 && tileLength == 0) {
        // A stored value must already be in the settled form. For a height of 100, a value of 30
        // or 100 comes back unchanged and passes, while 0 and 250 both come back as 100 and fail.
        // A negative one is treated as 0 and fails too.
        if (rows != rowsPerStripOf(static_cast<uint64_t>(rows < 0 ? 0 : rows), height))
            return false;
    } else if (tileWidth < 1 || tileWidth > static_cast<int64_t>(maxTileSide) || tileLength < 1 ||
               tileLength > static_cast<int64_t>(maxTileSide) || rows != 0) {
        return false;
    }
    // The sides are now known to be both 0 or both within range, which chunksPerPlaneOf needs, as
    // it looks at the tile width alone to choose between tiles and strips.
    const int64_t perPlane = chunksPerPlaneOf(height, width, rows, tileWidth, tileLength);
    if (X::ChunksPerPlane::get(info) != perPlane ||
        X::ChunkCount::get(info) != chunksKept(perPlane, planar, samples))
        return false;
    return X::chunkOffset(info, 0) != 0;
}
