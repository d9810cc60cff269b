// Branches the code believes unreachable. Ordinary builds take the safe way out that follows the
// macro; fuzzing builds (QUORVANE_FUZZING) abort, so a broken invariant becomes a finding.
#pragma once

#if defined(QUORVANE_FUZZING)
#include <cstdlib>
#define QUORVANE_UNREACHABLE() std::abort()
#else
#define QUORVANE_UNREACHABLE() ((void)0)
#endif
