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

// Shutdown selector: empties moduleRef, then drops its reference; the last reference destroys
// the object. A second call finds moduleRef empty and does nothing.
void shutdownModule();
// Startup selector: makes the module object again when moduleRef is empty (after a Shutdown, or
// when the attach could not make one), for the library instance the attach was given; a
// module object already held is kept. A library that stays loaded between a host's unload and
// its next load (the Windows DLL pins itself) thus starts each load with its module object.
void startModule();
// Library unload: drops the reference moduleRef still holds, without clearing it. After a
// Shutdown moduleRef is empty and this does nothing.
void unloadModule();
