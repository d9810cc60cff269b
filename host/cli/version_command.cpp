#include "version_command.h"

#include "commands.h"
#include "plugin_loader.h"

#include <cstdio>
#include <string>

namespace qvcli {

int printVersion() {
    std::printf("quorvane-host %s\n", QUORVANE_VERSION);
    // The plug-in the commands would load: --plugin or --extended, else QUORVANE_PLUGIN, else
    // the default.
    const std::string path = chosenPluginPath(std::string());
    qvhost::PluginModule module;
    ModuleIdentity identity;
    if (!loadPlugin(std::string(), module, &identity))
        return exitUsage;
    const std::string version = module.version();
    std::printf("plug-in %s %s\n", version.empty() ? "(no version)" : version.c_str(),
                path.c_str());
    // Which module, as it registers itself with a host.
    const char* kind = identity.kind == ModuleKind::extended ? "extended" : "standard";
    if (identity.displayName.empty())
        std::printf("module %s (it gives no format descriptor: told by its file name)\n", kind);
    else
        std::printf("module %s: %s\n", kind, identity.displayName.c_str());
    return exitOk;
}

} // namespace qvcli
