# Compiles the generated Windows resource script with windres and checks the compiled resources:
# exactly IMPT 1000, TEXT 10000 and TYPE 1000, language neutral, with their exact bytes, and the
# version resource.
#   cmake -DWINDRES=... -DRC=.../quorvane.rc -DOUT=.../quorvane.res -P check_resource_script.cmake
execute_process(COMMAND ${WINDRES} -O res ${RC} ${OUT} RESULT_VARIABLE status
    ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "windres failed on ${RC}: ${errors}")
endif()
file(READ ${OUT} res HEX)

# type: UTF-16 hex of the name; id and size: little-endian hex; data: the bytes.
function(expect_resource type id size data)
    # Header: data size, header size 0x28, type, name (0xFFFF + id), padding, data version,
    # memory flags (any), language 0 (neutral), version and characteristics, then the data.
    set(pattern "${size}28000000${type}0000ffff${id}0000........(....)0000................${data}")
    if(NOT res MATCHES "${pattern}")
        message(FATAL_ERROR "no neutral resource ${type}/${id} with bytes ${data} in ${OUT}")
    endif()
endfunction()

expect_resource(49004d0050005400 e803 06000000 000046464954)        # IMPT 1000
expect_resource(5400450058005400 1027 0a000000 74696600746966660000) # TEXT 10000
expect_resource(5400590050004500 e803 06000000 000054504d49)        # TYPE 1000
# The version resource: type 16, name 1, a header of 32 bytes, language neutral.
if(NOT res MATCHES "(..)(..)(..)(..)20000000ffff1000ffff0100........(....)0000")
    message(FATAL_ERROR "no version resource 16/1 in ${OUT}")
endif()
if(NOT CMAKE_MATCH_5 STREQUAL "0000")
    message(FATAL_ERROR "the version resource in ${OUT} is not language neutral")
endif()
math(EXPR version_size "0x${CMAKE_MATCH_4}${CMAKE_MATCH_3}${CMAKE_MATCH_2}${CMAKE_MATCH_1}")
string(LENGTH "${res}" hex_length)
# The empty leading entry (32 bytes), then three entries of 40 header bytes each and their data
# padded to 4 bytes: 8, 12 and 8, then the version resource. Anything more is a resource too many.
math(EXPR expected "2 * (180 + 32 + (${version_size} + 3) / 4 * 4)")
if(NOT hex_length EQUAL expected)
    math(EXPR bytes "${hex_length} / 2")
    message(FATAL_ERROR "${OUT} holds ${bytes} bytes, not those of exactly four resources")
endif()
