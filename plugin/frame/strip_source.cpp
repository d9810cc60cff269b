#include "frame/strip_source.h"

#include "codecs/strip_codecs.h"
#include "fileio/file_object.h"
#include "frame/import_checks.h"
#include "frame/row_converter.h"
#include "support/test_seams.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace T = TiffImageInfo;

namespace {

inline const uint8_t* infoOf(MemoryHandle handle) {
    return reinterpret_cast<const uint8_t*>(blockBytes(handle));
}

// Null for a negative size or one the decoders cannot address.
heap::Buffer scratch(int64_t bytes, bool zeroed) {
    if (!importcheck::scratchAllowed(bytes))
        return {};
    return heap::makeBuffer(uint64_t(bytes), zeroed);
}

} // namespace

StripSource::StripSource(MemoryHandle handle, const T::Image& image, FileObject& file,
                         helpers::Lease& lease, RefusalReason* why)
    : handle(handle), image(image), file(file), lease(lease), why(why),
      codec(stripCodecOf(static_cast<uint16_t>(image.compression))),
      strips(importcheck::stripsOf(image.height, image.rowsPerStrip)) {}

bool StripSource::open() {
    fileSize = int64_t(std::min<uint64_t>(file.fileSize(), INT64_MAX));
    // An image without rows reads nothing.
    if (image.height < 1)
        return true;
    const int64_t readBytes =
        importcheck::readBufferBytes(infoOf(handle), image, uint64_t(fileSize));
    if (storedAsIs(static_cast<uint16_t>(image.compression)))
        return openPasses(readBytes);
    const int64_t stripBytes = importcheck::stripBufferBytes(image);
    if (!codec || !codec->decode || stripBytes < 0)
        return false;
    predictable = predictionUndoable(image);
    stripReadLength = readBytes;
    int64_t streamAbove = importcheck::streamedStripBytes;
    int64_t asked = -1;
    // A test may stream small strips.
    if (seams::shouldFail(seamStreamedStrip, uint64_t(streamAbove), &asked) && asked >= 0)
        streamAbove = asked;
    if (importcheck::stripStreamed(stripBytes, stripReadLength, streamAbove))
        return openStreamed();
    return openWholeStrips(stripBytes);
}

bool StripSource::openPasses(int64_t readBytes) {
    // Zeroed, as a fill leaves the rest of it. No pass reads more rows than the image has.
    readBuffer = scratch(readBytes, true);
    mode = Mode::passes;
    passes.imageBytesLeft = int64_t{image.rowBytes} * image.height;
    // Back to back: each strip of the image's rows starts where the one before ends by its count.
    const int32_t tabled = std::min<int32_t>(strips, image.stripCount);
    for (int32_t i = 1; i < tabled && !passes.atOwnOffsets; ++i) {
        const auto [count, offset] = stripEntry(i - 1);
        passes.atOwnOffsets = stripEntry(i).second != int64_t{offset} + count;
    }
    return bool(readBuffer);
}

bool StripSource::openStreamed() {
    // A band's rows, a chunk of the strip's bytes and the decoder's state; all unfilled: the
    // decoder's start sets what it reads, and every band byte is decoded or zeroed.
    const int64_t stripRows = std::min<int32_t>(image.rowsPerStrip, image.height);
    stripBuffer = scratch(std::min<int64_t>(streamedBandRows, stripRows) * image.rowBytes, false);
    readBuffer = scratch(std::min(stripReadLength, streamedChunkBytes), false);
    streamed.state = scratch(int64_t{sizeof(StripStream)}, false);
    if (!stripBuffer || !readBuffer || !streamed.state)
        return false;
    streamed.stream = new (streamed.state.data()) StripStream;
    mode = Mode::streamedStrips;
    return true;
}

bool StripSource::openWholeStrips(int64_t stripBytes) {
    // Unfilled: the decode writes every byte of a strip's rows. The decoders' slack past them
    // (never shown) where it fits.
    stripBuffer =
        scratch(std::min(stripBytes + stripDecodeSlack, importcheck::maxScratchBytes), false);
    if (!stripBuffer)
        return false;
    // Unfilled: a read delivers all its bytes or ends the import, and the decoders read no more
    // than were read.
    readBuffer = scratch(stripReadLength, false);
    if (!readBuffer)
        return false;
    whole.decoder.emplace(*codec, image);
    if (helpersConvert) {
        const int64_t stripRows = std::min<int32_t>(image.rowsPerStrip, image.height);
        whole.convertedBytes = stripRows * 4 * int64_t{image.width};
    }
    whole.plan = planHelpers();
    mode = Mode::wholeStrips;
    if (whole.plan.fromFirst)
        (void)startWindow({0, whole.plan.maxHelpers, 0, 0});
    return true;
}

