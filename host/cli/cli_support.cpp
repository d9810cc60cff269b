/*
 * Holds the process-wide state the commands share and turns it into a loaded plug-in and printed
 * output. Option registration binds parser flags to one settings object; loading then checks for a
 * conflicting choice, resolves a path, loads the module and, if asked, identifies it through a
 * temporary host. The line and record printers take one mutex and flush each write, and the first
 * failure on standard output is remembered until checkStandardOutput turns it into an exit status.
 * Arguments set aside as placeholders must be restored before they are used as file names. Decode
 * threads are handed over through the environment, so they are set before loading.
 */
#include "cli_support.h"

#include "tool_path.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace qvcli {

namespace {

// One lock covers both streams, since standard output and standard error may share a terminal and
// worker threads print to both. It is not recursive: a function that holds it must not call
// printLine or printRecord.
std::mutex& streamMutex() {
    static std::mutex m;
    return m;
}

// The first failed write to standard output: the results did not all arrive.
int outputError = 0;

// The caller holds streamMutex, which also guards outputError. Flushing each time makes a full
// disk or closed pipe show up at the write that met it. errno is cleared first so that a stale
// value is not taken for the cause; a failure that sets none is recorded as EIO. Later failures do
// not replace the first.
void writeLocked(std::FILE* stream, const char* data, std::size_t size) {
    errno = 0;
    const bool written = std::fwrite(data, 1, size, stream) == size && std::fflush(stream) == 0;
    if (!written && stream == stdout && outputError == 0)
        outputError = errno ? errno : EIO;
}

// Text and newline go out in one locked write, so lines from several threads cannot mix. The
// joined string is a temporary that lives until the call ends, and the + 1 counts the newline.
void printLine(std::FILE* stream, const std::string& line) {
    std::lock_guard<std::mutex> lock(streamMutex());
    writeLocked(stream, (line + '\n').data(), line.size() + 1);
}

// Entries are appended and never removed, because a placeholder carries its index here.
std::vector<std::string>& literals() {
    static std::vector<std::string> names;
    return names;
}

// A control character no one types starts the stand-in.
constexpr char literalMark = '\x01';

} // namespace

// The first name set aside, say "-a.tif", becomes the mark followed by "0", the second the mark
// followed by "1". Neither starts with a dash, so the parser takes it for a plain argument.
std::string literalPlaceholder(std::string name) {
    literals().push_back(std::move(name));
    return std::string(1, literalMark) + std::to_string(literals().size() - 1);
}

// A placeholder is the mark and 1 to 11 decimal digits. Whatever else comes in, including an index
// that was not handed out, is returned unchanged, so ordinary arguments can be passed through as
// well.
std::string literalText(const std::string& argument) {
    if (argument.size() < 2 || argument.size() > 12 || argument[0] != literalMark ||
        argument.find_first_not_of("0123456789", 1) != std::string::npos)
        return argument;
    const std::size_t index = std::stoul(argument.substr(1));
    return index < literals().size() ? literals()[index] : argument;
}

void restoreLiterals(std::vector<std::string>& arguments) {
    for (std::string& argument : arguments)
        argument = literalText(argument);
}

// The parser keeps references to these fields from registration until parsing, so the object has
// to outlive both; a function-local static does.
Settings& settings() {
    static Settings s;
    return s;
}

namespace {

// Both registration functions use this, so the flag sets the same field whether it stands before
// or after the command's name.
void addExtendedOption(CLI::App& app) {
    app.add_flag("--extended", settings().extended,
                 "Load the package's extended module, which reads a wider subset of TIFF "
                 "(Deflate, CCITT Group 3 and 4, 16-bit, tiles, planes, BigTIFF, ...), in place "
                 "of the standard one; not with --plugin");
}

} // namespace

void addCommonOptions(CLI::App& app) {
    app.add_option("--plugin", settings().plugin,
                   "The plug-in module to load (default: $QUORVANE_PLUGIN, else the one beside "
                   "quorvane-host)")
        ->type_name("PATH");
    addExtendedOption(app);
    app.add_flag("-q,--quiet", settings().quiet,
                 "Errors only: no progress, no per-file lines or summary of a batch (info and "
                 "formats still print what they were asked for)");
}

// Here --plugin fills the command's own string while the other two flags still write to
// settings(). loadPlugin therefore has to look at both places to know whether a plug-in was named.
void addPluginOption(CLI::App& app, std::string& path) {
    app.add_option("--plugin", path,
                   "The plug-in module to load (default: $QUORVANE_PLUGIN, else the one beside "
                   "quorvane-host)")
        ->type_name("PATH");
    addExtendedOption(app);
    app.add_flag("-q,--quiet", settings().quiet,
                 "Errors only: no progress, no per-file lines or summary of a batch");
}

