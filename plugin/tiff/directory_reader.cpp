#include "tiff/directory_reader.h"

#include "fileio/file_object.h"
#include "support/heap.h"
#include "tiff/reader_parts.h"
#include "tiff/refusal_reason.h"
#include "tiff/tiff_image_info.h"
#include "tiff/tiff_tags.h"

#ifdef QUORVANE_EXTENDED
#include "tiff/extended_image_info.h"
#include "tiff/extended_rules.h"
#endif

#include <cstring>

namespace {

namespace Info = TiffImageInfo;

using namespace tiff;

constexpr int64_t entrySize = 12;

uint16_t readU16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                     : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t readU32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                     : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// Bytes of one value of an integer type (BYTE, SHORT, LONG and their signed forms); 0 for any
// other type.
uint32_t integerWidth(uint16_t type) {
    switch (type) {
    case typeByte:
    case typeSByte:
        return 1;
    case typeShort:
    case typeSShort:
        return 2;
    case typeLong:
    case typeSLong:
        return 4;
    default:
        return 0;
    }
}

// Rows per strip as this reader means a value: 0, or more rows than the image has (2^32 - 1
// being the usual "one strip"), is one strip of the whole image.
int64_t rowsPerStripOf(int64_t value, int32_t height) {
    return value < 1 || value > height ? height : value;
}

struct StripRecord {
    uint32_t byteCount;
    uint32_t offset;
};

// The fields that the tags and checks work on; written into the block once they are final.
struct Fields {
    int16_t height = -1;
    int16_t width = -1;
    uint32_t rowsPerStrip = 0; // the file's full value; judged against height by the checks
    int16_t compression = Info::compressionNone;
    int16_t predictor = Info::predictorNone;
    int16_t photometric = Info::photometricBlackIsZero;
    int16_t planarConfig = Info::planarContiguous;
    int16_t bitsPerSample = 1;
    int16_t samplesPerPixel = 1;
};

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    const uint8_t* value; // the 4 raw valueOffset bytes
};

class DirectoryReader {
  public:
    DirectoryReader(FileObject& file, bool loadStrips, const void* callbacks,
                    DirectoryReport* report)
        : file(file), loadStrips(loadStrips), callbacks(callbacks), report(report),
          block(callbacks) {}

    // Rules and steps return resultOk to go on, or the code that ends the reading; memory
    // running out sets outOfMemory and returns resultOk.
    ImportResult run(MemoryHandle* slot);

  private:
    bool seekTo(uint32_t fileOffset);
    bool readExact(void* buffer, uint32_t count) { return tiff::readExact(file, buffer, count); }
    bool fileHolds(int64_t at, uint64_t bytes) const;
    MemoryHandle newHandle(int32_t bytes) {
        return HostMemoryCallbacks::NewHandle::get(callbacks)(bytes);
    }

    // Records why (when a report is asked for) and returns the kind's code.
    ImportResult refuse(RefusalKind kind, const Entry* e = nullptr, uint32_t value = 0,
                        uint32_t other = 0) {
        return refuseWith(report, file.fileSize(), kind, e, value, other);
    }
    void noteList(const uint8_t* values, uint32_t n, bool wide) {
        if (!report)
            return;
        for (uint32_t i = 0; i < n && i < 4; ++i)
            report->refusal.list[i] = wide ? readU16(values + 2 * i, bigEndian) : values[i];
    }

    // Reading and judging the file, up to the fields, strip table and colour map that the
    // block is written from.
    ImportResult parse();
    ImportResult readHeader(uint32_t* ifdOffset);
    ImportResult readEntries(uint32_t ifdOffset);
    Entry entryAt(uint32_t index) const;
    ImportResult screenEntries();
    bool startBlock();
    ImportResult applyEntries();
    ImportResult applyEntry(const Entry& e);
    ImportResult shortRule(const Entry& e, uint16_t* value);
    ImportResult shortOrLongRule(const Entry& e, uint32_t* value);
    ImportResult shortField(const Entry& e, int16_t& field, int16_t zeroMeans = 0);
    ImportResult sizeRule(const Entry& e);
    ImportResult bitsRule(const Entry& e);
    ImportResult stripRule(const Entry& e);
    ImportResult colorMapRule(const Entry& e);
    bool readIntegers(const Entry& e, uint32_t n, uint32_t* out);
    void noteSkipped(const Entry& e, SkippedTag& out);
    ImportResult checkFields();
    ImportResult sampleFormatRule();
    void inferByteCounts();
    // Writing the block from what parse() left, and handing it over.
    void writeBlock(MemoryHandle* slot);

