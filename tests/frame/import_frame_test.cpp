// importFrame against the recording reference host: the band geometry, the failure table and
// what each path releases, the host services it may find missing, and file operations that
// fail at any point. Images are given as a TiffImageInfo block and the strip bytes of a file,
// so every strip layout can be built exactly.
#include "codecs/strip_codecs.h"
#include "fileio/file_object.h"
#include "frame/import_frame.h"
#include "reference_host.h"
#include "tests/helpers/image_info_block.h"
#include "tests/helpers/tiff_builder.h"
#include "tests/seams/seam_plan.h"
#include "tiff/tiff_image_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace T = TiffImageInfo;

namespace {

// ---------------------------------------------------------------------------------------------
// Images

struct Strip {
    std::vector<uint8_t> bytes;
    // Any value but -2 goes into the strip table as it stands, so a table can claim counts or
    // offsets that do not match the file. A case that wants a negative count must pick another
    // number, as -5 does below.
    int32_t byteCount = -2; // -2: the size of bytes
    int32_t offset = -2;    // -2: where bytes lie in the file
};

// The fields and the strips are independent: nothing checks that the strips cover height rows or
// fit rowsPerStrip, which is what lets a case describe a broken image by changing one field.
struct Image {
    int16_t width = 5, height = 3;
    int16_t spp = 1, bps = 8, photometric = 1;
    int16_t compression = T::compressionNone, predictor = 1, rowsPerStrip = 0; // 0: height
    uint32_t importerId = 77;
    std::vector<Strip> strips;
};

// A gray level for every pixel that tells rows and columns apart.
uint8_t level(int x, int y) { return uint8_t(x * 7 + y * 29 + 3); }

// One byte per pixel with no padding between rows, so the result can be cut at any byte. Levels
// wrap at 256: level(0, 1) is 32, while level(0, 9) is 264 and is stored as 8.
std::vector<uint8_t> grayRows(int width, int y0, int rows) {
    std::vector<uint8_t> out;
    for (int y = y0; y < y0 + rows; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(level(x, y));
    return out;
}

// PackBits as literal runs only.
std::vector<uint8_t> packBits(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out;
    // A PackBits literal run is a control byte n - 1 followed by n bytes, and 127 is the largest
    // control byte that means literals, hence at most 128 bytes a run. 160 raw bytes become 127
    // with 128 bytes and 31 with 32 bytes, 162 in all. Runs ignore row ends.
    for (std::size_t i = 0; i < raw.size(); i += 128) {
        const std::size_t n = std::min<std::size_t>(128, raw.size() - i);
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), raw.begin() + long(i), raw.begin() + long(i + n));
    }
    return out;
}

// 8-bit gray, rows cut into strips of the given row counts (compressed: PackBits).
Image grayImage(int width, int height, std::vector<int> stripRows, bool compressed) {
    Image im;
    im.width = int16_t(width);
    im.height = int16_t(height);
    // The first strip sets rowsPerStrip and the last one may be shorter. With no stripRows the
    // image gets its full height here and no strips, and the caller adds its own.
    im.rowsPerStrip = int16_t(stripRows.empty() ? height : stripRows.front());
    // 32773 lies outside the range of int16_t; the cast keeps its 16 bits, 0x8005, which read as
    // -32763 in the signed field.
    im.compression = compressed ? int16_t(32773) /* PackBits */ : T::compressionNone;
    int y = 0;
    for (int rows : stripRows) {
        const auto raw = grayRows(width, y, rows);
        im.strips.push_back({compressed ? packBits(raw) : raw});
        y += rows;
    }
    return im;
}

// The handle is the address of blockBytes, which in turn points into block, so the import reaches
// the block through two pointers. The fixture has to stay alive and in place for as long as a
// request holds the handle.
struct Fixture {
    qvtest::TempFile file;
    std::vector<uint8_t> block;
    char* blockBytes = nullptr;
    MemoryHandle handle = nullptr;
};

