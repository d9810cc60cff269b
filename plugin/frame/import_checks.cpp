#include "frame/import_checks.h"

#include "frame/strip_read_bound.h"

#include <algorithm>

namespace T = TiffImageInfo;

namespace importcheck {

namespace {

// The largest byteCount of the strip table, at most the file's size.
int64_t largestStrip(const uint8_t* info, int32_t stripCount, uint64_t fileSize) {
    int64_t largest = 0;
    for (int32_t i = 0; i < stripCount; ++i)
        largest = std::max<int64_t>(largest, T::stripByteCount(info, i));
    return int64_t(std::min<uint64_t>(uint64_t(largest), fileSize));
}

// Rows of a compressed strip's buffer: no strip delivers more than the image's rows.
int64_t stripRows(const T::Image& l) {
    return l.rowsPerStrip < 1 ? -1 : std::min(l.rowsPerStrip, l.height);
}

} // namespace

int64_t stripBufferBytes(const T::Image& l) {
    const int64_t rows = stripRows(l);
    return rows < 0 ? -1 : rows * l.rowBytes;
}

int64_t readBufferBytes(const uint8_t* info, const T::Image& l, uint64_t fileSize) {
    if (l.compression == T::compressionNone)
        return int64_t{std::min<int32_t>(uncompressedPassRows, l.height)} * l.rowBytes;
    const int64_t bound = stripReadBound(l.compression, l.rowBytes, stripRows(l), l.width);
    return std::min(largestStrip(info, l.stripCount, fileSize), bound);
}

RefusalKind stripTableCheck(int32_t index, int32_t stripCount, int32_t byteCount, int32_t offset,
                            int64_t bufferLength, int64_t fileSize) {
    // A strip table that ends before the image does cannot give a whole frame.
    if (index >= stripCount)
        return RefusalKind::stripNotInTable;
    // A strip the file cannot hold fails as its read would; of any other, only what the decoder
    // can use is read (the read buffer's size).
    if (byteCount < 0 || byteCount > fileSize)
        return RefusalKind::stripByteCountInvalid;
    if (byteCount > bufferLength && int64_t{offset} + byteCount > fileSize)
        return RefusalKind::stripPastEnd;
    return RefusalKind::none;
}

RefusalKind stripReadCheck(int32_t index, int32_t stripCount, int32_t byteCount, int32_t offset,
                           int64_t bufferLength, int64_t fileSize) {
    const RefusalKind table =
        stripTableCheck(index, stripCount, byteCount, offset, bufferLength, fileSize);
    if (table != RefusalKind::none)
        return table;
    const int64_t readCount = std::min<int64_t>(byteCount, bufferLength);
    if (offset < 0)
        return RefusalKind::stripOffsetNegative;
    if (int64_t{offset} + readCount > fileSize)
        return RefusalKind::stripPastEnd;
    return RefusalKind::none;
}

RefusalKind fillCheck(const uint8_t* info, int32_t stripCount, int64_t bufferLength,
                      int64_t fileSize, FillWalk& walk) {
    int64_t filled = 0;
    while (filled < bufferLength) {
        if (walk.bytesLeft < 1) {
            if (walk.stripIndex + 1 >= stripCount) {
                walk.stripIndex = stripCount;
                return RefusalKind::none;
            }
            ++walk.stripIndex;
            walk.bytesLeft = T::stripByteCount(info, walk.stripIndex);
            const int32_t offset = T::stripOffset(info, walk.stripIndex);
            if (offset < 0)
                return RefusalKind::stripOffsetNegative;
            walk.position = offset;
        }
        const int64_t n = walk.bytesLeft < 0 ? 0 : std::min(bufferLength - filled, walk.bytesLeft);
        const int64_t delivered = std::min(n, std::max<int64_t>(fileSize - walk.position, 0));
        walk.position += delivered;
        if (delivered < n) {
            // A file that ends inside a strip: what came is kept, the next fill tries again
            // from where the file stands.
            return delivered != 0 ? RefusalKind::none : RefusalKind::stripPastEnd;
        }
        filled += n;
        walk.bytesLeft -= n;
    }
    return RefusalKind::none;
}

RefusalReason importRefusal(const uint8_t* info, uint64_t fileSize) {
    const T::Image l = T::readImage(info);
    const int64_t size = int64_t(std::min<uint64_t>(fileSize, INT64_MAX));
    RefusalReason r;
    r.size = fileSize;
    auto refuse = [&](RefusalKind kind) {
        r.kind = kind;
        return r;
    };
    // An image without rows reads nothing.
    if (l.height < 1)
        return r;
    // The read buffer always fits: a pass is 16 rows of at most 32767 x 4 bytes, and a strip's
    // byte count is an i32.
    const int64_t readBytes = readBufferBytes(info, l, fileSize);
    if (l.compression == T::compressionNone) {
        FillWalk walk;
        for (int32_t rowsDone = 0; rowsDone < l.height;
             rowsDone += std::min(uncompressedPassRows, l.height - rowsDone)) {
            const RefusalKind kind = fillCheck(info, l.stripCount, readBytes, size, walk);
            if (kind != RefusalKind::none) {
                r.strip = walk.stripIndex;
                r.other = uint32_t(l.stripCount);
                r.count = uint32_t(T::stripByteCount(info, walk.stripIndex));
                r.value = uint32_t(T::stripOffset(info, walk.stripIndex));
                return refuse(kind);
            }
        }
        return r;
    }
    // The reader gives every image of rows at least one row per strip, and a strip of more than
    // 32 MiB is streamed in buffers of a band: no strip buffer is too large.
    if (l.rowsPerStrip < 1)
        return r;
    const int32_t strips = stripsOf(l.height, l.rowsPerStrip);
    for (int32_t i = 0; i < strips; ++i) {
        const int32_t byteCount = i < l.stripCount ? T::stripByteCount(info, i) : 0;
        const int32_t offset = i < l.stripCount ? T::stripOffset(info, i) : 0;
        const RefusalKind kind =
            stripReadCheck(i, l.stripCount, byteCount, offset, readBytes, size);
        if (kind != RefusalKind::none) {
            r.strip = i;
            r.count = uint32_t(byteCount);
            r.other = uint32_t(l.stripCount);
            r.value = uint32_t(offset);
            return refuse(kind);
        }
        if (i == 0 && !predictionUndoable(l.predictor, l.bitsPerSample)) {
            r.value = uint16_t(l.predictor);
            r.other = uint16_t(l.bitsPerSample);
            return refuse(RefusalKind::predictionNotUndoable);
        }
    }
    return r;
}

} // namespace importcheck
