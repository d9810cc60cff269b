// Reads the TIFF header and the first directory of an open file into a new TiffImageInfo block.
#pragma once

#include "entry/import_entry.h"

class FileObject;

// On success returns resultOk and stores the new block's handle in *slot (the caller owns it).
// A refused file returns resultBadFile, resultUnsupportedEncoding, resultReadFailed or
// resultUnsupportedDepth. Memory running out returns resultOk with *slot untouched. On every
// failure every buffer is freed and every block given back through memoryCallbacks.
ImportResult readTiffDirectory(FileObject& file, MemoryHandle* slot, bool loadStrips,
                               const void* memoryCallbacks);
