/*
 * Checks the LZW encoder, the decoder and their shared code table against streams worked out by
 * hand, against each other and on cut input. encode() produces the streams that the round-trip and
 * truncation tests hand back to decodeLzw, while packCodes builds streams code by code and
 * unpackCode takes them apart. Decoder outputs are prefilled with F, so a test can tell what was
 * written from what was left alone. The last two tests work directly on an LzwState, where
 * resetTable has to run before entries are added.
 */
#include "codecs/lzw.h"

#include "tests/codecs/codec_test_util.h"
#include "tests/codecs/content.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using codectest::Bytes;
using codectest::ExactInput;
using codectest::GuardedOutput;
using codectest::packCodes;
using codectest::unpackCode;

// Prefill for decoder outputs: a byte still holding this value past the decoded data shows that
// nothing was written there.
constexpr uint8_t F = 0x55;

// Gives the encoder exactly lzwEncodeBound bytes, so the bound is tested along with the stream:
// output longer than promised would run into the canaries. Returns the stream cut to the length
// the encoder reports.
Bytes encode(const Bytes& input) {
    const int64_t bound = lzwEncodeBound(static_cast<int64_t>(input.size()));
    GuardedOutput out(static_cast<size_t>(bound), 0xEE);
    ExactInput in(input);
    int32_t length = -1;
    encodeLzw(in.data(), in.size(), out.data(), &length);
    EXPECT_TRUE(out.canariesIntact());
    // Even empty input takes a 9-bit clear code and a 9-bit end code, 18 bits, which fill 3 bytes.
    EXPECT_GE(length, 3);
    EXPECT_LE(length, bound);
    Bytes bytes = out.bytes();
    // The EXPECT checks above do not stop the function, so a length still at -1 has to be raised
    // to 0 before it becomes an unsigned size.
    bytes.resize(static_cast<size_t>(std::max(length, 0)));
    return bytes;
}

// Counts up from 0 and wraps at 256. Up to n = 256 no pair of bytes repeats, so the encoder finds
// no string to reuse and every byte becomes a code of its own.
Bytes iota(int n) {
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

struct EncodeCase {
    const char* name;
    Bytes input;
    Bytes expected;
};

// The six-byte stream is the 9-bit codes 256, 65, 258, 65, 257 packed from the high bit down: 45
// bits and 3 of padding. Entry 258 is "AA", added with the first A, so the next two bytes can
// already use it.
const EncodeCase encodeCases[] = {
    {"empty input: clear and end code", {}, {0x80, 0x40, 0x40}},
    {"four equal bytes use entry 258",
     {0x41, 0x41, 0x41, 0x41},
     {0x80, 0x10, 0x60, 0x44, 0x18, 0x08}},
    {"two bytes", {0x41, 0x42}, packCodes({{256, 9}, {0x41, 9}, {0x42, 9}, {257, 9}})},
};

TEST(LzwEncoder, WritesKnownStreams) {
    for (const auto& c : encodeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.input), c.expected);
    }
}

// The final addEntry adds 511, so the end code after 254 9-bit data codes is 10 bits wide.
TEST(LzwEncoder, EndCodeTakesTheWidthTheDecoderReadsItIn) {
    const Bytes encoded = encode(iota(254));
    // 9 bits for the clear code, 254 * 9 for the data and 10 for the end code make 2305 bits, so
    // 289 bytes. A 9-bit end code would give 2304 bits and exactly 288 bytes.
    ASSERT_EQ(encoded.size(), 289u);
    uint64_t bit = 0;
    EXPECT_EQ(unpackCode(encoded, &bit, 9), 256);
    for (int i = 0; i < 254; ++i)
        ASSERT_EQ(unpackCode(encoded, &bit, 9), i);
    EXPECT_EQ(unpackCode(encoded, &bit, 10), 257);
    GuardedOutput out(254, F);
    ExactInput in(encoded);
    EXPECT_TRUE(decodeLzw(in.data(), in.size(), out.data(), out.size()));
    EXPECT_EQ(out.bytes(), iota(254));
}

