// Where the tests find the built modules and the shared corpus.
#pragma once

#include <string>

namespace qvtest {
std::string corpusDir();       // the real-world corpus (MANIFEST.tsv, in/, out/)
std::string modulePath();      // the shipped module
std::string probeModulePath(); // the same module with the fault-injection seam
// The extended floors as a module, without the seam: only its open selector (the extended
// build's reader) is fit to use.
std::string extendedTrialModulePath();

// QUORVANE_THREADS as given (null: unset) for the object's lifetime; the old value comes back
// afterwards. Set it only while no import runs: imports read it.
class ThreadSetting {
  public:
    explicit ThreadSetting(const char* value);
    ~ThreadSetting();
    ThreadSetting(const ThreadSetting&) = delete;
    ThreadSetting& operator=(const ThreadSetting&) = delete;

  private:
    bool hadValue = false;
    std::string oldValue;
};
void setThreadSetting(const char* value); // null: unset
} // namespace qvtest
