// The process-wide module reference: a separately allocated 32-bit count and the module object.
// Empty (both null) before attach and after Shutdown.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>

struct ModuleRef {
    std::atomic<int32_t>* count = nullptr;
    platform::ModuleObject* object = nullptr;
};

// The module object while moduleRef holds one, else null.
platform::ModuleObject* currentModule();
