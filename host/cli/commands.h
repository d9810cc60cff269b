// The commands of quorvane-host. Each returns the program's exit status: 0 when every file went
// through, 1 when the plug-in refused any, 2 for a usage or setup error.
#pragma once

#include "cli_support.h"

#include <functional>

namespace qvcli {

// Each command registers its options on the program and returns the function that runs it.
using Runner = std::function<int()>;
struct Command {
    CLI::App* app;
    Runner run;
};

Command addInfoCommand(CLI::App& program);
Command addFormatsCommand(CLI::App& program);
Command addConvertCommand(CLI::App& program);

} // namespace qvcli
