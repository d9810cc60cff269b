// The localization stand-in on its own: default texts from keys, UTF-16 to UTF-8, and cutting.
#include "localized_texts.h"

#include "describe/localization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the two text conversions without loading a module. localize() turns a UTF-8 key, or a
// replacement set through the seam, into a UTF-16 text of limited length, and this helper verifies
// the length and terminator before handing back just the used units. toNarrowString() goes the
// other way into a buffer of given size, and its tests compare the bytes behind the text as well.
// Both directions drop a character that does not fit as a whole and turn malformed input into
// U+FFFD.
std::u16string textOf(const LocalizedText& t) {
    EXPECT_GE(t.length, 0);
    EXPECT_LT(t.length, localizedTextCapacity);
    EXPECT_EQ(t.units[t.length], 0) << "zero-terminated";
    return std::u16string(t.units, t.units + t.length);
}

TEST(Localize, DefaultTextIsTheKeyAfterItsFirstEquals) {
    struct Case {
        const char* name;
        std::string key;
        std::u16string text;
    };
    const std::u16string fffd(1, char16_t(0xFFFD));
    // The malformed cases fix how many U+FFFD come out. A sequence that starts correctly but
    // breaks off gives one: E2 82 followed by z becomes U+FFFD and z. Bytes that can never begin
    // or continue a valid sequence give one each, so C0 AF gives two, ED A0 80 three and F4 90 80
    // 80 four.
    const Case cases[] = {
        {"plain", "$$$/A/B=TIFF image file", u"TIFF image file"},
        {"line feed kept", "$$$/A/LZW=LZW\n", u"LZW\n"},
        {"trailing blank kept", "$$$/A/C=Compression = ", u"Compression = "},
        {"only the first equals splits", "$$$/A=b=c", u"b=c"},
        {"empty text", "$$$/A=", u""},
        {"no equals: the whole key", "plain", u"plain"},
        {"UTF-8 decoded", "k=\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", u"\u00E9\u20AC\U0001D11E"},
        {"truncated sequence", "k=a\xC3", u"a" + fffd},
        {"stray continuation", "k=\x80z", fffd + u"z"},
        {"overlong form", "k=\xC0\xAF", fffd + fffd},
        {"encoded surrogate", "k=\xED\xA0\x80", fffd + fffd + fffd},
        {"past U+10FFFF", "k=\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"interrupted sequence", "k=\xE2\x82z", fffd + u"z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textOf(localize(c.key.c_str())), c.text);
    }
}

TEST(Localize, LongTextsAreCutToTheCapacityBeforeAWholeCharacter) {
    // One unit of the capacity is reserved for the terminating zero.
    const std::size_t room = localizedTextCapacity - 1;
    const std::string ascii = "k=" + std::string(room + 20, 'a');
    EXPECT_EQ(textOf(localize(ascii.c_str())), std::u16string(room, u'a'));
    // A pair that would end one unit past the capacity is dropped whole.
    const std::string pair = "k=" + std::string(room - 1, 'a') + "\xF0\x9D\x84\x9E";
    EXPECT_EQ(textOf(localize(pair.c_str())), std::u16string(room - 1, u'a'));

    // The same rules for a text supplied through the seam.
    qvtest::setLocalizedText("seam=x", std::u16string(room + 5, u'b'));
    EXPECT_EQ(textOf(localize("seam=x")), std::u16string(room, u'b'));
    // room - 1 letters plus the pair make room + 1 units. Keeping only the first half would fill
    // the text exactly but leave an unpaired surrogate, so both halves go.
    qvtest::setLocalizedText("seam=x", std::u16string(room - 1, u'b') + u"\U0001D11E");
    EXPECT_EQ(textOf(localize("seam=x")), std::u16string(room - 1, u'b'));
    // The counterpart that just fits: room - 2 letters and the two units of the pair use all the
    // room, and nothing is cut.
    const std::u16string fits = std::u16string(room - 2, u'b') + u"\U0001D11E";
    qvtest::setLocalizedText("seam=x", fits);
    EXPECT_EQ(textOf(localize("seam=x")), fits);
    qvtest::clearLocalizedTexts();
    // Once the replacement is cleared, the same key yields its default again, the text after '='.
    EXPECT_EQ(textOf(localize("seam=x")), u"x");
}

