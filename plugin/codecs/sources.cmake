set(part_sources
    packbits.cpp
    predictor.cpp
    lzw.cpp
    lzw_old_style.cpp
    modified_huffman.cpp
    stream_decode.cpp
)
