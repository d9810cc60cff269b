/*
 * Supplies the tests' paths; a non-empty QUORVANE_CORPUS overrides the corpus directory chosen at
 * build time.
 */
#include "tests/support/test_env.h"

#include <cstdlib>

namespace qvtest {

std::string corpusDir() {
    if (const char* dir = std::getenv("QUORVANE_CORPUS"); dir && *dir) return dir;
    return QUORVANE_CORPUS_DEFAULT;
}

std::string modulePath() { return QUORVANE_MODULE_PATH; }
std::string probeModulePath() { return QUORVANE_PROBE_MODULE_PATH; }

} // namespace qvtest
