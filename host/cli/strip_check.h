// --check: every strip of a file decoded with the plug-in's own decoders (linked into the tool,
// as its reader is), and each strip that does not deliver all its rows named with the rows it
// leaves out. The import converts such rows as zeros without a word; the check only reports,
// it changes nothing of what is imported.
//
// A compressed strip is damaged when its decoder stops before its rows are full (the data ends
// early or is corrupt) or when its bytes cannot be read; an uncompressed strip when the file does
// not hold the bytes its rows need, or when it holds fewer bytes than its rows (the import reads
// strips back to back as one stream, so rows are counted in that stream, and any other strips
// each at its own offset). Strips are decoded a window at a time from chunks of their bytes:
// memory stays bounded whatever a strip's size.
//
// With the extended module, a file only it opens has its chunks (strips or tiles, of every
// plane) checked as its import reads them, through the extended codec rows (extended_reading.h);
// its words say "tile" for tiles and name the plane and the tile's columns.
#pragma once

#include "file_diagnosis.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvcli {

enum class StripFault : uint8_t {
    endsEarly,  // the data ends (or an end code comes) before the strip's rows are full
    corrupt,    // the decoder met data it cannot decode
    pastEnd,    // the strip's bytes run past the end of the file
    unreadable, // a negative offset, or a byte count the file cannot hold
    notInTable, // the strip table ends before the image does
};

struct StripDamage {
    int32_t strip = 0;          // index in the strip (or tile) table, from 0
    int32_t firstRow = 0;       // the strip's rows (for notInTable: every row from here on)
    int32_t rows = 0;           //
    int32_t incompleteFrom = 0; // the first image row the strip does not deliver whole
    StripFault fault = StripFault::corrupt;
    bool stopsImport = false; // the import refuses the file at this strip
    int64_t offset = 0, byteCount = 0;
    int32_t plane = 0;                    // separate planes: the chunk's, from 0
    int32_t firstColumn = 0, columns = 0; // tiles: the image columns the tile holds
    int64_t incompleteRows() const { return int64_t{firstRow} + rows - incompleteFrom; }
};

struct StripCheck {
    bool checked = false; // false when the plug-in's reader refuses the file (nothing to check)
    int32_t height = 0;
    int32_t strips = 0; // that hold the image's rows (an extended block: its chunks, every plane)
    int64_t fileSize = 0;
    bool extendedBlock = false;      // a file only the extended module opens: its chunks checked
    bool tiled = false;              // its chunks are tiles
    int32_t planes = 1;              // and are in this many separate planes
    std::vector<StripDamage> damage; // in strip order
    std::string importRefusal;       // why the import refuses the file, if it does
    int64_t incompleteRows() const;
    bool damaged() const { return !damage.empty() || !importRefusal.empty(); }
};

// Which images a check decodes: all, or those whose check costs under a tenth of their
// conversion to PNG or to PAM, by measure. Images whose codec row does not say its decoding is
// costly are cheap to check beside either; the others only beside PNG (PAM is written so fast
// that their decoding is most of the conversion), and only in strips of at most 4 MiB of rows
// (larger strips cost more to decode again in fresh buffers, or are decoded a window at a time).
enum class CheckScope : uint8_t { all, cheapBesidePng, cheapBesidePam };
constexpr int64_t cheapCostlyStripBytes = int64_t{4} << 20;

// Reads the file's directory with the plug-in's reader and checks every strip the import reads
// (checked false for a file outside the scope). Never opens what is not a regular file. Safe on
// any thread.
// module: the loaded one, whose reader and import the check follows.
StripCheck checkStrips(const std::filesystem::path& path, CheckScope scope = CheckScope::all,
                       ModuleKind module = ModuleKind::standard);

// "2 of 6 strips damaged, 16 of 100 rows incomplete", or "every strip decodes whole"; then why
// the import refuses the file, if it does.
std::string checkSummary(const StripCheck& check);
// One line per damaged strip: "strip 4 of 6 (rows 55-72): ...; rows 63-72 incomplete".
std::vector<std::string> damageLines(const StripCheck& check);
// The JSON form: {"strips", "rows", "damagedStrips", "incompleteRows", "importRefusal",
// "damage": [...]}, rows and strips counted from 1 as in the text. Tiles are "tiles",
// "damagedTiles" and "tile"; separate planes add "planes" and each entry's "plane"; a tile's
// entry has its "firstColumn" and "lastColumn".
nlohmann::ordered_json checkJson(const StripCheck& check);

} // namespace qvcli
