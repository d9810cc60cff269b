// Why the plug-in refuses a file. The plug-in answers only a result code; the tool links the
// plug-in's own directory reader and the frame import's strip source (frame/strip_source.h) and
// runs them on the file: the rule that refused records its reason (tiff/refusal_reason.h), and
// the tool words each kind of reason from one table. The tool reads no TIFF field itself.
//
// The tool never prints a reason that disagrees with the loaded plug-in (which may be another
// build): refusalReason() uses a reason only when its code is the one the plug-in gave, and
// otherwise says only what the code means.
#pragma once

#include "contract/host_contract.h"
#include "tiff/directory_reader.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvcli {

// The module whose rules a diagnosis follows: the standard one, or the extended one, whose open
// reads a file the standard reader refuses for its content with the extended reader (linked
// into the tool too).
enum class ModuleKind { standard, extended };

// The plug-in's own directory reader (linked into the tool) run on a file: its answer, what it
// reported, and the block it made.
struct DirectoryFacts {
    ImportResult result = resultOpenFailed; // also for what is not a regular file (not opened)
    uint64_t fileSize = 0;
    DirectoryReport report;
    std::vector<uint8_t> block; // the image description; empty unless result is resultOk
    bool extendedBlock = false; // the block is of the extended reader's layout
    // ExtraSamples says the first extra sample is alpha premultiplied into the colours.
    bool associatedAlpha() const {
        return report.extraSamples.known > 0 && report.extraSamples.values[0] == 1;
    }
};

// Reads the header and first directory of path as the module's open does; never opens what is
// not a regular file.
DirectoryFacts readDirectoryFacts(const std::filesystem::path& path,
                                  ModuleKind module = ModuleKind::standard);

struct Diagnosis {
    ImportResult result = resultOk;       // what the plug-in's rules answer
    std::string reason;                   // empty for resultOk
    RefusalKind kind = RefusalKind::none; // the reason recorded (none: the tool's own words)
};

// The tool's words for a recorded reason, by the rules of the module whose reader recorded it.
std::string reasonText(const RefusalReason& reason, ModuleKind module = ModuleKind::standard);

// Reads the file (never anything that is not a regular file) and predicts the open's answer.
Diagnosis diagnoseOpen(const std::filesystem::path& path, ModuleKind module = ModuleKind::standard);

// True when the extended module's open accepts a file that the standard module's open refuses.
bool extendedModuleReads(const std::filesystem::path& path);

// Why the frame import refuses a file that opens, by the import's strip source reading it as the
// import does (result resultOk, no reason, where it reads every row); code is what the plug-in
// answered, for the host's refusal of a frame of no pixels. A block of the extended layout (the
// extended module's) is read by the extended import's own source (extended_reading.h).
Diagnosis diagnoseImport(const std::filesystem::path& path, ImportResult code,
                         ModuleKind module = ModuleKind::standard);

// When the refusal came: at open, or at the frame import after a successful open.
enum class Stage { open, import };

// One short reason for the plug-in's refusal of path with code, by the rules of the module
// loaded. A standard module's refusal at open of a file the extended module reads says so.
std::string refusalReason(const std::filesystem::path& path, ImportResult code, Stage stage,
                          ModuleKind module = ModuleKind::standard);

// What a standard module's reason gets after it when the extended module reads the file.
inline constexpr const char* extendedModuleNote = "; the extended module reads it: --extended";

// True when the reason was read from the file (not the code's generic meaning): the tests'
// measure of how far the diagnosis covers the plug-in's refusals.
bool isSpecificReason(const std::string& reason, ImportResult code, Stage stage);

} // namespace qvcli
