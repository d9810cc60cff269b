// The files a command works on, from its arguments: names as given, wildcards (expanded by
// the tool on Windows), image sequences written as patterns (shot_%04d.tif, shot_####.tif)
// with or without a --frames range, and directories with --recursive.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qvcli {

struct InputFile {
    std::string name; // as printed: the argument, or the name made from it
    std::filesystem::path path;
    std::filesystem::path outputStem; // the output's name under --out-dir, without extension
    long long frame = -1;             // the frame number when the name came from a pattern
};

struct InputOptions {
    std::string frames; // "A-B" or "A"; empty when not given
    bool recursive = false;
    std::vector<std::string> extensions; // of the files a directory contributes (lower case)
};

// False with error set for a mistake in the arguments (a bad range, a pattern that matches
// nothing, --frames without a pattern). notes, when given, gets a line for each sequence found
// on disk that skips frame numbers.
bool expandInputs(const std::vector<std::string>& arguments, const InputOptions& options,
                  std::vector<InputFile>& files, std::string& error,
                  std::vector<std::string>* notes = nullptr);

// A frame-number pattern in a name: %d, %0Nd, or a run of N '#' (the number zero-padded to N
// digits).
struct FramePattern {
    std::string head, tail;
    int digits = 0; // the least number of digits; 0 for %d
};
bool findFramePattern(const std::string& name, FramePattern& pattern);
std::string frameName(const FramePattern& pattern, long long frame);
// The number a single input gives an output pattern: the digits that end its name's stem
// (shot_0042.tif: 42), else 1.
long long trailingFrameNumber(const std::filesystem::path& path);
bool parseFrameRange(const std::string& text, long long& first, long long& last,
                     std::string& error);

} // namespace qvcli