// Lays the strips one after another in a temporary file and builds an info block whose strip table
// describes them. With three strips of 5 bytes the offsets come out as 8, 13 and 18.
Fixture makeFixture(const Image& im) {
    std::vector<uint8_t> bytes(8, 0x11); // strips start after a dummy header
    std::vector<std::pair<int32_t, int32_t>> entries;
    for (const Strip& s : im.strips) {
        const auto at = int32_t(bytes.size());
        bytes.insert(bytes.end(), s.bytes.begin(), s.bytes.end());
        // Only the table entry is replaced by a given count or offset. The strip's real bytes are
        // in the file either way, so the strips after it keep their true offsets.
        entries.emplace_back(s.byteCount == -2 ? int32_t(s.bytes.size()) : s.byteCount,
                             s.offset == -2 ? at : s.offset);
    }
    Fixture f{qvtest::TempFile(bytes), {}, nullptr, nullptr};
    qvtest::ImageInfoBlock info;
    info.width = im.width;
    info.height = im.height;
    info.samplesPerPixel = im.spp;
    info.bitsPerSample = im.bps;
    info.photometric = im.photometric;
    info.compression = im.compression;
    info.predictor = im.predictor;
    info.rowsPerStrip = im.rowsPerStrip;
    info.importerId = im.importerId;
    info.strips = entries;
    f.block = info.bytes();
    f.blockBytes = reinterpret_cast<char*>(f.block.data());
    f.handle = &f.blockBytes;
    return f;
}

// ---------------------------------------------------------------------------------------------
// One import, called directly, with the host recording every call.

struct Outcome {
    ImportResult result = -1;
    std::vector<std::string> log;
    bool cached = false;
    bool leftInSlot = false;
    qvhost::CachedFrame frame; // the cached frame, or the one left in the slot
};

// Runs one import on an open file and collects what it left behind: the log, a newly cached frame,
// or a frame still in the slot. It then releases a frame left in the slot and expects the host to
// hold no buffers and to report no problems, so a test that calls it gets the leak check as well.
Outcome importWith(qvhost::ReferenceHost& host, Fixture& f, bool nullPrivateData = false) {
    host.clearCallLog();
    // A host may serve several imports and keeps its earlier cached frames, so a new one shows
    // only as a higher count.
    const std::size_t cachedBefore = host.cachedFrameCount();
    FileObject* file = createFileObject();
    EXPECT_NE(file, nullptr);
    const std::u16string path = f.file.u16path();
    EXPECT_GE(file->open(path.c_str(), 1, 1, 3, 0x80, false), 0);
    // The request is filled with 0xEE rather than zeros, so a field other than the two set below
    // does not look like a null or an empty value if it is read.
    std::vector<uint8_t> request(0x40, 0xEE);
    FrameBuffer slot = nullptr;
    FrameRequestRecord::PrivateData::set(request.data(), nullPrivateData ? nullptr : f.handle);
    FrameRequestRecord::OutputFrameSlot::set(request.data(), &slot);

    Outcome r;
    r.result = importFrame(host.stdParms(), file, request.data());
    file->close();
    destroyFileObject(file);
    // Copied before the snapshot and the disposal below, so the log can hold nothing but what the
    // import itself caused.
    r.log = host.callLog();
    r.cached = host.cachedFrameCount() > cachedBefore;
    if (r.cached)
        r.frame = host.cachedFrames().back();
    // A non-null slot is not enough: it may still hold the address of a frame that is no longer
    // live, and such a frame must not be disposed of again.
    if (slot && host.isLiveBuffer(slot)) {
        r.leftInSlot = true;
        if (!r.cached)
            r.frame = host.snapshot(slot);
        // This has to come before the count of live buffers. A frame left in the slot is a
        // permitted outcome, so after its release any remaining buffer is one the import failed to
        // give back.
        host.disposeFrame(slot);
    }
    EXPECT_EQ(host.livePixelBuffers(), 0u) << "a band or frame was not given back";
    std::string problems;
    for (const auto& p : host.problems())
        problems += p + "; ";
    EXPECT_EQ(problems, "");
    // Cleared so that a second import on the same host is judged by its own problems only.
    host.clearProblems();
    return r;
}

qvhost::HostOptions recording() {
    qvhost::HostOptions o;
    o.recordCalls = true;
    return o;
}

std::vector<std::string> linesStarting(const std::vector<std::string>& log, const std::string& p) {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test that
    // does not search the rest.
    for (const auto& line : log)
        if (line.rfind(p, 0) == 0)
            out.push_back(line);
    return out;
}

bool logHas(const std::vector<std::string>& log, const std::string& p) {
    return !linesStarting(log, p).empty();
}

