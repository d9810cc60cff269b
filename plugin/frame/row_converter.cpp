#include "frame/row_converter.h"

void convertRows(const uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t) {}
