# Installation in the standard places (GNUInstallDirs) and the Debian package.
#   cmake --install build [--prefix DIR]
#   cd build && cpack -G DEB
# The programs kesto, tallymate and kesto-ical, their manual pages and bash
# completions are installed for each program this build has; the systemd user
# units and the sample udev rule come with the server.

# Relative to the prefix (so that cmake --install --prefix moves it too), as
# systemd looks for user units of packages in /usr/lib/systemd/user.
set(KESTO_SYSTEMD_USER_DIR "lib/systemd/user"
    CACHE STRING "Where the systemd user units go, under the prefix")
set(KESTO_DOC_EXAMPLES_DIR "${CMAKE_INSTALL_DOCDIR}/examples")

foreach(program kesto tallymate kesto-ical)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(EXISTS ${CMAKE_SOURCE_DIR}/man/${program}.1)
      install(FILES man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/dist/bash-completion/${program})
      install(FILES dist/bash-completion/${program}
              DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
    endif()
  endif()
endforeach()

# The units name the installed server by its full path.
set(KESTO_INSTALLED_SERVER "${CMAKE_INSTALL_FULL_BINDIR}/kesto")
foreach(unit kesto.socket kesto@.service kesto-serial@.service)
  configure_file(dist/systemd/${unit}.in ${CMAKE_BINARY_DIR}/dist/systemd/${unit} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/dist/systemd/${unit} DESTINATION ${KESTO_SYSTEMD_USER_DIR})
endforeach()
install(FILES dist/udev/60-kesto-serial.rules DESTINATION ${KESTO_DOC_EXAMPLES_DIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package installs under the prefix this build was configured
# with (the units name the server there): configure with
# -DCMAKE_INSTALL_PREFIX=/usr for a package of the usual kind.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kesto")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "KESTO developers <kesto@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "diary link server for the TALLYMATE handheld")
set(CPACK_PACKAGE_DESCRIPTION
    "kesto serves the TALLYMATE handheld over a serial line or a socket: it writes\nthe handheld's diary to PC files, reads them back sorted, and merges the two.\ntallymate plays the handheld's side; kesto-ical converts to and from iCalendar.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "systemd, bash-completion")
set(CPACK_STRIP_FILES ON)
include(CPack)
