/*
 * Runs a program through the shell and returns its exit status and both output streams, with
 * helpers for scratch folders and for reading results. runTool only fixes the program to the host
 * tool; runProgram builds one quoted command line, reads standard output from a pipe and fetches
 * standard error from a temporary file afterwards.
 */
#include "tests/cli/tool_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qvtest {

namespace {

// Within single quotes the shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace

ToolRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::string& stdinPath) {
    return runProgram(QUORVANE_HOST_TOOL, args, env, stdinPath);
}

ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& stdinPath) {
    static int serial = 0;
    // The PID separates test processes that run at once, the counter the runs within one process.
    const std::string errPath =
        (std::filesystem::temp_directory_path() /
         ("quorvane-cli-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".err"))
            .string();
    std::string command = "env";
    for (const std::string& e : env)
        command += " " + shellQuote(e);
    command += " " + shellQuote(program);
    for (const std::string& a : args)
        command += " " + shellQuote(a);
    if (!stdinPath.empty())
        command += " <" + shellQuote(stdinPath);
    command += " 2>" + shellQuote(errPath);
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[65536];
    // Reads to the end before pclose, because a program blocked on a full pipe would never exit.
    // Appending by count keeps NUL bytes.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    const int wait = pclose(pipe);
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    run.err = readFileBytes(errPath);
    std::filesystem::remove(errPath);
    return run;
}

TempDir::TempDir(const std::string& name) {
    dir = (std::filesystem::temp_directory_path() /
           ("quorvane-cli-" + std::to_string(getpid()) + "-" + name))
              .string();
    // Clears what an earlier process with the same PID and name may have left.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
}

TempDir::~TempDir() {
    // A destructor that throws ends the process, so removal errors are dropped here.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::vector<std::map<std::string, std::string>> readManifest(const std::string& corpus) {
    std::ifstream in(corpus + "/MANIFEST.tsv");
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<std::string> columns;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');)
            cells.push_back(cell);
        if (columns.empty()) {
            columns = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        // A short row gets empty values and surplus cells are dropped. getline yields no cell
        // after a trailing tab, so such rows do occur.
        for (std::size_t i = 0; i < columns.size(); ++i)
            row[columns[i]] = i < cells.size() ? cells[i] : "";
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string readFileBytes(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace qvtest
