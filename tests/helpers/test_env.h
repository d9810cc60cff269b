// Where the tests find the built modules and the shared corpus.
#pragma once

#include <string>

namespace qvtest {
std::string corpusDir();               // the real-world corpus (MANIFEST.tsv, in/, out/)
std::string modulePath();              // the shipped module
std::string probeModulePath();         // the same module with the fault-injection seam
std::string extendedModulePath();      // the shipped extended module
std::string extendedProbeModulePath(); // the same with the fault-injection seam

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

// The processors the calling thread may run on (Linux: its affinity; Windows: the process's)
// narrowed to the first of them for the object's lifetime, as a host may narrow its own. The
// old mask comes back afterwards. narrowed() is false when the system refused.
class OneProcessorAffinity {
  public:
    OneProcessorAffinity();
    ~OneProcessorAffinity();
    OneProcessorAffinity(const OneProcessorAffinity&) = delete;
    OneProcessorAffinity& operator=(const OneProcessorAffinity&) = delete;
    bool narrowed() const { return done; }

  private:
    bool done = false;
    unsigned char old[128] = {}; // the mask as the system keeps it (a cpu_set_t or a DWORD_PTR)
};
} // namespace qvtest
