# What an installation holds besides the programs, and the Debian package.
#
# /usr/share/doc/zelvane/: the README, the copyright (Debian's machine-readable
# format), the changelog, the documents of docs/ and the examples (ttl_box.py
# runnable, the Open Ephys setup). /usr/share/man/man1/: a manual page per program, made at build time
# from its --help by help2man (the window's under Qt's offscreen platform, which
# needs no display). Without help2man the pages are left out, with a note.
set(ZELVANE_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/zelvane")
install(FILES README.md packaging/copyright DESTINATION "${ZELVANE_DOC_DIR}")
install(DIRECTORY docs/ DESTINATION "${ZELVANE_DOC_DIR}/docs" FILES_MATCHING PATTERN "*.md")
install(PROGRAMS examples/bridge/ttl_box.py DESTINATION "${ZELVANE_DOC_DIR}/examples/bridge")
install(FILES examples/open-ephys/closed_loop.cfg DESTINATION "${ZELVANE_DOC_DIR}/examples/open-ephys")

# Debian keeps changelogs and manual pages compressed, without a time stamp.
find_program(ZELVANE_GZIP gzip REQUIRED)
configure_file(packaging/changelog.in "${PROJECT_BINARY_DIR}/packaging/changelog" @ONLY)
add_custom_command(
  OUTPUT "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
  COMMAND "${ZELVANE_GZIP}" -9nkf "${PROJECT_BINARY_DIR}/packaging/changelog"
  DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog"
  VERBATIM)
install(FILES "${PROJECT_BINARY_DIR}/packaging/changelog.gz" DESTINATION "${ZELVANE_DOC_DIR}")

find_program(ZELVANE_HELP2MAN help2man)
if(NOT ZELVANE_HELP2MAN)
  message(STATUS "help2man not found: no manual pages")
endif()
set(pages)
# zelvane_manual_page(PROGRAM SUMMARY): PROGRAM.1.gz, with SUMMARY in its NAME line.
function(zelvane_manual_page program summary)
  if(NOT TARGET ${program} OR NOT ZELVANE_HELP2MAN)
    return()
  endif()
  set(page "${PROJECT_BINARY_DIR}/man/${program}.1")
  add_custom_command(
    OUTPUT "${page}.gz"
    COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen
            "${ZELVANE_HELP2MAN}" --no-info --version-string=${PROJECT_VERSION}
            "--source=Zelvane ${PROJECT_VERSION}" "--name=${summary}" --output=${page}
            $<TARGET_FILE:${program}>
    COMMAND "${ZELVANE_GZIP}" -9nf "${page}"
    DEPENDS ${program}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  install(FILES "${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  set(pages ${pages} "${page}.gz" PARENT_SCOPE)
endfunction()
zelvane_manual_page(zelvane "experiment control beside a data-acquisition server")
zelvane_manual_page(zelvane-run "run a Zelvane setup's rules without a window")
zelvane_manual_page(zelvane-sim "simulate a data-acquisition server")
zelvane_manual_page(zelvane-bridge "serve a serial device, a program or Open Ephys GUI as a data-acquisition server")
zelvane_manual_page(zelvane-check "check Zelvane configuration files")
add_custom_target(zelvane_documents ALL
  DEPENDS ${pages} "${PROJECT_BINARY_DIR}/packaging/changelog.gz")

# The Debian package: "cpack -G DEB" in the build folder writes
# zelvane_<version>_<arch>.deb with everything the install rules name under /usr.
# Its dependencies on the Debian runtime packages come from the programs' shared
# libraries (dpkg-shlibdeps: Qt, fmt, ZeroMQ, prometheus-cpp's pull library for
# --metrics, which brings its core library), plus Qt's platform plugins, which the window loads at
# run time; python3 is suggested for the example adapter.
set(CPACK_PACKAGE_NAME zelvane)
set(CPACK_PACKAGE_VENDOR "Zelvane")
set(CPACK_PACKAGE_CONTACT "Zelvane maintainers <zelvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Experiment control beside a data-acquisition server")
set(CPACK_PACKAGE_DESCRIPTION
  "Reacts to the events of an acquisition server with configured response\n\
commands: the window (zelvane), the same rules without a window\n\
(zelvane-run), a server simulator (zelvane-sim), a server in front of a\n\
serial device or a program (zelvane-bridge) and a configuration-file checker\n\
(zelvane-check).")
set(CPACK_STRIP_FILES ON)
# Directories as Debian makes them, whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")
if(ZELVANE_UI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()
include(CPack)