void StripSource::close() {
    whole.window.reset();
    readBuffer = {};
    stripBuffer = {};
    streamed.stream = nullptr;
    streamed.state = {};
    current = nullptr;
    mode = Mode::closed;
}

bool StripSource::refuse(RefusalKind kind, int32_t index) {
    if (why && kind != RefusalKind::none) {
        const auto [stored, offset] = stripEntry(index);
        *why = RefusalReason{};
        why->kind = kind;
        why->strip = index;
        why->count = uint32_t(stored);
        why->value = uint32_t(offset);
        why->other = uint32_t(image.stripCount);
        why->size = uint64_t(fileSize);
    }
    return false;
}

bool StripSource::refusePrediction() {
    if (why) {
        *why = RefusalReason{};
        why->kind = RefusalKind::predictionNotUndoable;
        why->value = uint16_t(image.predictor);
        why->other = uint16_t(image.bitsPerSample);
        why->size = uint64_t(fileSize);
    }
    return false;
}

std::pair<int32_t, int32_t> StripSource::stripEntry(int32_t index) const {
    if (index < 0 || index >= image.stripCount)
        return {0, 0};
    return {T::stripByteCount(infoOf(handle), index), T::stripOffset(infoOf(handle), index)};
}

bool StripSource::readStrip(int32_t index, uint8_t* buffer, int64_t length, int32_t& byteCount) {
    const auto [stored, offset] = stripEntry(index);
    const RefusalKind table =
        importcheck::stripTableCheck(index, image.stripCount, stored, offset, length, fileSize);
    if (table != RefusalKind::none)
        return refuse(table, index);
    byteCount = int32_t(std::min<int64_t>(stored, length));
    uint32_t delivered = 0;
    if (file.seek(offset, FileObject::seekFromStart) < 0 ||
        file.read(buffer, uint32_t(byteCount), &delivered) < 0)
        // On a regular file the seek and read fail where the check says why.
        return refuse(
            importcheck::stripReadCheck(index, image.stripCount, stored, offset, length, fileSize),
            index);
    return true;
}

// ---- Uncompressed passes ----

bool StripSource::stripInFile(int32_t index, int32_t offset, int64_t take) {
    // A strip the rows take nothing of may lie anywhere.
    if (take < 1)
        return true;
    if (offset < 0)
        return refuse(RefusalKind::stripOffsetNegative, index);
    if (int64_t{offset} + take > fileSize)
        return refuse(RefusalKind::stripPastEnd, index);
    return true;
}

bool StripSource::nextPass() {
    const int32_t rows =
        std::min<int32_t>(importcheck::uncompressedPassRows, image.height - rowsDone);
    uint8_t* const buffer = readBuffer.data();
    // Only the rows handed out are read: bytes past the image's last row are never shown.
    if (!(passes.atOwnOffsets ? fillAtOffsets(buffer, rows)
                              : fillFromStream(buffer, int64_t{rows} * image.rowBytes)))
        return false;
    current = buffer;
    currentRows = rows;
    return true;
}

bool StripSource::fillFromStream(uint8_t* buffer, int64_t length) {
    int64_t filled = 0;
    while (filled < length) {
        if (passes.bytesLeft < 1) {
            if (passes.strip + 1 >= image.stripCount) {
                passes.strip = image.stripCount; // the table is exhausted: the rest reads as zeros
                break;
            }
            ++passes.strip;
            const auto [stored, offset] = stripEntry(passes.strip);
            passes.bytesLeft = stored;
            if (file.seek(offset, FileObject::seekFromStart) < 0)
                return refuse(offset < 0 ? RefusalKind::stripOffsetNegative : RefusalKind::none,
                              passes.strip);
            // The strip's part of the rows still to come, wherever the file ends inside it.
            if (!stripInFile(passes.strip, offset,
                             std::min<int64_t>(std::max(stored, 0), passes.imageBytesLeft)))
                return false;
        }
        const int64_t n = passes.bytesLeft < 0 ? 0 : std::min(length - filled, passes.bytesLeft);
        uint32_t delivered = 0;
        if (file.read(buffer + filled, uint32_t(n), &delivered) < 0)
            return false;
        filled += n;
        passes.bytesLeft -= n;
        passes.imageBytesLeft -= n;
    }
    // What this fill did not reach must not show the previous pass's bytes.
    std::memset(buffer + filled, 0, std::size_t(length - filled));
    return true;
}

