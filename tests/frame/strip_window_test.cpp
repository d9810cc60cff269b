// The pieces of the parallel import on their own: the helper budget shared by imports in
// flight, the QUORVANE_THREADS setting, and the strip window against a serial walk over one
// buffer with a decoder that runs short, writes nothing or ends on the window's marks.
#include "frame/strip_window.h"
#include "support/heap.h"
#include "support/thread_budget.h"
#include "tests/support/test_env.h"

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

TEST(ThreadSetting, WholeNumbersFromOne) {
    const struct {
        const char* text;
        int32_t want;
    } cases[] = {{"1", 1},     {"8", 8},
                 {" 3\t", 3},  {"1024", 1024},
                 {"1025", -1}, {"0", -1},
                 {"-2", -1},   {"+2", -1},
                 {"4x", -1},   {"", -1},
                 {" ", -1},    {"abc", -1},
                 {"2 2", -1},  {"99999999999999", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(helpers::parseThreadSetting(c.text), c.want) << '"' << c.text << '"';
    EXPECT_EQ(helpers::parseThreadSetting(nullptr), -1);
}

TEST(ThreadSetting, ReadFromTheEnvironment) {
    {
        qvtest::ThreadSetting threads("5");
        EXPECT_EQ(helpers::threadSetting(), 5);
    }
    {
        qvtest::ThreadSetting threads("many");
        EXPECT_EQ(helpers::threadSetting(), -1);
    }
    qvtest::ThreadSetting threads(nullptr);
    EXPECT_EQ(helpers::threadSetting(), -1);
}

// A strip's "compressed" bytes: src[0] bytes to write (at most the target), of value src[1]
// rising by one per byte. ready() adds the strip's first byte to every other byte up to the
// target, so it depends on the whole buffer as prediction does; it refuses a strip whose
// src[2] is 1 (tagged on the buffer's last byte, which nothing else writes).
class FakeDecoder final : public StripDecoder {
  public:
    void decode(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t dstLen, int64_t target,
                int32_t) const override {
        ASSERT_GE(srcLen, 3);
        ASSERT_LE(target, dstLen);
        const int64_t n = std::min<int64_t>(src[0], target);
        for (int64_t i = 0; i < n; ++i)
            dst[i] = uint8_t(src[1] + i);
        dst[dstLen - 1] = src[2];
    }
    bool ready(uint8_t* dst, int64_t dstLen, int32_t rows) const override {
        if (dst[dstLen - 1] == 1)
            return false;
        for (int64_t i = 1; i < int64_t(rows) * rowBytes; ++i)
            dst[i] = uint8_t(dst[i] + dst[0]);
        return true;
    }
    static constexpr int32_t rowBytes = 6;
};

struct StripPlan {
    uint8_t count, first, refuse;
    int32_t rows;
};

// The serial import's walk: one buffer, zeros at first, each strip decoded on what the strip
// before left (after the conversion, which turns the rows' bytes over as the 1-bit rule does).
std::vector<std::vector<uint8_t>> serialStrips(const std::vector<StripPlan>& strips,
                                               int64_t length) {
    FakeDecoder d;
    std::vector<uint8_t> buffer(std::size_t(length), 0);
    std::vector<std::vector<uint8_t>> out;
    for (const StripPlan& s : strips) {
        const uint8_t src[3] = {s.count, s.first, s.refuse};
        d.decode(src, 3, buffer.data(), length, s.rows * FakeDecoder::rowBytes, s.rows);
        if (!d.ready(buffer.data(), length, s.rows)) {
            out.emplace_back();
            break;
        }
        out.push_back(buffer);
        for (int64_t i = 0; i < s.rows * FakeDecoder::rowBytes; ++i)
            buffer[std::size_t(i)] = uint8_t(~buffer[std::size_t(i)]);
    }
    return out;
}

// One image through a window of the given helpers and slots, from strip first (1: the serial
// import decoded strip 0 on the lent buffers), against the serial walk's strips.
void checkWindow(const std::vector<StripPlan>& strips,
                 const std::vector<std::vector<uint8_t>>& want, int64_t length, int32_t helpers,
                 int32_t slots, int32_t first) {
    const FakeDecoder decoder;
    heap::Buffer read = heap::makeBuffer(16, true);
    heap::Buffer strip = heap::makeBuffer(uint64_t(length), true);
    if (first == 1) {
        // The serial import's first turn, on the buffers the window then borrows.
        const StripPlan& s = strips.front();
        const uint8_t src[3] = {s.count, s.first, s.refuse};
        decoder.decode(src, 3, strip.data(), length, s.rows * FakeDecoder::rowBytes, s.rows);
        ASSERT_TRUE(decoder.ready(strip.data(), length, s.rows));
        ASSERT_EQ(std::memcmp(strip.data(), want.front().data(),
                              std::size_t(s.rows * FakeDecoder::rowBytes)),
                  0);
        for (int64_t i = 0; i < s.rows * FakeDecoder::rowBytes; ++i)
            strip.data()[i] = uint8_t(~strip.data()[i]);
    }
    helpers::ThreadBudget budget(64);
    helpers::Lease lease(budget);
    StripWindow window(decoder);
    WindowStart from;
    from.firstIndex = first;
    from.helpers = helpers;
    from.decodeNs = first * 1000;
    from.callerNs = first * 500;
    ASSERT_TRUE(window.start(read, strip, slots, lease, helpers, from));
    int32_t submitted = first;
    const int32_t n = int32_t(strips.size());
    for (int32_t k = first; k < n; ++k) {
        for (; submitted < n && window.canRead(submitted); ++submitted) {
            const StripPlan& s = strips[std::size_t(submitted)];
            uint8_t* in = window.claim(submitted);
            in[0] = s.count;
            in[1] = s.first;
            in[2] = s.refuse;
            window.submit(submitted, 3, s.rows, s.rows * FakeDecoder::rowBytes);
        }
        if (submitted == n)
            window.endOfStrips();
        ASSERT_GT(submitted, k);
        uint8_t* rows = window.next();
        ASSERT_LT(std::size_t(k), want.size());
        if (want[std::size_t(k)].empty()) {
            EXPECT_EQ(rows, nullptr) << "strip " << k;
            break;
        }
        ASSERT_NE(rows, nullptr) << "strip " << k;
        const int64_t used = strips[std::size_t(k)].rows * FakeDecoder::rowBytes;
        EXPECT_EQ(std::memcmp(rows, want[std::size_t(k)].data(), std::size_t(used)), 0)
            << "strip " << k;
        for (int64_t i = 0; i < used; ++i) // the conversion's turn
            rows[i] = uint8_t(~rows[i]);
    }
    // Helpers come as they are needed, never beyond the limit or out of the lease (which may
    // still hold those left unstarted at the end).
    EXPECT_GE(window.helpers(), 1);
    EXPECT_LE(window.helpers(), helpers);
    EXPECT_GE(lease.held(), window.helpers());
    EXPECT_LE(lease.held(), helpers);
    // Leaving early (the refusal) joins helpers with strips still queued.
}

TEST(StripWindow, EveryStripAsTheSerialWalkHasIt) {
    constexpr int32_t rowsPerStrip = 4;
    constexpr int64_t length = rowsPerStrip * FakeDecoder::rowBytes + 1; // and the refuse tag
    const uint8_t whole = rowsPerStrip * FakeDecoder::rowBytes;
    // Whole strips, short ones, empty ones, whole ones ending in either mark (0x5A, 0xA5), a
    // short last strip of fewer rows, and a refusal.
    const std::vector<std::vector<StripPlan>> images = {
        {{whole, 10, 0, 4},
         {5, 20, 0, 4},
         {whole, 30, 0, 4},
         {0, 0, 0, 4},
         {3, 40, 0, 4},
         {whole, 50, 0, 4},
         {whole, 60, 0, 4},
         {7, 70, 0, 2}},
        {{2, 1, 0, 4}, {0, 0, 0, 4}, {0, 0, 0, 4}, {1, 9, 0, 4}, {whole, 3, 0, 4}},
        {{whole, uint8_t(0x5A - whole + 1), 0, 4},
         {whole, uint8_t(0xA5 - whole + 1), 0, 4},
         {uint8_t(whole - 1), 0x44, 0, 4},
         {whole, uint8_t(0x5A - whole + 1), 0, 4},
         {whole, 5, 0, 3}},
        {{whole, 1, 0, 4}, {whole, 2, 0, 4}, {4, 3, 1, 4}, {whole, 4, 0, 4}, {whole, 5, 0, 4}},
    };
    for (std::size_t image = 0; image < images.size(); ++image) {
        const std::vector<StripPlan>& strips = images[image];
        const auto want = serialStrips(strips, length);
        for (int32_t helpers : {1, 2, 3, 8}) {
            for (int32_t slots : {2, 3, 5, 17})
                for (int32_t first : {0, 1}) {
                    SCOPED_TRACE("image " + std::to_string(image) + ", " + std::to_string(helpers) +
                                 " helpers, " + std::to_string(slots) + " slots, from strip " +
                                 std::to_string(first));
                    checkWindow(strips, want, length, helpers, slots, first);
                }
        }
    }
}

TEST(StripWindow, NoMemoryOrNoHelperMeansSerial) {
    FakeDecoder decoder;
    heap::Buffer read = heap::makeBuffer(16, true);
    heap::Buffer strip = heap::makeBuffer(25, true);
    helpers::ThreadBudget budget(4);
    helpers::Lease lease(budget);
    StripWindow none(decoder);
    EXPECT_FALSE(none.start(read, strip, 4, lease, 0));
    StripWindow oneSlot(decoder);
    EXPECT_FALSE(oneSlot.start(read, strip, 1, lease, 2));
    heap::Buffer empty;
    StripWindow noBuffer(decoder);
    EXPECT_FALSE(noBuffer.start(empty, strip, 4, lease, 2));
    {
        // The budget spent by other imports: no helper, no window.
        helpers::Lease other(budget);
        ASSERT_EQ(other.take(8), 1); // one thread kept for the first import
        StripWindow spent(decoder);
        EXPECT_FALSE(spent.start(read, strip, 4, lease, 2));
    }
    EXPECT_EQ(lease.held(), 0);
    // The lent buffers stay the import's.
    EXPECT_TRUE(read && strip);
}

} // namespace
