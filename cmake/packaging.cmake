# Install rules and packages. Linux: the tool in bin/, the standard plug-in in lib/quorvane/ (the
# tool looks there, relative to itself), the extended one in lib/quorvane/extended/. Windows: the
# standard DLL and its debug file in the package root, the extended ones in extended\, the tool
# in bin\ (it looks one folder up). A host that loads every plug-in of one folder so finds one
# module, not both. The documents go to share/doc/quorvane/ (the pages of docs/ to its docs/) on
# both.
set(QUORVANE_DOCS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES)

if(WIN32)
    # Files, not the target: the POST_BUILD step already stripped the DLL, and a strip at
    # install time would drop its debug link.
    install(FILES $<TARGET_FILE:quorvane> ${QUORVANE_DEBUG_FILE} DESTINATION .)
    install(FILES $<TARGET_FILE:quorvane_extended> ${QUORVANE_EXTENDED_DEBUG_FILE}
        DESTINATION extended)
else()
    install(TARGETS quorvane LIBRARY DESTINATION lib/quorvane)
    install(TARGETS quorvane_extended LIBRARY DESTINATION lib/quorvane/extended)
endif()
if(TARGET quorvane-host)
    install(TARGETS quorvane-host RUNTIME DESTINATION bin)
endif()
install(FILES ${QUORVANE_DOCS} DESTINATION share/doc/quorvane)
# The README's links lead into docs/, kept beside it.
file(GLOB QUORVANE_DOC_PAGES ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${QUORVANE_DOC_PAGES} DESTINATION share/doc/quorvane/docs)
# quorvane-bench (bench/import) is built beside the tool for benchmarks and is not installed.
if(TARGET quorvane-host)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/quorvane-host.1 DESTINATION share/man/man1)
endif()

set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "The Quorvane authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The installed targets lose their debug information (the DLL is installed as a file, above).
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME quorvane-${PROJECT_VERSION}-win64)
else()
    set(CPACK_GENERATOR TGZ)
    string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" system)
    set(CPACK_PACKAGE_FILE_NAME quorvane-${PROJECT_VERSION}-${system})
endif()
include(CPack)