bool StripSource::fillAtOffsets(uint8_t* buffer, int32_t rows) {
    const int64_t rowBytes = image.rowBytes;
    // Rows a strip does not reach are zero, as for compressed strips.
    std::memset(buffer, 0, std::size_t(rows * rowBytes));
    for (int32_t row = rowsDone; row < rowsDone + rows;) {
        const int32_t index = row / image.rowsPerStrip;
        const int32_t first = index * image.rowsPerStrip;
        const int32_t stripRows = importcheck::rowsOfStrip(image.height, image.rowsPerStrip, index);
        const int32_t end = std::min(first + stripRows, rowsDone + rows);
        const auto [stored, offset] = stripEntry(index);
        // At most the strip's rows and at most its count; what the rows need must be in the file.
        const int64_t held = std::clamp<int64_t>(stored, 0, stripRows * rowBytes);
        if (!stripInFile(index, offset, held))
            return false;
        const int64_t from = (row - first) * rowBytes;
        const int64_t n = std::clamp<int64_t>(held - from, 0, (end - row) * rowBytes);
        uint32_t delivered = 0;
        if (n > 0 && (file.seek(offset + from, FileObject::seekFromStart) < 0 ||
                      file.read(buffer + (row - rowsDone) * rowBytes, uint32_t(n), &delivered) < 0))
            return false;
        row = end;
    }
    return true;
}

// ---- Whole strips ----

StripSource::HelperPlan StripSource::planHelpers() const {
    const int32_t setting = helpers::threadSetting();
    // Whatever the serial path refuses, it refuses alone.
    if (setting == 1 || strips < 2 || !predictable || !codec->helpers ||
        !T::isSupportedEncoding(image.compression, image.predictor, image.photometric,
                                image.planarConfig))
        return {};
    // The window's slots, each with a strip, a read and a converted buffer, and the block's copy,
    // within its budget.
    if (!importcheck::scratchAllowed(whole.convertedBytes))
        return {};
    const int64_t slotBytes =
        std::max<int64_t>(stripBuffer.length + readBuffer.length + whole.convertedBytes, 1);
    const int64_t slotBudget = windowBudgetBytes - int64_t{T::stripEntrySize} * strips;
    const int64_t wanted =
        windowHelpers(setting, strips, lease.threads(), int64_t{image.rowBytes} * image.height,
                      slotBytes, slotBudget);
    if (wanted < 1)
        return {};
    return {int32_t(wanted), setting != helpers::threadsByMeasure};
}

bool StripSource::startWindow(const WindowStart& from) {
    // Helpers read the strip table and the colour map from copies: the host's block may move.
    // Entries past the image's strips are never read.
    const int32_t entryCount = std::max<int32_t>(std::min<int32_t>(image.stripCount, strips), 0);
    const int64_t entryBytes = int64_t{T::stripEntrySize} * entryCount;
    whole.entries = scratch(std::max<int64_t>(entryBytes, 1), false);
    if (!whole.entries)
        return false; // serial from here on
    std::memcpy(whole.info.data(), infoOf(handle), whole.info.size());
    std::memcpy(whole.entries.data(), infoOf(handle) + T::stripsOffset, std::size_t(entryBytes));
    whole.work.emplace(file, *whole.decoder, image, whole.info.data(), whole.entries.data(),
                       entryCount, fileSize, whole.convertedBytes > 0);
    whole.window.emplace(*whole.work);
    if (!whole.window->start(readBuffer, stripBuffer, whole.convertedBytes, strips, lease,
                             whole.plan.maxHelpers, from)) {
        whole.window.reset(); // serial from here on
        whole.work.reset();
        whole.entries = {};
        return false;
    }
    return true;
}

