/*
 * Assembles TIFF bytes from header settings, data blobs and directory entries collected by chained
 * calls, and keeps test files on disk for as long as their owner lives. Numbers are encoded in the
 * builder's byte order when they are added, except the header and directory fields, which build()
 * encodes as it joins the parts. Blobs are only appended, directly after the 8-byte header, so an
 * offset returned by data() stays valid however much is added later. TempFile owns a path and
 * removes the file there when destroyed.
 */
#include "tests/helpers/tiff_builder.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace qvtest {

uint32_t tiffTypeSize(uint16_t type) {
    switch (type) {
    case SHORT:
    case SSHORT:
        return 2;
    case LONG:
    case SLONG:
    case FLOAT:
        return 4;
    case RATIONAL:
    case SRATIONAL:
    case DOUBLE:
        return 8;
    default:
        // The one-byte types BYTE, ASCII, SBYTE and UNDEFINED end here together with unknown type
        // numbers.
        return 1;
    }
}

// ---------------------------------------------------------------------------------------------
// TempFile

namespace {
std::string freshTempPath(const std::string& suffix) {
    static std::atomic<unsigned> counter{0};
    const auto dir = std::filesystem::temp_directory_path();
    // The process id separates test programs running at once, and the atomic counter separates
    // calls within one program. Only a name is made here, no file.
    const std::string name =
        "quorvane-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix;
    return (dir / name).string();
}
} // namespace

TempFile::TempFile(const std::vector<uint8_t>& bytes, const std::string& suffix)
    : path_(freshTempPath(suffix)) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open already leaves the stream in a failed state and write then does nothing, so
    // this one check covers that case too.
    if (!out)
        throw std::runtime_error("cannot write " + path_);
}

