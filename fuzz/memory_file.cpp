/*
 * Keeps one in-memory descriptor for the process and rewrites it per input, so the returned path
 * stays the same.
 */
#include "memory_file.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {
std::string serveAsFile(const uint8_t* data, size_t size) {
    static int fd = memfd_create("quorvane-fuzz-input", 0);
    // Without truncation, a shorter input would keep the previous one's tail.
    if (fd < 0 || ftruncate(fd, 0) != 0)
        std::abort();
    size_t done = 0;
    while (done < size) {
        // pwrite may write less than asked, so the loop resumes at done.
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}
} // namespace fuzz
