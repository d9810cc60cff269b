// The module object's life in the probe DLL under the Windows loader: made once at process
// attach, destroyed exactly once by Shutdown or by FreeLibrary, whichever comes first.
#include "contract/host_contract.h"
#include "reference_host.h"
#include "tests/helpers/test_env.h"
#include "tests/seams/seam_plan.h"
#include "win_test_util.h"

#include <gtest/gtest.h>

namespace {

class ModuleLifetime : public ::testing::Test {
  protected:
    void SetUp() override {
        qvseams::reset();
        ASSERT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "left loaded by an earlier test";
    }
    void TearDown() override {
        while (GetModuleHandleW(path.c_str()) != nullptr)
            FreeLibrary(GetModuleHandleW(path.c_str()));
    }

    HMODULE load() { return LoadLibraryW(path.c_str()); }
    ImportResult call(HMODULE module, ImportSelector selector) {
        const FARPROC symbol = GetProcAddress(module, QUORVANE_ENTRY_NAME);
        if (symbol == nullptr)
            return static_cast<ImportResult>(-1);
        const auto entry = reinterpret_cast<ImportEntryFn>(reinterpret_cast<void*>(symbol));
        return entry(selector, host.stdParms(), 0, 0);
    }

    const std::wstring path = wintest::widen(qvtest::probeModulePath());
    qvhost::ReferenceHost host;
};

TEST_F(ModuleLifetime, ShutdownDestroysOnceAndFreeLibraryThenDoesNothing) {
    HMODULE module = load();
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(qvseams::plan().created, 1);
    EXPECT_EQ(qvseams::plan().destroyed, 0);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(call(module, selShutdown), 100);
        EXPECT_EQ(qvseams::plan().destroyed, 1);
    }
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
    EXPECT_EQ(qvseams::plan().created, 1);
    EXPECT_EQ(qvseams::plan().destroyed, 1);
}

TEST_F(ModuleLifetime, FreeLibraryWithoutShutdownDestroysOnce) {
    HMODULE module = load();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(qvseams::plan().created, 1);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
    EXPECT_EQ(qvseams::plan().destroyed, 1);
}

TEST_F(ModuleLifetime, OnlyTheLastOfNestedLoadsUnloads) {
    HMODULE first = load();
    HMODULE second = load();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(qvseams::plan().created, 1); // a second load attaches nothing
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(qvseams::plan().destroyed, 0);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(qvseams::plan().destroyed, 1);
}

TEST_F(ModuleLifetime, ALoadAfterAnUnloadMakesAFreshModule) {
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        HMODULE module = load();
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(qvseams::plan().created, round);
        if (round == 2) {
            EXPECT_EQ(call(module, selShutdown), 100);
        }
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_EQ(qvseams::plan().destroyed, round);
    }
}

} // namespace