    FileObject& file;
    const bool loadStrips;
    const void* callbacks;
    DirectoryReport* const report;
    bool bigEndian = false;
    Fields fields;
    heap::Buffer entries; // entryCount raw 12-byte entries, as the file gives them
    uint32_t entryCount = 0;
    // The last SampleFormat entry: judged by the checks, once the samples per pixel are known.
    bool sampleFormatSeen = false;
    Entry sampleFormat{};
    HandleGuard block;
    heap::Owned<StripRecord[]> strips;
    bool stripTableMade = false;
    // The last ImageLength and ImageWidth values, for a size too large to keep.
    bool heightSeen = false, widthSeen = false;
    uint32_t heightValue = 0, widthValue = 0;
    uint32_t stripCount = 0;
    // Set when the heap or newHandle fails: the reader then ends with resultOk and no block.
    bool outOfMemory = false;
};

bool DirectoryReader::seekTo(uint32_t fileOffset) {
    // File offsets are signed 32-bit values: 2^31 and above are negative and cannot be reached.
    const int64_t at = static_cast<int32_t>(fileOffset);
    return at >= 0 && file.seek(at, FileObject::seekFromStart) >= 0;
}

// False when reading `bytes` from file position `at` must fail. Checked before a buffer for
// them is allocated, so that a count in the file cannot make the reader ask for more memory
// than the file could fill; the reads that follow would fail with the same result.
bool DirectoryReader::fileHolds(int64_t at, uint64_t bytes) const {
    return at >= 0 && tiff::fileHolds(file.fileSize(), static_cast<uint64_t>(at), bytes);
}

ImportResult DirectoryReader::readHeader(uint32_t* ifdOffset) {
    uint8_t header[8];
    if (!seekTo(0) || !readExact(header, sizeof header))
        return refuse(RefusalKind::headerUnreadable);
    if (header[0] == 'M' && header[1] == 'M') {
        bigEndian = true;
    } else if (header[0] == 'I' && header[1] == 'I') {
        bigEndian = false;
    } else {
        const ImportResult r = refuse(RefusalKind::notTiff, nullptr, readU32(header + 4, true));
        noteList(header, 4, false);
        return r;
    }
    const uint16_t version = readU16(header + 2, bigEndian);
    if (version != tiffVersion)
        return refuse(RefusalKind::wrongVersion, nullptr, version);
    *ifdOffset = readU32(header + 4, bigEndian);
    return resultOk;
}

ImportResult DirectoryReader::shortRule(const Entry& e, uint16_t* value) {
    if (e.type != typeShort || e.count != 1)
        return refuse(RefusalKind::entryShape, &e);
    *value = readU16(e.value, bigEndian);
    return resultOk;
}

ImportResult DirectoryReader::shortOrLongRule(const Entry& e, uint32_t* value) {
    if (e.count != 1)
        return refuse(RefusalKind::entryShape, &e);
    if (e.type == typeShort) {
        *value = readU16(e.value, bigEndian);
    } else if (e.type == typeLong) {
        *value = readU32(e.value, bigEndian);
    } else {
        return refuse(RefusalKind::entryShape, &e);
    }
    return resultOk;
}

