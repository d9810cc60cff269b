#include "describe/describe.h"

ImportResult describeFormat(void*, intptr_t, void*) { return resultBadIndex; }
ImportResult describeFile(void*, intptr_t, void*) { return resultGeneralError; }
