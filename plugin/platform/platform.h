// The operating-system layer: the only code that knows POSIX from Win32. Its types are OS-free;
// exactly one of platform_posix.cpp and platform_win32.cpp is compiled.
#pragma once

#include <cstdint>

// Marks the one function the module exports. Everything else stays hidden (the build compiles
// with hidden visibility, and on Linux a version script keeps only xImportEntry global).
#if defined(_WIN32)
#define QUORVANE_EXPORT extern "C" __declspec(dllexport)
#else
#define QUORVANE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace platform {

// An open file, read-only. Statuses are negative for failure.
class NativeFile {
  public:
    NativeFile() = default;
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;
    ~NativeFile() { close(); }

    // path: zero-terminated UTF-16. Both share modes open for reading only: nothing is written.
    // exclusive selects the stricter sharing of the host's second access/share value pair.
    // An empty path fails, and so does anything but a regular file (a FIFO, a pipe, a device,
    // a directory), without blocking and before a byte is read. Names need not be well-formed
    // UTF-16: on Windows the units go to the system as given (file names there may hold
    // unpaired surrogates); on POSIX an unpaired U+DC80 to U+DCFF stands for the byte 0x80 to
    // 0xFF of a name that is not UTF-8, and any other unpaired surrogate fails.
    int32_t open(const char16_t* path, bool exclusive);
    int32_t seek(int64_t offset); // from the start of the file; a negative offset fails
    // Reads up to count bytes at the current position; delivered receives what was read. Fails
    // (negative) when fewer than count bytes could be read.
    int32_t read(void* buffer, uint32_t count, uint32_t* delivered);
    // Reads up to count bytes at offset, whatever the position seek() set, so that several
    // threads may read one file at once; fails as read() does. (On Windows the system still
    // moves the position: positional reads and seek() with read() are not used at once.)
    int32_t readAt(int64_t offset, void* buffer, uint32_t count, uint32_t* delivered) const;
    uint64_t size() const; // 0 when the file is not open
    void close();
    bool isOpen() const;

  private:
    intptr_t native = -1; // fd or HANDLE value
};

// The module's handle on its own library file.
class ModuleObject {
  public:
    ModuleObject() = default;
    ModuleObject(const ModuleObject&) = delete;
    ModuleObject& operator=(const ModuleObject&) = delete;
    virtual ~ModuleObject();
    // A resource of the library by type ("TEXT", "IMPT", "TYPE") and identifier; null when
    // there is none. *size receives its byte count. Give it back with releaseResource.
    virtual const uint8_t* loadResource(int32_t id, const char16_t* type, int32_t* size) = 0;
    virtual void releaseResource(const uint8_t* resource) = 0;
};

// The address of a symbol that the program which loaded the library exports (the test seams'
// table), or null when it has none.
const void* findProgramSymbol(const char* name);

// The value of the environment variable name as 8-bit text in buffer[0, capacity), zero-ended.
// False when it is unset or does not fit (buffer is then empty).
bool environmentText(const char* name, char* buffer, uint32_t capacity);

// The processors this process may run on (its affinity mask), at least 1.
int32_t usableProcessors();

#if defined(QUORVANE_TEST_SEAMS)
// Test builds only: sees the name handed to the system's open call (CreateFileW's first
// argument on Windows, open()'s on POSIX) just before the call. Null: none.
#if defined(_WIN32)
using NativeNameChar = wchar_t;
#else
using NativeNameChar = char;
#endif
using OpenObserver = void (*)(const NativeNameChar* name);
void setOpenObserver(OpenObserver observer);
#endif

// Makes the module object for the library instance (null when it cannot).
ModuleObject* createModuleObject(void* instance);

// Called by the OS layer; defined by the entry layer. attach runs when the library is attached
// to a process, before any call of the entry point; unload after the last.
void onLibraryAttached(void* instance);
void onLibraryUnloading();

} // namespace platform
