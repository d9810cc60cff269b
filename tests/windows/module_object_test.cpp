// The Win32 module object over the resource API, on the resources linked into this program:
// what it must not find although the system's lookup would.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(Win32ModuleObject, FindsOnlyExactTypesAndIdentifiers) {
    struct Case {
        const char* label;
        int32_t id;
        const char16_t* type;
        int32_t size; // 0: not found
    };
    const Case cases[] = {
        {"extension list", 10000, u"TEXT", 10},
        {"file type", 1000, u"IMPT", 6},
        {"plug-in kind", 1000, u"TYPE", 6},
        // The system compares type names without case.
        {"lower-case type", 10000, u"text", 0},
        {"mixed-case type", 1000, u"Impt", 0},
        // 66536 and 75536 would reach 1000 and 10000 if cut to 16 bits.
        {"identifier above 16 bits", 66536, u"IMPT", 0},
        {"identifier above 16 bits, list", 75536, u"TEXT", 0},
        {"zero identifier", 0, u"TEXT", 0},
        {"negative identifier", -1, u"TEXT", 0},
        {"null type", 10000, nullptr, 0},
        {"numeric resource type", 10000, u"#10", 0},
    };
    std::unique_ptr<platform::ModuleObject> module(platform::createModuleObject(nullptr));
    ASSERT_NE(module, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int32_t size = -7;
        const uint8_t* bytes = module->loadResource(c.id, c.type, &size);
        EXPECT_EQ(bytes != nullptr, c.size != 0);
        EXPECT_EQ(size, c.size);
        if (bytes)
            module->releaseResource(bytes);
    }
}

} // namespace
