#include "describe/localization.h"

#if defined(QUORVANE_TEST_SEAMS)
#include "support/test_seams.h"
#endif

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Appends one code point; false (and nothing appended) when it does not fit before the zero.
bool appendUnits(LocalizedText& text, char32_t c) {
    const int32_t room = localizedTextCapacity - 1 - text.length;
    if (c < 0x10000) {
        if (room < 1)
            return false;
        text.units[text.length++] = static_cast<char16_t>(c);
        return true;
    }
    if (room < 2)
        return false;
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
    if (source[text.length] && text.length > 0 && isHighSurrogate(text.units[text.length - 1]) &&
        isLowSurrogate(source[text.length]))
        --text.length;
}
#endif

} // namespace

LocalizedText localize(const char* key) {
    LocalizedText text;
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
    if (outSize == 0)
        return false;
    std::size_t used = 0;
    bool complete = true;
    for (int32_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (isHighSurrogate(c) && i + 1 < length && isLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            c = replacementCharacter;
        }
        unsigned char bytes[4];
        std::size_t n;
        if (c < 0x80) {
            bytes[0] = static_cast<unsigned char>(c);
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 4;
        }
        if (n > outSize - 1 - used) {
            complete = false;
            break;
        }
        for (std::size_t k = 0; k < n; ++k)
            out[used++] = static_cast<char>(bytes[k]);
    }
    out[used] = 0;
    *written = used;
    return complete;
}
