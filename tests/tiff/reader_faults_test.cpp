// Directory reader under failure: every host block, heap allocation, seek and read failing in
// turn must leave no block alive, no buffer leaked (LeakSanitizer) and the slot untouched.
#include "tests/tiff/reader_harness.h"

namespace qvtest {
namespace {

struct FaultFixture {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<FaultFixture> faultFixtures() {
    std::vector<FaultFixture> out;
    {
        TiffBuilder b(LittleEndian);
        b.minimal(10, 7);
        out.push_back({"one strip, little-endian", b.build()});
    }
    {
        // Two strip tables (the first of count 0 is replaced), a grown block, a colour map and
        // bits read from an offset.
        TiffBuilder b(BigEndian);
        b.entry(tagImageWidth, LONG, 1, 9);
        b.entry(tagImageLength, SHORT, 1, 5);
        b.entry(tagStripByteCounts, LONG, 0, 8);
        b.strips({{1}, {2}, {3}, {4}, {5}}, SHORT, SHORT);
        b.entryValues(tagBitsPerSample, SHORT, {8, 8, 8});
        b.entry(tagSamplesPerPixel, SHORT, 1, 3);
        b.entryAt(tagColorMap, SHORT, 768, std::vector<uint32_t>(768, 0x1000));
        b.entry(tagRowsPerStrip, SHORT, 1, 1);
        out.push_back({"five strips, big-endian", b.build()});
    }
    return out;
}

TEST(DirectoryReaderFaults, HostBlockFailingAtEachCall) {
    for (const FaultFixture& f : faultFixtures()) {
        const ReadOutcome clean = readDirectory(f.bytes);
        ASSERT_EQ(verdict(clean), resultOk) << f.name;
        const int calls = static_cast<int>(clean.requestedSizes.size());
        for (int k = 1; k <= calls; ++k) {
            SCOPED_TRACE(std::string(f.name) + ", newHandle fails at call " + std::to_string(k));
            const ReadOutcome o = readDirectory(f.bytes, {true, k});
            EXPECT_EQ(verdict(o), -resultOutOfMemory);
            EXPECT_EQ(static_cast<int>(o.requestedSizes.size()), k) << "went on after a failure";
        }
    }
}

TEST(DirectoryReaderFaults, HeapFailingAtEachAllocation) {
    for (const FaultFixture& f : faultFixtures()) {
        const ReadOutcome clean = readDirectory(f.bytes);
        ASSERT_EQ(verdict(clean), resultOk) << f.name;
        ASSERT_GT(clean.heapCalls, 0) << "the heap seam is not reached";
        for (int k = 1; k <= clean.heapCalls; ++k) {
            SCOPED_TRACE(std::string(f.name) + ", heap fails at allocation " + std::to_string(k));
            ReadOptions options;
            options.failHeapAt = k;
            const ReadOutcome o = readDirectory(f.bytes, options);
            EXPECT_EQ(verdict(o), -resultOutOfMemory);
            EXPECT_EQ(o.heapCalls, k) << "went on after a failure";
        }
    }
}

TEST(DirectoryReaderFaults, FileFailingAtEachSeekAndRead) {
    for (const FaultFixture& f : faultFixtures()) {
        const ReadOutcome clean = readDirectory(f.bytes);
        ASSERT_EQ(verdict(clean), resultOk) << f.name;
        if (clean.fileCalls == 0)
            GTEST_SKIP() << "this FileObject has no seek/read seam";
        for (int k = 1; k <= clean.fileCalls; ++k) {
            SCOPED_TRACE(std::string(f.name) + ", file fails at operation " + std::to_string(k));
            ReadOptions options;
            options.failFileAt = k;
            const ReadOutcome o = readDirectory(f.bytes, options);
            EXPECT_EQ(verdict(o), resultReadFailed);
            EXPECT_EQ(o.fileCalls, k) << "went on after a failure";
        }
    }
}

} // namespace
} // namespace qvtest

namespace qvtest {
namespace {

// Counts that claim more data than the file holds fail as the reads would, before any buffer
// sized by the count is asked for (found by fuzzing the reader).
TEST(DirectoryReaderFaults, CountsBeyondTheFileAllocateNothingForThem) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ImportResult expected = resultReadFailed;
    };
    std::vector<Case> cases;
    {
        TiffBuilder b(LittleEndian);
        b.entryCount(32767);
        cases.push_back({"32767 entries, none present", b.build(), resultReadFailed});
    }
    {
        TiffBuilder b(BigEndian);
        b.entry(tagImageWidth, SHORT, 1, 10);
        b.entryOffset(tagStripOffsets, LONG, 32767, 8);
        cases.push_back(
            {"StripOffsets LONG count 32767 in a small file", b.build(), resultReadFailed});
    }
    {
        TiffBuilder b(LittleEndian);
        b.entryOffset(tagStripByteCounts, SHORT, 20000, 0x7FFFFFF0);
        cases.push_back({"StripByteCounts SHORT values near 2 GiB", b.build(), resultReadFailed});
    }
    {
        TiffBuilder b(LittleEndian);
        b.entry(tagStripOffsets, 1, 20000, 8); // BYTE
        cases.push_back({"StripOffsets of a refused type", b.build(), resultBadFile});
    }
    {
        // No values to read: the offset is not looked at, wherever it points.
        TiffBuilder b(LittleEndian);
        b.entry(tagStripByteCounts, LONG, 0, 0x10000);
        b.minimal(10, 7);
        cases.push_back({"StripByteCounts LONG count 0 past the end", b.build(), resultOk});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadOutcome o = readDirectory(c.bytes);
        EXPECT_EQ(verdict(o), c.expected);
        EXPECT_LE(o.largestHeapRequest, o.fileSize);
    }
}

} // namespace
} // namespace qvtest
