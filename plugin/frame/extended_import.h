// The rows of an image kept in the extended block (tiff/extended_image_info.h), from its file to
// B, G, R, A bands: strips or tiles from the block's chunk table, one plane or separate planes,
// every compression of the extended module, FillOrder 2, horizontal prediction, and the wider
// sample layouts (extended_rows.h).
//
// Memory stays bounded whatever the file says: the source decodes one row of chunks at a time
// (every tile across the image, of every plane), each chunk whole and read at once, when that
// row's rows and its largest chunk fit chunkBandBudget; otherwise it keeps one resumable decoder
// per chunk of the row, fed pieces of at most 256 KiB, and decodes a band of at most 16 rows of
// each in turn. No chunk is read past the file's end or beyond what its decoder can use. Rows a
// short or damaged chunk does not reach are zero, as in the standard import.
//
// Where QUORVANE_THREADS asks for helpers, compressed chunks decoded whole go through the strip
// window (strip_window.h) in the order the serial source takes them: helpers read each chunk,
// decode it and undo its prediction (and convert the rows of strips of one plane, where asked),
// ahead of this thread, which places the rows and converts the others as serially. With "auto"
// the first row of chunks is timed serially and decides, as the first strip does in the
// standard import. The window's slots, the band and the copy of the chunk table stay within
// windowBudgetBytes; where not one helper's slots fit, the import is serial. Stored chunks and
// rows of chunks decoded a band at a time are serial: their lanes already hold the budget.
#pragma once

#include "contract/host_contract.h"
#include "frame/extended_rows.h"
#include "frame/strip_window.h"
#include "support/heap.h"
#include "support/thread_budget.h"
#include "tiff/extended_image_info.h"
#include "tiff/refusal_reason.h"

#include <cstdint>
#include <optional>

class FileObject;

// The most bytes of decoded rows (and read buffers and decoder states) the source holds.
constexpr int64_t chunkBandBudget = int64_t{32} << 20;

#if defined(QUORVANE_EXTENDED)
inline namespace extendedbuild { // the extended build's, as codecs/strip_codecs.h declares it
#endif
struct StripCodec;
#if defined(QUORVANE_EXTENDED)
} // namespace extendedbuild
#endif

// The block's values, checked by open().
struct ExtendedGeometry {
    int32_t width = 0, height = 0;
    int32_t bits = 0, samples = 0, planes = 1; // planes: 1, or samples for separate planes
    int32_t chunkWidth = 0, chunkLength = 0;   // a tile, or a strip (the image's width)
    int32_t across = 1, down = 0;              // chunks of one plane across and down
    int64_t chunkRowBytes = 0;                 // one row of a chunk, of one plane
    int64_t imageRowBytes = 0;                 // one row of the image, of one plane
    bool tiled = false;
    bool lowestBitFirst = false;
    bool standardRows = false; // a layout of the standard converter, in one plane
    bool bigEndian = false;    // the file's byte order, for 16-bit prediction
    int16_t compression = 1, predictor = 1;
    uint32_t t4Options = 0;
    const StripCodec* codec = nullptr; // null: fax (3, 4) or stored rows (1)
};

// The decoding of one chunk of the current row of chunks.
struct ChunkLane {
    heap::Buffer state;   // a StripStream, or a FaxStream and its scratch
    heap::Buffer input;   // the chunk's bytes being decoded
    uint64_t offset = 0;  // of the chunk's next bytes in the file
    int64_t left = 0;     // bytes of the chunk still to read
    int32_t rowsLeft = 0; // rows of the chunk still to decode
    bool stopped = false; // its decoder ended or refused: the rest reads as zeros
};

// Where a chunk's bytes to read lie: its offset and the count the source reads of it.
struct ChunkEntry {
    uint64_t offset = 0;
    int64_t count = 0;
};

class ExtendedSource {
  public:
    // handle: the image's extended block (re-read where it is used: it may move). The file
    // outlives the source, as does why, which receives the reason where open() refuses the
    // block's values (left as it is otherwise) when given: the host tool's diagnosis.
    ExtendedSource(MemoryHandle handle, FileObject& file, RefusalReason* why = nullptr)
        : handle(handle), file(file), why(why) {}
    ExtendedSource(const ExtendedSource&) = delete;
    ExtendedSource& operator=(const ExtendedSource&) = delete;

    // Before open: helpers may decode the chunks where QUORVANE_THREADS asks for them, taken
    // from lease (which outlives the source). Without it the source is serial.
    void allowHelpers(helpers::Lease& lease) { helperLease = &lease; }
    // Before open: where helpers decode strips of one plane, they convert their rows too,
    // bands of convertedBandRows from each strip's first row; the caller then asks next() for
    // that many rows at a time (other counts convert on this thread).
    void convertOnHelpers() { helpersConvert = true; }
    // Checks the block's values and makes the buffers; false for values that describe no
    // image this source reads, or memory that cannot be had.
    bool open();
    // Converts the next rows in order, at most maxRows (1 or more), into dst as convertRows
    // does (row i of count at dst + (count - 1 - i) x stride); count receives how many. False
    // ends the import: a chunk that cannot be read, or rows that cannot be converted.
    bool next(int32_t maxRows, uint8_t* dst, int32_t stride, int32_t& count);
    // The helpers the import has used (0: serial throughout).
    int32_t helpersUsed() const { return helpersSeen; }

