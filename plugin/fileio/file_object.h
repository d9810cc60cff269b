// FileObject: the open TIFF file. Read-only: open by UTF-16 path, absolute seek, read, read at
// an offset, size, close. Statuses are i32, negative for failure; failures raise nothing.
#pragma once

#include "platform/platform.h"

#include <cstdint>

class FileObject {
  public:
    // The values open and seek take. The open selector passes one of two access/share pairs
    // (accessExclusive or accessShared for both), then dispositionOpenExisting and
    // attributesNormal; seekFromStart is the only origin.
    static constexpr int32_t accessExclusive = 3;
    static constexpr int32_t accessShared = 1;
    static constexpr int32_t dispositionOpenExisting = 8;
    static constexpr int32_t attributesNormal = 1;
    static constexpr int32_t seekFromStart = 0;

    // accessValue/shareValue: both open for reading, accessExclusive (as both) with exclusive
    // sharing where the OS has it. dispositionValue, attributesValue and the
    // flag are carried for the host contract. Opening an open object closes it first.
    int32_t open(const char16_t* path, int32_t accessValue, int32_t shareValue,
                 int32_t dispositionValue, int32_t attributesValue, bool flag);
    // seekFromStart is the only origin; a negative offset fails. A seek past
    // the end may succeed; the read after it fails.
    int32_t seek(int64_t offset, int32_t origin);
    // Reads count bytes at the current position and moves past what was delivered. A read that
    // cannot deliver all of count fails and still reports *delivered.
    int32_t read(void* buffer, uint32_t count, uint32_t* delivered);
    // Reads count bytes at offset (a negative one fails) whatever the position seek() set, so
    // that decode helpers may read strips at once; fails and reports as read() does. The seam
    // sees a seek to offset and a read of count. started (when given) is called with context
    // once the read is bound to go to the system, after the seam and before the system reads:
    // threads that start their reads in an order may let the next one start from there.
    using ReadStarted = void (*)(void* context);
    int32_t readAt(int64_t offset, void* buffer, uint32_t count, uint32_t* delivered,
                   ReadStarted started = nullptr, void* context = nullptr) const;
    uint64_t fileSize() const; // 0 when not open
    void close();

  private:
    platform::NativeFile file;
};

// A closed FileObject on the heap, or null when memory runs out.
FileObject* createFileObject();
// Ends the object and frees its memory; only after close(). Null does nothing.
void destroyFileObject(FileObject* file);
