// The extended module's import for the files only it opens (blocks of the extended layout): its
// own source (frame/extended_import.h) and the extended build's codec rows, run by the tool as
// the standard module's strip source is. This part of the tool is compiled as the extended
// floors are (QUORVANE_EXTENDED); only these functions cross to the rest of the tool, on plain
// records, so the standard and the extended build's codecs stay apart in the one program (the
// extended build's carry a namespace of their own).
#pragma once

#include "strip_check.h"
#include "tiff/refusal_reason.h"

#include <cstdint>
#include <vector>

class FileObject;

namespace qvcli::extendedimport {

// The extended import's reading of block (an extended block, as the extended reader writes
// it) from file, serially and with every row discarded: the reason its source recorded where it
// ended the import, kind none where it read every row (or could not be had).
RefusalReason readImageThrough(std::vector<uint8_t>& block, FileObject& file);

// Every chunk of block (strips or tiles, every plane) read as the extended import reads it and
// decoded through its codec row: each chunk that does not deliver the rows of it the image
// uses goes into c.damage (with its plane and, for tiles, its columns); c's chunk counts and
// kind are set, c.fileSize must be. refusal receives why the import refuses the block before
// any chunk (then no chunk is decoded). False, with nothing done, for a block outside the
// scope (the chunks of a costly decoder, LZW or Deflate, are in CheckScope::all only). Memory
// stays bounded whatever a chunk's size.
bool checkChunks(std::vector<uint8_t>& block, FileObject& file, CheckScope scope, StripCheck& c,
                 RefusalReason& refusal);

} // namespace qvcli::extendedimport
