// Edges of the import through the real module: images without rows, for every compression, and
// strips whose byte count claims far more than the frame can use (a large sparse file).
#include "codecs/lzw.h"
#include "tests/helpers/module_import.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"
#include "tests/seams/seam_plan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

using namespace qvtest;

constexpr uint16_t compressions[] = {1, 2, 5, 32773};

TEST(ModuleLimits, HeightZeroImportsWithEveryCompression) {
    ModuleImporter importer;
    ASSERT_TRUE(importer.ok()) << importer.error();
    for (const uint16_t compression : compressions) {
        SCOPED_TRACE(compression);
        TiffBuilder b;
        b.entry(tagImageWidth, SHORT, 1, 8);
        b.entry(tagImageLength, SHORT, 1, 0);
        b.entry(tagBitsPerSample, SHORT, 1, compression == 2 ? 1 : 8);
        b.entry(tagCompression, SHORT, 1, compression);
        b.entry(tagPhotometric, SHORT, 1, 1);
        // A strip table that points nowhere: an image without rows must not look at it.
        b.entry(tagStripOffsets, LONG, 1, 0x7FFFFF00);
        b.entry(tagStripByteCounts, LONG, 1, 0x7FFFFFFF);
        const TempFile file = b.writeTempFile();
        const std::size_t cachedBefore = importer.referenceHost().cachedFrameCount();
        const ModuleImport got = importer.run(file.path());
        ASSERT_EQ(got.open, resultOk);
        EXPECT_EQ(got.import, resultOk) << resultName(got.import);
        EXPECT_EQ(got.frame.width, 8);
        EXPECT_EQ(got.frame.height, 0);
        EXPECT_EQ(importer.referenceHost().cachedFrameCount(), cachedBefore + 1);
    }
}

// 16 x 16 images whose one strip has no StripByteCounts, in a file of 6 GiB apparent size: the
// count inferred from the file's size (2 GiB less the offset) passes every check against the
// file, yet the import reads and holds only what the frame can use. Bound: everything the open
// and the import ask of the heap together is at most twice the frame (2 x 16 x 16 x 4 bytes).
TEST(ModuleLimits, ASparseFileOfGigabytesCostsAFrameOfMemory) {
    struct Case {
        const char* name;
        uint16_t compression, bits;
        std::vector<uint8_t> strip;
        std::vector<uint8_t> frame; // 16 x 16 B, G, R, A
    };
    std::vector<uint8_t> gray(256);
    std::vector<uint8_t> grayFrame;
    for (int i = 0; i < 256; ++i) {
        gray[std::size_t(i)] = uint8_t(i * 7);
        grayFrame.insert(grayFrame.end(),
                         {gray[std::size_t(i)], gray[std::size_t(i)], gray[std::size_t(i)], 0xFF});
    }
    std::vector<uint8_t> packBits;
    for (int run = 0; run < 2; ++run) {
        packBits.push_back(127);
        packBits.insert(packBits.end(), gray.begin() + run * 128, gray.begin() + run * 128 + 128);
    }
    std::vector<uint8_t> lzw(std::size_t(lzwEncodeBound(256)));
    int32_t lzwLength = 0;
    encodeLzw(gray.data(), 256, lzw.data(), &lzwLength);
    lzw.resize(std::size_t(lzwLength));
    // Each row a white run of 8 ("10011") and a black run of 8 ("000101"), then fill bits.
    std::vector<uint8_t> huffman;
    std::vector<uint8_t> bilevelFrame;
    for (int row = 0; row < 16; ++row) {
        huffman.insert(huffman.end(), {0x98, 0xA0});
        for (int x = 0; x < 16; ++x) {
            const uint8_t v = x < 8 ? 0xFF : 0x00;
            bilevelFrame.insert(bilevelFrame.end(), {v, v, v, 0xFF});
        }
    }
    const Case cases[] = {
        {"PackBits", 32773, 8, packBits, grayFrame},
        {"LZW", 5, 8, lzw, grayFrame},
        {"modified Huffman", 2, 1, huffman, bilevelFrame},
    };
    constexpr int64_t apparentSize = int64_t{6} << 30;
    constexpr uint64_t frameBytes = 16 * 16 * 4;

    ModuleImporter importer(probeModulePath());
    ASSERT_TRUE(importer.ok()) << importer.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        const uint32_t at = b.data(c.strip);
        b.entry(tagImageWidth, SHORT, 1, 16);
        b.entry(tagImageLength, SHORT, 1, 16);
        b.entry(tagBitsPerSample, SHORT, 1, c.bits);
        b.entry(tagCompression, SHORT, 1, c.compression);
        b.entry(tagPhotometric, SHORT, 1, c.bits == 1 ? 0 : 1);
        b.entry(tagStripOffsets, LONG, 1, at);
        TempFile file = b.writeTempFile();
        {
            const int fd = ::open(file.path().c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            const bool grown = ::ftruncate(fd, apparentSize) == 0;
            ::close(fd);
            if (!grown)
                GTEST_SKIP() << "the temporary file system has no room for a sparse 6 GiB file";
        }
        struct stat info {};
        ASSERT_EQ(::stat(file.path().c_str(), &info), 0);
        ASSERT_EQ(info.st_size, apparentSize);
        if (int64_t{info.st_blocks} * 512 > (int64_t{1} << 20))
            GTEST_SKIP() << "the temporary file system does not keep files sparse";

        qvseams::reset();
        const ModuleImport got = importer.run(file.path());
        const uint64_t total = [] {
            uint64_t sum = 0;
            for (uint64_t bytes : qvseams::plan().args(qvseams::heapOps))
                sum += bytes;
            return sum;
        }();
        ASSERT_EQ(got.open, resultOk);
        ASSERT_EQ(got.import, resultOk) << resultName(got.import);
        EXPECT_EQ(got.frame.bgra, c.frame);
        EXPECT_LE(total, 2 * frameBytes) << "largest request " << qvseams::plan().largestHeap;
    }
}

} // namespace
