// quorvane-bench: the benchmark program built beside quorvane-host and not packaged. It times
// the import through the plug-in beside libtiff (bench) and answers a benchmark harness
// (worker); the packaged tool stays free of libtiff and what it brings.
#include "bench_commands.h"
#include "tool_path.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

int run(std::vector<std::string> arguments) {
    CLI::App program{"quorvane-bench: the import through the Quorvane plug-in timed beside "
                     "libtiff (bench), or behind a benchmark harness's protocol (worker)."};
    program.name("quorvane-bench");
    program.allow_windows_style_options(false);
    program.require_subcommand(1, 1);
    qvcli::addCommonOptions(program);
    const qvcli::Command commands[] = {qvcli::addBenchCommand(program),
                                       qvcli::addWorkerCommand(program)};
    for (const qvcli::Command& command : commands)
        command.app->fallthrough();
    std::reverse(arguments.begin(), arguments.end()); // CLI11 takes them last first
    try {
        program.parse(arguments);
    } catch (const CLI::ParseError& e) {
        const int status = program.exit(e);
        return status == 0 ? qvcli::exitOk : qvcli::exitUsage;
    }
    for (const qvcli::Command& command : commands)
        if (command.app->parsed())
            return command.run();
    return qvcli::exitUsage;
}

} // namespace

int main(int argc, char** argv) {
    try {
        qvcli::setUpConsole();
        return run(qvcli::programArguments(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane-bench: failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quorvane-bench: failed\n");
    }
    return qvcli::exitFailure;
}
