// What the two directory readers (the standard one and the extended build's) do by the same
// rule: exact reads, the file-size check before sizing by a count from the file, the refusal
// record, the 16-bit wrap, row bytes, and the guard of the block being written.
#pragma once

#include "contract/host_contract.h"
#include "tiff/directory_reader.h"
#include "tiff/refusal_reason.h"

#include <cstdint>

namespace tiff {

// True when count bytes were read at the file's position. File is FileObject: a template, so
// that the folders that see tiff's headers need not see fileio's.
template <class File>
bool readExact(File& file, void* buffer, uint32_t count) {
    uint32_t delivered = 0;
    return file.read(buffer, count, &delivered) >= 0 && delivered == count;
}

// False when `bytes` from `at` cannot all be in a file of `size` bytes: checked before anything
// is sized by a count from the file, so that a count cannot make a reader ask for more memory
// than the file could fill.
inline bool fileHolds(uint64_t size, uint64_t at, uint64_t bytes) {
    return at <= size && bytes <= size - at;
}

// Records a refusal in the report, when one is asked for, and returns the kind's code. Entry is
// either reader's entry (tag, type, count); count, value and other are kept as their low 32 bits.
template <class Entry>
ImportResult refuseWith(DirectoryReport* report, uint64_t fileSize, RefusalKind kind,
                        const Entry* e, uint64_t value, uint64_t other) {
    if (report) {
        RefusalReason& r = report->refusal;
        r = RefusalReason{};
        r.kind = kind;
        if (e) {
            r.tag = e->tag;
            r.type = e->type;
            r.count = static_cast<uint32_t>(e->count);
        }
        r.value = static_cast<uint32_t>(value);
        r.other = static_cast<uint32_t>(other);
        r.size = fileSize;
    }
    return resultOf(kind);
}

// The one place where the 16-bit data model wraps a file value.
inline int16_t low16(uint64_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

// Bytes of one row: every sample's bits, rounded up to whole bytes.
inline int64_t rowBytesOf(int64_t bitsPerSample, int64_t samples, int64_t width) {
    return (bitsPerSample * samples * width + 7) >> 3;
}

// Gives a host block back unless ownership was passed on.
class HandleGuard {
  public:
    explicit HandleGuard(const void* callbacks) : callbacks(callbacks) {}
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    ~HandleGuard() { reset(nullptr); }

    MemoryHandle get() const { return handle; }
    void reset(MemoryHandle next) {
        // The host's answer to a dispose changes nothing we could do.
        if (handle)
            (void)HostMemoryCallbacks::DisposeHandle::get(callbacks)(handle);
        handle = next;
    }
    MemoryHandle handOver() {
        MemoryHandle h = handle;
        handle = nullptr;
        return h;
    }

  private:
    const void* callbacks;
    MemoryHandle handle = nullptr;
};

} // namespace tiff
