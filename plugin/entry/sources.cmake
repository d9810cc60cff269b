set(part_sources
    import_entry.cpp
    module_ref.cpp
    file_selectors.cpp
)