// The expected frame of grayImage, rows [0, rows), as B, G, R, A top-down.
std::vector<uint8_t> grayFrame(int width, int rows) {
    // The gray level is repeated for the three colors and alpha is 0xFF. This matches images with
    // photometric 1 only; an inverted image needs its own expected bytes.
    std::vector<uint8_t> out;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t g = level(x, y);
            out.insert(out.end(), {g, g, g, 0xFF});
        }
    return out;
}

std::vector<uint8_t> rowsOf(const qvhost::CachedFrame& f, int y0, int rows) {
    // Assumes 4 bytes a pixel and no row padding. For width 4 the stride is 16, so rows 4 to 11
    // are bytes 64 up to 192. The frame must hold at least y0 + rows rows.
    const auto stride = std::size_t(f.width) * 4;
    return {f.bgra.begin() + long(stride * std::size_t(y0)),
            f.bgra.begin() + long(stride * std::size_t(y0 + rows))};
}

// The import keeps its host suites from one call to the next, and the seam plan keeps its faults
// and recorded calls. Both outlive a test, while the hosts are locals of the tests, so both are
// cleared on either side of each test.
class ImportFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without this an import could use suites that came from the host of an earlier test,
        // which has since been destroyed.
        forgetFrameSuites();
        qvseams::reset();
    }
    void TearDown() override {
        qvseams::reset();
        forgetFrameSuites();
    }
};

// ---------------------------------------------------------------------------------------------

TEST_F(ImportFrame, HeightThreeIsOneBandAndTheWholeCallSequence) {
    qvhost::ReferenceHost host(recording());
    Fixture f = makeFixture(grayImage(5, 3, {3}, false));
    const Outcome r = importWith(host, f);
    ASSERT_EQ(r.result, resultOk);
    // The rectangles read left, top, right, bottom. Three rows are copied from source rows 13 to
    // 16 because a band's rows lie at the end of a 16-row area: 16 - 3 = 13. The list is compared
    // whole, so an added, dropped or reordered call fails the test.
    const std::vector<std::string> want = {
        "getSuiteBroker",
        "acquireSuite Quillmar Fbuf Creator 2 Suite 3",
        "acquireSuite Quillmar Fbuf Cache Suite 5",
        "createFrame w=5 h=3",
        "fbufNew (0,0,5,32)",
        "fbufGetRowbytes",
        "fbufGetPixels",
        "translateRect (0,0,5,3)",
        "fbufCopy src=(0,13,5,16) dst=(0,0,5,3)",
        "fbufDispose",
        "cacheFrame id=77",
    };
    EXPECT_EQ(r.log, want);
    ASSERT_TRUE(r.cached);
    EXPECT_FALSE(r.leftInSlot);
    EXPECT_EQ(r.frame.importerId, 77u);
    EXPECT_EQ(r.frame.bgra, grayFrame(5, 3)) << "the first image row is the frame's top row";

    // The suites are kept: a second import acquires nothing.
    const Outcome again = importWith(host, f);
    EXPECT_EQ(again.result, resultOk);
    EXPECT_FALSE(logHas(again.log, "getSuiteBroker"));
    EXPECT_FALSE(logHas(again.log, "acquireSuite"));
}

