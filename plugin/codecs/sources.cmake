set(part_sources
    decoder_forms.cpp
    packbits.cpp
    predictor.cpp
    lzw.cpp
    lzw_old_style.cpp
    modified_huffman.cpp
    stream_decode.cpp
    strip_codecs.cpp
)
# The extended floors only: the fax and Deflate decoders and their rows of the codec table, and
# the 16-bit predictor.
set(extended_sources
    ccitt_fax.cpp
    fill_order.cpp
    predictor16.cpp
    deflate_strip.cpp
    extended_strip_codecs.cpp
)
