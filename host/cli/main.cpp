// quorvane-host: the reference host as a command-line tool. It loads the plug-in module and
// drives it the way the video-editing application does.
#include "commands.h"
#include "version_command.h"

#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App program{"quorvane-host: loads the Quorvane TIFF importer plug-in and drives it as "
                     "the host application does.\n"
                     "Exit status: 0 when every file went through, 1 when the plug-in refused "
                     "any, 2 for a usage or setup error."};
    // Paths such as /tmp/x.png are files, not Windows-style options; subcommands inherit this.
    program.allow_windows_style_options(false);
    program.require_subcommand(1);
    program.fallthrough(false);
    program.set_version_flag("--version", std::string(),
                             "Print the versions of the tool and of the plug-in it loads");
    const qvcli::Command commands[] = {
        qvcli::addInfoCommand(program),
        qvcli::addFormatsCommand(program),
        qvcli::addConvertCommand(program),
        qvcli::addBenchCommand(program),
    };
    try {
        program.parse(argc, argv);
    } catch (const CLI::CallForVersion&) {
        return qvcli::printVersion();
    } catch (const CLI::ParseError& e) {
        const int status = program.exit(e);
        return status == 0 ? qvcli::exitOk : qvcli::exitUsage;
    }
    for (const qvcli::Command& command : commands)
        if (command.app->parsed()) return command.run();
    return qvcli::exitUsage;
}
