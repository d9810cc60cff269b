// The memory of a batch's jobs in flight, within a budget: a job starts only when what it holds
// (its frame, the import's buffers, the writer) fits beside what the jobs in flight hold. A job
// larger than the budget runs alone. Jobs start in the order they ask, so a large one is not
// passed over for ever by small ones.
#pragma once

#include "file_diagnosis.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qvcli {

class MemoryBudget {
  public:
    explicit MemoryBudget(uint64_t budgetBytes) : budget(budgetBytes) {}

    // Waits until bytes fit beside the bytes in flight (or nothing is in flight) and takes them;
    // false, taking nothing, once stop() answers true meanwhile (it is asked now and then).
    bool acquire(uint64_t bytes, const std::function<bool()>& stop);
    // Holds bytes in place of held at once when nobody waits and they fit; false, changing
    // nothing, otherwise (the caller gives held back and waits its turn with acquire). A job
    // that starts so counts in figures() as one that asked (forJob).
    bool exchange(uint64_t held, uint64_t bytes, bool forJob = true);
    void release(uint64_t bytes);

    struct Figures {
        uint64_t budget = 0;
        uint64_t peak = 0;      // the most bytes in flight at once
        std::size_t waited = 0; // jobs that waited for room
        std::size_t alone = 0;  // jobs larger than the budget, run alone
    };
    Figures figures() const;

  private:
    const uint64_t budget;
    mutable std::mutex mutex;
    std::condition_variable changed;
    uint64_t inFlight = 0;
    uint64_t nextTicket = 0, serving = 0; // first come, first served
    std::vector<uint64_t> abandoned;      // tickets whose holders stopped waiting
    Figures seen;
};

// The bytes of physical memory, 0 when the system does not say.
uint64_t physicalMemoryBytes();
// The budget without --memory-mib: half the physical memory (4 GiB when it is not known).
uint64_t defaultMemoryBudget();

// What one job holds while in flight: the host's frame of width x height (padded rows and
// guards), the import's own buffers as the file's description sizes them (none known without
// it: facts.result not resultOk), the host's band, and the writer's (writerBytes).
uint64_t jobMemoryBytes(int32_t width, int32_t height, const DirectoryFacts& facts,
                        uint64_t writerBytes);

// Names a frame far larger than its file could ever fill (a few bytes claiming a large
// image): the rows its data could decode to at most are under a sixteenth of its rows.
// Empty for any other frame, and for frames under 16 MiB.
std::string claimWarning(int32_t width, int32_t height, const DirectoryFacts& facts);

// "12.5 MiB"
std::string mebibytes(uint64_t bytes);

} // namespace qvcli
