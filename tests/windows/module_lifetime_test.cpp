// The probe DLL's life under the Windows loader. Its first load pins it for the life of the
// process (its static runtime starts once: loads and unloads without end leak nothing), so a
// host's FreeLibrary leaves it mapped and its next load finds it as it was. The module object is
// made at that first attach, destroyed by Shutdown, made again by the Startup of a later load
// (one held is kept), and destroyed once at process exit when no Shutdown came.
#include "contract/host_contract.h"
#include "plugin_driver.h"
#include "reference_host.h"
#include "tests/helpers/test_env.h"
#include "tests/seams/seam_plan.h"
#include "win_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class ModuleLifetime : public ::testing::Test {
  protected:
    HMODULE load() { return LoadLibraryW(path.c_str()); }
    ImportResult call(HMODULE module, ImportSelector selector) {
        const FARPROC symbol = GetProcAddress(module, QUORVANE_ENTRY_NAME);
        if (symbol == nullptr)
            return static_cast<ImportResult>(-1);
        const auto entry = reinterpret_cast<ImportEntryFn>(reinterpret_cast<void*>(symbol));
        return entry(selector, host.stdParms(), 0, 0);
    }
    // The extension list comes from the module object's resources: missing without one.
    std::vector<uint8_t> extensions(HMODULE module) {
        const FARPROC symbol = GetProcAddress(module, QUORVANE_ENTRY_NAME);
        const auto entry = reinterpret_cast<ImportEntryFn>(reinterpret_cast<void*>(symbol));
        qvhost::FormatDescriptor descriptor;
        EXPECT_EQ(qvhost::PluginDriver(entry, host).formatDescriptor(0, descriptor), resultOk);
        return descriptor.extensionList;
    }
    bool mapped() { return GetModuleHandleW(path.c_str()) != nullptr; }

    const std::wstring path = wintest::widen(qvtest::probeModulePath());
    qvhost::ReferenceHost host;
};

// One test: the steps run in order on the one DLL of the process.
TEST_F(ModuleLifetime, PinnedAtTheFirstLoadMadeAgainByStartupAfterShutdown) {
    if (mapped())
        GTEST_SKIP() << "loaded by an earlier test of this process";
    qvseams::reset();
    const std::vector<uint8_t> list = {0x74, 0x69, 0x66, 0x00, 0x74, 0x69, 0x66, 0x66, 0x00, 0x00};

    HMODULE module = load();
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(qvseams::plan().created, 1);
    EXPECT_EQ(load(), module) << "a nested load";
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(mapped()) << "the DLL is not pinned";
    EXPECT_EQ(qvseams::plan().destroyed, 0) << "kept for the next load";

    // The next load attaches nothing; its Startup keeps the object held.
    ASSERT_EQ(load(), module);
    EXPECT_EQ(call(module, selStartup), 400);
    EXPECT_EQ(qvseams::plan().created, 1);
    EXPECT_EQ(extensions(module), list);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(call(module, selShutdown), 100);
        EXPECT_EQ(qvseams::plan().destroyed, 1);
    }
    EXPECT_NE(extensions(module), list) << "no module object after Shutdown";
    EXPECT_TRUE(FreeLibrary(module));

    // After a Shutdown, the next load's Startup makes a fresh object, once.
    ASSERT_EQ(load(), module);
    EXPECT_EQ(qvseams::plan().created, 1);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(call(module, selStartup), 400);
        EXPECT_EQ(qvseams::plan().created, 2);
    }
    EXPECT_EQ(extensions(module), list);
    EXPECT_EQ(call(module, selShutdown), 100);
    EXPECT_EQ(qvseams::plan().destroyed, 2);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(qvseams::plan().created, 2);
}

// A child process (the death-test machinery starts one) loads and frees the DLL without a
// Shutdown, or with one; the exit unloads it, and the object held is destroyed then, once, or
// not at all when Shutdown already did. The events go straight to the child's standard error,
// which stays open through the exit.
void reportModuleEvents() {
    qvseams::plan().onModuleEvent = [](bool created) {
        const std::string line =
            std::string(created ? "created " : "destroyed ") +
            std::to_string(created ? qvseams::plan().created : qvseams::plan().destroyed) + ";";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), DWORD(line.size()), &written,
                  nullptr);
    };
}

void loadAndFree(const std::wstring& path, bool shutdown) {
    reportModuleEvents();
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr)
        std::_Exit(2);
    if (shutdown) {
        const FARPROC symbol = GetProcAddress(module, QUORVANE_ENTRY_NAME);
        const auto entry = reinterpret_cast<ImportEntryFn>(reinterpret_cast<void*>(symbol));
        qvhost::ReferenceHost host;
        (void)entry(selShutdown, host.stdParms(), 0, 0);
    }
    FreeLibrary(module);
    std::exit(0);
}

TEST(ModuleLifetimeAtExit, TheObjectHeldIsDestroyedOnceWhenTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::wstring path = wintest::widen(qvtest::probeModulePath());
    EXPECT_EXIT(loadAndFree(path, false), ::testing::ExitedWithCode(0), "^created 1;destroyed 1;$");
    EXPECT_EXIT(loadAndFree(path, true), ::testing::ExitedWithCode(0), "^created 1;destroyed 1;$");
}

} // namespace
