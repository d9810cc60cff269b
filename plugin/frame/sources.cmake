set(part_sources
    row_converter.cpp
    row_converter_avx512.cpp
    decode_strip.cpp
    import_checks.cpp
    import_frame.cpp
    strip_source.cpp
    strip_window.cpp
)
# The converter's per-layout loops pay for full vectorisation in every optimised build.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/row_converter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/extended_rows.cpp PROPERTIES
    COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
# The extended floors only.
set(extended_sources
    extended_rows.cpp
    extended_import.cpp
)
