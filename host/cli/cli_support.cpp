#include "cli_support.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define QV_ISATTY(fd) _isatty(fd)
#define QV_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define QV_ISATTY(fd) isatty(fd)
#define QV_FILENO(f) fileno(f)
#endif

namespace qvcli {

bool stdoutIsTerminal() { return QV_ISATTY(QV_FILENO(stdout)) != 0; }

std::string describeResult(int32_t result) {
    const char* name = resultName(result);
    if (*name)
        return std::string(name) + " (" + std::to_string(result) + ")";
    return "result " + std::to_string(result);
}

void addPluginOption(CLI::App& app, std::string& path) {
    app.add_option("--plugin", path,
                   "The plug-in module to load (default: the one built beside quorvane-host)");
}

bool loadPlugin(const std::string& path, qvhost::PluginModule& module) {
    const std::string chosen = path.empty() ? qvhost::defaultPluginPath() : path;
    if (module.load(chosen))
        return true;
    std::fprintf(stderr, "quorvane-host: cannot load plug-in %s: %s; %s\n", chosen.c_str(),
                 module.error().c_str(),
                 path.empty() ? "build the quorvane target beside quorvane-host, or pass "
                                "--plugin PATH"
                              : "check the path given to --plugin");
    return false;
}

} // namespace qvcli
