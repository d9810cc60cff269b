// The decoders against the plain ones in reference_decoders.h on many inputs: valid streams,
// cut and damaged ones, and output lengths around every string and run end. The whole output
// (including what must stay untouched) and the result must agree.
#include "codecs/lzw.h"
#include "codecs/lzw_old_style.h"
#include "codecs/modified_huffman.h"
#include "codecs/packbits.h"

#include "tests/codecs/codec_test_util.h"
#include "tests/codecs/content.h"
#include "tests/codecs/old_style_encoder.h"
#include "tests/codecs/reference_decoders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using codectest::Bytes;
using codectest::encodeLzwBytes;
using codectest::ExactInput;
using codectest::GuardedOutput;

constexpr uint8_t F = 0x5A;

// Runs two decoders over the same input, each into an output of dstLen bytes pre-filled alike:
// their results and their whole outputs (bytes not reached must keep what they held) agree.
template <typename Ours, typename Theirs>
::testing::AssertionResult sameDecoding(const Bytes& src, int32_t dstLen, Ours oursDecode,
                                        Theirs theirsDecode) {
    ExactInput in(src);
    GuardedOutput ours(static_cast<size_t>(dstLen), F), theirs(static_cast<size_t>(dstLen), F);
    for (int32_t j = 0; j < dstLen; ++j)
        ours.data()[j] = theirs.data()[j] = static_cast<uint8_t>(j * 7 + 3);
    const bool a = oursDecode(in.data(), in.size(), ours.data(), dstLen);
    const bool b = theirsDecode(in.data(), in.size(), theirs.data(), dstLen);
    if (!ours.canariesIntact())
        return ::testing::AssertionFailure() << "wrote past the output, length " << dstLen;
    if (a != b)
        return ::testing::AssertionFailure()
               << "result " << a << ", expected " << b << ", output length " << dstLen;
    const Bytes x = ours.bytes(), y = theirs.bytes();
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i])
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int(x[i]) << ", expected " << int(y[i])
                   << ", output length " << dstLen;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameLzw(const Bytes& src, int32_t dstLen) {
    return sameDecoding(src, dstLen, decodeLzw, codectest::referenceLzw);
}

// Inputs whose strings have every length from 1 to hundreds of bytes, including the entry that
// a code uses before it is added (runs), and a table that fills.
std::vector<std::pair<std::string, Bytes>> lzwContents() {
    std::mt19937 rng(5);
    Bytes noise(9000), ramps, runs, mixed;
    for (auto& b : noise)
        b = static_cast<uint8_t>(rng());
    for (int i = 0; ramps.size() < 20000; ++i)
        for (int k = 0; k < 1 + i % 40; ++k)
            ramps.push_back(static_cast<uint8_t>(k));
    for (int i = 0; runs.size() < 30000; ++i)
        runs.insert(runs.end(), 1 + (i * 7) % 61, static_cast<uint8_t>(i % 3));
    for (int i = 0; mixed.size() < 40000; ++i) {
        const unsigned r = rng();
        mixed.insert(mixed.end(), 1 + r % 24, static_cast<uint8_t>(r % 4 == 0 ? r >> 8 : 7));
    }
    return {{"noise", noise},
            {"ramps", ramps},
            {"runs", runs},
            {"mixed", mixed},
            {"one long run", Bytes(70000, 0x11)},
            {"photo-like", codectest::photoLike(160, 40, 3, 2)}};
}

TEST(DecoderEquivalence, LzwAtEveryOutputLengthNearTheEnd) {
    for (const auto& [name, input] : lzwContents()) {
        SCOPED_TRACE(name);
        const Bytes encoded = encodeLzwBytes(input);
        const auto n = static_cast<int32_t>(input.size());
        // Every length inside the first strings, around the end and a few beyond it.
        for (int32_t len = 1; len <= 300; ++len)
            ASSERT_TRUE(sameLzw(encoded, len));
        for (int32_t len = n - 300; len <= n + 20; ++len)
            ASSERT_TRUE(sameLzw(encoded, len));
        std::mt19937 rng(static_cast<uint32_t>(n));
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(sameLzw(encoded, 1 + static_cast<int32_t>(rng() % uint32_t(n))));
    }
}

