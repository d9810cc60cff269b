# Turns resources.txt into resource_table.cpp (POSIX: a table compiled into the module) and
# quorvane.rc (Windows: a resource script for windres). Runs at configure time and again
# whenever resources.txt changes. A malformed line stops the configure: a resource that came
# out wrong would only show at run time, in the host.
set(resource_source ${CMAKE_CURRENT_LIST_DIR}/resources.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${resource_source})
set(QUORVANE_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(STRINGS ${resource_source} resource_lines)

set(table_entries "")
set(table_data "")
set(rc_body "")
set(seen "")
set(index 0)
foreach(line IN LISTS resource_lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
        continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(POP_FRONT fields type id)
    list(LENGTH fields count)
    if(NOT type MATCHES "^[A-Z]+$" OR NOT id MATCHES "^[0-9]+$" OR id GREATER 65535
       OR count EQUAL 0)
        message(FATAL_ERROR "resources.txt: expected 'TYPE id hex-bytes...', got '${line}'")
    endif()
    if("${type}/${id}" IN_LIST seen)
        message(FATAL_ERROR "resources.txt: ${type} ${id} is given twice")
    endif()
    list(APPEND seen "${type}/${id}")
    set(c_bytes "")
    set(rc_bytes "")
    foreach(b IN LISTS fields)
        if(NOT b MATCHES "^[0-9A-Fa-f][0-9A-Fa-f]$")
            message(FATAL_ERROR "resources.txt: '${b}' is not a hex byte in '${line}'")
        endif()
        string(APPEND c_bytes "0x${b}, ")
        string(APPEND rc_bytes "\\x${b}")
    endforeach()
    string(APPEND table_data "const uint8_t resource${index}[] = {${c_bytes}};\n")
    string(APPEND table_entries "    {u\"${type}\", ${id}, resource${index}, ${count}},\n")
    # A string literal gives the exact bytes, odd lengths included, with no terminating zero.
    string(APPEND rc_body "${id} ${type} { \"${rc_bytes}\" }\n")
    math(EXPR index "${index} + 1")
endforeach()

file(CONFIGURE OUTPUT ${QUORVANE_GENERATED_DIR}/resource_table.cpp CONTENT
"// Generated from plugin/resources/resources.txt; do not edit.
#include \"resources/resource_table.h\"

namespace {
${table_data}} // namespace

const ResourceEntry resourceTable[] = {
${table_entries}};
const int resourceTableSize = ${index};
")
# Without the LANGUAGE line windres would file the resources under US English.
file(CONFIGURE OUTPUT ${QUORVANE_GENERATED_DIR}/quorvane.rc CONTENT
"// Generated from plugin/resources/resources.txt; do not edit.
#include <winresrc.h>
LANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL
${rc_body}")

if(WIN32)
    set(QUORVANE_RC_FILE ${QUORVANE_GENERATED_DIR}/quorvane.rc)
else()
    list(APPEND QUORVANE_PLUGIN_SOURCES ${QUORVANE_GENERATED_DIR}/resource_table.cpp)
endif()
