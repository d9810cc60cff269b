// The strip source on its own: the helper budget shared by imports in flight, the
// QUORVANE_THREADS setting, and the rows the source hands out serially and through the strip
// window with any number of helpers (or streamed), for strips that are whole, short, empty or
// unreadable, and the reason it records where it ends the import.
#include "fileio/file_object.h"
#include "frame/strip_source.h"
#include "support/heap.h"
#include "support/thread_budget.h"
#include "tests/helpers/image_info_block.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"
#include "tests/seams/seam_plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ThreadBudget, HelpersComeFromWhatImportsInFlightLeave) {
    helpers::ThreadBudget budget(8);
    {
        helpers::Lease first(budget);
        EXPECT_EQ(first.take(10), 7) << "all hardware threads but the import's own";
        helpers::Lease second(budget);
        EXPECT_EQ(second.take(2), 0) << "spent";
        first.keep(3); // four it could not start
        EXPECT_EQ(first.held(), 3);
        // Three threads free, one of them kept for the other import: two.
        EXPECT_EQ(second.take(5), 2);
        EXPECT_EQ(budget.inUse(), 7);
        first.keep(0);
        second.keep(0);
        helpers::Lease third(budget), fourth(budget); // four imports in flight
        EXPECT_EQ(third.take(8), 1) << "eight threads: four callers, three kept for the others";
        helpers::Lease fifth(budget);
        EXPECT_EQ(fifth.take(1), 0) << "imports on half the cores: serial";
        EXPECT_EQ(budget.inUse(), 6);
    }
    EXPECT_EQ(budget.inUse(), 0);
    helpers::ThreadBudget single(1);
    helpers::Lease only(single);
    EXPECT_EQ(only.take(8), 0) << "one hardware thread: always serial";
}

TEST(ThreadBudget, ManyImportsAtOnceNeverExceedIt) {
    helpers::ThreadBudget budget(6);
    std::atomic<int32_t> helpersAlive{0}, peak{0};
    std::vector<std::thread> imports;
    for (int t = 0; t < 12; ++t)
        imports.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                helpers::Lease lease(budget);
                const int32_t held = lease.take(1 + i % 7);
                const int32_t now = helpersAlive.fetch_add(held) + held;
                int32_t seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                helpersAlive.fetch_sub(held);
            }
        });
    for (std::thread& t : imports)
        t.join();
    EXPECT_LE(peak.load(), 5);
    EXPECT_EQ(budget.inUse(), 0);
}

