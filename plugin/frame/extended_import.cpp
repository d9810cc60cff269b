#include "frame/extended_import.h"

#include "codecs/ccitt_fax.h"
#include "codecs/fill_order.h"
#include "codecs/predictor.h"
#include "codecs/predictor16.h"
#include "codecs/strip_codecs.h"
#include "fileio/file_object.h"
#include "frame/extended_rows.h"
#include "frame/row_converter.h"
#include "frame/strip_source.h"
#include "support/test_seams.h"
#include "tiff/extended_image_info.h"
#include "tiff/tiff_image_info.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace X = ExtendedImageInfo;

namespace {

constexpr int16_t compressionStored = 1;
constexpr int16_t compressionGroup3 = 3;
constexpr int16_t compressionGroup4 = 4;
constexpr int32_t maxPlanes = 16;
constexpr int64_t largestPiece = int64_t{256} << 10;
constexpr int64_t smallestPiece = int64_t{4} << 10;
constexpr int32_t streamedBand = 16; // rows of each chunk decoded at a time when streaming

const uint8_t* infoOf(MemoryHandle handle) {
    return reinterpret_cast<const uint8_t*>(blockBytes(handle));
}

bool isFax(int16_t compression) {
    return compression == compressionGroup3 || compression == compressionGroup4;
}

FaxCoding faxCodingOf(const ExtendedGeometry& g) {
    // Bits are reversed before decoding, for every compression alike.
    return FaxCoding{g.compression == compressionGroup4         ? FaxScheme::group4
                     : (g.t4Options & X::t4TwoDimensional) != 0 ? FaxScheme::group3TwoD
                                                                : FaxScheme::group3OneD,
                     false};
}

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

int64_t faxStateBytes(int32_t width) {
    const int64_t head = ceilDiv(int64_t{sizeof(FaxStream)}, 8) * 8;
    return head + faxScratchEntries(width) * int64_t{sizeof(int32_t)};
}

// Undoes horizontal prediction on count rows of chunk rows, whatever thread decodes them.
void undoChunkPrediction(const ExtendedGeometry& g, uint8_t* rows, int32_t count) {
    if (g.predictor != TiffImageInfo::predictorHorizontal)
        return;
    const int32_t samples = g.planes > 1 ? 1 : g.samples;
    if (g.bits == 8)
        (void)undoHorizontalPrediction(rows, int64_t{count} * g.chunkRowBytes, samples,
                                       g.chunkWidth, count);
    else
        undoHorizontalPrediction16(rows, g.chunkRowBytes, count, g.chunkWidth, samples,
                                   g.bigEndian);
}

// Converts count rows of one plane as the serial source does; info: the block's values (the
// host's block or a copy of its header), palette: its colour map.
bool convertOnePlane(const ExtendedGeometry& g, const uint8_t* info, const uint8_t* palette,
                     uint8_t* rows, uint8_t* dst, int32_t stride, int32_t count) {
    if (g.standardRows) {
        convertRows(info, rows, dst, stride, count);
        return true;
    }
    return convertFormatRows(extendedRowFormat(info, palette), rows,
                             int64_t{count} * g.imageRowBytes, dst, stride, count);
}

} // namespace

int64_t chunkReadBound(int16_t compression, const StripCodec* codec, int64_t chunkRowBytes,
                       int32_t rows, int32_t chunkWidth) {
    // A fax row of w pixels costs at most about 2 bytes a pixel (a run of 1 in horizontal
    // mode), beside an EOL and fill bits: a bound far above any real strip, and finite.
    if (isFax(compression))
        return int64_t{rows} * (4 * int64_t{chunkWidth} + 16) + 64;
    if (!codec)
        return int64_t{rows} * chunkRowBytes;
    return codec->readBound(chunkRowBytes, rows, chunkWidth);
}

