// Which outputs of a convert run may be written: none may be one of the inputs (a hard link, a
// symbolic link, another spelling of it), and no two may be one file. Checked on the names
// before any file is imported, so a refused run has touched nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qvcli {

// A path as the system resolves it: absolute, symbolic links in its existing part followed,
// "." and ".." removed; in upper case on Windows, whose names ignore case. Two names of one
// file give the same text unless a hard link or a case rule of another file system is involved
// (sameFile catches those where the file exists).
std::string comparablePath(const std::filesystem::path& path);

// Device and inode (volume and file index on Windows) of what path names, links followed;
// known is false where nothing is there.
struct FileIdentity {
    bool known = false;
    unsigned long long device = 0, file = 0;
};
FileIdentity fileIdentity(const std::filesystem::path& path);
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// One job of a run: its input and output, with the names the tool prints.
struct PathJob {
    std::filesystem::path in, out;
    std::string inName, outName;
};

// Empty when every output may be written; otherwise the first clash, worded for the user:
// an output that is an input (the same file, or the same path), or two inputs that would write
// one output.
std::string findOutputClash(const std::vector<PathJob>& jobs);

} // namespace qvcli
