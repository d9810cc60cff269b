// The commands of quorvane-host. Each returns the program's exit status: 0 when every file went
// through, 1 when the plug-in refused any, 2 for a usage or setup error.
#pragma once

#include "plugin_loader.h"

#include <cstdint>
#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace qvcli {

inline constexpr int exitOk = 0;
inline constexpr int exitRefused = 1;
inline constexpr int exitUsage = 2;

// Each command registers its options on the program and returns the function that runs it.
using Runner = std::function<int()>;
struct Command {
    CLI::App* app;
    Runner run;
};

Command addInfoCommand(CLI::App& program);
Command addFormatsCommand(CLI::App& program);
Command addConvertCommand(CLI::App& program);
Command addBenchCommand(CLI::App& program);

// The --plugin option every command has: the module to load instead of the one built beside
// this program.
void addPluginOption(CLI::App& app, std::string& path);

// Loads the plug-in from path, or from the one built beside this program when path is empty.
// On failure prints what went wrong and what to do, and returns false.
bool loadPlugin(const std::string& path, qvhost::PluginModule& module);

// Whether standard output is a terminal.
bool stdoutIsTerminal();

// "resultBadFile (29)", or "result 17" for a value without a name.
std::string describeResult(int32_t result);

} // namespace qvcli