int32_t StripSource::HelperWork::read(int32_t index, uint8_t* buffer, int64_t length,
                                      void (*started)(void*), void* context) const {
    int32_t stored = 0, offset = 0; // past the table: 0 and 0, as stripEntry gives
    if (index >= 0 && index < entryCount) {
        const uint8_t* const entry = entries + T::stripEntrySize * std::size_t(index);
        std::memcpy(&stored, entry, 4);
        std::memcpy(&offset, entry + 4, 4);
    }
    if (importcheck::stripTableCheck(index, image.stripCount, stored, offset, length, fileSize) !=
        RefusalKind::none)
        return -1;
    const int32_t byteCount = int32_t(std::min<int64_t>(stored, length));
    uint32_t delivered = 0;
    if (file.readAt(offset, buffer, uint32_t(byteCount), &delivered, started, context) < 0)
        return -1;
    return byteCount;
}

int32_t StripSource::HelperWork::rows(int32_t index) const {
    return importcheck::rowsOfStrip(image.height, image.rowsPerStrip, index);
}

bool StripSource::HelperWork::decode(const uint8_t* src, int32_t srcLen, uint8_t* strip,
                                     int64_t stripLength, int32_t rowCount,
                                     uint8_t* converted) const {
    if (!decoder.decode(src, srcLen, strip, stripLength, rowCount))
        return false;
    if (!convert || !converted)
        return true;
    // Band by band from the strip's first row, as the import copies them.
    const int64_t pixelRowBytes = 4 * int64_t{image.width};
    for (int32_t row = 0; row < rowCount; row += convertedBandRows)
        convertRows(info, strip + row * int64_t{image.rowBytes}, converted + row * pixelRowBytes,
                    int32_t(pixelRowBytes), std::min(convertedBandRows, rowCount - row));
    return true;
}

bool StripSource::nextWholeStrip() {
    if (!whole.window && stripIndex == 0 && whole.plan.maxHelpers > 0 && !whole.plan.fromFirst) {
        // Helpers pay only where reading and decoding are the larger part of a strip's turn: as
        // many as keep them ahead of the rest (the window adds more as it measures, where
        // helpers convert too and the caller is left less).
        const int64_t workNs = whole.firstWorkNs;
        const int64_t callerNs = std::max<int64_t>(nanosecondsSince(whole.firstTurn) - workNs, 1);
        if (workNs > callerNs) {
            const int32_t start = int32_t(std::min<double>(
                helpersKeepingAhead(double(workNs), double(callerNs)), whole.plan.maxHelpers));
            (void)startWindow({1, start, workNs, callerNs});
        }
    }
    return whole.window ? nextStripFromWindow() : nextStripSerially();
}

bool StripSource::nextStripSerially() {
    const int32_t index = stripIndex + 1;
    // Only the first strip's turn is timed: by measure, it decides on helpers.
    const bool timed = index == 0 && whole.plan.maxHelpers > 0;
    if (timed)
        whole.firstTurn = StripClock::now();
    int32_t byteCount = 0;
    if (!readStrip(index, readBuffer.data(), readBuffer.length, byteCount))
        return false;
    // Every strip alike: the first one that is read refuses.
    if (!predictable)
        return refusePrediction();
    const int32_t rows = importcheck::rowsOfStrip(image.height, image.rowsPerStrip, index);
    if (!whole.decoder->decode(readBuffer.data(), byteCount, stripBuffer.data(), stripBuffer.length,
                               rows))
        return false;
    if (timed)
        whole.firstWorkNs = nanosecondsSince(whole.firstTurn);
    stripIndex = index;
    currentConverted = false;
    current = stripBuffer.data();
    currentRows = rows;
    return true;
}

bool StripSource::nextStripFromWindow() {
    StripWindow& window = *whole.window;
    const int32_t index = stripIndex + 1;
    uint8_t* const rows = window.next();
    helpersSeen = std::max(helpersSeen, window.helpers());
    if (!rows) {
        // Strips are read in order: the strips before one that cannot be read still come
        // through, and it refuses as serially.
        if (window.readFailed()) {
            const auto [stored, offset] = stripEntry(index);
            return refuse(importcheck::stripReadCheck(index, image.stripCount, stored, offset,
                                                      stripReadLength, fileSize),
                          index);
        }
        return false;
    }
    stripIndex = index;
    currentConverted = window.converted() != nullptr;
    current = currentConverted ? window.converted() : rows;
    currentRows = importcheck::rowsOfStrip(image.height, image.rowsPerStrip, index);
    return true;
}

// ---- Streamed strips ----

