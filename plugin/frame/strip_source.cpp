#include "frame/strip_source.h"

#include "codecs/stream_decode.h"
#include "fileio/file_object.h"
#include "frame/import_checks.h"
#include "support/test_seams.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace T = TiffImageInfo;

namespace {

// By measure, a thread is worth starting for this many decoded bytes: well above what starting
// and joining it costs.
constexpr int64_t decodedBytesPerThread = int64_t{128} << 10;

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
                         helpers::Lease& lease)
    : handle(handle), image(image), file(file), lease(lease),
      compressed(image.compression != T::compressionNone),
      strips(importcheck::stripsOf(image.height, image.rowsPerStrip)), decoder(image),
      window(decoder) {}

bool StripSource::open() {
    fileSize = int64_t(std::min<uint64_t>(file.fileSize(), INT64_MAX));
    // An image without rows reads nothing.
    if (image.height < 1)
        return true;
    const int64_t readBytes =
        importcheck::readBufferBytes(infoOf(handle), image, uint64_t(fileSize));
    if (!compressed) {
        // Zeroed, as a fill leaves the rest of it. No pass reads more rows than the image has.
        readBuffer = scratch(readBytes, true);
        return bool(readBuffer);
    }
    const int64_t stripBytes = importcheck::stripBufferBytes(image);
    if (stripBytes < 0)
        return false;
    stripReadLength = readBytes;
    int64_t streamAbove = importcheck::streamedStripBytes;
    int64_t asked = -1;
    // A test may stream small strips.
    if (seams::shouldFail(seamStreamedStrip, uint64_t(streamAbove), &asked) && asked >= 0)
        streamAbove = asked;
    streamed = importcheck::stripStreamed(stripBytes, stripReadLength, streamAbove);
    if (streamed) {
        // A band's rows, a chunk of the strip's bytes and the decoder's state; all unfilled: the
        // decoder's start sets what it reads, and every band byte is decoded or zeroed.
        const int64_t stripRows = std::min<int32_t>(image.rowsPerStrip, image.height);
        stripBuffer =
            scratch(std::min<int64_t>(streamedBandRows, stripRows) * image.rowBytes, false);
        readBuffer = scratch(std::min(stripReadLength, streamedChunkBytes), false);
        streamBuffer = scratch(int64_t{sizeof(StripStream)}, false);
        if (!stripBuffer || !readBuffer || !streamBuffer)
            return false;
        stream = new (streamBuffer.data()) StripStream;
        return true;
    }
    // Unfilled: the decode writes every byte of a strip's rows.
    stripBuffer = scratch(stripBytes, false);
    if (!stripBuffer)
        return false;
    // Unfilled: a read delivers all its bytes or ends the import, and the decoders read no more
    // than were read.
    readBuffer = scratch(stripReadLength, false);
    if (!readBuffer)
        return false;
    plan = planHelpers();
    windowed = plan.fromFirst && startWindow({0, plan.maxHelpers, 0, 0});
    return true;
}

void StripSource::close() {
    window.close();
    windowed = false;
    readBuffer = {};
    stripBuffer = {};
    stream = nullptr;
    streamBuffer = {};
    current = nullptr;
}

StripSource::HelperPlan StripSource::planHelpers() const {
    const int32_t setting = helpers::threadSetting();
    // Whatever the serial path refuses, it refuses alone.
    if (setting == 1 || strips < 2 || !predictionUndoable(image) ||
        !T::isSupportedEncoding(image.compression, image.predictor, image.photometric,
                                image.planarConfig))
        return {};
    // The caller decodes too: N threads are N - 1 helpers, never more than the budget could
    // ever grant (the window's slots follow from it).
    int64_t wanted = std::min(strips - 1, lease.threads() - 1);
    if (setting == helpers::threadsByMeasure)
        wanted =
            std::min(wanted, int64_t{image.rowBytes} * image.height / decodedBytesPerThread - 1);
    else
        wanted = std::min<int64_t>(wanted, setting - 1);
    // The window's slots, each with a strip and a read buffer, within its budget.
    const int64_t slotBytes = std::max<int64_t>(stripBuffer.length + readBuffer.length, 1);
    while (wanted >= 1 && slotsFor(wanted) > windowBudgetBytes / slotBytes)
        --wanted;
    if (wanted < 1)
        return {};
    return {int32_t(wanted), setting != helpers::threadsByMeasure};
}

