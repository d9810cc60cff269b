// Compiled as the extended floors are (QUORVANE_EXTENDED): the codec rows, StripStream and
// ExtendedSource named here are the extended build's.
#include "extended_reading.h"

#include "codecs/ccitt_fax.h"
#include "codecs/fill_order.h"
#include "codecs/strip_codecs.h"
#include "fileio/file_object.h"
#include "frame/extended_import.h"
#include "tiff/extended_image_info.h"
#include "tiff/tiff_image_info.h"

#include <algorithm>
#include <memory>

#if !defined(QUORVANE_EXTENDED)
#error "extended_reading.cpp reads with the extended build's codecs: compile it as they are"
#endif

namespace qvcli::extendedimport {

namespace {

namespace X = ExtendedImageInfo;

constexpr int16_t compressionStored = 1;
constexpr int16_t compressionGroup3 = 3;
constexpr int16_t compressionGroup4 = 4;
// A chunk's bytes come in pieces of this size, its rows are decoded into a window of about
// this size (at least one row), reused, as the strip check does.
constexpr int64_t pieceBytes = int64_t{256} << 10;
constexpr int64_t windowBytes = int64_t{1} << 20;
constexpr int32_t bandRows = 16;

bool isFax(int16_t compression) {
    return compression == compressionGroup3 || compression == compressionGroup4;
}

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The block's chunks as the extended import lays them out (ExtendedSource::open checks the
// same values first: the check runs only where it accepts them).
struct Chunks {
    int32_t width = 0, height = 0;
    int32_t chunkWidth = 0, chunkLength = 0;
    int32_t across = 0, down = 0, planes = 1;
    int64_t chunkRowBytes = 0;
    bool tiled = false;
    bool lowestBitFirst = false;
    int16_t compression = compressionStored;
    uint32_t t4Options = 0;
};

Chunks chunksOf(const uint8_t* info) {
    Chunks k;
    k.width = X::Width::get(info);
    k.height = X::Height::get(info);
    const int32_t samples = X::SamplesPerPixel::get(info);
    const bool separate = X::PlanarConfig::get(info) == X::planarSeparate;
    k.planes = separate ? samples : 1;
    k.tiled = X::TileWidth::get(info) != 0 || X::TileLength::get(info) != 0;
    k.chunkWidth = k.tiled ? X::TileWidth::get(info) : k.width;
    k.chunkLength = k.tiled ? X::TileLength::get(info) : X::RowsPerStrip::get(info);
    k.across = static_cast<int32_t>(ceilDiv(k.width, k.chunkWidth));
    k.down = static_cast<int32_t>(ceilDiv(k.height, k.chunkLength));
    k.chunkRowBytes =
        ceilDiv(int64_t{k.chunkWidth} * (separate ? 1 : samples) * X::BitsPerSample::get(info), 8);
    k.lowestBitFirst = X::FillOrder::get(info) == X::fillOrderLowestBitFirst;
    k.compression = X::Compression::get(info);
    k.t4Options = X::T4Options::get(info);
    return k;
}

// What the decoder of a chunk delivered, as the strip check counts it.
struct Delivered {
    int64_t bytes = 0;
    bool refused = false;
    bool exhausted = false;
    bool unread = false; // a read failed on the way
};

// Decoding buffers, reused from chunk to chunk.
struct Scratch {
    std::vector<uint8_t> piece, window;
    std::vector<int32_t> faxScratch;
    std::unique_ptr<StripStream> stream = std::make_unique<StripStream>();
    // A costly decoder's chunk decoded whole: its bytes and rows.
    std::vector<uint8_t> read, rows;
};

// A costly decoder's whole-chunk form is markedly faster than its resumable one: a chunk goes
// through it first, as the strip check does, and counts as whole where the decoder answers so
// and its last byte is set (the decoder leaves what it does not reach zero). False for one it may
// have left short: the resumable form then says how far it got.
bool decodesWhole(const Chunks& k, const StripCodec& codec, FileObject& file, uint64_t offset,
                  int64_t length, int32_t rows, Scratch& s) {
    const int64_t rowsBytes = int64_t{rows} * k.chunkRowBytes;
    s.read.resize(static_cast<std::size_t>(std::max<int64_t>(length, 1)));
    s.rows.resize(static_cast<std::size_t>(std::max<int64_t>(rowsBytes, 1)));
    uint32_t got = 0;
    if (length > 0 &&
        (file.seek(static_cast<int64_t>(offset), FileObject::seekFromStart) < 0 ||
         file.read(s.read.data(), static_cast<uint32_t>(length), &got) < 0 || got < length))
        return false;
    if (k.lowestBitFirst)
        reverseBitOrder(s.read.data(), length);
    return codec.decode(s.read.data(), static_cast<int32_t>(length), s.rows.data(), rowsBytes,
                        rowsBytes, rows, k.chunkWidth) &&
           (rowsBytes == 0 || s.rows[static_cast<std::size_t>(rowsBytes - 1)] != 0);
}

// length bytes at offset through the codec's resumable form (fax in the block's coding), bits
// reversed first for FillOrder 2 as the import does, a window of whole rows at a time.
Delivered decodeChunk(const Chunks& k, const StripCodec& codec, FileObject& file, uint64_t offset,
                      int64_t length, int32_t rows, Scratch& s) {
    Delivered d;
    StripStream& stream = *s.stream;
    if (isFax(k.compression))
        setStripStreamFaxScratch(stream, s.faxScratch.data(),
                                 static_cast<int64_t>(s.faxScratch.size()));
    startStripStream(stream, codec, int64_t{rows} * k.chunkRowBytes, rows, k.chunkWidth);
    if (isFax(k.compression))
        setStripStreamFaxCoding(
            stream, faxCodingOf(static_cast<uint16_t>(k.compression), k.t4Options, false));
    int64_t left = length;
    auto feed = [&] {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(s.piece.size()));
        uint32_t got = 0;
        if (n > 0 && file.read(s.piece.data(), static_cast<uint32_t>(n), &got) < 0)
            return false;
        left -= n;
        if (k.lowestBitFirst)
            reverseBitOrder(s.piece.data(), n);
        feedStripStream(stream, s.piece.data(), n, left == 0);
        return true;
    };
    if ((length > 0 && file.seek(static_cast<int64_t>(offset), FileObject::seekFromStart) < 0) ||
        !feed())
        return {0, true, false, true};
    const auto window = static_cast<int64_t>(s.window.size());
    for (;;) {
        const StreamStep step = decodeStripStreamStep(stream, s.window.data(), window);
        d.bytes += step.written;
        if (step.status == StreamStatus::needInput) {
            if (!feed()) {
                d.refused = d.unread = true;
                return d;
            }
        } else if (step.status != StreamStatus::windowFull || step.written == 0) {
            d.refused = step.status == StreamStatus::refused;
            d.exhausted = stripStreamInputTaken(stream);
            return d;
        }
    }
}

} // namespace

