// What every command of quorvane-host shares: exit statuses, the options every command takes,
// loading the plug-in, the streams, naming results. The commands and main() both build on it,
// so neither needs the other.
#pragma once

#include "file_diagnosis.h"
#include "plugin_driver.h"
#include "plugin_loader.h"

#include <filesystem>
#include <vector>

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace qvcli {

// Exit statuses: 0 when every file went through, 1 when the plug-in refused any, 2 for a usage
// or setup error, 3 when the tool itself failed (130 for an interrupted batch: interrupt.h).
inline constexpr int exitOk = 0;
inline constexpr int exitRefused = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitFailure = 3;

// The version of the JSON lines that info and formats print (their "schema" key).
inline constexpr int jsonSchema = 1;

// Options that every command takes, before or after its name.
struct Settings {
    std::string plugin;    // --plugin; empty: QUORVANE_PLUGIN, else the one beside the program
    bool extended = false; // --extended: the package's extended module
    bool quiet = false;    // -q: errors only
};
Settings& settings();

// Registers --plugin, --extended and -q on a command (and on the program) for its help and its
// parsing.
void addCommonOptions(CLI::App& app);
// The same for a command that keeps its own --plugin in path.
void addPluginOption(CLI::App& app, std::string& path);

// The usage error of --extended given with --plugin (pluginNamed: --plugin was given anywhere),
// both of which choose the module; "" when the choice is sound.
std::string moduleChoiceError(bool pluginNamed);

// --threads auto|N: how many decode helpers the plug-in may use in one import, passed to it as
// QUORVANE_THREADS (auto: its choice by measure; N from 1 to 1024). Not given: the environment
// as it is (unset, the plug-in decodes on the calling thread only).
void addDecodeThreadsOption(CLI::App& app, std::string& value);
// Sets QUORVANE_THREADS for the plug-in, before it is loaded; false (with a usage message
// printed) for a value that is neither auto nor 1 to 1024.
bool setDecodeThreads(const std::string& value);

// The path of the plug-in that loadPlugin(path) loads, and what named it ("--plugin",
// "QUORVANE_PLUGIN", or null for the default, --extended's too); a relative name is taken from
// the current folder. tried: the paths the default looked at (empty for a named one).
std::string chosenPluginPath(const std::string& path, const char** source = nullptr,
                             std::vector<std::string>* tried = nullptr);

// Which module a loaded plug-in is, by the names its format descriptor registers (the extended
// module's say "extended"); by its file name where it gives no descriptor.
struct ModuleIdentity {
    ModuleKind kind = ModuleKind::standard;
    std::string displayName; // the descriptor's; empty when it gave none
};
ModuleIdentity identifyModule(const qvhost::PluginModule& module, const std::string& path);

// Arguments after "--": literalPlaceholder keeps a name aside and gives a stand-in that no
// option matches; restoreLiterals puts the names back in a command's list of files;
// literalText shows an argument as the user wrote it.
std::string literalPlaceholder(std::string name);
void restoreLiterals(std::vector<std::string>& arguments);
std::string literalText(const std::string& argument);

// Loads the plug-in that settings() choose. On failure prints what went wrong and what to
// do, and returns false. path: an explicit choice that overrides the settings when not empty.
// identity, when given, gets which module it is (identifyModule).
bool loadPlugin(const std::string& path, qvhost::PluginModule& module,
                ModuleIdentity* identity = nullptr);

// Results go to standard output; diagnostics (reasons, progress, summaries) to standard error,
// silenced by -q; errors to standard error always. Each adds the newline.
void printResult(const std::string& line);
void printDiagnostic(const std::string& line);
void printError(const std::string& line);
// Bytes to standard output as they are (a --print0 record).
void printRecord(const std::string& bytes);
// At the end of the program: when any write to standard output failed (a full disk, a closed
// stream), says so and turns a success into exit status 1; other statuses stay.
int checkStandardOutput(int status);

// Opens path through the plug-in with its UTF-16 name as the tool holds it; a name that has
// no UTF-16 form is answered resultOpenFailed without calling the plug-in.
ImportResult openThroughPlugin(qvhost::PluginDriver& driver, const std::filesystem::path& path,
                               qvhost::FileSlots& slots);

// The extensions the plug-in registers (lower case): what a folder given with --recursive
// contributes.
std::vector<std::string> pluginExtensions(qvhost::PluginDriver& driver);

// "NAME: refused, resultBadFile (29): REASON"
std::string refusalLine(const std::string& name, int32_t result, const std::string& reason);

// "resultBadFile (29)", or "result 17" for a value without a name.
std::string describeResult(int32_t result);

} // namespace qvcli
