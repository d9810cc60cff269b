// The shipped DLL loaded with LoadLibraryW and driven through its export: the resources reach
// the format descriptor, and files open by UTF-16 paths that Windows alone can spell.
#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/helpers/test_env.h"
#include "win_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qvhost;

namespace {

// Each test gets a freshly loaded copy of the shipped DLL and a host that gathers problems. SetUp
// loads the module, a test body drives its entry through a driver tied to that host, and TearDown
// unloads before asking the host for problems, so anything reported during the unload counts too.
class DllAbi : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(module.load(qvtest::modulePath())) << module.error(); }
    void TearDown() override {
        module.unload();
        EXPECT_EQ(host.problems(), std::vector<std::string>{});
    }

    PluginModule module;
    ReferenceHost host;
    // The entry exists only after the load. Tests keep the driver as a local, so it is gone before
    // TearDown unloads the code it calls.
    PluginDriver driver() { return PluginDriver(module.entry(), host); }
};

TEST_F(DllAbi, FormatDescriptorCarriesTheExtensionListFromTheDllsResources) {
    PluginDriver plugin = driver();
    FormatDescriptor descriptor;
    ASSERT_EQ(plugin.formatDescriptor(0, descriptor), resultOk);
    EXPECT_EQ(descriptor.fileType, 0x54494646u);
    EXPECT_EQ(descriptor.formatFlags, 0x6010u);
    EXPECT_EQ(descriptor.extensionList,
              (std::vector<uint8_t>{0x74, 0x69, 0x66, 0x00, 0x74, 0x69, 0x66, 0x66, 0x00, 0x00}));
    EXPECT_EQ(descriptor.shortName, "TIFF");
}

TEST_F(DllAbi, OpensAndImportsFilesWhoseNamesNeedUtf16) {
    PluginDriver plugin = driver();
    const std::vector<uint8_t> tiff = wintest::readFile(QUORVANE_SAMPLE_TIFF);
    ASSERT_FALSE(tiff.empty());
    wintest::ScratchDir dir;
    // U+1D11E does not fit in 16 bits: UTF-16 spells it as the surrogate pair D834 DD1E.
    const std::wstring names[] = {L"sample.tif", L"\u00e9t\u00e9-\u20ac.tif",
                                  L"\u753b\u50cf-\U0001D11E.tiff"};
    CachedFrame reference;
    for (const std::wstring& name : names) {
        const std::string path = wintest::narrow(dir.file(name));
        SCOPED_TRACE(path);
        ASSERT_TRUE(wintest::writeFile(dir.file(name), tiff));
        for (int32_t openMode : {0, 1}) {
            SCOPED_TRACE(openMode);
            FileSlots slots;
            ASSERT_EQ(plugin.open(path, slots, openMode), resultOk);
            FileInfo info;
            EXPECT_EQ(plugin.fileInfo(slots, info), resultOk);
            CachedFrame frame;
            ASSERT_EQ(plugin.importFrame(slots, frame), resultOk);
            EXPECT_EQ(frame.width, info.width);
            EXPECT_EQ(frame.height, info.height);
            // The first import sets the reference; with three names in two open modes, the other
            // five must match it.
            if (reference.bgra.empty())
                reference = frame;
            EXPECT_EQ(frame.bgra, reference.bgra); // the same bytes under every name
            EXPECT_EQ(plugin.release(slots), resultOk);
        }
    }
}

TEST_F(DllAbi, PathsThatDoNotExistAnswerOpenFailedAndLeaveTheSlots) {
    PluginDriver plugin = driver();
    wintest::ScratchDir dir;
    // Three missing files, one of them in a missing folder, and lastly a directory that does
    // exist.
    const std::string cases[] = {
        wintest::narrow(dir.file(L"absent.tif")),
        wintest::narrow(dir.file(L"absent-\U0001D11E.tif")),
        wintest::narrow(dir.file(L"no-folder\\absent.tif")),
        wintest::narrow(dir.path()),
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        FileSlots slots;
        // Set beforehand, so the check below shows that a failed open stored no other value.
        slots.fileRef = fileRefClosed;
        EXPECT_EQ(plugin.open(path, slots), resultOpenFailed);
        EXPECT_EQ(slots.fileRef, fileRefClosed);
        EXPECT_EQ(slots.privateData, nullptr);
    }
}

} // namespace
