// Why a file was refused: a small record set by the rule that refused it, in the directory
// reader or in the frame import's checks. The plug-in keeps no text; the host tool words each
// kind. Every kind belongs to exactly one result code, and a rule's code comes from its kind,
// so a reason cannot name another rule than the one whose code was returned.
#pragma once

#include "contract/host_contract.h"

#include <cstdint>

enum class RefusalKind : uint8_t {
    none,
    // The header and the directory's frame.
    headerUnreadable,    // size: the file's bytes
    notTiff,             // list: the first four bytes; value: bytes 4 to 7 (big-endian)
    wrongVersion,        // value: the header's version
    directoryUnreadable, // value: the directory's offset; size
    entriesUnreadable,   // count: entries; value: the directory's offset; size
    tiled,               // tag
    fillOrder,           // tag, value
    // The entries' values.
    entryShape,         // tag, type, count: not the type and count the tag's rule reads
    bitsCount,          // count: BitsPerSample values other than 1, 3 or 4
    bitsDiffer,         // count, list: the values
    valuesUnreadable,   // tag, count, value: their offset; size
    stripCountTooLarge, // tag, count, other: the limit
    stripCountsDiffer,  // tag, count, other: the first strip tag's count
    colorMapShape,      // type, count, other: the limit
    // The checks of the whole directory.
    sizeMissing,            // tag
    sizeTooLarge,           // tag, value, other: the limit
    compressionUnsupported, // value
    predictorUnsupported,   // value
    photometricUnsupported, // value
    planarUnsupported,      // value
    layoutUnsupported,      // value: samples per pixel; other: bits per sample
    sampleFormat,           // tag, type, count; value: the first sample's format other than 1
    stripOffsetsMissing,
    stripOffsetsEmpty,
    firstStripOffsetZero,
    // The frame import's checks, for the strips it reads, in its order.
    // The strip kinds: strip; value: its offset and count: its byte count (both the i32 as
    // stored); other: the table's strips; size.
    stripNotInTable,
    stripByteCountInvalid,
    stripOffsetNegative,
    stripPastEnd,
    predictionNotUndoable, // value: predictor; other: bits per sample
    // The extended import's checks of a block of the extended layout, before any chunk.
    bitLayoutUnsupported, // value: samples per pixel; other: bits per sample (1); count: planes
    tileRowUnaligned,     // value: tile width; other: bits per pixel of a tile's row
    chunksAcrossTooMany,  // value: chunks across; count: planes (decoded side by side)
};

struct RefusalReason {
    RefusalKind kind = RefusalKind::none;
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;
    uint32_t other = 0;
    int32_t strip = -1; // 0-based
    uint64_t size = 0;  // the file's size, where the rule compares with it
    uint16_t list[4] = {};
};

// The code a refusal of each kind returns.
constexpr ImportResult resultOf(RefusalKind kind) {
    switch (kind) {
    case RefusalKind::none:
        return resultOk;
    case RefusalKind::headerUnreadable:
    case RefusalKind::directoryUnreadable:
    case RefusalKind::entriesUnreadable:
    case RefusalKind::valuesUnreadable:
        return resultReadFailed;
    case RefusalKind::tiled:
    case RefusalKind::fillOrder:
    case RefusalKind::compressionUnsupported:
    case RefusalKind::predictorUnsupported:
    case RefusalKind::photometricUnsupported:
    case RefusalKind::planarUnsupported:
        return resultUnsupportedEncoding;
    case RefusalKind::layoutUnsupported:
    case RefusalKind::sampleFormat:
        return resultUnsupportedDepth;
    case RefusalKind::stripNotInTable:
    case RefusalKind::stripByteCountInvalid:
    case RefusalKind::stripOffsetNegative:
    case RefusalKind::stripPastEnd:
    case RefusalKind::predictionNotUndoable:
    case RefusalKind::bitLayoutUnsupported:
    case RefusalKind::tileRowUnaligned:
    case RefusalKind::chunksAcrossTooMany:
        return resultGeneralError;
    default:
        return resultBadFile;
    }
}

// The last kind, for tables that cover every kind.
inline constexpr RefusalKind lastRefusalKind = RefusalKind::chunksAcrossTooMany;
// The last kind the standard module records: the kinds after it are the extended import's.
inline constexpr RefusalKind lastStandardRefusalKind = RefusalKind::predictionNotUndoable;
