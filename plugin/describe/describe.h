// Format registration (selector 14) and the file description text (selector 12).
#pragma once

#include "entry/import_entry.h"

namespace platform {
class ModuleObject;
}

// Index 0: writes fileType, the two localized names (each cut to its field, zero-terminated),
// the extension list resource and, last, formatFlags; resultOk. Any other index: resultBadIndex,
// nothing written. stdParms is not read.
ImportResult describeFormat(void* stdParms, intptr_t formatIndex, void* record);
// Writes the localized compression and byte-order lines into the host's text buffer, within
// DescriptionRecord::textBufferSize bytes and zero-terminated; a longer text is cut there, before
// a whole character. No private data: resultGeneralError, nothing written.
ImportResult describeFile(void* stdParms, intptr_t param1, void* record);

// describeFormat with the module object that serves the extension list given explicitly (null:
// the list counts as missing). describeFormat passes the one that moduleRef holds.
ImportResult describeFormatFrom(platform::ModuleObject* module, intptr_t formatIndex, void* record);
