# quorvane-host --version names the same version, CMake's, for the tool and the plug-in, the
# path of the plug-in it loaded, and that it is the standard module.
#   cmake -DTOOL=... -DPLUGIN=... -DVERSION=... -P check_version.cmake
function(expect_version tool plugin)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QUORVANE_PLUGIN ${tool} --version
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${tool} --version: exit ${status}\n${out}${err}")
    endif()
    file(REAL_PATH ${plugin} plugin)
    set(expected "quorvane-host ${VERSION}\nplug-in ${VERSION} ${plugin}\n")
    string(LENGTH "${expected}" length)
    string(SUBSTRING "${out}" 0 ${length} head)
    string(SUBSTRING "${out}" ${length} -1 module)
    if(NOT head STREQUAL expected OR NOT module MATCHES "^module standard: [^\n]+\n$")
        message(FATAL_ERROR "${tool} --version printed\n${out}instead of\n${expected}"
            "module standard: NAME\n")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    expect_version(${TOOL} ${PLUGIN})
endif()