RowFormat extendedRowFormat(const uint8_t* info, const uint8_t* palette) {
    RowFormat f;
    f.width = X::Width::get(info);
    f.bitsPerSample = X::BitsPerSample::get(info);
    f.samplesPerPixel = X::SamplesPerPixel::get(info);
    const int32_t colours = X::ColorSamples::get(info);
    const int16_t photometric = X::Photometric::get(info);
    // The layouts of the standard subset keep their meaning: three or four samples are RGB
    // whatever the photometric value, one is gray unless it is palette.
    f.photometric = colours == 3   ? int16_t{2}
                    : colours == 4 ? X::photometricCmyk
                    : photometric == TiffImageInfo::photometricWhiteIsZero ||
                            photometric == TiffImageInfo::photometricPalette
                        ? photometric
                        : TiffImageInfo::photometricBlackIsZero;
    const int16_t kind = X::AlphaKind::get(info);
    // An unspecified fourth sample of RGB is alpha, as in the standard 4 x 8 layout.
    f.alpha = kind == 1                                             ? AlphaKind::associated
              : kind == 2                                           ? AlphaKind::unassociated
              : kind == 0 && colours == 3 && f.samplesPerPixel == 4 ? AlphaKind::associated
                                                                    : AlphaKind::none;
    f.skippedSamples = f.samplesPerPixel - colours - (f.alpha == AlphaKind::none ? 0 : 1);
    f.bigEndian = X::ByteOrder::get(info) == TiffImageInfo::byteOrderMotorola;
    f.palette = palette;
    f.paletteEntries = 256;
    return f;
}

