// quorvane-host --version: the tool's version, then the version and path of the plug-in it
// loads when none is named, and which module it is (standard or extended) with the name it
// registers.
#pragma once

namespace qvcli {

// Prints both versions; returns the exit status (2 when the plug-in cannot be loaded).
int printVersion();

} // namespace qvcli
