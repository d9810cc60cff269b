#include "fileio/file_object.h"

int32_t FileObject::open(const char16_t*, int32_t, int32_t, int32_t, int32_t, bool) { return -1; }
int32_t FileObject::seek(int64_t, int32_t) { return -1; }
int32_t FileObject::read(void*, uint32_t, uint32_t* delivered) { *delivered = 0; return -1; }
uint64_t FileObject::fileSize() const { return 0; }
void FileObject::close() {}
FileObject* createFileObject() { return nullptr; }
void destroyFileObject(FileObject*) {}