bool StripSource::startWindow(const WindowStart& from) {
    if (!window.start(readBuffer, stripBuffer, strips, lease, plan.maxHelpers, from))
        return false;
    nextRead = from.firstIndex;
    return true;
}

std::pair<int32_t, int32_t> StripSource::stripEntry(int32_t index) const {
    if (index < 0 || index >= image.stripCount)
        return {0, 0};
    return {T::stripByteCount(infoOf(handle), index), T::stripOffset(infoOf(handle), index)};
}

bool StripSource::readStrip(int32_t index, uint8_t* buffer, int64_t length, int32_t& byteCount) {
    const auto [stored, offset] = stripEntry(index);
    if (importcheck::stripTableCheck(index, image.stripCount, stored, offset, length, fileSize) !=
        RefusalKind::none)
        return false;
    byteCount = int32_t(std::min<int64_t>(stored, length));
    if (file.seek(offset, FileObject::seekFromStart) < 0)
        return false;
    uint32_t delivered = 0;
    return file.read(buffer, uint32_t(byteCount), &delivered) >= 0;
}

bool StripSource::nextStripSerially() {
    const int32_t index = stripIndex + 1;
    // Only the first strip's turn is timed: by measure, it decides on helpers.
    const bool timed = index == 0 && plan.maxHelpers > 0;
    if (timed)
        firstTurn = StripClock::now();
    int32_t byteCount = 0;
    if (!readStrip(index, readBuffer.data(), readBuffer.length, byteCount))
        return false;
    const int32_t rows = std::min<int32_t>(image.rowsPerStrip, image.height - rowsDone);
    const StripClock::time_point decoding = timed ? StripClock::now() : StripClock::time_point{};
    if (!decoder.decode(readBuffer.data(), byteCount, stripBuffer.data(), stripBuffer.length, rows))
        return false;
    if (timed)
        firstDecodeNs = nanosecondsSince(decoding);
    stripIndex = index;
    current = stripBuffer.data();
    currentRows = rows;
    return true;
}

bool StripSource::nextStripFromWindow() {
    const int32_t index = stripIndex + 1;
    // Strips are read ahead of their conversion, in order; one that cannot be read still lets
    // the strips before it through.
    for (; !readFailed && nextRead < strips && window.canRead(nextRead); ++nextRead) {
        int32_t byteCount = 0;
        if (!readStrip(nextRead, window.claim(nextRead), window.readLength(), byteCount)) {
            readFailed = true;
            break;
        }
        window.submit(nextRead, byteCount,
                      std::min<int32_t>(image.rowsPerStrip,
                                        image.height - nextRead * int32_t{image.rowsPerStrip}));
    }
    if (nextRead == strips || readFailed)
        window.endOfStrips();
    helpersSeen = std::max(helpersSeen, window.helpers());
    if (index >= nextRead)
        return false;
    uint8_t* const rows = window.next();
    if (!rows)
        return false;
    stripIndex = index;
    current = rows;
    currentRows = std::min<int32_t>(image.rowsPerStrip, image.height - rowsDone);
    return true;
}

bool StripSource::nextStrip() {
    if (!windowed && stripIndex == 0 && plan.maxHelpers > 0 && !plan.fromFirst) {
        // Helpers pay only where decoding is the larger part of a strip's turn: as many as keep
        // decoding ahead of the rest.
        const int64_t callerNs = std::max<int64_t>(nanosecondsSince(firstTurn) - firstDecodeNs, 1);
        if (firstDecodeNs > callerNs) {
            const int32_t start = int32_t(std::min<double>(
                helpersKeepingAhead(double(firstDecodeNs), double(callerNs)), plan.maxHelpers));
            windowed = startWindow({1, start, firstDecodeNs, callerNs});
        }
    }
    return windowed ? nextStripFromWindow() : nextStripSerially();
}

