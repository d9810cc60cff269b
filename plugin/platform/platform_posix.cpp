// POSIX side of the operating-system layer: files over file descriptors, UTF-16 paths as UTF-8,
// the load and unload hooks, and the module object that serves the compiled-in resources.
#include "platform/platform.h"

#include "platform/utf.h"
#include "resources/resource_table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "files are positioned with 64-bit offsets");
static_assert(sizeof(int) <= sizeof(intptr_t));

namespace platform {
namespace {

// The OS refuses longer paths, so the UTF-8 form (with its terminator) fits a fixed buffer.
constexpr std::size_t utf8PathCapacity = PATH_MAX;

// Converts a zero-terminated UTF-16 path to zero-terminated UTF-8 in out[0, capacity). An
// unpaired U+DC80 to U+DCFF becomes the byte 0x80 to 0xFF (a name that is not UTF-8, as the
// host carries it). False for an empty path, any other unpaired surrogate, or a path whose
// UTF-8 form does not fit.
bool utf16PathToUtf8(const char16_t* path, char* out, std::size_t capacity) {
    if (path == nullptr || path[0] == 0)
        return false;
    std::size_t used = 0;
    for (std::size_t i = 0; path[i] != 0; ++i) {
        char32_t cp = path[i];
        unsigned char bytes[4];
        std::size_t n = 0;
        if (utf::isHighSurrogate(cp)) {
            if (!utf::isLowSurrogate(path[i + 1]))
                return false;
            cp = utf::combineSurrogates(cp, path[i + 1]);
            ++i;
            n = utf::encodeUtf8(cp, bytes);
        } else if (utf::isLowSurrogate(cp)) {
            if (cp < 0xDC80 || cp > 0xDCFF)
                return false;
            bytes[0] = static_cast<unsigned char>(cp - 0xDC00);
            n = 1;
        } else {
            n = utf::encodeUtf8(cp, bytes);
        }
        if (n >= capacity - used)
            return false; // keep room for the terminator
        for (std::size_t k = 0; k < n; ++k)
            out[used++] = static_cast<char>(bytes[k]);
    }
    out[used] = 0;
    return true;
}

#if defined(QUORVANE_TEST_SEAMS)
OpenObserver openObserver = nullptr;
#endif

bool sameType(const char16_t* a, const char16_t* b) {
    if (a == nullptr || b == nullptr)
        return false;
    for (; *a != 0 || *b != 0; ++a, ++b) {
        if (*a != *b)
            return false;
    }
    return true;
}

// Resources are compiled into the library, so the module object needs nothing of the file.
class PosixModule final : public ModuleObject {
  public:
    const uint8_t* loadResource(int32_t id, const char16_t* type, int32_t* size) override {
        for (int i = 0; i < resourceTableSize; ++i) {
            const ResourceEntry& entry = resourceTable[i];
            if (entry.id == id && sameType(entry.type, type)) {
                if (size != nullptr)
                    *size = entry.size;
                return entry.bytes;
            }
        }
        if (size != nullptr)
            *size = 0;
        return nullptr;
    }
    void releaseResource(const uint8_t*) override {} // static data: nothing to give back
};

} // namespace

#if defined(QUORVANE_TEST_SEAMS)
void setOpenObserver(OpenObserver observer) { openObserver = observer; }
#endif

int32_t NativeFile::open(const char16_t* path, bool exclusive) {
    // POSIX has no mandatory share modes; both pairs open read-only, which is all we need.
    (void)exclusive;
    close();
    char utf8[utf8PathCapacity];
    if (!utf16PathToUtf8(path, utf8, sizeof utf8))
        return -1;
#if defined(QUORVANE_TEST_SEAMS)
    if (openObserver != nullptr)
        openObserver(utf8);
#endif
    int fd;
    do {
        // Non-blocking: opening a FIFO without a writer (or some devices) would wait forever.
        // No controlling terminal either.
        fd = ::open(utf8, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // Only regular files, judged before a byte is read: a FIFO, a socket or a device may block
    // a read, never end, or claim no size; a directory holds no image. A regular file's reads
    // never block, so the descriptor goes back to plain reads.
    struct stat info;
    const int flags = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    native = fd;
    return 0;
}

int32_t NativeFile::seek(int64_t offset) {
    if (!isOpen() || offset < 0)
        return -1;
    return ::lseek(static_cast<int>(native), static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int32_t NativeFile::read(void* buffer, uint32_t count, uint32_t* delivered) {
    *delivered = 0;
    if (!isOpen())
        return -1;
    auto* out = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(static_cast<int>(native), out + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // end of file or an error: report what arrived
        done += static_cast<uint32_t>(got);
    }
    *delivered = done;
    return done == count ? 0 : -1;
}

int32_t NativeFile::readAt(int64_t offset, void* buffer, uint32_t count,
                           uint32_t* delivered) const {
    *delivered = 0;
    if (!isOpen() || offset < 0)
        return -1;
    auto* out = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(static_cast<int>(native), out + done, count - done,
                                    static_cast<off_t>(offset + int64_t{done}));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // end of file or an error: report what arrived
        done += static_cast<uint32_t>(got);
    }
    *delivered = done;
    return done == count ? 0 : -1;
}

uint64_t NativeFile::size() const {
    struct stat info;
    if (!isOpen() || ::fstat(static_cast<int>(native), &info) != 0 || info.st_size < 0)
        return 0;
    return static_cast<uint64_t>(info.st_size);
}

void NativeFile::close() {
    if (!isOpen())
        return;
    // The descriptor is gone even when close reports EINTR; retrying could close another.
    ::close(static_cast<int>(native));
    native = -1;
}

bool NativeFile::isOpen() const { return native >= 0; }

ModuleObject::~ModuleObject() = default;

bool environmentText(const char* name, char* buffer, uint32_t capacity) {
    if (capacity == 0)
        return false;
    buffer[0] = 0;
    const char* value = std::getenv(name);
    if (value == nullptr)
        return false;
    const std::size_t length = std::strlen(value);
    if (length >= capacity)
        return false;
    std::memcpy(buffer, value, length + 1);
    return true;
}

int32_t usableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int32_t(std::min<long>(online, INT32_MAX)) : 1;
}

ModuleObject* createModuleObject(void*) { return new (std::nothrow) PosixModule; }

const void* findProgramSymbol(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }

namespace {

// The library's own load address, found from a function inside it.
void* ownInstance() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ownInstance), &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

__attribute__((constructor)) void libraryLoaded() { onLibraryAttached(ownInstance()); }
__attribute__((destructor)) void libraryUnloading() { onLibraryUnloading(); }

} // namespace
} // namespace platform
