set(part_sources packbits.cpp predictor.cpp lzw.cpp modified_huffman.cpp)
