// The module's resources as compiled into the POSIX build (generated from resources.txt).
#pragma once

#include <cstdint>

struct ResourceEntry {
    const char16_t* type; // "TEXT", "IMPT", "TYPE"
    int32_t id;
    const uint8_t* bytes;
    int32_t size;
};

extern const ResourceEntry resourceTable[];
extern const int resourceTableSize;
