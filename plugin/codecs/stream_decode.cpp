#include "codecs/stream_decode.h"

#include "codecs/bit_io.h"
#include "codecs/lzw_strings.h"

#include <cstring>

namespace {

StreamStep stop(StreamState state, int64_t written) {
    return {written, state == StreamState::ended ? StreamStatus::ended : StreamStatus::refused};
}

} // namespace

// ---- PackBits ----

void startPackBits(PackBitsStream& s, int64_t expected) {
    s.input = {nullptr, 0, 0, false};
    s.left = expected > 0 ? expected : 0;
    s.runLeft = 0;
    s.literal = 0;
    s.haveValue = 0;
    s.value = 0;
    s.state = s.left == 0 ? StreamState::ended : StreamState::running;
}

// The whole-strip loop with its run kept in the state: a run cut by the window's end goes on in
// the next window, one cut by a chunk's end goes on in the next chunk.
StreamStep decodePackBitsStep(PackBitsStream& s, uint8_t* dst, int64_t dstLen) {
    if (s.state != StreamState::running)
        return stop(s.state, 0);
    StreamInput& in = s.input;
    const int64_t room = dstLen < s.left ? (dstLen > 0 ? dstLen : 0) : s.left; // < left: the window
    int64_t out = 0;
    for (;;) {
        if (s.runLeft > 0) {
            int64_t count = s.runLeft;
            if (count > room - out)
                count = room - out;
            if (s.literal != 0) {
                // A literal cut short by the end of the input still delivers the bytes present.
                if (count > in.length - in.next)
                    count = in.length - in.next;
                std::memcpy(dst + out, in.data + in.next, static_cast<size_t>(count));
                in.next += count;
            } else {
                if (s.haveValue == 0) {
                    if (in.next >= in.length)
                        break; // the repeat byte is in the next chunk, if any
                    s.value = in.data[in.next++];
                    s.haveValue = 1;
                    continue;
                }
                std::memset(dst + out, s.value, static_cast<size_t>(count));
            }
            out += count;
            s.runLeft -= static_cast<int32_t>(count);
        }
        if (out == room)
            break;
        if (in.next >= in.length)
            break; // a literal's or the next header's bytes are in the next chunk, if any
        const uint8_t header = in.data[in.next++];
        if (header < 128) {
            s.literal = 1;
            s.runLeft = header + 1;
        } else if (header != 128) {
            s.literal = 0;
            s.haveValue = 0;
            s.runLeft = 257 - header;
        }
    }
    s.left -= out;
    if (s.left == 0) {
        s.state = StreamState::ended;
        return {out, StreamStatus::ended};
    }
    if (out == room)
        return {out, StreamStatus::windowFull};
    if (!in.last)
        return {out, StreamStatus::needInput};
    // The input ends: the whole-strip form stops there (a repeat without its byte writes
    // nothing), and reports nothing.
    s.state = StreamState::ended;
    return {out, StreamStatus::ended};
}

// ---- LZW ----

