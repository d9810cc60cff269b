#include "plugin_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace qvhost {

PluginModule::~PluginModule() { unload(); }

bool PluginModule::load(const std::string& path) {
    unload();
    lastError.clear();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        lastError = why ? why : ("cannot load " + path);
        return false;
    }
    dlerror();
    void* symbol = dlsym(handle, QUORVANE_ENTRY_NAME);
    if (!symbol) {
        const char* why = dlerror();
        lastError = why ? why : (path + " has no " QUORVANE_ENTRY_NAME);
        dlclose(handle);
        return false;
    }
    native = handle;
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    entryPoint = reinterpret_cast<ImportEntryFn>(symbol);
    return true;
}

void PluginModule::unload() {
    if (native)
        dlclose(native);
    native = nullptr;
    entryPoint = nullptr;
}

std::string defaultPluginPath() {
    const char* chosen = std::getenv("QUORVANE_PLUGIN");
    if (chosen != nullptr && *chosen != 0)
        return chosen;
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    const std::string module = "libquorvane.so";
    if (n <= 0)
        return module;
    std::string exe(buffer.data(), static_cast<std::size_t>(n));
    const std::string dir = exe.substr(0, exe.find_last_of('/'));
    // Installed: bin/ and lib/quorvane/, or side by side; in the build tree the tool sits in
    // host/cli or tests/<dir>.
    const std::string candidates[] = {dir + "/../lib/quorvane/" + module, dir + "/" + module,
                                      dir + "/../../plugin/" + module,
                                      dir + "/../plugin/" + module};
    for (const std::string& candidate : candidates)
        if (access(candidate.c_str(), R_OK) == 0) {
            // Without the ../ steps: the path is shown to the user.
            char* real = realpath(candidate.c_str(), nullptr);
            if (real == nullptr)
                return candidate;
            const std::string resolved = real;
            std::free(real);
            return resolved;
        }
    return candidates[1];
}

} // namespace qvhost