// Every cut of the input: the code reader's wide loads stop at the same code, also within the
// last eight bytes.
TEST(DecoderEquivalence, LzwAtEveryInputCut) {
    for (const auto& [name, input] : lzwContents()) {
        SCOPED_TRACE(name);
        const Bytes encoded = encodeLzwBytes(input);
        for (size_t cut = 0; cut <= encoded.size(); cut += cut + 40 < encoded.size() ? 37 : 1)
            ASSERT_TRUE(sameLzw(Bytes(encoded.begin(), encoded.begin() + long(cut)),
                                static_cast<int32_t>(input.size())))
                << "cut " << cut;
    }
}

// Damaged streams and arbitrary code sequences: bad codes, early clear and end codes, codes
// that name the entry about to be added, at any output length.
TEST(DecoderEquivalence, LzwOnDamagedAndArbitraryStreams) {
    std::mt19937 rng(77);
    const auto contents = lzwContents();
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(i);
        Bytes src;
        int32_t dstLen = 0;
        if (i % 2 == 0) {
            const Bytes& input = contents[size_t(i / 2) % contents.size()].second;
            src = encodeLzwBytes(Bytes(input.begin(), input.begin() + long(rng() % input.size())));
            for (int f = 0; f < 1 + int(rng() % 4) && !src.empty(); ++f)
                src[rng() % src.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            dstLen = 1 + static_cast<int32_t>(rng() % (input.size() + 64));
        } else {
            // Mostly codes the table holds, with the occasional clear, end or too-large code.
            std::vector<std::pair<int, int>> codes;
            int nextCode = 258, width = 9;
            bool fresh = true;
            for (int k = 0; k < 600; ++k) {
                const unsigned r = rng() % 1000;
                int code = r < 3 ? 256 : r < 4 ? 257 : r < 6 ? nextCode + 1 : -1;
                if (code < 0)
                    code = fresh     ? int(rng() % 256)
                           : r < 300 ? nextCode
                                     : int(rng() % unsigned(nextCode));
                if (code == 256 || code == 257)
                    code = r < 3 ? 256 : 257;
                codes.push_back({code, width});
                if (code == 256) {
                    nextCode = 258, width = 9, fresh = true;
                } else if (fresh) {
                    fresh = false;
                } else if (nextCode < 4096) {
                    if (nextCode + 2 == (1 << width) && width != 12)
                        ++width;
                    ++nextCode;
                }
            }
            src = codectest::packCodes(codes);
            dstLen = 1 + static_cast<int32_t>(rng() % 20000);
        }
        ASSERT_TRUE(sameLzw(src, dstLen));
    }
}

::testing::AssertionResult sameOldStyleLzw(const Bytes& src, int32_t dstLen) {
    return sameDecoding(src, dstLen, decodeOldStyleLzw, codectest::referenceOldStyleLzw);
}

// Strings far from the output's start stop at every kind of place: lengths around the end of
// long outputs (strings longer than the kept bytes after the output position included), and
// the input cut anywhere, so decoding stops with the bytes after the last string restored.
TEST(DecoderEquivalence, LzwStopsAnywhereInLongOutputs) {
    for (const auto& [name, input] : lzwContents()) {
        SCOPED_TRACE(name);
        const Bytes encoded = encodeLzwBytes(input);
        const auto n = static_cast<int32_t>(input.size());
        std::mt19937 rng(static_cast<uint32_t>(n) + 1);
        for (int i = 0; i < 60; ++i) {
            const auto cut = static_cast<long>(rng() % encoded.size());
            ASSERT_TRUE(sameLzw(Bytes(encoded.begin(), encoded.begin() + cut), n + 300)) << cut;
        }
        // An end code, then a code beyond the table, in place of the rest of the input.
        for (int i = 0; i < 40; ++i) {
            Bytes stopped(encoded.begin(), encoded.begin() + long(rng() % encoded.size()));
            stopped.push_back(static_cast<uint8_t>(rng()));
            stopped.push_back(static_cast<uint8_t>(rng() | 0xF0));
            stopped.push_back(0xFF);
            ASSERT_TRUE(sameLzw(stopped, n));
        }
    }
}