// The encoder adds one entry per data code from 258; it resets on the 3836th data code
// (nextCode at 4093) with a 12-bit clear code, then starts again at 9 bits.
TEST(LzwEncoder, ResetsAt4093WithA12BitClearCode) {
    std::mt19937 rng(7);
    // Pairs seldom repeat in random bytes, so most codes stand for a single byte and 20000 of them
    // last well beyond the two resets checked below.
    Bytes input(20000);
    for (auto& b : input)
        b = static_cast<uint8_t>(rng());
    const Bytes encoded = encode(input);
    // Data code k adds entry 257 + k, so codes 254, 766 and 1790 add 511, 1023 and 2047, and the
    // code after each is one bit wider.
    auto widthOf = [](int dataCode) { // 1-based data code since the last clear
        return dataCode <= 254 ? 9 : dataCode <= 766 ? 10 : dataCode <= 1790 ? 11 : 12;
    };
    uint64_t bit = 0;
    ASSERT_EQ(unpackCode(encoded, &bit, 9), 256);
    for (int reset = 0; reset < 2; ++reset) {
        SCOPED_TRACE(reset);
        for (int i = 1; i <= 3836; ++i) {
            const int code = unpackCode(encoded, &bit, widthOf(i));
            ASSERT_GE(code, 0);
            ASSERT_NE(code, 256) << "clear code too early at data code " << i;
            // Code i can name only entries added by the codes before it, the newest being 256 + i.
            // At i = 2 that is 258.
            ASSERT_LT(code, 258 + i - 1) << "code beyond the table at data code " << i;
        }
        ASSERT_EQ(unpackCode(encoded, &bit, 12), 256);
        // Reads through a copy of the position, because the next round of the loop reads this same
        // code again as its data code 1.
        uint64_t peek = bit;
        EXPECT_LT(unpackCode(encoded, &peek, 9), 256) << "first code after a reset is a byte";
    }
}

