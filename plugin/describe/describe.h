// Format registration (selector 14) and the file description text (selector 12).
#pragma once

#include "contract/host_contract.h"

namespace platform {
class ModuleObject;
}

// Writes the localized compression and byte-order lines into the host's text buffer, within
// DescriptionRecord::textBufferSize bytes and zero-terminated; a longer text is cut there, before
// a whole character. No private data: resultGeneralError, nothing written.
ImportResult describeFile(void* stdParms, intptr_t param1, void* record);

// Selector 14. Index 0: writes fileType, the two localized names (each cut to its field,
// zero-terminated), the extension list resource of module (null: the list counts as missing)
// and, last, formatFlags; resultOk. Any other index: resultBadIndex, nothing written.
ImportResult describeFormatFrom(platform::ModuleObject* module, intptr_t formatIndex, void* record);
