# Installation (GNUInstallDirs layout) and the Debian packages: the user's
# package (component "updater") and the test tools' (component "tools").
include(GNUInstallDirs)

# Each program: the component that installs it, and its man page's summary.
set(VEK_COMPONENTS updater tools)
set(VEK_PROGRAM_TABLE
  "vek-firmware-updater|updater|update the firmware of a VEK USB MIDI control surface"
  "vek-update|updater|list, check and update VEK devices on the command line"
  "vek-ports|updater|list the MIDI ports the VEK Firmware Updater sees"
  "udftool|tools|pack, inspect and verify VEK update data files"
  "vek-emulator|tools|a VEK device on the system's MIDI, for tests and demonstrations")
set(VEK_PROGRAMS)
foreach(entry IN LISTS VEK_PROGRAM_TABLE)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 program)
  list(GET entry 1 component)
  list(APPEND VEK_PROGRAMS ${program})
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endforeach()

# The release this tree is: its date, once (00:00 UTC of 2026-12-31), in the
# forms the Debian changelog and the AppStream metainfo want. string(TIMESTAMP)
# reads SOURCE_DATE_EPOCH, so it is set for these two calls only.
set(VEK_RELEASE_EPOCH 1798675200)
# A name under the reserved .invalid domain: no mail to it reaches anyone.
set(VEK_MAINTAINER "VEK Firmware Updater developers <maintainers@example.invalid>")
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${VEK_RELEASE_EPOCH})
string(TIMESTAMP VEK_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VEK_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")

set(VEK_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/resources/desktop)
install(FILES ${VEK_DESKTOP_DIR}/vek-firmware-updater.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT updater)
foreach(size 48 64 128 256)
  install(FILES ${VEK_DESKTOP_DIR}/vek-firmware-updater-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME vek-firmware-updater.png COMPONENT updater)
endforeach()
# Software centres find the program by it; its launchable is the desktop entry.
set(VEK_APPSTREAM_ID invalid.example.vek_firmware_updater)
configure_file(${VEK_DESKTOP_DIR}/vek-firmware-updater.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${VEK_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${VEK_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT updater)

# Man pages from each program's --help. Instrumented builds are never installed,
# so they skip running their programs for it; so do cross builds, whose
# programs do not run here (Windows has no man pages either).
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(CMAKE_CROSSCOMPILING OR NOT UNIX)
  # none
elseif(NOT VEK_SANITIZE AND HELP2MAN AND GZIP)
  set(pages)
  foreach(entry IN LISTS VEK_PROGRAM_TABLE)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 component)
    list(GET entry 2 summary)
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
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
  add_custom_target(vek_man_pages ALL DEPENDS ${pages})
elseif(NOT VEK_SANITIZE)
  message(WARNING "help2man or gzip not found: the installation has no man pages (scripts/deps.sh installs help2man)")
endif()

# The Windows zip is made by scripts/build-windows.sh.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

# Each component is a package of its own, with its copyright and changelog.
set(VEK_PACKAGE_updater vek-firmware-updater)
set(VEK_PACKAGE_tools vek-firmware-updater-tools)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
# gzip -9n, as the man pages: the file is the same on every build.
add_custom_command(OUTPUT ${changelog}
  COMMAND ${GZIP} -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Package changelog"
  VERBATIM)
add_custom_target(vek_package_docs ALL DEPENDS ${changelog})
foreach(component IN LISTS VEK_COMPONENTS)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VEK_PACKAGE_${component}} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${VEK_COMPONENTS})
set(CPACK_PACKAGE_NAME ${VEK_PACKAGE_updater})
set(CPACK_PACKAGE_VENDOR "VEK Firmware Updater developers")
set(CPACK_PACKAGE_CONTACT ${VEK_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from dpkg-shlibdeps; Qt's platform plugins
# (the window's X11 and Wayland support) are loaded at run time, so it cannot see them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
set(CPACK_STRIP_FILES ON)

# A description's first line is its summary; the others at most 80 characters.
set(CPACK_DEBIAN_UPDATER_PACKAGE_NAME ${VEK_PACKAGE_updater})
set(CPACK_DEBIAN_UPDATER_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_UPDATER_DESCRIPTION "Firmware updater for VEK USB MIDI control surfaces
Updates the firmware of the six VEK USB MIDI control surfaces over MIDI
System Exclusive, in a window (vek-firmware-updater) or on the command line
(vek-update). vek-ports lists the MIDI ports the updater sees.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VEK_PACKAGE_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SOURCE ${VEK_PACKAGE_updater})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Test tools of the VEK Firmware Updater
udftool packs, inspects and verifies VEK update data files. vek-emulator is a
VEK device on the system's MIDI (JACK or ALSA), with fault injection, for
tests and demonstrations without hardware.")
include(CPack)

# The package is built, unpacked and run by a test of the optimised build.
if(VEK_BUILD_TESTS AND NOT VEK_SANITIZE)
  add_test(NAME install_package
           COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check_package.sh ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND})
  set_tests_properties(install_package PROPERTIES TIMEOUT 300 LABELS install)
  add_dependencies(vek_tests ${VEK_PROGRAMS} vek_package_docs)
  if(TARGET vek_man_pages)
    add_dependencies(vek_tests vek_man_pages)
  endif()
endif()
