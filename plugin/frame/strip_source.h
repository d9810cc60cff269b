// The rows of one image in order, from its file to the converter: the one owner of everything
// between them. Compressed strips are read, decoded and have their prediction undone, on the
// importing thread or, where QUORVANE_THREADS asks for helpers, through the strip window;
// uncompressed rows are read in passes that run across strip ends. The source owns the read and
// strip buffers, the first strip's timing, the helper plan and the read-ahead. A strip whose
// rows or read exceed importcheck::streamedStripBytes is decoded a band at a time from chunks of
// its bytes, serially: working memory then stays bounded whatever the strip's size. Each of the
// three ways (uncompressed passes, whole strips, streamed strips) keeps its state apart.
//
// Uncompressed strips laid out back to back by their counts (each strip's offset the previous
// one's plus its count) are read as one stream of bytes, which strips that end inside a row need;
// any other table is read strip by strip at each strip's own offset, at most its rows and its
// count. Either way a strip whose bytes the rows need run past the end of the file ends the
// import.
//
// Where the import ends, the source records why at the step that fails (a strip's read, a
// streamed strip's start, a pass's fill, the prediction check), as the directory reader does:
// the host tool runs the same source over a file to say why the plug-in refused it.
#pragma once

#include "contract/host_contract.h"
#include "frame/decode_strip.h"
#include "frame/strip_window.h"
#include "support/heap.h"
#include "support/thread_budget.h"
#include "tiff/refusal_reason.h"
#include "tiff/tiff_image_info.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

class FileObject;
#if defined(QUORVANE_EXTENDED)
inline namespace extendedbuild { // the extended build's, as codecs/strip_codecs.h declares them
#endif
struct StripCodec;
struct StripStream;
#if defined(QUORVANE_EXTENDED)
} // namespace extendedbuild
#endif

// At most this many rows make a band of a streamed strip (importcheck::stripStreamed).
constexpr int32_t streamedBandRows = 16;
// The read buffer of a streamed strip: its bytes come in chunks of this size.
constexpr int64_t streamedChunkBytes = int64_t{256} << 10;
// The strip window's buffers (every slot's read, strip and converted buffer, and the copy of the
// image's block) stay within this: with larger strips fewer are in flight, and where not even
// one helper's slots fit, the import is serial.
constexpr int64_t windowBudgetBytes = int64_t{64} << 20;

// Rows converted on helpers come in bands of this many rows from each strip's first row: the
// import's band.
constexpr int32_t convertedBandRows = 16;

// Rows handed out: count rows of rowBytes bytes each from data on. The caller may change them in
// place (the converter inverts 1-bit rows); they stay valid until the next call. Converted rows
// (where the source converts on helpers) are count rows of 4 x width bytes of B,G,R,A pixels
// instead, in the order convertRows writes them for one band: the band's last row first.
struct SourceRows {
    uint8_t* data = nullptr;
    int32_t count = 0;
    bool converted = false;
};

class StripSource {
  public:
    // handle: the image's block (re-read at every use: it may move); image: its values. The
    // file and the lease outlive the source, as does why, which receives the reason of a
    // refusal (left as it is otherwise) when given.
    StripSource(MemoryHandle handle, const TiffImageInfo::Image& image, FileObject& file,
                helpers::Lease& lease, RefusalReason* why = nullptr);
    StripSource(const StripSource&) = delete;
    StripSource& operator=(const StripSource&) = delete;

    // Before open: where helpers decode the strips, they convert their rows too, and the rows
    // come out converted, a band of up to convertedBandRows at a time whatever next() asks for
    // (the import asks for that many).
    void convertOnHelpers() { helpersConvert = true; }
    // Makes the buffers; false when they cannot be had (or the image's values cannot describe
    // any: rows per strip below 1 for a compressed image, a compression without a decoder).
    bool open();
    // The next rows in order: at most maxRows, never past the end of a compressed strip or an
    // uncompressed pass. False ends the import: a strip that cannot be read (or that the file's
    // end cuts short), or prediction that cannot be undone. Rows a short or corrupt strip does
    // not reach are zero bytes, as are rows of a pass that the strip table does not fill.
    bool next(int32_t maxRows, SourceRows& rows);
    // Joins any helper and frees every buffer (also done on destruction).
    void close();

    // The helpers the import has used (0: serial throughout).
    int32_t helpersUsed() const { return helpersSeen; }

  private:
    enum class Mode : uint8_t { closed, passes, wholeStrips, streamedStrips };

    // How the strips are decoded: serially (no helpers), or by the window with at most
    // maxHelpers helpers, from the first strip (the setting names a count) or, by measure, from
    // the second, when the first strip's decoding took longer than the rest of its turn.
    struct HelperPlan {
        int32_t maxHelpers = 0;
        bool fromFirst = false;
    };