TempFile TempFile::reserve(const std::string& suffix) {
    TempFile f;
    // Nothing is created on disk; the destructor removes whatever has been written at the path by
    // then, and its remove simply fails if nothing was.
    f.path_ = freshTempPath(suffix);
    return f;
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from string may hold anything, so it is emptied explicitly; an empty path is what
    // tells the destructor that it owns no file.
    other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    // Without this test a self-move would delete the object's own file.
    if (this != &other) {
        if (!path_.empty())
            std::remove(path_.c_str());
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempFile::~TempFile() {
    if (!path_.empty())
        std::remove(path_.c_str());
}

std::u16string TempFile::u16path() const {
    // Temporary paths are ASCII.
    return std::u16string(path_.begin(), path_.end());
}

std::vector<uint8_t> TempFile::bytes() const {
    std::ifstream in(path_, std::ios::binary);
    // The stream-buffer iterator reads every byte, whitespace included; {} is the end-of-stream
    // iterator. A file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------------------------------------
// TiffBuilder

void TiffBuilder::put16(std::vector<uint8_t>& out, uint32_t value) const {
    // Only the low 16 bits are kept: 0x12345 is written as 0x2345.
    const uint8_t lo = static_cast<uint8_t>(value), hi = static_cast<uint8_t>(value >> 8);
    if (order_ == BigEndian) {
        out.insert(out.end(), {hi, lo});
    } else {
        out.insert(out.end(), {lo, hi});
    }
}

void TiffBuilder::put32(std::vector<uint8_t>& out, uint32_t value) const {
    for (int i = 0; i < 4; ++i) {
        // For 0x01020304 the big-endian shifts 24, 16, 8, 0 give 01 02 03 04, and the
        // little-endian shifts 0, 8, 16, 24 give 04 03 02 01.
        const int shift = order_ == BigEndian ? 24 - 8 * i : 8 * i;
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

TiffBuilder& TiffBuilder::byteOrderMark(uint8_t first, uint8_t second) {
    // Replaces only the two mark bytes; all numbers are still written in order_, so the mark can
    // contradict them.
    mark_ = {first, second};
    return *this;
}

TiffBuilder& TiffBuilder::version(uint16_t version) {
    version_ = version;
    return *this;
}

TiffBuilder& TiffBuilder::ifdOffset(uint32_t offset) {
    // Changes only the header's pointer; the directory itself stays at ifdPosition().
    ifdOffset_ = offset;
    return *this;
}

TiffBuilder& TiffBuilder::entryCount(uint16_t count) {
    entryCount_ = count;
    return *this;
}

TiffBuilder& TiffBuilder::nextIfdOffset(uint32_t offset) {
    nextIfd_ = offset;
    return *this;
}

TiffBuilder& TiffBuilder::entryRaw(uint16_t tag, uint16_t type, uint32_t count,
                                   const uint8_t (&raw)[4]) {
    Entry e{tag, type, count, {raw[0], raw[1], raw[2], raw[3]}};
    entries_.push_back(e);
    return *this;
}

TiffBuilder& TiffBuilder::entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    std::vector<uint8_t> v;
    const uint32_t size = tiffTypeSize(type);
    if (size == 1) {
        v.push_back(static_cast<uint8_t>(value));
    } else if (size == 2) {
        put16(v, value);
    } else {
        put32(v, value);
    }
    // Zeros fill the bytes after the value: SHORT 10 becomes 00 0A 00 00 in big-endian and 0A 00
    // 00 00 in little-endian order.
    v.resize(4, 0);
    const uint8_t raw[4] = {v[0], v[1], v[2], v[3]};
    return entryRaw(tag, type, count, raw);
}

TiffBuilder& TiffBuilder::entryOffset(uint16_t tag, uint16_t type, uint32_t count,
                                      uint32_t offset) {
    std::vector<uint8_t> v;
    put32(v, offset);
    const uint8_t raw[4] = {v[0], v[1], v[2], v[3]};
    return entryRaw(tag, type, count, raw);
}

namespace {
void appendValue(const TiffBuilder& b, std::vector<uint8_t>& out, uint32_t size, uint32_t value) {
    if (size == 2) {
        b.put16(out, value);
    } else if (size == 4) {
        b.put32(out, value);
    } else if (size == 8) { // a rational value/1
        b.put32(out, value);
        b.put32(out, 1);
    } else {
        out.push_back(static_cast<uint8_t>(value));
    }
}
} // namespace

TiffBuilder& TiffBuilder::entryValues(uint16_t tag, uint16_t type,
                                      const std::vector<uint32_t>& values) {
    const uint32_t size = tiffTypeSize(type);
    // Three SHORTs need 6 bytes and go to a blob; two need 4 and stay inline. An empty list stays
    // inline as four zero bytes with count 0.
    if (size * values.size() > 4) {
        return entryAt(tag, type, static_cast<uint32_t>(values.size()), values);
    }
    std::vector<uint8_t> v;
    for (uint32_t value : values)
        appendValue(*this, v, size, value);
    v.resize(4, 0);
    const uint8_t raw[4] = {v[0], v[1], v[2], v[3]};
    return entryRaw(tag, type, static_cast<uint32_t>(values.size()), raw);
}

TiffBuilder& TiffBuilder::entryAt(uint16_t tag, uint16_t type, uint32_t count,
                                  const std::vector<uint32_t>& values) {
    std::vector<uint8_t> v;
    for (uint32_t value : values)
        appendValue(*this, v, tiffTypeSize(type), value);
    return entryOffset(tag, type, count, data(v));
}

uint32_t TiffBuilder::data(const std::vector<uint8_t>& bytes) {
    // The header is 8 bytes, so an even data_ size means an even file offset. With 3 bytes stored,
    // one pad byte is added and the next blob starts at 8 + 4 = 12. The pad goes in before a new
    // blob, never after the last one, so ifdPosition() and build() account for a final odd byte
    // themselves.
    if (data_.size() % 2)
        data_.push_back(0);
    const uint32_t at = static_cast<uint32_t>(8 + data_.size());
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return at;
}

uint32_t TiffBuilder::data16(const std::vector<uint32_t>& values) {
    std::vector<uint8_t> v;
    for (uint32_t value : values)
        put16(v, value);
    return data(v);
}

uint32_t TiffBuilder::data32(const std::vector<uint32_t>& values) {
    std::vector<uint8_t> v;
    for (uint32_t value : values)
        put32(v, value);
    return data(v);
}

TiffBuilder& TiffBuilder::trailing(const std::vector<uint8_t>& bytes) {
    trailing_.insert(trailing_.end(), bytes.begin(), bytes.end());
    return *this;
}

TiffBuilder& TiffBuilder::strips(const std::vector<std::vector<uint8_t>>& stripBytes,
                                 uint16_t offsetsType, uint16_t countsType) {
    std::vector<uint32_t> offsets, counts;
    for (const auto& s : stripBytes) {
        offsets.push_back(data(s));
        counts.push_back(static_cast<uint32_t>(s.size()));
    }
    // Comes after all strip blobs, so an offset or count list too long for its entry lands behind
    // the strip data. An empty strip gets count 0 and shares its offset with the blob that
    // follows.
    entryValues(tagStripOffsets, offsetsType, offsets);
    return entryValues(tagStripByteCounts, countsType, counts);
}

TiffBuilder& TiffBuilder::minimal(uint32_t width, uint32_t height, uint32_t stripBytes) {
    entry(tagImageWidth, SHORT, 1, width);
    entry(tagImageLength, SHORT, 1, height);
    return strips({std::vector<uint8_t>(stripBytes, 0x55)});
}

uint32_t TiffBuilder::ifdPosition() const {
    // Must agree with the padding in build(): 3 data bytes give 8 + 3 + 1 = 12. The result moves
    // when more data is added, so take it only after the last blob, including those entryValues
    // and entryAt create.
    return static_cast<uint32_t>(8 + data_.size() + data_.size() % 2);
}

std::vector<uint8_t> TiffBuilder::build() const {
    std::vector<uint8_t> out;
    if (mark_) {
        out.insert(out.end(), {mark_->first, mark_->second});
    } else if (order_ == BigEndian) {
        out.insert(out.end(), {'M', 'M'});
    } else {
        out.insert(out.end(), {'I', 'I'});
    }
    put16(out, version_);
    put32(out, ifdOffset_ ? *ifdOffset_ : ifdPosition());
    out.insert(out.end(), data_.begin(), data_.end());
    // Pads the directory to an even offset, matching what ifdPosition() has just put in the
    // header.
    if (out.size() % 2)
        out.push_back(0);
    // An override changes only this number; the entries written below stay the same.
    put16(out, entryCount_ ? *entryCount_ : static_cast<uint32_t>(entries_.size()));
    for (const Entry& e : entries_) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        // These four bytes were put in file order when the entry was added, so they are copied
        // unchanged.
        out.insert(out.end(), std::begin(e.valueOffset), std::end(e.valueOffset));
    }
    put32(out, nextIfd_);
    out.insert(out.end(), trailing_.begin(), trailing_.end());
    return out;
}

std::vector<uint8_t> grayStripsAfterIfd(uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                                        uint32_t bits, const std::vector<uint32_t>& offsets,
                                        const std::vector<uint32_t>& counts,
                                        const std::vector<uint8_t>& data, TiffByteOrder order) {
    // Builds the file without its strip data for an assumed data start. It is called twice: first
    // with 0 to measure the length, then with that length as the real base.
    auto make = [&](uint32_t base) {
        TiffBuilder b(order);
        b.entry(tagImageWidth, LONG, 1, width);
        b.entry(tagImageLength, LONG, 1, height);
        b.entry(tagBitsPerSample, SHORT, 1, bits);
        b.entry(tagPhotometric, SHORT, 1, 1);
        b.entry(tagRowsPerStrip, LONG, 1, rowsPerStrip);
        std::vector<uint32_t> at;
        for (uint32_t offset : offsets)
            at.push_back(base + offset);
        // Always LONG, so the list's size depends on the number of strips and not on how large the
        // offsets are; the measured length relies on that.
        b.entryValues(tagStripOffsets, LONG, at);
        b.entryValues(tagStripByteCounts, LONG, counts);
        return b;
    };
    // The offsets' values do not change the layout: the file without data ends where it starts.
    const auto base = static_cast<uint32_t>(make(0).build().size());
    // With two strips, the offset and count lists are 8-byte blobs and there are 7 entries, so
    // base is 8 + 16 + 2 + 7 × 12 + 4 = 114; offsets {0, 4} become 114 and 118.
    TiffBuilder b = make(base);
    b.trailing(data);
    return b.build();
}

} // namespace qvtest