TEST(ThreadSetting, SerialUnlessACountOrAutoIsGiven) {
    const struct {
        const char* text;
        int32_t want;
    } cases[] = {{"1", 1},       {"8", 8},     {" 3\t", 1},
                 {"1024", 1024}, {"auto", 0},  {" auto ", 1},
                 {"AUTO", 1},    {"autox", 1}, {"1025", 1},
                 {"0", 1},       {"-2", 1},    {"+2", 1},
                 {"4x", 1},      {"", 1},      {" ", 1},
                 {"abc", 1},     {"2 2", 1},   {"99999999999999", 1},
                 {" 2", 1},      {"02", 1},    {"auto ", 1},
                 {"2 ", 1},      {"01024", 1}, {" auto", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(helpers::parseThreadSetting(c.text), c.want) << '"' << c.text << '"';
    EXPECT_EQ(helpers::parseThreadSetting(nullptr), 1);
}

TEST(ThreadSetting, ReadFromTheEnvironment) {
    {
        qvtest::ThreadSetting threads("5");
        EXPECT_EQ(helpers::threadSetting(), 5);
    }
    {
        qvtest::ThreadSetting threads("many");
        EXPECT_EQ(helpers::threadSetting(), 1);
    }
    {
        // Longer than any setting: as if unset.
        qvtest::ThreadSetting threads("4                                        ");
        EXPECT_EQ(helpers::threadSetting(), 1);
    }
    qvtest::ThreadSetting threads(nullptr);
    EXPECT_EQ(helpers::threadSetting(), 1);
}

namespace T = TiffImageInfo;

// A PackBits repeat run of n (1..128) bytes of value v.
std::vector<uint8_t> run(int n, uint8_t v) { return {uint8_t(257 - n), v}; }

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An 8-bit gray PackBits image of 8-byte rows and 10-row strips, as a block and a file. A strip
// given as -1 in unreadable has a byte count past the end of the file.
struct Source {
    qvtest::TempFile file;
    std::vector<uint8_t> block;
    char* bytes = nullptr;
    MemoryHandle handle = nullptr;
    T::Image image;
};

Source makeSource(const std::vector<std::vector<uint8_t>>& strips, int height, int predictor,
                  int unreadable = -1) {
    std::vector<uint8_t> fileBytes(8, 0);
    qvtest::ImageInfoBlock info;
    info.width = 8;
    info.height = int16_t(height);
    info.compression = int16_t(32773); // PackBits
    info.predictor = int16_t(predictor);
    info.rowsPerStrip = 10;
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const auto at = int32_t(fileBytes.size());
        fileBytes.insert(fileBytes.end(), strips[i].begin(), strips[i].end());
        info.strips.emplace_back(int(i) == unreadable ? 1 << 20 : int32_t(strips[i].size()), at);
    }
    Source s{qvtest::TempFile(fileBytes), info.bytes(), nullptr, nullptr, {}};
    s.bytes = reinterpret_cast<char*>(s.block.data());
    s.handle = &s.bytes;
    s.image = T::readImage(s.block.data());
    return s;
}

struct Drawn {
    bool ok = false;
    std::vector<int32_t> counts; // rows of every call
    std::vector<uint8_t> rows;   // all rows handed out, in order
    int32_t helpersUsed = 0;
    RefusalReason why;
};

// Every row the source hands out, asking for up to 16 at a time.
Drawn draw(Source& s, helpers::ThreadBudget& budget) {
    FileObject* file = createFileObject();
    const std::u16string path = s.file.u16path();
    EXPECT_GE(file->open(path.c_str(), 1, 1, 3, 0x80, false), 0);
    Drawn d;
    {
        helpers::Lease lease(budget);
        StripSource source(s.handle, s.image, *file, lease, &d.why);
        d.ok = source.open();
        for (int32_t done = 0; d.ok && done < s.image.height;) {
            SourceRows rows;
            d.ok = source.next(16, rows) && rows.count > 0;
            if (!d.ok)
                break;
            d.counts.push_back(rows.count);
            d.rows.insert(d.rows.end(), rows.data, rows.data + int64_t{rows.count} * 8);
            done += rows.count;
        }
        d.helpersUsed = source.helpersUsed();
    }
    file->close();
    destroyFileObject(file);
    return d;
}

const std::vector<uint8_t> whole = cat(run(40, 0x30), run(40, 0x61));

struct SourceCase {
    const char* name;
    int height, predictor;
    std::vector<std::vector<uint8_t>> strips;
    int unreadable;
    RefusalKind why; // recorded where the import ends
    int32_t whyStrip;
};

using K = RefusalKind;

const std::vector<SourceCase>& sourceCases() {
    static const std::vector<SourceCase> cases = {
        {"whole strips", 60, 1, {whole, whole, whole, whole, whole, whole}, -1, K::none, -1},
        {"short, empty and garbage strips",
         60,
         1,
         {whole, run(33, 0x11), whole, run(5, 0x22), {}, cat(run(70, 0x44), {0x80, 0x80})},
         -1,
         K::none,
         -1},
        {"the first strip short",
         60,
         1,
         {run(10, 0x77), whole, whole, whole, whole, whole},
         -1,
         K::none,
         -1},
        {"prediction, short strips",
         55,
         2,
         {cat(run(79, 0x01), run(1, 0x02)), run(20, 0x03), run(2, 0x04), whole, run(60, 0x05),
          run(1, 0x06)},
         -1,
         K::none,
         -1},
        {"strip 4 unreadable",
         60,
         1,
         {whole, whole, whole, whole, whole, whole},
         4,
         K::stripByteCountInvalid,
         4},
        {"the strip table ends early", 60, 1, {whole, whole, whole}, -1, K::stripNotInTable, 3},
        // Predictor 3 is not undone: the first strip refuses, serially whatever the setting.
        {"prediction the first strip refuses",
         60,
         3,
         {whole, whole, whole, whole, whole, whole},
         -1,
         K::predictionNotUndoable,
         -1},
    };
    return cases;
}

// The rows a short strip does not reach are zero bytes, in every strip.
TEST(StripSource, RowsAShortStripDoesNotReachAreZero) {
    qvtest::ThreadSetting threads(nullptr);
    helpers::ThreadBudget budget(4);
    Source s = makeSource({whole, run(8, 0x50), run(5, 0x22)}, 30, 1);
    const Drawn d = draw(s, budget);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.counts, (std::vector<int32_t>{10, 10, 10}));
    std::vector<uint8_t> want(30 * 8, 0);
    std::fill(want.begin(), want.begin() + 40, 0x30);
    std::fill(want.begin() + 40, want.begin() + 80, 0x61);
    std::fill(want.begin() + 80, want.begin() + 88, 0x50);
    std::fill(want.begin() + 160, want.begin() + 165, 0x22);
    EXPECT_EQ(d.rows, want);
}