// The old form: its own width switch and full table, at every output length near either end,
// every few input cuts, and damaged streams.
TEST(DecoderEquivalence, OldStyleLzwOnValidCutAndDamagedStreams) {
    std::mt19937 rng(91);
    for (const auto& [name, input] : lzwContents()) {
        SCOPED_TRACE(name);
        const auto n = static_cast<int32_t>(input.size());
        for (const Bytes& encoded : {codectest::oldStyle(input), codectest::oldStyle(input, 700),
                                     codectest::oldStyle(input, 0, 300)}) {
            ASSERT_TRUE(isOldStyleLzw(encoded.data(), int32_t(encoded.size())));
            for (int32_t len = 1; len <= 200; ++len)
                ASSERT_TRUE(sameOldStyleLzw(encoded, len));
            for (int32_t len = n - 200; len <= n + 20; ++len)
                ASSERT_TRUE(sameOldStyleLzw(encoded, len));
            for (size_t cut = 0; cut <= encoded.size(); cut += 1 + rng() % 400)
                ASSERT_TRUE(sameOldStyleLzw(Bytes(encoded.begin(), encoded.begin() + long(cut)), n))
                    << "cut " << cut;
            for (int i = 0; i < 40; ++i) {
                Bytes damaged = encoded;
                for (int f = 0; f < 1 + int(rng() % 4); ++f)
                    damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                ASSERT_TRUE(sameOldStyleLzw(damaged, 1 + int32_t(rng() % uint32_t(n + 64))));
            }
        }
    }
}

// The strip form of either LZW form (decodeLzwInto) into a buffer with slack past the output:
// the plain decoder's answer; the bytes it says it decoded are the plain decoder's, which
// writes nothing after them; nothing at or past the buffer's end changes.
::testing::AssertionResult sameLzwInto(bool oldForm, const Bytes& src, int32_t dstLen,
                                       int32_t slack) {
    ExactInput in(src);
    const int64_t capacity = int64_t{dstLen} + slack;
    GuardedOutput ours(static_cast<size_t>(capacity), F), plain(static_cast<size_t>(dstLen), F);
    for (int32_t j = 0; j < dstLen; ++j)
        plain.data()[j] = static_cast<uint8_t>(j * 7 + 3);
    int32_t n = -1;
    const bool a =
        oldForm ? decodeOldStyleLzwInto(in.data(), in.size(), ours.data(), dstLen, capacity, &n)
                : decodeLzwInto(in.data(), in.size(), ours.data(), dstLen, capacity, &n);
    const bool b = oldForm
                       ? codectest::referenceOldStyleLzw(in.data(), in.size(), plain.data(), dstLen)
                       : codectest::referenceLzw(in.data(), in.size(), plain.data(), dstLen);
    if (!ours.canariesIntact())
        return ::testing::AssertionFailure() << "wrote past the buffer, slack " << slack;
    if (a != b || n < 0 || n > dstLen)
        return ::testing::AssertionFailure()
               << "result " << a << " count " << n << ", expected " << b << ", length " << dstLen;
    for (int32_t i = 0; i < dstLen; ++i) {
        const uint8_t expected = i < n ? plain.data()[i] : static_cast<uint8_t>(i * 7 + 3);
        const uint8_t got = i < n ? ours.data()[i] : plain.data()[i];
        if (got != expected)
            return ::testing::AssertionFailure() << "byte " << i << " of " << dstLen << " (count "
                                                 << n << ", slack " << slack << ") differs";
    }
    return ::testing::AssertionSuccess();
}

