// quorvane-host: the reference host as a command-line tool. It loads the plug-in module and
// drives it the way the video-editing application does.
#include "commands.h"
#include "tool_path.h"
#include "usage_text.h"
#include "version_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace qvcli {

namespace {

const char* const subcommandNames = "info, formats, convert";

// CLI11 reports an unknown name as "not expected"; users are told what it is and what to do.
int usageError(const std::string& message, const CLI::App* command = nullptr) {
    const std::string help =
        command ? "see 'quorvane-host " + command->get_name() + " --help' for its options"
                : std::string("see 'quorvane-host --help' for the commands and 'quorvane-host "
                              "COMMAND --help' for their options");
    std::fprintf(stderr, "quorvane-host: %s\nquorvane-host: %s\n", message.c_str(), help.c_str());
    return exitUsage;
}

// The first unknown option among the extras, or "".
std::string unknownOption(const std::vector<std::string>& extras) {
    for (const std::string& extra : extras)
        if (extra.size() > 1 && extra[0] == '-')
            return extra;
    return std::string();
}

int run(std::vector<std::string> arguments) {
    CLI::App program{"quorvane-host: loads the Quorvane TIFF importer plug-in and drives it as "
                     "the host application does.\n"
                     "Results go to standard output; reasons, progress and summaries to "
                     "standard error (with --json a refusal's reason goes into the file's "
                     "object).\n"
                     "'--' ends the options: what follows is a file name even when it starts "
                     "with '-'.\n"
                     "Exit status: 0 when every file went through, 1 when the plug-in refused "
                     "any, 2 for a usage or setup error, 3 when the tool failed, 130 when a batch "
                     "was interrupted."};
    program.name("quorvane-host"); // the arguments come without the program's name
    useToolHelp(program);          // before the commands, which take it over
    // Paths such as /tmp/x.png are files, not Windows-style options; subcommands inherit this.
    program.allow_windows_style_options(false);
    program.require_subcommand(0, 1);
    program.allow_extras();
    bool version = false;
    program.add_flag("--version", version,
                     "Print the versions of the tool and of the plug-in it loads (--plugin or "
                     "--extended, else $QUORVANE_PLUGIN, else the default) and which module "
                     "that is");
    addCommonOptions(program);
    const Command commands[] = {
        addInfoCommand(program),
        addFormatsCommand(program),
        addConvertCommand(program),
    };
    for (const Command& command : commands) {
        command.app->group("Commands");
        // Options of the program (--plugin, -q) are taken after the command's name too.
        command.app->fallthrough();
        command.app->allow_extras();
    }
    // After "--" every argument is a name: each goes through the parser as a stand-in that
    // no option matches, and the commands take the names back (restoreLiterals).
    const auto dashes = std::find(arguments.begin(), arguments.end(), std::string("--"));
    if (dashes != arguments.end()) {
        std::vector<std::string> names(dashes + 1, arguments.end());
        arguments.erase(dashes, arguments.end());
        for (std::string& name : names)
            arguments.push_back(literalPlaceholder(std::move(name)));
    }
    std::reverse(arguments.begin(), arguments.end()); // CLI11 takes them last first
    const auto chosenCommand = [&]() -> const Command* {
        const Command* chosen = nullptr;
        for (const Command& command : commands)
            if (command.app->parsed())
                chosen = &command;
        return chosen;
    };
    try {
        program.parse(arguments);
    } catch (const CLI::ParseError& e) {
        // An unknown option is named before what it caused (a name it took the place of).
        const Command* chosen = chosenCommand();
        std::string option = chosen ? unknownOption(chosen->app->remaining(true)) : "";
        if (option.empty())
            option = unknownOption(program.remaining(true));
        const CLI::App* command = chosen ? chosen->app : nullptr;
        if (!option.empty() && e.get_exit_code() != 0)
            return usageError("unknown option '" + option + "'" +
                                  (chosen ? " for " + chosen->app->get_name() : std::string()),
                              command);
        if (e.get_exit_code() != 0)
            return usageError(usageErrorText(e, program, command), command);
        return program.exit(e) == 0 ? exitOk : exitUsage; // the help asked for
    }
    const Command* chosen = chosenCommand();
    const CLI::App* command = chosen ? chosen->app : nullptr;
    const std::vector<std::string> extras = program.remaining(true);
    if (const std::string option = unknownOption(extras); !option.empty())
        return usageError("unknown option '" + option + "'" +
                              (chosen ? " for " + chosen->app->get_name() : std::string()),
                          command);
    for (const std::string& extra : extras) {
        const std::string shown = literalText(extra);
        if (!chosen)
            return usageError("unknown command '" + shown + "': the commands are " +
                              subcommandNames);
        return usageError("unexpected argument '" + shown + "' for " + chosen->app->get_name(),
                          command);
    }
    // --extended chooses the module as --plugin does: one of them, wherever each was given.
    const auto pluginGiven = [](const CLI::App* app) {
        const CLI::Option* plugin = app ? app->get_option_no_throw("--plugin") : nullptr;
        return plugin && plugin->count() > 0;
    };
    const bool pluginNamed = pluginGiven(&program) || pluginGiven(command);
    if (const std::string error = moduleChoiceError(pluginNamed); !error.empty())
        return usageError(error, command);
    if (version)
        return printVersion();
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
        qvhost::setProgramArgument(argc > 0 && argv[0] ? argv[0] : "");
        return qvcli::checkStandardOutput(qvcli::run(qvcli::programArguments(argc, argv)));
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
