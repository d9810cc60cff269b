// The fax decoders on hand-built streams: each two-dimensional mode, EOLs and fill bits, the
// tag bit, the ends of a strip, and refusals; every stream also with its bits reversed.
#include "codecs/ccitt_fax.h"
#include "codecs/fill_order.h"

#include "tests/codecs/codec_test_util.h"
#include "tests/helpers/bit_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using codectest::Bytes;
using codectest::ExactInput;
using codectest::GuardedOutput;
using qvtest::bits;

// Prefill for the output. It matches no byte the table expects, so a row the decoder should have
// left alone shows up as soon as something is stored in it.
constexpr uint8_t untouched = 0x5A;

// One stream with its outcome: decodeFax has to return the count in decoded, which is below rows
// when the stream ends early or is refused. The expected field lists just those decoded rows, and
// the test pads it to the full size.
struct FaxCase {
    const char* name;
    FaxScheme scheme;
    int32_t rows, width;
    int32_t decoded;
    Bytes expected;     // the decoded rows
    // Code words in reading order. In the "vertical left and right" case, 001 1000 11 1 gives 3
    // white, 2 black and V0 to the end, so pixels 3 and 4 make 0x18. Then VL1 moves the change at
    // 3 to 2, VR1 moves the one at 5 to 6, and pixels 2 to 5 make 0x3C.
    std::string stream; // bit string
};

constexpr FaxScheme g4 = FaxScheme::group4;
constexpr FaxScheme g3 = FaxScheme::group3OneD;
constexpr FaxScheme g3TwoD = FaxScheme::group3TwoD;

// Code words used below. 2-D: V0 1, VR1 011, VL1 010, VR2 000011, VL2 000010, VR3 0000011,
// VL3 0000010, pass 0001, horizontal 001. Runs: white 0 00110101, 3 1000, 5 1100, 8 10011,
// 64 11011; black 0 0000110111, 2 11, 3 10, 8 000101. EOL 000000000001.
const std::string eol = "000000000001 ";
// An 80-pixel row is 10 bytes. Byte 8 holds pixels 64 to 71, of which 69 to 71 are black: 0x07.
// Byte 9 holds 72 to 79, of which 72 to 76 are black: 0xF8.
const Bytes wideRow = [] {
    Bytes r(10, 0); // white 64 + 5, then black 69..76
    r[8] = 0x07;
    r[9] = 0xF8;
    return r;
}();
// clang-format off
const FaxCase faxCases[] = {
    {"G4 white row: V0 on the row's end", g4, 1, 8, 1, {0x00}, "1"},
    {"G4 horizontal, then V0s copy the row", g4, 2, 8, 2, {0x18, 0x18}, "001 1000 11 1  1 1 1"},
    {"G4 vertical left and right", g4, 2, 8, 2, {0x18, 0x3C}, "001 1000 11 1  010 011 1"},
    {"G4 second offsets", g4, 2, 8, 2, {0x18, 0x7E}, "001 1000 11 1  000010 000011 1"},
    {"G4 third offsets", g4, 2, 16, 2, {0x07, 0x00, 0x3F, 0xE0},
     "001 1100 10 1  0000010 0000011 1"},
    {"G4 pass skips a black run", g4, 2, 8, 2, {0x18, 0x00}, "001 1000 11 1  0001 1"},
    {"G4 row starting black: V0 at 0", g4, 2, 8, 2, {0xE0, 0xE0}, "001 00110101 10 1  1 1 1"},
    {"G4 make-up runs across bytes", g4, 1, 80, 1, wideRow, "001 11011 1100 000101 1"},
    {"G4 runs of length 0 stay elements: pass to the second", g4, 2, 8, 2, {0x18, 0x18},
     "001 00110101 0000110111 001 1000 11 1  0001 001 1000 11 1"},
    {"G4 vertical mode onto a0: a black run of length 0", g4, 2, 8, 2, {0x18, 0x00},
     "001 1000 11 1  1 000010 1"},
    {"G4 EOFB ends the strip early", g4, 3, 8, 1, {0x00}, "1 " + eol + eol},
    {"G4 uncompressed mode is refused", g4, 2, 8, 1, {0x00}, "1 0000001111 1111"},
    {"G4 VR1 off the row's end", g4, 1, 8, 0, {}, "011"},
    {"G4 vertical mode left of a0", g4, 2, 8, 1, {0x18}, "001 1000 11 1  1 0000010 1"},
    {"G4 horizontal run past the width", g4, 1, 8, 0, {}, "001 1000 000101"},
    {"G4 input ends inside a row", g4, 2, 8, 1, {0x18}, "001 1000 11 1  1"},
    {"G3 1-D rows after EOLs", g3, 2, 8, 2, {0x00, 0xFF},
     eol + "10011 " + eol + "00110101 000101"},
    {"G3 1-D fill bits before EOLs", g3, 2, 8, 2, {0x00, 0x18},
     "0000 " + eol + "10011 000 " + eol + "1000 11 1000"},
    {"G3 1-D rows without EOLs", g3, 2, 8, 2, {0x00, 0x18}, "10011 1000 11 1000"},
    {"G3 1-D RTC ends the strip", g3, 3, 8, 1, {0x00},
     eol + "10011 " + eol + eol + eol + eol + eol + eol},
    {"G3 1-D EOL inside a row is refused", g3, 1, 8, 0, {}, eol + "1000 " + eol},
    {"G3 input ends in fill bits", g3, 2, 8, 1, {0x00}, eol + "10011 0000000"},
    {"G3 2-D tag bits pick the coding", g3TwoD, 3, 8, 3, {0x18, 0x3C, 0x00},
     eol + "1 1000 11 1000 " + eol + "0 010 011 1 " + eol + "1 10011"},
    {"G3 2-D first row two-dimensional against white", g3TwoD, 1, 8, 1, {0x18},
     eol + "0 001 1000 11 1"},
    {"G3 2-D rows without EOLs are one-dimensional", g3TwoD, 1, 8, 1, {0x18}, "1000 11 1000"},
    {"G3 2-D extension code is refused", g3TwoD, 1, 8, 0, {}, eol + "0 0000001111"},
};
// clang-format on

