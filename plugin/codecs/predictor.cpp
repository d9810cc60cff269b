#include "codecs/predictor.h"

bool undoHorizontalPrediction(uint8_t*, int64_t, int32_t, int32_t, int32_t) { return false; }
