set(part_sources heap.cpp)
