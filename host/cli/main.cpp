// quorvane-host: the reference host as a command-line tool. It loads the plug-in module and
// drives it the way the video-editing application does.
#include "commands.h"
#include "tool_path.h"
#include "version_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace qvcli {

namespace {

const char* const subcommandNames = "info, formats, convert, bench, worker";

// CLI11 reports an unknown name as "not expected"; users are told what it is and what to do.
int usageError(const std::string& message) {
    std::fprintf(stderr,
                 "quorvane-host: %s\nRun 'quorvane-host --help' for the commands and "
                 "'quorvane-host COMMAND --help' for their options.\n",
                 message.c_str());
    return exitUsage;
}

int run(std::vector<std::string> arguments) {
    CLI::App program{"quorvane-host: loads the Quorvane TIFF importer plug-in and drives it as "
                     "the host application does.\n"
                     "Results go to standard output; reasons, progress and summaries to "
                     "standard error.\n"
                     "Exit status: 0 when every file went through, 1 when the plug-in refused "
                     "any, 2 for a usage or setup error, 3 when the tool failed, 130 when a batch "
                     "was interrupted."};
    program.name("quorvane-host"); // the arguments come without the program's name
    // Paths such as /tmp/x.png are files, not Windows-style options; subcommands inherit this.
    program.allow_windows_style_options(false);
    program.require_subcommand(0, 1);
    program.allow_extras();
    program.set_version_flag("--version", std::string(),
                             "Print the versions of the tool and of the plug-in it loads");
    addCommonOptions(program);
    const Command commands[] = {
        addInfoCommand(program),  addFormatsCommand(program), addConvertCommand(program),
        addBenchCommand(program), addWorkerCommand(program),
    };
    for (const Command& command : commands) {
        // Options of the program (--plugin, -q) are taken after the command's name too.
        command.app->fallthrough();
        command.app->allow_extras();
    }
    std::reverse(arguments.begin(), arguments.end()); // CLI11 takes them last first
    try {
        program.parse(arguments);
    } catch (const CLI::CallForVersion&) {
        return printVersion();
    } catch (const CLI::ParseError& e) {
        const int status = program.exit(e);
        return status == 0 ? exitOk : exitUsage;
    }
    const Command* chosen = nullptr;
    for (const Command& command : commands)
        if (command.app->parsed())
            chosen = &command;
    const std::vector<std::string> extras = program.remaining(true);
    for (const std::string& extra : extras) {
        if (extra.size() > 1 && extra[0] == '-')
            return usageError("unknown option '" + extra + "'" +
                              (chosen ? " for " + chosen->app->get_name() : std::string()));
        if (!chosen)
            return usageError("unknown command '" + extra + "': the commands are " +
                              subcommandNames);
        return usageError("unexpected argument '" + extra + "' for " + chosen->app->get_name());
    }
    if (!chosen)
        return usageError(std::string("a command is needed: ") + subcommandNames);
    return chosen->run();
}

} // namespace

} // namespace qvcli

namespace {

int guardedMain(int argc, char** argv) {
    // No exception leaves the program: a failure is a message and an exit status.
    try {
        qvcli::setUpConsole();
        return qvcli::run(qvcli::programArguments(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane-host: failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quorvane-host: failed\n");
    }
    return qvcli::exitFailure;
}

} // namespace

// On Windows the arguments are read from the UTF-16 command line (programArguments); argv,
// in the ANSI code page, is not used.
int main(int argc, char** argv) { return guardedMain(argc, argv); }
