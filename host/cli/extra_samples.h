// What a file's extra samples say about its alpha: the frame the plug-in makes carries the
// stored samples, and only the writer turns associated (premultiplied) colour into straight.
#pragma once

#include <filesystem>

namespace qvcli {

// True when the file's first image has an associated (premultiplied) alpha sample.
bool hasAssociatedAlpha(const std::filesystem::path& path);

} // namespace qvcli
