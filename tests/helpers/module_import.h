// Imports files through the real module with every host check on: blocks relocate on each
// newHandle/disposeHandle, guards surround every pixel buffer, and after each file nothing may
// be left alive.
#pragma once

#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/helpers/host_checks.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qvtest {

using ModuleImport = ImportRun;

class ModuleImporter {
  public:
    explicit ModuleImporter(const std::string& modulePath = qvtest::modulePath()) {
        loaded = module.load(modulePath);
        if (loaded)
            driver = std::make_unique<qvhost::PluginDriver>(module.entry(), host);
    }
    ~ModuleImporter() {
        if (driver)
            (void)driver->shutdown();
    }

    bool ok() const { return loaded; }
    const std::string& error() const { return module.error(); }
    qvhost::ReferenceHost& referenceHost() { return host; }

    // open, import (when the open succeeded), close and release; then the host must hold
    // nothing and have seen nothing wrong.
    ModuleImport run(const std::string& path) {
        ModuleImport r = importAndRelease(*driver, host, path);
        host.clearCachedFrames(); // r.frame is a copy: the host need not keep every frame
        return r;
    }

  private:
    qvhost::PluginModule module;
    qvhost::ReferenceHost host;
    std::unique_ptr<qvhost::PluginDriver> driver;
    bool loaded = false;
};

// "" when equal, else where the first pixel differs.
inline std::string firstDifference(const std::vector<uint8_t>& got,
                                   const std::vector<uint8_t>& want, int width) {
    if (got.size() != want.size())
        return "sizes differ: " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i])
            continue;
        const std::size_t pixel = i / 4;
        char text[160];
        const std::size_t p = pixel * 4;
        std::snprintf(text, sizeof text,
                      "pixel (%zu, %zu): got %02X %02X %02X %02X, want %02X %02X %02X %02X",
                      pixel % std::size_t(width), pixel / std::size_t(width), got[p], got[p + 1],
                      got[p + 2], got[p + 3], want[p], want[p + 1], want[p + 2], want[p + 3]);
        return text;
    }
    return "";
}

} // namespace qvtest
