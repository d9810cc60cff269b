#include "version_command.h"

#include "commands.h"
#include "plugin_loader.h"

#include <cstdio>
#include <string>

namespace qvcli {

int printVersion() {
    std::printf("quorvane-host %s\n", QUORVANE_VERSION);
    // The plug-in the commands would load: --plugin, else QUORVANE_PLUGIN, else the default.
    const std::string path = chosenPluginPath(std::string());
    qvhost::PluginModule module;
    if (!loadPlugin(std::string(), module))
        return exitUsage;
    const std::string version = module.version();
    std::printf("plug-in %s %s\n", version.empty() ? "(no version)" : version.c_str(),
                path.c_str());
    return exitOk;
}

} // namespace qvcli