// Serially and through the window with any number of helpers (or none to be had), the same rows
// in the same pieces, and the same end where a strip cannot be read.
TEST(StripSource, EverySettingHandsOutTheSameRows) {
    qvseams::setBudgetProcessors(0);
    helpers::ThreadBudget budget(16);
    for (const SourceCase& c : sourceCases()) {
        SCOPED_TRACE(c.name);
        Source s = makeSource(c.strips, c.height, c.predictor, c.unreadable);
        Drawn serial;
        {
            qvtest::ThreadSetting threads("1");
            serial = draw(s, budget);
        }
        EXPECT_EQ(serial.ok, c.why == K::none);
        EXPECT_EQ(serial.helpersUsed, 0);
        EXPECT_EQ(serial.why.kind, c.why);
        EXPECT_EQ(serial.why.strip, c.whyStrip);
        {
            // Streamed a band at a time: the same rows, in bands of 10 rows (a strip's) at most.
            qvtest::ThreadSetting threads("4");
            qvseams::setStreamedStripBytes(0);
            const Drawn d = draw(s, budget);
            qvseams::setStreamedStripBytes(-1);
            EXPECT_EQ(d.ok, serial.ok);
            EXPECT_EQ(d.counts, serial.counts);
            EXPECT_EQ(d.rows, serial.rows);
            EXPECT_EQ(d.why.kind, c.why);
            EXPECT_EQ(d.why.strip, c.whyStrip);
            EXPECT_EQ(d.helpersUsed, 0);
        }
        for (const char* setting : {"2", "3", "8", "16", "auto"}) {
            for (bool refuse : {false, true}) {
                SCOPED_TRACE(std::string(setting) + (refuse ? ", no thread to be had" : ""));
                qvtest::ThreadSetting threads(setting);
                qvseams::setRefuseThreads(refuse);
                const int before = qvseams::threadStarts();
                const Drawn d = draw(s, budget);
                qvseams::setRefuseThreads(false);
                EXPECT_EQ(d.ok, serial.ok);
                EXPECT_EQ(d.counts, serial.counts);
                EXPECT_EQ(d.rows, serial.rows);
                EXPECT_EQ(d.why.kind, c.why);
                EXPECT_EQ(d.why.strip, c.whyStrip);
                if (refuse) {
                    EXPECT_EQ(qvseams::threadStarts(), before);
                } else if (std::string(setting) != "auto" && c.predictor != 3) {
                    EXPECT_GT(d.helpersUsed, 0);
                }
            }
        }
    }
}

TEST(StripSource, NoHelperWhereTheBudgetIsSpent) {
    qvtest::ThreadSetting threads("4");
    helpers::ThreadBudget budget(4);
    Source s = makeSource(sourceCases()[0].strips, 60, 1);
    helpers::Lease other(budget), third(budget);
    ASSERT_EQ(other.take(8), 1); // what is left once the other imports could have one each
    const int before = qvseams::threadStarts();
    const Drawn d = draw(s, budget);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.helpersUsed, 0);
    EXPECT_EQ(qvseams::threadStarts(), before);
}

} // namespace
