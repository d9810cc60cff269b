#include "entry/import_entry.h"
#include "platform/platform.h"

#if defined(_WIN32)
#define QUORVANE_EXPORT extern "C" __declspec(dllexport)
#else
#define QUORVANE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace platform {
void onLibraryAttached(void*) {}
void onLibraryUnloading() {}
} // namespace platform

QUORVANE_EXPORT ImportResult xImportEntry(ImportSelector, void*, intptr_t, intptr_t) {
    return resultUnsupportedSelector;
}
