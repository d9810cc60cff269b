#include "frame/import_checks.h"

#include "codecs/strip_codecs.h"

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
    if (storedAsIs(static_cast<uint16_t>(l.compression)))
        return int64_t{std::min<int32_t>(uncompressedPassRows, l.height)} * l.rowBytes;
    const int64_t bound =
        stripReadBound(static_cast<uint16_t>(l.compression), l.rowBytes, stripRows(l), l.width);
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

} // namespace importcheck