// Valid streams of both forms at output lengths near either end, cut anywhere and damaged,
// with every amount of slack from none to more than the wide copies take.
TEST(DecoderEquivalence, LzwIntoABufferWithSlack) {
    constexpr int32_t slacks[] = {0, 1, 15, lzwSlack, lzwSlack + 1, 100};
    std::mt19937 rng(53);
    for (const auto& [name, input] : lzwContents()) {
        SCOPED_TRACE(name);
        const auto n = static_cast<int32_t>(input.size());
        for (const bool oldForm : {false, true}) {
            SCOPED_TRACE(oldForm ? "old form" : "new form");
            const Bytes encoded = oldForm ? codectest::oldStyle(input) : encodeLzwBytes(input);
            for (const int32_t slack : slacks) {
                for (int32_t len = 1; len <= 40; ++len)
                    ASSERT_TRUE(sameLzwInto(oldForm, encoded, len, slack));
                for (int32_t len = n - 40; len <= n + 20; ++len)
                    ASSERT_TRUE(sameLzwInto(oldForm, encoded, len, slack));
            }
            for (int i = 0; i < 60; ++i) {
                const int32_t slack = slacks[size_t(i) % std::size(slacks)];
                Bytes cut(encoded.begin(), encoded.begin() + long(rng() % encoded.size()));
                ASSERT_TRUE(sameLzwInto(oldForm, cut, n + 300, slack));
                Bytes damaged = encoded;
                for (int f = 0; f < 1 + int(rng() % 4); ++f)
                    damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                ASSERT_TRUE(
                    sameLzwInto(oldForm, damaged, 1 + int32_t(rng() % uint32_t(n + 64)), slack));
            }
        }
    }
}

// PackBits answers nothing: both sides count as true.
::testing::AssertionResult samePackBits(const Bytes& src, int32_t dstLen) {
    return sameDecoding(
        src, dstLen,
        [](const uint8_t* in, int32_t inLen, uint8_t* out, int32_t outLen) {
            decodePackBits(in, inLen, out, outLen);
            return true;
        },
        [](const uint8_t* in, int32_t inLen, uint8_t* out, int32_t outLen) {
            codectest::referencePackBits(in, inLen, out, outLen);
            return true;
        });
}

// Up to runs PackBits runs: headers of every kind (literals, repeats, no-ops), short runs most
// often; half of them cut at a random byte.
Bytes arbitraryRuns(std::mt19937& rng, size_t runs) {
    Bytes src;
    for (size_t k = 0; k < runs; ++k) {
        const unsigned r = rng();
        const int length = r % 4 == 0 ? 1 + int(r >> 8) % 128 : 1 + int(r >> 8) % 20;
        if (r % 3 == 0) {
            src.push_back(static_cast<uint8_t>(length - 1));
            for (int j = 0; j < length; ++j)
                src.push_back(static_cast<uint8_t>(rng()));
        } else if (r % 3 == 1) {
            src.push_back(static_cast<uint8_t>(1 - std::max(length, 2)));
            src.push_back(static_cast<uint8_t>(rng()));
        } else {
            src.push_back(0x80);
        }
    }
    if (!src.empty() && rng() % 2)
        src.resize(rng() % src.size());
    return src;
}

// Forty short literal runs, as noisy data has, then one run of last bytes: a literal (kind 0)
// or a repeat (kind 1, at least 2 bytes). before receives the bytes the short runs decode to.
Bytes shortRunsThenOne(std::mt19937& rng, int last, int kind, int32_t& before) {
    Bytes src;
    before = 0;
    for (int k = 0; k < 40; ++k) {
        const int length = 1 + static_cast<int>(rng() % 16);
        src.push_back(static_cast<uint8_t>(length - 1));
        for (int j = 0; j < length; ++j)
            src.push_back(static_cast<uint8_t>(rng()));
        before += length;
    }
    if (kind == 0) {
        src.push_back(static_cast<uint8_t>(last - 1));
        for (int j = 0; j < last; ++j)
            src.push_back(static_cast<uint8_t>(rng()));
    } else {
        src.push_back(static_cast<uint8_t>(1 - std::max(last, 2)));
        src.push_back(static_cast<uint8_t>(rng()));
    }
    return src;
}

TEST(DecoderEquivalence, PackBitsOnArbitraryRuns) {
    std::mt19937 rng(31);
    for (int i = 0; i < 4000; ++i) {
        SCOPED_TRACE(i);
        const Bytes src = arbitraryRuns(rng, rng() % 60);
        ASSERT_TRUE(samePackBits(src, static_cast<int32_t>(rng() % 3000)));
    }
}