bool ExtendedSource::open() {
    const uint8_t* info = infoOf(handle);
    if (!info || !X::hasMark(info))
        return false;
    g.width = X::Width::get(info);
    g.height = X::Height::get(info);
    g.bits = X::BitsPerSample::get(info);
    g.samples = X::SamplesPerPixel::get(info);
    g.compression = X::Compression::get(info);
    g.predictor = X::Predictor::get(info);
    g.t4Options = X::T4Options::get(info);
    g.lowestBitFirst = X::FillOrder::get(info) == X::fillOrderLowestBitFirst;
    const bool separate = X::PlanarConfig::get(info) == X::planarSeparate;
    g.bigEndian = X::ByteOrder::get(info) == TiffImageInfo::byteOrderMotorola;
    if (g.width < 0 || g.height < 0 || g.samples < 1 || g.samples > maxPlanes)
        return false;
    if (g.bits != 1 && g.bits != 2 && g.bits != 4 && g.bits != 8 && g.bits != 16)
        return false;
    g.planes = separate ? g.samples : 1;
    const int32_t tileWidth = X::TileWidth::get(info), tileLength = X::TileLength::get(info);
    g.tiled = tileWidth != 0 || tileLength != 0;
    if (g.tiled) {
        if (tileWidth < 1 || tileLength < 1 || tileWidth > 32768 || tileLength > 32768)
            return false;
        g.chunkWidth = tileWidth;
        g.chunkLength = tileLength;
    } else {
        g.chunkWidth = g.width;
        g.chunkLength = X::RowsPerStrip::get(info);
    }
    std::memcpy(palette, info + X::colorMapOffset, sizeof palette);
    fileSize = static_cast<int64_t>(file.fileSize() > uint64_t{INT64_MAX} ? uint64_t{INT64_MAX}
                                                                          : file.fileSize());
    if (g.width == 0 || g.height == 0)
        return true; // no rows to read
    if (g.chunkLength < 1 || g.chunkWidth < 1)
        return false;
    g.across = static_cast<int32_t>(ceilDiv(g.width, g.chunkWidth));
    g.down = static_cast<int32_t>(ceilDiv(g.height, g.chunkLength));
    const int64_t perPlane = int64_t{g.across} * g.down;
    if (X::ChunksPerPlane::get(info) != perPlane || X::ChunkCount::get(info) != perPlane * g.planes)
        return false;
    const int64_t chunkSamples = separate ? 1 : g.samples;
    const int64_t chunkBits = int64_t{g.chunkWidth} * chunkSamples * g.bits;
    g.chunkRowBytes = ceilDiv(chunkBits, 8);
    g.imageRowBytes = ceilDiv(int64_t{g.width} * chunkSamples * g.bits, 8);
    // Tiles side by side in a row must start on a byte (TIFF asks widths of 16 pixels).
    if (g.across > 1 && chunkBits % 8 != 0)
        return refuse(RefusalKind::tileRowUnaligned, static_cast<uint32_t>(g.chunkWidth),
                      static_cast<uint32_t>(chunkSamples * g.bits));
    if (X::RowBytes::get(info) != g.imageRowBytes)
        return false;

    if (g.compression != compressionStored && !isFax(g.compression)) {
        g.codec = stripCodecOf(static_cast<uint16_t>(g.compression));
        if (!g.codec || !g.codec->startStream)
            return false;
    }
    if (isFax(g.compression) && (g.bits != 1 || g.samples != 1))
        return false;
    if (g.predictor == TiffImageInfo::predictorHorizontal) {
        if (g.bits != 8 && g.bits != 16)
            return refuse(RefusalKind::predictionNotUndoable, static_cast<uint32_t>(g.predictor),
                          static_cast<uint32_t>(g.bits));
    } else if (g.predictor != TiffImageInfo::predictorNone) {
        return false;
    }
    // The standard layouts in one plane keep the standard converter (the same rules, its fast
    // paths); CMYK is not one of them.
    g.standardRows =
        g.planes == 1 && X::ColorSamples::get(info) != 4 &&
        TiffImageInfo::layoutOf(g.samples, g.bits) != TiffImageInfo::Layout::unsupported;
    if (g.bits == 1) {
        // The standard converter's 1-bit layouts, one plane only.
        if (!g.standardRows)
            return refuse(RefusalKind::bitLayoutUnsupported, static_cast<uint32_t>(g.samples), 1,
                          static_cast<uint32_t>(g.planes));
    } else if (!rowFormatSupported(extendedRowFormat(info, palette))) {
        return false;
    }

    // How the row of chunks is decoded: each chunk whole, one after another, where the row's
    // rows and the largest chunk fit; else a band of each chunk at a time, each through a
    // resumable decoder of its own, its bytes read in pieces.
    const bool compressed = g.codec || isFax(g.compression);
    const int64_t stateBytes = isFax(g.compression) ? faxStateBytes(g.chunkWidth)
                               : g.codec            ? int64_t{sizeof(StripStream)}
                                                    : 0;
    const int64_t wholeBand = int64_t{g.planes} * g.chunkLength * g.imageRowBytes;
    const int64_t wholeWindow = int64_t{g.chunkLength} * g.chunkRowBytes;
    const int64_t wholeRead = compressed ? largestChunkRead() : 0;
    const int64_t scratchBytes =
        isFax(g.compression) ? faxScratchEntries(g.chunkWidth) * int64_t{sizeof(int32_t)} : 0;
    int64_t wholeLimit = chunkBandBudget;
    int64_t asked = -1;
    // A test may decode small rows of chunks a band at a time.
    if (seams::shouldFail(seamStreamedStrip, static_cast<uint64_t>(wholeLimit), &asked) &&
        asked >= 0)
        wholeLimit = asked;
    int64_t laneCount = 1;
    if (wholeBand + wholeWindow + wholeRead + scratchBytes <= wholeLimit) {
        wholeChunks = true;
        bandHeight = g.chunkLength;
        // Stored rows are read in pieces no larger than the largest chunk the file holds.
        readPiece =
            compressed ? 0 : std::max<int64_t>(1, std::min(largestPiece, largestChunkRead()));
        if (compressed) {
            wholeInput =
                heap::makeBuffer(static_cast<uint64_t>(std::max<int64_t>(wholeRead, 1)), false);
            if (scratchBytes > 0)
                faxScratch = heap::makeBuffer(static_cast<uint64_t>(scratchBytes), false);
            if (!wholeInput || (scratchBytes > 0 && !faxScratch))
                return false;
        }
    } else {
        bandHeight = std::min(streamedBand, g.chunkLength);
        // Rows of many wide samples take fewer rows a band, so that the lanes keep room.
        while (bandHeight > 1 &&
               (int64_t{g.planes} * g.imageRowBytes + g.chunkRowBytes) * bandHeight >
                   chunkBandBudget / 2)
            bandHeight /= 2;
        laneCount = int64_t{g.across} * g.planes;
        const int64_t rest = chunkBandBudget - int64_t{g.planes} * bandHeight * g.imageRowBytes -
                             int64_t{bandHeight} * g.chunkRowBytes;
        readPiece = std::min(largestPiece, rest / laneCount - stateBytes);
        if (readPiece < smallestPiece) // more chunks across than the budget can decode at once
            return refuse(RefusalKind::chunksAcrossTooMany, static_cast<uint32_t>(g.across), 0,
                          static_cast<uint32_t>(g.planes));
    }
    if (readPiece > 0 && !lanes.make(static_cast<std::size_t>(laneCount)))
        return false;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        ChunkLane& lane = lanes[i];
        lane.input = heap::makeBuffer(static_cast<uint64_t>(readPiece), false);
        if (!lane.input)
            return false;
        if (stateBytes > 0) {
            lane.state = heap::makeBuffer(static_cast<uint64_t>(stateBytes), false);
            if (!lane.state)
                return false;
        }
    }
    band = heap::makeBuffer(static_cast<uint64_t>(int64_t{g.planes} * bandHeight * g.imageRowBytes),
                            true);
    window = heap::makeBuffer(static_cast<uint64_t>(int64_t{bandHeight} * g.chunkRowBytes), false);
    if (!band || !window)
        return false;
    bandRows = band.data();
    if (wholeChunks && compressed && helperLease) {
        planHelpers(scratchBytes);
        // A count of threads starts them all from the first chunk; by measure, the first row
        // of chunks is timed serially and decides (fillBand).
        if (plan.maxHelpers > 0 && !plan.byMeasure)
            startWindow(0, plan.maxHelpers, 0, 0);
    }
    return true;
}

