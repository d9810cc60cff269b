/*
 * Sends selectors to the loaded module and compares results, record bytes, file slots and host
 * handle counts with the expected ones. Most tests write a small TIFF file and open it, which
 * yields a file reference and a private block; closing ends the first and keeps the second,
 * releasing gives back both. The queries need only the block, so some tests build one by hand.
 * Records start as 0xEE fill, which makes stray writes visible. The fault tests steer the probe
 * module through the seam plan and must clear its log or faults between cases.
 */
#include "tests/entry/entry_fixture.h"
#include "tests/helpers/host_checks.h"
#include "tests/helpers/image_info_block.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"
#include "tiff/tiff_image_info.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace qvtest {
namespace {

namespace Info = TiffImageInfo;

// A TIFF file of one uncompressed strip with the given layout.
std::vector<uint8_t> tiffFile(uint32_t samples, uint32_t bits, uint32_t width, uint32_t height,
                              TiffByteOrder order = LittleEndian) {
    TiffBuilder b(order);
    b.entry(tagImageWidth, SHORT, 1, width).entry(tagImageLength, SHORT, 1, height);
    b.entryValues(tagBitsPerSample, SHORT, std::vector<uint32_t>(samples, bits));
    b.entry(tagSamplesPerPixel, SHORT, 1, samples);
    b.entry(tagPhotometric, SHORT, 1, samples >= 3 ? 2 : 1);
    // Rounds each row up to whole bytes: three 1-bit samples at width 9 make 27 bits, so (27 + 7)
    // / 8 gives 4 bytes a row.
    const uint32_t rowBytes = (samples * bits * width + 7) / 8;
    b.strips({std::vector<uint8_t>(rowBytes * height, 0x5A)});
    return b.build();
}

// Replaces the content under the same path, so a later open of that path meets the new bytes. A
// failed ASSERT here ends only this helper, not the test that called it.
void overwrite(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

// Descriptors the process holds: a file the plug-in fails to close shows up here. Only Linux
// lists them; elsewhere (Wine's /proc is its own) the count stays 0 and the checks hold trivially.
std::size_t openDescriptors() {
    std::size_t n = 0;
#if defined(__linux__)
    // The directory iterator holds a descriptor of its own while it counts, so the number means
    // something only when compared with another call's result.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
#endif
    return n;
}

// A TiffImageInfo block in test memory, reached through a handle as the host's would be.
struct InfoBlock {
    explicit InfoBlock(const ImageInfoBlock& values) : bytes(values.bytes()) {}
    Bytes bytes;
    // Must stay declared after bytes, since it is initialized from that buffer. The handle is the
    // address of this member, so the InfoBlock has to stay in place, and bytes must not
    // reallocate, while the plug-in uses the handle.
    char* block = reinterpret_cast<char*>(bytes.data());
    MemoryHandle handle() { return &block; }
};

// ---------------------------------------------------------------------------------------------
// Dispatch

struct Answer {
    ImportSelector selector;
    ImportResult result;
};

std::vector<Answer> inertSelectors() {
    // These selectors do real work and have their own tests. Shutdown has to be among them: it
    // destroys the module object, and the inert test checks that this did not happen.
    const std::set<ImportSelector> handled = {
        selShutdown,    selCloseFile, selReleaseFile, selDescribeFile, selFormatDescriptor,
        selPixelFormat, selFileInfo,  selOpenFile,    selFrameSize,    selImportFrame};
    std::vector<Answer> answers;
    for (ImportSelector s = 0; s < 48; ++s) {
        if (handled.count(s))
            continue;
        // Three inert selectors have a value of their own: 0 answers 400, 28 answers 100 and 36
        // answers 101. The others below 48 answer 3, the same as a selector past the table.
        const ImportResult r = s == 0 ? 400 : s == 28 ? 100 : s == 36 ? 101 : 3;
        answers.push_back({s, r});
    }
    // Above the table, also where a signed or truncated compare would land inside it.
    for (ImportSelector s :
         {48u, 49u, 0x7FFFFFFFu, 0x80000000u, 0x80000000u + selOpenFile, 0xFFFFFFFFu,
          0x100u + selOpenFile, 0x10000u + selFileInfo, 0xFFFFFF00u + selPixelFormat})
        answers.push_back({s, 3});
    return answers;
}

class ModuleParam : public EntryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ModuleParam, InertSelectorsAnswerTheirValueAndTouchNothing) {
    const std::string which = GetParam();
    // SetUp has already loaded the probe module. Loading again unloads it and resets the seam
    // plan, so both parameters start from a fresh load.
    load(which == "shipped" ? modulePath() : probeModulePath());
    // Without recording, the empty call log checked below would prove nothing about calls into the
    // host.
    host.options().recordCalls = true;
    for (const Answer& a : inertSelectors()) {
        SCOPED_TRACE(a.selector);
        // Both parameters point to writable fill, so a selector that wrongly treats either one as
        // a record leaves a visible change.
        Bytes p1 = filled(0x200), p2 = filled(0x200);
        const std::size_t handles = host.liveHandles();
        EXPECT_EQ(call(a.selector, addr(p1.data()), addr(p2.data())), a.result);
        EXPECT_EQ(differingOffsets(filled(0x200), p1), "");
        EXPECT_EQ(differingOffsets(filled(0x200), p2), "");
        EXPECT_EQ(host.liveHandles(), handles);
        EXPECT_EQ(host.callLog(), std::vector<std::string>{});
    }
    // None of them dropped the module.
    if (which == "probe") {
        EXPECT_EQ(qvseams::plan().destroyed, 0);
    }
    // The destroyed count is checked for the probe alone, so for the shipped module this query is
    // the evidence that a handled selector still works after all the inert ones.
    uint32_t format = 0;
    EXPECT_EQ(driver().pixelFormat(0, format), resultOk);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleParam, ::testing::Values("shipped", "probe"));

TEST_F(EntryTest, PixelFormatOnlyForIndexZero) {
    // The two shifted values catch a narrowed compare: 1 << 32 and 1 << 63 both have 32 zero low
    // bits, so an index cut to 32 bits would look like 0 and be accepted.
    struct Case {
        intptr_t index;
        ImportResult result;
    } cases[] = {{0, resultOk},
                 {1, resultBadIndex},
                 {-1, resultBadIndex},
                 {intptr_t{1} << 32, resultBadIndex},
                 {intptr_t{1} << 63, resultBadIndex}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Bytes out = filled(8);
        EXPECT_EQ(call(selPixelFormat, c.index, addr(out.data())), c.result);
        // Success writes exactly four of the eight bytes, and a refused index writes none, so the
        // expected record stays pure fill in that case.
        Bytes expected = filled(8);
        if (c.result == resultOk)
            expected = {'b', 'g', 'r', 'a', fill, fill, fill, fill};
        EXPECT_EQ(differingOffsets(expected, out), "");
    }
}

TEST_F(EntryTest, RoutedSelectorsReachTheirHandlers) {
    // Each handler's own answer for a request it must refuse, never the dispatcher's 3.
    Bytes record = filled(0x200);
    EXPECT_EQ(call(selFormatDescriptor, 1, addr(record.data())), resultBadIndex);
    EXPECT_EQ(differingOffsets(filled(0x200), record), "");

    // This request and the next one carry null private data, and each handler has its own answer
    // to that: a general error for the description, "cannot create frame" for the import. The
    // differing codes show which handler was reached.
    Bytes description = filled(0x40);
    DescriptionRecord::PrivateData::set(description.data(), nullptr);
    EXPECT_EQ(call(selDescribeFile, 0, addr(description.data())), resultGeneralError);

    FrameBuffer output = nullptr;
    Bytes request = filled(0x40);
    FrameRequestRecord::PrivateData::set(request.data(), nullptr);
    FrameRequestRecord::OutputFrameSlot::set(request.data(), &output);
    EXPECT_EQ(call(selImportFrame, 0, addr(request.data())), resultCannotCreateFrame);
}

// ---------------------------------------------------------------------------------------------
// Module lifetime

// The Windows DLL pins itself at its first load, so it is never unloaded before the process
// ends: its life is in tests/windows/module_lifetime_test.cpp.
#if !defined(_WIN32)
TEST_F(EntryTest, ModuleObjectIsDestroyedExactlyOnce) {
    enum Step { startup, shutdown, unload };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Running totals since the load, one pair for each step. The load itself has already
        // created one object, so a startup right after it leaves {1, 0}; a shutdown gives {1, 1},
        // and a second shutdown has nothing left to destroy.
        std::vector<std::pair<int, int>> createdAndDestroyedAfter;
    } cases[] = {
        {"unload without shutdown", {unload}, {{1, 1}}},
        {"shutdown then unload", {shutdown, unload}, {{1, 1}, {1, 1}}},
        {"shutdown twice then unload", {shutdown, shutdown, unload}, {{1, 1}, {1, 1}, {1, 1}}},
        // Startup keeps the object held, and makes one again after a Shutdown.
        {"startup, shutdown, startup twice, unload",
         {startup, shutdown, startup, startup, unload},
         {{1, 0}, {1, 1}, {2, 1}, {2, 1}, {2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs its own load: it unloads the module before it and resets the plan, so
        // the totals begin at one created and none destroyed.
        load(probeModulePath());
        ASSERT_EQ(qvseams::plan().created, 1);
        ASSERT_EQ(qvseams::plan().destroyed, 0);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i] == unload) {
                module.unload();
            } else {
                Bytes p = filled(16);
                EXPECT_EQ(call(c.steps[i] == startup ? selStartup : selShutdown, addr(p.data()),
                               addr(p.data())),
                          c.steps[i] == startup ? 400 : 100);
                EXPECT_EQ(differingOffsets(filled(16), p), "");
            }
            // This also runs after the unload step, so the counts are read when the module is
            // already gone; the plan has to outlive it.
            const std::pair<int, int> events{qvseams::plan().created, qvseams::plan().destroyed};
            EXPECT_EQ(events, c.createdAndDestroyedAfter[i]) << "after step " << i;
        }
    }
}
#endif

