// The host's sequence for one file and the check every boundary test ends with: after a file
// is closed and released, the plug-in has left nothing behind in the host.
#pragma once

#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"

#include <string>
#include <vector>

namespace qvtest {

struct ImportRun {
    ImportResult open = resultOk;
    ImportResult import = -1; // no import: the open failed, or none was asked
    qvhost::CachedFrame frame;
    std::vector<std::string> calls; // the host's call log, where it was recorded
};

// The host holds no memory block and no pixel buffer of the plug-in's and saw nothing wrong.
// Clears the problems afterwards, so one host can be checked again after its next file.
void expectHostClean(qvhost::ReferenceHost& host);

// Open; when that succeeded, import the frame (unless import is false), close and release; then
// expectHostClean. Close and release must succeed.
ImportRun importAndRelease(qvhost::PluginDriver& driver, qvhost::ReferenceHost& host,
                           const std::string& path, bool import = true);

// The shipped module and the probe modules (the test seam's builds), each loaded once per
// program; loaded() and error() tell whether that worked.
qvhost::PluginModule& shippedModule();
qvhost::PluginModule& shippedExtendedModule();
qvhost::PluginModule& probeModule();
qvhost::PluginModule& extendedProbeModule();

// importAndRelease through entry with a fresh host that records every call (the log in calls).
ImportRun importRecorded(ImportEntryFn entry, const std::string& path);

} // namespace qvtest
