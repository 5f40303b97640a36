# Installation into a standard prefix and the Debian package built from it.
#
#   cmake --install <build> --prefix /usr/local     the program, its desktop entry, icons,
#                                                   AppStream metainfo, manual page and docs
#   cpack --config <build>/CPackConfig.cmake -G DEB the same files as velko-workspace-admin_1.0.0_<arch>.deb
#
# The desktop entry, the icon and the metainfo all carry the identifier
# io.velko.desktop.workspace-admin, which is also the program name and window
# class the shell gives GTK, so launchers and docks match the running window
# to the installed entry. The top-level file includes GNUInstallDirs.

set(VELKO_IDENTIFIER "io.velko.desktop.workspace-admin")
set(VELKO_DEB_NAME "velko-workspace-admin")
# Debian's Maintainer field must hold an address; the name stays "Velko".
set(VELKO_PACKAGE_CONTACT "Velko <desktop@velko.io>" CACHE STRING "Maintainer of the Debian package: name and address")

set(_desktop ${PROJECT_SOURCE_DIR}/assets/desktop)
set(_icons ${PROJECT_SOURCE_DIR}/assets/icons)
set(_staged ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_staged})

# The web-process module of the call transport, in the program's private
# library folder, where the program looks for it next to its own location.
install(TARGETS velko_web_extension LIBRARY DESTINATION ${VELKO_EXTENSION_INSTALL_DIR})
install(FILES ${_desktop}/${VELKO_IDENTIFIER}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_desktop}/${VELKO_IDENTIFIER}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The theme's folders are named by size; 128x128@2x.png is the 256-pixel
# drawing of the 128 size for scale-2 screens, and icon.png the 512 one. The
# .ico is for other systems and is not installed.
foreach(entry "32x32.png|32x32" "128x128.png|128x128" "128x128@2x.png|128x128@2" "icon.png|512x512")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 file)
  list(GET entry 1 folder)
  install(FILES ${_icons}/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${folder}/apps
          RENAME ${VELKO_IDENTIFIER}.png)
endforeach()

# Manual page and changelog ship compressed, without a time stamp in the
# gzip header, so that two builds of one tree give the same package.
find_program(VELKO_GZIP gzip REQUIRED)
configure_file(${_desktop}/changelog.in ${_staged}/changelog @ONLY)
set(_man ${_staged}/velko-workspace-admin.1.gz)
set(_changelog ${_staged}/changelog.gz)
foreach(pair "${_desktop}/velko-workspace-admin.1|${_man}" "${_staged}/changelog|${_changelog}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${VELKO_GZIP} -9 -n -c ${source} > ${compressed}
    DEPENDS ${source} VERBATIM)
endforeach()
add_custom_target(velko_packaging_files ALL DEPENDS ${_man} ${_changelog})
install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_desktop}/copyright ${_changelog} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELKO_DEB_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELKO_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velko")
set(CPACK_PACKAGE_CONTACT "${VELKO_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velko desktop standalone — workspace-admin")
# Debian shows the long description in 80 columns, so its lines are kept short.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A desktop window for the workspace-admin panel of the Velko platform."
  "The panel is loaded live from the platform over https, and the window adds"
  "two services a browser tab lacks:"
  " - spoken output through the desktop speech service (speech-dispatcher);"
  " - updates that the panel delivers, which the program checks, starts and"
  "   then quits for."
  "Only https pages of the platform may call these services.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Speech needs the speech service, and an update handed to the desktop opener
# needs xdg-open; the shell runs without either, so neither is a hard dependency.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "speech-dispatcher, xdg-utils")
# The web view's sandbox cannot start without these two, and the shell shows
# no page without the sandbox; the libraries' dependencies are added to them.
if(VELKO_WEB_SANDBOX)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