void ExtendedSource::planHelpers(int64_t scratchBytes) {
    const int32_t setting = helpers::threadSetting();
    if (setting == 1 || (g.codec && !g.codec->helpers))
        return;
    const int64_t chunks = int64_t{g.across} * g.down * g.planes;
    // A chunk of whole image rows in one plane may be converted on the helper too, a band of
    // rows at a time from its first, each band's success beside them.
    const bool convert =
        helpersConvert && g.planes == 1 && g.across == 1 && g.chunkRowBytes == g.imageRowBytes;
    const int64_t bands = ceilDiv(g.chunkLength, convertedBandRows);
    const int64_t convertedBytes = convert ? int64_t{g.chunkLength} * 4 * g.width : 0;
    const int64_t extraBytes = scratchBytes + (convert ? convertedBytes + bands : 0);
    // Every slot holds a chunk's read, its rows, the fax decoder's scratch and the converted
    // rows; beside them the band and the chunk table's copy.
    const int64_t slotBytes = wholeInput.length + window.length + extraBytes;
    const int64_t slotBudget =
        windowBudgetBytes - band.length - chunks * int64_t{sizeof(ChunkEntry)};
    const int64_t wanted =
        windowHelpers(setting, chunks, helperLease->threads(),
                      int64_t{g.planes} * g.imageRowBytes * g.height, slotBytes, slotBudget);
    // By measure the first row of chunks is serial: helpers only for the rows after it.
    if (wanted < 1 || (setting == helpers::threadsByMeasure && g.down < 2))
        return;
    plan.maxHelpers = static_cast<int32_t>(wanted);
    plan.byMeasure = setting == helpers::threadsByMeasure;
    plan.scratchBytes = scratchBytes;
    plan.convertedBytes = convertedBytes;
    plan.extraBytes = extraBytes;
}

void ExtendedSource::startWindow(int32_t firstIndex, int32_t helperCount, int64_t decodeNs,
                                 int64_t callerNs) {
    const int64_t chunks = int64_t{g.across} * g.down * g.planes;
    if (!entries.make(static_cast<std::size_t>(chunks)))
        return;
    // In the order fillBand takes them: by rows of chunks, then planes, then across.
    const int64_t perPlane = int64_t{g.across} * g.down;
    std::size_t i = 0;
    for (int32_t down = 0; down < g.down; ++down) {
        const int32_t rows =
            g.tiled ? g.chunkLength : std::min(g.chunkLength, g.height - down * g.chunkLength);
        for (int32_t p = 0; p < g.planes; ++p)
            for (int32_t t = 0; t < g.across; ++t, ++i)
                entries[i].count =
                    chunkRead(p * perPlane + int64_t{down} * g.across + t, rows, entries[i].offset);
    }
    // Helpers convert from a copy of the block's values: the host's block may move.
    std::memcpy(infoCopy, infoOf(handle), sizeof infoCopy);
    work.emplace(file, g, &entries[0], infoCopy, palette, plan.scratchBytes, plan.convertedBytes);
    chunkWindow.emplace(*work);
    if (!chunkWindow->start(wholeInput, window, plan.extraBytes, static_cast<int32_t>(chunks),
                            *helperLease, plan.maxHelpers,
                            WindowStart{firstIndex, helperCount, decodeNs, callerNs})) {
        chunkWindow.reset(); // serial
        work.reset();
        entries.clear();
    }
}

