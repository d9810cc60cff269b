// What every command of quorvane-host shares: exit statuses, loading the plug-in, naming
// results. The commands and main() both build on it, so neither needs the other.
#pragma once

#include "plugin_loader.h"

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace qvcli {

inline constexpr int exitOk = 0;
inline constexpr int exitRefused = 1;
inline constexpr int exitUsage = 2;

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
