// Reads the TIFF header and the first directory of an open file into a new TiffImageInfo block.
#pragma once

#include "contract/host_contract.h"

class FileObject;

// On success returns resultOk and stores the new block's handle in *slot (the caller owns it).
// A refused file returns resultBadFile, resultUnsupportedEncoding (also for any tile tag in the
// first directory), resultReadFailed or resultUnsupportedDepth. Memory running out returns resultOk with *slot untouched. On every
// failure every buffer is freed and every block given back through memoryCallbacks.
ImportResult readTiffDirectory(FileObject& file, MemoryHandle* slot, bool loadStrips,
                               const void* memoryCallbacks);

// True when a TiffImageInfo block holds what the reader guarantees of every block it returns:
// a size in the data model, rows per strip within the height, a supported compression,
// predictor, photometric value, planar configuration and layout, a byte order, at least one
// strip whose offset is set, and the row size that the width and layout give. The host may keep
// blocks across sessions and hand them back; one that breaks these is not trusted.
bool isConsistentImageInfo(const char* info);