void ExtendedSource::measureHelpers() {
    if (chunkRow == 0) {
        plan.firstTurn = StripClock::now();
        return;
    }
    if (chunkRow != 1)
        return;
    // Helpers pay only where reading and decoding are the larger part of a row of chunks'
    // turn: as many as keep them ahead of the rest (the window adds more as it measures).
    const int64_t workNs = plan.firstWorkNs;
    const int64_t callerNs = std::max<int64_t>(nanosecondsSince(plan.firstTurn) - workNs, 1);
    plan.byMeasure = false; // decided
    if (workNs <= callerNs)
        return;
    const int32_t perRow = g.planes * g.across;
    const auto start = static_cast<int32_t>(
        std::max<double>(1, std::min<double>(helpersKeepingAhead(double(workNs), double(callerNs)),
                                             plan.maxHelpers)));
    startWindow(perRow, start, std::max<int64_t>(workNs / perRow, 1),
                std::max<int64_t>(callerNs / perRow, 1));
}

int32_t ExtendedSource::ChunkWork::read(int32_t index, uint8_t* buffer, int64_t length,
                                        void (*started)(void*), void* context) const {
    const ChunkEntry& entry = entries[index];
    const int64_t count = std::min(entry.count, length);
    uint32_t delivered = 0;
    if (count > 0 && file.readAt(static_cast<int64_t>(entry.offset), buffer,
                                 static_cast<uint32_t>(count), &delivered, started, context) < 0)
        return -1;
    const int64_t got = std::min<int64_t>(delivered, count);
    if (g.lowestBitFirst)
        reverseBitOrder(buffer, got);
    return static_cast<int32_t>(got);
}

int32_t ExtendedSource::ChunkWork::rows(int32_t index) const {
    if (g.tiled)
        return g.chunkLength;
    const int32_t down = index / (g.planes * g.across);
    return std::min(g.chunkLength, g.height - down * g.chunkLength);
}

bool ExtendedSource::ChunkWork::decode(const uint8_t* src, int32_t srcLen, uint8_t* strip,
                                       int64_t stripLength, int32_t rows, uint8_t* extra) const {
    const int64_t target = std::min(int64_t{rows} * g.chunkRowBytes, stripLength);
    if (g.codec) {
        // As serially: what the decoder does not reach is zero, whatever it answers.
        (void)g.codec->decode(src, srcLen, strip, target, target, rows, g.chunkWidth);
    } else {
        const int32_t done =
            decodeFax(src, srcLen, strip, target, rows, g.chunkWidth, faxCodingOf(g),
                      reinterpret_cast<int32_t*>(extra), faxScratchEntries(g.chunkWidth));
        const int64_t kept = done < 0 ? 0 : int64_t{done} * g.chunkRowBytes;
        std::memset(strip + kept, 0, static_cast<std::size_t>(target - kept));
    }
    // Every row of the chunk: rows past the image are never shown, and each row's own.
    undoChunkPrediction(g, strip, rows);
    if (convertedBytes == 0)
        return true;
    // Band by band from the chunk's first row, as next() hands them out; a band that does not
    // convert is left to the caller, which then fails where the serial source does.
    uint8_t* const converted = extra + scratchBytes;
    const int64_t pixelRowBytes = 4 * int64_t{g.width};
    for (int32_t row = 0, band = 0; row < rows; row += convertedBandRows, ++band) {
        const bool done = convertOnePlane(
            g, info, palette, strip + row * g.chunkRowBytes, converted + row * pixelRowBytes,
            static_cast<int32_t>(pixelRowBytes), std::min(convertedBandRows, rows - row));
        converted[convertedBytes + band] = static_cast<uint8_t>(done);
    }
    return true;
}

