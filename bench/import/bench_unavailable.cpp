// bench in a build without libtiff: the command exists and says how to get it.
#include "bench_commands.h"
#include "commands.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace qvcli {

Command addBenchCommand(CLI::App& program) {
    CLI::App* app =
        program.add_subcommand("bench", "Not in this build: bench needs libtiff (libtiff-dev) and "
                                        "-DQUORVANE_BUILD_BENCH=ON, on a non-Windows build.");
    app->allow_extras();
    return {app, [] {
                std::fprintf(stderr, "quorvane-bench bench: not in this build; install "
                                     "libtiff-dev and configure with -DQUORVANE_BUILD_BENCH=ON\n");
                return exitUsage;
            }};
}

} // namespace qvcli