ImportResult DirectoryReader::bitsRule(const Entry& e) {
    if (e.count == 1) {
        uint16_t v = 0;
        const ImportResult r = shortRule(e, &v);
        if (r == resultOk)
            fields.bitsPerSample = low16(v);
        return r;
    }
    if (e.count != 3 && e.count != 4)
        return refuse(RefusalKind::bitsCount, &e);
    uint8_t values[8];
    const uint32_t bytes = 2 * e.count;
    const uint32_t at = readU32(e.value, bigEndian);
    if (!seekTo(at) || !readExact(values, bytes))
        return refuse(RefusalKind::valuesUnreadable, &e, at);
    for (uint32_t i = 2; i < bytes; i += 2) {
        if (values[i] != values[0] || values[i + 1] != values[1]) {
            const ImportResult r = refuse(RefusalKind::bitsDiffer, &e);
            noteList(values, e.count, true);
            return r;
        }
    }
    fields.bitsPerSample = low16(readU16(values, bigEndian));
    return resultOk;
}

ImportResult DirectoryReader::stripRule(const Entry& e) {
    if (e.type != typeShort && e.type != typeLong)
        return refuse(RefusalKind::entryShape, &e);
    const uint32_t width = e.type == typeShort ? 2 : 4;
    // One or two SHORTs, or one LONG, sit in the entry itself.
    const bool inEntry = e.type == typeShort ? e.count == 1 || e.count == 2 : e.count == 1;
    if (stripCount == 0) {
        if (e.count > maxStripCount)
            return refuse(RefusalKind::stripCountTooLarge, &e, 0, maxStripCount);
        // Values the file cannot hold end the reading as the reads would, before a table is
        // sized by their count.
        if (!inEntry && e.count > 0 &&
            !fileHolds(static_cast<int32_t>(readU32(e.value, bigEndian)),
                       uint64_t{e.count} * width))
            return refuse(RefusalKind::valuesUnreadable, &e, readU32(e.value, bigEndian));
        strips.reset(
            static_cast<StripRecord*>(heap::zeroAllocate(uint64_t{e.count} * sizeof(StripRecord))));
        if (!strips) {
            outOfMemory = true;
            return resultOk;
        }
        stripTableMade = true;
        stripCount = e.count;
    } else if (e.count != stripCount) {
        return refuse(RefusalKind::stripCountsDiffer, &e, 0, stripCount);
    }

    const bool offsets = e.tag == tagStripOffsets;
    auto store = [&](uint32_t i, uint32_t v) {
        (offsets ? strips[i].offset : strips[i].byteCount) = v;
    };
    if (inEntry) {
        for (uint32_t i = 0; i < e.count; ++i)
            store(i,
                  width == 2 ? readU16(e.value + 2 * i, bigEndian) : readU32(e.value, bigEndian));
        return resultOk;
    }

    if (!seekTo(readU32(e.value, bigEndian)))
        return refuse(RefusalKind::valuesUnreadable, &e, readU32(e.value, bigEndian));
    // Consecutive reads in fixed chunks: a count that claims more than the file holds fails at
    // the end of the file like single reads would, without any allocation sized by the count.
    uint8_t chunk[1024];
    const uint32_t perChunk = static_cast<uint32_t>(sizeof chunk) / width;
    for (uint32_t first = 0; first < e.count; first += perChunk) {
        const uint32_t n = e.count - first < perChunk ? e.count - first : perChunk;
        if (!readExact(chunk, n * width))
            return refuse(RefusalKind::valuesUnreadable, &e, readU32(e.value, bigEndian));
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* p = chunk + i * width;
            store(first + i, width == 2 ? readU16(p, bigEndian) : readU32(p, bigEndian));
        }
    }
    return resultOk;
}

ImportResult DirectoryReader::colorMapRule(const Entry& e) {
    if (e.type != typeShort || e.count > maxColorMapCount)
        return refuse(RefusalKind::colorMapShape, &e, 0, maxColorMapCount);
    const uint32_t n = e.count / 3;
    const uint32_t at = readU32(e.value, bigEndian);
    if (!seekTo(at))
        return refuse(RefusalKind::valuesUnreadable, &e, at);
    uint8_t raw[3 * 256 * 2];
    if (n > 0 && !readExact(raw, 6 * n))
        return refuse(RefusalKind::valuesUnreadable, &e, at);

    // Maps come scaled to 16 bits (v × 257 or v × 256) or, from some writers, as plain 8-bit
    // values: take the high byte unless no value needs more than 8 bits.
    bool wide = false;
    for (uint32_t i = 0; i < 3 * n; ++i)
        wide = wide || readU16(raw + 2 * i, bigEndian) > 0xFF;
    for (uint32_t channel = 0; channel < 3; ++channel) {
        for (uint32_t j = 0; j < n; ++j) {
            const uint16_t v = readU16(raw + 2 * (channel * n + j), bigEndian);
            const uint8_t entry = static_cast<uint8_t>(wide ? v >> 8 : v);
            Info::setColorMapEntry(blockBytes(block.get()), 256 * channel + j, entry);
        }
    }
    return resultOk;
}