bool ExtendedSource::refuse(RefusalKind kind, uint32_t value, uint32_t other, uint32_t count) {
    if (why) {
        *why = RefusalReason{};
        why->kind = kind;
        why->value = value;
        why->other = other;
        why->count = count;
        why->size = static_cast<uint64_t>(fileSize);
    }
    return false;
}

bool ExtendedSource::feedLane(ChunkLane& lane) {
    const int64_t n = std::min(lane.input.length, lane.left);
    uint32_t delivered = 0;
    if (n > 0) {
        if (file.seek(static_cast<int64_t>(lane.offset), FileObject::seekFromStart) < 0 ||
            file.read(lane.input.data(), static_cast<uint32_t>(n), &delivered) < 0)
            return false;
        if (delivered > n)
            delivered = static_cast<uint32_t>(n);
    }
    lane.offset += delivered;
    // A short read ends the chunk there: what it lacks reads as missing.
    lane.left = delivered < n ? 0 : lane.left - n;
    if (g.lowestBitFirst)
        reverseBitOrder(lane.input.data(), delivered);
    const bool last = lane.left == 0;
    if (isFax(g.compression))
        feedFax(*std::launder(reinterpret_cast<FaxStream*>(lane.state.data())), lane.input.data(),
                delivered, last);
    else
        feedStripStream(*std::launder(reinterpret_cast<StripStream*>(lane.state.data())),
                        lane.input.data(), delivered, last);
    return true;
}

int64_t ExtendedSource::chunkRead(int64_t chunk, int32_t rows, uint64_t& offset) const {
    const uint8_t* info = infoOf(handle);
    offset = X::chunkOffset(info, chunk);
    uint64_t count = X::chunkByteCount(info, chunk);
    // Never past the file's end, nor more than the decoder can use.
    const auto size = static_cast<uint64_t>(fileSize);
    count = offset >= size ? 0 : std::min(count, size - offset);
    const int64_t bound =
        chunkReadBound(g.compression, g.codec, g.chunkRowBytes, rows, g.chunkWidth);
    return static_cast<int64_t>(std::min(count, static_cast<uint64_t>(bound)));
}

int64_t ExtendedSource::largestChunkRead() const {
    int64_t largest = 0;
    const int64_t chunks = int64_t{g.across} * g.down * g.planes;
    for (int64_t i = 0; i < chunks; ++i) {
        uint64_t offset = 0;
        const int32_t down = static_cast<int32_t>(i % (int64_t{g.across} * g.down) / g.across);
        const int32_t rows =
            g.tiled ? g.chunkLength : std::min(g.chunkLength, g.height - down * g.chunkLength);
        largest = std::max(largest, chunkRead(i, rows, offset));
    }
    return largest;
}

bool ExtendedSource::decodeWholeChunk(int64_t chunk, int32_t rows, int32_t wanted) {
    uint64_t offset = 0;
    const int64_t count = chunkRead(chunk, rows, offset);
    uint8_t* const src = wholeInput.data();
    uint32_t delivered = 0;
    if (count > 0 && (file.seek(static_cast<int64_t>(offset), FileObject::seekFromStart) < 0 ||
                      file.read(src, static_cast<uint32_t>(count), &delivered) < 0))
        return false;
    // A chunk cut short decodes from the bytes there are. The chunk fits the buffer (open).
    const int64_t length = std::min<int64_t>(delivered, count);
    if (g.lowestBitFirst)
        reverseBitOrder(src, length);
    uint8_t* const out = window.data();
    const int64_t target = int64_t{rows} * g.chunkRowBytes;
    if (isFax(g.compression)) {
        const int32_t done = decodeFax(src, length, out, target, rows, g.chunkWidth, faxCodingOf(g),
                                       reinterpret_cast<int32_t*>(faxScratch.data()),
                                       faxScratch.length / int64_t{sizeof(int32_t)});
        const int64_t kept = done < 0 ? 0 : int64_t{done} * g.chunkRowBytes;
        std::memset(out + kept, 0, static_cast<std::size_t>(target - kept));
    } else {
        // The decoder's answer changes nothing: what it does not reach is zero.
        (void)g.codec->decode(src, static_cast<int32_t>(length), out, target, target, rows,
                              g.chunkWidth);
    }
    undoChunkPrediction(g, out, wanted);
    return true;
}