int32_t decode(const Bytes& stream, const FaxCase& c, bool reversed, GuardedOutput& out) {
    ExactInput in(stream);
    // Exactly the number of entries asked for at this width; one fewer is refused, as
    // WritesNothingWithoutRowsOrRoom checks.
    std::vector<int32_t> scratch(static_cast<size_t>(faxScratchEntries(c.width)));
    return decodeFax(in.data(), in.size(), out.data(), out.size(), c.rows, c.width,
                     {c.scheme, reversed}, scratch.data(), static_cast<int64_t>(scratch.size()));
}

TEST(Fax, DecodesHandBuiltStreams) {
    for (const FaxCase& c : faxCases) {
        SCOPED_TRACE(c.name);
        // Rows start on byte boundaries, so the width rounds up to whole bytes: 2 rows of 16
        // pixels take 4 bytes.
        const size_t total = static_cast<size_t>(c.rows) * static_cast<size_t>((c.width + 7) / 8);
        Bytes expected = c.expected;
        // Rows that are not decoded must keep the prefill. The EOFB case asks for 3 rows and gets
        // 1, so {0x00} becomes 00 5A 5A.
        expected.resize(total, untouched);
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(reversed ? "FillOrder 2" : "FillOrder 1");
            Bytes stream = bits(c.stream);
            // The bytes are reversed to match the flag given to the decoder, so both passes
            // describe the same bits and share one expected result.
            if (reversed)
                reverseBitOrder(stream.data(), static_cast<int64_t>(stream.size()));
            GuardedOutput out(total, untouched);
            EXPECT_EQ(decode(stream, c, reversed, out), c.decoded);
            EXPECT_EQ(out.bytes(), expected);
            EXPECT_TRUE(out.canariesIntact());
        }
    }
}

TEST(Fax, WritesNothingWithoutRowsOrRoom) {
    // Three V0 codes are three white rows of width 8. The stream is thus long enough for the 3-row
    // calls below, and their refusals come from the other arguments.
    const Bytes stream = bits("1 1 1");
    std::vector<int32_t> scratch(static_cast<size_t>(faxScratchEntries(8)));
    const auto entries = static_cast<int64_t>(scratch.size());
    uint8_t dst[4] = {1, 2, 3, 4};
    // Hides the file's scheme constant of the same name, because decodeFax takes a whole coding.
    const FaxCoding g4{FaxScheme::group4, false};
    EXPECT_EQ(decodeFax(stream.data(), 1, dst, 4, 0, 8, g4, scratch.data(), entries), 0);
    EXPECT_EQ(decodeFax(stream.data(), 1, dst, 4, -2, 8, g4, scratch.data(), entries), 0);
    // Rows of width 0 need no input, output or scratch, so null pointers with zero sizes still
    // count as 3 decoded rows.
    EXPECT_EQ(decodeFax(nullptr, 0, dst, 4, 3, 0, g4, nullptr, 0), 3) << "empty rows";
    // Too little room is -1 and not a short count: first 2 output bytes where 3 rows need 3, then
    // one scratch entry too few.
    EXPECT_EQ(decodeFax(stream.data(), 1, dst, 2, 3, 8, g4, scratch.data(), entries), -1);
    EXPECT_EQ(decodeFax(stream.data(), 1, dst, 4, 3, 8, g4, scratch.data(), entries - 1), -1);
    // Shift binds tighter than |, so the width is 2^30 + 1. One such row would need 134217729
    // bytes, far beyond the 4 given.
    EXPECT_EQ(
        decodeFax(stream.data(), 1, dst, 4, 1, int32_t{1} << 30 | 1, g4, scratch.data(), entries),
        -1);
    // Checked once after all the calls, so neither the zero counts nor the refusals may have
    // stored a byte.
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(faxScratchEntries(0), 0);
    EXPECT_EQ(faxScratchEntries(-5), 0);
    EXPECT_GE(faxScratchEntries(1728), 2 * 1729);
}

// FillOrder 2 for the other compressions: a strip's bytes reversed in place are the MSB-first
// strip, for every byte value and at every alignment of the word loop.
TEST(Fax, ReversedBitOrderRestoresTheStrip) {
    // Since 7 is odd, i * 7 + 3 modulo 256 takes each value once in any 256 consecutive bytes, so
    // even the shortest suffix below still holds them all.
    Bytes all(256 + 13);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i * 7 + 3);
    // The suffixes are 269 down to 261 bytes long, which covers every remainder modulo 8 and so
    // every length of tail after whole words.
    for (size_t start = 0; start < 9; ++start) {
        Bytes b(all.begin() + static_cast<ptrdiff_t>(start), all.end());
        reverseBitOrder(b.data(), static_cast<int64_t>(b.size()));
        for (size_t i = 0; i < b.size(); ++i) {
            uint8_t expected = 0;
            // Works out the mirror image one bit at a time, independently of the tested code: bit
            // 0 goes to 0x80, bit 1 to 0x40. The first byte, 3, becomes 0xC0.
            for (int bit = 0; bit < 8; ++bit)
                if ((all[start + i] >> bit) & 1)
                    expected = static_cast<uint8_t>(expected | (0x80 >> bit));
            ASSERT_EQ(b[i], expected) << "byte " << i;
        }
    }
}

} // namespace
