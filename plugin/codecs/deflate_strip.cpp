#include "codecs/deflate_strip.h"

#include <algorithm>
#include <cstring>
#include <new>

#define ZLIB_CONST
#include <zlib.h>

#if defined(QUORVANE_WITH_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace {

static_assert(sizeof(z_stream) <= sizeof(DeflateStream::record) && alignof(z_stream) <= 8);

// zlib counts in 32-bit units: a longer chunk or window is taken in slices of this size.
constexpr int64_t sliceBytes = int64_t{1} << 30;

z_stream& recordOf(DeflateStream& s) {
    return *std::launder(reinterpret_cast<z_stream*>(s.record));
}

// zlib asks for its inflate state at the start and for its window once output has to be kept
// across calls; both come from the arena and go with it.
voidpf arenaAllocate(voidpf opaque, uInt items, uInt size) {
    DeflateStream& s = *static_cast<DeflateStream*>(opaque);
    const uint64_t bytes = uint64_t{items} * size;
    const uint64_t start = (uint64_t(s.arenaUsed) + 15) & ~uint64_t{15};
    constexpr uint64_t capacity = uint64_t(deflateArenaBytes);
    if (bytes > capacity || start > capacity - bytes)
        return Z_NULL;
    s.arenaUsed = int64_t(start + bytes);
    return s.arena + start;
}

void arenaFree(voidpf, voidpf) {}

} // namespace

void startDeflate(DeflateStream& s, int64_t expected) {
    s.arenaUsed = 0;
    s.input = StreamInput{nullptr, 0, 0, false};
    s.left = expected > 0 ? expected : 0;
    s.state = StreamState::running;
    if (s.left == 0) {
        s.state = StreamState::ended;
        return;
    }
    new (s.record) z_stream{};
    z_stream& z = recordOf(s);
    z.zalloc = arenaAllocate;
    z.zfree = arenaFree;
    z.opaque = &s;
    if (inflateInit(&z) != Z_OK)
        s.state = StreamState::refused;
}

void feedDeflate(DeflateStream& s, const uint8_t* data, int64_t length, bool last) {
    s.input = StreamInput{data, length > 0 ? length : 0, 0, last};
}

StreamStep decodeDeflateStep(DeflateStream& s, uint8_t* dst, int64_t dstLen) {
    if (s.state != StreamState::running)
        return {0, s.state == StreamState::ended ? StreamStatus::ended : StreamStatus::refused};
    z_stream& z = recordOf(s);
    const int64_t room = std::min(dstLen > 0 ? dstLen : 0, s.left);
    int64_t written = 0;
    for (;;) {
        const int64_t inSlice = std::min(s.input.length - s.input.next, sliceBytes);
        const int64_t outSlice = std::min(room - written, sliceBytes);
        z.next_in = s.input.data ? s.input.data + s.input.next : nullptr;
        z.avail_in = static_cast<uInt>(inSlice);
        z.next_out = dst + written;
        z.avail_out = static_cast<uInt>(outSlice);
        const int result = outSlice > 0 ? inflate(&z, Z_NO_FLUSH) : Z_BUF_ERROR;
        const int64_t taken = inSlice - int64_t{z.avail_in};
        const int64_t made = outSlice - int64_t{z.avail_out};
        s.input.next += taken;
        written += made;
        s.left -= made;
        if (s.left == 0) {
            s.state = StreamState::ended;
            return {written, StreamStatus::ended};
        }
        // The stream's own end before the strip's, damage, or zlib out of memory.
        if (result != Z_OK && result != Z_BUF_ERROR)
            break;
        if (written == room)
            return {written, StreamStatus::windowFull};
        if (s.input.next == s.input.length) {
            if (!s.input.last)
                return {written, StreamStatus::needInput};
            break;
        }
        if (taken == 0 && made == 0)
            break; // room on both sides and no progress: cannot happen with a sound zlib
    }
    s.state = StreamState::refused;
    return {written, StreamStatus::refused};
}

bool decodeDeflate(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen) {
    if (dstLen <= 0)
        return true;
#if defined(QUORVANE_WITH_LIBDEFLATE)
    // libdeflate inflates whole buffers about twice as fast as zlib, but says nothing of how far
    // it got: a strip it does not take whole (damaged, short, longer, or no memory for it) is
    // inflated again by zlib below, so the answer and the bytes are zlib's in every case.
    if (srcLen > 0) {
        libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
        if (inflater) {
            const libdeflate_result result = libdeflate_zlib_decompress(
                inflater, src, std::size_t(srcLen), dst, std::size_t(dstLen), nullptr);
            libdeflate_free_decompressor(inflater);
            if (result == LIBDEFLATE_SUCCESS)
                return true;
        }
    }
#endif
    // Its state on the stack: the whole strip is one call of the resumable form.
    DeflateStream s;
    startDeflate(s, dstLen);
    feedDeflate(s, src, srcLen, true);
    const StreamStep step = decodeDeflateStep(s, dst, dstLen);
    std::memset(dst + step.written, 0, std::size_t(dstLen - step.written));
    return step.status == StreamStatus::ended;
}