std::string moduleChoiceError(bool pluginNamed) {
    if (settings().extended && pluginNamed)
        return "--extended and --plugin both choose the module: give one of them";
    return std::string();
}

void addDecodeThreadsOption(CLI::App& app, std::string& value) {
    app.add_option("--threads", value,
                   "Decode helpers inside one import: auto (the plug-in's choice by measure) or "
                   "1 to 1024; sets QUORVANE_THREADS for the plug-in (default: as the "
                   "environment says; unset, none)")
        ->type_name("auto|N");
}

// The checks run before anything changes: a refused value leaves the environment as it was. "8"
// and "1024" pass; "", "08", "0", "1025" and "-1" do not. A number above the CPU count is only
// remarked on and still passed on as given.
bool setDecodeThreads(const std::string& value) {
    bool valid = value == "auto";
    // At most four digits reach std::stoi, so it can neither throw nor overflow.
    if (!valid && !value.empty() && value.size() <= 4 &&
        value.find_first_not_of("0123456789") == std::string::npos) {
        const int n = std::stoi(value);
        valid = n >= 1 && n <= 1024 && value[0] != '0';
    }
    if (!valid) {
        printError("quorvane-host: --threads '" + value +
                   "': use auto or a number from 1 to "
                   "1024");
        return false;
    }
    // The plug-in gives an import no more threads than the CPUs the process may run on.
    if (const unsigned cpus = availableCpus(); value != "auto" && unsigned(std::stoi(value)) > cpus)
        printDiagnostic("quorvane-host: --threads " + value + ": this process may run on " +
                        std::to_string(cpus) + " CPU" + (cpus == 1 ? "" : "s") +
                        ", so an import uses at most " + std::to_string(cpus) + " thread" +
                        (cpus == 1 ? "" : "s"));
#ifdef _WIN32
    _putenv_s("QUORVANE_THREADS", value.c_str());
#else
    // The 1 replaces a value inherited from the environment, so the command line wins. Changing
    // the environment is not thread-safe, so this belongs before any worker starts.
    setenv("QUORVANE_THREADS", value.c_str(), 1);
#endif
    return true;
}

// The order of precedence is the path argument, the --plugin setting, --extended, then
// QUORVANE_PLUGIN or the packaged default. A null source tells the caller that the user named no
// file, which decides the wording of its errors.
std::string chosenPluginPath(const std::string& path, const char** source,
                             std::vector<std::string>* tried) {
    // Named by --plugin, else the loader's default (QUORVANE_PLUGIN, else the installed or
    // built one).
    std::string chosen = !path.empty() ? path : settings().plugin;
    const char* from = "--plugin";
    if (chosen.empty() && settings().extended) {
        // The package's extended module, wherever QUORVANE_PLUGIN points: the command line asked.
        from = nullptr;
        chosen = qvhost::defaultPluginPath(tried, qvhost::PackagedModule::extended);
    } else if (chosen.empty()) {
        const char* fromEnvironment = std::getenv("QUORVANE_PLUGIN");
        // A variable set to nothing counts as unset. This read only settles what to call the
        // source; the path itself comes from defaultPluginPath.
        from = fromEnvironment && *fromEnvironment ? "QUORVANE_PLUGIN" : nullptr;
        chosen = qvhost::defaultPluginPath(tried);
    } else if (tried) {
        tried->clear();
    }
    // A relative name means the current folder, never the loader's search path.
    if (from) {
        std::error_code ec;
        // With /work as the current folder, "../p.so" becomes "/p.so". Normalizing is purely
        // textual and follows no symbolic links. If the current folder cannot be determined, the
        // name stays as given.
        const fs::path absolute = fs::absolute(toPath(chosen), ec);
        if (!ec)
            chosen = fromPath(absolute.lexically_normal());
    }
    if (source)
        *source = from;
    return chosen;
}

namespace {

bool mentionsExtended(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text.find("extended") != std::string::npos;
}

} // namespace

// Only the first descriptor, index 0, is asked for, through a host and driver that last for this
// call. A descriptor with an empty display name is treated like none at all.
ModuleIdentity identifyModule(const qvhost::PluginModule& module, const std::string& path) {
    ModuleIdentity identity;
    qvhost::ReferenceHost host;
    qvhost::PluginDriver driver(module.entry(), host);
    qvhost::FormatDescriptor d;
    if (driver.formatDescriptor(0, d) == resultOk && !d.displayName.empty()) {
        identity.displayName = d.displayName;
        identity.kind = mentionsExtended(d.displayName) || mentionsExtended(d.shortName)
                            ? ModuleKind::extended
                            : ModuleKind::standard;
        return identity;
    }
    // Only the last path component is searched, so a folder called "extended" does not decide the
    // kind.
    identity.kind = mentionsExtended(fromPath(toPath(path).filename())) ? ModuleKind::extended
                                                                        : ModuleKind::standard;
    return identity;
}

