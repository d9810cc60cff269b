// An input served as a file without touching the disk: an anonymous in-memory file whose
// /proc/self/fd path the plug-in opens like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {
// Replaces the file's contents and returns its path.
std::string serveAsFile(const uint8_t* data, size_t size);
} // namespace fuzz
