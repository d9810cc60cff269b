// Loads the plug-in module for real (dlopen/dlsym, or LoadLibraryW/GetProcAddress on Windows)
// and finds its one entry point.
#pragma once

#include "contract/host_contract.h"

#include <string>
#include <vector>

namespace qvhost {

class PluginModule {
  public:
    PluginModule() = default;
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // False with error() set when the module cannot be loaded or has no entry point.
    bool load(const std::string& path);
    void unload();
    bool loaded() const { return native != nullptr; }
    ImportEntryFn entry() const { return entryPoint; }
    const std::string& error() const { return lastError; }
    // The loaded module's version as its build recorded it; empty when it carries none.
    std::string version() const;

  private:
    void* native = nullptr;
    ImportEntryFn entryPoint = nullptr;
    std::string lastError;
};

// The package's two modules: the standard one and the extended one, which reads a wider subset
// of TIFF. A host loads one of them.
enum class PackagedModule { standard, extended };

// The plug-in to load when none is named: QUORVANE_PLUGIN when set (for the standard module
// only: asking for the extended one is naming it); else, relative to the running program, the
// package's (Linux: ../lib/quorvane/libquorvane.so and
// ../lib/quorvane/extended/libquorvane-extended.so; Windows: the package root one folder up,
// ..\quorvane.dll and ..\extended\quorvane-extended.dll), then the one built beside it in the
// build tree.
// tried, when given, gets the paths looked at (empty when QUORVANE_PLUGIN chose, or the
// program's own path could not be told).
std::string defaultPluginPath(std::vector<std::string>* tried = nullptr,
                              PackagedModule which = PackagedModule::standard);

// The program's own path where the system cannot tell it (no /proc): found from argv[0] as
// main received it. Call before defaultPluginPath; ignored on Windows.
void setProgramArgument(const std::string& argv0);

} // namespace qvhost