// outSize counts the terminating zero, while the reported length does not. The return value is
// true only if the entire text was converted.
TEST(ToNarrowString, ConvertsAndCutsBeforeAWholeCharacter) {
    struct Case {
        const char* name;
        std::u16string text;
        std::size_t outSize;
        std::string out; // bytes before the zero
        bool whole;
    };
    // The sizes sit on the limits: "TIFF" needs 4 + 1 = 5 and is cut at 4, and characters of two,
    // three and four bytes need 9 + 1 = 10. U+07FF/U+0800 and U+FFFF/U+10000 are where the encoded
    // length grows by a byte. A lone surrogate counts as converted, so those cases still expect
    // true.
    const Case cases[] = {
        {"ASCII", u"TIFF", 8, "TIFF", true},
        {"exact fit", u"TIFF", 5, "TIFF", true},
        {"one short", u"TIFF", 4, "TIF", false},
        {"room for the zero only", u"TIFF", 1, "", false},
        {"empty", u"", 1, "", true},
        {"two, three and four bytes", u"\u00E9\u20AC\U0001D11E", 10,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", true},
        {"U+07FF and U+0800", u"\u07FF\u0800", 6, "\xDF\xBF\xE0\xA0\x80", true},
        {"U+FFFF and U+10000", u"\uFFFF\U00010000", 8, "\xEF\xBF\xBF\xF0\x90\x80\x80", true},
        {"last character U+10FFFF", u"\U0010FFFF", 5, "\xF4\x8F\xBF\xBF", true},
        {"two-byte cut", u"a\u00E9", 3, "a", false},
        {"three-byte cut", u"ab\u20AC", 5, "ab", false},
        {"four-byte cut", u"\U0001D11E", 4, "", false},
        {"lone high surrogate", std::u16string(1, char16_t(0xD834)) + u"x", 8, "\xEF\xBF\xBDx",
         true},
        {"lone low surrogate", std::u16string(1, char16_t(0xDD1E)), 8, "\xEF\xBF\xBD", true},
        {"high surrogate at the end", u"x" + std::u16string(1, char16_t(0xD834)), 8,
         "x\xEF\xBF\xBD", true},
        {"two high surrogates", std::u16string{char16_t(0xD834), char16_t(0xD834), u'y'}, 16,
         "\xEF\xBF\xBD\xEF\xBF\xBDy", true},
        {"reversed pair", std::u16string{char16_t(0xDD1E), char16_t(0xD834)}, 16,
         "\xEF\xBF\xBD\xEF\xBF\xBD", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight extra bytes catch a write beyond outSize. As the whole vector is compared, bytes
        // between the zero and outSize must stay '#' too.
        std::vector<char> out(c.outSize + 8, '#');
        // Starts at a value no case expects, so a call that fails to set it is noticed.
        std::size_t written = 99;
        EXPECT_EQ(toNarrowString(c.text.data(), static_cast<int32_t>(c.text.size()), out.data(),
                                 c.outSize, &written),
                  c.whole);
        EXPECT_EQ(written, c.out.size());
        std::vector<char> expected(c.outSize + 8, '#');
        std::copy(c.out.begin(), c.out.end(), expected.begin());
        expected[c.out.size()] = 0;
        EXPECT_EQ(out, expected);
    }
}

// With size 0 there is no room even for the terminator: the byte stays as it was, the count is
// still set to 0, and the result is false because the text was not converted.
TEST(ToNarrowString, NoRoomWritesNothing) {
    char out = '#';
    std::size_t written = 99;
    EXPECT_FALSE(toNarrowString(u"a", 1, &out, 0, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(out, '#');
}

TEST(ToNarrowString, ReadsOnlyTheGivenLength) {
    // The fourth unit would complete the pair. Reading it would give the four bytes of U+1D11E in
    // place of the three of U+FFFD.
    const char16_t text[] = {u'a', u'b', 0xD834, 0xDD1E};
    char out[8];
    std::size_t written = 0;
    // The pair's second half lies past the length: the first half alone is unpaired.
    EXPECT_TRUE(toNarrowString(text, 3, out, sizeof out, &written));
    // The string is built from the reported length, 2 + 3 = 5 bytes, so the rest of the
    // uninitialized buffer is not read.
    EXPECT_EQ(std::string(out, written), "ab\xEF\xBF\xBD");
}

} // namespace
