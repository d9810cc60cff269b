set(part_sources
    directory_reader.cpp
)
# The extended floors only.
set(extended_sources
    extended_reader.cpp
)