bool StripSource::fillPass() {
    const int64_t length = readBuffer.length;
    uint8_t* const buffer = readBuffer.data();
    int64_t filled = 0;
    bool going = true;
    while (filled < length) {
        if (bytesLeft < 1) {
            if (stripIndex + 1 >= image.stripCount) {
                stripIndex = image.stripCount; // the table is exhausted: the rest reads as zeros
                break;
            }
            ++stripIndex;
            bytesLeft = T::stripByteCount(infoOf(handle), stripIndex);
            if (file.seek(T::stripOffset(infoOf(handle), stripIndex), FileObject::seekFromStart) <
                0)
                return false;
        }
        const int64_t n = bytesLeft < 0 ? 0 : std::min(length - filled, bytesLeft);
        uint32_t delivered = 0;
        if (file.read(buffer + filled, uint32_t(n), &delivered) < 0) {
            // A file that ends inside a strip: keep what came, and let the next fill try again
            // from where the file stands.
            going = delivered != 0 && delivered != n;
            filled += delivered;
            break;
        }
        filled += n;
        bytesLeft -= n;
    }
    // What this fill did not reach must not show the previous pass's bytes.
    std::memset(buffer + filled, 0, std::size_t(length - filled));
    current = buffer;
    currentRows = std::min<int32_t>(importcheck::uncompressedPassRows, image.height - rowsDone);
    return going;
}

bool StripSource::readChunk() {
    const int64_t n = std::min(readBuffer.length, chunkBytesLeft);
    uint32_t delivered = 0;
    if (n > 0 && file.read(readBuffer.data(), uint32_t(n), &delivered) < 0)
        return false;
    chunkBytesLeft -= n;
    feedStripStream(*stream, readBuffer.data(), n, chunkBytesLeft == 0);
    return true;
}

bool StripSource::startStreamedStrip() {
    const int32_t index = stripIndex + 1;
    // The checks of readStrip, and what its whole read would find: a strip that runs past the
    // file's end fails before any of its rows are handed out.
    const auto [stored, offset] = stripEntry(index);
    if (importcheck::stripReadCheck(index, image.stripCount, stored, offset, stripReadLength,
                                    fileSize) != RefusalKind::none)
        return false;
    const int64_t byteCount = std::min<int64_t>(stored, stripReadLength);
    const int32_t rows = std::min<int32_t>(image.rowsPerStrip, image.height - rowsDone);
    if (!::startStreamedStrip(image, *stream, rows))
        return false;
    if (file.seek(offset, FileObject::seekFromStart) < 0)
        return false;
    chunkBytesLeft = byteCount;
    if (!readChunk())
        return false;
    stripIndex = index;
    stripRowsLeft = rows;
    stripStopped = false;
    return true;
}

bool StripSource::nextStreamedBand() {
    if (stripRowsLeft < 1 && !startStreamedStrip())
        return false;
    const int32_t count = std::min(streamedBandRows, stripRowsLeft);
    const int64_t length = int64_t{count} * image.rowBytes;
    uint8_t* const band = stripBuffer.data();
    int64_t filled = 0;
    while (!stripStopped && filled < length) {
        const StreamStep step = decodeStripStreamStep(*stream, band + filled, length - filled);
        filled += step.written;
        if (step.status == StreamStatus::needInput) {
            if (!readChunk())
                return false;
        } else if (step.status != StreamStatus::windowFull || step.written == 0) {
            // A window the decoder cannot fill (none of whole rows) ends the strip as well.
            stripStopped = true;
        }
    }
    // What the decoder did not reach is zero, as in a whole strip's decode.
    std::memset(band + filled, 0, std::size_t(length - filled));
    if (!undoPrediction(image, band, length, count))
        return false;
    stripRowsLeft -= count;
    current = band;
    currentRows = count;
    return true;
}

bool StripSource::next(int32_t maxRows, SourceRows& rows) {
    rows = {};
    if (rowsDone >= image.height || maxRows < 1)
        return true;
    if (currentRows < 1 && !(!compressed ? fillPass()
                             : streamed  ? nextStreamedBand()
                                         : nextStrip()))
        return false;
    const int32_t count = std::min(maxRows, currentRows);
    rows.data = current;
    rows.count = count;
    current += int64_t{count} * image.rowBytes;
    currentRows -= count;
    rowsDone += count;
    return true;
}
