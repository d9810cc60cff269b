#include "frame/import_frame.h"

#include "frame/decode_strip.h"
#include "frame/row_converter.h"
#include "frame/strip_source.h"
#include "support/thread_budget.h"
#include "tiff/tiff_image_info.h"

#ifdef QUORVANE_EXTENDED
#include "frame/extended_import.h"
#include "tiff/extended_image_info.h"
#endif

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace T = TiffImageInfo;

namespace {

// Acquired by the first import that finds the creator unset, under the lock, and published
// together: the cache suite first, then the creator with release order, so an import that sees
// the creator also sees the cache suite it will ever have. Once the creator is set nothing is
// acquired again until Startup forgets them (a new load of the library).
std::mutex suiteLock;
std::atomic<const void*> creatorSuite{nullptr};
std::atomic<const void*> cacheSuite{nullptr};

constexpr int32_t bandBufferRows = 32;
constexpr int32_t bandRows = 16; // rows converted and copied at a time
static_assert(bandRows == convertedBandRows);

// The block may move whenever the host allocates: its bytes are re-read from the handle at
// every use. Its values do not change: they are read once.
inline const uint8_t* infoOf(MemoryHandle handle) {
    return reinterpret_cast<const uint8_t*>(blockBytes(handle));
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

} // namespace

void forgetFrameSuites() {
    const std::lock_guard<std::mutex> lock(suiteLock);
    creatorSuite.store(nullptr, std::memory_order_relaxed);
    cacheSuite.store(nullptr, std::memory_order_relaxed);
}

bool undoPrediction(const uint8_t* info, uint8_t* strip, int64_t stripLen, int32_t rows) {
    return undoPrediction(T::readImage(info), strip, stripLen, rows);
}

ImportResult importFrame(void* stdParms, FileObject* file, void* request) {
    const MemoryHandle handle = FrameRequestRecord::PrivateData::get(request);
    if (!handle || !blockBytes(handle) || !file)
        return resultCannotCreateFrame;
    const T::Image image = T::readImage(infoOf(handle));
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
    if (createFrame(outputSlot, A::kind, pixelFormatBgra, image.width, image.height, A::flag, A::a,
                    A::b, A::c) < 0)
        return resultCannotCreateFrame;
    const FrameBuffer frame = outputSlot ? *outputSlot : nullptr;

    const FrameFunctions f = frameFunctions(stdParms);
    if (!f.complete())
        return resultGeneralError;
    const int32_t width = image.width, height = image.height;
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
    const HostRect frameFrom{0, 0, width, height};
    const HostRect frameTo{0, 0, width, height};
    // The band's last count rows to the frame's rows from rowsDone on.
    const auto copyBand = [&](int32_t rowsDone, int32_t count) {
        const HostRect sourceRect{0, bandRows - count, width, bandRows};
        HostRect destinationRect{0, rowsDone, width, rowsDone + count};
        // Both frame rectangles are the frame itself: the mapping leaves the rectangle as it
        // is, and its result tells nothing.
        (void)f.translateRect(&destinationRect, &frameFrom, &frameTo);
        (void)f.fbufCopy(band.get(), frame, &sourceRect, &destinationRect, fbufCopyModePlain);
    };
    const auto handOver = [&] {
        band.dispose();
        const void* cache = cacheSuite.load(std::memory_order_relaxed);
        const CacheFrameFn cacheFrame = cache ? CacheSuite::CacheFrame::get(cache) : nullptr;
        // Without a cache suite the painted frame stays in the host's slot.
        if (cacheFrame)
            (void)cacheFrame(image.importerId, CacheFrameArgs::a, frame, CacheFrameArgs::b,
                             CacheFrameArgs::reserved, CacheFrameArgs::c);
        return resultOk;
    };

#ifdef QUORVANE_EXTENDED
    // A block of the extended layout: its rows come from its own source, in the same bands.
    if (ExtendedImageInfo::hasMark(infoOf(handle))) {
        {
            ExtendedSource extended(handle, *file);
            extended.allowHelpers(lease);
            // Where helpers decode strips, they convert too: this thread copies their bands.
            extended.convertOnHelpers();
            if (!extended.open())
                return resultGeneralError;
            for (int32_t rowsDone = 0; rowsDone < height;) {
                int32_t count = 0;
                if (!extended.next(bandRows, destination, stride, count) || count < 1)
                    return resultGeneralError;
                copyBand(rowsDone, count);
                rowsDone += count;
            }
        } // its helpers are joined before the frame goes to the host
        return handOver();
    }
#endif
    StripSource source(handle, image, *file, lease);
    // Where helpers decode, they convert too: this thread only copies their bands to the host.
    source.convertOnHelpers();
    if (!source.open())
        return resultGeneralError;
    // An image without rows reads nothing: the frame is complete as made, whatever the strip
    // table holds.
    for (int32_t rowsDone = 0; rowsDone < height;) {
        SourceRows rows;
        if (!source.next(bandRows, rows) || rows.count < 1)
            return resultGeneralError;
        if (rows.converted) {
            const std::size_t pixelRowBytes = std::size_t(4) * std::size_t(width);
            for (int32_t k = 0; k < rows.count; ++k)
                std::memcpy(destination + int64_t{k} * stride,
                            rows.data + std::size_t(k) * pixelRowBytes, pixelRowBytes);
        } else {
            convertRows(infoOf(handle), rows.data, destination, stride, rows.count);
        }
        copyBand(rowsDone, rows.count);
        rowsDone += rows.count;
    }

    source.close();
    return handOver();
}