namespace {

// The byte that comes first in memory of a word as loaded.
inline uint8_t wordFirstByte(uint64_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<uint8_t>(w >> 56);
#else
    return static_cast<uint8_t>(w);
#endif
}

// Every single-byte string, padded so that an 8-byte load from any of them stays inside.
struct SingleBytes {
    uint8_t bytes[256 + 7];
};
constexpr SingleBytes makeSingleBytes() {
    SingleBytes t{};
    for (int i = 0; i < 256; ++i)
        t.bytes[i] = static_cast<uint8_t>(i);
    return t;
}
constexpr SingleBytes singleBytes = makeSingleBytes();

// The first byte of the string of code: the end of its prefix links.
inline uint8_t firstByteOf(const LzwStream& s, int code) {
    while (s.entry[code].prefix >= 0)
        code = s.entry[code].prefix;
    return s.entry[code].last;
}

// Writes bytes [done, done + m) of the string of code at o by walking its prefix links from the
// string's end: for strings whose last copy is not in this call's window, and near its end.
inline void walkString(const LzwStream& s, int code, int32_t done, int64_t m, uint8_t* o) {
    const int32_t n = s.entry[code].length;
    int at = code;
    for (int32_t skip = n - done - static_cast<int32_t>(m); skip > 0; --skip)
        at = s.entry[at].prefix;
    for (int64_t i = m - 1; i >= 0; --i) {
        o[i] = s.entry[at].last;
        at = s.entry[at].prefix;
    }
}

// The whole-strip loop with its state kept between calls. Each entry keeps its prefix link and
// last byte (for the walk), its length, and where its string was written (an offset into the
// strip's output): entry nextCode is the previous string plus the first byte of this one, so it
// lies where the previous string was written, one byte longer. A string written in this call's
// window is copied from there, as the whole-strip decoder copies from its output.
template <bool oldStyle, typename Codes>
StreamStep lzwStep(LzwStream& s, uint8_t* dst, int64_t dstLen) {
    const int64_t room = dstLen < s.left ? (dstLen > 0 ? dstLen : 0) : s.left;
    const int64_t windowAt = s.produced;
    // The whole-strip decoder's code readers, on this chunk, from where the last call stopped:
    // a code is taken only when all its bits are in the chunk, and a chunk ends with all its
    // bytes taken, so nothing read ahead is lost between chunks.
    Codes codes{};
    codes.input = s.input.data;
    codes.length = s.input.length;
    codes.next = s.input.next;
    codes.bits = s.bits;
    codes.count = s.count;
    int nextCode = s.nextCode;
    int width = s.codeWidth;
    int previous = s.previous;
    int64_t previousAt = s.previousAt;
    int64_t out = 0;

    if (s.pending >= 0) {
        const int32_t n = s.entry[s.pending].length;
        int64_t m = n - s.pendingDone;
        if (m > room)
            m = room;
        if (m > 0)
            walkString(s, s.pending, s.pendingDone, m, dst);
        out = m;
        s.pendingDone += static_cast<int32_t>(m);
        if (s.pendingDone == n)
            s.pending = -1;
    }

    StreamStatus status;
    for (;;) {
        if (out == room) {
            status = room == s.left ? StreamStatus::ended : StreamStatus::windowFull;
            break;
        }
        int code = 0;
        if (!codes.read(width, code)) {
            status = s.input.last ? StreamStatus::refused : StreamStatus::needInput;
            break;
        }
        if (__builtin_expect(code == lzwClearCode || code == lzwEndCode || previous < 0, 0)) {
            if (code == lzwClearCode) {
                nextCode = lzwFirstEntry;
                width = lzwMinCodeWidth;
                previous = -1;
                continue;
            }
            if (code == lzwEndCode) {
                status = StreamStatus::ended;
                break;
            }
            // The first code after a clear code names a single byte.
            if (code > lzwEndCode) {
                status = StreamStatus::refused;
                break;
            }
            dst[out] = static_cast<uint8_t>(code);
            previous = code;
            previousAt = windowAt + out;
            ++out;
            continue;
        }
        if (code > nextCode) {
            status = StreamStatus::refused;
            break;
        }
        // Entry nextCode: the previous string and the first byte of this one (of the previous
        // string when this code names the entry being added). Its last byte is known once this
        // string is written, unless it is this string.
        const bool named = code == nextCode;
        int added = -1;
        if (nextCode < lzwTableSize) {
            added = nextCode;
            LzwStreamEntry& e = s.entry[added];
            e.prefix = static_cast<int16_t>(previous);
            e.length = static_cast<uint16_t>(s.entry[previous].length + 1);
            e.at = previousAt;
            ++nextCode;
            if (oldStyle) {
                // The old form widens one entry later.
                if (nextCode == (1 << width) && width < lzwMaxCodeWidth)
                    ++width;
            } else if (added == lzwWidenAfter(width, true)) {
                ++width;
            }
        }
        uint8_t* const o = dst + out;
        const int64_t here = windowAt + out;
        const int32_t n = s.entry[code].length;
        const int64_t m = n < room - out ? n : room - out;
        const int64_t from = s.entry[code].at;
        // A single byte comes from the table of all bytes, any other string from this call's
        // window where it was written there: one path for both, without a branch on which.
        const bool single = code < 256;
        const uint8_t* const source =
            single ? singleBytes.bytes + code : dst + (from < windowAt ? 0 : from - windowAt);
        uint8_t first;
        if ((single || from >= windowAt) && n + 8 <= room - out) {
            // Far from the window's end: whole 8-byte words, the last one reaching past the
            // string into bytes that later strings (or the caller's zeros) overwrite. A word
            // reads only bytes written before it, or, for the entry being added, past the
            // previous string: that last byte is the previous string's first, its own first.
            const uint64_t word = bitio::load64(source);
            first = wordFirstByte(word);
            bitio::store64(o, word);
            for (int32_t i = 8; i < n; i += 8)
                bitio::store64(o + i, bitio::load64(source + i));
            if (named)
                o[n - 1] = first;
        } else {
            if (named)
                s.entry[added].last = firstByteOf(s, previous);
            walkString(s, code, 0, m, o);
            first = *o;
        }
        // The entry's last byte: this string's first (for the entry it names, the previous
        // string's first, which is the same).
        if (added >= 0)
            s.entry[added].last = first;
        previous = code;
        previousAt = here;
        out += m;
        if (m < n) {
            s.pending = static_cast<int16_t>(code);
            s.pendingDone = static_cast<int32_t>(m);
        }
    }

    s.bits = codes.bits;
    s.count = codes.count;
    s.input.next = codes.next;
    s.nextCode = static_cast<int16_t>(nextCode);
    s.codeWidth = static_cast<int16_t>(width);
    s.previous = static_cast<int16_t>(previous);
    s.previousAt = previousAt;
    s.left -= out;
    s.produced += out;
    if (status == StreamStatus::ended)
        s.state = StreamState::ended;
    else if (status == StreamStatus::refused)
        s.state = StreamState::refused;
    return {out, status};
}

} // namespace

void startLzw(LzwStream& s, int64_t expected, bool oldStyle) {
    s.input = {nullptr, 0, 0, false};
    s.bits = 0;
    s.count = 0;
    s.oldStyle = oldStyle ? 1 : 0;
    s.left = expected > 0 ? expected : 0;
    // Nothing expected: nothing is read, as in the whole-strip form.
    s.state = s.left == 0 ? StreamState::ended : StreamState::running;
    s.nextCode = lzwFirstEntry;
    s.codeWidth = lzwMinCodeWidth;
    s.previous = -1;
    s.pending = -1;
    s.pendingDone = 0;
    s.produced = 0;
    s.previousAt = 0;
    for (int code = 0; code < 256; ++code) {
        s.entry[code].prefix = -1;
        s.entry[code].length = 1;
        s.entry[code].last = static_cast<uint8_t>(code);
        s.entry[code].at = -1;
    }
}

StreamStep decodeLzwStep(LzwStream& s, uint8_t* dst, int64_t dstLen) {
    if (s.state != StreamState::running)
        return stop(s.state, 0);
    return s.oldStyle != 0 ? lzwStep<true, lzwstrings::LsbCodeReader>(s, dst, dstLen)
                           : lzwStep<false, lzwstrings::CodeReader>(s, dst, dstLen);
}
