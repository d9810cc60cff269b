// Paths as the tool holds them. Command-line arguments are byte strings: on Linux the bytes the
// shell passed, on Windows the UTF-16 command line encoded as WTF-8 (UTF-8 that also carries
// unpaired surrogates), so that every Windows name, even one that is not valid UTF-16, comes
// back unchanged when it is turned into a path and handed to the plug-in as UTF-16.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qvcli {

namespace fs = std::filesystem;

// An argument (see above) as a path, and back; nothing is lost either way.
fs::path toPath(const std::string& argument);
std::string fromPath(const fs::path& path);

// The path as the plug-in's open takes it (UTF-16). On Linux a byte that is not part of valid
// UTF-8 goes as the unpaired surrogate U+DC80 to U+DCFF, which the plug-in turns back into the
// same byte; on Windows the UTF-16 name goes as it is, unpaired surrogates and all. False only
// for a name holding a zero.
bool pluginPath(const fs::path& path, std::u16string& out);
// The same for a name held as bytes (see above): the Linux form.
void bytesToPluginPath(const std::string& bytes, std::u16string& out);

// True when the name, as the tool holds it, is valid UTF-8 (on Windows: holds no unpaired
// surrogate).
bool isValidText(const std::string& name);

// The CPUs this process may run on: its affinity mask (and its job object's on Windows); at
// least 1.
unsigned availableCpus();

// The program's arguments after the program name: on Windows read from the UTF-16 command
// line, elsewhere argv as given.
std::vector<std::string> programArguments(int argc, char** argv);

// Prepares the standard streams: UTF-8 on a Windows console, binary-safe output. The console's
// code page is the user's shell's too: it is put back on every way out (the return from main,
// exit(), and a Ctrl-C, Ctrl-Break or closed console that ends the program).
void setUpConsole();
// Puts back the console code page that setUpConsole changed; once, from any thread (a console
// control handler that ends the program calls it before it exits). Nothing elsewhere.
void restoreConsole();

// The device a name stands for on Windows ("NUL" for nul, C:\x\con or, where the system takes
// such a name as a device, nul.tif), else empty; always empty elsewhere.
std::string deviceName(const fs::path& path);

// Whether standard output / standard error is a terminal, and the terminal's width in columns
// (80 when it cannot be told).
bool stdoutIsTerminal();
bool stderrIsTerminal();
int terminalColumns();

// Arguments with * or ? in their last component replaced by the names that match, sorted,
// as the Windows shell leaves this to programs (an argument that matches nothing is kept as
// it is). Elsewhere the shell has done it: returns the arguments unchanged.
std::vector<std::string> expandWildcards(const std::vector<std::string>& arguments);

} // namespace qvcli