bool ExtendedSource::startLane(ChunkLane& lane, int64_t chunk, int32_t rows) {
    uint64_t offset = 0;
    const int64_t count = chunkRead(chunk, rows, offset);
    lane.offset = offset;
    lane.left = count;
    lane.rowsLeft = rows;
    lane.stopped = false;
    if (isFax(g.compression)) {
        auto* fax = new (lane.state.data()) FaxStream;
        const int64_t head = ceilDiv(int64_t{sizeof(FaxStream)}, 8) * 8;
        const FaxCoding coding = faxCodingOf(g);
        startFax(*fax, rows, g.chunkWidth, coding,
                 reinterpret_cast<int32_t*>(lane.state.data() + head),
                 faxScratchEntries(g.chunkWidth));
    } else if (g.codec) {
        auto* stream = new (lane.state.data()) StripStream;
        startStripStream(*stream, *g.codec, int64_t{rows} * g.chunkRowBytes, rows, g.chunkWidth);
    } else {
        return true; // stored rows are read as they are needed
    }
    return feedLane(lane);
}

bool ExtendedSource::decodeLaneRows(ChunkLane& lane, uint8_t* out, int32_t rows) {
    const int64_t length = int64_t{rows} * g.chunkRowBytes;
    int64_t filled = 0;
    if (!g.codec && !isFax(g.compression)) {
        const int64_t take = std::min(length, lane.left);
        uint32_t delivered = 0;
        if (take > 0 &&
            (file.seek(static_cast<int64_t>(lane.offset), FileObject::seekFromStart) < 0 ||
             file.read(out, static_cast<uint32_t>(take), &delivered) < 0))
            return false;
        filled = std::min<int64_t>(delivered, take);
        lane.offset += static_cast<uint64_t>(filled);
        lane.left = filled < take ? 0 : lane.left - take;
        if (g.lowestBitFirst)
            reverseBitOrder(out, filled);
    } else {
        while (!lane.stopped && filled < length) {
            const StreamStep step =
                isFax(g.compression)
                    ? decodeFaxStep(*std::launder(reinterpret_cast<FaxStream*>(lane.state.data())),
                                    out + filled, length - filled)
                    : decodeStripStreamStep(
                          *std::launder(reinterpret_cast<StripStream*>(lane.state.data())),
                          out + filled, length - filled);
            filled += step.written;
            if (step.status == StreamStatus::needInput) {
                if (!feedLane(lane))
                    return false;
            } else if (step.status != StreamStatus::windowFull || step.written == 0) {
                lane.stopped = true;
            }
        }
    }
    // What the decoder did not reach is zero, as in a whole strip's decode.
    std::memset(out + filled, 0, static_cast<std::size_t>(length - filled));
    lane.rowsLeft -= rows;
    undoChunkPrediction(g, out, rows);
    return true;
}

