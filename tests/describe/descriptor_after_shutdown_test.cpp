// After Shutdown the module object is gone: the descriptor still answers, without the extension
// list. Its own program, because Shutdown is for the life of the loaded module.
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(DescriptorAfterShutdown, ExtensionListCountsAsMissingAndTheRestIsWritten) {
    qvhost::ReferenceHost host;
    qvhost::PluginModule module;
    ASSERT_TRUE(module.load(qvtest::modulePath())) << module.error();
    const auto call = [&](ImportSelector selector, intptr_t p1, void* p2) {
        return module.entry()(selector, host.stdParms(), p1, reinterpret_cast<intptr_t>(p2));
    };

    std::vector<uint8_t> before(0x200, 0xEE);
    ASSERT_EQ(call(selFormatDescriptor, 0, before.data()), resultOk);
    const uint8_t list[] = {0x74, 0x69, 0x66, 0x00, 0x74, 0x69, 0x66, 0x66, 0x00, 0x00};
    ASSERT_EQ(std::memcmp(before.data() + 0x12C, list, sizeof list), 0);

    ASSERT_EQ(call(selShutdown, 0, nullptr), 100);
    std::vector<uint8_t> expected = before;
    std::memset(expected.data() + 0x12C, 0xEE, sizeof list);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> after(0x200, 0xEE);
        EXPECT_EQ(call(selFormatDescriptor, 0, after.data()), resultOk);
        EXPECT_EQ(after, expected);
    }
}

} // namespace
