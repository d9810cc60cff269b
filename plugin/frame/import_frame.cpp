#include "frame/import_frame.h"

ImportResult importFrame(void*, FileObject*, void*) { return resultCannotCreateFrame; }
bool undoPrediction(const uint8_t*, uint8_t*, int64_t, int32_t) { return false; }
