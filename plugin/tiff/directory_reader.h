// Reads the TIFF header and the first directory of an open file into a new TiffImageInfo block.
#pragma once

#include "contract/host_contract.h"

class FileObject;

// On success returns resultOk and stores the new block's handle in *slot (the caller owns it).
// A refused file returns resultBadFile, resultUnsupportedEncoding (also for any tile tag in the
// first directory), resultReadFailed or resultUnsupportedDepth. Memory running out returns
// resultOk with *slot untouched. On every failure every buffer is freed and every block given
// back through memoryCallbacks.
ImportResult readTiffDirectory(FileObject& file, MemoryHandle* slot, bool loadStrips,
                               const void* memoryCallbacks);

// Checks a TiffImageInfo block that the host kept (perhaps in a saved project, perhaps written
// by an older reader of the same layout) and hands it back for use. False, with the block
// untouched, when using it could reach outside the block, the file or the frame: a size outside
// the data model, a compression, predictor, photometric value, planar configuration, layout or
// byte order that the reader never accepts, no strip or a first strip offset of 0, or a row size
// that the width and layout do not give. True otherwise; a rowsPerStrip outside 1..height is
// then set to height, the meaning this reader gives such values in a file.
bool adoptKeptImageInfo(char* info);