// Up to 4 values (n, at most the entry's count) of an entry of an integer type, at the type's
// width, as unsigned numbers (a signed type's bits as stored): from the entry itself where all
// its values fit in it, from where it points otherwise. False, with out untouched, when they
// cannot be read.
bool DirectoryReader::readIntegers(const Entry& e, uint32_t n, uint32_t* out) {
    const uint32_t width = integerWidth(e.type);
    uint8_t raw[16];
    if (width == 0 || n > 4 || n > e.count)
        return false;
    if (uint64_t{e.count} * width <= 4) {
        std::memcpy(raw, e.value, 4);
    } else if (!seekTo(readU32(e.value, bigEndian)) || !readExact(raw, n * width)) {
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = raw + i * width;
        out[i] = width == 1 ? p[0] : width == 2 ? readU16(p, bigEndian) : readU32(p, bigEndian);
    }
    return true;
}

// Only for a report: what the file says, as far as it can be read. Nothing here decides the
// result; values that cannot be read, or are not of an integer type, are left out.
void DirectoryReader::noteSkipped(const Entry& e, SkippedTag& out) {
    out = SkippedTag{};
    out.present = true;
    out.type = e.type;
    out.count = e.count;
    const uint32_t n = e.count < 4 ? e.count : 4;
    if (readIntegers(e, n, out.values))
        out.known = n;
}

// A SHORT-rule tag's value into its field, 0 standing for zeroMeans where the tag's 0 means a
// default.
ImportResult DirectoryReader::shortField(const Entry& e, int16_t& field, int16_t zeroMeans) {
    uint16_t s = 0;
    const ImportResult r = shortRule(e, &s);
    if (r == resultOk)
        field = s == 0 ? zeroMeans : low16(s);
    return r;
}

ImportResult DirectoryReader::sizeRule(const Entry& e) {
    uint32_t v = 0;
    const ImportResult r = shortOrLongRule(e, &v);
    if (r == resultOk) {
        // A size the 16-bit fields cannot hold reads as unset, exactly like 65535.
        const int16_t size = v > maxDimension ? int16_t{-1} : low16(v);
        (e.tag == tagImageWidth ? fields.width : fields.height) = size;
        (e.tag == tagImageWidth ? widthSeen : heightSeen) = true;
        (e.tag == tagImageWidth ? widthValue : heightValue) = v;
    }
    return r;
}

ImportResult DirectoryReader::applyEntry(const Entry& e) {
    switch (e.tag) {
    case tagImageWidth:
    case tagImageLength:
        return sizeRule(e);
    case tagBitsPerSample:
        return bitsRule(e);
    case tagCompression:
        return shortField(e, fields.compression, Info::compressionNone);
    case tagPhotometric:
        return shortField(e, fields.photometric);
    case tagSamplesPerPixel:
        return shortField(e, fields.samplesPerPixel);
    case tagRowsPerStrip:
        return shortOrLongRule(e, &fields.rowsPerStrip);
    case tagPlanarConfig:
        return shortField(e, fields.planarConfig, Info::planarContiguous);
    case tagPredictor:
        return shortField(e, fields.predictor);
    case tagStripOffsets:
    case tagStripByteCounts:
        return loadStrips ? stripRule(e) : resultOk;
    case tagColorMap:
        return colorMapRule(e);
    case tagExtraSamples:
        if (report)
            noteSkipped(e, report->extraSamples);
        return resultOk;
    case tagSampleFormat:
        sampleFormatSeen = true;
        sampleFormat = e;
        return resultOk;
    default:
        return resultOk;
    }
}

