set(part_sources import_entry.cpp)
