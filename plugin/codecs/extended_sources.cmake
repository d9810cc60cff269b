# Decoders of the extended module's codecs, kept out of sources.cmake so that the standard
# module's objects stay as they are.
set(extended_sources
    ccitt_fax.cpp
    fill_order.cpp
    deflate_strip.cpp
    extended_strip_codecs.cpp
)
