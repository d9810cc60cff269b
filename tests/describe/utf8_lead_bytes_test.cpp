// Decoding a default text from UTF-8: the lead bytes whose second byte has narrower bounds
// (E0 and F0 against overlong forms, ED against surrogates, F4 against values past U+10FFFF).
// Each bound's first value inside decodes; the last value outside gives one U+FFFD for the lead
// and one for each byte left over.
#include "describe/localization.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string textOf(const char* key) {
    const LocalizedText t = localize(key);
    return std::u16string(t.units, t.units + t.length);
}

TEST(LocalizeUtf8, SecondByteBoundsOfTheNarrowLeads) {
    struct Case {
        const char* name;
        const char* key;
        std::u16string text;
    };
    const std::u16string r(1, char16_t(0xFFFD));
    const Case cases[] = {
        {"E0 lowest", "k=\xE0\xA0\x80", u"\u0800"},
        {"E0 overlong", "k=\xE0\x9F\xBF", r + r + r},
        {"E0 highest", "k=\xE0\xBF\xBF", u"\u0FFF"},
        {"ED highest", "k=\xED\x9F\xBF", u"\uD7FF"},
        {"F0 lowest", "k=\xF0\x90\x80\x80", u"\U00010000"},
        {"F0 overlong", "k=\xF0\x8F\xBF\xBF", r + r + r + r},
        {"F4 highest", "k=\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"F5 is no lead", "k=\xF5\x80", r + r},
        {"third byte out of bounds", "k=\xE1\x80\xC0", r + r},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textOf(c.key), c.text);
    }
}

} // namespace
