set(part_sources row_converter.cpp import_frame.cpp)