// A band has at most 16 rows, and n rows are copied from source rows 16 - n to 16. Uncompressed
// images are cut every 16 rows whatever their strips: 20 rows give 16 and 4. Compressed ones also
// end a band at each strip end: strips of 17, 17 and 3 rows give bands of 16, 1, 16, 1 and 3.
TEST_F(ImportFrame, BandsAndRectanglesFollowTheStrips) {
    struct Case {
        const char* name;
        Image image;
        std::vector<std::string> copies;
    } cases[] = {
        {"uncompressed, height 20 in strips of 8",
         grayImage(4, 20, {8, 8, 4}, false),
         {"fbufCopy src=(0,0,4,16) dst=(0,0,4,16)", "fbufCopy src=(0,12,4,16) dst=(0,16,4,20)"}},
        {"compressed, height 40 in one strip",
         grayImage(6, 40, {40}, true),
         {"fbufCopy src=(0,0,6,16) dst=(0,0,6,16)", "fbufCopy src=(0,0,6,16) dst=(0,16,6,32)",
          "fbufCopy src=(0,8,6,16) dst=(0,32,6,40)"}},
        {"compressed, height 25 in strips of 10",
         grayImage(3, 25, {10, 10, 5}, true),
         {"fbufCopy src=(0,6,3,16) dst=(0,0,3,10)", "fbufCopy src=(0,6,3,16) dst=(0,10,3,20)",
          "fbufCopy src=(0,11,3,16) dst=(0,20,3,25)"}},
        {"compressed, height 37 in strips of 17",
         grayImage(2, 37, {17, 17, 3}, true),
         {"fbufCopy src=(0,0,2,16) dst=(0,0,2,16)", "fbufCopy src=(0,15,2,16) dst=(0,16,2,17)",
          "fbufCopy src=(0,0,2,16) dst=(0,17,2,33)", "fbufCopy src=(0,15,2,16) dst=(0,33,2,34)",
          "fbufCopy src=(0,13,2,16) dst=(0,34,2,37)"}},
        {"uncompressed, height 40 in one strip",
         grayImage(7, 40, {40}, false),
         {"fbufCopy src=(0,0,7,16) dst=(0,0,7,16)", "fbufCopy src=(0,0,7,16) dst=(0,16,7,32)",
          "fbufCopy src=(0,8,7,16) dst=(0,32,7,40)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a new host, so the suites kept from the previous case's host have to go
        // first.
        forgetFrameSuites();
        qvhost::ReferenceHost host(recording());
        Fixture f = makeFixture(c.image);
        const Outcome r = importWith(host, f);
        ASSERT_EQ(r.result, resultOk);
        EXPECT_EQ(linesStarting(r.log, "fbufCopy"), c.copies);
        // Every destination rectangle went through translateRect first.
        EXPECT_EQ(linesStarting(r.log, "translateRect").size(), c.copies.size());
        // One pixel buffer serves all bands of an image, however many copies are made from it.
        EXPECT_EQ(linesStarting(r.log, "fbufNew").size(), 1u);
        EXPECT_EQ(r.frame.bgra, grayFrame(c.image.width, c.image.height));
    }
}

// The image's 15 bytes fill three strips. Row 1 is bytes 3 to 5, so its first two pixels come from
// the first strip and its last from the second. An import that took strips as whole rows would
// misplace them.
TEST_F(ImportFrame, UncompressedRowsStraddleStripBoundaries) {
    // Width 3 at 8 bits: rows of 3 bytes stored in strips of 5 bytes.
    Image im = grayImage(3, 5, {}, false);
    const auto raw = grayRows(3, 0, 5);
    for (std::size_t i = 0; i < raw.size(); i += 5)
        im.strips.push_back(
            {{raw.begin() + long(i), raw.begin() + long(std::min(i + 5, raw.size()))}});
    qvhost::ReferenceHost host(recording());
    Fixture f = makeFixture(im);
    const Outcome r = importWith(host, f);
    ASSERT_EQ(r.result, resultOk);
    EXPECT_EQ(r.frame.bgra, grayFrame(3, 5));
    // One seek per strip, in table order. The first offset is 8 because of the dummy header, and
    // each strip adds 5.
    EXPECT_EQ(qvseams::plan().args(qvseams::opBit(seamFileSeek)),
              (std::vector<uint64_t>{8, 13, 18}));
}

// The stored bytes are plain gray levels although the block says predictor 2. The frame must show
// them unchanged, so undoing the prediction on uncompressed data would fail here.
TEST_F(ImportFrame, UncompressedRowsKeepTheirPrediction) {
    Image im = grayImage(4, 2, {2}, false);
    im.predictor = 2;
    qvhost::ReferenceHost host;
    Fixture f = makeFixture(im);
    const Outcome r = importWith(host, f);
    ASSERT_EQ(r.result, resultOk);
    EXPECT_EQ(r.frame.bgra, grayFrame(4, 2));
}

TEST_F(ImportFrame, CompressedRowsLosePredictionAndPhotometricZeroInverts) {
    // 1 × 8 min-is-white with predictor 2 after PackBits.
    Image im = grayImage(4, 2, {2}, true);
    im.predictor = 2;
    im.photometric = 0;
    // Two rows of four differences each. The 250 makes the running sum pass 255, and the second
    // row checks that the sum starts afresh.
    const std::vector<uint8_t> stored = {10, 5, 250, 10, 1, 1, 1, 1};
    im.strips = {{packBits(stored)}};
    qvhost::ReferenceHost host;
    Fixture f = makeFixture(im);
    const Outcome r = importWith(host, f);
    ASSERT_EQ(r.result, resultOk);
    // Running sums modulo 256 within a row: 10, 10 + 5 = 15, 15 + 250 = 265 which wraps to 9, and
    // 9 + 10 = 19. Inversion comes after the sums, so the first pixel is 255 - 10 = 245.
    const uint8_t restored[] = {10, 15, 9, 19, 1, 2, 3, 4};
    std::vector<uint8_t> want;
    for (uint8_t v : restored)
        want.insert(want.end(), {uint8_t(255 - v), uint8_t(255 - v), uint8_t(255 - v), 0xFF});
    EXPECT_EQ(r.frame.bgra, want);
}

// Each case breaks one thing and states how far the import got: no frame, a frame without a band,
// or a frame with some rows painted. No case may cache its frame, and a frame that was created
// stays in the slot for the caller to release.
TEST_F(ImportFrame, FailuresEndWithTheirResultAndReleaseEverything) {
    struct Case {
        const char* name;
        Image image;
        qvhost::HostOptions options;
        // A fault names a kind of operation and which one of that kind fails, counted from 1 after
        // the plan's reset in the loop below.
        std::vector<qvseams::Fault> faults;
        ImportResult result;
        bool frameLeft;  // the output frame stayed in the slot (not cached)
        bool bandMade;   // fbufNew was called and succeeded
        // 0 means that the rows are not compared, not that the frame is known to be blank.
        int paintedRows; // frame rows that must hold the image (when the frame is left)
    };
    auto host = [](auto change) {
        qvhost::HostOptions o = recording();
        change(o);
        return o;
    };
    const Image plain = grayImage(4, 20, {8, 8, 4}, false);
    const Image packed = grayImage(4, 20, {8, 8, 4}, true);
    Image onePredicted = grayImage(8, 4, {4}, true);
    onePredicted.bps = 1;
    onePredicted.predictor = 2;
    Image shortTable = packed;
    // Two strips of 8 rows remain for an image of 20, so 16 rows are painted before the table runs
    // out.
    shortTable.strips.pop_back();
    Image negativeCount = packed;
    negativeCount.strips[1].byteCount = -5;
    Image hugeCount = packed;
    hugeCount.strips[1].byteCount = 0x7FFFFFFF;
    Image noRowsPerStrip = packed;
    noRowsPerStrip.rowsPerStrip = -1;

    // File operations alternate between seek and read, so number 3 is the seek of the second strip
    // and number 4 its read. In the packed image the first strip is already copied as a band of
    // its own by then, which leaves 8 rows painted. In the plain image the first band takes 16
    // rows from two strips, so the same seek fails before anything is copied and the count is 0.
    // Heap request 1 is the strip buffer when compressed, but the read buffer when not.
    const Case cases[] = {
        {"no creator suite",
         plain,
         host([](auto& o) { o.offerCreatorSuite = false; }),
         {},
         resultCannotCreateFrame,
         false,
         false,
         0},
        {"no suite broker",
         plain,
         host([](auto& o) { o.offerSuiteBroker = false; }),
         {},
         resultCannotCreateFrame,
         false,
         false,
         0},
        {"createFrame fails",
         plain,
         host([](auto& o) { o.failCreateFrameAt = 1; }),
         {},
         resultCannotCreateFrame,
         false,
         false,
         0},
        {"fbufNew gives null",
         plain,
         host([](auto& o) { o.failFbufNewAt = 1; }),
         {},
         resultGeneralError,
         true,
         false,
         0},
        {"strip buffer allocation fails",
         packed,
         recording(),
         {qvseams::failAt(qvseams::heapOps, 1)},
         resultGeneralError,
         true,
         true,
         0},
        {"read buffer allocation fails (compressed)",
         packed,
         recording(),
         {qvseams::failAt(qvseams::heapOps, 2)},
         resultGeneralError,
         true,
         true,
         0},
        {"read buffer allocation fails (uncompressed)",
         plain,
         recording(),
         {qvseams::failAt(qvseams::heapOps, 1)},
         resultGeneralError,
         true,
         true,
         0},
        {"seek of the second strip fails (uncompressed)",
         plain,
         recording(),
         {qvseams::failAt(qvseams::fileOps, 3)},
         resultGeneralError,
         true,
         true,
         0},
        {"seek of the second strip fails (compressed)",
         packed,
         recording(),
         {qvseams::failAt(qvseams::fileOps, 3)},
         resultGeneralError,
         true,
         true,
         8},
        {"compressed read fails",
         packed,
         recording(),
         {qvseams::failAt(qvseams::fileOps, 4)},
         resultGeneralError,
         true,
         true,
         8},
        {"uncompressed read fails with nothing delivered",
         plain,
         recording(),
         {qvseams::failAt(qvseams::fileOps, 2)},
         resultGeneralError,
         true,
         true,
         0},
        {"prediction on 1-bit samples",
         onePredicted,
         recording(),
         {},
         resultGeneralError,
         true,
         true,
         0},
        {"compressed strip table ends early",
         shortTable,
         recording(),
         {},
         resultGeneralError,
         true,
         true,
         16},
        {"compressed strip with a negative byte count",
         negativeCount,
         recording(),
         {},
         resultGeneralError,
         true,
         true,
         8},
        {"compressed strip larger than the file",
         hugeCount,
         recording(),
         {},
         resultGeneralError,
         true,
         true,
         8},
        {"compressed rows per strip below 1",
         noRowsPerStrip,
         recording(),
         {},
         resultGeneralError,
         true,
         true,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetFrameSuites();
        qvhost::ReferenceHost h(c.options);
        Fixture f = makeFixture(c.image);
        // Placed after makeFixture, so that building the file cannot use up the numbers by which
        // the faults are counted.
        qvseams::reset();
        qvseams::plan().faults = c.faults;
        const Outcome r = importWith(h, f);
        EXPECT_EQ(r.result, c.result);
        EXPECT_FALSE(r.cached);
        EXPECT_FALSE(logHas(r.log, "cacheFrame"));
        EXPECT_EQ(r.leftInSlot, c.frameLeft);
        // fbufGetPixels is the sign of a band, since the case in which fbufNew gives null calls
        // fbufNew too.
        const bool bandMade = logHas(r.log, "fbufGetPixels");
        EXPECT_EQ(bandMade, c.bandMade);
        // The band is given back exactly when it was made.
        EXPECT_EQ(linesStarting(r.log, "fbufDispose").size(), bandMade ? 1u : 0u);
        if (c.result == resultCannotCreateFrame) {
            EXPECT_FALSE(logHas(r.log, "fbufNew"));
        }
        // The scratch buffers are requested only once the band exists, so a failure before that
        // point must leave no heap request on record.
        if (!c.bandMade) {
            EXPECT_TRUE(qvseams::plan().args(qvseams::heapOps).empty()) << "no scratch buffer";
        }
        if (c.paintedRows > 0) {
            EXPECT_EQ(rowsOf(r.frame, 0, c.paintedRows), grayFrame(c.image.width, c.paintedRows));
        }
    }
}

// The check for private data comes before any call to the host: even the suite broker is not asked
// for.
TEST_F(ImportFrame, NullPrivateDataAcquiresNothing) {
    qvhost::ReferenceHost host(recording());
    Fixture f = makeFixture(grayImage(4, 3, {3}, false));
    const Outcome r = importWith(host, f, true);
    EXPECT_EQ(r.result, resultCannotCreateFrame);
    EXPECT_TRUE(r.log.empty());
}

// A failed acquire is not remembered. The same host starts to offer the suite between the two
// imports, and the second one succeeds without forgetFrameSuites.
TEST_F(ImportFrame, AMissingCreatorSuiteIsAskedForAgain) {
    qvhost::HostOptions o = recording();
    o.offerCreatorSuite = false;
    qvhost::ReferenceHost host(o);
    Fixture f = makeFixture(grayImage(4, 3, {3}, false));
    EXPECT_EQ(importWith(host, f).result, resultCannotCreateFrame);
    host.options().offerCreatorSuite = true;
    const Outcome r = importWith(host, f);
    EXPECT_EQ(r.result, resultOk);
    EXPECT_TRUE(logHas(r.log, "acquireSuite Quillmar Fbuf Creator 2 Suite 3"));
}

// The cache suite is optional. Without it the import still reports success, and the finished frame
// stays in the slot, where the caller has to release it.
TEST_F(ImportFrame, WithoutACacheSuiteTheFrameStaysPainted) {
    qvhost::HostOptions o = recording();
    o.offerCacheSuite = false;
    qvhost::ReferenceHost host(o);
    Fixture f = makeFixture(grayImage(5, 20, {8, 8, 4}, true));
    const Outcome r = importWith(host, f);
    EXPECT_EQ(r.result, resultOk);
    EXPECT_FALSE(r.cached);
    EXPECT_FALSE(logHas(r.log, "cacheFrame"));
    ASSERT_TRUE(r.leftInSlot);
    EXPECT_EQ(r.frame.bgra, grayFrame(5, 20));
    // The creator suite is held, so the cache suite is not asked for again.
    host.options().offerCacheSuite = true;
    // The whole log of this import is searched, so neither suite may be requested again although
    // the cache suite is now on offer.
    EXPECT_FALSE(logHas(importWith(host, f).log, "acquireSuite"));
}

// The strip table has a usable entry of 4 bytes, so the absence of seeks and reads follows from
// the height alone. A frame without rows is still created and cached.
TEST_F(ImportFrame, HeightZeroReadsNothingAndCaches) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        forgetFrameSuites();
        qvseams::reset();
        qvhost::ReferenceHost host(recording());
        Image im = grayImage(4, 0, {}, compressed);
        // Replaces the 0 that grayImage takes from the height, so that the missing rows are the
        // only unusual thing about the image.
        im.rowsPerStrip = 8;
        im.strips = {{{1, 2, 3, 4}}};
        Fixture f = makeFixture(im);
        const Outcome r = importWith(host, f);
        EXPECT_EQ(r.result, resultOk);
        EXPECT_TRUE(qvseams::plan().args(qvseams::opBit(seamFileSeek)).empty());
        EXPECT_EQ(qvseams::plan().count(qvseams::opBit(seamFileRead)), 0);
        EXPECT_TRUE(logHas(r.log, "cacheFrame id=77"));
        EXPECT_FALSE(logHas(r.log, "fbufCopy"));
    }
}

TEST_F(ImportFrame, TheImporterIdReachesTheCache) {
    qvhost::ReferenceHost host(recording());
    Image im = grayImage(2, 2, {2}, false);
    // The top bit is set, so an id handled as a signed number anywhere would show up as negative
    // in the log instead of 3405648436.
    im.importerId = 0xCAFE1234u;
    Fixture f = makeFixture(im);
    const Outcome r = importWith(host, f);
    ASSERT_TRUE(r.cached);
    EXPECT_EQ(r.frame.importerId, 0xCAFE1234u);
    EXPECT_TRUE(logHas(r.log, "cacheFrame id=" + std::to_string(0xCAFE1234u)));
}

TEST_F(ImportFrame, ReadBuffersAreZeroFilledAndNeverLargerThanTheFile) {
    // A read that delivers part of its bytes (the file ends inside the strip) fails the import.
    {
        qvhost::ReferenceHost host;
        Fixture f = makeFixture(grayImage(4, 16, {16}, false));
        // The strip is 4 x 16 = 64 bytes and fills a single band, so a shortened first read leaves
        // that band incomplete.
        qvseams::plan().faults = {qvseams::shortRead(1, 10)};
        EXPECT_EQ(importWith(host, f).result, resultGeneralError);
    }
    // The strip table runs out before the image: later rows come from the zero-filled buffer.
    {
        forgetFrameSuites();
        qvseams::reset();
        qvhost::ReferenceHost host;
        // One strip of 4 rows for 12 rows of image. Uncompressed images may run out of strips and
        // still succeed, whereas a compressed strip table that ends early is a failure.
        Image im = grayImage(4, 12, {4}, false);
        Fixture f = makeFixture(im);
        const Outcome r = importWith(host, f);
        ASSERT_EQ(r.result, resultOk);
        EXPECT_EQ(rowsOf(r.frame, 0, 4), grayFrame(4, 4));
        std::vector<uint8_t> black;
        // The 4 x 8 pixels that no strip covers. With photometric 1 a zero sample is black, and
        // alpha is 0xFF as in painted rows.
        for (int i = 0; i < 4 * 8; ++i)
            black.insert(black.end(), {0, 0, 0, 0xFF});
        EXPECT_EQ(rowsOf(r.frame, 4, 8), black);
    }
    // A byte count beyond the file's size is never allocated.
    {
        forgetFrameSuites();
        qvseams::reset();
        qvhost::ReferenceHost host;
        Image im = grayImage(4, 8, {8}, true);
        im.strips[0].byteCount = 0x7FFFFFF0;
        Fixture f = makeFixture(im);
        const Outcome r = importWith(host, f);
        EXPECT_EQ(r.result, resultGeneralError);
        // The file is 8 header bytes and 33 of PackBits data, 41 in all, while the decoded strip
        // takes 4 x 8 = 32. Both the strip buffer and a read buffer limited by the file therefore
        // stay under the bound.
        const uint64_t fileSize = f.file.bytes().size();
        // The strip buffer's rows are fewer bytes than the file; its slack is the decoders'.
        for (uint64_t size : qvseams::plan().args(qvseams::heapOps))
            EXPECT_LE(size, fileSize + uint64_t{stripDecodeSlack});
    }
}

// A clean run first counts the file operations, then each one is made to fail in a run of its own.
// Even a failure of the last one must keep the frame out of the cache, and the frame is in the
// slot from the first one on.
TEST_F(ImportFrame, EverySeekOrReadMayFail) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        const Image im = grayImage(5, 37, {7, 7, 7, 7, 7, 2}, compressed);
        int calls = 0;
        {
            forgetFrameSuites();
            qvseams::reset();
            qvhost::ReferenceHost host;
            Fixture f = makeFixture(im);
            ASSERT_EQ(importWith(host, f).result, resultOk);
            calls = qvseams::plan().count(qvseams::fileOps);
        }
        // Six strips take at least six seeks, so a count above 6 shows that reads are counted as
        // well and the loop covers both.
        ASSERT_GT(calls, 6);
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE(n);
            forgetFrameSuites();
            qvseams::reset();
            qvseams::plan().faults = {qvseams::failAt(qvseams::fileOps, n)};
            qvhost::ReferenceHost host;
            Fixture f = makeFixture(im);
            const Outcome r = importWith(host, f);
            EXPECT_EQ(r.result, resultGeneralError);
            EXPECT_FALSE(r.cached);
            EXPECT_TRUE(r.leftInSlot);
        }
    }
}

