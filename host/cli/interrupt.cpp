#include "interrupt.h"

#include "tool_path.h"
#include "windows_api.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qvcli {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

// The temporary files of the writes in progress and the listings of outputs put in place but
// not yet printed, readable from a signal handler: fixed slots, each with a state.
enum SlotState : int { slotFree, slotFilling, slotTemporary, slotListing };
constexpr int slotCount = 1024;
constexpr std::size_t slotPathSize = 4096;
constexpr std::size_t slotLineSize = 8192;
struct Slot {
    std::atomic<int> state{slotFree};
    NativeChar path[slotPathSize];
    char line[slotLineSize];
    std::size_t lineSize;
};
Slot slots[slotCount];

std::atomic<bool> stopRequested{false};
std::atomic<int> filesInFlight{0};
// Whichever comes first decides: the batch's workers all ending (an end at once then has
// nothing to end), or an end at once (the workers then never end: the program does).
enum BatchState : int { batchWorking, batchDone, batchEndingAtOnce };
std::atomic<int> batchState{batchWorking};

bool claimEndAtOnce() {
    int expected = batchWorking;
    return batchState.compare_exchange_strong(expected, batchEndingAtOnce) ||
           expected == batchEndingAtOnce;
}
// An abrupt end waits for the creations and final steps in progress (each takes microseconds)
// and lets no new one start: then every temporary is known, and every output in place has its
// listing waiting.
std::atomic<bool> ending{false};
std::atomic<int> busy{0};

struct BusyScope {
    BusyScope() : allowed((busy.fetch_add(1), !ending.load())) {}
    ~BusyScope() { busy.fetch_sub(1); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    const bool allowed;
};

#ifdef _WIN32
void writeOut(HANDLE stream, const char* text, std::size_t size) {
    DWORD written = 0;
    WriteFile(stream, text, DWORD(size), &written, nullptr);
}
#else
// write(2) only: these run in a signal handler.
void writeOut(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        size -= std::size_t(n);
    }
}
#endif

// Appends n bytes of text to line at used, within size bytes; what does not fit is left out.
void append(char* line, std::size_t size, std::size_t& used, const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n && used < size; ++i)
        line[used++] = text[i];
}

// 1 for a C0 byte or DEL, 2 for a C1 character in UTF-8, else 0 (as terminal_text.h counts).
std::size_t controlLength(const char* s, std::size_t n, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F)
        return 1;
    if (c == 0xC2 && i + 1 < n) {
        const auto next = static_cast<unsigned char>(s[i + 1]);
        return next >= 0x80 && next <= 0x9F ? 2 : 0;
    }
    return 0;
}

// A name as shownName (terminal_text.h) shows it, without allocating: quoted with escapes when
// it holds a control character.
void appendShown(char* line, std::size_t size, std::size_t& used, const char* name, std::size_t n) {
    bool any = false;
    for (std::size_t i = 0; i < n && !any; ++i)
        any = controlLength(name, n, i) != 0;
    if (!any) {
        append(line, size, used, name, n);
        return;
    }
    static const char digits[] = "0123456789abcdef";
    append(line, size, used, "\"", 1);
    for (std::size_t i = 0; i < n; ++i) {
        const char c = name[i];
        const char* named = c == '\x1b' ? "\\e"
                            : c == '\n' ? "\\n"
                            : c == '\t' ? "\\t"
                            : c == '\r' ? "\\r"
                            : c == '\a' ? "\\a"
                            : c == '\b' ? "\\b"
                            : c == '\f' ? "\\f"
                            : c == '\v' ? "\\v"
                            : c == '"'  ? "\\\""
                            : c == '\\' ? "\\\\"
                                        : nullptr;
        const std::size_t control = controlLength(name, n, i);
        if (named) {
            append(line, size, used, named, 2);
            continue;
        }
        if (control == 0) {
            append(line, size, used, &c, 1);
            continue;
        }
        for (std::size_t k = 0; k < control; ++k) {
            const auto b = static_cast<unsigned char>(name[i + k]);
            const char hex[4] = {'\\', 'x', digits[b >> 4], digits[b & 15]};
            append(line, size, used, hex, 4);
        }
        i += control - 1;
    }
    append(line, size, used, "\"", 1);
}

