// Paths that name something other than a regular file: the open is refused with
// resultOpenFailed at once, before a byte is read, and nothing waits on them.
#if !defined(_WIN32)

#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each open runs on a thread of its own, so one that hangs shows up as a missed deadline and the
// later cases still get their turn.
TEST(NonRegularFiles, AreRefusedWithOpenFailedWithinASecond) {
    std::string dir = (fs::temp_directory_path() / "quorvane-nonregular-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so dir names the real directory only from here on.
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string fifo = dir + "/waiting.tif";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir + "/folder.tif";
    ASSERT_TRUE(fs::create_directory(folder));

    qvhost::PluginModule module;
    ASSERT_TRUE(module.load(qvtest::modulePath())) << module.error();
    const struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"a FIFO without a writer", fifo},
        {"a directory", folder},
        {"/dev/zero", "/dev/zero"},
        {"a character device (/dev/null)", "/dev/null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The async policy matters: a deferred task would never report ready to wait_for.
        // Capturing by reference is sound because get() below ends the task within this iteration.
        auto opened = std::async(std::launch::async, [&] {
            qvhost::ReferenceHost host;
            qvhost::PluginDriver driver(module.entry(), host);
            qvhost::FileSlots slots;
            const ImportResult r = driver.open(c.path, slots);
            if (r == resultOk) {
                (void)driver.close(slots);
                (void)driver.release(slots);
            }
            return r;
        });
        const bool answered = opened.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the open still waits after a second";
        // Returning early here would not help, as the future's destructor also waits for the task.
        if (!answered) {
            // A writer lets the waiting open go on, so the test can end.
            const int writer = ::open(c.path.c_str(), O_WRONLY);
            // Opening a directory for writing fails with -1, so there is nothing to close. On a
            // FIFO, closing the only writer gives the reader end of file.
            if (writer >= 0)
                ::close(writer);
        }
        const ImportResult r = opened.get();
        EXPECT_EQ(r, resultOpenFailed) << resultName(r);
    }
    {
        // Shutdown comes after every get(), when no open is still running in the module.
        qvhost::ReferenceHost host;
        (void)qvhost::PluginDriver(module.entry(), host).shutdown();
    }
    fs::remove_all(dir);
}

} // namespace

#endif
