# Installation in the standard places (GNUInstallDirs) and the Debian package.
#   cmake --install build [--prefix DIR]
#   bash tools/package.sh        (the package: a build of its own, see there)
# The programs kesto, tallymate and kesto-ical, their manual pages (gzip -9n,
# as Debian keeps them) and bash completions are installed for each program
# this build has; the systemd user units, the sample udev rule, the copyright
# file and the changelog come with the server.

# Relative to the prefix (so that cmake --install --prefix moves it too), as
# systemd looks for user units of packages in /usr/lib/systemd/user.
set(KESTO_SYSTEMD_USER_DIR "lib/systemd/user"
    CACHE STRING "Where the systemd user units go, under the prefix")
set(KESTO_DOC_EXAMPLES_DIR "${CMAKE_INSTALL_DOCDIR}/examples")

# kesto_gzip(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian does it
# (gzip -9n: best compression, no name or time stamp, so the same bytes every
# time), made when the build is configured and again whenever SOURCE changes;
# so that an install needs nothing built beyond the programs.
find_program(KESTO_GZIP gzip REQUIRED)
function(kesto_gzip source output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  get_filename_component(directory ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${directory})
  execute_process(COMMAND ${KESTO_GZIP} -9n -c ${source} OUTPUT_FILE ${output}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${status}")
  endif()
endfunction()

foreach(program kesto tallymate kesto-ical)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(EXISTS ${CMAKE_SOURCE_DIR}/man/${program}.1)
      kesto_gzip(${CMAKE_SOURCE_DIR}/man/${program}.1 ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
      install(FILES ${CMAKE_BINARY_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/dist/bash-completion/${program})
      install(FILES dist/bash-completion/${program}
              DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
    endif()
  endif()
endforeach()

# tallymate's calendar module (tallymate/calendar_module.h), a private
# library of the package: not executable, as Debian keeps shared libraries.
if(TARGET tallymate-calendar)
  install(TARGETS tallymate-calendar LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kesto
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# The units name the installed programs by their full paths. The sync's
# path unit and its service come with kesto-ical.
set(KESTO_INSTALLED_SERVER "${CMAKE_INSTALL_FULL_BINDIR}/kesto")
set(KESTO_INSTALLED_ICAL "${CMAKE_INSTALL_FULL_BINDIR}/kesto-ical")
set(kesto_units kesto.socket kesto@.service kesto-serial@.service)
if(TARGET kesto-ical)
  list(APPEND kesto_units kesto-sync@.path kesto-sync@.service)
endif()
foreach(unit ${kesto_units})
  configure_file(dist/systemd/${unit}.in ${CMAKE_BINARY_DIR}/dist/systemd/${unit} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/dist/systemd/${unit} DESTINATION ${KESTO_SYSTEMD_USER_DIR})
endforeach()
install(FILES dist/udev/60-kesto-serial.rules DESTINATION ${KESTO_DOC_EXAMPLES_DIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The copyright file in Debian's machine-readable format, and the changelog as
# a native Debian package keeps it (its first entry is this version).
install(FILES dist/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
kesto_gzip(${CMAKE_SOURCE_DIR}/dist/debian/changelog ${CMAKE_BINARY_DIR}/dist/debian/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/dist/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package installs under the prefix this build was configured
# with (the units name the server there): tools/package.sh configures a build
# of its own with -DCMAKE_INSTALL_PREFIX=/usr and without the tests. cpack
# packs what is built and builds nothing itself (so it never builds tests).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(KESTO_MAINTAINER "KESTO developers <kesto@example.org>"
    CACHE STRING "The Maintainer of the Debian package")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kesto")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${KESTO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "diary link server for the TALLYMATE handheld")
set(CPACK_PACKAGE_DESCRIPTION
    "kesto serves the TALLYMATE handheld over a serial line or a socket: it writes\nthe handheld's diary to PC files, reads them back sorted, and merges the two.\ntallymate plays the handheld's side; kesto-ical converts to and from iCalendar.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "systemd, bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_STRIP_FILES ON)
include(CPack)