// The first request's answer, at once: the frames in flight may take seconds.
void acknowledge() {
#ifdef _WIN32
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
#else
    const int err = 2;
#endif
    const int files = filesInFlight.load();
    char line[128];
    std::size_t used = 0;
    static const char head[] = "quorvane-host: finishing ";
    append(line, sizeof line, used, head, sizeof head - 1);
    char digits[16];
    std::size_t n = 0;
    for (unsigned v = files > 0 ? unsigned(files) : 0u; n == 0 || v > 0; v /= 10)
        digits[n++] = char('0' + v % 10);
    while (n > 0)
        append(line, sizeof line, used, &digits[--n], 1);
    static const char one[] = " file; Ctrl-C again to stop now\n";
    static const char many[] = " files; Ctrl-C again to stop now\n";
    if (files == 1)
        append(line, sizeof line, used, one, sizeof one - 1);
    else
        append(line, sizeof line, used, many, sizeof many - 1);
    writeOut(err, line, used);
}

// A second request that came after the batch's workers had all ended: nothing is in flight,
// so there is nothing to remove, and the program ends as after the first.
void sayBatchEnded() {
#ifdef _WIN32
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
#else
    const int err = 2;
#endif
    static const char ended[] = "quorvane-host: the batch has ended; nothing to remove\n";
    writeOut(err, ended, sizeof ended - 1);
}

// Removes the temporaries and prints the waiting listings: the end of a second request.
void endAtOnce() {
#ifdef _WIN32
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
#else
    const int out = 1, err = 2;
#endif
    static const char removed[] = "quorvane-host: stopped at once; removed ";
    ending.store(true);
    while (busy.load() > 0) {
    }
    bool any = false;
    for (Slot& s : slots) {
        int expected = slotListing;
        if (s.state.compare_exchange_strong(expected, slotFree)) {
            writeOut(out, s.line, s.lineSize); // the line and its terminator at once
            continue;
        }
        if (expected != slotTemporary)
            continue;
        any = true;
        // One write per line: the workers may be printing meanwhile. A name shown escaped
        // takes at most 4 bytes for each of its bytes.
        char name[slotPathSize * 3 + 1];
        char line[sizeof removed + sizeof name * 4 + 3];
        std::size_t used = sizeof removed - 1;
        std::memcpy(line, removed, used);
#ifdef _WIN32
        DeleteFileW(s.path);
        const int converted =
            WideCharToMultiByte(CP_UTF8, 0, s.path, -1, name, int(sizeof name), nullptr, nullptr);
        const std::size_t n = converted > 1 ? std::size_t(converted - 1) : 0;
#else
        unlink(s.path);
        const std::size_t n = std::strlen(s.path);
        std::memcpy(name, s.path, n);
#endif
        appendShown(line, sizeof line - 1, used, name, n);
        line[used++] = '\n';
        writeOut(err, line, used);
    }
    if (!any) {
        static const char nothing[] =
            "quorvane-host: stopped at once; nothing to remove (no output was being written)\n";
        writeOut(err, nothing, sizeof nothing - 1);
    }
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (!stopRequested.exchange(true)) {
            acknowledge();
            return TRUE;
        }
        if (!claimEndAtOnce()) { // the batch has ended: as the first request
            sayBatchEnded();
            return TRUE;
        }
    }
    // A second request, or the console going away: end now, leaving no temporary behind and
    // the console's code page as it was (ExitProcess runs no atexit function).
    endAtOnce();
    restoreConsole();
    ExitProcess(exitInterrupted);
}
#else
void onSignal(int) {
    if (!stopRequested.exchange(true)) {
        const int saved = errno; // the interrupted code may be about to read it
        acknowledge();
        errno = saved;
        return;
    }
    if (!claimEndAtOnce()) { // the batch has ended: as the first request
        const int saved = errno;
        sayBatchEnded();
        errno = saved;
        return;
    }
    endAtOnce();
    _exit(exitInterrupted);
}

// The umask, read once before any thread runs: reading it means setting it.
const mode_t startUmask = [] {
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}();
#endif

