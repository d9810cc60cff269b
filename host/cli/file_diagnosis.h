// Why the plug-in refuses a file. The plug-in answers only a result code; the tool reads the
// file's header and first directory itself, with the plug-in's rules in the plug-in's order,
// and names the field and value that decided, and what is accepted. Which encodings and
// layouts are supported it takes from the plug-in's own list (tiff/tiff_image_info.h).
//
// The tool never prints a reason that disagrees with the plug-in: refusalReason() uses the
// diagnosis only when it predicts the code the plug-in gave, and otherwise says only what the
// code means. The CLI tests hold the diagnosis to the plug-in's answer over the whole corpus,
// so a rule changed in one and not in the other fails there.
#pragma once

#include "contract/host_contract.h"
#include "tiff/directory_reader.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvcli {

// The plug-in's own directory reader (linked into the tool) run on a file: its answer, what it
// reported, and the block it made.
struct DirectoryFacts {
    ImportResult result = resultOpenFailed; // also for what is not a regular file (not opened)
    DirectoryReport report;
    std::vector<uint8_t> block; // the image description; empty unless result is resultOk
    // ExtraSamples says the first extra sample is alpha premultiplied into the colours.
    bool associatedAlpha() const {
        return report.extraSamples.known > 0 && report.extraSamples.values[0] == 1;
    }
};

// Reads the header and first directory of path as the plug-in's open does; never opens what is
// not a regular file.
DirectoryFacts readDirectoryFacts(const std::filesystem::path& path);

struct Diagnosis {
    ImportResult result = resultOk; // what opening the file through the plug-in answers
    std::string reason;             // empty for resultOk
};

// Reads the file (never anything that is not a regular file) and predicts the open's answer.
Diagnosis diagnoseOpen(const std::filesystem::path& path);

// When the refusal came: at open, or at the frame import after a successful open.
enum class Stage { open, import };

// One short reason for the plug-in's refusal of path with code.
std::string refusalReason(const std::filesystem::path& path, ImportResult code, Stage stage);

// True when the reason was read from the file (not the code's generic meaning): the tests'
// measure of how far the diagnosis covers the plug-in's refusals.
bool isSpecificReason(const std::string& reason, ImportResult code, Stage stage);

} // namespace qvcli
