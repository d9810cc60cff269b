#include "entry/module_ref.h"

#include "support/test_seams.h"

#include <new>

static_assert(sizeof(std::atomic<int32_t>) == 4, "the count is a plain 32-bit word");

namespace {

ModuleRef moduleRef;
// The library instance the attach hook was given, for a module object made again at Startup.
void* libraryInstance = nullptr;

// A reference for a new object: a count of 1 for a real object, no count for none. If the count
// cannot be had the object is given up, leaving the reference empty.
ModuleRef makeModuleRef(platform::ModuleObject* object) {
    ModuleRef ref;
    if (object == nullptr)
        return ref;
    ref.count = new (std::nothrow) std::atomic<int32_t>(1);
    if (ref.count == nullptr) {
        delete object;
        return ref;
    }
    ref.object = object;
    return ref;
}

// Drops one reference; whoever drops the last destroys the object and frees the count.
void dropReference(std::atomic<int32_t>* count, platform::ModuleObject* object) {
    if (count == nullptr)
        return;
    if (count->fetch_sub(1, std::memory_order_acq_rel) - 1 != 0)
        return;
    if (object != nullptr) {
        delete object;
        seams::moduleEvent(false);
    }
    delete count;
}

} // namespace

platform::ModuleObject* currentModule() { return moduleRef.object; }

void shutdownModule() {
    // moduleRef is empty before the count is dropped, so a second Shutdown does nothing.
    platform::ModuleObject* object = moduleRef.object;
    moduleRef.object = nullptr;
    std::atomic<int32_t>* count = moduleRef.count;
    moduleRef.count = nullptr;
    dropReference(count, object);
}

void unloadModule() { dropReference(moduleRef.count, moduleRef.object); }

void startModule() {
    if (moduleRef.count != nullptr)
        return;
    moduleRef = makeModuleRef(platform::createModuleObject(libraryInstance));
    if (moduleRef.object != nullptr)
        seams::moduleEvent(true);
}

namespace platform {

void onLibraryAttached(void* instance) {
    libraryInstance = instance;
    moduleRef = makeModuleRef(createModuleObject(instance));
    if (moduleRef.object != nullptr)
        seams::moduleEvent(true);
}

void onLibraryUnloading() { unloadModule(); }

} // namespace platform