int registerPath(const fs::path& path) {
    const auto& native = path.native();
    if (native.size() >= slotPathSize)
        return -1;
    for (int i = 0; i < slotCount; ++i) {
        int expected = slotFree;
        if (!slots[i].state.compare_exchange_strong(expected, slotFilling))
            continue;
        std::memcpy(slots[i].path, native.c_str(), (native.size() + 1) * sizeof(NativeChar));
        slots[i].state.store(slotTemporary, std::memory_order_release);
        return i;
    }
    return -1; // more writes at once than slots: such a file is removed by its owner only
}

void unregister(int slot) {
    if (slot >= 0)
        slots[slot].state.store(slotFree, std::memory_order_release);
}

// 64 bits from the system's random source, as 16 hex digits: no other user can guess the name.
std::string randomSuffix() {
    static thread_local std::random_device source;
    uint64_t value = (uint64_t(source()) << 32) ^ source();
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (char& c : text) {
        c = digits[value & 15];
        value >>= 4;
    }
    return text;
}

#ifndef _WIN32
std::string systemMessage(int code) { return std::generic_category().message(code); }
#endif

} // namespace

void installInterruptHandlers() {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Past the file-size limit a write fails (EFBIG) and that output is refused.
    signal(SIGXFSZ, SIG_IGN);
#endif
}

bool interruptRequested() { return stopRequested.load(); }

FileInFlight::FileInFlight() { filesInFlight.fetch_add(1); }
FileInFlight::~FileInFlight() { filesInFlight.fetch_sub(1); }

void WorkerGate::arrive() {
    std::unique_lock<std::mutex> hold(lock);
    if (++came == workers) {
        int expected = batchWorking;
        if (batchState.compare_exchange_strong(expected, batchDone))
            allCame.notify_all();
    }
    // An end at once that came first ends the program while the workers wait here.
    allCame.wait(hold, [] { return batchState.load() == batchDone; });
}

#ifdef _WIN32
SignalsHeld::SignalsHeld() {}
SignalsHeld::~SignalsHeld() {}
#else
namespace {
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
} // namespace
SignalsHeld::SignalsHeld() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
SignalsHeld::~SignalsHeld() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
#endif

fs::path temporaryName(const fs::path& target, const std::string& suffix) {
    using String = fs::path::string_type;
    const String tail = fs::path("." + suffix + ".part").native();
    String name = target.filename().native();
    const std::size_t room = maxNameUnits - 1 - tail.size();
    if (name.size() > room) {
        std::size_t cut = room;
#ifdef _WIN32
        // Not between the halves of a surrogate pair.
        if (cut > 0 && name[cut] >= 0xDC00 && name[cut] <= 0xDFFF)
            --cut;
#else
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
#endif
        name.resize(cut);
    }
    String whole = fs::path(".").native() + name + tail;
    return target.parent_path() / fs::path(whole);
}

bool claimListing(int token) {
    if (token < 0)
        return true;
    int expected = slotListing;
    return slots[token].state.compare_exchange_strong(expected, slotFree);
}

TemporaryFile::TemporaryFile(const fs::path& target) : target(target) {}

TemporaryFile::~TemporaryFile() {
#ifdef _WIN32
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
    if (handle != -1)
        ::close(int(handle));
#endif
    if (!done && !temporary.empty()) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    if (pendingListing < 0)
        unregister(slot);
}

bool TemporaryFile::create(std::string& error) {
    // A name that exists (planted, or by chance) is never opened: another name is tried.
    const BusyScope scope;
    if (!scope.allowed) {
        error = "interrupted";
        return false;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        unregister(slot);
        temporary = temporaryName(target, randomSuffix());
        slot = registerPath(temporary);
#ifdef _WIN32
        const HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle = reinterpret_cast<intptr_t>(h);
            return true;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            continue;
        error = std::error_code(int(code), std::system_category()).message();
#else
        int fd;
        do {
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            handle = fd;
            return true;
        }
        if (errno == EEXIST)
            continue;
        error = systemMessage(errno);
#endif
        temporary.clear(); // nothing of ours to remove
        return false;
    }
    temporary.clear();
    error = "no free temporary name beside it";
    return false;
}

