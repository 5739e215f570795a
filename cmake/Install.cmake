# What `cmake --install` adds beside the viewer (whose own files are installed in src/app), and the
# Debian package that `cpack -G DEB` makes of the whole installation.
include(GNUInstallDirs)

set(ZERIMO_HOMEPAGE "https://zerimo.org" CACHE STRING "The project's web address, for the AppStream metadata")
set(ZERIMO_MAINTAINER "The Zerimo developers <developers@zerimo.org>" CACHE STRING "The package's maintainer")
# The version as the title shows it: 1.8.4 is "1.84".
set(ZERIMO_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}${PROJECT_VERSION_PATCH}")

install(TARGETS zerimo-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the Debian changelog are installed compressed, as Debian policy asks; -n keeps
# the name and time out so that the package is reproducible.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_zerimo_gz ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_zerimo_gz})
foreach(source docs/man/zerimo.1 docs/man/zerimo-cli.1 docs/man/zerimo-decoder.1 docs/man/zerimo-scanner.1
               resources/debian/changelog)
  get_filename_component(_name ${source} NAME)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  execute_process(COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/${source}
                  OUTPUT_FILE ${_zerimo_gz}/${_name}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${_zerimo_gz}/zerimo.1.gz ${_zerimo_gz}/zerimo-cli.1.gz ${_zerimo_gz}/zerimo-decoder.1.gz
              ${_zerimo_gz}/zerimo-scanner.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/resources/zerimo-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zerimo-cli)
configure_file(${PROJECT_SOURCE_DIR}/resources/zerimo.metainfo.xml.in
               ${_zerimo_gz}/org.zerimo.Zerimo.metainfo.xml @ONLY)
install(FILES ${_zerimo_gz}/org.zerimo.Zerimo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/zerimo.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
install(FILES ${PROJECT_SOURCE_DIR}/resources/zerimo-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME zerimo.xml)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${_zerimo_gz}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zerimo)

# ---- Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zerimo)
set(CPACK_PACKAGE_VERSION ${ZERIMO_VERSION_TEXT})
set(CPACK_PACKAGE_CONTACT "${ZERIMO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image viewer and editor")
set(CPACK_PACKAGE_DESCRIPTION "Zerimo is a single-document image viewer and editor: one image at a
time is looked at zoomed, full screen or as a slide show, edited with
unlimited undo, reduced in colours, inspected, printed and saved. It
reads BMP, JPEG, GIF, TIFF, PNG and animated PNG, icons, EMF and WMF,
WebP, HEIF and AVIF, PSD, TGA and PCX. The package also holds
zerimo-cli, which converts and thumbnails images without a window, and
a thumbnailer for file managers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZERIMO_HOMEPAGE}")
# The dependencies are the packages of the shared libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Printing and the default-viewer switches call xdg-mime; the icon theme draws the toolbar.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
