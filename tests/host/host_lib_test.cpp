// Self-tests of the reference host: its tables, memory blocks, pixel buffers and driver, reached
// the way a plug-in reaches them (through StdParms) and driven by a tiny fake entry point.
#include "plugin_driver.h"
#include "reference_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace qvhost;

namespace {

// The host functions as a plug-in finds them.
struct HostCalls {
    // These pointers are read once, in the constructor. createFrame and cacheFrame are not among
    // them, because those two live in suites that must be acquired by name and version through
    // getSuiteBroker.
    NewHandleFn newHandle;
    DisposeHandleFn disposeHandle;
    GetSuiteBrokerFn getSuiteBroker;
    FbufNewFn fbufNew;
    FbufDisposeFn fbufDispose;
    FbufGetPixelsFn fbufGetPixels;
    FbufGetRowbytesFn fbufGetRowbytes;
    FbufCopyFn fbufCopy;
    TranslateRectFn translateRect;

    // Follows the pointers from the parameter block to the suites table and from there to the
    // memory, frame and utility tables. It only reads entries and calls nothing, so building a
    // HostCalls adds no line to the host's call log.
    explicit HostCalls(const void* stdParms) {
        const void* suites = StdParms::Suites::get(stdParms);
        const void* memory = HostSuites::MemoryCallbacks::get(suites);
        const void* frames = HostSuites::FrameServices::get(suites);
        const void* utility = HostSuites::UtilityFuncs::get(suites);
        newHandle = HostMemoryCallbacks::NewHandle::get(memory);
        disposeHandle = HostMemoryCallbacks::DisposeHandle::get(memory);
        getSuiteBroker = HostUtilityFuncs::GetSuiteBroker::get(utility);
        fbufNew = FrameServices::FbufNew::get(frames);
        fbufDispose = FrameServices::FbufDispose::get(frames);
        fbufGetPixels = FrameServices::FbufGetPixels::get(frames);
        fbufGetRowbytes = FrameServices::FbufGetRowbytes::get(frames);
        fbufCopy = FrameServices::FbufCopy::get(frames);
        translateRect = FrameServices::TranslateRect::get(frames);
    }

    // Asks the broker for one version of a suite. The status is ignored: suite starts as null, so
    // a refusal shows as a null result, the same answer as when there is no broker at all.
    const void* acquire(const char* name, int32_t version) const {
        const void* broker = getSuiteBroker();
        if (!broker)
            return nullptr;
        const void* suite = nullptr;
        (void)SuiteBroker::AcquireSuite::get(broker)(name, version, &suite);
        return suite;
    }
    // Acquires the suite anew on each use instead of caching it, which is why the call log
    // expected in RunsOneFileThroughTheFakeImporter has getSuiteBroker and acquireSuite before
    // createFrame and again before cacheFrame. The host must offer the suite.
    CreateFrameFn createFrame() const {
        return CreatorSuite::CreateFrame::get(acquire(creatorSuiteName, creatorSuiteVersion));
    }
    CacheFrameFn cacheFrame() const {
        return CacheSuite::CacheFrame::get(acquire(cacheSuiteName, cacheSuiteVersion));
    }
};

// Matches a fragment of a recorded problem, so the tests pin the telling words, such as the place
// a broken guard was found, and not the whole message.
bool anyProblemContains(const ReferenceHost& host, const std::string& word) {
    for (const std::string& p : host.problems())
        if (p.find(word) != std::string::npos)
            return true;
    return false;
}

// Paints pixel (x, y) of a buffer covering (0, 0, w, h) with bytes derived from x, y, tag,
// writing through the bottom-up layout.
void paint(const HostCalls& calls, FrameBuffer buffer, int32_t w, int32_t h, uint8_t tag) {
    // Pixels are asked for before the row size, once each per paint; the call log expected in the
    // driver test depends on both the order and the count.
    uint8_t* pixels = calls.fbufGetPixels(buffer);
    const int32_t stride = calls.fbufGetRowbytes(buffer);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Memory row 0 is the bottom of the image, so image row y sits at memory row h - 1 -
            // y. In a buffer of 32 rows, y = 0 lands on memory row 31 and y = 31 on row 0. The
            // step between rows is the host's stride, which is larger than 4 * w because rows
            // carry padding.
            uint8_t* p = pixels + static_cast<std::ptrdiff_t>(h - 1 - y) * stride + 4 * x;
            p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = tag, p[3] = 0xFF;
        }
}

// The same picture as paint makes, but top-down and with rows of exactly 4 * w bytes, the layout
// of snapshots and cached frames. The two functions must change together.
std::vector<uint8_t> expectedPaint(int32_t w, int32_t h, uint8_t tag) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out.insert(out.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), tag, 0xFF});
    return out;
}

} // namespace

TEST(ReferenceHostTables, PathsLeadToFunctionsAndUnnamedBytesHoldTheMarker) {
    ReferenceHost host;
    const auto* parms = static_cast<const uint8_t*>(host.stdParms());
    // Bytes in front of the first named field must keep the 0xEE marker, so a plug-in that reads
    // at a wrong offset gets a recognisable value and not a plausible zero.
    for (std::size_t i = 0; i < StdParms::Suites::offset; ++i)
        EXPECT_EQ(parms[i], 0xEE) << i;
    const auto* suites = static_cast<const uint8_t*>(StdParms::Suites::get(parms));
    for (std::size_t i = 0; i < HostSuites::MemoryCallbacks::offset; ++i)
        EXPECT_EQ(suites[i], 0xEE);
    const auto* memory = static_cast<const uint8_t*>(HostSuites::MemoryCallbacks::get(suites));
    for (std::size_t i = 0; i < HostMemoryCallbacks::NewHandle::offset; ++i)
        EXPECT_EQ(memory[i], 0xEE);
    HostCalls calls(parms);
    EXPECT_NE(calls.newHandle, nullptr);
    EXPECT_NE(calls.translateRect, nullptr);
}

