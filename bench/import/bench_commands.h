// The commands of quorvane-bench, the benchmark program built beside quorvane-host and not
// packaged: bench (the import beside libtiff in one process) and worker (the import behind a
// benchmark harness's line protocol).
#pragma once

#include "commands.h"

#include <string>

namespace qvcli {

Command addBenchCommand(CLI::App& program);
Command addWorkerCommand(CLI::App& program);

// --threads of the worker, which its runner applies before the plug-in is loaded.
std::string& decodeThreads();

} // namespace qvcli
