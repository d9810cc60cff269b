// The rivals in bench: libtiff reading a whole file the two usual ways.
#pragma once

#include <cstdint>
#include <string>

namespace qvcli::bench {

// Open, read every strip with TIFFReadEncodedStrip and convert the rows to a top-down
// B, G, R, A frame, the straightforward way; close. False with error set for a file or layout
// that this reader does not handle.
bool libtiffStrips(const std::string& path, std::string& error);

// Open, TIFFReadRGBAImageOriented (top-left) into a fresh raster, close.
bool libtiffRgbaImage(const std::string& path, std::string& error);

// Silences libtiff's warning and error handlers for the run.
void quietLibtiff();

} // namespace qvcli::bench