bool ExtendedSource::fillBand() {
    if (chunkRowDone >= chunkRowRows) {
        ++chunkRow;
        if (chunkRow >= g.down)
            return false;
        chunkRowRows = std::min(g.chunkLength, g.height - chunkRow * g.chunkLength);
        chunkRowDone = 0;
        if (plan.byMeasure && !chunkWindow)
            measureHelpers();
    }
    // Tiles hold whole tiles of rows; a strip only the image's.
    const int32_t chunkRows = g.tiled ? g.chunkLength : chunkRowRows;
    const int32_t n = std::min(bandHeight, chunkRowRows - chunkRowDone);
    const int64_t perPlane = int64_t{g.across} * g.down;
    const int64_t columnBytes = g.chunkRowBytes; // tiles across start on bytes (open)
    // One chunk of one plane a row, its rows the image's: taken from the window as they are.
    const bool zeroCopy = g.planes == 1 && g.across == 1 && g.chunkRowBytes == g.imageRowBytes;
    for (int32_t p = 0; p < g.planes; ++p)
        for (int32_t t = 0; t < g.across; ++t) {
            const int64_t chunk = p * perPlane + int64_t{chunkRow} * g.across + t;
            const uint8_t* rows = window.data();
            if (chunkWindow) {
                // Chunks come in this loop's order; one that cannot be read ends the import
                // here, as serially (the window's decode never refuses).
                rows = chunkWindow->next();
                helpersSeen = std::max(helpersSeen, chunkWindow->helpers());
                if (!rows)
                    return false;
                if (zeroCopy) {
                    // The chunk is the band: its slot stays this thread's until the next.
                    bandRows = const_cast<uint8_t*>(rows);
                    bandConverted = plan.convertedBytes > 0
                                        ? chunkWindow->converted() + plan.scratchBytes
                                        : nullptr;
                    continue;
                }
            } else if (wholeChunks && readPiece == 0) {
                if (!decodeWholeChunk(chunk, chunkRows, n))
                    return false;
            } else {
                ChunkLane& lane =
                    lanes[wholeChunks ? 0 : static_cast<std::size_t>(p * g.across + t)];
                if ((wholeChunks || chunkRowDone == 0) && !startLane(lane, chunk, chunkRows))
                    return false;
                if (!decodeLaneRows(lane, window.data(), n))
                    return false;
            }
            const int64_t at = t * columnBytes;
            const int64_t take = std::min(g.chunkRowBytes, g.imageRowBytes - at);
            uint8_t* rowsOfPlane = band.data() + int64_t{p} * bandHeight * g.imageRowBytes;
            for (int32_t r = 0; r < n; ++r)
                std::memcpy(rowsOfPlane + r * g.imageRowBytes + at, rows + r * g.chunkRowBytes,
                            static_cast<std::size_t>(take));
        }
    if (plan.byMeasure && chunkRow == 0)
        plan.firstWorkNs = std::max<int64_t>(nanosecondsSince(plan.firstTurn), 1);
    chunkRowDone += n;
    rowsInBand = n;
    bandNext = 0;
    return true;
}

bool ExtendedSource::convert(int32_t first, uint8_t* dst, int32_t stride, int32_t count) {
    const uint8_t* info = infoOf(handle);
    uint8_t* rows = bandRows + int64_t{first} * g.imageRowBytes;
    if (g.planes == 1)
        return convertOnePlane(g, info, palette, rows, dst, stride, count);
    const RowFormat format = extendedRowFormat(info, palette);
    PlaneRows planes[maxPlanes];
    for (int32_t p = 0; p < g.planes; ++p)
        planes[p] = {band.data() + (int64_t{p} * bandHeight + first) * g.imageRowBytes,
                     int64_t{count} * g.imageRowBytes};
    return convertPlaneRows(format, planes, g.planes, dst, stride, count);
}

bool ExtendedSource::next(int32_t maxRows, uint8_t* dst, int32_t stride, int32_t& count) {
    count = 0;
    if (maxRows < 1)
        return false;
    if (g.width == 0) {
        count = std::min(maxRows, g.height - rowsDone);
        rowsDone += count;
        return count > 0;
    }
    if (bandNext >= rowsInBand && !fillBand())
        return false;
    count = std::min(maxRows, rowsInBand - bandNext);
    if (bandConverted && bandNext % convertedBandRows == 0 &&
        count == std::min(convertedBandRows, rowsInBand - bandNext) &&
        bandConverted[plan.convertedBytes + bandNext / convertedBandRows] != 0) {
        // The helper converted this band: its rows run bottom up, as convertRows writes them.
        const int64_t pixelRowBytes = 4 * int64_t{g.width};
        const uint8_t* from = bandConverted + int64_t{bandNext} * pixelRowBytes;
        for (int32_t k = 0; k < count; ++k)
            std::memcpy(dst + int64_t{k} * stride, from + k * pixelRowBytes,
                        static_cast<std::size_t>(pixelRowBytes));
    } else if (!convert(bandNext, dst, stride, count)) {
        return false;
    }
    bandNext += count;
    rowsDone += count;
    return true;
}
