// The module reference as linked into this program: the load hook has made the module object
// before main, so the program itself plays the library's part.
#include "entry/module_ref.h"
#include "platform/platform.h"
#include "tests/seams/seam_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> resource(platform::ModuleObject& module, int32_t id, const char16_t* type) {
    int32_t size = -7;
    const uint8_t* bytes = module.loadResource(id, type, &size);
    std::vector<uint8_t> out;
    if (bytes)
        out.assign(bytes, bytes + size);
    else
        EXPECT_EQ(size, 0);
    module.releaseResource(bytes);
    return out;
}

// One test: the steps run in order on the one module of the process.
TEST(ModuleLifetime, ResourcesThenShutdownOnceThenUnloadDoesNothing) {
    ASSERT_EQ(qvseams::plan().created, 1);
    ASSERT_EQ(qvseams::plan().destroyed, 0);
    platform::ModuleObject* module = currentModule();
    ASSERT_NE(module, nullptr);

    struct Case {
        int32_t id;
        const char16_t* type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {10000, u"TEXT", {0x74, 0x69, 0x66, 0x00, 0x74, 0x69, 0x66, 0x66, 0x00, 0x00}},
        {1000, u"IMPT", {0x00, 0x00, 0x46, 0x46, 0x49, 0x54}},
        {1000, u"TYPE", {0x00, 0x00, 0x54, 0x50, 0x4D, 0x49}},
        {1000, u"TEXT", {}},
        {10000, u"IMPT", {}},
        {1000, u"TYP", {}},
        {1000, u"TYPES", {}},
        {1000, u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id));
        EXPECT_EQ(resource(*module, c.id, c.type), c.bytes);
    }

    shutdownModule();
    EXPECT_EQ(qvseams::plan().destroyed, 1);
    EXPECT_EQ(currentModule(), nullptr);
    shutdownModule();
    unloadModule();
    EXPECT_EQ(qvseams::plan().destroyed, 1);
    EXPECT_EQ(qvseams::plan().created, 1);
}

} // namespace
