# No sources of its own: generate.cmake writes the POSIX resource table (compiled into this
# folder's target) and the Windows resource script (compiled into each module).
set(part_sources
)
