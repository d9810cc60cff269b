#include "strip_check.h"

#include "codecs/strip_codecs.h"
#include "extended_reading.h"
#include "file_diagnosis.h"
#include "fileio/file_object.h"
#include "frame/decode_strip.h"
#include "frame/import_checks.h"
#include "frame/strip_source.h"
#include "tiff/tiff_image_info.h"
#include "tool_path.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace qvcli {

namespace {

namespace T = TiffImageInfo;

// A strip's bytes come in chunks of this size and its rows are decoded into a window of about
// this size (at least one row), reused: about 1.5 MiB whatever the strip's size.
constexpr int64_t chunkBytes = int64_t{256} << 10;
constexpr int64_t windowBytes = int64_t{1} << 20;

struct Scratch {
    std::vector<uint8_t> chunk, window;
    std::unique_ptr<StripStream> stream = std::make_unique<StripStream>();
    // Strips of a costly decoder that the import decodes whole: their bytes and rows, as the
    // import holds them.
    std::vector<uint8_t> read, strip;
};

// What the decoder of a strip delivered: bytes of its rows, whether it refused the data (a read
// that failed on the way counts as refused), and whether it had taken all of it by then.
struct Delivered {
    int64_t bytes = 0;
    bool refused = false;
    bool exhausted = false;
};

// The one place the check meets the plug-in's decoding: byteCount bytes at offset through the
// image's row of the strip codecs, its resumable form a window of whole rows at a time. Its
// bytes and answer are those of the whole-strip form on the same bytes, which gives no count of
// what it wrote.
//
// A costly decoder's whole-strip form is the faster one, so a strip that Scratch holds goes
// through it first (without prediction: the rows it does not reach stay zero); only one it may
// have left short, refused or ending in a zero byte, goes again through the resumable form to
// learn how far it got.
Delivered decodeFromFile(const StripCodec& codec, const T::Image& image, FileObject& file,
                         int64_t offset, int64_t byteCount, int32_t rows, int64_t rowLength,
                         int64_t window, Scratch& s) {
    uint32_t got = 0;
    if (!s.strip.empty()) {
        if (file.seek(offset, FileObject::seekFromStart) < 0 ||
            file.read(s.read.data(), uint32_t(byteCount), &got) < 0)
            return {0, true};
        const int64_t length = std::min(rowLength * rows, int64_t(s.strip.size()));
        const bool decoded = codec.decode(s.read.data(), int32_t(byteCount), s.strip.data(), length,
                                          length, rows, image.width);
        if (decoded && (length == 0 || s.strip[std::size_t(length - 1)] != 0))
            return {length, false};
    }
    if (file.seek(offset, FileObject::seekFromStart) < 0)
        return {0, true};
    Delivered d;
    StripStream& stream = *s.stream;
    startStripStream(stream, codec, int64_t{image.rowBytes} * rows, rows, image.width);
    int64_t left = byteCount;
    auto feed = [&] {
        const int64_t n = std::min<int64_t>(left, int64_t(s.chunk.size()));
        if (n > 0 && file.read(s.chunk.data(), uint32_t(n), &got) < 0)
            return false;
        left -= n;
        feedStripStream(stream, s.chunk.data(), n, left == 0);
        return true;
    };
    if (!feed())
        return {0, true};
    for (;;) {
        const StreamStep step = decodeStripStreamStep(stream, s.window.data(), window);
        d.bytes += step.written;
        if (step.status == StreamStatus::needInput) {
            if (!feed())
                return {d.bytes, true};
        } else if (step.status != StreamStatus::windowFull || step.written == 0) {
            d.refused = step.status == StreamStatus::refused;
            d.exhausted = stripStreamInputTaken(stream);
            return d;
        }
    }
}

bool openFile(const std::filesystem::path& path, FileObject& file) {
    std::u16string wide;
    return pluginPath(path, wide) &&
           file.open(wide.c_str(), FileObject::accessShared, FileObject::accessShared,
                     FileObject::dispositionOpenExisting, FileObject::attributesNormal, false) >= 0;
}

StripFault readFault(RefusalKind kind) {
    switch (kind) {
    case RefusalKind::stripNotInTable:
        return StripFault::notInTable;
    case RefusalKind::stripPastEnd:
        return StripFault::pastEnd;
    default:
        return StripFault::unreadable;
    }
}

// Strip i (one the image's rows need) as a strip-by-strip check starts it: its rows and its
// count and offset. False when the table lacks it: the import stops there, and d names every
// row from its first on as missing.
bool startStrip(const uint8_t* info, const T::Image& image, int32_t i, StripDamage& d) {
    d.strip = i;
    d.firstRow = i * int32_t{image.rowsPerStrip};
    d.rows = importcheck::rowsOfStrip(image.height, image.rowsPerStrip, i);
    d.incompleteFrom = d.firstRow;
    if (i >= image.stripCount) {
        d.fault = StripFault::notInTable;
        d.rows = image.height - d.firstRow;
        return false;
    }
    d.byteCount = T::stripByteCount(info, i);
    d.offset = T::stripOffset(info, i);
    return true;
}

void checkCompressed(const StripCodec& codec, const uint8_t* info, const T::Image& image,
                     FileObject& file, StripCheck& c) {
    const int64_t readLength = importcheck::readBufferBytes(info, image, uint64_t(c.fileSize));
    // A decoder of whole rows delivers them at its own stride, one bit a pixel.
    const int64_t rowLength =
        codec.rowWindows ? (int64_t{image.width} + 7) >> 3 : int64_t{image.rowBytes};
    const int32_t strips = importcheck::stripsOf(image.height, image.rowsPerStrip);
    if (rowLength < 1 || strips < 1)
        return;
    Scratch s;
    const int64_t stripRows = std::min(image.rowsPerStrip, image.height);
    const int64_t window = std::clamp<int64_t>(windowBytes / rowLength, 1, stripRows) * rowLength;
    s.window.resize(std::size_t(window));
    s.chunk.resize(std::size_t(std::clamp<int64_t>(readLength, 2, chunkBytes)));
    // Strips of a costly decoder that the import decodes whole (it streams larger ones): the
    // same buffers it has.
    const int64_t stripBytes = importcheck::stripBufferBytes(image);
    if (codec.costlyDecode && !importcheck::stripStreamed(stripBytes, readLength)) {
        s.read.resize(std::size_t(std::max<int64_t>(readLength, 1)));
        s.strip.resize(std::size_t(std::max<int64_t>(stripBytes, 1)));
    }
    for (int32_t i = 0; i < strips; ++i) {
        StripDamage d;
        if (!startStrip(info, image, i, d)) {
            c.damage.push_back(d);
            return;
        }
        const RefusalKind kind = importcheck::stripReadCheck(
            i, image.stripCount, int32_t(d.byteCount), int32_t(d.offset), readLength, c.fileSize);
        if (kind != RefusalKind::none) {
            d.fault = readFault(kind);
            c.damage.push_back(d);
            continue;
        }
        // Only as much as the import reads.
        const Delivered got =
            decodeFromFile(codec, image, file, d.offset, std::min(d.byteCount, readLength), d.rows,
                           rowLength, window, s);
        int64_t whole = got.bytes / rowLength;
        // A decoder of whole rows delivers the row it refused with its runs so far: not whole.
        if (got.refused && codec.rowWindows && whole > 0)
            --whole;
        if (whole >= d.rows)
            continue;
        d.incompleteFrom = d.firstRow + int32_t(whole);
        // A decoder that ran out of data was cut short; one that stopped inside it met data it
        // cannot decode.
        d.fault = got.refused && !got.exhausted ? StripFault::corrupt : StripFault::endsEarly;
        c.damage.push_back(d);
    }
}

// Uncompressed strips back to back by their counts are read as one stream of bytes: a strip's
// rows are where its bytes fall in that stream. A strip whose bytes the rows need run past the
// end of the file ends the import; rows the stream does not reach (the table's bytes end early)
// are zeros.
void checkStream(const uint8_t* info, const T::Image& image, StripCheck& c) {
    const int64_t rowLength = image.rowBytes;
    const int64_t imageBytes = rowLength * image.height;
    int64_t position = 0;
    int32_t i = 0;
    for (; i < image.stripCount && position < imageBytes; ++i) {
        StripDamage d;
        d.strip = i;
        d.byteCount = T::stripByteCount(info, i);
        d.offset = T::stripOffset(info, i);
        const int64_t length = std::max<int64_t>(d.byteCount, 0);
        const int64_t needed = std::min(length, imageBytes - position);
        d.firstRow = int32_t(position / rowLength);
        d.rows = int32_t((position + needed + rowLength - 1) / rowLength) - d.firstRow;
        d.incompleteFrom = d.firstRow;
        position += length;
        if (d.offset < 0)
            d.fault = StripFault::unreadable;
        else if (d.offset + needed > c.fileSize)
            d.fault = StripFault::pastEnd;
        else
            continue;
        c.damage.push_back(d);
    }
    if (position >= imageBytes)
        return;
    StripDamage d;
    d.firstRow = int32_t(position / rowLength);
    d.incompleteFrom = d.firstRow;
    d.rows = image.height - d.firstRow;
    if (i < importcheck::stripsOf(image.height, image.rowsPerStrip)) {
        d.strip = i;
        d.fault = StripFault::notInTable;
    } else {
        // The last strip's bytes end before the image's rows do (named once).
        d.strip = i - 1;
        if (!c.damage.empty() && c.damage.back().strip == d.strip)
            return;
        d.fault = StripFault::endsEarly;
        d.byteCount = T::stripByteCount(info, d.strip);
        d.offset = T::stripOffset(info, d.strip);
        const int64_t start = position - std::max<int64_t>(d.byteCount, 0);
        d.firstRow = int32_t(std::max<int64_t>(start, 0) / rowLength);
        d.rows = image.height - d.firstRow;
    }
    c.damage.push_back(d);
}

// Uncompressed strips apart are read each at its own offset, at most its rows and its count:
// rows a short strip or the table does not reach are zeros; a strip whose bytes the rows need
// run past the end of the file ends the import.
void checkAtOffsets(const uint8_t* info, const T::Image& image, StripCheck& c) {
    const int64_t rowLength = image.rowBytes;
    const int32_t strips = importcheck::stripsOf(image.height, image.rowsPerStrip);
    for (int32_t i = 0; i < strips; ++i) {
        StripDamage d;
        if (!startStrip(info, image, i, d)) {
            c.damage.push_back(d);
            return;
        }
        const int64_t held = std::clamp<int64_t>(d.byteCount, 0, d.rows * rowLength);
        if (held > 0 && d.offset < 0) {
            d.fault = StripFault::unreadable;
        } else if (held > 0 && d.offset + held > c.fileSize) {
            d.fault = StripFault::pastEnd;
        } else if (held < d.rows * rowLength) {
            d.fault = StripFault::endsEarly;
            d.incompleteFrom = d.firstRow + int32_t(held / rowLength);
        } else {
            continue;
        }
        c.damage.push_back(d);
    }
}

// The import's choice between the two: back to back when each strip of the image's rows starts
// where the one before ends by its count.
void checkUncompressed(const uint8_t* info, const T::Image& image, StripCheck& c) {
    if (image.rowBytes < 1)
        return;
    const int32_t tabled = std::min<int32_t>(
        importcheck::stripsOf(image.height, image.rowsPerStrip), image.stripCount);
    bool apart = false;
    for (int32_t i = 1; i < tabled && !apart; ++i)
        apart = int64_t{T::stripOffset(info, i)} !=
                int64_t{T::stripOffset(info, i - 1)} + T::stripByteCount(info, i - 1);
    if (apart)
        checkAtOffsets(info, image, c);
    else
        checkStream(info, image, c);
}

std::string rowRange(int64_t first, int64_t count) {
    // Rows are counted from 1, as strips are.
    if (count < 1)
        return "no rows";
    if (count == 1)
        return "row " + std::to_string(first + 1);
    return "rows " + std::to_string(first + 1) + "-" + std::to_string(first + count);
}

// What the check's chunks are called: tiles in a tiled image of the extended module.
std::string chunkWord(const StripCheck& c, bool plural) {
    return std::string(c.tiled ? "tile" : "strip") + (plural ? "s" : "");
}

std::string stripHead(const StripDamage& d, const StripCheck& c) {
    if (d.fault == StripFault::notInTable)
        return "strip " + std::to_string(d.strip + 1) + " (" + rowRange(d.firstRow, d.rows) + ")";
    std::string where = rowRange(d.firstRow, d.rows);
    if (c.planes > 1)
        where = "plane " + std::to_string(d.plane + 1) + ", " + where;
    if (c.tiled)
        where += ", columns " + std::to_string(d.firstColumn + 1) + "-" +
                 std::to_string(d.firstColumn + d.columns);
    return chunkWord(c, false) + " " + std::to_string(d.strip + 1) + " of " +
           std::to_string(c.strips) + " (" + where + ")";
}

std::string bytes(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string cause(const StripDamage& d, const StripCheck& c) {
    switch (d.fault) {
    case StripFault::endsEarly:
        return "its data ends early";
    case StripFault::corrupt:
        return "decoding fails in " + rowRange(d.incompleteFrom, 1);
    case StripFault::pastEnd:
        return "its " + bytes(d.byteCount) + " at offset " + std::to_string(d.offset) +
               " run past the end of the file (" + bytes(c.fileSize) + ")";
    case StripFault::unreadable:
        if (d.offset < 0)
            return "its offset " + std::to_string(d.offset) + " cannot be reached";
        return "its byte count " + std::to_string(d.byteCount) + " is more than the file (" +
               bytes(c.fileSize) + ") holds";
    case StripFault::notInTable:
        return "not in the strip table, which ends after " + std::to_string(c.strips) +
               (c.strips == 1 ? " strip" : " strips");
    }
    return "";
}

const char* faultName(StripFault fault) {
    switch (fault) {
    case StripFault::endsEarly:
        return "endsEarly";
    case StripFault::corrupt:
        return "corrupt";
    case StripFault::pastEnd:
        return "pastEnd";
    case StripFault::unreadable:
        return "unreadable";
    case StripFault::notInTable:
        return "notInTable";
    }
    return "";
}

std::string damageLine(const StripDamage& d, const StripCheck& c) {
    std::string line = stripHead(d, c) + ": " + cause(d, c);
    if (d.incompleteRows() > 0)
        line += "; " + rowRange(d.incompleteFrom, d.incompleteRows()) + " incomplete";
    if (d.stopsImport)
        line += "; the import refuses the file here";
    return line;
}

} // namespace

int64_t StripCheck::incompleteRows() const {
    if (extendedBlock) {
        // Chunks side by side (tiles, planes) share rows: each row counts once.
        std::vector<std::pair<int64_t, int64_t>> spans;
        for (const StripDamage& d : damage)
            if (d.incompleteRows() > 0)
                spans.emplace_back(d.incompleteFrom, int64_t{d.firstRow} + d.rows);
        std::sort(spans.begin(), spans.end());
        int64_t rows = 0, reached = 0;
        for (const auto& [from, to] : spans) {
            rows += std::max<int64_t>(0, to - std::max(from, reached));
            reached = std::max(reached, to);
        }
        return std::min<int64_t>(rows, height);
    }
    int64_t rows = 0;
    for (const StripDamage& d : damage)
        rows += d.incompleteRows();
    return std::min<int64_t>(rows, height);
}

namespace {

// A block of the extended layout, through the extended import's own reading of its chunks.
StripCheck checkExtendedBlock(const std::filesystem::path& path, DirectoryFacts& facts,
                              CheckScope scope) {
    StripCheck c;
    FileObject file;
    if (!openFile(path, file))
        return c;
    const T::Image image = T::readImage(facts.block.data());
    c.height = std::max<int32_t>(image.height, 0);
    c.fileSize = int64_t(std::min<uint64_t>(file.fileSize(), INT64_MAX));
    RefusalReason refusal;
    c.checked = extendedimport::checkChunks(facts.block, file, scope, c, refusal);
    file.close();
    if (refusal.kind != RefusalKind::none)
        c.importRefusal = reasonText(refusal, ModuleKind::extended);
    return c;
}

} // namespace

StripCheck checkStrips(const std::filesystem::path& path, CheckScope scope, ModuleKind module) {
    StripCheck c;
    DirectoryFacts facts = readDirectoryFacts(path, module);
    if (facts.result != resultOk)
        return c;
    if (facts.extendedBlock)
        return checkExtendedBlock(path, facts, scope);
    const auto* info = reinterpret_cast<const uint8_t*>(facts.block.data());
    const T::Image image = T::readImage(info);
    const StripCodec* codec = stripCodecOf(uint16_t(image.compression));
    if (!codec)
        return c;
    const bool costly = codec->costlyDecode;
    if ((scope == CheckScope::cheapBesidePam && costly) ||
        (scope == CheckScope::cheapBesidePng && costly &&
         importcheck::stripBufferBytes(image) > cheapCostlyStripBytes))
        return c;
    FileObject file;
    if (!openFile(path, file))
        return c;
    c.checked = true;
    c.height = std::max<int32_t>(image.height, 0);
    c.strips = image.stripCount;
    // The size the import sees, from its own open of the file.
    c.fileSize = int64_t(std::min<uint64_t>(file.fileSize(), INT64_MAX));
    if (image.height < 1)
        return c;
    const bool predictable = predictionUndoable(image);
    if (!codec->decode)
        checkUncompressed(info, image, c);
    else if (predictable)
        checkCompressed(*codec, info, image, file, c);
    // Where the import itself gives up: the reason its own strip source records, reading the
    // file as the import does. It can give up only at a strip that cannot be read (one found
    // above) or on prediction; every other file is spared a second decoding.
    const bool unread = std::any_of(c.damage.begin(), c.damage.end(), [](const StripDamage& d) {
        return d.fault != StripFault::endsEarly && d.fault != StripFault::corrupt;
    });
    RefusalReason refusal;
    if (unread || (codec->decode && !predictable)) {
        char* bytes = reinterpret_cast<char*>(facts.block.data());
        refusal = readImageThrough(&bytes, file);
    }
    file.close();
    if (refusal.kind != RefusalKind::none)
        c.importRefusal = reasonText(refusal);
    for (StripDamage& d : c.damage)
        d.stopsImport = refusal.kind != RefusalKind::none && d.strip == refusal.strip;
    // Bytes missing past the image's last row leave every row whole.
    c.damage.erase(std::remove_if(c.damage.begin(), c.damage.end(),
                                  [](const StripDamage& d) {
                                      return d.incompleteRows() < 1 && !d.stopsImport;
                                  }),
                   c.damage.end());
    return c;
}

std::string checkSummary(const StripCheck& c) {
    std::string text = "every " + chunkWord(c, false) + " decodes whole";
    if (!c.damage.empty())
        text = std::to_string(c.damage.size()) + " of " + std::to_string(c.strips) + " " +
               chunkWord(c, c.strips != 1) + " damaged, " + std::to_string(c.incompleteRows()) +
               " of " + std::to_string(c.height) + (c.height == 1 ? " row" : " rows") +
               " incomplete";
    else if (!c.importRefusal.empty())
        text = "no " + chunkWord(c, false) + " decoded";
    // The reason, unless a strip's line says where.
    const bool placed = std::any_of(c.damage.begin(), c.damage.end(),
                                    [](const StripDamage& d) { return d.stopsImport; });
    if (!c.importRefusal.empty())
        text += "; the import refuses the file" + (placed ? "" : ": " + c.importRefusal);
    return text;
}

std::vector<std::string> damageLines(const StripCheck& c) {
    std::vector<std::string> lines;
    for (const StripDamage& d : c.damage)
        lines.push_back(damageLine(d, c));
    return lines;
}

nlohmann::ordered_json checkJson(const StripCheck& c) {
    nlohmann::ordered_json j;
    // Tiles are counted under their own name; separate planes are named where there are any.
    j[c.tiled ? "tiles" : "strips"] = c.strips;
    if (c.planes > 1)
        j["planes"] = c.planes;
    j["rows"] = c.height;
    j[c.tiled ? "damagedTiles" : "damagedStrips"] = c.damage.size();
    j["incompleteRows"] = c.incompleteRows();
    j["importRefusal"] = c.importRefusal.empty() ? nlohmann::ordered_json()
                                                 : nlohmann::ordered_json(c.importRefusal);
    j["damage"] = nlohmann::ordered_json::array();
    for (const StripDamage& d : c.damage) {
        nlohmann::ordered_json e;
        e[c.tiled ? "tile" : "strip"] = d.strip + 1;
        if (c.planes > 1)
            e["plane"] = d.plane + 1;
        e["firstRow"] = d.firstRow + 1;
        e["lastRow"] = d.firstRow + d.rows;
        if (c.tiled) {
            e["firstColumn"] = d.firstColumn + 1;
            e["lastColumn"] = d.firstColumn + d.columns;
        }
        e["firstIncompleteRow"] = d.incompleteRows() > 0
                                      ? nlohmann::ordered_json(d.incompleteFrom + 1)
                                      : nlohmann::ordered_json();
        e["incompleteRows"] = d.incompleteRows();
        e["fault"] = faultName(d.fault);
        e["stopsImport"] = d.stopsImport;
        e["text"] = damageLine(d, c);
        j["damage"].push_back(e);
    }
    return j;
}

} // namespace qvcli
