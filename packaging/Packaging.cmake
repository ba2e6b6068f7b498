# Installing and packaging on Linux: the man page, the install layout and
# the .deb. The programs go to bin, the sample data to share/kestro2, the
# manual to share/doc/kestro2, with the man page, the bash completion and the
# window's desktop file and icon (scripts/package, or cpack -G DEB in a build
# folder). The Windows zip, one folder with the programs beside their data, is
# configured apart for WIN32 builds.
if(NOT UNIX)
  return()
endif()

include(GNUInstallDirs)
set(KESTRO2_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# kestro2-cli(1), generated from the manual's command-line chapter.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  set(KESTRO2_MAN_PAGE ${CMAKE_BINARY_DIR}/man/kestro2-cli.1)
  add_custom_command(
    OUTPUT ${KESTRO2_MAN_PAGE} ${KESTRO2_MAN_PAGE}.gz
    COMMAND ${Python3_EXECUTABLE} ${KESTRO2_PACKAGING_DIR}/html2man.py
            ${PROJECT_SOURCE_DIR}/docs/manual.html cli ${KESTRO2_MAN_PAGE} --gzip
            --name kestro2-cli --section 1 --version ${PROJECT_VERSION}
            --summary "write programs into the flash ROM of serial-boot microcontrollers"
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/manual.html ${KESTRO2_PACKAGING_DIR}/html2man.py
    COMMENT "Generating the kestro2-cli man page from the manual"
    VERBATIM)
  add_custom_target(kestro2-man ALL DEPENDS ${KESTRO2_MAN_PAGE})
else()
  message(WARNING "python3 not found: the kestro2-cli man page is not generated")
endif()

set(KESTRO2_INSTALL_BIN ${CMAKE_INSTALL_BINDIR})
set(KESTRO2_INSTALL_DATA ${CMAKE_INSTALL_DATADIR}/kestro2)
set(KESTRO2_INSTALL_DOC ${CMAKE_INSTALL_DATADIR}/doc/kestro2)

foreach(program kestro2 kestro2-cli kestro2-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${KESTRO2_INSTALL_BIN})
  endif()
endforeach()
install(FILES ${DATA_FILES} DESTINATION ${KESTRO2_INSTALL_DATA})
install(FILES ${DOC_HTML} DESTINATION ${KESTRO2_INSTALL_DOC})
# The window's Help finds the manual along the data search path.
install(FILES ${DOC_HTML} DESTINATION ${KESTRO2_INSTALL_DATA})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KESTRO2_INSTALL_DOC})

install(FILES ${KESTRO2_PACKAGING_DIR}/README.Debian DESTINATION ${KESTRO2_INSTALL_DOC})
install(FILES ${KESTRO2_PACKAGING_DIR}/bash-completion/kestro2-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(KESTRO2_MAN_PAGE)
  install(FILES ${KESTRO2_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(TARGET kestro2)
  install(FILES ${KESTRO2_PACKAGING_DIR}/kestro2.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${KESTRO2_PACKAGING_DIR}/kestro2.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_PACKAGE_NAME kestro2)
set(CPACK_PACKAGE_VENDOR "Harrowmint")
set(CPACK_PACKAGE_CONTACT "KESTRO2 developers <kestro2@harrowmint.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "flash-ROM writer for microcontrollers that boot from a serial port")
set(CPACK_PACKAGE_DESCRIPTION
    "KESTRO2 brings a target board into its serial boot mode, sends it a writing program (or speaks its boot ROM's protocol), writes a Motorola S-record, Intel HEX or binary program into its flash ROM and verifies it. It comes as a window (kestro2), a command line for scripts and production lines (kestro2-cli) and simulated target boards (kestro2-sim).")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
# The package installs where the programs look for their installed data
# (share/kestro2 under CMAKE_INSTALL_PREFIX): scripts/package configures /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
