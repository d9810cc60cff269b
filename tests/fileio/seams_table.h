// The fault-injection table of the file-layer tests: which operation fails, how a read is cut
// short, and what the file layer passed along.
#pragma once

#include <cstdint>

namespace qvtest {

struct FileSeams {
    int32_t failOp = -1;      // the op that fails (-1: none)
    int64_t shortCount = -1;  // for a failing read: bytes delivered before it fails
    uint64_t lastOpenArg = 0; // the packed open values of the last open
    int opens = 0;

    void reset() { *this = FileSeams{}; }
};

FileSeams& fileSeams();

} // namespace qvtest