bool TemporaryFile::write(const uint8_t* data, std::size_t size, std::string& error) {
    while (size > 0) {
#ifdef _WIN32
        DWORD written = 0;
        const DWORD chunk = DWORD(size < (1u << 30) ? size : (1u << 30));
        if (!WriteFile(reinterpret_cast<HANDLE>(handle), data, chunk, &written, nullptr) ||
            written == 0) {
            error = std::error_code(int(GetLastError()), std::system_category()).message();
            return false;
        }
#else
        const ssize_t written = ::write(int(handle), data, size < (1u << 30) ? size : (1u << 30));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = systemMessage(written < 0 ? errno : ENOSPC);
            return false;
        }
#endif
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

bool TemporaryFile::commit(bool keepExisting, bool& exists, std::string& error,
                           const std::string& listing) {
    exists = false;
    if (handle == -1) {
        error = "the temporary file is not open";
        return false;
    }
    const BusyScope scope;
    if (!scope.allowed) {
        error = "interrupted";
        return false;
    }
    // The listing waits in the slot from the moment the output may be in place.
    auto holdListing = [&] {
        if (slot < 0 || listing.empty() || listing.size() > slotLineSize)
            return;
        std::memcpy(slots[slot].line, listing.data(), listing.size());
        slots[slot].lineSize = listing.size();
        slots[slot].state.store(slotListing, std::memory_order_release);
        pendingListing = slot;
    };
#ifdef _WIN32
    const bool closed = CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0;
    handle = -1;
    if (!closed) {
        error = std::error_code(int(GetLastError()), std::system_category()).message();
        return false;
    }
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool present = attributes != INVALID_FILE_ATTRIBUTES;
    if (present && keepExisting) { // whatever it is
        exists = true;
        return true;
    }
    if (const std::string device = deviceName(target); !device.empty()) {
        error = "a device (" + device + ") has that name; it is not written to";
        return false;
    }
    if (present && (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        error = attributes & FILE_ATTRIBUTE_DIRECTORY
                    ? "a folder has that name"
                    : "a link has that name; it is not followed or replaced";
        return false;
    }
    // A name that appeared meanwhile is replaced only when it was a file before.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (present ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(temporary.c_str(), target.c_str(), flags)) {
        const DWORD code = GetLastError();
        if (keepExisting && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
            exists = true;
            return true;
        }
        error = std::error_code(int(code), std::system_category()).message();
        return false;
    }
    done = true;
    holdListing();
    return true;
#else
    for (int attempt = 0;; ++attempt) {
        struct stat existing {};
        const bool present = lstat(target.c_str(), &existing) == 0;
        if (!present && errno != ENOENT) {
            error = systemMessage(errno);
            return false;
        }
        if (present && keepExisting) { // whatever it is
            exists = true;
            return true;
        }
        if (present && !S_ISREG(existing.st_mode)) {
            error = S_ISLNK(existing.st_mode)
                        ? "a symbolic link has that name; it is not followed or replaced"
                    : S_ISDIR(existing.st_mode) ? "a folder has that name"
                                                : "something other than a file has that name";
            return false;
        }
        // An existing output of ours keeps its permission bits; a new one, or one another user
        // planted (world-writable, say), gets what the umask gives.
        const mode_t mode = present && existing.st_uid == geteuid() ? (existing.st_mode & 0777)
                                                                    : (0666 & ~startUmask);
        const int fd = int(handle);
        handle = -1;
        if (fchmod(fd, mode) != 0) {
            error = systemMessage(errno);
            ::close(fd);
            return false;
        }
        if (::close(fd) != 0) {
            error = systemMessage(errno);
            return false;
        }
        if (present)
            break;
        // A name that is free stays free until our file takes it: a hard link never replaces.
        if (link(temporary.c_str(), target.c_str()) == 0) {
            unlink(temporary.c_str());
            done = true;
            holdListing();
            return true;
        }
        if (errno != EEXIST)
            break; // no hard links on this file system: a rename it is
        if (attempt > 0) {
            error = "the output's name kept changing";
            return false;
        }
        // It appeared meanwhile: judged again.
        handle = ::open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (handle < 0) {
            error = systemMessage(errno);
            return false;
        }
    }
    // rename() replaces a name without following what is there.
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = systemMessage(errno);
        return false;
    }
    done = true;
    holdListing();
    return true;
#endif
}

} // namespace qvcli
