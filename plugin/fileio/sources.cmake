set(part_sources
    file_object.cpp
)
