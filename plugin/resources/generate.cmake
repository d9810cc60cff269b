# Turns resources.txt into resource_table.cpp (POSIX: a table compiled into the module) and
# quorvane.rc and quorvane-extended.rc (Windows: each module's resource script for windres, the
# same resources with the module's own version strings). Runs at configure time and again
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

# The version comes from project(VERSION) alone. POSIX: resource VERS 1 holds it, and its bytes
# sit in an ELF note so that a program that loaded the module (or readelf -n) finds it without
# a symbol. Windows: a VERSIONINFO resource.
set(version_text "${PROJECT_VERSION}")
string(LENGTH "${version_text}" version_length)
set(version_bytes "")
foreach(i RANGE 1 ${version_length})
    math(EXPR at "${i} - 1")
    string(SUBSTRING "${version_text}" ${at} 1 c)
    string(HEX "${c}" h)
    string(APPEND version_bytes "0x${h}, ")
endforeach()
# The note's descriptor is the text with its terminating zero, padded to a multiple of 4.
math(EXPR version_desc_size "${version_length} + 1")
math(EXPR version_padded "(${version_desc_size} + 3) / 4 * 4")
string(APPEND table_entries "    {u\"VERS\", 1, versionNote.desc, ${version_length}},\n")
math(EXPR index "${index} + 1")

file(CONFIGURE OUTPUT ${QUORVANE_GENERATED_DIR}/resource_table.cpp CONTENT
"// Generated from plugin/resources/resources.txt and the project version; do not edit.
#include \"resources/resource_table.h\"

namespace {
${table_data}
// An ELF note: name \"Quorvane\" (padded to 12 bytes), type 1, the version text as descriptor.
struct VersionNote {
    uint32_t nameSize, descSize, type;
    char name[12];
    uint8_t desc[${version_padded}];
};
__attribute__((section(\".note.quorvane\"), used, aligned(4))) const VersionNote versionNote = {
    9, ${version_desc_size}, 1, \"Quorvane\", {${version_bytes}0}};
} // namespace

const ResourceEntry resourceTable[] = {
${table_entries}};
const int resourceTableSize = ${index};
")
# Without the LANGUAGE line windres would file the resources under US English.
foreach(rc_module quorvane quorvane-extended)
    set(rc_description "${QUORVANE_DESCRIPTION}")
    if(rc_module STREQUAL "quorvane-extended")
        set(rc_description "${QUORVANE_DESCRIPTION} (extended)")
    endif()
    file(CONFIGURE OUTPUT ${QUORVANE_GENERATED_DIR}/${rc_module}.rc CONTENT
"// Generated from plugin/resources/resources.txt; do not edit.
#include <winresrc.h>
LANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL
${rc_body}
1 VERSIONINFO
FILEVERSION ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0
PRODUCTVERSION ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0
FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
FILEFLAGS 0
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_DLL
FILESUBTYPE VFT2_UNKNOWN
BEGIN
    BLOCK \"StringFileInfo\"
    BEGIN
        BLOCK \"000004B0\"
        BEGIN
            VALUE \"FileDescription\", \"${rc_description}\"
            VALUE \"FileVersion\", \"${PROJECT_VERSION}\"
            VALUE \"InternalName\", \"${rc_module}\"
            VALUE \"LegalCopyright\", \"${QUORVANE_COPYRIGHT}\"
            VALUE \"OriginalFilename\", \"${rc_module}.dll\"
            VALUE \"ProductName\", \"Quorvane\"
            VALUE \"ProductVersion\", \"${PROJECT_VERSION}\"
        END
    END
    BLOCK \"VarFileInfo\"
    BEGIN
        VALUE \"Translation\", 0x0000, 1200
    END
END
")
endforeach()

if(WIN32)
    set(QUORVANE_RC_FILE ${QUORVANE_GENERATED_DIR}/quorvane.rc)
    set(QUORVANE_RC_FILE_EXTENDED ${QUORVANE_GENERATED_DIR}/quorvane-extended.rc)
else()
    set(QUORVANE_RESOURCE_TABLE ${QUORVANE_GENERATED_DIR}/resource_table.cpp)
endif()
