// The import-frame selector: paints the whole image of an open file into a new host frame in
// bands of at most 16 rows and hands it to the host's frame cache.
#pragma once

#include "entry/import_entry.h"

class FileObject;

// stdParms: the host's StdParms; file: the open FileObject; request: the FrameRequestRecord.
ImportResult importFrame(void* stdParms, FileObject* file, void* request);

// Undoes prediction on rows decoded rows in strip[0, stripLen) as the image's TiffImageInfo
// (info) says. False for an unsupported combination (predictor 2 without 8-bit samples, or an
// unknown predictor); nothing is changed then.
bool undoPrediction(const uint8_t* info, uint8_t* strip, int64_t stripLen, int32_t rows);