bool StripSource::readChunk() {
    const int64_t n = std::min(readBuffer.length, streamed.chunkBytesLeft);
    uint32_t delivered = 0;
    if (n > 0 && file.read(readBuffer.data(), uint32_t(n), &delivered) < 0)
        return false;
    streamed.chunkBytesLeft -= n;
    feedStripStream(*streamed.stream, readBuffer.data(), n, streamed.chunkBytesLeft == 0);
    return true;
}

bool StripSource::beginStreamedStrip() {
    const int32_t index = stripIndex + 1;
    // The checks of readStrip, and what its whole read would find: a strip that runs past the
    // file's end fails before any of its rows are handed out.
    const auto [stored, offset] = stripEntry(index);
    const RefusalKind kind = importcheck::stripReadCheck(index, image.stripCount, stored, offset,
                                                         stripReadLength, fileSize);
    if (kind != RefusalKind::none)
        return refuse(kind, index);
    if (!predictable)
        return refusePrediction();
    const int64_t byteCount = std::min<int64_t>(stored, stripReadLength);
    const int32_t rows = importcheck::rowsOfStrip(image.height, image.rowsPerStrip, index);
    startStripStream(*streamed.stream, *codec, int64_t{image.rowBytes} * rows, rows, image.width);
    if (file.seek(offset, FileObject::seekFromStart) < 0)
        return false;
    streamed.chunkBytesLeft = byteCount;
    if (!readChunk())
        return false;
    stripIndex = index;
    streamed.rowsLeft = rows;
    streamed.stopped = false;
    return true;
}

bool StripSource::nextStreamedBand() {
    if (streamed.rowsLeft < 1 && !beginStreamedStrip())
        return false;
    const int32_t count = std::min(streamedBandRows, streamed.rowsLeft);
    const int64_t length = int64_t{count} * image.rowBytes;
    uint8_t* const band = stripBuffer.data();
    int64_t filled = 0;
    while (!streamed.stopped && filled < length) {
        const StreamStep step =
            decodeStripStreamStep(*streamed.stream, band + filled, length - filled);
        filled += step.written;
        if (step.status == StreamStatus::needInput) {
            if (!readChunk())
                return false;
        } else if (step.status != StreamStatus::windowFull || step.written == 0) {
            // A window the decoder cannot fill (none of whole rows) ends the strip as well.
            streamed.stopped = true;
        }
    }
    // What the decoder did not reach is zero, as in a whole strip's decode.
    std::memset(band + filled, 0, std::size_t(length - filled));
    if (!undoUndoablePrediction(image, band, length, count))
        return false;
    streamed.rowsLeft -= count;
    current = band;
    currentRows = count;
    return true;
}

// ---- The face ----

bool StripSource::next(int32_t maxRows, SourceRows& rows) {
    rows = {};
    if (rowsDone >= image.height || maxRows < 1)
        return true;
    if (currentRows < 1) {
        bool more = false;
        switch (mode) {
        case Mode::passes:
            more = nextPass();
            break;
        case Mode::wholeStrips:
            more = nextWholeStrip();
            break;
        case Mode::streamedStrips:
            more = nextStreamedBand();
            break;
        case Mode::closed:
            break;
        }
        if (!more)
            return false;
    }
    if (currentConverted) {
        // A converted band is handed out whole: its rows run bottom up.
        const int32_t count = std::min(convertedBandRows, currentRows);
        rows.data = current;
        rows.count = count;
        rows.converted = true;
        current += int64_t{count} * 4 * image.width;
        currentRows -= count;
        rowsDone += count;
        return true;
    }
    const int32_t count = std::min(maxRows, currentRows);
    rows.data = current;
    rows.count = count;
    current += int64_t{count} * image.rowBytes;
    currentRows -= count;
    rowsDone += count;
    return true;
}

RefusalReason readImageThrough(MemoryHandle handle, FileObject& file) {
    RefusalReason why;
    const T::Image image = T::readImage(infoOf(handle));
    // Serial: a budget of one thread has no helper to give.
    helpers::ThreadBudget serial(1);
    helpers::Lease lease(serial);
    StripSource source(handle, image, file, lease, &why);
    if (!source.open())
        return why;
    SourceRows rows;
    for (int32_t done = 0; done < image.height; done += rows.count)
        if (!source.next(importcheck::uncompressedPassRows, rows) || rows.count < 1)
            break;
    return why;
}
