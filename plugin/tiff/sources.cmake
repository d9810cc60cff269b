set(part_sources
    directory_reader.cpp
)
