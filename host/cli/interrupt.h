// Ctrl-C in a batch: SIGINT and SIGTERM (Ctrl-C, Ctrl-Break and closing the console on
// Windows) ask the batch to stop. The frames in flight are finished and written; no new file
// is started. A second request ends the program at once, after removing the temporary files
// of the writes in progress, so that no half-written output is ever left under any name.
#pragma once

#include <filesystem>

namespace qvcli {

inline constexpr int exitInterrupted = 130;

void installInterruptHandlers();
bool interruptRequested();

// An output written under a temporary name beside its target (".NAME.PID-N.part") and put in
// place by commit() when complete. Until then it is registered for removal by an abrupt end,
// and the destructor removes it.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::filesystem::path& target);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const { return temporary; }
    // Renames the temporary file to the target. With keepExisting an existing target is left
    // alone and exists is set instead. False with error set when the rename fails.
    bool commit(bool keepExisting, bool& exists, std::string& error);

  private:
    std::filesystem::path target, temporary;
    int slot = -1;
    bool done = false;
};

} // namespace qvcli
