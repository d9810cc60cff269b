/*
 * Turns a "path=default text" key into UTF-16 and then into bounded UTF-8. localize takes the text
 * after the first '=' and decodes it through decodeUtf8 and appendUnits into a LocalizedText
 * returned by value. In a test-seam build, text supplied by the seam takes precedence.
 * toNarrowString re-encodes the units for a caller's buffer; both directions stop before a
 * character that does not fit whole.
 */
#include "describe/localization.h"

#include "platform/utf.h"

#if defined(QUORVANE_TEST_SEAMS)
#include "support/test_seams.h"
#endif

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Appends one code point; false (and nothing appended) when it does not fit before the zero.
bool appendUnits(LocalizedText& text, char32_t c) {
    // One unit stays reserved for the terminating zero, so length never exceeds 511.
    const int32_t room = localizedTextCapacity - 1 - text.length;
    if (c < 0x10000) {
        if (room < 1)
            return false;
        text.units[text.length++] = static_cast<char16_t>(c);
        return true;
    }
    if (room < 2)
        return false;
    // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
    c -= 0x10000;
    text.units[text.length++] = static_cast<char16_t>(0xD800 + (c >> 10));
    text.units[text.length++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    return true;
}

// Decodes UTF-8 into text. A malformed sequence gives one U+FFFD for its longest valid start.
void decodeUtf8(const unsigned char* s, LocalizedText& text) {
    while (*s) {
        const unsigned char lead = *s++;
        char32_t c = lead;
        int more = 0;
        unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            c = lead & 0x0F;
            // The narrowed second-byte bounds reject overlong forms after E0 and F0, and values
            // above U+10FFFF after F4.
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            c = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else if (lead >= 0x80) {
            c = replacementCharacter;
        }
        for (; more > 0; --more, low = 0x80, high = 0xBF) {
            // The string's zero is below low, so a truncated sequence never reads past the end.
            // The offending byte is not consumed: E2 82 41 gives U+FFFD, then 'A'.
            if (*s < low || *s > high) {
                c = replacementCharacter;
                break;
            }
            c = (c << 6) | (*s++ & 0x3F);
        }
        if (!appendUnits(text, c))
            return;
    }
}

#if defined(QUORVANE_TEST_SEAMS)
void copyUnits(const char16_t* source, LocalizedText& text) {
    while (source[text.length] && text.length < localizedTextCapacity - 1) {
        text.units[text.length] = source[text.length];
        ++text.length;
    }
    // Never end on the first half of a pair whose second half was cut off.
    if (source[text.length] && text.length > 0 &&
        utf::isHighSurrogate(text.units[text.length - 1]) &&
        utf::isLowSurrogate(source[text.length]))
        --text.length;
}
#endif

} // namespace

LocalizedText localize(const char* key) {
    LocalizedText text;
    // Both fillers use length as their write position, so it must be zero before either runs.
    text.length = 0;
#if defined(QUORVANE_TEST_SEAMS)
    if (const QuorvaneTestSeams* seams = testSeams(); seams && seams->localize) {
        if (const char16_t* supplied = seams->localize(seams->context, key)) {
            copyUnits(supplied, text);
            text.units[text.length] = 0;
            return text;
        }
    }
#endif
    const char* value = key;
    // Only the first '=' separates: "path=Compression = " yields "Compression = ".
    for (const char* p = key; *p; ++p) {
        if (*p == '=') {
            value = p + 1;
            break;
        }
    }
    decodeUtf8(reinterpret_cast<const unsigned char*>(value), text);
    text.units[text.length] = 0;
    return text;
}

bool toNarrowString(const char16_t* text, int32_t length, char* out, std::size_t outSize,
                    std::size_t* written) {
    *written = 0;
    // Without this exit, outSize - 1 below would wrap to a huge room.
    if (outSize == 0)
        return false;
    std::size_t used = 0;
    bool complete = true;
    for (int32_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (utf::isHighSurrogate(c) && i + 1 < length && utf::isLowSurrogate(text[i + 1])) {
            c = utf::combineSurrogates(c, text[i + 1]);
            ++i;
        } else if (utf::isHighSurrogate(c) || utf::isLowSurrogate(c)) {
            c = replacementCharacter;
        }
        unsigned char bytes[4];
        const std::size_t n = utf::encodeUtf8(c, bytes);
        // used never exceeds outSize - 1, so the subtraction cannot wrap. With outSize 4 and 3
        // bytes used, even a one-byte character is refused.
        if (n > outSize - 1 - used) {
            complete = false;
            break;
        }
        for (std::size_t k = 0; k < n; ++k)
            out[used++] = static_cast<char>(bytes[k]);
    }
    out[used] = 0;
    *written = used;
    // Covers only the units passed in: text already shortened by localize still counts as
    // complete.
    return complete;
}
