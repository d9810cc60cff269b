#include "tests/helpers/test_env.h"

#include <cstdlib>

namespace qvtest {

std::string corpusDir() {
    if (const char* dir = std::getenv("QUORVANE_CORPUS"); dir && *dir)
        return dir;
    return QUORVANE_CORPUS_DEFAULT;
}

std::string modulePath() { return QUORVANE_MODULE_PATH; }
std::string probeModulePath() { return QUORVANE_PROBE_MODULE_PATH; }
std::string extendedTrialModulePath() { return QUORVANE_EXTENDED_TRIAL_MODULE_PATH; }

void setThreadSetting(const char* value) {
#if defined(_WIN32)
    // _putenv_s also sets the process environment, which the module reads.
    (void)_putenv_s("QUORVANE_THREADS", value ? value : "");
#else
    if (value)
        (void)setenv("QUORVANE_THREADS", value, 1);
    else
        (void)unsetenv("QUORVANE_THREADS");
#endif
}

ThreadSetting::ThreadSetting(const char* value) {
    if (const char* old = std::getenv("QUORVANE_THREADS")) {
        hadValue = true;
        oldValue = old;
    }
    setThreadSetting(value);
}

ThreadSetting::~ThreadSetting() { setThreadSetting(hadValue ? oldValue.c_str() : nullptr); }

} // namespace qvtest
