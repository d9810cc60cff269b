// How many images (directories) a classic TIFF file chains, for info: the plug-in imports the
// first only. The chain is followed safely: every offset checked against the file's size, a
// directory seen before ends it (a loop), and at most maxPages are counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qvcli {

inline constexpr uint32_t maxPages = 65536;

struct PageCount {
    bool known = false;   // false: not a classic TIFF file, or not readable
    uint32_t pages = 0;   // the directories read whole, in chain order
    std::string brokenBy; // empty when the chain ends with offset 0; else what ended it
};

PageCount countPages(const std::filesystem::path& path);

} // namespace qvcli