// Runs of every length and kind, then no-op headers only: decoding stops wherever the runs
// ended, far from both ends of the buffers, and every byte after the last run keeps its value.
TEST(DecoderEquivalence, PackBitsStopsWithTheBytesAfterTheLastRunIntact) {
    std::mt19937 rng(37);
    for (int last = 1; last <= 128; ++last) {
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(std::to_string(last) + (kind ? " repeated" : " literal"));
            int32_t before = 0;
            Bytes src = shortRunsThenOne(rng, last, kind, before);
            src.insert(src.end(), 300, 0x80);
            ASSERT_TRUE(samePackBits(src, 2000));
        }
    }
}

// The strip form of PackBits in each of its forms (decoder_forms.h), with every amount of slack
// past the output: the bytes it says it decoded are the plain decoder's, the plain decoder
// writes nothing after them, and nothing at or past the buffer's end changes.
class PackBitsForms : public ::testing::TestWithParam<DecoderForm> {
  protected:
    void SetUp() override {
        if (!decoderFormAvailable(GetParam()))
            GTEST_SKIP() << "this processor has no " << decoderFormName(GetParam()) << " form";
    }

    ::testing::AssertionResult sameAsPlain(const Bytes& src, int32_t dstLen, int32_t slack) {
        ExactInput in(src);
        const int64_t capacity = int64_t{dstLen} + slack;
        GuardedOutput ours(static_cast<size_t>(capacity), F), plain(static_cast<size_t>(dstLen), F);
        for (int32_t j = 0; j < dstLen; ++j)
            plain.data()[j] = static_cast<uint8_t>(j * 7 + 3);
        const int32_t n =
            decodePackBitsIntoWith(GetParam(), in.data(), in.size(), ours.data(), dstLen, capacity);
        codectest::referencePackBits(in.data(), in.size(), plain.data(), dstLen);
        if (!ours.canariesIntact())
            return ::testing::AssertionFailure() << "wrote past the buffer, slack " << slack;
        if (n < 0 || n > dstLen)
            return ::testing::AssertionFailure() << "count " << n << " of " << dstLen;
        for (int32_t i = 0; i < dstLen; ++i) {
            const uint8_t expected = i < n ? plain.data()[i] : static_cast<uint8_t>(i * 7 + 3);
            const uint8_t got = i < n ? ours.data()[i] : plain.data()[i];
            if (got != expected)
                return ::testing::AssertionFailure()
                       << "byte " << i << " of " << dstLen << " (count " << n << ", slack " << slack
                       << ") differs";
        }
        return ::testing::AssertionSuccess();
    }
};

constexpr int32_t packBitsSlacks[] = {0, 1, 64, packBitsSlack - 1, packBitsSlack, 300};

TEST_P(PackBitsForms, AgreeWithThePlainFormOnArbitraryRuns) {
    std::mt19937 rng(41);
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        const Bytes src = arbitraryRuns(rng, rng() % 200);
        // Outputs that the runs overfill, fill exactly, or leave short.
        const auto total = static_cast<int32_t>(rng() % 6000);
        ASSERT_TRUE(sameAsPlain(src, total, packBitsSlacks[size_t(i) % std::size(packBitsSlacks)]));
    }
}