// Startup begins a load for the host: the next import asks the host for its suites again (as
// after a fresh load, which the pinned DLL does not have), and later ones keep them.
TEST_F(EntryTest, StartupHasTheNextImportAcquireTheSuitesAgain) {
    TempFile file(tiffFile(1, 8, 2, 2));
    // Runs one complete import and counts the host calls whose text begins with acquireSuite. The
    // rfind with position 0 can match only at the start, so it works as a prefix test.
    const auto acquisitions = [&] {
        const ImportRun r = importRecorded(module.entry(), file.path());
        EXPECT_EQ(r.import, resultOk);
        return std::count_if(r.calls.begin(), r.calls.end(), [](const std::string& call) {
            return call.rfind("acquireSuite", 0) == 0;
        });
    };
    (void)acquisitions();
    // The first run's count is ignored because it depends on whether the module already held the
    // suites. After that run it holds them in any case, so 0 is the only right answer here.
    EXPECT_EQ(acquisitions(), 0) << "the suites are kept";
    Bytes p = filled(16);
    EXPECT_EQ(call(selStartup, addr(p.data()), addr(p.data())), 400);
    EXPECT_EQ(acquisitions(), 2) << "the creator and the cache suite";
    EXPECT_EQ(acquisitions(), 0);
}

// ---------------------------------------------------------------------------------------------
// One file's life

