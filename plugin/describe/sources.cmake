set(part_sources
    describe.cpp
    localization.cpp
)
