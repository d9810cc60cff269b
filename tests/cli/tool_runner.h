// Runs the built quorvane-host with arguments and collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qvtest {

struct ToolRun {
    int status = -1; // the exit status, or -1 when the program did not exit normally
    std::string out, err;
};

// env: variables set for the run (NAME=VALUE each); stdinPath: a file to give the program as
// its standard input (none when empty).
ToolRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const std::string& stdinPath = "");

// The same for another program (quorvane-bench).
ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}, const std::string& stdinPath = "");

// A fresh empty directory under the system's temporary directory, removed on destruction.
class TempDir {
  public:
    explicit TempDir(const std::string& name);
    ~TempDir();
    const std::string& path() const { return dir; }

  private:
    std::string dir;
};

// MANIFEST.tsv of the corpus: one map of column name to value per file, in file order.
std::vector<std::map<std::string, std::string>> readManifest(const std::string& corpus);

std::vector<std::string> splitLines(const std::string& text);
std::string readFileBytes(const std::string& path);

} // namespace qvtest