  private:
    // The window's work on helpers: chunks in the order fillBand takes them, from a copy of
    // the chunk table and the source's geometry (fixed once open), never the host's block.
    class ChunkWork final : public StripWork {
      public:
        ChunkWork(const FileObject& file, const ExtendedGeometry& g, const ChunkEntry* entries,
                  const uint8_t* info, const uint8_t* palette, int64_t scratchBytes,
                  int64_t convertedBytes)
            : file(file), g(g), entries(entries), info(info), palette(palette),
              scratchBytes(scratchBytes), convertedBytes(convertedBytes) {}
        int32_t read(int32_t index, uint8_t* buffer, int64_t length, void (*started)(void*),
                     void* context) const override;
        int32_t rows(int32_t index) const override;
        // extra (the slot's second buffer) holds the fax decoder's changing elements, then,
        // where the helpers convert, the converted rows and a byte for each band's success.
        bool decode(const uint8_t* src, int32_t srcLen, uint8_t* strip, int64_t stripLength,
                    int32_t rows, uint8_t* extra) const override;

      private:
        const FileObject& file;
        const ExtendedGeometry& g;
        const ChunkEntry* const entries;
        const uint8_t* const info;
        const uint8_t* const palette;
        const int64_t scratchBytes, convertedBytes;
    };

    // How many helpers the setting and the budget allow, within the window's memory (0: the
    // source stays serial); scratchBytes: a fax decoder's scratch, in each slot.
    void planHelpers(int64_t scratchBytes);
    // Starts the window at chunk firstIndex (in its order) with helperCount helpers, from what
    // the serial source measured, if anything; leaves the source serial where it cannot.
    void startWindow(int32_t firstIndex, int32_t helperCount, int64_t decodeNs, int64_t callerNs);
    // By measure: times the first row of chunks and, at the second, starts the window where
    // decoding outweighed the rest of the turn.
    void measureHelpers();
    bool fillBand();
    // Bytes of chunk (of rows rows) to read: its count, cut to the file and the decoder's bound;
    // offset receives where they start.
    int64_t chunkRead(int64_t chunk, int32_t rows, uint64_t& offset) const;
    int64_t largestChunkRead() const;
    // Decodes chunk whole into the window, prediction undone on its first wanted rows.
    bool decodeWholeChunk(int64_t chunk, int32_t rows, int32_t wanted);
    bool startLane(ChunkLane& lane, int64_t chunk, int32_t rows);
    bool decodeLaneRows(ChunkLane& lane, uint8_t* rowsOut, int32_t rows);
    bool feedLane(ChunkLane& lane);
    bool convert(int32_t first, uint8_t* dst, int32_t stride, int32_t count);
    // Records why the import ends (value, other, count as the kind says); false.
    bool refuse(RefusalKind kind, uint32_t value, uint32_t other, uint32_t count = 0);

    const MemoryHandle handle;
    FileObject& file;
    RefusalReason* const why;
    ExtendedGeometry g;
    uint8_t palette[768] = {};
    int64_t fileSize = 0;
    int64_t readPiece = 0;    // bytes of a chunk read at a time by a lane (0: no lanes)
    bool wholeChunks = false; // each chunk of a row decoded whole, one after another
    heap::Buffer wholeInput;  // a whole compressed chunk's bytes
    heap::Buffer faxScratch;  // decodeFax's changing elements
    int32_t bandHeight = 0;   // rows of each plane the band holds
    heap::Array<ChunkLane> lanes;
    heap::Buffer band, window;
    int32_t chunkRow = -1;       // the row of chunks being decoded
    int32_t chunkRowRows = 0;    // image rows of it
    int32_t chunkRowDone = 0;    // of those, decoded
    int32_t rowsInBand = 0;      // decoded rows the band holds
    int32_t bandNext = 0;        // the first of them not handed out
    int32_t rowsDone = 0;        // image rows handed out
    uint8_t* bandRows = nullptr; // the band's rows: band, or a chunk row's one chunk in the window

    helpers::Lease* helperLease = nullptr;
    bool helpersConvert = false;
    const uint8_t* bandConverted = nullptr; // the band's rows converted on a helper, if any
    uint8_t infoCopy[ExtendedImageInfo::headerSize] = {}; // the block's values, for helpers
    struct HelperPlan {
        int32_t maxHelpers = 0;     // 0: serial
        bool byMeasure = false;     // still to be decided on the first row of chunks
        int64_t scratchBytes = 0;   // of a slot's second buffer: the fax decoder's
        int64_t convertedBytes = 0; // then a chunk's converted rows (0: the caller converts)
        int64_t extraBytes = 0;     // all of that buffer
        StripClock::time_point firstTurn{};
        int64_t firstWorkNs = 0; // the first row of chunks' reading and decoding
    } plan;
    int32_t helpersSeen = 0;
    heap::Array<ChunkEntry> entries; // for the window, in its order
    std::optional<ChunkWork> work;
    std::optional<StripWindow> chunkWindow; // last: its helpers stop before the buffers go
};

// The most bytes of a chunk of rows rows (chunkRowBytes each, chunkWidth pixels wide) the
// import reads of a file, before they are cut to its end: a fax chunk's bound, a stored chunk's
// rows, or the codec's own bound.
int64_t chunkReadBound(int16_t compression, const StripCodec* codec, int64_t chunkRowBytes,
                       int32_t rows, int32_t chunkWidth);

// The converter's description of the samples an extended block (info) holds; palette: its
// colour map, copied out of the block.
RowFormat extendedRowFormat(const uint8_t* info, const uint8_t* palette);