ImportResult DirectoryReader::checkFields() {
    const Fields& f = fields;
    if (f.height == -1) {
        const Entry e{tagImageLength, 0, 0, nullptr};
        return heightSeen ? refuse(RefusalKind::sizeTooLarge, &e, heightValue, maxDimension)
                          : refuse(RefusalKind::sizeMissing, &e);
    }
    if (f.width == -1) {
        const Entry e{tagImageWidth, 0, 0, nullptr};
        return widthSeen ? refuse(RefusalKind::sizeTooLarge, &e, widthValue, maxDimension)
                         : refuse(RefusalKind::sizeMissing, &e);
    }
    // height is 0..32767 here, so the value fits 16 bits.
    fields.rowsPerStrip = static_cast<uint32_t>(rowsPerStripOf(fields.rowsPerStrip, f.height));
    if (!Info::isSupportedEncoding(f.compression, f.predictor, f.photometric, f.planarConfig)) {
        // The reason names the first field the list does not accept, beside the defaults.
        const auto u = [](int16_t v) { return uint32_t{static_cast<uint16_t>(v)}; };
        if (!Info::isSupportedEncoding(f.compression, Info::predictorNone,
                                       Info::photometricBlackIsZero, Info::planarContiguous))
            return refuse(RefusalKind::compressionUnsupported, nullptr, u(f.compression));
        if (!Info::isSupportedEncoding(Info::compressionNone, f.predictor,
                                       Info::photometricBlackIsZero, Info::planarContiguous))
            return refuse(RefusalKind::predictorUnsupported, nullptr, u(f.predictor));
        if (!Info::isSupportedEncoding(Info::compressionNone, Info::predictorNone, f.photometric,
                                       Info::planarContiguous))
            return refuse(RefusalKind::photometricUnsupported, nullptr, u(f.photometric));
        return refuse(RefusalKind::planarUnsupported, nullptr, u(f.planarConfig));
    }
    if (Info::layoutOf(f.samplesPerPixel, f.bitsPerSample) == Info::Layout::unsupported)
        return refuse(RefusalKind::layoutUnsupported, nullptr,
                      static_cast<uint16_t>(f.samplesPerPixel),
                      static_cast<uint16_t>(f.bitsPerSample));
    const ImportResult r = sampleFormatRule();
    if (r != resultOk)
        return r;
    if (loadStrips) {
        if (!stripTableMade)
            return refuse(RefusalKind::stripOffsetsMissing);
        if (stripCount == 0)
            return refuse(RefusalKind::stripOffsetsEmpty);
        if (strips[0].offset == 0)
            return refuse(RefusalKind::firstStripOffsetZero);
        if (strips[0].byteCount == 0)
            inferByteCounts();
    }
    return resultOk;
}

// SampleFormat: one value for every sample, or one standing for them all; the samples are
// refused unless each is 1 (unsigned integer), since the row converter paints every sample as
// unsigned. A type that is not an integer type, or a count of 0, says nothing, like an absent
// tag. Called after the layout check: 1, 3 or 4 samples.
ImportResult DirectoryReader::sampleFormatRule() {
    const Entry& e = sampleFormat;
    if (!sampleFormatSeen || integerWidth(e.type) == 0)
        return resultOk;
    const uint32_t samples = static_cast<uint32_t>(fields.samplesPerPixel);
    const uint32_t n = e.count < samples ? e.count : samples;
    uint32_t values[4] = {};
    if (n > 0 && !readIntegers(e, n, values))
        return refuse(RefusalKind::valuesUnreadable, &e, readU32(e.value, bigEndian));
    for (uint32_t i = 0; i < n; ++i) {
        if (values[i] != sampleFormatUnsigned)
            return refuse(RefusalKind::sampleFormat, &e, values[i]);
    }
    return resultOk;
}

