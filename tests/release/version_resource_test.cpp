// The POSIX module's version resource carries the version the build was configured with.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(VersionResource, HoldsTheProjectVersionWithoutTerminator) {
    std::unique_ptr<platform::ModuleObject> module(platform::createModuleObject(nullptr));
    ASSERT_NE(module, nullptr);
    int32_t size = -1;
    const uint8_t* bytes = module->loadResource(1, u"VERS", &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)),
              QUORVANE_VERSION);
    module->releaseResource(bytes);
}

} // namespace
