#include "frame/import_frame.h"

#include "fileio/file_object.h"
#include "frame/decode_strip.h"
#include "frame/row_converter.h"
#include "frame/strip_read_bound.h"
#include "frame/strip_window.h"
#include "support/heap.h"
#include "support/thread_budget.h"
#include "tiff/tiff_image_info.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace T = TiffImageInfo;

namespace {

// Acquired by the first import that finds the creator unset, under the lock, and published
// together: the cache suite first, then the creator with release order, so an import that sees
// the creator also sees the cache suite it will ever have. Once the creator is set nothing is
// acquired again; they are never reset (tests aside).
std::mutex suiteLock;
std::atomic<const void*> creatorSuite{nullptr};
std::atomic<const void*> cacheSuite{nullptr};

constexpr int32_t bandBufferRows = 32;
constexpr int32_t bandRows = 16;             // rows converted and copied at a time
constexpr int32_t uncompressedPassRows = 16; // rows of one uncompressed fill
// Every scratch length reaches the decoders as an i32.
constexpr int64_t maxScratchBytes = INT32_MAX;

// The block may move whenever the host allocates: its bytes are re-read from the handle at
// every use. Its values do not change: the image's layout is read once.
inline const uint8_t* infoOf(MemoryHandle handle) {
    return reinterpret_cast<const uint8_t*>(blockBytes(handle));
}

StripCoding codingOf(const T::ImageLayout& l) {
    StripCoding c;
    c.compression = l.compression;
    c.predictor = l.predictor;
    c.bitsPerSample = l.bitsPerSample;
    c.samplesPerPixel = l.samplesPerPixel;
    c.planarConfig = l.planarConfig;
    c.width = l.width;
    c.rowBytes = l.rowBytes;
    return c;
}

void acquireSuites(void* stdParms) {
    const std::lock_guard<std::mutex> lock(suiteLock);
    if (creatorSuite.load(std::memory_order_relaxed))
        return; // another import acquired them while this one waited
    const void* suites = stdParms ? StdParms::Suites::get(stdParms) : nullptr;
    const void* utility = suites ? HostSuites::UtilityFuncs::get(suites) : nullptr;
    const GetSuiteBrokerFn getBroker =
        utility ? HostUtilityFuncs::GetSuiteBroker::get(utility) : nullptr;
    const void* broker = getBroker ? getBroker() : nullptr;
    const AcquireSuiteFn acquire = broker ? SuiteBroker::AcquireSuite::get(broker) : nullptr;
    if (!acquire)
        return;
    // The acquisition's result means nothing to us: the suite pointer tells.
    const void* creator = nullptr;
    (void)acquire(creatorSuiteName, creatorSuiteVersion, &creator);
    const void* cache = nullptr;
    (void)acquire(cacheSuiteName, cacheSuiteVersion, &cache);
    if (cache)
        cacheSuite.store(cache, std::memory_order_relaxed);
    if (creator)
        creatorSuite.store(creator, std::memory_order_release);
}

struct FrameFunctions {
    FbufNewFn fbufNew = nullptr;
    FbufDisposeFn fbufDispose = nullptr;
    FbufGetPixelsFn fbufGetPixels = nullptr;
    FbufGetRowbytesFn fbufGetRowbytes = nullptr;
    FbufCopyFn fbufCopy = nullptr;
    TranslateRectFn translateRect = nullptr;

    bool complete() const {
        return fbufNew && fbufDispose && fbufGetPixels && fbufGetRowbytes && fbufCopy &&
               translateRect;
    }
};

FrameFunctions frameFunctions(void* stdParms) {
    FrameFunctions f;
    const void* suites = stdParms ? StdParms::Suites::get(stdParms) : nullptr;
    const void* table = suites ? HostSuites::FrameServices::get(suites) : nullptr;
    if (!table)
        return f;
    f.fbufNew = FrameServices::FbufNew::get(table);
    f.fbufDispose = FrameServices::FbufDispose::get(table);
    f.fbufGetPixels = FrameServices::FbufGetPixels::get(table);
    f.fbufGetRowbytes = FrameServices::FbufGetRowbytes::get(table);
    f.fbufCopy = FrameServices::FbufCopy::get(table);
    f.translateRect = FrameServices::TranslateRect::get(table);
    return f;
}

// The band buffer, given back to the host on every path out.
class BandBuffer {
  public:
    BandBuffer(const FrameFunctions& f, FrameBuffer buffer) : f(f), buffer(buffer) {}
    ~BandBuffer() { dispose(); }
    BandBuffer(const BandBuffer&) = delete;
    BandBuffer& operator=(const BandBuffer&) = delete;
    FrameBuffer get() const { return buffer; }
    void dispose() {
        if (buffer)
            f.fbufDispose(buffer);
        buffer = nullptr;
    }

