# Installation and packaging.
include(GNUInstallDirs)

install(TARGETS vavodado RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry, icon and metainfo share the application id, which is how menus and
# software centres tie them together.
set(VAVODADO_APP_ID org.vavodado.Vavodado)
install(FILES ${PROJECT_SOURCE_DIR}/data/${VAVODADO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/${VAVODADO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "*.png" PATTERN "*.svg")

# Debian package: `cpack -G DEB` in the build folder writes vavodado_VERSION_ARCH.deb.
set(CPACK_PACKAGE_NAME vavodado)
set(CPACK_PACKAGE_VENDOR "Vavodado developers")
set(CPACK_PACKAGE_CONTACT "Vavodado developers <dev@vavodado.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "diary of people for the desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Vavodado keeps a small diary of people: for each person a name, the\n"
    "year of birth, man or woman, and the groups family and friends, up to\n"
    "100 persons. The diary is saved as plain text and can be exported as\n"
    "CSV, both in the folder the program was started from.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps turns the libraries the executable links into versioned dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The icons go into the hicolor theme, whose index that package owns.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")
include(CPack)
