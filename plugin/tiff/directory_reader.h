// Reads the TIFF header and the first directory of an open file into a new TiffImageInfo block.
#pragma once

#include "contract/host_contract.h"
#include "tiff/refusal_reason.h"

#include <cstdint>

class FileObject;

// A tag the reader skips, as the file gives it: the plug-in never acts on it, a tool may.
struct SkippedTag {
    bool present = false;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t known = 0;      // how many of values[] the file gave (at most 4)
    uint32_t values[4] = {}; // the first values of an integer type (a signed type's bits as
                             // stored), in the entry or where it points
};

// What a reader's run found beside its result, for whoever asks (the host tool): the block and
// the result code are the same with a report as without.
struct DirectoryReport {
    // Why the file was refused, set by the rule that refused it (kind none otherwise, also
    // when memory ran out).
    RefusalReason refusal;
    // ExtraSamples (338): what each sample past the colour ones holds (1 associated alpha,
    // 2 unassociated alpha, 0 unspecified).
    SkippedTag extraSamples;
};

// On success returns resultOk and stores the new block's handle in *slot (the caller owns it).
// A refused file returns resultBadFile, resultUnsupportedEncoding (also for any tile tag in the
// first directory, and for FillOrder 2 stored as one value of any integer type),
// resultReadFailed or resultUnsupportedDepth (also for a SampleFormat of an integer type that is
// not 1 for every sample: samples other than unsigned integers would be painted as unsigned; a
// missing tag, or one of another type, is unsigned). Memory running out returns
// resultOk with *slot untouched. On every failure every buffer is freed and every block given
// back through memoryCallbacks.
// A report, when given, receives what the run found (see DirectoryReport).
// The extended build (QUORVANE_EXTENDED) reads a file that this refuses for anything but a
// failed read again with readExtendedDirectory (extended_rules.h): its result, block and report
// are then that reader's.
ImportResult readTiffDirectory(FileObject& file, MemoryHandle* slot, bool loadStrips,
                               const void* memoryCallbacks, DirectoryReport* report = nullptr);

// Checks a TiffImageInfo block that the host kept (perhaps in a saved project, perhaps written
// by an older reader of the same layout) and hands it back for use. False, with the block
// untouched, when using it could reach outside the block, the file or the frame: a size outside
// the data model, a compression, predictor, photometric value, planar configuration, layout or
// byte order that the reader never accepts, no strip or a first strip offset of 0, or a row size
// that the width and layout do not give. True otherwise; a rowsPerStrip outside 1..height is
// then set to height, the meaning this reader gives such values in a file. A block of the
// extended layout is refused (its mark stands where planarConfig must be 1); the extended build
// checks such a block with adoptExtendedImageInfo instead.
bool adoptKeptImageInfo(char* info);
