// Imports on several threads while the host's suite broker is slow: the first import's
// acquisition must not let another import see the creator suite without the cache suite.
#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qvtest;

// One thread starts at once and spends two slow acquisitions (creator, then cache); the other
// seven start while it waits for the second, so they find the suites half acquired unless
// acquisition publishes both together. Every import must cache its frame exactly once.
TEST(SuiteAcquisition, ASlowBrokerLosesNoFrameOnEightThreads) {
    constexpr int threads = 8;
    constexpr int brokerMs = 40;
    TiffBuilder b;
    b.entry(tagImageWidth, SHORT, 1, 4);
    b.entry(tagImageLength, SHORT, 1, 4);
    b.entry(tagBitsPerSample, SHORT, 1, 8);
    b.entry(tagPhotometric, SHORT, 1, 1);
    b.strips({std::vector<uint8_t>(16, 0x80)});
    const TempFile file = b.writeTempFile();

    qvhost::PluginModule module;
    ASSERT_TRUE(module.load(modulePath())) << module.error();
    struct Result {
        ImportResult open = -1, import = -1;
        std::size_t cached = 0;
        std::vector<std::string> problems;
    };
    std::vector<Result> results(threads);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            if (t > 0)
                std::this_thread::sleep_until(start + std::chrono::milliseconds(brokerMs * 3 / 2));
            qvhost::HostOptions options;
            options.slowSuiteBrokerMs = brokerMs;
            qvhost::ReferenceHost host(options);
            qvhost::PluginDriver driver(module.entry(), host);
            qvhost::FileSlots slots;
            Result& r = results[std::size_t(t)];
            r.open = driver.open(file.path(), slots);
            qvhost::CachedFrame frame;
            if (r.open == resultOk)
                r.import = driver.importFrame(slots, frame);
            (void)driver.close(slots);
            (void)driver.release(slots);
            r.cached = host.cachedFrameCount();
            r.problems = host.problems();
        });
    }
    for (std::thread& th : pool)
        th.join();
    for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        const Result& r = results[std::size_t(t)];
        EXPECT_EQ(r.open, resultOk);
        EXPECT_EQ(r.import, resultOk);
        EXPECT_EQ(r.cached, 1u);
        EXPECT_EQ(r.problems, std::vector<std::string>{});
    }
    qvhost::ReferenceHost host;
    (void)qvhost::PluginDriver(module.entry(), host).shutdown();
}

} // namespace