// A run of every length and kind ends the output exactly, crosses its end, or is the last
// before no-op headers (the wide loop stops at the input's end, then the exact runs go on).
TEST_P(PackBitsForms, AgreeWithThePlainFormAtEitherEnd) {
    std::mt19937 rng(43);
    for (int last = 1; last <= 128; ++last) {
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(std::to_string(last) + (kind ? " repeated" : " literal"));
            int32_t before = 0;
            const Bytes src = shortRunsThenOne(rng, last, kind, before);
            const int32_t runEnd = before + std::max(last, kind == 0 ? 1 : 2);
            Bytes padded = src;
            padded.insert(padded.end(), 300, 0x80);
            for (const int32_t slack : packBitsSlacks) {
                ASSERT_TRUE(sameAsPlain(padded, 2000, slack));
                for (const int32_t dstLen : {runEnd - 1, runEnd, runEnd + 1, before + 1})
                    ASSERT_TRUE(sameAsPlain(src, dstLen, slack));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachForm, PackBitsForms,
                         ::testing::Values(DecoderForm::avx512, DecoderForm::avx2,
                                           DecoderForm::portable),
                         [](const ::testing::TestParamInfo<DecoderForm>& info) {
                             return std::string(info.param == DecoderForm::avx512 ? "avx512"
                                                : info.param == DecoderForm::avx2 ? "avx2"
                                                                                  : "portable");
                         });

// The code words of a tree, found by walking it: code word bits (MSB first) and length for each
// run length.
struct CodeBook {
    uint32_t bits[2561];
    int length[2561];
};
CodeBook codeBook(const RunTree& tree) {
    CodeBook book{};
    auto walk = [&](auto&& self, uint16_t node, uint32_t path, int depth) -> void {
        if (node == runTreeNone)
            return;
        if (tree[node].runLength != runTreeNone) {
            book.bits[tree[node].runLength] = path;
            book.length[tree[node].runLength] = depth;
            return;
        }
        self(self, tree[node].zeroChild, path << 1, depth + 1);
        self(self, tree[node].oneChild, path << 1 | 1u, depth + 1);
    };
    walk(walk, 0, 0, 0);
    return book;
}

struct BitWriter {
    Bytes bytes;
    int used = 8;
    void put(uint32_t bits, int length) {
        for (int i = length - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((bits >> i) & 1u)
                bytes.back() |= static_cast<uint8_t>(0x80 >> used);
            ++used;
        }
    }
    void run(const CodeBook& book, int32_t length) {
        while (length >= 2560 + 64) {
            put(book.bits[2560], book.length[2560]);
            length -= 2560;
        }
        if (length >= 64) {
            put(book.bits[length & ~63], book.length[length & ~63]);
            length &= 63;
        }
        put(book.bits[length], book.length[length]);
    }
    void endRow() { used = 8; }
};

// Rows of random runs, short and long (every code word length occurs), written with the trees'
// own code words, then decoded whole, cut, or with bits flipped.
TEST(DecoderEquivalence, ModifiedHuffmanOnRandomRows) {
    static const CodeBook white = codeBook(whiteRunTree), black = codeBook(blackRunTree);
    std::mt19937 rng(2024);
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(i);
        const auto width = static_cast<int16_t>(1 + rng() % (i % 5 == 0 ? 6000 : 300));
        const auto rows = static_cast<int16_t>(1 + rng() % 6);
        BitWriter w;
        for (int r = 0; r < rows; ++r) {
            int32_t position = 0;
            for (bool isBlack = false; position < width; isBlack = !isBlack) {
                const unsigned u = rng();
                int32_t run = u % 8 == 0 ? int32_t(u >> 8) % 3000 : int32_t(u >> 8) % 70;
                run = std::min(run, width - position);
                w.run(isBlack ? black : white, run);
                position += run;
            }
            w.endRow();
        }
        Bytes src = w.bytes;
        if (i % 3 == 1)
            src.resize(rng() % (src.size() + 1));
        if (i % 3 == 2)
            for (int f = 0; f < 3; ++f)
                src[rng() % src.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        const int64_t total = int64_t(rows) * ((width + 7) >> 3);
        ExactInput in(src);
        GuardedOutput ours(static_cast<size_t>(total), F), theirs(static_cast<size_t>(total), F);
        const bool a = decodeModifiedHuffman(in.data(), in.size(), ours.data(), total, rows, width);
        const bool b =
            codectest::referenceModifiedHuffman(in.data(), in.size(), theirs.data(), rows, width);
        ASSERT_TRUE(ours.canariesIntact());
        ASSERT_EQ(a, b);
        ASSERT_EQ(ours.bytes(), theirs.bytes());
        if (i % 3 == 0) {
            ASSERT_TRUE(a);
        }
    }
}

} // namespace
