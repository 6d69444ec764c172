# Installation (GNUInstallDirs layout) and the Debian package.
include(GNUInstallDirs)

set(VEK_PROGRAMS vek-firmware-updater vek-update udftool vek-emulator vek-ports)
install(TARGETS ${VEK_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(VEK_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/resources/desktop)
install(FILES ${VEK_DESKTOP_DIR}/vek-firmware-updater.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 48 64 128 256)
  install(FILES ${VEK_DESKTOP_DIR}/vek-firmware-updater-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME vek-firmware-updater.png)
endforeach()

# Man pages from each program's --help. Instrumented builds are never installed,
# so they skip running their programs for it; so do cross builds, whose
# programs do not run here (Windows has no man pages either).
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(CMAKE_CROSSCOMPILING OR NOT UNIX)
  # none
elseif(NOT VEK_SANITIZE AND HELP2MAN AND GZIP)
  set(VEK_MAN_NAMES
    "vek-firmware-updater|update the firmware of a VEK USB MIDI control surface"
    "vek-update|list, check and update VEK devices on the command line"
    "udftool|pack, inspect and verify VEK update data files"
    "vek-emulator|a VEK device on the system's MIDI, for tests and demonstrations"
    "vek-ports|list the MIDI ports the VEK Firmware Updater sees")
  set(pages)
  foreach(entry IN LISTS VEK_MAN_NAMES)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    # What --help keeps short, in full: cli/vek-update.h2m.
    set(include)
    set(include_file)
    set(more ${PROJECT_SOURCE_DIR}/cli/${program}.h2m)
    if(EXISTS ${more})
      set(include --include=${more})
      set(include_file ${more})
    endif()
    # gzip -n: no name or time stamp, so the page is the same on every build.
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      # --help wraps to COLUMNS: the page is the same whatever the build's terminal.
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen COLUMNS=80
              ${HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
              --name=${summary} --section=1 ${include} --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${GZIP} -9nf ${page}
      DEPENDS ${program} ${include_file}
      COMMENT "Man page of ${program}"
      VERBATIM)
    list(APPEND pages ${page}.gz)
  endforeach()
  add_custom_target(vek_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(NOT VEK_SANITIZE)
  message(WARNING "help2man or gzip not found: the installation has no man pages (scripts/deps.sh installs help2man)")
endif()

# The Windows zip is made by scripts/build-windows.sh.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vek-firmware-updater)
set(CPACK_PACKAGE_VENDOR "VEK Firmware Updater developers")
set(CPACK_PACKAGE_CONTACT "VEK Firmware Updater developers <maintainers@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for VEK USB MIDI control surfaces")
set(CPACK_PACKAGE_DESCRIPTION
  "Updates the firmware of the six VEK USB MIDI control surfaces over MIDI System Exclusive, in a window\n\
(vek-firmware-updater) or on the command line (vek-update). Also udftool for update data files,\n\
vek-emulator, a device emulator for tests and demonstrations, and vek-ports, a MIDI port lister.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from dpkg-shlibdeps; Qt's platform plugins
# (the window's X11 and Wayland support) are loaded at run time, so it cannot see them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package is built, unpacked and run by a test of the optimised build.
if(VEK_BUILD_TESTS AND NOT VEK_SANITIZE)
  add_test(NAME install_package
           COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check_package.sh ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND})
  set_tests_properties(install_package PROPERTIES TIMEOUT 300 LABELS install)
  add_dependencies(vek_tests ${VEK_PROGRAMS})
  if(TARGET vek_man_pages)
    add_dependencies(vek_tests vek_man_pages)
  endif()
endif()