  private:
    const FrameFunctions& f;
    FrameBuffer buffer;
};

// A scratch buffer, zero-filled where bytes a short file or a failed decode does not reach must
// read as zeros. Null for a negative size or one the decoders cannot address.
heap::Buffer scratch(int64_t bytes, bool zeroed) {
    if (bytes < 0 || bytes > maxScratchBytes)
        return {};
    return heap::makeBuffer(uint64_t(bytes), zeroed);
}

struct Walk {
    int32_t stripIndex = -1;
    int64_t bytesLeft = 0; // of the current strip, uncompressed images
    int32_t rowsDone = 0;
    int64_t fileSize = 0;
};

// Fills the read buffer from consecutive strips as one stream of bytes. False ends the import.
// An exhausted strip table or a read that delivers only part of its bytes ends the fill early;
// the pass converts the buffer as it stands.
bool fillUncompressed(MemoryHandle handle, const T::ImageLayout& layout, FileObject& file,
                      const heap::Buffer& buffer, Walk& walk) {
    int64_t filled = 0;
    while (filled < buffer.length) {
        if (walk.bytesLeft < 1) {
            const int32_t stripCount = layout.stripCount;
            if (walk.stripIndex + 1 >= stripCount) {
                walk.stripIndex = stripCount;
                return true;
            }
            ++walk.stripIndex;
            walk.bytesLeft = T::stripByteCount(infoOf(handle), walk.stripIndex);
            if (file.seek(T::stripOffset(infoOf(handle), walk.stripIndex),
                          FileObject::seekFromStart) < 0)
                return false;
        }
        const int64_t n = walk.bytesLeft < 0 ? 0 : std::min(buffer.length - filled, walk.bytesLeft);
        uint32_t delivered = 0;
        if (file.read(buffer.data() + filled, uint32_t(n), &delivered) < 0) {
            // A file that ends inside a strip: keep what came, and let the next fill try again
            // from where the file stands.
            return delivered != 0 && delivered != n;
        }
        filled += n;
        walk.bytesLeft -= n;
    }
    return true;
}

// Reads strip index of a compressed image (of a file of fileSize bytes) into
// buffer[0, bufferLength); *readCount receives the bytes read. False ends the import.
bool readStrip(MemoryHandle handle, const T::ImageLayout& layout, FileObject& file, uint8_t* buffer,
               int64_t bufferLength, int64_t fileSize, int32_t index, int32_t* readCount) {
    // A strip table that ends before the image does cannot give a whole frame.
    if (index >= layout.stripCount)
        return false;
    const int32_t byteCount = T::stripByteCount(infoOf(handle), index);
    const int32_t offset = T::stripOffset(infoOf(handle), index);
    // A strip the file cannot hold fails as its read would; of any other, only what the decoder
    // can use is read (the read buffer's size).
    if (byteCount < 0 || byteCount > fileSize)
        return false;
    if (byteCount > bufferLength && int64_t{offset} + byteCount > fileSize)
        return false;
    *readCount = int32_t(std::min<int64_t>(byteCount, bufferLength));
    if (file.seek(offset, FileObject::seekFromStart) < 0)
        return false;
    uint32_t delivered = 0;
    return file.read(buffer, uint32_t(*readCount), &delivered) >= 0;
}

// The image's strips for the helpers: the decoder first, prediction undone apart (the window
// looks at the decoded bytes in between). Plain values only: helpers never read the block.
class ImageStripDecoder final : public StripDecoder {
  public:
    explicit ImageStripDecoder(const StripCoding& coding) : coding(coding), decoderOnly(coding) {
        decoderOnly.predictor = T::predictorNone;
    }
    void decode(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t dstLen, int64_t,
                int32_t rows) const override {
        (void)decodeStrip(decoderOnly, src, srcLen, dst, dstLen, rows);
    }
    bool ready(uint8_t* dst, int64_t dstLen, int32_t rows) const override {
        return undoPrediction(coding, dst, dstLen, rows);
    }
    // False when prediction cannot be undone on any strip (no rows: nothing is changed).
    bool canReady() const { return undoPrediction(coding, nullptr, 0, 0); }

