// Where the tests find the built modules and the shared corpus.
#pragma once

#include <string>

namespace qvtest {
std::string corpusDir();       // the real-world corpus (MANIFEST.tsv, in/, out/)
std::string modulePath();      // the shipped module
std::string probeModulePath(); // the same module with the fault-injection seam
} // namespace qvtest
