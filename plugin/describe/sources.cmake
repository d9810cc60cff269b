set(part_sources describe.cpp)
