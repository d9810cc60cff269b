// The whole import as the benchmark commands time it.
#pragma once

#include "plugin_driver.h"

#include <string>

namespace qvcli {

// The host the way a host runs an import, with the reference host's checks that cost time
// switched off: no block relocation, no call log, no fill of new pixels, a cached frame counted
// (its guards checked) but not copied out. Frame memory comes from the host's pool unless every
// run allocates afresh.
qvhost::HostOptions fastHostOptions(bool freshFrames);

// Open, import (frame created, painted and cached), close, release.
ImportResult importOnce(qvhost::PluginDriver& driver, qvhost::ReferenceHost& host,
                        const std::string& path);

// Sets QUORVANE_THREADS for the imports that follow (they read it at every call); null unsets
// it (the plug-in's own choice).
void setThreads(const char* value);

} // namespace qvcli