TEST_F(EntryTest, FileLifecycleFollowsTheHostsSlots) {
    TempFile file(tiffFile(3, 8, 5, 4));
    const std::u16string path = file.u16path();
    GuardedSlot slot;
    slot.set(fileRefEmpty);
    // Taken before the open, so that the counts after the close and after the release can be
    // compared with a state in which the plug-in held no file.
    const std::size_t descriptors = openDescriptors();

    // Open, described: only privateData in the record changes, and the slot gets the file.
    Bytes record;
    ASSERT_EQ(openRaw(path, slot, nullptr, 0, 7, &record), resultOk);
    const MemoryHandle privateData = FileOpenRecord::PrivateData::get(record.data());
    ASSERT_NE(privateData, nullptr);
    EXPECT_GE(host.handleSize(privateData), Info::minimumBlockSize);
    EXPECT_EQ(Info::ImporterId::get(*privateData), 7u);
    EXPECT_EQ(Info::Width::get(*privateData), 5);
    EXPECT_NE(slot.get(), fileRefEmpty);
    EXPECT_NE(slot.get(), fileRefClosed);
    EXPECT_TRUE(slot.guardsIntact());
    {
        // Rebuilds the record from fresh fill and the four known fields. A write anywhere else in
        // the 0x60 bytes then shows up as a differing offset.
        Bytes expected = filled(0x60);
        FileOpenRecord::Path::set(expected.data(), path.c_str());
        FileOpenRecord::PrivateData::set(expected.data(), privateData);
        FileOpenRecord::OpenMode::set(expected.data(), 0);
        FileOpenRecord::ImporterId::set(expected.data(), 7);
        EXPECT_EQ(differingOffsets(expected, record), "");
    }
    // The count with the block alive. Closing must leave it unchanged, and the final release must
    // bring it down by exactly one.
    const std::size_t handlesOpen = host.liveHandles();

    // Closed, described: slot -1, block kept.
    EXPECT_EQ(call(selCloseFile, slot.address(), 0), resultOk);
    EXPECT_EQ(slot.get(), fileRefClosed);
    EXPECT_EQ(host.liveHandles(), handlesOpen);
    EXPECT_TRUE(slot.guardsIntact());
    EXPECT_EQ(openDescriptors(), descriptors);

    // Close of a slot that holds no file, or of no slot, changes nothing.
    for (intptr_t held : {fileRefClosed, fileRefEmpty}) {
        // The copy is taken after the slot is set and includes the guard bytes, so one comparison
        // covers the held value and both sides of it. The second parameter is 0, so the release
        // has no block to give back.
        slot.set(held);
        const Bytes before = slot.bytes;
        EXPECT_EQ(call(selCloseFile, slot.address(), 0), resultOk);
        EXPECT_EQ(call(selReleaseFile, slot.address(), 0), resultOk);
        EXPECT_EQ(differingOffsets(before, slot.bytes), "");
    }
    EXPECT_EQ(call(selCloseFile, 0, 0), resultOk);
    EXPECT_EQ(call(selReleaseFile, 0, 0), resultOk);
    // The loop above ended with the slot at fileRefEmpty; the reopen below should start from the
    // closed state a real close leaves.
    slot.set(fileRefClosed);

    // Open again with the kept block: the file is not read (it is garbage now), and only the
    // importerId of the block is rewritten.
    overwrite(file.path(), std::vector<uint8_t>(64, 'X'));
    const Bytes blockBefore(*privateData, *privateData + host.handleSize(privateData));
    // An unchanged call count after the reopen shows that the host was not asked for a second
    // block, which the equal handle alone would not prove.
    const int newHandles = host.newHandleCalls();
    ASSERT_EQ(openRaw(path, slot, privateData, 0, 99, &record), resultOk);
    EXPECT_EQ(FileOpenRecord::PrivateData::get(record.data()), privateData);
    EXPECT_EQ(host.newHandleCalls(), newHandles);
    Bytes blockExpected = blockBefore;
    put<uint32_t>(blockExpected, Info::ImporterId::offset, 99);
    EXPECT_EQ(
        differingOffsets(blockExpected, Bytes(*privateData, *privateData + blockBefore.size())),
        "");
    EXPECT_NE(slot.get(), fileRefClosed);

    // Released: closed, then the block given back.
    EXPECT_EQ(call(selReleaseFile, slot.address(), addr(privateData)), resultOk);
    EXPECT_EQ(slot.get(), fileRefClosed);
    // The host reports size 0 for a handle it no longer holds, so this shows that this very block
    // was freed; the live count then shows that nothing else was.
    EXPECT_EQ(host.handleSize(privateData), 0u);
    EXPECT_EQ(host.liveHandles(), handlesOpen - 1);
    EXPECT_TRUE(slot.guardsIntact());
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(EntryTest, ReleaseWithoutHandleOnlyCloses) {
    TempFile file(tiffFile(1, 8, 2, 2));
    qvhost::FileSlots slots;
    ASSERT_EQ(driver().open(file.path(), slots), resultOk);
    const std::size_t handles = host.liveHandles();
    GuardedSlot slot;
    // Hands the driver's open file to a guarded slot, so the raw release closes that file while
    // the block stays with slots.
    slot.set(slots.fileRef);
    EXPECT_EQ(call(selReleaseFile, slot.address(), 0), resultOk);
    EXPECT_EQ(slot.get(), fileRefClosed);
    EXPECT_EQ(host.liveHandles(), handles);
    // The driver's copy of the reference still names the file closed above. It has to be marked
    // closed, so that the next release only gives back the block.
    slots.fileRef = fileRefClosed;
    EXPECT_EQ(driver().release(slots), resultOk);
    EXPECT_EQ(host.liveHandles(), handles - 1);
}

TEST_F(EntryTest, FailedOpensLeaveBothSlotsAsTheyWere) {
    TempFile good(tiffFile(1, 8, 2, 2));
    // Ten bytes are enough for the header to be read, so the refusal comes from the mixed byte
    // order mark. The empty file below fails earlier, at the read, and gets another result.
    TempFile notTiff(std::vector<uint8_t>{'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0});
    TempFile empty(std::vector<uint8_t>{});
    const std::u16string missing = good.u16path() + u".missing";
    const std::u16string loneSurrogate = good.u16path() + char16_t(0xD800);
    // A low surrogate followed by a high one: both code units are surrogates, yet neither forms a
    // pair, so the path must be refused just like the one with a lone surrogate.
    const std::u16string swappedPair = good.u16path() + char16_t(0xDC00) + char16_t(0xD800);

    // A kept block from a real open: a failed reopen must not rewrite its importerId.
    qvhost::FileSlots kept;
    // The block is made with importer id 5 and the failing opens pass 77, so a 5 found afterwards
    // proves that the id was not written before the failure.
    ASSERT_EQ(driver().open(good.path(), kept, 0, 5), resultOk);
    ASSERT_EQ(driver().close(kept), resultOk);

    // The cases with a kept block fail on the path alone. With such a block the file's content is
    // not read at open, so a bad or empty file would not produce these read results.
    struct Case {
        const char* name;
        std::u16string path;
        bool withKeptBlock;
        ImportResult result;
    } cases[] = {
        {"missing path", missing, false, resultOpenFailed},
        {"missing path, kept block", missing, true, resultOpenFailed},
        {"unpaired high surrogate", loneSurrogate, false, resultOpenFailed},
        {"swapped surrogate pair", swappedPair, true, resultOpenFailed},
        {"empty path", u"", false, resultOpenFailed},
        {"neither II nor MM", notTiff.u16path(), false, resultBadFile},
        {"empty file", empty.u16path(), false, resultReadFailed},
    };
    for (const Case& c : cases) {
        // 0x1234 is neither of the two reserved values. A failed open has to leave even such a
        // slot alone and must not take its value for a file to close.
        for (intptr_t held : {fileRefEmpty, fileRefClosed, intptr_t{0x1234}}) {
            SCOPED_TRACE(std::string(c.name) + " slot " + std::to_string(held));
            GuardedSlot slot;
            slot.set(held);
            const Bytes slotBefore = slot.bytes;
            const MemoryHandle privateData = c.withKeptBlock ? kept.privateData : nullptr;
            const std::size_t handles = host.liveHandles();
            const std::size_t descriptors = openDescriptors();
            Bytes record;
            EXPECT_EQ(openRaw(c.path, slot, privateData, 0, 77, &record), c.result);
            EXPECT_EQ(openDescriptors(), descriptors);
            EXPECT_EQ(differingOffsets(slotBefore, slot.bytes), "");
            EXPECT_EQ(FileOpenRecord::PrivateData::get(record.data()), privateData);
            EXPECT_EQ(host.liveHandles(), handles);
            EXPECT_EQ(Info::ImporterId::get(*kept.privateData), 5u);
        }
    }
    EXPECT_EQ(driver().release(kept), resultOk);
}

TEST_F(EntryTest, KeptBlocksThatBreakTheReadersGuaranteesAreRefused) {
    TempFile good(tiffFile(3, 8, 4, 6));
    qvhost::FileSlots kept;
    ASSERT_EQ(driver().open(good.path(), kept, 0, 5), resultOk);
    ASSERT_EQ(driver().close(kept), resultOk);
    // A snapshot of the good block. It is copied back before each case, so exactly one field is
    // wrong at a time and a refusal can be traced to that field.
    const std::vector<uint8_t> original(*kept.privateData,
                                        *kept.privateData + Info::minimumBlockSize);

    // Each value breaks one property of a good 4 x 6 image with three 8-bit samples. Its rows
    // really take 4 * 3 = 12 bytes, for example, so 1000 row bytes cannot be right.
    struct Case {
        const char* name;
        std::size_t offset;
        int32_t value;
        int width; // bytes written at offset
    } cases[] = {
        {"height unset", Info::Height::offset, -1, 2},
        {"width negative", Info::Width::offset, -5, 2},
        {"compression 7", Info::Compression::offset, 7, 2},
        {"predictor 3", Info::Predictor::offset, 3, 2},
        {"photometric 5", Info::Photometric::offset, 5, 2},
        {"planar 2", Info::PlanarConfig::offset, 2, 2},
        {"16 bits per sample", Info::BitsPerSample::offset, 16, 2},
        {"2 samples", Info::SamplesPerPixel::offset, 2, 2},
        {"byte order 0", Info::ByteOrder::offset, 0, 2},
        {"no strips", Info::StripCount::offset, 0, 2},
        {"first strip offset 0", Info::stripsOffset + 4, 0, 4},
        {"row bytes too large", Info::RowBytes::offset, 1000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(*kept.privateData, original.data(), original.size());
        // The type passed to storeAt sets how many bytes are written. Storing a 16-bit field as 32
        // bits would also overwrite its neighbour, and the case would no longer test a single
        // field.
        if (c.width == 2)
            storeAt(*kept.privateData, c.offset, static_cast<int16_t>(c.value));
        else
            storeAt(*kept.privateData, c.offset, c.value);
        GuardedSlot slot;
        const Bytes slotBefore = slot.bytes;
        EXPECT_EQ(openRaw(good.u16path(), slot, kept.privateData, 0, 77), resultBadFile);
        EXPECT_EQ(differingOffsets(slotBefore, slot.bytes), "");
        EXPECT_EQ(Info::ImporterId::get(*kept.privateData), 5u);
    }
    // The block as the reader made it still opens, without reading the file again.
    std::memcpy(*kept.privateData, original.data(), original.size());
    overwrite(good.path(), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(driver().open(good.path(), kept, 0, 9), resultOk);
    EXPECT_EQ(Info::ImporterId::get(*kept.privateData), 9u);
    EXPECT_EQ(driver().release(kept), resultOk);
}

// A PackBits file (rows per strip matter only to compressed images) of one strip, 3 x 8 bits,
// whose RowsPerStrip entry holds rowsPerStrip (absent when 0).
std::vector<uint8_t> packBitsFile(uint32_t width, uint32_t height, uint16_t rpsType,
                                  uint32_t rowsPerStrip, TiffByteOrder order) {
    TiffBuilder b(order);
    b.entry(tagImageWidth, SHORT, 1, width).entry(tagImageLength, SHORT, 1, height);
    b.entryValues(tagBitsPerSample, SHORT, {8, 8, 8});
    b.entry(tagSamplesPerPixel, SHORT, 1, 3).entry(tagPhotometric, SHORT, 1, 2);
    b.entry(tagCompression, SHORT, 1, 32773);
    if (rowsPerStrip != 0)
        b.entry(tagRowsPerStrip, rpsType, 1, rowsPerStrip);
    std::vector<uint8_t> packed;
    // Packs the pixels as literal runs of at most 16 bytes, each led by its length minus one. A 5
    // x 20 image has 300 bytes: 18 full runs and a last one of 12 bytes, led by 11. Runs are cut
    // by count, not at row ends, and the varying byte values make misplaced rows visible in the
    // frame.
    for (uint32_t i = 0; i < 3 * width * height; i += 16) {
        const uint32_t n = std::min(16u, 3 * width * height - i);
        packed.push_back(static_cast<uint8_t>(n - 1));
        for (uint32_t k = 0; k < n; ++k)
            packed.push_back(static_cast<uint8_t>((i + k) * 13 + 1));
    }
    // At height 0 there are no runs. The single byte 0x80, which PackBits defines as a no-op,
    // keeps the strip from being empty without adding pixels.
    b.strips({packed.empty() ? std::vector<uint8_t>{0x80} : packed});
    return b.build();
}

// Blocks as a reader of the same record layout writes them keep the file's RowsPerStrip (only 0
// becomes the height): such blocks from saved projects reopen and import the frame a fresh open
// gives, and the block then reads as this reader's own.
TEST_F(EntryTest, KeptBlocksWithTheFilesRowsPerStripReopen) {
    struct Case {
        const char* name;
        uint32_t height;
        uint16_t type;
        uint32_t fileValue; // RowsPerStrip in the file
        // The field has 16 signed bits and keeps the low half of the file's value: 40000 becomes
        // 40000 - 65536 = -25536, while 65535 and 2^32 - 1 both become -1.
        int16_t kept;       // rowsPerStrip in the kept block
    } cases[] = {
        {"64 rows per strip, height 20", 20, SHORT, 64, 64},
        {"2^32 - 1 kept as -1", 20, LONG, 0xFFFFFFFF, -1},
        {"65535 kept as -1", 20, SHORT, 65535, -1},
        {"40000 kept as negative", 20, SHORT, 40000, static_cast<int16_t>(40000 - 65536)},
        {"0 (as a block could hold it)", 20, SHORT, 0, 0},
        {"8 rows per strip at height 0", 0, SHORT, 8, 8},
        {"2^32 - 1 at height 0", 0, LONG, 0xFFFFFFFF, -1},
    };
    for (TiffByteOrder order : {LittleEndian, BigEndian}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(order == BigEndian ? "MM: " : "II: ") + c.name);
            TempFile file(packBitsFile(5, c.height, c.type, c.fileValue, order));
            qvhost::FileSlots fresh;
            ASSERT_EQ(driver().open(file.path(), fresh, 0, 5), resultOk);
            qvhost::CachedFrame freshFrame;
            const ImportResult freshImport = driver().importFrame(fresh, freshFrame);
            // At height 0 no particular result is demanded. The kept block's import is compared
            // with this one instead, whether it succeeded or not.
            if (c.height > 0) {
                ASSERT_EQ(freshImport, resultOk);
            }
            // Copied now because the release below gives the block back to the host, and its bytes
            // are needed again for the last comparison.
            const Bytes freshBlock(*fresh.privateData,
                                   *fresh.privateData + host.handleSize(fresh.privateData));
            EXPECT_EQ(driver().release(fresh), resultOk);

            // The same block as the other reader wrote it, from a project the host saved.
            qvhost::FileSlots kept;
            // Uses the same importer id, 5, as the fresh open. The two blocks are compared whole
            // at the end, so a different id would show up as a difference.
            ASSERT_EQ(driver().open(file.path(), kept, 0, 5), resultOk);
            ASSERT_EQ(driver().close(kept), resultOk);
            // Changed between close and reopen, so the plug-in meets the value only as part of a
            // kept block.
            Info::RowsPerStrip::set(*kept.privateData, c.kept);
            ASSERT_EQ(driver().open(file.path(), kept, 0, 5), resultOk);
            qvhost::CachedFrame keptFrame;
            EXPECT_EQ(driver().importFrame(kept, keptFrame), freshImport);
            EXPECT_EQ(keptFrame.width, freshFrame.width);
            EXPECT_EQ(keptFrame.height, freshFrame.height);
            EXPECT_TRUE(keptFrame.bgra == freshFrame.bgra);
            // The value patched in above must be gone by now: where it differs from the fresh
            // block's RowsPerStrip, the plug-in has to have put its own value back.
            EXPECT_EQ(differingOffsets(freshBlock, Bytes(*kept.privateData,
                                                         *kept.privateData + freshBlock.size())),
                      "");
            EXPECT_EQ(driver().release(kept), resultOk);
        }
    }
}

TEST_F(EntryTest, BigEndianFilesOpenToo) {
    TempFile file(tiffFile(4, 8, 3, 2, BigEndian));
    qvhost::FileSlots slots;
    ASSERT_EQ(driver().open(file.path(), slots), resultOk);
    qvhost::FileInfo info;
    EXPECT_EQ(driver().fileInfo(slots, info), resultOk);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.depth, 32);
    EXPECT_EQ(driver().release(slots), resultOk);
}

// ---------------------------------------------------------------------------------------------
// Queries answered from TiffImageInfo

Bytes expectedFileInfo(MemoryHandle privateData, int32_t width, int32_t height, int16_t depth,
                       uint8_t alpha) {
    Bytes r = filled(0x100);
    FileInfoRecord::PrivateData::set(r.data(), privateData);
    // This field is expected to be 1 even without private data. All the others are written only
    // when there is a block to answer from, hence the early return.
    put<int32_t>(r, 0x36, 1);
    if (!privateData)
        return r;
    put<uint8_t>(r, 0x00, 1);
    put<int32_t>(r, 0x02, width);
    put<int32_t>(r, 0x06, height);
    put<int16_t>(r, 0x0C, depth);
    put<uint8_t>(r, 0x16, alpha);
    put<uint8_t>(r, 0x1A, 0);
    put<uint8_t>(r, 0x1F, 1);
    return r;
}

// Where the host is told there is no alpha (5), the frame is opaque: the samples (0x5A bytes)
// set and clear every bit, the fourth of a 4 x 1 pixel too.
TEST_F(EntryTest, FileInfoForEveryLayoutAgreesWithTheFrame) {
    // The depth is samples times bits, so 3 x 1 gives 3 and 4 x 8 gives 32. Only 32 reports alpha
    // as 1; the four 1-bit samples do not, although they have a fourth sample too.
    struct Case {
        uint32_t samples, bits;
        int16_t depth;
        uint8_t alpha;
    } cases[] = {{1, 1, 1, 5},  {1, 4, 4, 5}, {1, 8, 8, 5}, {3, 1, 3, 5},
                 {3, 8, 24, 5}, {4, 1, 4, 5}, {4, 8, 32, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + "x" + std::to_string(c.bits));
        // At width 9 the 1-bit layouts do not end on a byte boundary: one sample needs 9 bits and
        // so 2 bytes a row, with padding that must not become pixels.
        TempFile file(tiffFile(c.samples, c.bits, 9, 6));
        qvhost::FileSlots slots;
        ASSERT_EQ(driver().open(file.path(), slots), resultOk);
        Bytes record = filled(0x100);
        FileInfoRecord::PrivateData::set(record.data(), slots.privateData);
        EXPECT_EQ(call(selFileInfo, 0x5151, addr(record.data())), resultOk);
        EXPECT_EQ(
            differingOffsets(expectedFileInfo(slots.privateData, 9, 6, c.depth, c.alpha), record),
            "");
        qvhost::CachedFrame frame;
        ASSERT_EQ(driver().importFrame(slots, frame), resultOk);
        ASSERT_EQ(frame.bgra.size(), 9u * 6 * 4);
        if (c.alpha == 5) {
            // Starts at 3 and steps by 4, so it visits only the alpha byte of each BGRA pixel.
            for (std::size_t i = 3; i < frame.bgra.size(); i += 4)
                ASSERT_EQ(frame.bgra[i], 0xFF) << "pixel " << i / 4;
        }
        EXPECT_EQ(driver().release(slots), resultOk);
    }
}

TEST_F(EntryTest, QueriesReadTheBlockAsSigned16BitFields) {
    // The depth is the product cut to 16 signed bits, and alpha is decided after the cut. 0x1001 *
    // 0x20 is 0x20020, which leaves 0x20 = 32 and so reports alpha 1; 256 * 256 leaves 0, and 200
    // * 200 = 40000 becomes -25536.
    struct Case {
        const char* name;
        int16_t width, height, samples, bits;
        int16_t depth;
        uint8_t alpha;
    } cases[] = {
        {"plain", 640, 480, 3, 8, 24, 5},
        {"negative sizes sign-extend", -2, -32768, 1, 1, 1, 5},
        {"32 from another product", 1, 1, 2, 16, 32, 1},
        {"product wraps to zero", 7, 7, 256, 256, 0, 5},
        {"product wraps to 32", 7, 7, 0x1001, 0x20, 32, 1},
        {"product wraps negative", 7, 7, 200, 200, static_cast<int16_t>(40000 - 65536), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfoBlock values;
        values.width = c.width;
        values.height = c.height;
        values.samplesPerPixel = c.samples;
        values.bitsPerSample = c.bits;
        values.fill = fill;
        // No file is opened in this test. The queries must be answered from the block alone, which
        // is why values no real image would have can be tried.
        InfoBlock block(values);
        const Bytes blockBefore = block.bytes;

        Bytes info = filled(0x100);
        FileInfoRecord::PrivateData::set(info.data(), block.handle());
        EXPECT_EQ(call(selFileInfo, 0, addr(info.data())), resultOk);
        EXPECT_EQ(differingOffsets(
                      expectedFileInfo(block.handle(), c.width, c.height, c.depth, c.alpha), info),
                  "");

        Bytes size = filled(0x40);
        FrameSizeRecord::PrivateData::set(size.data(), block.handle());
        // The frame size query takes its record in the first parameter, while the file info query
        // above takes it in the second. The unused parameter gets a nonzero value that must not
        // matter.
        EXPECT_EQ(call(selFrameSize, addr(size.data()), 0x5151), resultOk);
        Bytes expectedSize = filled(0x40);
        FrameSizeRecord::PrivateData::set(expectedSize.data(), block.handle());
        put<int32_t>(expectedSize, 0x18, c.width);
        put<int32_t>(expectedSize, 0x1C, c.height);
        EXPECT_EQ(differingOffsets(expectedSize, size), "");
        EXPECT_EQ(differingOffsets(blockBefore, block.bytes), "") << "queries only read";
    }
}

TEST_F(EntryTest, QueriesWithoutPrivateData) {
    Bytes info = filled(0x100);
    FileInfoRecord::PrivateData::set(info.data(), nullptr);
    EXPECT_EQ(call(selFileInfo, 0, addr(info.data())), resultOk);
    // With a null handle the helper returns before it uses the sizes, so the zeros are not
    // expected in the record: apart from the handle itself, only the field at 0x36 may change.
    EXPECT_EQ(differingOffsets(expectedFileInfo(nullptr, 0, 0, 0, 0), info), "");

    // Frame size without a handle writes nothing rather than reading through null.
    Bytes size = filled(0x40);
    FrameSizeRecord::PrivateData::set(size.data(), nullptr);
    const Bytes before = size;
    EXPECT_EQ(call(selFrameSize, addr(size.data()), 0), resultOk);
    EXPECT_EQ(differingOffsets(before, size), "");
}

// ---------------------------------------------------------------------------------------------
// Open through the fault-injection seam of the probe module

TEST_F(EntryTest, OpenModeSelectsTheAccessAndShareValues) {
    TempFile file(tiffFile(1, 8, 2, 2));
    // Only the exact value 1 selects 3, and everything else falls back to 1. 0x101 shows that the
    // whole number is compared, since its low byte alone would be 1.
    struct Case {
        int32_t openMode;
        int32_t value;
    } cases[] = {{1, 3}, {0, 1}, {2, 1}, {3, 1}, {-1, 1}, {0x101, 1}, {INT32_MIN, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.openMode);
        qvseams::plan().log.clear();
        qvhost::FileSlots slots;
        ASSERT_EQ(driver().open(file.path(), slots, c.openMode), resultOk);
        // Comparing with a one-element list also demands that the file was opened exactly once.
        // The log was cleared at the top of the loop, so earlier opens do not count. Access and
        // share get the same value.
        EXPECT_EQ(qvseams::plan().args(qvseams::opBit(seamFileOpen)),
                  std::vector<uint64_t>{seamOpenArg(c.value, c.value, 8, 1, false)});
        EXPECT_EQ(driver().release(slots), resultOk);
    }
}

TEST_F(EntryTest, OpenFailuresInsideThePlugIn) {
    TempFile file(tiffFile(1, 8, 2, 2));
    struct Case {
        const char* name;
        // -1 means that no seam fault is set; the last case makes the host refuse a block instead.
        int32_t failOp;
        int failAt;
        int failNewHandleAt;
        ImportResult result;
    } cases[] = {
        {"file object", seamFileCreate, 1, 0, resultOutOfMemory},
        {"path string", seamPathString, 1, 0, resultOutOfMemory},
        {"path string heap block", seamHeapAllocate, 1, 0, resultOutOfMemory},
        {"file open", seamFileOpen, 1, 0, resultOpenFailed},
        {"first read", seamFileRead, 1, 0, resultReadFailed},
        {"first seek", seamFileSeek, 1, 0, resultReadFailed},
        {"host has no block", -1, 1, 1, resultOutOfMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.options().failNewHandleAt = c.failNewHandleAt;
        for (intptr_t held : {fileRefEmpty, fileRefClosed}) {
            qvhost::FileSlots slots;
            slots.fileRef = held;
            // The faults are set up again for each slot value, because both opens of a case must
            // meet the failure, not just the first.
            qvseams::plan().faults.clear();
            if (c.failOp >= 0)
                qvseams::plan().faults = {qvseams::failAt(qvseams::opBit(c.failOp), c.failAt)};
            // The host counts its calls from the start of the test, so the failing call is given
            // relative to the current total: after 4 calls, a 1 in the table makes the fifth fail.
            // 0 switches the failure off.
            host.options().failNewHandleAt =
                c.failNewHandleAt ? host.newHandleCalls() + c.failNewHandleAt : 0;
            // The driver reports a failed open that changed a slot as a host problem.
            const std::size_t descriptors = openDescriptors();
            EXPECT_EQ(driver().open(file.path(), slots), c.result);
            EXPECT_EQ(openDescriptors(), descriptors);
            EXPECT_EQ(slots.fileRef, held);
            EXPECT_EQ(slots.privateData, nullptr);
            // No earlier open in this test may have left a block behind, so the count must be
            // exactly zero rather than merely unchanged.
            EXPECT_EQ(host.liveHandles(), 0u);
        }
        // Keeps a fault that was not used up from reaching the next case.
        qvseams::plan().faults.clear();
        host.options().failNewHandleAt = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Exports (the Windows tests read the DLL's export table instead)

#if !defined(_WIN32)
std::set<std::string> exportedSymbols(const std::string& path) {
    std::set<std::string> names;
    // Lists the dynamic symbols the module itself defines, not those it imports. The path stands
    // in single quotes for the shell, so it must not contain one.
    const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    // If the command cannot run, the set stays empty. The test expects one name, so it then fails
    // instead of passing unnoticed.
    if (!pipe)
        return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // The name is the last column, so for "0000000000001139 T name" everything after the last
        // space is kept. A line without a space is taken whole.
        const std::size_t space = text.find_last_of(' ');
        names.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    return names;
}

TEST(Exports, OnlyTheEntryPoint) {
    for (const std::string& path : {modulePath(), probeModulePath()}) {
        SCOPED_TRACE(path);
        // Comparing whole sets catches both a missing entry point and an extra symbol that slipped
        // out.
        EXPECT_EQ(exportedSymbols(path), std::set<std::string>{QUORVANE_ENTRY_NAME});
    }
}
#endif

} // namespace
} // namespace qvtest