  private:
    StripCoding coding, decoderOnly;
};

// The first strip's decoding, on a strip buffer that was not filled when made: a strip that
// runs short is decoded again on zeros, as on a zero-filled buffer. Then its prediction is
// undone; false when it cannot be.
bool decodeFirstStrip(const ImageStripDecoder& decoder, const uint8_t* src, int32_t srcLen,
                      const heap::Buffer& strip, int32_t rows, int64_t rowBytes) {
    uint8_t* const dst = strip.data();
    const int64_t target = std::min(rowBytes * rows, strip.length);
    // Bytes past the rows are not the decoder's: zeros, as they would have been.
    std::memset(dst + target, 0, std::size_t(strip.length - target));
    if (!decodeReachesEnd(decoder, src, srcLen, dst, strip.length, target, rows)) {
        std::memset(dst, 0, std::size_t(target));
        decoder.decode(src, srcLen, dst, strip.length, target, rows);
    }
    return decoder.ready(dst, strip.length, rows);
}

// The largest byteCount of the strip table, at most the file's size.
int64_t largestStrip(const uint8_t* info, int32_t stripCount, uint64_t fileSize) {
    int64_t largest = 0;
    for (int32_t i = 0; i < stripCount; ++i)
        largest = std::max<int64_t>(largest, T::stripByteCount(info, i));
    return int64_t(std::min<uint64_t>(uint64_t(largest), fileSize));
}

// Strips that hold height rows.
int32_t stripsOf(int32_t height, int32_t rowsPerStrip) {
    return int32_t((int64_t{height} + rowsPerStrip - 1) / rowsPerStrip);
}

// Without a setting, a thread is worth starting for this many decoded bytes: well above what
// starting and joining it costs.
constexpr int64_t decodedBytesPerThread = int64_t{128} << 10;

// How the strips of a frame are decoded: serially (no helpers), or by the window with at most
// maxHelpers helpers, from the first strip (QUORVANE_THREADS asks for them) or, unset, from the
// second, when the first strip's decoding took longer than the rest of its turn.
struct HelperPlan {
    int32_t maxHelpers = 0;
    bool fromFirst = false;
};

HelperPlan planHelpers(const ImageStripDecoder& decoder, const helpers::Lease& lease,
                       const T::ImageLayout& layout) {
    const int32_t height = layout.height, rowsPerStrip = layout.rowsPerStrip;
    // Whatever the serial import refuses, it refuses alone.
    if (height < 1 || rowsPerStrip < 1 || !decoder.canReady() ||
        !T::isSupportedEncoding(layout.compression, layout.predictor, layout.photometric,
                                layout.planarConfig))
        return {};
    const int32_t strips = stripsOf(height, rowsPerStrip);
    const int32_t setting = helpers::threadSetting();
    // The caller decodes too: N threads are N - 1 helpers, never more than the budget could
    // ever grant (the window's slots follow from it).
    int64_t wanted = std::min(strips - 1, lease.threads() - 1);
    if (setting > 0)
        wanted = std::min<int64_t>(wanted, setting - 1);
    else
        wanted = std::min(wanted, int64_t{layout.rowBytes} * height / decodedBytesPerThread - 1);
    if (wanted < 1)
        return {};
    return {int32_t(wanted), setting > 0};
}

// Starts the window at strip from.firstIndex with at most maxHelpers helpers; false for the
// serial path.
bool startWindow(StripWindow& window, const T::ImageLayout& layout, helpers::Lease& lease,
                 heap::Buffer& readBuffer, heap::Buffer& stripBuffer, int32_t maxHelpers,
                 const WindowStart& from) {
    const int32_t strips = stripsOf(layout.height, layout.rowsPerStrip);
    // Strips ahead for twice the decoding threads, and the strip before the one converted (a
    // strip that runs short is decoded again on it).
    const int32_t slots = int32_t(std::min<int64_t>(strips, 2 * (int64_t{maxHelpers} + 1) + 1));
    return window.start(readBuffer, stripBuffer, slots, lease, maxHelpers, from);
}

} // namespace

const void* frameCreatorSuite() { return creatorSuite.load(std::memory_order_relaxed); }
const void* frameCacheSuite() { return cacheSuite.load(std::memory_order_relaxed); }

#if defined(QUORVANE_TEST_SEAMS)
void forgetFrameSuites() {
    creatorSuite.store(nullptr, std::memory_order_relaxed);
    cacheSuite.store(nullptr, std::memory_order_relaxed);
}
#endif

bool undoPrediction(const uint8_t* info, uint8_t* strip, int64_t stripLen, int32_t rows) {
    return undoPrediction(codingOf(T::readLayout(info)), strip, stripLen, rows);
}

