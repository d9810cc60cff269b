// The extended source on its own, over a few of the new layouts: every allocation, seek and read
// fails in turn (a failing read also delivering part of its bytes first), with each chunk
// decoded whole, a band of each at a time, and whole on helpers: each failure ends the import,
// never a frame of wrong pixels (on helpers, memory for them that cannot be had leaves the import
// serial, with the clean frame), and nothing leaks or reads out of bounds (the sanitizer build);
// the clean run gives the pixels of libtiff's decoding.
#include "fileio/file_object.h"
#include "frame/extended_import.h"
#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/frame/extended_cases.h"
#include "tests/helpers/module_import.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"
#include "tests/seams/seam_plan.h"
#include "tiff/extended_image_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace extcases;
using qvseams::plan;

struct Drawn {
    bool ok = false;
    std::vector<uint8_t> frame; // B, G, R, A, top row first
    int32_t helpers = 0;
};

// Every row through the source, 16 at a time, as the import asks for them; with helpers where
// given a lease.
Drawn draw(std::vector<uint8_t> block, const qvtest::TempFile& file, int width, int height,
           helpers::Lease* lease = nullptr) {
    Drawn r;
    char* bytes = reinterpret_cast<char*>(block.data());
    const MemoryHandle handle = &bytes;
    FileObject* f = createFileObject();
    if (!f)
        return r;
    const std::u16string path = file.u16path();
    if (f->open(path.c_str(), 1, 1, 3, 0x80, false) >= 0) {
        ExtendedSource source(handle, *f);
        if (lease) {
            source.allowHelpers(*lease);
            source.convertOnHelpers();
        }
        const int32_t stride = 4 * width + 8;
        std::vector<uint8_t> band(std::size_t(stride) * 16);
        r.ok = source.open();
        for (int32_t done = 0; r.ok && done < height;) {
            int32_t count = 0;
            r.ok = source.next(16, band.data(), stride, count) && count > 0;
            for (int32_t i = 0; r.ok && i < count; ++i) // the band holds its rows bottom-up
                r.frame.insert(r.frame.end(), band.begin() + (count - 1 - i) * stride,
                               band.begin() + (count - 1 - i) * stride + 4 * width);
            done += count;
        }
        r.helpers = source.helpersUsed();
        f->close();
    }
    destroyFileObject(f);
    return r;
}

