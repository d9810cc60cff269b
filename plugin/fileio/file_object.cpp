/*
 * Passes each file operation to one platform::NativeFile, and for all but close asks the test
 * seams about it. A step the seam fails returns its failure, reading at most a short piece of the
 * file. seek and read share the file's position, so they must be called in that order by one user
 * at a time; readAt carries its own offset instead.
 */
#include "fileio/file_object.h"

#include "support/test_seams.h"

#include <new>

int32_t FileObject::open(const char16_t* path, int32_t accessValue, int32_t shareValue,
                         int32_t dispositionValue, int32_t attributesValue, bool flag) {
    if (seams::shouldFail(seamFileOpen, seamOpenArg(accessValue, shareValue, dispositionValue,
                                                    attributesValue, flag))) {
        // Opening replaces the file held before, so a failure from the seam must drop it too, or
        // later reads would still reach it.
        file.close();
        return -1;
    }
    // Both values must be 3; a pair such as 3 and 1 opens without exclusive sharing.
    const bool exclusive = accessValue == accessExclusive && shareValue == accessExclusive;
    return file.open(path, exclusive);
}

int32_t FileObject::seek(int64_t offset, int32_t origin) {
    if (origin != seekFromStart || offset < 0)
        return -1;
    if (seams::shouldFail(seamFileSeek, static_cast<uint64_t>(offset)))
        return -1;
    return file.seek(offset);
}

int32_t FileObject::read(void* buffer, uint32_t count, uint32_t* delivered) {
    int64_t shortCount = -1;
    // With count 100 and shortCount 40, up to 40 bytes arrive and are reported, yet the result is
    // -1; 0, or 100 and above, delivers nothing.
    if (seams::shouldFail(seamFileRead, count, &shortCount)) {
        *delivered = 0;
        if (shortCount > 0 && shortCount < int64_t{count}) {
            (void)file.read(buffer, static_cast<uint32_t>(shortCount), delivered);
        }
        return -1;
    }
    return file.read(buffer, count, delivered);
}

int32_t FileObject::readAt(int64_t offset, void* buffer, uint32_t count, uint32_t* delivered,
                           ReadStarted started, void* context) const {
    *delivered = 0;
    if (offset < 0)
        return -1;
    // To the seam a positional read is the seek and the read it replaces, so a fault plan
    // strikes the same strip whichever way it is read.
    if (seams::shouldFail(seamFileSeek, static_cast<uint64_t>(offset)))
        return -1;
    int64_t shortCount = -1;
    if (seams::shouldFail(seamFileRead, count, &shortCount)) {
        if (shortCount > 0 && shortCount < int64_t{count})
            (void)file.readAt(offset, buffer, static_cast<uint32_t>(shortCount), delivered);
        return -1;
    }
    // The failing returns above skip this call, so a thread waiting for it must also watch the
    // result.
    if (started)
        started(context);
    return file.readAt(offset, buffer, count, delivered);
}

uint64_t FileObject::fileSize() const {
    const uint64_t size = file.size();
    int64_t reported = -1;
    // A closed object never asks the seam, and a negative answer keeps the real size.
    if (file.isOpen() && seams::shouldFail(seamFileSize, size, &reported) && reported >= 0)
        return static_cast<uint64_t>(reported);
    return size;
}

void FileObject::close() { file.close(); }

FileObject* createFileObject() {
    if (seams::shouldFail(seamFileCreate, 0))
        return nullptr;
    return new (std::nothrow) FileObject;
}

void destroyFileObject(FileObject* file) { delete file; }