    // Uncompressed rows: passes of the read buffer that run across strip ends.
    struct Passes {
        bool atOwnOffsets = false; // the strips are not back to back: each read at its offset
        // The stream of back-to-back strips:
        int32_t strip = -1;         // the strip being read
        int64_t bytesLeft = 0;      // of it
        int64_t imageBytesLeft = 0; // that the image's rows still take from the stream
    };
    // The window's work on helpers: strips read at their offsets, decoded and converted, from
    // copies of the image's block (never the host's): its values and colour map (info, the
    // block's layout up to its strip entries) and the strip entries the image uses (entries,
    // as the block lays them out).
    class HelperWork final : public StripWork {
      public:
        HelperWork(const FileObject& file, const StripDecoder& decoder,
                   const TiffImageInfo::Image& image, const uint8_t* info, const uint8_t* entries,
                   int32_t entryCount, int64_t fileSize, bool convert)
            : file(file), decoder(decoder), image(image), info(info), entries(entries),
              entryCount(entryCount), fileSize(fileSize), convert(convert) {}
        int32_t read(int32_t index, uint8_t* buffer, int64_t length, void (*started)(void*),
                     void* context) const override;
        int32_t rows(int32_t index) const override;
        bool decode(const uint8_t* src, int32_t srcLen, uint8_t* strip, int64_t stripLength,
                    int32_t rows, uint8_t* converted) const override;

      private:
        const FileObject& file;
        const StripDecoder& decoder;
        const TiffImageInfo::Image image;
        const uint8_t* const info;
        const uint8_t* const entries;
        const int32_t entryCount;
        const int64_t fileSize;
        const bool convert;
    };
    // Whole compressed strips, decoded here or, once helpers start, through the window.
    struct WholeStrips {
        HelperPlan plan;
        std::optional<ImageStripDecoder> decoder;
        int64_t convertedBytes = 0; // a strip's converted rows, where helpers convert
        // The block's copies, for helpers: its values and colour map, and its strip entries.
        std::array<uint8_t, TiffImageInfo::stripsOffset> info{};
        heap::Buffer entries;
        std::optional<HelperWork> work;
        std::optional<StripWindow> window; // made only when helpers start; last
        // The first strip's turn, timed when the plan decides by measure.
        StripClock::time_point firstTurn{};
        int64_t firstWorkNs = 0; // its read and decode
    };
    // Strips decoded a band at a time from chunks of their bytes.
    struct StreamedStrips {
        heap::Buffer state; // the decoder's, a StripStream
        StripStream* stream = nullptr;
        int64_t chunkBytesLeft = 0; // of the strip, not yet read
        int32_t rowsLeft = 0;       // of the strip, not yet decoded
        bool stopped = false;       // its decoder has ended or refused: the rest reads as zeros
    };

    bool openPasses(int64_t readBytes);
    bool openStreamed();
    bool openWholeStrips(int64_t stripBytes);

    // Records why the import ends at strip index (kind none: nothing is known); false.
    bool refuse(RefusalKind kind, int32_t index);
    bool refusePrediction();
    // Strip index's stored byte count and offset, or 0 and 0 past the end of the table.
    std::pair<int32_t, int32_t> stripEntry(int32_t index) const;
    // Reads strip index into buffer[0, length); byteCount receives the bytes read. False for a
    // strip that cannot be read.
    bool readStrip(int32_t index, uint8_t* buffer, int64_t length, int32_t& byteCount);

    // Uncompressed: fills the read buffer with the next pass of rows, from the stream of strips
    // or from each strip's own offset.
    bool nextPass();
    bool fillFromStream(uint8_t* buffer, int64_t length);
    bool fillAtOffsets(uint8_t* buffer, int32_t rows);
    // Checks, before its first bytes are read, that the take bytes the rows need of strip index
    // lie in the file.
    bool stripInFile(int32_t index, int32_t offset, int64_t take);

    // Whole strips: the next one into current, decoded here or taken from the window.
    HelperPlan planHelpers() const;
    bool startWindow(const WindowStart& from);
    bool nextWholeStrip();
    bool nextStripSerially();
    bool nextStripFromWindow();

    // Streamed strips: the next band of rows; the next strip's start; its next chunk.
    bool nextStreamedBand();
    bool beginStreamedStrip();
    bool readChunk();

    const MemoryHandle handle;
    const TiffImageInfo::Image image;
    FileObject& file;
    helpers::Lease& lease;
    RefusalReason* const why;
    const StripCodec* const codec; // the image's row of the strip codecs
    const int32_t strips;          // that hold the image's rows
    Mode mode = Mode::closed;
    bool predictable = false; // prediction can be undone: checked once, the first strip refuses
    bool helpersConvert = false;
    bool currentConverted = false; // current holds converted rows
    int64_t fileSize = 0;
    int64_t stripReadLength = 0; // the most bytes of a strip that are read
    heap::Buffer readBuffer, stripBuffer;
    int32_t helpersSeen = 0;

    int32_t stripIndex = -1; // the compressed strip now
    uint8_t* current = nullptr;
    int32_t currentRows = 0; // rows of current not handed out yet
    int32_t rowsDone = 0;    // handed out

    Passes passes;
    StreamedStrips streamed;
    WholeStrips whole; // last: its window's helpers stop before the buffers go
};

// The import's reading of the image in handle from file, serially and with every row discarded:
// the reason the strip source recorded where it ended the import, kind none where it read every
// row (or could not be opened).
RefusalReason readImageThrough(MemoryHandle handle, FileObject& file);