void DirectoryReader::inferByteCounts() {
    for (uint32_t i = 0; i + 1 < stripCount; ++i) {
        strips[i].byteCount = strips[i + 1].offset - strips[i].offset;
    }
    const uint32_t size = static_cast<uint32_t>(file.fileSize());
    strips[stripCount - 1].byteCount = size - strips[stripCount - 1].offset;
}

ImportResult DirectoryReader::run(MemoryHandle* slot) {
    const ImportResult r = parse();
    if (r == resultOk && !outOfMemory)
        writeBlock(slot);
    return r;
}

ImportResult DirectoryReader::parse() {
    uint32_t ifdOffset = 0;
    ImportResult r = readHeader(&ifdOffset);
    if (r != resultOk)
        return r;
    r = readEntries(ifdOffset);
    if (r != resultOk || outOfMemory)
        return r;
    r = screenEntries();
    if (r != resultOk || !startBlock())
        return r;
    r = applyEntries();
    if (r != resultOk || outOfMemory)
        return r;
    return checkFields();
}

ImportResult DirectoryReader::readEntries(uint32_t ifdOffset) {
    uint8_t countBytes[2];
    if (!seekTo(ifdOffset) || !readExact(countBytes, sizeof countBytes))
        return refuse(RefusalKind::directoryUnreadable, nullptr, ifdOffset);
    // A count of 32768 or more is negative in this data model: no entry is read.
    const int16_t signedCount = low16(readU16(countBytes, bigEndian));
    entryCount = signedCount > 0 ? static_cast<uint32_t>(signedCount) : 0;
    if (entryCount == 0)
        return resultOk;
    const Entry directory{0, 0, entryCount, nullptr};
    if (!fileHolds(int64_t{ifdOffset} + 2, uint64_t{entryCount} * entrySize))
        return refuse(RefusalKind::entriesUnreadable, &directory, ifdOffset);
    entries = heap::makeBuffer(uint64_t{entryCount} * entrySize, false);
    if (!entries) {
        outOfMemory = true;
        return resultOk;
    }
    if (!readExact(entries.data(), static_cast<uint32_t>(entries.length)))
        return refuse(RefusalKind::entriesUnreadable, &directory, ifdOffset);
    return resultOk;
}

Entry DirectoryReader::entryAt(uint32_t index) const {
    const uint8_t* p = entries.data() + index * entrySize;
    return Entry{readU16(p, bigEndian), readU16(p + 2, bigEndian), readU32(p + 4, bigEndian),
                 p + 8};
}

// The refusals that come before anything is sized or a block is made.
ImportResult DirectoryReader::screenEntries() {
    // Tiles are not strips even where a writer added strip tags for them: any tile tag refuses
    // the file before a value of any entry is looked at.
    for (uint32_t i = 0; i < entryCount; ++i) {
        const Entry e = entryAt(i);
        if (e.tag >= tagTileWidth && e.tag <= tagTileByteCounts) {
            const Entry tile{e.tag, 0, 0, nullptr};
            return refuse(RefusalKind::tiled, &tile);
        }
    }
    // Bits stored lowest first would decode scrambled; the kept block has no field for the
    // order, so such a file is refused. One value 2 of any integer type says so (a reader takes
    // it so whatever the type); any other value, type or count is read as the usual order.
    for (uint32_t i = 0; i < entryCount; ++i) {
        const Entry e = entryAt(i);
        uint32_t order = 0;
        if (e.tag == tagFillOrder && e.count == 1 && readIntegers(e, 1, &order) &&
            order == fillOrderLowestBitFirst)
            return refuse(RefusalKind::fillOrder, &e, fillOrderLowestBitFirst);
    }
    return resultOk;
}

bool DirectoryReader::startBlock() {
    block.reset(newHandle(static_cast<int32_t>(Info::minimumBlockSize)));
    if (!block.get()) {
        outOfMemory = true;
        return false;
    }
    // A palette entry that the file does not supply must not show host memory.
    std::memset(blockBytes(block.get()) + Info::colorMapOffset, 0, Info::colorMapSize);
    return true;
}

ImportResult DirectoryReader::applyEntries() {
    for (uint32_t i = 0; i < entryCount; ++i) {
        const ImportResult r = applyEntry(entryAt(i));
        if (r != resultOk || outOfMemory)
            return r;
    }
    return resultOk;
}

