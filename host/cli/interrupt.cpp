#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>
#else
#include <csignal>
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

// The temporary files of the writes in progress, readable from a signal handler: fixed slots,
// each a path and a state (0 free, 1 being filled, 2 registered).
constexpr int slotCount = 1024;
constexpr std::size_t slotPathSize = 4096;
struct Slot {
    std::atomic<int> state{0};
    NativeChar path[slotPathSize];
};
Slot slots[slotCount];

std::atomic<bool> stopRequested{false};

void removeRegistered() {
    for (Slot& s : slots) {
        if (s.state.load(std::memory_order_acquire) != 2)
            continue;
#ifdef _WIN32
        DeleteFileW(s.path);
#else
        unlink(s.path); // async-signal-safe
#endif
    }
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (!stopRequested.exchange(true))
            return TRUE;
    }
    // A second request, or the console going away: end now, leaving no temporary behind.
    removeRegistered();
    ExitProcess(exitInterrupted);
}
#else
void onSignal(int) {
    if (!stopRequested.exchange(true))
        return;
    removeRegistered();
    _exit(exitInterrupted);
}
#endif

int registerPath(const fs::path& path) {
    const auto& native = path.native();
    if (native.size() >= slotPathSize)
        return -1;
    for (int i = 0; i < slotCount; ++i) {
        int expected = 0;
        if (!slots[i].state.compare_exchange_strong(expected, 1))
            continue;
        std::memcpy(slots[i].path, native.c_str(), (native.size() + 1) * sizeof(NativeChar));
        slots[i].state.store(2, std::memory_order_release);
        return i;
    }
    return -1; // more writes at once than slots: such a file is removed by its owner only
}

void unregister(int slot) {
    if (slot >= 0)
        slots[slot].state.store(0, std::memory_order_release);
}

std::atomic<unsigned> serial{0};

int processId() {
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
}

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
#endif
}

bool interruptRequested() { return stopRequested.load(); }

TemporaryFile::TemporaryFile(const fs::path& target) : target(target) {
    fs::path name = fs::path(".");
    name += target.filename();
    name += "." + std::to_string(processId()) + "-" + std::to_string(++serial) + ".part";
    temporary = target.parent_path() / name;
    slot = registerPath(temporary);
}

TemporaryFile::~TemporaryFile() {
    if (!done) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    unregister(slot);
}

bool TemporaryFile::commit(bool keepExisting, bool& exists, std::string& error) {
    exists = false;
#ifdef _WIN32
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (keepExisting ? 0 : MOVEFILE_REPLACE_EXISTING);
    if (!MoveFileExW(temporary.c_str(), target.c_str(), flags)) {
        const DWORD code = GetLastError();
        if (keepExisting && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
            exists = true;
            return true;
        }
        error = std::error_code(int(code), std::system_category()).message();
        return false;
    }
#else
    if (keepExisting) {
        // A hard link never replaces a name: an output that appeared meanwhile stays.
        if (link(temporary.c_str(), target.c_str()) == 0) {
            unlink(temporary.c_str());
            done = true;
            return true;
        }
        if (errno == EEXIST) {
            exists = true;
            return true;
        }
        // File systems without hard links: look, then rename.
        std::error_code ec;
        if (fs::exists(target, ec)) {
            exists = true;
            return true;
        }
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
#endif
    done = true;
    return true;
}

} // namespace qvcli
