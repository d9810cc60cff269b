/*
 * Estimates the memory one job needs and admits jobs against a shared byte budget. A caller books
 * an estimate with acquire, which may wait, can resize the booking with exchange, which does not,
 * and hands it back with release. The bytes booked, the ticket counters and the statistics share
 * one mutex. Tickets are served in order of arrival, so a large job is not overtaken by small ones
 * behind it.
 */
#include "memory_budget.h"

#include "codecs/strip_codecs.h"
#include "frame/import_checks.h"
#include "reference_host.h"
#include "tiff/tiff_image_info.h"
#include "windows_api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qvcli {

namespace T = TiffImageInfo;

namespace {

// A streamed strip's buffers: a band of 16 rows and a chunk of 256 KiB of its bytes
// (frame/strip_source.h); decode helpers hold at most 64 MiB of strips in flight.
constexpr int64_t streamedBandRows = 16;
constexpr int64_t streamedChunkBytes = int64_t{256} << 10;
constexpr int64_t helperWindowBytes = int64_t{64} << 20;
constexpr int32_t hostBandRows = 32;

// Unset, empty, "0" and "1" mean no helpers; any other text counts as asked, number or not.
bool helpersAsked() {
    const char* threads = std::getenv("QUORVANE_THREADS");
    return threads && *threads && std::string(threads) != "0" && std::string(threads) != "1";
}

// The import's own buffers for the image the block describes (the serial import's, and the
// helpers' window where they may run).
uint64_t importBytes(const DirectoryFacts& facts) {
    if (facts.result != resultOk || facts.block.size() < T::minimumBlockSize)
        return 0;
    const uint8_t* info = facts.block.data();
    const T::Image l = T::readImage(info);
    const int64_t readBytes =
        std::max<int64_t>(0, importcheck::readBufferBytes(info, l, facts.fileSize));
    const StripCodec* codec = stripCodecOf(l.compression);
    if (!codec || !codec->decode) // rows stored as they are: read in passes
        return uint64_t(readBytes);
    const int64_t stripBytes = std::max<int64_t>(0, importcheck::stripBufferBytes(l));
    if (importcheck::stripStreamed(stripBytes, readBytes))
        return uint64_t(streamedBandRows * std::max(l.rowBytes, 0) + streamedChunkBytes);
    int64_t bytes = stripBytes + readBytes;
    // The window is capped: with 1 MiB per strip, 10 strips add 10 MiB, but 100 strips add 64 MiB.
    if (helpersAsked() && l.stripCount > 1)
        bytes += std::min(helperWindowBytes, (stripBytes + readBytes) * l.stripCount);
    return uint64_t(bytes);
}

// The most rows the file's data could decode to, by its compression's row of the codec table.
int64_t fillableRows(const DirectoryFacts& facts) {
    // Reads the block without checking its size, so the caller must have done that, as
    // claimWarning does.
    const T::Image l = T::readImage(facts.block.data());
    const int64_t fileBytes = int64_t(std::min<uint64_t>(facts.fileSize, uint64_t{1} << 40));
    const StripCodec* codec = stripCodecOf(l.compression);
    if (!codec || l.rowBytes <= 0)
        return fileBytes;
    return codec->fillableRows(fileBytes, l.rowBytes, l.stripCount);
}

} // namespace

bool MemoryBudget::acquire(uint64_t bytes, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t ticket = nextTicket++;
    bool waited = false;
    // Waits for its turn, then for room: with a budget of 100 and 70 in flight, 40 waits and 30
    // enters. A request above the whole budget enters once nothing is in flight, or it would wait
    // forever. The min keeps the unsigned subtraction from wrapping while such a job runs.
    while (ticket != serving || (inFlight > 0 && bytes > budget - std::min(budget, inFlight))) {
        if (stop()) {
            // The turn passes on; whoever waits behind sees the same stop.
            if (ticket == serving)
                ++serving;
            else
                abandoned.push_back(ticket);
            changed.notify_all();
            return false;
        }
        waited = true;
        // Woken by every release; asked about stop now and then, as a signal wakes no one.
        changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    ++serving;
    // Steps over tickets whose owners gave up; otherwise the turn would stay at a number nobody
    // holds.
    while (std::find(abandoned.begin(), abandoned.end(), serving) != abandoned.end())
        ++serving;
    inFlight += bytes;
    seen.peak = std::max(seen.peak, inFlight);
    seen.waited += waited ? 1 : 0;
    seen.alone += bytes > budget ? 1 : 0;
    // The next ticket may fit beside this one, so it need not wait for a release.
    changed.notify_all();
    return true;
}

// Swaps a booking of held bytes for another size, or returns false and leaves the old one in
// place. It refuses while a ticket is still queued, so it needs to wake no one even when the
// booking shrinks. With a budget of 100, 70 in flight and 30 held, asking for 50 leaves others at
// 40 and succeeds with 90.
bool MemoryBudget::exchange(uint64_t held, uint64_t bytes, bool forJob) {
    const std::lock_guard<std::mutex> lock(mutex);
    const uint64_t others = inFlight - std::min(inFlight, held);
    if (serving != nextTicket || (others > 0 && bytes > budget - std::min(budget, others)))
        return false;
    inFlight = others + bytes;
    seen.peak = std::max(seen.peak, inFlight);
    seen.alone += forJob && bytes > budget ? 1 : 0;
    return true;
}

void MemoryBudget::release(uint64_t bytes) {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        inFlight -= std::min(inFlight, bytes);
    }
    changed.notify_all();
}

MemoryBudget::Figures MemoryBudget::figures() const {
    const std::lock_guard<std::mutex> lock(mutex);
    Figures f = seen;
    f.budget = budget;
    return f;
}

uint64_t physicalMemoryBytes() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is set first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? uint64_t(status.ullTotalPhys) : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
#endif
}

uint64_t defaultMemoryBudget() {
    const uint64_t physical = physicalMemoryBytes();
    return physical ? physical / 2 : uint64_t{4} << 30;
}

uint64_t jobMemoryBytes(int32_t width, int32_t height, const DirectoryFacts& facts,
                        uint64_t writerBytes) {
    // Without a usable frame size only the import's and the writer's buffers count.
    if (width <= 0 || height < 0)
        return importBytes(facts) + writerBytes;
    return uint64_t(qvhost::pixelBufferBytes(width, height)) +
           uint64_t(qvhost::pixelBufferBytes(width, hostBandRows)) + importBytes(facts) +
           writerBytes;
}

std::string claimWarning(int32_t width, int32_t height, const DirectoryFacts& facts) {
    constexpr uint64_t smallest = uint64_t{16} << 20;
    // Widened before multiplying: 40000 x 40000 x 4 does not fit in 32 bits.
    const uint64_t frameBytes = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * 4;
    if (frameBytes < smallest || facts.result != resultOk ||
        facts.block.size() < T::minimumBlockSize || T::RowBytes::get(facts.block.data()) <= 0)
        return {};
    const int64_t rows = fillableRows(facts);
    // Warns only when the data fills less than a sixteenth of the height: for 10000 rows, 624
    // warns and 625 does not.
    if (rows * 16 >= height)
        return {};
    return "warning: a frame of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels (" + mebibytes(frameBytes) + ") from a file of " +
           std::to_string(facts.fileSize) + " bytes: its data can fill at most " +
           std::to_string(rows) + " of its " + std::to_string(height) + " rows";
}

std::string mebibytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(1 << 20));
    return text;
}

} // namespace qvcli