TEST(ReferenceHostTables, SuitesAreOfferedByExactNameAndVersion) {
    // The three flags choose what the host offers, and expectSet says whether the request must
    // yield a suite. Each failing row differs from a working one in a single respect: version,
    // name, a withheld suite or the missing broker.
    struct Case {
        const char* name;
        const char* suite;
        int32_t version;
        bool broker, creator, cache;
        bool expectSet;
    };
    const Case cases[] = {
        {"creator", creatorSuiteName, 3, true, true, true, true},
        {"cache", cacheSuiteName, 5, true, true, true, true},
        {"creator wrong version", creatorSuiteName, 2, true, true, true, false},
        {"cache wrong version", cacheSuiteName, 3, true, true, true, false},
        {"unknown name", "Quillmar Fbuf Creator Suite", 3, true, true, true, false},
        {"creator not offered", creatorSuiteName, 3, true, false, true, false},
        {"cache not offered", cacheSuiteName, 5, true, true, false, false},
        {"no broker", creatorSuiteName, 3, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        options.offerSuiteBroker = c.broker;
        options.offerCreatorSuite = c.creator;
        options.offerCacheSuite = c.cache;
        ReferenceHost host(options);
        HostCalls calls(host.stdParms());
        // A withheld broker shows as a null return from a function that is still in the table, so
        // HostCalls can be built and called on such a host.
        EXPECT_EQ(calls.getSuiteBroker() != nullptr, c.broker);
        EXPECT_EQ(calls.acquire(c.suite, c.version) != nullptr, c.expectSet);
    }
}

TEST(ReferenceHostMemory, RelocationMovesEveryLiveBlockAndKeepsItsBytes) {
    for (bool relocate : {true, false}) {
        SCOPED_TRACE(relocate ? "relocating" : "fixed");
        HostOptions options;
        // Both settings run the same steps. Only whether the block's address changes may differ;
        // contents, sizes and counts must come out the same.
        options.relocateBlocks = relocate;
        options.freshFill = 0x5C;
        ReferenceHost host(options);
        HostCalls calls(host.stdParms());
        MemoryHandle a = calls.newHandle(24);
        ASSERT_NE(a, nullptr);
        // Fresh blocks are filled with the chosen byte, not zeros, so code that counts on zeroed
        // memory shows up.
        EXPECT_EQ(std::vector<char>(*a, *a + 24), std::vector<char>(24, '\x5C'));
        // The text is 23 characters, so 24 bytes copy its terminator too and fill the block
        // exactly; the string comparisons below rely on that terminator.
        std::memcpy(*a, "relocatable block bytes", 24);
        // Only the handle stays valid across host calls. The address behind it is kept here just
        // for comparison, since allocating or disposing another block may move this one.
        char* before = *a;
        MemoryHandle b = calls.newHandle(8);
        EXPECT_EQ(*a != before, relocate);
        EXPECT_STREQ(*a, "relocatable block bytes");
        // Taken again because the allocation may already have moved the block; the next check is
        // about the move caused by disposing b alone.
        before = *a;
        (void)calls.disposeHandle(b);
        EXPECT_EQ(*a != before, relocate);
        EXPECT_EQ(*b, nullptr) << "a disposed handle must not lead to bytes";
        EXPECT_STREQ(*a, "relocatable block bytes");
        EXPECT_EQ(host.handleSize(a), 24u);
        EXPECT_EQ(host.handleSize(b), 0u);
        EXPECT_EQ(host.liveHandles(), 1u);
        EXPECT_EQ(host.newHandleCalls(), 2);
        (void)calls.disposeHandle(a);
        EXPECT_EQ(host.liveHandles(), 0u);
        EXPECT_TRUE(host.problems().empty());
    }
}

TEST(ReferenceHostMemory, FailsTheChosenCallAndRecordsBadDisposes) {
    // One call in four is made to fail, so three blocks stay live whichever call it is. The failed
    // call still counts, hence four calls in total, and the calls after it work again.
    for (int failAt : {1, 2, 3}) {
        SCOPED_TRACE(failAt);
        HostOptions options;
        options.failNewHandleAt = failAt;
        ReferenceHost host(options);
        HostCalls calls(host.stdParms());
        for (int call = 1; call <= 4; ++call) {
            MemoryHandle h = calls.newHandle(16);
            EXPECT_EQ(h == nullptr, call == failAt) << "call " << call;
        }
        EXPECT_EQ(host.liveHandles(), 3u);
        EXPECT_EQ(host.newHandleCalls(), 4);
    }
    ReferenceHost host;
    HostCalls calls(host.stdParms());
    // A negative size is refused with null, while size 0 yields a real handle that has to be
    // disposed like any other. Neither is recorded as a problem.
    EXPECT_EQ(calls.newHandle(-1), nullptr);
    MemoryHandle empty = calls.newHandle(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(host.problems().empty());
    (void)calls.disposeHandle(empty);
    (void)calls.disposeHandle(empty);
    EXPECT_TRUE(anyProblemContains(host, "already disposed"));
    // The address of a local variable has the type of a handle but was not given out by the host,
    // which must tell this apart from a handle disposed twice.
    char* stray = nullptr;
    (void)calls.disposeHandle(&stray);
    EXPECT_TRUE(anyProblemContains(host, "unknown handle"));
}

TEST(ReferenceHostFrames, GuardsCatchWritesOutsideTheBandPixels) {
    // Offsets from the first pixel byte of a band of width 5 and 32 rows.
    struct Case {
        const char* name;
        std::ptrdiff_t offset; // relative to the pixels (negative: before them)
        int32_t row;           // memory row for row-relative cases, -1 for absolute
        bool broken;
    };
    // With rows of 48 bytes, 20 of them pixels, the first two cases touch bytes 17 * 48 + 19 = 835
    // and 836: the last pixel byte, which may change, and the first padding byte, which may not.
    // Row 18 with offset -1 is byte 863, the last padding byte of row 17.
    const Case cases[] = {
        {"last pixel byte of a row", 19, 17, false},   {"first byte of row padding", 20, 17, true},
        {"last byte of row padding", -1, 18, true}, // one before memory row 18
        {"byte before the first pixel", -1, -1, true}, {"byte past the top row", 0, 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceHost host;
        HostCalls calls(host.stdParms());
        const HostRect rect{0, 0, 5, 32};
        FrameBuffer band = calls.fbufNew(&rect);
        ASSERT_NE(band, nullptr);
        const int32_t stride = calls.fbufGetRowbytes(band);
        // Five pixels take 20 bytes, and at least 16 more must follow in each row as guard, or the
        // padding cases would land on pixels of the next row.
        EXPECT_GE(stride, 5 * 4 + 16);
        uint8_t* pixels = calls.fbufGetPixels(band);
        // Filling all the pixels first shows that legal writes leave the guards whole, so a
        // problem seen later comes from the single byte changed below.
        paint(calls, band, 5, 32, 1);
        // A row of -1 means the offset counts from the first pixel byte. Row 32 is one past the
        // last memory row, so offset 0 there is the first byte behind the pixels.
        const std::ptrdiff_t base = c.row < 0 ? 0 : static_cast<std::ptrdiff_t>(c.row) * stride;
        // Flipping all bits changes the byte whatever it held, so the test needs no knowledge of
        // the guard pattern.
        pixels[base + c.offset] ^= 0xFF;
        // Damage must be visible through problems() before the buffer is disposed, and must also
        // be recorded at the dispose, which the next check looks for by its wording.
        EXPECT_EQ(!host.problems().empty(), c.broken) << "seen while live";
        calls.fbufDispose(band);
        EXPECT_EQ(anyProblemContains(host, "found at fbufDispose"), c.broken);
        EXPECT_EQ(host.livePixelBuffers(), 0u);
    }
}

TEST(ReferenceHostFrames, CreateFrameRefusesWhatItCannotMake) {
    struct Case {
        const char* name;
        int32_t width, height;
        uint32_t format;
        int failAt;
        bool made;
    };
    // Height 0 is accepted and gives a frame without pixel bytes, while width 0 is refused. The
    // large case asks for 32767 * 32767 * 4 = 4,294,705,156 bytes, far above the limit of 64 << 20
    // = 67,108,864 set below.
    const Case cases[] = {
        {"ordinary", 5, 3, pixelFormatBgra, 0, true},
        {"height 0", 5, 0, pixelFormatBgra, 0, true},
        {"width 0", 0, 3, pixelFormatBgra, 0, false},
        {"negative width", -5, 3, pixelFormatBgra, 0, false},
        {"negative height", 5, -1, pixelFormatBgra, 0, false},
        {"too large", 32767, 32767, pixelFormatBgra, 0, false},
        {"other pixel format", 5, 3, 0x41524742, 0, false},
        {"failure injected", 5, 3, pixelFormatBgra, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        options.failCreateFrameAt = c.failAt;
        options.maxFrameBytes = 64 << 20;
        ReferenceHost host(options);
        HostCalls calls(host.stdParms());
        FrameBuffer slot = nullptr;
        const int32_t status =
            calls.createFrame()(&slot, 2, c.format, c.width, c.height, 0, 0, 1, 1);
        // A negative status means refusal. Status, slot and the count of live buffers must agree,
        // so a refused frame leaves the slot null and nothing allocated.
        EXPECT_EQ(status >= 0, c.made);
        EXPECT_EQ(slot != nullptr, c.made);
        EXPECT_EQ(host.livePixelBuffers(), c.made ? 1u : 0u);
        if (slot) {
            CachedFrame shot = host.snapshot(slot);
            EXPECT_EQ(shot.width, c.width);
            EXPECT_EQ(shot.height, c.height);
            // Fresh pixels hold 0xA5 where no fill is chosen. For the ordinary case that is 5 * 3
            // * 4 = 60 bytes without row padding, and for height 0 an empty vector.
            EXPECT_EQ(shot.bgra, std::vector<uint8_t>(std::size_t(c.width) * c.height * 4, 0xA5));
            host.disposeFrame(slot);
        }
        // Refusing a frame is an ordinary answer to the caller and is not recorded as a problem,
        // unlike a copy with bad rectangles.
        EXPECT_TRUE(host.problems().empty());
    }
}

TEST(ReferenceHostFrames, CopyChecksRectanglesAndMapsRowsFromTheTop) {
    struct Case {
        const char* name;
        HostRect src, dst;
        bool copied;
    };
    // Rectangles are left, top, right, bottom, counted from the top of the image. The band has 32
    // rows and the frame 20, so the refused cases end at row 40 of the band or row 26 of the
    // frame. In the negative case both rectangles match and stay inside, so only the extent itself
    // can be the reason to refuse.
    const Case cases[] = {
        {"band tail into top rows", {0, 13, 5, 16}, {0, 0, 5, 3}, true},
        {"whole band into the middle", {0, 0, 5, 16}, {0, 2, 5, 18}, true},
        {"source below the band", {0, 20, 5, 40}, {0, 0, 5, 20}, false},
        {"destination below the frame", {0, 0, 5, 16}, {0, 10, 5, 26}, false},
        {"sizes differ", {0, 0, 5, 16}, {0, 0, 5, 15}, false},
        {"negative extent", {0, 10, 5, 5}, {0, 10, 5, 5}, false},
        {"wider than the frame", {0, 0, 6, 1}, {0, 0, 6, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceHost host;
        HostCalls calls(host.stdParms());
        const HostRect bandRect{0, 0, 5, 32};
        FrameBuffer band = calls.fbufNew(&bandRect);
        FrameBuffer frame = nullptr;
        ASSERT_GE(calls.createFrame()(&frame, 2, pixelFormatBgra, 5, 20, 0, 0, 1, 1), 0);
        paint(calls, band, 5, 32, 9);
        // Taken before the copy so that the rows outside the destination can be checked too: a
        // copy may change the destination rows and nothing else.
        const std::vector<uint8_t> fresh = host.snapshot(frame).bgra;
        (void)calls.fbufCopy(band, frame, &c.src, &c.dst, 0);
        const std::vector<uint8_t> after = host.snapshot(frame).bgra;
        // The result of fbufCopy is dropped above, so a refusal is recognised by the recorded
        // problem and by the unchanged frame.
        EXPECT_EQ(host.problems().empty(), c.copied);
        if (c.copied) {
            std::vector<uint8_t> expected = fresh;
            const std::vector<uint8_t> bandRows = expectedPaint(5, 32, 9);
            // Rows of five pixels are 20 bytes. In the first case i = 0 takes band row 13, at byte
            // 260, to frame row 0, and i = 2 takes row 15 to row 2. Copying by memory rows without
            // turning them over would pick other rows.
            for (int32_t i = 0; i < c.src.bottom - c.src.top; ++i)
                std::memcpy(&expected[std::size_t(c.dst.top + i) * 20],
                            &bandRows[std::size_t(c.src.top + i) * 20], 20);
            EXPECT_EQ(after, expected);
        } else {
            EXPECT_EQ(after, fresh) << "nothing may be copied";
        }
        calls.fbufDispose(band);
        host.disposeFrame(frame);
    }
}

TEST(ReferenceHostFrames, TranslateRectMapsByTheFrameOffset) {
    struct Case {
        const char* name;
        HostRect from, to, rect, expected;
    };
    // The rectangle moves by the difference between the two frames' origins. From (0,0) to
    // (10,20), the rectangle (0,1,5,3) becomes (10,21,15,23). Equal frames give no movement even
    // when their origin is not zero.
    const Case cases[] = {
        {"equal frames", {0, 0, 5, 3}, {0, 0, 5, 3}, {0, 0, 5, 3}, {0, 0, 5, 3}},
        {"equal offset frames", {2, 7, 9, 9}, {2, 7, 9, 9}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"shifted frame", {0, 0, 5, 3}, {10, 20, 15, 23}, {0, 1, 5, 3}, {10, 21, 15, 23}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceHost host;
        HostCalls calls(host.stdParms());
        HostRect r = c.rect;
        EXPECT_EQ(calls.translateRect(&r, &c.from, &c.to), 0);
        EXPECT_EQ(std::memcmp(&r, &c.expected, sizeof r), 0);
    }
}

TEST(ReferenceHostFrames, CacheFrameCopiesOutTopDownAndChecksGuards) {
    for (bool breakGuard : {false, true}) {
        SCOPED_TRACE(breakGuard ? "guard broken" : "intact");
        ReferenceHost host;
        HostCalls calls(host.stdParms());
        FrameBuffer frame = nullptr;
        ASSERT_GE(calls.createFrame()(&frame, 2, pixelFormatBgra, 3, 4, 0, 0, 1, 1), 0);
        paint(calls, frame, 3, 4, 7);
        // The frame is three pixels wide, so byte 12 of memory row 0 is the first one behind the
        // pixels of the bottom image row.
        if (breakGuard)
            calls.fbufGetPixels(frame)[3 * 4] = 0; // first padding byte
        EXPECT_EQ(calls.cacheFrame()(42, 0, frame, 0, nullptr, 0), 0);
        ASSERT_EQ(host.cachedFrames().size(), 1u);
        const CachedFrame& cached = host.cachedFrames()[0];
        EXPECT_EQ(cached.importerId, 42u);
        // The cached pixels are right even with a broken guard: the damage is reported next to the
        // result and does not replace it.
        EXPECT_EQ(cached.bgra, expectedPaint(3, 4, 7));
        EXPECT_EQ(host.livePixelBuffers(), 0u);
        EXPECT_EQ(anyProblemContains(host, "found at cacheFrame"), breakGuard);
        // cacheFrame takes the frame over and ends its life, so a dispose by the caller afterwards
        // is a second one and must be recorded.
        calls.fbufDispose(frame);
        EXPECT_TRUE(anyProblemContains(host, "already disposed"));
    }
}

// ---------------------------------------------------------------------------------------------
// The driver against a fake entry point that behaves like a small importer.

namespace {

constexpr int32_t fakeWidth = 5, fakeHeight = 3;

// Makes the frame, paints a band of 32 rows, copies band rows 13 to 15 into the three frame rows
// and hands the frame to the cache. The host calls and their order are what the call log test
// expects, so a change here must be made there too.
ImportResult fakeImportFrame(void* stdParms, const void* request) {
    HostCalls calls(stdParms);
    FrameBuffer* slot = FrameRequestRecord::OutputFrameSlot::get(request);
    if (calls.createFrame()(slot, 2, pixelFormatBgra, fakeWidth, fakeHeight, 0, 0, 1, 1) < 0)
        return resultCannotCreateFrame;
    const HostRect bandRect{0, 0, fakeWidth, 32};
    FrameBuffer band = calls.fbufNew(&bandRect);
    // Returning here leaves the new frame in the request's slot. FailedImportLeavesNoFrameBehind
    // relies on this to check that the driver disposes it.
    if (!band)
        return resultGeneralError;
    paint(calls, band, fakeWidth, 32, 3);
    const HostRect src{0, 13, fakeWidth, 16};
    HostRect dst{0, 0, fakeWidth, 3};
    // Source and target frame are the same, so the translation leaves dst as it is; the call is
    // made so that it takes part in the log and the timings.
    const HostRect frameRect{0, 0, fakeWidth, fakeHeight};
    (void)calls.translateRect(&dst, &frameRect, &frameRect);
    (void)calls.fbufCopy(band, *slot, &src, &dst, 0);
    // The band stays the importer's own and must be disposed here, whereas the frame goes over to
    // the cache and must not be.
    calls.fbufDispose(band);
    // The handle is followed at the moment of use, because the block may have moved since it was
    // allocated. Its four bytes hold the importer id stored when the file was opened.
    const uint32_t importerId = loadAt<uint32_t>(*FrameRequestRecord::PrivateData::get(request), 0);
    (void)calls.cacheFrame()(importerId, 0, *slot, 0, nullptr, 0);
    return resultOk;
}

// The meaning of the parameters depends on the selector. Opening and releasing get the address of
// the file reference in param1, while importing gets its value. param2 is a record except on
// release, where it is the private memory handle, so record must not be used there.
ImportResult fakeEntry(ImportSelector selector, void* stdParms, intptr_t param1, intptr_t param2) {
    auto* record = reinterpret_cast<uint8_t*>(param2);
    switch (selector) {
    case selOpenFile: {
        const char16_t* path = FileOpenRecord::Path::get(record);
        // The path arrives as UTF-16, while the tests pass UTF-8: the bytes C3 A9 must come out as
        // the single unit 00E9. Any other path fails to open, which serves the missing file test.
        if (std::u16string(path) != u"/fake/\u00e9t\u00e9.tif")
            return resultOpenFailed;
        HostCalls calls(stdParms);
        MemoryHandle info = calls.newHandle(4);
        // The id is kept in the file's private block so that a later import, which sees only its
        // own request record, can tag the cached frame with it.
        storeAt(*info, 0, FileOpenRecord::ImporterId::get(record));
        FileOpenRecord::PrivateData::set(record, info);
        storeAt(reinterpret_cast<void*>(param1), 0, intptr_t{0x1234});
        return resultOk;
    }
    case selFileInfo:
        FileInfoRecord::Width::set(record, fakeWidth);
        FileInfoRecord::Height::set(record, fakeHeight);
        FileInfoRecord::Depth::set(record, int16_t{24});
        FileInfoRecord::AlphaCode::set(record, uint8_t{5});
        return resultOk;
    case selDescribeFile:
        std::strcpy(DescriptionRecord::DescriptionText::get(record), "Compression = LZW\n");
        return resultOk;
    case selImportFrame:
        // Imports only when the driver hands back the value that opening stored, which checks that
        // the file reference survives between calls.
        return param1 == 0x1234 ? fakeImportFrame(stdParms, record) : resultGeneralError;
    case selFormatDescriptor:
        // The literal has nine written bytes, and its implied terminator is the tenth. That last
        // zero is an empty entry closing the list, so the count must be 10.
        std::memcpy(record + FormatDescriptorRecord::extensionListOffset, "tif\0tiff\0", 10);
        FormatDescriptorRecord::FormatFlags::set(record, uint32_t{0x6010});
        return resultOk;
    case selReleaseFile: {
        // Frees the block but cannot clear the caller's copy of the handle, which came by value.
        // The driver test expects slots.privateData to be null afterwards, so the driver has to do
        // that.
        storeAt(reinterpret_cast<void*>(param1), 0, fileRefClosed);
        (void)HostCalls(stdParms).disposeHandle(reinterpret_cast<MemoryHandle>(param2));
        return resultOk;
    }
    default:
        return resultUnsupportedSelector;
    }
}

} // namespace

TEST(PluginDriver, RunsOneFileThroughTheFakeImporter) {
    HostOptions options;
    options.recordCalls = true;
    ReferenceHost host(options);
    PluginDriver driver(&fakeEntry, host);
    FileSlots slots;
    EXPECT_EQ(driver.open("/fake/missing.tif", slots), resultOpenFailed);
    // A failed open must leave the slots as new, since the same slots are used again for the opens
    // that follow.
    EXPECT_EQ(slots.fileRef, fileRefEmpty);
    EXPECT_EQ(driver.open("/fake/\xff.tif", slots), resultOpenFailed) << "invalid UTF-8";
    ASSERT_EQ(driver.open("/fake/\xc3\xa9t\xc3\xa9.tif", slots, 0, 77), resultOk);
    EXPECT_EQ(slots.fileRef, 0x1234);
    ASSERT_NE(slots.privateData, nullptr);

    FileInfo info;
    EXPECT_EQ(driver.fileInfo(slots, info), resultOk);
    EXPECT_EQ(info.width, fakeWidth);
    EXPECT_EQ(info.depth, 24);
    std::string text;
    EXPECT_EQ(driver.describe(slots, text), resultOk);
    EXPECT_EQ(text, "Compression = LZW\n");

    // Drops what opening the file logged, so the expected list holds the calls of one import only.
    host.clearCallLog();
    CachedFrame frame;
    ASSERT_EQ(driver.importFrame(slots, frame), resultOk);
    EXPECT_EQ(frame.importerId, 77u);
    const std::vector<uint8_t> band = expectedPaint(fakeWidth, 32, 3);
    // The fake copies band rows 13 to 15, which are bytes 260 to 319 of the top-down picture at 20
    // bytes a row. Their second byte is 13, 14 and 15, so a wrong or reversed row shows at once.
    EXPECT_EQ(frame.bgra, std::vector<uint8_t>(band.begin() + 13 * 20, band.begin() + 16 * 20));
    // The list is compared whole, so an extra, missing or reordered host call fails. An upright
    // rectangle order mistake would show here as well, because the coordinates are part of the
    // text.
    const std::vector<std::string> expectedLog = {
        "getSuiteBroker",
        "acquireSuite Quillmar Fbuf Creator 2 Suite 3",
        "createFrame w=5 h=3",
        "fbufNew (0,0,5,32)",
        "fbufGetPixels",
        "fbufGetRowbytes",
        "translateRect (0,0,5,3)",
        "fbufCopy src=(0,13,5,16) dst=(0,0,5,3)",
        "fbufDispose",
        "getSuiteBroker",
        "acquireSuite Quillmar Fbuf Cache Suite 5",
        "cacheFrame id=77",
    };
    EXPECT_EQ(host.callLog(), expectedLog);

    FormatDescriptor descriptor;
    EXPECT_EQ(driver.formatDescriptor(0, descriptor), resultOk);
    EXPECT_EQ(descriptor.extensionList,
              (std::vector<uint8_t>{'t', 'i', 'f', 0, 't', 'i', 'f', 'f', 0, 0}));
    EXPECT_EQ(descriptor.formatFlags, 0x6010u);
    // The fake writes ten bytes, and the next one still holds the marker the record was filled
    // with, so the driver does not clear or extend what the plug-in wrote.
    EXPECT_EQ(descriptor.record.at(FormatDescriptorRecord::extensionListOffset + 10), 0xEE);

    EXPECT_EQ(driver.release(slots), resultOk);
    EXPECT_EQ(slots.fileRef, fileRefClosed);
    EXPECT_EQ(slots.privateData, nullptr);
    EXPECT_EQ(host.liveHandles(), 0u);
    EXPECT_EQ(host.livePixelBuffers(), 0u);
    EXPECT_TRUE(host.problems().empty()) << host.problems().front();
}

TEST(PluginDriver, FailedImportLeavesNoFrameBehind) {
    HostOptions options;
    // Only the first band allocation fails, at a point where the frame already exists. The second
    // import on the same open file must then succeed.
    options.failFbufNewAt = 1;
    ReferenceHost host(options);
    PluginDriver driver(&fakeEntry, host);
    FileSlots slots;
    ASSERT_EQ(driver.open("/fake/\xc3\xa9t\xc3\xa9.tif", slots), resultOk);
    CachedFrame frame;
    EXPECT_EQ(driver.importFrame(slots, frame), resultGeneralError);
    EXPECT_EQ(frame.width, 0);
    EXPECT_EQ(host.livePixelBuffers(), 0u) << "the driver disposes the frame left in the slot";
    EXPECT_EQ(driver.importFrame(slots, frame), resultOk);
    EXPECT_EQ(driver.release(slots), resultOk);
    EXPECT_TRUE(host.problems().empty());
}

// The host functions take no argument that names their host, so each thread's calls have to find
// the right one. Mixed-up hosts would show as wrong frame counts or as leftovers.
TEST(PluginDriver, HostsOnSeveralThreadsKeepTheirOwnState) {
    constexpr int threads = 4, importsPerThread = 20;
    // Each worker writes only its own element and the vectors keep their size, so no lock is
    // needed; the main thread reads them after joining.
    std::vector<std::size_t> cached(threads), problems(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &cached, &problems] {
            ReferenceHost host;
            PluginDriver driver(&fakeEntry, host);
            FileSlots slots;
            // A worker that cannot open the file leaves its count at 0, which the check for 20
            // frames below then reports from the main thread.
            if (driver.open("/fake/\xc3\xa9t\xc3\xa9.tif", slots, 0, uint32_t(t)) != resultOk)
                return;
            CachedFrame frame;
            for (int i = 0; i < importsPerThread; ++i)
                (void)driver.importFrame(slots, frame);
            (void)driver.release(slots);
            cached[t] = host.cachedFrames().size();
            // Problems, live blocks and live buffers are added up, since each of them must be 0
            // once the file is released.
            problems[t] = host.problems().size() + host.liveHandles() + host.livePixelBuffers();
        });
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(cached[t], std::size_t(importsPerThread)) << t;
        EXPECT_EQ(problems[t], 0u) << t;
    }
}

TEST(PluginDriver, BoundedCacheKeepsOnlyTheNewestFrame) {
    HostOptions options;
    // The cache then drops older frames but goes on counting: after three imports the count is 3
    // and one frame is held. Each import must still deliver its own frame.
    options.keepCachedFrames = false;
    ReferenceHost host(options);
    PluginDriver driver(&fakeEntry, host);
    FileSlots slots;
    ASSERT_EQ(driver.open("/fake/\xc3\xa9t\xc3\xa9.tif", slots, 0, 5), resultOk);
    CachedFrame frame;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(driver.importFrame(slots, frame), resultOk);
        EXPECT_EQ(frame.width, fakeWidth);
    }
    EXPECT_EQ(host.cachedFrameCount(), 3u);
    EXPECT_EQ(host.cachedFrames().size(), 1u);
    EXPECT_TRUE(host.callLog().empty()) << "nothing is logged unless asked";
    EXPECT_EQ(driver.release(slots), resultOk);
    EXPECT_TRUE(host.problems().empty());
}

// The options a benchmark host runs with: frames counted but not copied out, pixels not filled,
// memory reused. Guards are checked in every mode, and the driver sees no problem.
TEST(PluginDriver, FastHostModesKeepTheirChecks) {
    struct Case {
        const char* name;
        HostOptions::CacheMode cacheMode;
        bool freshFill, reuse, breakGuard;
    };
    const Case cases[] = {
        {"count only", HostOptions::CacheMode::countOnly, false, true, false},
        {"count only, guard broken", HostOptions::CacheMode::countOnly, false, true, true},
        {"copy, no fill, reuse", HostOptions::CacheMode::keepCopy, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        options.cacheMode = c.cacheMode;
        options.freshFillPixels = c.freshFill;
        options.reuseBufferMemory = c.reuse;
        ReferenceHost host(options);
        HostCalls calls(host.stdParms());
        const uint8_t* firstPixels = nullptr;
        for (int i = 0; i < 3; ++i) {
            FrameBuffer frame = nullptr;
            ASSERT_GE(calls.createFrame()(&frame, 2, pixelFormatBgra, 3, 4, 0, 0, 1, 1), 0);
            // Pooled memory comes back for a frame of the same size.
            if (i == 0) {
                firstPixels = calls.fbufGetPixels(frame);
            } else {
                // Getting the first address again proves that cacheFrame gave the memory back and
                // that the next frame of 3 x 4 took it, so the later rounds test recycled memory.
                EXPECT_EQ(calls.fbufGetPixels(frame), firstPixels);
            }
            paint(calls, frame, 3, 4, 7);
            // The guard is broken in the second round, on recycled memory, so the check also
            // proves that guards are in force there and not just on a new allocation.
            if (c.breakGuard && i == 1)
                calls.fbufGetPixels(frame)[3 * 4] = 0;
            EXPECT_EQ(calls.cacheFrame()(42, 0, frame, 0, nullptr, 0), 0);
        }
        EXPECT_EQ(host.cachedFrameCount(), 3u);
        const bool copied = c.cacheMode == HostOptions::CacheMode::keepCopy;
        ASSERT_EQ(host.cachedFrames().size(), copied ? 3u : 0u);
        if (copied) {
            // Looks at the third frame, made in recycled memory without a fill. paint sets all of
            // its pixels, so no leftover bytes can enter the comparison.
            EXPECT_EQ(host.cachedFrames()[2].bgra, expectedPaint(3, 4, 7));
        }
        EXPECT_EQ(anyProblemContains(host, "found at cacheFrame"), c.breakGuard);
        EXPECT_EQ(host.livePixelBuffers(), 0u);

        // The driver answers an import the host only counted with an empty frame, no problem.
        host.clearProblems();
        PluginDriver driver(&fakeEntry, host);
        FileSlots slots;
        ASSERT_EQ(driver.open("/fake/\xc3\xa9t\xc3\xa9.tif", slots, 0, 5), resultOk);
        CachedFrame frame;
        ASSERT_EQ(driver.importFrame(slots, frame), resultOk);
        // A counted frame has no pixels to hand out, so the import succeeds with width 0. Callers
        // must not take resultOk alone as proof that pixels arrived.
        EXPECT_EQ(frame.width, copied ? fakeWidth : 0);
        EXPECT_EQ(driver.release(slots), resultOk);
        EXPECT_TRUE(host.problems().empty());
    }
}

// A host that times its functions adds up every call the plug-in makes, the frame copies apart;
// one that does not leaves the totals at zero.
TEST(PluginDriver, CallbackTimesCountOnlyWhenAsked) {
    for (const bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "timed" : "not timed");
        HostOptions options;
        options.timeCallbacks = timed;
        ReferenceHost host(options);
        PluginDriver driver(&fakeEntry, host);
        FileSlots slots;
        ASSERT_EQ(driver.open("/fake/\xc3\xa9t\xc3\xa9.tif", slots, 0, 5), resultOk);
        CachedFrame frame;
        ASSERT_EQ(driver.importFrame(slots, frame), resultOk);
        EXPECT_EQ(driver.release(slots), resultOk);
        const CallbackTimes t = host.callbackTimes();
        // Comparing with the flag tests both directions: totals above zero when timing is on and
        // exactly zero when it is off. Copy time is part of the overall time, so it cannot exceed
        // it.
        EXPECT_EQ(t.allNanoseconds > 0, timed);
        EXPECT_EQ(t.frameCopyNanoseconds > 0, timed);
        EXPECT_LE(t.frameCopyNanoseconds, t.allNanoseconds);
        host.clearCallbackTimes();
        EXPECT_EQ(host.callbackTimes().allNanoseconds, 0);
    }
}

// The host's own memory running short, at each of its allocations: the driver names what the
// host could not have (lastFrameRefusal), reports no fault of the plug-in's, and no pixel
// buffer or block is left alive.
TEST(PluginDriver, HostMemoryShortIsNamedAndLeavesNothingAlive) {
    using Buffer = FrameRefusal::Buffer;
    struct Case {
        const char* name;
        int64_t ceiling;
        int failCopyAt;
        ImportResult result;
        Buffer buffer;
        int64_t bytes;
    };
    // The fake frame is 5 x 3: rows of 48 bytes with guards, 272 bytes; its band of 32 rows
    // 1664; its copy 60.
    const Case cases[] = {
        {"frame", 200, 0, resultCannotCreateFrame, Buffer::frame, pixelBufferBytes(5, 3)},
        {"band", 1000, 0, resultGeneralError, Buffer::band, pixelBufferBytes(5, 32)},
        {"host's copy", 0, 1, resultOk, Buffer::frameCopy, 5 * 3 * 4},
    };
    EXPECT_EQ(pixelBufferBytes(5, 3), 272);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        options.allocationCeiling = c.ceiling;
        options.failFrameCopyAt = c.failCopyAt;
        ReferenceHost host(options);
        PluginDriver driver(&fakeEntry, host);
        FileSlots slots;
        ASSERT_EQ(driver.open("/fake/\xc3\xa9t\xc3\xa9.tif", slots), resultOk);
        CachedFrame frame;
        // The copy case still ends with resultOk because the fake ignores what cacheFrame returns.
        // The empty frame and the recorded refusal are what tell the caller.
        EXPECT_EQ(driver.importFrame(slots, frame), c.result);
        EXPECT_TRUE(frame.bgra.empty());
        const FrameRefusal refusal = host.lastFrameRefusal();
        EXPECT_EQ(refusal.buffer, c.buffer);
        EXPECT_EQ(refusal.bytes, c.bytes);
        EXPECT_FALSE(refusal.overLimit);
        // In the band case the frame had already been made, so a count of zero depends on the
        // driver clearing the slot after the failure.
        EXPECT_EQ(host.livePixelBuffers(), 0u);
        EXPECT_EQ(driver.release(slots), resultOk);
        EXPECT_EQ(host.liveHandles(), 0u);
        EXPECT_TRUE(host.problems().empty()) << host.problems().front();
    }
    // A memory block over the ceiling is refused and named the same way.
    HostOptions options;
    // The ceiling itself is still allowed: 101 bytes are refused and 100 are granted.
    options.allocationCeiling = 100;
    ReferenceHost host(options);
    HostCalls calls(host.stdParms());
    EXPECT_EQ(calls.newHandle(101), nullptr);
    EXPECT_EQ(host.lastFrameRefusal().buffer, Buffer::memoryBlock);
    EXPECT_EQ(host.lastFrameRefusal().bytes, 101);
    MemoryHandle small = calls.newHandle(100);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(calls.disposeHandle(small), 0);
}

// keepFrame: the cache takes the frame's own memory over, so the frame is never copied; the
// holder reads it top-down and frees it, and only the newest frame is kept.
TEST(ReferenceHostFrames, KeepFrameHoldsTheFrameItselfNotACopy) {
    HostOptions options;
    options.cacheMode = HostOptions::CacheMode::keepFrame;
    ReferenceHost host(options);
    HostCalls calls(host.stdParms());
    const uint8_t* bottomRow = nullptr;
    // Two frames with different tags show which one is kept: the pixels read at the end must carry
    // 7, so the second frame has replaced the first.
    for (uint8_t tag : {5, 7}) {
        FrameBuffer frame = nullptr;
        ASSERT_GE(calls.createFrame()(&frame, 2, pixelFormatBgra, 3, 4, 0, 0, 1, 1), 0);
        paint(calls, frame, 3, 4, tag);
        // The start of the pixel memory is the bottom image row. The address is kept only to be
        // compared later, because the frame belongs to the cache after the next call.
        bottomRow = calls.fbufGetPixels(frame);
        EXPECT_EQ(calls.cacheFrame()(42, 0, frame, 0, nullptr, 0), 0);
        EXPECT_EQ(host.livePixelBuffers(), 0u);
        EXPECT_TRUE(host.heldFrameReady());
    }
    EXPECT_EQ(host.cachedFrameCount(), 2u);
    EXPECT_TRUE(host.cachedFrames().empty());
    // Taking the frame moves ownership to held and empties the host's place, so a second take
    // gives an empty frame. held must stay alive while its rows are read.
    HeldFrame held = host.takeHeldFrame();
    EXPECT_FALSE(host.heldFrameReady());
    ASSERT_EQ(held.width(), 3);
    ASSERT_EQ(held.height(), 4);
    EXPECT_EQ(held.rowFromTop(3), bottomRow) << "the frame's own memory";
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < held.height(); ++y) {
        // Rows are stored bottom-up, so the step from one image row to the next is negative: row 3
        // of four lies at the start of the memory and row 0 three strides after it.
        EXPECT_EQ(held.rowFromTop(y), held.rowFromTop(0) + held.rowStep() * y);
        // Copies 12 bytes a row, the three pixels, and leaves out the padding, which expectedPaint
        // does not have.
        rows.insert(rows.end(), held.rowFromTop(y), held.rowFromTop(y) + 3 * 4);
    }
    EXPECT_EQ(rows, expectedPaint(3, 4, 7));
    EXPECT_TRUE(host.takeHeldFrame().empty());
    EXPECT_TRUE(host.problems().empty());

    // Through the driver: resultOk with the frame held and out left empty.
    PluginDriver driver(&fakeEntry, host);
    FileSlots slots;
    ASSERT_EQ(driver.open("/fake/\xc3\xa9t\xc3\xa9.tif", slots), resultOk);
    CachedFrame out;
    ASSERT_EQ(driver.importFrame(slots, out), resultOk);
    EXPECT_TRUE(out.bgra.empty());
    // The driver's frame is empty in this mode, so the result has to be fetched from the host
    // after each import.
    EXPECT_EQ(host.takeHeldFrame().width(), fakeWidth);
    EXPECT_EQ(driver.release(slots), resultOk);
    EXPECT_TRUE(host.problems().empty());
}