RefusalReason readImageThrough(std::vector<uint8_t>& block, FileObject& file) {
    RefusalReason why;
    char* bytes = reinterpret_cast<char*>(block.data());
    ExtendedSource source(&bytes, file, &why);
    if (!source.open())
        return why;
    const int32_t width = X::Width::get(block.data());
    const int32_t height = X::Height::get(block.data());
    const int32_t stride = 4 * std::max<int32_t>(width, 1);
    std::vector<uint8_t> band(static_cast<std::size_t>(stride) * bandRows);
    int32_t count = 0;
    for (int32_t done = 0; done < height; done += count)
        if (!source.next(bandRows, band.data(), stride, count) || count < 1)
            break;
    return why;
}

bool checkChunks(std::vector<uint8_t>& block, FileObject& file, CheckScope scope, StripCheck& c,
                 RefusalReason& refusal) {
    const uint8_t* info = block.data();
    const Chunks k = chunksOf(info);
    const StripCodec* codec = k.compression == compressionStored
                                  ? nullptr
                                  : stripCodecOf(static_cast<uint16_t>(k.compression));
    // A costly decoder's chunks are checked only when asked: beside a conversion to PNG their
    // check measured 12 to 15 % (8-bit gray Deflate strips or tiles) and 35 to 38 % (RGB in
    // planes, whose chunks often end in zero bytes and are decoded twice), over the tenth a
    // warning may cost.
    const bool costly = codec && codec->costlyDecode;
    if (scope != CheckScope::all && costly)
        return false;
    c.extendedBlock = true;
    c.tiled = k.tiled;
    c.planes = k.planes;
    c.strips = X::ChunkCount::get(info);
    {
        // The import's own checks of the block come first: where they refuse, no chunk is read.
        char* bytes = reinterpret_cast<char*>(block.data());
        ExtendedSource source(&bytes, file, &refusal);
        if (!source.open() || k.width < 1 || k.height < 1)
            return true;
    }
    if (k.compression != compressionStored && !codec)
        return true;
    Scratch s;
    const int64_t rowLength = k.chunkRowBytes;
    const int64_t largestRows = k.tiled ? k.chunkLength : std::min(k.chunkLength, k.height);
    s.window.resize(static_cast<std::size_t>(
        std::clamp<int64_t>(windowBytes / rowLength, 1, largestRows) * rowLength));
    s.piece.resize(static_cast<std::size_t>(pieceBytes));
    if (isFax(k.compression))
        s.faxScratch.resize(static_cast<std::size_t>(faxScratchEntries(k.chunkWidth)));
    const auto fileSize = static_cast<uint64_t>(c.fileSize);
    const int64_t perPlane = int64_t{k.across} * k.down;
    for (int32_t p = 0; p < k.planes; ++p)
        for (int32_t down = 0; down < k.down; ++down)
            for (int32_t across = 0; across < k.across; ++across) {
                const int64_t chunk = p * perPlane + int64_t{down} * k.across + across;
                StripDamage d;
                d.strip = static_cast<int32_t>(chunk);
                d.plane = p;
                d.firstRow = down * k.chunkLength;
                d.rows = std::min(k.chunkLength, k.height - d.firstRow);
                if (k.tiled) {
                    d.firstColumn = across * k.chunkWidth;
                    d.columns = std::min(k.chunkWidth, k.width - d.firstColumn);
                }
                const uint64_t offset = X::chunkOffset(info, chunk);
                const uint64_t count = X::chunkByteCount(info, chunk);
                d.offset = static_cast<int64_t>(std::min<uint64_t>(offset, INT64_MAX));
                d.byteCount = static_cast<int64_t>(std::min<uint64_t>(count, INT64_MAX));
                // A tile decodes all its rows; only those inside the image count.
                const int32_t decoded = k.tiled ? k.chunkLength : d.rows;
                // As the import reads it: never past the file's end, nor more than its decoder
                // can use.
                const uint64_t inFile = offset >= fileSize ? 0 : std::min(count, fileSize - offset);
                const auto bound = static_cast<uint64_t>(
                    chunkReadBound(k.compression, codec, k.chunkRowBytes, decoded, k.chunkWidth));
                const auto length = static_cast<int64_t>(std::min(inFile, bound));
                const bool cutByFile = inFile < std::min(count, bound);
                Delivered got;
                if (costly && int64_t{decoded} * rowLength <= chunkBandBudget &&
                    decodesWhole(k, *codec, file, offset, length, decoded, s))
                    continue;
                if (codec)
                    got = decodeChunk(k, *codec, file, offset, length, decoded, s);
                else
                    got.bytes = length; // stored rows: what the file holds of them
                int64_t whole = got.bytes / rowLength;
                // Modified Huffman delivers the row it refused with its runs so far (the fax
                // decoder only whole rows).
                if (got.refused && codec && codec->rowWindows && !isFax(k.compression) && whole > 0)
                    --whole;
                if (whole >= d.rows)
                    continue;
                d.incompleteFrom = d.firstRow + static_cast<int32_t>(whole);
                d.fault = cutByFile                       ? StripFault::pastEnd
                          : got.refused && !got.exhausted ? StripFault::corrupt
                                                          : StripFault::endsEarly;
                c.damage.push_back(d);
            }
    return true;
}

} // namespace qvcli::extendedimport