// identity is written only on success. The failure messages differ by who chose the path: a named
// file points back to its source, while a packaged one says whether no place could be searched,
// nothing was found, or the file found would not load.
bool loadPlugin(const std::string& path, qvhost::PluginModule& module, ModuleIdentity* identity) {
    if (const std::string error = moduleChoiceError(!path.empty() || !settings().plugin.empty());
        !error.empty()) {
        printError("quorvane-host: " + error);
        return false;
    }
    const char* source = nullptr;
    std::vector<std::string> tried;
    const std::string chosen = chosenPluginPath(path, &source, &tried);
    if (module.load(chosen)) {
        if (identity)
            *identity = identifyModule(module, chosen);
        return true;
    }
    if (source) {
        printError("quorvane-host: cannot load plug-in " + chosen + ": " + module.error() +
                   "; check the path given by " + source);
        return false;
    }
    // The default, or --extended's module: the package's.
    const bool extended = settings().extended;
    const std::string what = extended ? "the extended module" : "the plug-in";
    const std::string remedy = extended ? "; name it with --plugin PATH in place of --extended"
                                        : "; name it with --plugin PATH or QUORVANE_PLUGIN=PATH";
    std::error_code ec;
    if (tried.empty()) {
        printError("quorvane-host: cannot find " + what +
                   ": this program cannot tell where it is (no /proc, and argv[0] names no "
                   "file)" +
                   remedy);
        return false;
    }
    // With an error code this does not throw; a path that cannot be examined is reported as not
    // found.
    if (!fs::exists(toPath(chosen), ec)) {
        std::string list;
        for (const std::string& t : tried)
            list += (list.empty() ? "" : ", ") + t;
        printError("quorvane-host: cannot find " + what + ": looked at " + list + remedy);
        return false;
    }
    printError("quorvane-host: cannot load " + (extended ? what : "plug-in") + " " + chosen + ": " +
               module.error() + remedy);
    return false;
}

void printResult(const std::string& line) { printLine(stdout, line); }
// The size comes from the string, so a NUL inside or at the end is written too.
void printRecord(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(streamMutex());
    writeLocked(stdout, bytes.data(), bytes.size());
}

// The last flush and ferror also catch failures of writes that did not go through writeLocked.
// Call it after the last result is printed.
int checkStandardOutput(int status) {
    std::lock_guard<std::mutex> lock(streamMutex());
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && outputError == 0)
        outputError = errno ? errno : EIO;
    if (outputError == 0)
        return status;
    const std::string why = std::generic_category().message(outputError);
    // Written directly, because printError would lock the mutex already held here and never
    // return.
    std::fprintf(stderr, "quorvane-host: cannot write to standard output: %s\n", why.c_str());
    return status == exitOk ? exitRefused : status;
}
void printDiagnostic(const std::string& line) {
    if (!settings().quiet)
        printLine(stderr, line);
}
void printError(const std::string& line) { printLine(stderr, line); }

ImportResult openThroughPlugin(qvhost::PluginDriver& driver, const std::filesystem::path& path,
                               qvhost::FileSlots& slots) {
    std::u16string wide;
    if (!pluginPath(path, wide))
        return resultOpenFailed;
    return driver.open(wide, slots);
}

// The list is a run of NUL-ended names closed by an empty one: "TIF", NUL, "tiff", NUL, NUL gives
// "tif" and "tiff". A last name without its NUL is dropped, and a plug-in without a descriptor
// yields an empty list.
std::vector<std::string> pluginExtensions(qvhost::PluginDriver& driver) {
    qvhost::FormatDescriptor d;
    std::vector<std::string> names;
    if (driver.formatDescriptor(0, d) != resultOk)
        return names;
    std::string name;
    for (uint8_t byte : d.extensionList) {
        if (byte == 0) {
            if (name.empty())
                break;
            names.push_back(name);
            name.clear();
        } else {
            name += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
        }
    }
    return names;
}

std::string refusalLine(const std::string& name, int32_t result, const std::string& reason) {
    return name + ": refused, " + describeResult(result) + ": " + reason;
}

std::string describeResult(int32_t result) {
    const char* name = resultName(result);
    if (*name)
        return std::string(name) + " (" + std::to_string(result) + ")";
    return "result " + std::to_string(result);
}

} // namespace qvcli