ImportResult importFrame(void* stdParms, FileObject* file, void* request) {
    const MemoryHandle handle = FrameRequestRecord::PrivateData::get(request);
    if (!handle || !blockBytes(handle) || !file)
        return resultCannotCreateFrame;
    const T::ImageLayout layout = T::readLayout(infoOf(handle));
    // Every import counts against the process's helper budget while it runs.
    helpers::Lease lease;

    if (!creatorSuite.load(std::memory_order_acquire))
        acquireSuites(stdParms);
    const void* creator = creatorSuite.load(std::memory_order_acquire);
    const CreateFrameFn createFrame = creator ? CreatorSuite::CreateFrame::get(creator) : nullptr;
    if (!createFrame)
        return resultCannotCreateFrame;

    FrameBuffer* const outputSlot = FrameRequestRecord::OutputFrameSlot::get(request);
    namespace A = CreateFrameArgs;
    if (createFrame(outputSlot, A::kind, pixelFormatBgra, layout.width, layout.height, A::flag,
                    A::a, A::b, A::c) < 0)
        return resultCannotCreateFrame;
    const FrameBuffer frame = outputSlot ? *outputSlot : nullptr;

    const FrameFunctions f = frameFunctions(stdParms);
    if (!f.complete())
        return resultGeneralError;
    const int32_t width = layout.width;
    const HostRect bandRect{0, 0, width, bandBufferRows};
    BandBuffer band(f, f.fbufNew(&bandRect));
    if (!band.get())
        return resultGeneralError;
    const int32_t stride = f.fbufGetRowbytes(band.get());
    uint8_t* const bandPixels = f.fbufGetPixels(band.get());
    if (!bandPixels || stride < int64_t{4} * width)
        return resultGeneralError;
    // Memory rows 16 to 31 are band rows 15 up to 0: the converter's row reversal puts the
    // first image row of a band at the top of the band's rectangle.
    uint8_t* const destination = bandPixels + int64_t{bandRows} * stride;

    const int32_t height = layout.height;
    const HostRect frameFrom{0, 0, width, height};
    const HostRect frameTo{0, 0, width, height};

    const bool compressed = layout.compression != T::compressionNone;
    const int64_t rowBytes = layout.rowBytes;
    const int32_t rowsPerStrip = layout.rowsPerStrip;
    const uint64_t fileSize = file->fileSize();
    heap::Buffer stripBuffer;
    heap::Buffer readBuffer;
    // An image without rows reads nothing: the frame is complete as made, whatever the strip
    // table holds.
    if (height > 0) {
        if (compressed) {
            // No strip delivers more than the image's rows, so the buffer needs no more either.
            const int64_t stripRows = rowsPerStrip < 1 ? -1 : std::min(rowsPerStrip, height);
            // Not filled: the first strip is decoded on zeros where its decoder falls short
            // (decodeFirstStrip), which costs nothing where it does not, as in a frame of one
            // large strip.
            stripBuffer = scratch(stripRows < 0 ? -1 : stripRows * rowBytes, false);
            if (!stripBuffer)
                return resultGeneralError;
            const int64_t bound =
                stripReadBound(layout.compression, rowBytes, stripRows, layout.width);
            // Not filled: a read delivers all its bytes or ends the import, and the decoders
            // read no more than were read.
            readBuffer = scratch(
                std::min(largestStrip(infoOf(handle), layout.stripCount, fileSize), bound), false);
        } else {
            // No pass reads more rows than the image has.
            readBuffer = scratch(int64_t{std::min(uncompressedPassRows, height)} * rowBytes, true);
        }
        if (!readBuffer)
            return resultGeneralError;
    }

    Walk walk;
    walk.fileSize = int64_t(std::min<uint64_t>(fileSize, INT64_MAX));
    // Converts and copies the rows of one pass (at most rowsPerPass) band by band.
    auto convertPass = [&](uint8_t* rows, int32_t rowsPerPass) {
        for (int32_t first = 0; first < rowsPerPass && walk.rowsDone < height;) {
            const int32_t len = std::min({bandRows, rowsPerPass - first, height - walk.rowsDone});
            convertRows(infoOf(handle), rows + first * rowBytes, destination, stride, len);
            const HostRect sourceRect{0, bandRows - len, width, bandRows};
            HostRect destinationRect{0, walk.rowsDone, width, walk.rowsDone + len};
            walk.rowsDone += len;
            // Both frame rectangles are the frame itself: the mapping leaves the rectangle as it
            // is, and its result tells nothing.
            (void)f.translateRect(&destinationRect, &frameFrom, &frameTo);
            (void)f.fbufCopy(band.get(), frame, &sourceRect, &destinationRect, fbufCopyModePlain);
            first += len;
        }
    };

    if (compressed) {
        const ImageStripDecoder decoder(codingOf(layout));
        StripWindow window(decoder);
        const HelperPlan plan = planHelpers(decoder, lease, layout);
        bool windowed =
            plan.fromFirst && startWindow(window, layout, lease, readBuffer, stripBuffer,
                                          plan.maxHelpers, {0, plan.maxHelpers, 0, 0});
        while (!windowed && walk.rowsDone < height) {
            const int32_t stripRowCount = std::min(rowsPerStrip, height - walk.rowsDone);
            // Only the first strip's turn is timed: it decides on helpers.
            // (A window asked for by the setting that could not start is not tried again.)
            const bool timed = walk.stripIndex < 0 && plan.maxHelpers > 0 && !plan.fromFirst;
            const StripClock::time_point turn =
                timed ? StripClock::now() : StripClock::time_point{};
            int32_t readCount = 0;
            if (!readStrip(handle, layout, *file, readBuffer.data(), readBuffer.length,
                           walk.fileSize, ++walk.stripIndex, &readCount))
                return resultGeneralError;
            const StripClock::time_point decoding =
                timed ? StripClock::now() : StripClock::time_point{};
            // Corrupt or short data is not a failure: the rows are converted with what they
            // hold.
            const bool predicted =
                walk.stripIndex == 0
                    ? decodeFirstStrip(decoder, readBuffer.data(), readCount, stripBuffer,
                                       stripRowCount, rowBytes)
                    : decodeStrip(codingOf(layout), readBuffer.data(), readCount,
                                  stripBuffer.data(), stripBuffer.length, stripRowCount)
                          .predicted;
            if (!predicted)
                return resultGeneralError;
            const int64_t decodeNs = timed ? nanosecondsSince(decoding) : 0;
            convertPass(stripBuffer.data(), rowsPerStrip);
            if (timed && walk.rowsDone < height) {
                // Helpers pay only where decoding is the larger part of a strip's turn: as
                // many as keep decoding ahead of the rest.
                const int64_t callerNs = std::max<int64_t>(nanosecondsSince(turn) - decodeNs, 1);
                if (decodeNs > callerNs) {
                    const int32_t start = int32_t(std::min<double>(
                        helpersKeepingAhead(double(decodeNs), double(callerNs)), plan.maxHelpers));
                    windowed = startWindow(window, layout, lease, readBuffer, stripBuffer,
                                           plan.maxHelpers, {1, start, decodeNs, callerNs});
                }
            }
        }
        if (windowed) {
            // The same reads, decodes and host calls as above, strips read ahead of their
            // conversion; a strip that cannot be read still lets the strips before it through.
            const int32_t strips = stripsOf(height, rowsPerStrip);
            int32_t nextRead = walk.stripIndex + 1;
            bool readFailed = false;
            for (int32_t index = nextRead; index < strips; ++index) {
                for (; !readFailed && nextRead < strips && window.canRead(nextRead); ++nextRead) {
                    int32_t readCount = 0;
                    if (!readStrip(handle, layout, *file, window.claim(nextRead),
                                   window.readLength(), walk.fileSize, nextRead, &readCount)) {
                        readFailed = true;
                        break;
                    }
                    const int32_t rows = std::min(rowsPerStrip, height - nextRead * rowsPerStrip);
                    window.submit(nextRead, readCount, rows, rows * rowBytes);
                }
                if (nextRead == strips || readFailed)
                    window.endOfStrips();
                if (index >= nextRead)
                    return resultGeneralError;
                uint8_t* const rows = window.next();
                if (!rows)
                    return resultGeneralError;
                convertPass(rows, rowsPerStrip);
            }
        }
    } else {
        while (walk.rowsDone < height) {
            // Prediction is never undone on uncompressed rows.
            if (!fillUncompressed(handle, layout, *file, readBuffer, walk))
                return resultGeneralError;
            convertPass(readBuffer.data(), uncompressedPassRows);
        }
    }

    readBuffer = {};
    stripBuffer = {};
    band.dispose();
    const void* cache = cacheSuite.load(std::memory_order_relaxed);
    const CacheFrameFn cacheFrame = cache ? CacheSuite::CacheFrame::get(cache) : nullptr;
    // Without a cache suite the painted frame stays in the host's slot.
    if (cacheFrame)
        (void)cacheFrame(layout.importerId, CacheFrameArgs::a, frame, CacheFrameArgs::b,
                         CacheFrameArgs::reserved, CacheFrameArgs::c);
    return resultOk;
}