TEST(LzwCodec, RoundTripsAcrossManyResets) {
    struct Case {
        const char* name;
        Bytes input;
    };
    std::mt19937 rng(11);
    Bytes noise(300000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(rng());
    // Runs of 1 to 300 equal bytes, the value changing with each run. Inside a run the encoder
    // keeps using the entry it has just added, which the decoder has not completed yet.
    Bytes runs;
    for (int i = 0; runs.size() < 200000; ++i)
        runs.insert(runs.end(), 1 + i % 300, uint8_t(i));
    const Case cases[] = {
        {"one byte", {0x00}},
        {"random bytes", noise},
        {"long runs", runs},
        {"one long run", Bytes(100000, 0xAB)},
        {"photo-like RGB", codectest::photoLike(700, 120, 3, 5)},
        {"text-like page", codectest::textPage(2000, 400, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes encoded = encode(c.input);
        ExactInput in(encoded);
        GuardedOutput out(c.input.size() + 7, F);
        // More room than the data: the end code must finish it, nothing after it is written.
        EXPECT_TRUE(decodeLzw(in.data(), in.size(), out.data(), out.size()));
        Bytes expected = c.input;
        expected.insert(expected.end(), 7, F);
        EXPECT_EQ(out.bytes(), expected);
        EXPECT_TRUE(out.canariesIntact());
    }
}

// expectedLength is also the size of the output buffer. The result can be true with fewer bytes
// written, when the end code comes first.
struct DecodeCase {
    const char* name;
    Bytes src;
    int32_t expectedLength;
    bool result;
    Bytes written; // the output afterwards; untouched bytes keep F
};

// Codes of a table filled to 4095 without a clear code: 3900 literal codes v_j = j & 0xFF
// (j from 1) make entry e = [v_(e-257), v_(e-256)]; past 4095 no entry is added and the width
// stays 12.
Bytes fullTableStream(Bytes* expected) {
    std::vector<std::pair<int, int>> codes;
    // The decoder's first code adds no entry, so code j adds 256 + j. It widens one entry early,
    // after 510 instead of 511, which puts the switch at the same code as in the encoder: the
    // 255th is the first with 10 bits.
    auto widthFor = [](int j) { // the decoder's width for its j-th code (1-based)
        return j <= 254 ? 9 : j <= 766 ? 10 : j <= 1790 ? 11 : 12;
    };
    int j = 1;
    // Code 3839 adds entry 4095, so the last 61 literals are read with the table already full.
    for (; j <= 3900; ++j) {
        codes.push_back({j & 0xFF, widthFor(j)});
        expected->push_back(static_cast<uint8_t>(j & 0xFF));
    }
    // Looks up the last entry and an early one, to show that the full table was neither
    // overwritten nor reset: 4095 gives v_3838, v_3839 = 0xFE, 0xFF and 300 gives v_43, v_44 = 43,
    // 44.
    for (int entry : {4095, 300}) {
        codes.push_back({entry, 12});
        expected->push_back(static_cast<uint8_t>((entry - 257) & 0xFF));
        expected->push_back(static_cast<uint8_t>((entry - 256) & 0xFF));
    }
    codes.push_back({257, 12});
    return packCodes(codes);
}

TEST(LzwDecoder, FollowsTheWorkedStreams) {
    Bytes fullExpected;
    const Bytes full = fullTableStream(&fullExpected);
    // A code equal to nextCode is valid once there is a previous string: 258 right after 65 means
    // that string plus its own first byte, 0x41 0x41. With no previous string, or one code higher
    // (259), decoding fails, and bytes written before the failure stay in the output.
    const DecodeCase cases[] = {
        {"clear and end code write nothing", {0x80, 0x40, 0x40}, 4, true, {F, F, F, F}},
        {"code 258 before its entry exists",
         {0x80, 0x10, 0x60, 0x44, 0x18, 0x08},
         5,
         true,
         {0x41, 0x41, 0x41, 0x41, F}},
        {"expected length reached inside a string",
         {0x80, 0x10, 0x60, 0x44, 0x18, 0x08},
         3,
         true,
         {0x41, 0x41, 0x41}},
        {"no leading clear code", {0x20, 0x90, 0xA0, 0x20}, 3, true, {0x41, 0x42, F}},
        {"several clear codes in a row",
         packCodes({{256, 9}, {256, 9}, {65, 9}, {257, 9}}),
         2,
         true,
         {0x41, F}},
        {"bytes after the end code are ignored",
         packCodes({{65, 9}, {257, 9}, {66, 9}}),
         2,
         true,
         {0x41, F}},
        {"first code above 257", packCodes({{256, 9}, {300, 9}}), 2, false, {F, F}},
        {"first code 258", packCodes({{256, 9}, {258, 9}, {257, 9}}), 2, false, {F, F}},
        {"code above nextCode", packCodes({{256, 9}, {65, 9}, {259, 9}}), 3, false, {0x41, F, F}},
        {"stream cut inside the second code", {0x80, 0x10}, 2, false, {F, F}},
        {"stream without end code", packCodes({{65, 9}, {66, 9}}), 4, false, {0x41, 0x42, F, F}},
        {"empty stream", {}, 1, false, {F}},
        {"table filled without clear code", full, static_cast<int32_t>(fullExpected.size()), true,
         fullExpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExactInput in(c.src);
        GuardedOutput out(static_cast<size_t>(c.expectedLength), F);
        EXPECT_EQ(decodeLzw(in.data(), in.size(), out.data(), out.size()), c.result);
        EXPECT_EQ(out.bytes(), c.written);
        EXPECT_TRUE(out.canariesIntact());
    }
}

// Every cut of a stream yields a prefix of the full output and the rest untouched.
TEST(LzwDecoder, TruncatedStreamsGivePrefixesAndFail) {
    const Bytes input = codectest::photoLike(300, 40, 3, 3);
    const Bytes encoded = encode(input);
    // Steps by one byte through the first 64 cuts and by more as the cut grows, 11 bytes around
    // cut 640, which keeps the number of decodes small on a long stream.
    for (size_t cut = 0; cut < encoded.size(); cut += 1 + cut / 64) {
        SCOPED_TRACE(cut);
        ExactInput in(encoded.data(), cut);
        GuardedOutput out(input.size(), F);
        EXPECT_FALSE(decodeLzw(in.data(), in.size(), out.data(), out.size()));
        EXPECT_TRUE(codectest::isPrefixThenFill(out.bytes(), input, F));
        ASSERT_TRUE(out.canariesIntact());
    }
}

TEST(LzwDecoder, NothingExpectedReadsNothing) {
    uint8_t dst[1] = {F};
    // The source is null although its length says 100, so a decoder that read before checking the
    // expected length would crash here.
    EXPECT_TRUE(decodeLzw(nullptr, 100, dst, 0));
    EXPECT_EQ(dst[0], F);
}

// The code-width rule that encoder and decoder share (lzwWidenAfter, through addEntry): the
// width switches one entry earlier in the decoder.
TEST(LzwTable, CodeWidthSwitchesEarlyInTheDecoder) {
    struct Case {
        uint8_t decoding;
        int16_t lastNine, lastTen, lastEleven;
    };
    // Each number is the entry whose adding makes the next code wider: in the decoder, adding 509
    // leaves 9 bits and adding 510 gives 10.
    const Case cases[] = {{1, 510, 1022, 2046}, {0, 511, 1023, 2047}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.decoding));
        auto state = std::make_unique<LzwState>();
        state->decoding = c.decoding;
        resetTable(*state);
        EXPECT_EQ(state->nextCode, 258);
        EXPECT_EQ(state->codeWidth, 9);
        for (int k = 258; k < 4096; ++k) {
            // Each entry extends the one before it, starting from byte 65, so every prefix is
            // already in the table when it is used.
            addEntry(*state, static_cast<int16_t>(k - 1 < 258 ? 65 : k - 1), 66);
            const int expected = k < c.lastNine     ? 9
                                 : k < c.lastTen    ? 10
                                 : k < c.lastEleven ? 11
                                                    : 12;
            ASSERT_EQ(state->codeWidth, expected) << "after adding " << k;
        }
        EXPECT_EQ(state->nextCode, 4096);
        // Child lists: newest first.
        resetTable(*state);
        // Numbering starts again at 258 after the reset. Finding byte 1 has to walk past the newer
        // child 259, and byte 66 must have no children.
        addEntry(*state, 65, 1);
        addEntry(*state, 65, 2);
        EXPECT_EQ(findChild(*state, 65, 1), 258);
        EXPECT_EQ(findChild(*state, 65, 2), 259);
        EXPECT_EQ(findChild(*state, 65, 3), -1);
        EXPECT_EQ(state->table.entries[65].firstChild, 259);
        EXPECT_EQ(findChild(*state, 66, 1), -1);
    }
}

// A code is read only when its last byte lies inside the input.
TEST(LzwTable, ReadCodeTakesWholeCodesInsideTheInput) {
    struct Case {
        const char* name;
        Bytes input;
        int64_t bitPosition;
        int16_t width;
        int expected; // -1: the read fails
    };
    const Bytes spanning = packCodes({{1, 7}, {0xABC, 12}, {0, 5}});
    // A read needs the byte holding its last bit. Bits 18 to 26 reach into byte 3, which an input
    // of 3 bytes lacks, whereas bits 4 to 15 end with byte 1 and must not ask for a third byte.
    const Case cases[] = {
        {"second 9-bit code", {0x80, 0x10, 0x60}, 9, 9, 65},
        {"last byte at the input length", {0x80, 0x10, 0x60}, 18, 9, -1},
        {"12 bits over three bytes", spanning, 7, 12, 0xABC},
        {"three-byte span cut", Bytes(spanning.begin(), spanning.begin() + 2), 7, 12, -1},
        {"code ending on a byte boundary", packCodes({{0, 4}, {0xFFF, 12}}), 4, 12, 0xFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExactInput in(c.input);
        auto state = std::make_unique<LzwState>();
        state->decoding = 1;
        state->input = in.data();
        state->inputLength = in.size();
        state->bitPosition = c.bitPosition;
        state->codeWidth = c.width;
        int16_t code = -1;
        EXPECT_EQ(readCode(*state, code), c.expected >= 0);
        if (c.expected >= 0) {
            EXPECT_EQ(code, c.expected);
            EXPECT_EQ(state->bitPosition, c.bitPosition + c.width);
        } else {
            // A failed read leaves the position where it was.
            EXPECT_EQ(state->bitPosition, c.bitPosition);
        }
    }
}

} // namespace
