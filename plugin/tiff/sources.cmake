set(part_sources
    directory_reader.cpp
    tiff_image_info.cpp
)
