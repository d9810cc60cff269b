// Win32 side of the operating-system layer: files over file handles on the UTF-16 path as given,
// the attach and unload hooks, and the module object that reads the library's own resources.
#include "platform/platform.h"
#include "platform/utf.h"

#include <cstdint>
#include <new>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The linker's symbol for the start of the image this code is linked into.
extern "C" IMAGE_DOS_HEADER __ImageBase;

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 paths go to the W functions as is");
static_assert(sizeof(HANDLE) == sizeof(intptr_t), "a handle is kept in NativeFile::native");

namespace platform {
namespace {

// NTFS names are UTF-16 units that need not pair up: the path goes to CreateFileW as given, so
// every name the system holds can be opened. Only an empty one fails here.
bool isOpenablePath(const char16_t* path) { return path != nullptr && path[0] != 0; }

#if defined(QUORVANE_TEST_SEAMS)
OpenObserver openObserver = nullptr;
#endif

HMODULE ownImage() { return reinterpret_cast<HMODULE>(&__ImageBase); }

HANDLE toHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Resources live in the DLL's resource section; a loaded module's resources need no freeing.
class Win32Module final : public ModuleObject {
  public:
    explicit Win32Module(HMODULE module) : module(module) {}

    const uint8_t* loadResource(int32_t id, const char16_t* type, int32_t* size) override {
        if (size != nullptr)
            *size = 0;
        // Identifiers are 16-bit: a larger one would be cut to another resource's. The system
        // compares type names without case; the stored names are upper case, so refusing lower
        // case keeps the match exact, as on POSIX.
        if (id <= 0 || id > 0xFFFF || type == nullptr || type[0] == 0)
            return nullptr;
        for (const char16_t* c = type; *c != 0; ++c) {
            if (*c >= u'a' && *c <= u'z')
                return nullptr;
        }
        HRSRC info =
            FindResourceW(module, MAKEINTRESOURCEW(id), reinterpret_cast<const wchar_t*>(type));
        if (info == nullptr)
            return nullptr;
        const DWORD bytes = SizeofResource(module, info);
        HGLOBAL loaded = LoadResource(module, info);
        if (loaded == nullptr || bytes > INT32_MAX)
            return nullptr;
        const void* data = LockResource(loaded);
        if (data == nullptr)
            return nullptr;
        if (size != nullptr)
            *size = static_cast<int32_t>(bytes);
        return static_cast<const uint8_t*>(data);
    }

    void releaseResource(const uint8_t*) override {} // mapped with the module; nothing to give back

  private:
    HMODULE module;
};

} // namespace

#if defined(QUORVANE_TEST_SEAMS)
void setOpenObserver(OpenObserver observer) { openObserver = observer; }
#endif

int32_t NativeFile::open(const char16_t* path, bool exclusive) {
    close();
    if (!isOpenablePath(path))
        return -1;
    // Read access only: nothing is ever written. Shared mode lets other programs go on writing,
    // renaming or deleting the file while we hold it (the host keeps files open for a long
    // time); exclusive mode still lets them read, but refuses writers, both ours-first and
    // theirs-first.
    const DWORD share =
        exclusive ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // A named pipe's server learns no more of us than who we are.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
#if defined(QUORVANE_TEST_SEAMS)
    if (openObserver != nullptr)
        openObserver(reinterpret_cast<const wchar_t*>(path));
#endif
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_READ, share,
                                nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1; // directories fail here too
    // Only files on a disk, judged before a byte is read: a pipe, a console or another device
    // may block a read or never end.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        CloseHandle(handle);
        return -1;
    }
    native = reinterpret_cast<intptr_t>(handle);
    return 0;
}

int32_t NativeFile::seek(int64_t offset) {
    if (!isOpen() || offset < 0)
        return -1;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    return SetFilePointerEx(toHandle(native), distance, nullptr, FILE_BEGIN) ? 0 : -1;
}

int32_t NativeFile::read(void* buffer, uint32_t count, uint32_t* delivered) {
    *delivered = 0;
    if (!isOpen())
        return -1;
    auto* out = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        DWORD got = 0;
        if (!ReadFile(toHandle(native), out + done, count - done, &got, nullptr) || got == 0)
            break; // end of file or an error: report what arrived
        done += got;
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
        // The offset travels with the call, so no thread's read depends on another's seek.
        OVERLAPPED at{};
        const uint64_t from = static_cast<uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD got = 0;
        if (!ReadFile(toHandle(native), out + done, count - done, &got, &at) || got == 0)
            break; // end of file or an error: report what arrived
        done += got;
    }
    *delivered = done;
    return done == count ? 0 : -1;
}

uint64_t NativeFile::size() const {
    LARGE_INTEGER bytes;
    if (!isOpen() || !GetFileSizeEx(toHandle(native), &bytes) || bytes.QuadPart < 0)
        return 0;
    return static_cast<uint64_t>(bytes.QuadPart);
}

void NativeFile::close() {
    if (!isOpen())
        return;
    CloseHandle(toHandle(native));
    native = -1;
}

bool NativeFile::isOpen() const { return toHandle(native) != INVALID_HANDLE_VALUE; }

ModuleObject::~ModuleObject() = default;

const void* findProgramSymbol(const char* name) {
    const FARPROC symbol = ::GetProcAddress(::GetModuleHandleW(nullptr), name);
    return reinterpret_cast<const void*>(symbol);
}

bool environmentText(const char* name, char* buffer, uint32_t capacity) {
    if (capacity == 0)
        return false;
    buffer[0] = 0;
    // The process environment itself, not a C runtime's copy of it: the DLL's runtime may
    // differ from the program's.
    const DWORD length = GetEnvironmentVariableA(name, buffer, capacity);
    if (length == 0 || length >= capacity) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

int32_t usableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        int32_t count = 0;
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? int32_t(info.dwNumberOfProcessors) : 1;
}

ModuleObject* createModuleObject(void* instance) {
    // Without an instance, the image this code is linked into: a null module handle would make
    // the resource calls search the program, not the library.
    HMODULE module = instance != nullptr ? static_cast<HMODULE>(instance) : ownImage();
    return new (std::nothrow) Win32Module(module);
}

namespace {

// Constructed during the library's static initialisation (before DllMain's attach and before
// any call of the entry point); the runtime destroys it when the library is unloaded. Linked
// into a program instead of a DLL (as the unit tests do) there is no DllMain notification, so
// the attach happens here, as the POSIX load hook does it.
struct LibraryHooks {
    LibraryHooks() {
        if (ownImage() == GetModuleHandleW(nullptr))
            onLibraryAttached(ownImage());
    }
    LibraryHooks(const LibraryHooks&) = delete;
    LibraryHooks& operator=(const LibraryHooks&) = delete;
    ~LibraryHooks() { onLibraryUnloading(); }
};
LibraryHooks libraryHooks;

} // namespace
} // namespace platform

// The attach status is not looked at: the library always loads. Thread and detach
// notifications have nothing to do.
//
// The first attach pins the DLL for the life of the process. Its static C and C++ runtime
// starts once per load and gives nothing back at unload (a thread-local-storage index of the
// thread library, the C++ runtime's exception pool): a host that loads and unloads the plug-in
// without end would run out of TLS indexes, whose lack aborts the process. Pinned, the runtime
// starts once; a host's later loads find the DLL as it was, and its Startup makes the module
// object again (entry/module_ref.h). If pinning fails the DLL loads as before.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        HMODULE pinned = nullptr;
        (void)GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_PIN,
                                 reinterpret_cast<LPCWSTR>(&__ImageBase), &pinned);
        platform::onLibraryAttached(instance);
    }
    return TRUE;
}
