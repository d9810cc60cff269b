// The import-frame selector: paints the whole image of an open file into a new host frame in
// bands of at most 16 rows and hands it to the host's frame cache.
#pragma once

#include "contract/host_contract.h"

class FileObject;

// stdParms: the host's StdParms; file: the open FileObject; request: the FrameRequestRecord.
// resultOk, resultGeneralError or resultCannotCreateFrame. Every scratch buffer and the band
// are released on every path; the output frame stays in the host's slot (on success it also
// goes to the cache suite, when the host offers one).
ImportResult importFrame(void* stdParms, FileObject* file, void* request);

// decode_strip.h's undoPrediction with the values of the image's TiffImageInfo (info).
bool undoPrediction(const uint8_t* info, uint8_t* strip, int64_t stripLen, int32_t rows);

// The two host suites are acquired together by the first import that finds them unset and kept
// (imports of different files may run on several threads at once). Forgets both, as at load, so
// that the next import acquires them again: the Startup of a new load, and tests. Call it while
// no import runs.
void forgetFrameSuites();
