// The extended reader's rules: what it accepts beyond the standard subset, and its kept block
// (extended_image_info.h). Built into the extended floors only (QUORVANE_EXTENDED).
#pragma once

#include "contract/host_contract.h"
#include "tiff/directory_reader.h"

#include <cstdint>

class FileObject;

// The compressions the extended reader accepts: those with a row in the extended build's strip
// codecs' table (the standard four, CCITT Group 3 and 4, Deflate 8 and 32946).
bool isExtendedCompression(int16_t compression);

// Colour samples (1 gray or palette, 3 RGB, 4 CMYK) of a sample layout that the extended reader
// accepts, 0 for any other. The standard layouts keep the standard meaning: one sample is gray
// or palette, three or four are RGB (the fourth alpha), whatever the photometric value 0..3.
int32_t colorSamplesOf(int32_t photometric, int32_t samplesPerPixel, int32_t bitsPerSample);

// Reads a file that the standard reader refused, with the results, ownership and clean-up of
// readTiffDirectory: on success a new ExtendedImageInfo block in *slot; a file in neither subset
// refused with the code and reason of the first rule it breaks.
ImportResult readExtendedDirectory(FileObject& file, MemoryHandle* slot, bool loadStrips,
                                   const void* memoryCallbacks, DirectoryReport* report);

// adoptKeptImageInfo for a block of the extended layout (ExtendedImageInfo::hasMark): false,
// with the block untouched, unless every field is one the extended reader writes, the chunk
// table's size follows from the geometry and the first chunk's offset is not 0.
bool adoptExtendedImageInfo(char* info);
