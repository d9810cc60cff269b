// POSIX side of the operating-system layer (stub; being written).
#include "platform/platform.h"

namespace platform {
int32_t NativeFile::open(const char16_t*, bool) { return -1; }
int32_t NativeFile::seek(int64_t) { return -1; }
int32_t NativeFile::read(void*, uint32_t, uint32_t* delivered) { *delivered = 0; return -1; }
uint64_t NativeFile::size() const { return 0; }
void NativeFile::close() {}
bool NativeFile::isOpen() const { return native >= 0; }
ModuleObject::~ModuleObject() = default;
ModuleObject* createModuleObject(void*) { return nullptr; }
} // namespace platform