void DirectoryReader::writeBlock(MemoryHandle* slot) {
    const Fields& f = fields;
    char* info = blockBytes(block.get());
    Info::Height::set(info, f.height);
    Info::Width::set(info, f.width);
    // Widths up to 32767, at most 4 samples of 8 bits: the row fits 32 bits.
    Info::RowBytes::set(
        info, static_cast<int32_t>(rowBytesOf(f.bitsPerSample, f.samplesPerPixel, f.width)));
    Info::RowsPerStrip::set(info, low16(f.rowsPerStrip));
    Info::Compression::set(info, f.compression);
    Info::Predictor::set(info, f.predictor);
    Info::Photometric::set(info, f.photometric);
    Info::PlanarConfig::set(info, f.planarConfig);
    Info::BitsPerSample::set(info, f.bitsPerSample);
    Info::SamplesPerPixel::set(info, f.samplesPerPixel);
    Info::ByteOrder::set(info, bigEndian ? Info::byteOrderMotorola : Info::byteOrderIntel);
    Info::StripCount::set(info, low16(stripCount));

    if (stripCount > 1) {
        MemoryHandle grown = newHandle(static_cast<int32_t>(Info::blockSize(stripCount)));
        if (!grown)
            return;
        std::memcpy(blockBytes(grown), blockBytes(block.get()), Info::minimumBlockSize);
        block.reset(grown);
    }
    for (uint32_t i = 0; i < stripCount; ++i) {
        Info::setStrip(blockBytes(block.get()), static_cast<int32_t>(i),
                       static_cast<int32_t>(strips[i].byteCount),
                       static_cast<int32_t>(strips[i].offset));
    }
    *slot = block.handOver();
}

} // namespace

ImportResult readTiffDirectory(FileObject& file, MemoryHandle* slot, bool loadStrips,
                               const void* memoryCallbacks, DirectoryReport* report) {
    if (report)
        *report = DirectoryReport{};
    DirectoryReader reader(file, loadStrips, memoryCallbacks, report);
    const ImportResult r = reader.run(slot);
#ifdef QUORVANE_EXTENDED
    // What the standard subset holds keeps the standard block; what it refuses for its content
    // is the extended reader's. A failed read ends the reading here: a file that a failure kept
    // from the standard block must not get the other one.
    if (r != resultOk && r != resultReadFailed)
        return readExtendedDirectory(file, slot, loadStrips, memoryCallbacks, report);
#endif
    return r;
}

bool adoptKeptImageInfo(char* info) {
    namespace I = TiffImageInfo;
#ifdef QUORVANE_EXTENDED
    if (ExtendedImageInfo::hasMark(info))
        return adoptExtendedImageInfo(info);
#endif
    const int32_t height = I::Height::get(info);
    const int32_t width = I::Width::get(info);
    if (height < 0 || width < 0)
        return false;
    if (!I::isSupportedEncoding(I::Compression::get(info), I::Predictor::get(info),
                                I::Photometric::get(info), I::PlanarConfig::get(info)))
        return false;
    const int32_t bits = I::BitsPerSample::get(info);
    const int32_t samples = I::SamplesPerPixel::get(info);
    if (I::layoutOf(samples, bits) == I::Layout::unsupported)
        return false;
    const int16_t byteOrder = I::ByteOrder::get(info);
    if (byteOrder != I::byteOrderIntel && byteOrder != I::byteOrderMotorola)
        return false;
    if (I::StripCount::get(info) < 1 || I::stripOffset(info, 0) == 0)
        return false;
    if (I::RowBytes::get(info) != rowBytesOf(bits, samples, width))
        return false;
    // Readers of the same layout keep the file's value (2^32 - 1 stored as -1, or more rows than
    // the image has); this reader means the whole image by them, and by 0, as it does for files.
    // height is 0..32767 here.
    I::RowsPerStrip::set(info,
                         static_cast<int16_t>(rowsPerStripOf(I::RowsPerStrip::get(info), height)));
    return true;
}
