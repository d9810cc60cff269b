// Shared fixtures for the decoder tests: exactly sized input blocks (a one-byte over-read is an
// ASan report), output blocks guarded by canaries, and a plain MSB-first code packer.
#pragma once

#include "codecs/lzw.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace codectest {

using Bytes = std::vector<uint8_t>;

// A heap copy of exactly bytes.size() bytes.
class ExactInput {
  public:
    explicit ExactInput(const Bytes& bytes) : ExactInput(bytes.data(), bytes.size()) {}
    ExactInput(const uint8_t* data, size_t size) : size_(size), block_(new uint8_t[size]) {
        if (size != 0)
            std::memcpy(block_.get(), data, size);
    }
    const uint8_t* data() const { return block_.get(); }
    int32_t size() const { return static_cast<int32_t>(size_); }

  private:
    size_t size_;
    std::unique_ptr<uint8_t[]> block_;
};

constexpr uint8_t canaryByte = 0xCC;
constexpr size_t canaryCount = 16;

// An output of length bytes, prefilled, followed by canaries that must survive.
class GuardedOutput {
  public:
    explicit GuardedOutput(size_t length, uint8_t fill = 0x55)
        : length_(length), block_(new uint8_t[length + canaryCount]) {
        std::memset(block_.get(), fill, length);
        std::memset(block_.get() + length, canaryByte, canaryCount);
    }
    uint8_t* data() { return block_.get(); }
    int32_t size() const { return static_cast<int32_t>(length_); }
    Bytes bytes() const { return Bytes(block_.get(), block_.get() + length_); }
    bool canariesIntact() const {
        for (size_t i = 0; i < canaryCount; ++i)
            if (block_[length_ + i] != canaryByte)
                return false;
        return true;
    }

  private:
    size_t length_;
    std::unique_ptr<uint8_t[]> block_;
};

// Packs (code, width) pairs MSB first, as a TIFF LZW stream is laid out.
inline Bytes packCodes(const std::vector<std::pair<int, int>>& codes) {
    Bytes out;
    uint64_t bits = 0;
    for (const auto& [code, width] : codes) {
        for (int i = width - 1; i >= 0; --i) {
            if (bits % 8 == 0)
                out.push_back(0);
            if ((code >> i) & 1)
                out.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
    return out;
}

// Reads width bits MSB first at *bitPosition; -1 past the end.
inline int unpackCode(const Bytes& in, uint64_t* bitPosition, int width) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++*bitPosition) {
        const uint64_t byte = *bitPosition / 8;
        if (byte >= in.size())
            return -1;
        code = code << 1 | ((in[byte] >> (7 - *bitPosition % 8)) & 1);
    }
    return code;
}

// A prefix of expected followed by untouched fill: what a decoder may leave after a failure.
inline ::testing::AssertionResult isPrefixThenFill(const Bytes& actual, const Bytes& expected,
                                                   uint8_t fill) {
    size_t k = 0;
    while (k < actual.size() && k < expected.size() && actual[k] == expected[k])
        ++k;
    for (size_t i = k; i < actual.size(); ++i) {
        if (actual[i] != fill)
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int(actual[i]) << ", neither decoded ("
                   << (i < expected.size() ? int(expected[i]) : -1) << ") nor untouched";
    }
    return ::testing::AssertionSuccess();
}

// input as the plug-in's LZW encoder writes it (current form, codes MSB first).
inline Bytes encodeLzwBytes(const Bytes& input) {
    Bytes out(static_cast<size_t>(lzwEncodeBound(static_cast<int64_t>(input.size()))));
    int32_t length = 0;
    encodeLzw(input.data(), static_cast<int32_t>(input.size()), out.data(), &length);
    out.resize(static_cast<size_t>(length));
    return out;
}

} // namespace codectest