// Four threads import at once, each with its own host, fixture and file object, so what is tested
// is whatever the imports themselves have in common.
TEST_F(ImportFrame, DifferentFilesImportOnSeveralThreadsAtOnce) {
    // The seams are off while the threads run and come back on only after the last join, so no
    // import is running at either switch.
    qvseams::setActive(false);
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized. Each thread changes only its own element,
    // so no lock is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            qvhost::ReferenceHost host;
            // Widths 3 to 6, with compression for even t, so the threads differ in row length and
            // decoding path. A frame mixed up between two threads would not match the expected
            // bytes.
            const int width = 3 + t;
            Fixture f = makeFixture(grayImage(width, 40, {9, 9, 9, 9, 4}, t % 2 == 0));
            for (int i = 0; i < 25; ++i) {
                FileObject* file = createFileObject();
                const std::u16string path = f.file.u16path();
                file->open(path.c_str(), 1, 1, 3, 0x80, false);
                std::vector<uint8_t> request(0x40, 0xEE);
                FrameBuffer slot = nullptr;
                FrameRequestRecord::PrivateData::set(request.data(), f.handle);
                FrameRequestRecord::OutputFrameSlot::set(request.data(), &slot);
                const ImportResult r = importFrame(host.stdParms(), file, request.data());
                file->close();
                destroyFileObject(file);
                // Failures are counted here and compared after the join. The result is tested
                // first, because back() needs at least one cached frame.
                if (r != resultOk || host.cachedFrames().back().bgra != grayFrame(width, 40) ||
                    !host.problems().empty())
                    ++failures[std::size_t(t)];
            }
        });
    }
    // The threads hold a reference to failures, so they must all be finished before it is read or
    // goes out of scope.
    for (auto& th : threads)
        th.join();
    qvseams::setActive(true);
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
