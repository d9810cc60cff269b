# Installs the build into a fresh prefix and runs the installed tool as a user would: on the
# bundled sample without --plugin (it must find lib/quorvane/ by itself), --version, and
# QUORVANE_PLUGIN overriding the installed plug-in.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DSAMPLE=... -DVERSION=... -DPROBE=...
#         -P check_install.cmake
include(${CMAKE_CURRENT_LIST_DIR}/check_version.cmake)

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${out}${err}")
endif()

set(tool ${PREFIX}/bin/quorvane-host)
set(plugin ${PREFIX}/lib/quorvane/libquorvane.so)
foreach(f ${tool} ${plugin} README.md LICENSE CHANGELOG.md THIRD-PARTY-NOTICES)
    if(NOT IS_ABSOLUTE ${f})
        set(f ${PREFIX}/share/doc/quorvane/${f})
    endif()
    if(NOT EXISTS ${f})
        message(FATAL_ERROR "not installed: ${f}")
    endif()
endforeach()

# A copy of the tree elsewhere: nothing may point back into the build tree.
set(moved ${PREFIX}-moved)
file(REMOVE_RECURSE ${moved})
file(COPY ${PREFIX}/ DESTINATION ${moved})
set(tool ${moved}/bin/quorvane-host)
set(plugin ${moved}/lib/quorvane/libquorvane.so)

execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QUORVANE_PLUGIN ${tool} info ${SAMPLE}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "resultOk \\(0\\)\n  480 x 270, depth 24")
    message(FATAL_ERROR "installed tool on ${SAMPLE}: exit ${status}\n${out}${err}")
endif()
expect_version(${tool} ${plugin})

# QUORVANE_PLUGIN wins over the installed plug-in: a missing module fails, another one loads.
execute_process(COMMAND ${CMAKE_COMMAND} -E env QUORVANE_PLUGIN=${moved}/no-such-module.so
    ${tool} info ${SAMPLE} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 2 OR NOT err MATCHES "no-such-module")
    message(FATAL_ERROR "QUORVANE_PLUGIN naming a missing module: exit ${status}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env QUORVANE_PLUGIN=${PROBE} ${tool} --version
    RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out MATCHES "plug-in ${VERSION} ${PROBE}\n")
    message(FATAL_ERROR "QUORVANE_PLUGIN=${PROBE} --version: exit ${status}\n${out}")
endif()
file(REMOVE_RECURSE ${PREFIX} ${moved})
