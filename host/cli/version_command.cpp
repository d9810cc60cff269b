#include "version_command.h"

#include "commands.h"
#include "plugin_loader.h"

#include <cstdio>
#include <string>

namespace qvcli {

int printVersion() {
    std::printf("quorvane-host %s\n", QUORVANE_VERSION);
    const std::string path = qvhost::defaultPluginPath();
    qvhost::PluginModule module;
    if (!module.load(path)) {
        std::fprintf(stderr, "quorvane-host: cannot load plug-in %s: %s\n", path.c_str(),
                     module.error().c_str());
        return exitUsage;
    }
    const std::string version = module.version();
    std::printf("plug-in %s %s\n", version.empty() ? "(no version)" : version.c_str(),
                path.c_str());
    return exitOk;
}

} // namespace qvcli
