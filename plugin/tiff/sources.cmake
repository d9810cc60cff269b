set(part_sources
    directory_reader.cpp
    tiff_image_info.cpp
)
# The extended floors only.
set(extended_sources
    extended_reader.cpp
)
