// Format registration (selector 14) and the file description text (selector 12).
#pragma once

#include "entry/import_entry.h"

ImportResult describeFormat(void* stdParms, intptr_t formatIndex, void* record);
ImportResult describeFile(void* stdParms, intptr_t param1, void* record);
