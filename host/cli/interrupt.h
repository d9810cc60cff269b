// Ctrl-C in a batch: SIGINT and SIGTERM (Ctrl-C, Ctrl-Break and closing the console on
// Windows) ask the batch to stop, and are answered at once on standard error. The frames in
// flight are finished and written; no new file is started. A second request ends the program
// at once, after removing the temporary files of the writes in progress (and saying what it
// removed, or that there was nothing, on standard error) and listing the outputs already
// in place whose lines were not printed yet, so that no half-written output is ever left under
// any name and every output written is listed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qvcli {

inline constexpr int exitInterrupted = 130;

// Also makes a write beyond the file-size limit fail with an error (EFBIG) instead of killing
// the program (SIGXFSZ). The handler waits for the final steps of writes in progress, so the
// threads that write must not take the signals: start them inside a SignalsHeld scope.
void installInterruptHandlers();

// While alive, SIGINT and SIGTERM wait on the calling thread (and on threads it starts, which
// keep that); nothing on Windows, where the console's handler has a thread of its own.
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};
bool interruptRequested();

// While alive, one file counts as in flight: the first Ctrl-C answers at once with how many
// files are being finished ("finishing 3 files; Ctrl-C again to stop now").
class FileInFlight {
  public:
    FileInFlight();
    ~FileInFlight();
    FileInFlight(const FileInFlight&) = delete;
    FileInFlight& operator=(const FileInFlight&) = delete;
};

// The batch's workers, as they end: each waits in arrive() until all have come, so no worker
// that has ended waits unjoined while a second request may still end the program at once (such
// a thread counts as leaked). Once the last has come nothing is in flight, and a second request
// no longer ends the program at once: it ends as after the first. When an end at once comes
// first, the workers wait until the program ends.
class WorkerGate {
  public:
    explicit WorkerGate(unsigned workers) : workers(workers) {}
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;
    void arrive();

  private:
    std::mutex lock;
    std::condition_variable allCame;
    unsigned workers, came = 0;
};

// An output written under a temporary name beside its target and put in place by commit()
// when complete. The temporary is created exclusively (never through a link or over an
// existing name), readable by its owner only until commit gives it its final mode, and named
// ".NAME.RANDOM.part", NAME shortened where the whole would exceed the system's name limit.
// Until commit it is registered for removal by an abrupt end; the destructor removes it.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::filesystem::path& target);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the temporary file. False with error set when it cannot be made.
    bool create(std::string& error);
    // Appends bytes; false with error set (for example "File too large" under a file-size
    // limit).
    bool write(const uint8_t* data, std::size_t size, std::string& error);

    const std::filesystem::path& path() const { return temporary; }

    // Puts the complete file at the target. An existing regular file there is replaced, and
    // its permission bits kept when the running user owns it; otherwise (a new output, or one
    // another user planted) the output gets the mode the umask gives. A symbolic link
    // (or anything but a regular file) at the target is never followed or replaced: false
    // with error set. With keepExisting an existing target is left alone and exists is set
    // instead. listing: the record that lists this output, with its terminator (a newline, or
    // a NUL for --print0); until the caller claims it
    // (claimListing(listingToken())), an abrupt end prints it.
    bool commit(bool keepExisting, bool& exists, std::string& error,
                const std::string& listing = std::string());
    // -1 when no listing waits (none given, or the output was not put in place).
    int listingToken() const { return pendingListing; }

  private:
    std::filesystem::path target, temporary;
    intptr_t handle = -1;
    int slot = -1;
    int pendingListing = -1;
    bool done = false;
};

// The temporary name beside target with the given suffix: ".NAME.SUFFIX.part", NAME cut so
// that the name has at most maxNameUnits bytes (UTF-16 units on Windows).
std::filesystem::path temporaryName(const std::filesystem::path& target, const std::string& suffix);
inline constexpr std::size_t maxNameUnits = 255;

// Takes over a committed output's listing: true when the caller is to print it, false when an
// abrupt end printed it already. A token of -1 is always the caller's.
bool claimListing(int token);

} // namespace qvcli
