#include "plugin_loader.h"

#include <dlfcn.h>
#include <sys/auxv.h>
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

namespace {

std::string& programArgument() {
    static std::string argument;
    return argument;
}

// The resolved form of a path that names an existing file; "" otherwise.
std::string realFile(const std::string& path) {
    if (path.empty())
        return std::string();
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return std::string();
    std::string resolved = real;
    std::free(real);
    return resolved;
}

// The running program: /proc first; without it (a fresh chroot, some sandboxes) the name the
// kernel ran, then argv[0], looked up in PATH when it has no slash.
std::string programPath() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n > 0)
        return std::string(buffer.data(), static_cast<std::size_t>(n));
#ifdef AT_EXECFN
    if (const auto* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN)))
        if (std::string found = realFile(execfn); !found.empty())
            return found;
#endif
    const std::string& argv0 = programArgument();
    if (argv0.find('/') != std::string::npos)
        return realFile(argv0);
    const char* searchPath = std::getenv("PATH");
    for (std::string rest = searchPath ? searchPath : ""; !argv0.empty() && !rest.empty();) {
        const std::size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + argv0;
        if (access(candidate.c_str(), X_OK) == 0)
            return realFile(candidate);
    }
    return std::string();
}

} // namespace

void setProgramArgument(const std::string& argv0) { programArgument() = argv0; }

std::string defaultPluginPath(std::vector<std::string>* tried, PackagedModule which) {
    if (tried)
        tried->clear();
    const char* chosen = std::getenv("QUORVANE_PLUGIN");
    if (which == PackagedModule::standard && chosen != nullptr && *chosen != 0)
        return chosen;
    // Each module's file and its folder in the package, from the tool's bin/: the extended one
    // lies in a folder of its own, so that a host loading every module of one folder gets one.
    struct Layout {
        const char* file;
        const char* installed;
        const char* beside;
    };
    const Layout layout =
        which == PackagedModule::standard
            ? Layout{"libquorvane.so", "/../lib/quorvane/", "/"}
            : Layout{"libquorvane-extended.so", "/../lib/quorvane/extended/", "/extended/"};
    const std::string module = layout.file;
    const std::string exe = programPath();
    if (exe.empty())
        return module;
    const std::string dir = exe.substr(0, exe.find_last_of('/'));
    // Installed: bin/ and lib/quorvane/, or side by side; in the build tree the tool sits in
    // host/cli or tests/<dir>, the modules in plugin/.
    const std::string candidates[] = {dir + layout.installed + module, dir + layout.beside + module,
                                      dir + "/../../plugin/" + module,
                                      dir + "/../plugin/" + module};
    for (const std::string& candidate : candidates) {
        if (tried)
            tried->push_back(candidate);
        if (access(candidate.c_str(), R_OK) == 0) {
            // Without the ../ steps: the path is shown to the user.
            const std::string resolved = realFile(candidate);
            return resolved.empty() ? candidate : resolved;
        }
    }
    return candidates[1];
}

} // namespace qvhost