TEST(ExtendedSourceFaults, EveryFailureEndsTheImport) {
    TIFFSetWarningHandler(nullptr);
    const Case cases[] = {
        {{2, 16, 1, 2}, 8, true, true, true, true, false, 37, 21},
        {{1, 8, 0, -1}, 5, false, false, false, true, true, 33, 9},
        {{0, 1, 0, -1}, 4, false, true, false, false, true, 37, 21},
        {{5, 8, 0, -1}, 32773, true, false, true, false, false, 5, 7},
    };
    std::mt19937 rng(5);
    qvhost::PluginModule module;
    ASSERT_TRUE(module.load(qvtest::extendedModulePath())) << module.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name());
        Samples values = sampleValues(c, rng);
        const std::vector<uint16_t> map(3u << c.layout.bits, 0x4000);
        qvtest::TempFile file = qvtest::TempFile::reserve();
        ASSERT_TRUE(writeCase(c, values, map, file.path()));
        // The block as the extended module's open keeps it.
        qvhost::ReferenceHost host;
        std::vector<uint8_t> block;
        {
            qvhost::PluginDriver driver(module.entry(), host);
            qvhost::FileSlots slots;
            ASSERT_EQ(driver.open(file.path(), slots, 0, 0), resultOk);
            block.assign(*slots.privateData,
                         *slots.privateData + host.handleSize(slots.privateData));
            (void)driver.release(slots);
            (void)driver.shutdown();
        }
        Samples decoded;
        ASSERT_TRUE(libtiffSamples(c, file.path(), decoded));
        // Each chunk whole, (the seam's band budget 0) a band of every chunk at a time, and
        // each chunk whole on three threads.
        for (const int64_t wholeLimit : {int64_t{-1}, int64_t{0}, int64_t{-2}}) {
            const bool withHelpers = wholeLimit == -2;
            SCOPED_TRACE(withHelpers      ? "whole chunks on helpers"
                         : wholeLimit < 0 ? "whole chunks"
                                          : "bands of chunks");
            qvseams::setStreamedStripBytes(withHelpers ? -1 : wholeLimit);
            const qvtest::ThreadSetting threads(withHelpers ? "3" : "1");
            helpers::ThreadBudget budget(4);
            helpers::Lease lease(budget);
            helpers::Lease* const allowed = withHelpers ? &lease : nullptr;
            qvseams::reset();
            const Drawn serial = draw(block, file, c.width, c.height);
            // The serial source's allocations: with helpers, any after them is the window's.
            const int serialHeapCalls =
                plan().calls[seamHeapAllocate] + plan().calls[seamHeapZeroAllocate];
            qvseams::reset();
            const Drawn clean = draw(block, file, c.width, c.height, allowed);
            ASSERT_TRUE(clean.ok);
            EXPECT_EQ(clean.helpers > 0, withHelpers && c.compression != 1);
            EXPECT_EQ(clean.frame, serial.frame);
            ASSERT_EQ(qvtest::firstDifference(clean.frame, frameByRules(c, decoded, map), c.width),
                      "");
            struct Kind {
                const char* name;
                uint32_t ops;
                int64_t shortBy; // a failing read delivers its count less this (-1: nothing)
            };
            const Kind kinds[] = {{"heap", qvseams::heapOps, -1},
                                  {"file", qvseams::fileOps, -1},
                                  {"read cut short", qvseams::opBit(seamFileRead), 1}};
            for (const Kind& k : kinds) {
                SCOPED_TRACE(k.name);
                int fired = 0;
                for (int at = 1; at < 10000; ++at) {
                    qvseams::reset();
                    qvseams::Fault fault = qvseams::failAt(k.ops, at);
                    fault.shortBy = k.shortBy;
                    plan().faults = {fault};
                    const Drawn r = draw(block, file, c.width, c.height, allowed);
                    if (plan().faultsFired == 0)
                        break; // every operation has failed once
                    ++fired;
                    if (k.ops == qvseams::heapOps && at > serialHeapCalls) {
                        EXPECT_TRUE(r.ok && r.frame == clean.frame)
                            << "helpers' memory failure " << at << " not serial";
                        continue;
                    }
                    EXPECT_FALSE(r.ok) << "failure " << at << " gave a frame";
                }
                EXPECT_GT(fired, 0);
                qvseams::reset();
            }
        }
        qvseams::setStreamedStripBytes(-1);
    }
}

// The whole matrix through the source a band of every chunk at a time (the module's import of
// these small files decodes each chunk whole).
TEST(ExtendedSourceBands, EveryMatrixFileMatchesLibtiff) {
    TIFFSetWarningHandler(nullptr);
    std::mt19937 rng(2831);
    qvhost::PluginModule module;
    ASSERT_TRUE(module.load(qvtest::extendedModulePath())) << module.error();
    qvhost::ReferenceHost host;
    qvhost::PluginDriver driver(module.entry(), host);
    qvseams::reset();
    qvseams::setStreamedStripBytes(0);
    for (const Case& c : matrixCases()) {
        SCOPED_TRACE(c.name());
        Samples values = sampleValues(c, rng);
        std::vector<uint16_t> map(3u << c.layout.bits);
        for (auto& m : map)
            m = uint16_t(rng() | 0x100);
        qvtest::TempFile file = qvtest::TempFile::reserve();
        ASSERT_TRUE(writeCase(c, values, map, file.path()));
        qvhost::FileSlots slots;
        ASSERT_EQ(driver.open(file.path(), slots, 0, 0), resultOk);
        const std::vector<uint8_t> block(*slots.privateData,
                                         *slots.privateData + host.handleSize(slots.privateData));
        (void)driver.release(slots);
        // Files the standard reader accepts keep its block, and its import.
        if (!ExtendedImageInfo::hasMark(block.data()))
            continue;
        Samples decoded;
        ASSERT_TRUE(libtiffSamples(c, file.path(), decoded));
        const Drawn got = draw(block, file, c.width, c.height);
        ASSERT_TRUE(got.ok);
        ASSERT_EQ(qvtest::firstDifference(got.frame, frameByRules(c, decoded, map), c.width), "");
    }
    qvseams::setStreamedStripBytes(-1);
    (void)driver.shutdown();
}

} // namespace
