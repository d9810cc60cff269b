/*
 * Counts the directories of a TIFF file by following their offsets from the header to the closing
 * 0, reading just the entry count and the next offset of each. The reader's size and byte order
 * must be set before offsets are read through it. An unsuitable header leaves the count unknown,
 * while a later fault keeps the pages counted so far and says what ended the chain.
 */
#include "page_count.h"

#include <fstream>
#include <set>

namespace qvcli {

namespace {

struct Reader {
    std::ifstream in;
    uint64_t size = 0;
    bool bigEndian = false;

    // False when the bytes are not all there.
    bool read(uint64_t at, unsigned char* out, std::size_t n) {
        // Testing at first keeps size - at from wrapping, and at + n is never formed.
        if (at > size || n > size - at)
            return false;
        in.seekg(std::streamoff(at));
        return bool(in.read(reinterpret_cast<char*>(out), std::streamsize(n)));
    }
    uint32_t value(const unsigned char* p, std::size_t n) const {
        uint32_t v = 0;
        // Takes the least significant byte first: big-endian 00 2A reads 2A, then 00, giving 42.
        for (std::size_t i = 0; i < n; ++i)
            v |= uint32_t(p[bigEndian ? n - 1 - i : i]) << (8 * i);
        return v;
    }
};

} // namespace

PageCount countPages(const std::filesystem::path& path) {
    PageCount count;
    Reader r;
    std::error_code ec;
    r.size = std::filesystem::file_size(path, ec);
    if (ec)
        return count;
    r.in.open(path, std::ios::binary);
    unsigned char header[8];
    if (!r.in || !r.read(0, header, 8) || header[0] != header[1] ||
        (header[0] != 'I' && header[0] != 'M'))
        return count;
    r.bigEndian = header[0] == 'M';
    if (r.value(header + 2, 2) != 42)
        return count; // BigTIFF and others: not counted
    count.known = true;
    std::set<uint32_t> seen;
    for (uint32_t offset = r.value(header + 4, 4); offset != 0;) {
        if (count.pages == maxPages) {
            count.brokenBy = "counting stopped at " + std::to_string(maxPages);
            break;
        }
        if (!seen.insert(offset).second) {
            count.brokenBy = "a directory offset that loops back";
            break;
        }
        unsigned char two[2];
        if (!r.read(offset, two, 2)) {
            count.brokenBy = "a directory offset past the end of the file";
            break;
        }
        const uint64_t entries = r.value(two, 2);
        unsigned char next[4];
        // The next offset follows the 2-byte count and 12-byte entries: 3 entries at offset 8 put
        // it at 46. The sum is 64-bit, as a 32-bit one could wrap.
        if (!r.read(uint64_t(offset) + 2 + 12 * entries, next, 4)) {
            count.brokenBy = "a directory cut short by the end of the file";
            break;
        }
        ++count.pages;
        offset = r.value(next, 4);
    }
    return count;
}

} // namespace qvcli
