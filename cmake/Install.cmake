# Installation and packaging.
include(GNUInstallDirs)

# Folders made by the install are 0755, as Debian's policy asks, whatever the umask. CMake makes
# them with mkdir, whose mode the umask masks, CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS too:
# so the first step notes which of the folders below are missing, and the last gives those this
# mode (folders that were there keep theirs). Every destination of the rules below is listed;
# install(DIRECTORY) sets the modes of the folders it copies itself.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(VAVODADO_INSTALL_FOLDERS ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
    ${CMAKE_INSTALL_DOCDIR} ${CMAKE_INSTALL_DATADIR}/applications
    ${CMAKE_INSTALL_DATADIR}/metainfo ${CMAKE_INSTALL_DATADIR}/icons)
install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/InstallFolders.cmake\")
    vavodado_note_missing_folders(\"${VAVODADO_INSTALL_FOLDERS}\")")

install(TARGETS vavodado RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, cmake --install --strip) also drops the sections that only name
# the compiler, as Debian's own packages do.
if(CMAKE_OBJCOPY)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vavodado\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()")
endif()

# The manual page, the Debian changelog and the reference of the files (docs/files.md, which
# the manual page names) are installed compressed, made at build time from their sources. The program depends on them, so that installing after building only the
# program still finds them.
find_program(GZIP gzip REQUIRED)
set(VAVODADO_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
set(VAVODADO_MAN_PAGE ${VAVODADO_DOC_DIR}/vavodado.1.gz)
set(VAVODADO_CHANGELOG ${VAVODADO_DOC_DIR}/changelog.gz)
set(VAVODADO_FILES_REFERENCE ${VAVODADO_DOC_DIR}/files.md.gz)
function(vavodado_compressed_doc source output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${VAVODADO_DOC_DIR}
        COMMAND ${CMAKE_COMMAND} -DGZIP=${GZIP} -DIN=${PROJECT_SOURCE_DIR}/${source}
                -DOUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/GzipDoc.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/cmake/GzipDoc.cmake
        COMMENT "Compressing ${source}" VERBATIM)
endfunction()
vavodado_compressed_doc(docs/vavodado.1 ${VAVODADO_MAN_PAGE})
vavodado_compressed_doc(data/debian/changelog ${VAVODADO_CHANGELOG})
vavodado_compressed_doc(docs/files.md ${VAVODADO_FILES_REFERENCE})
add_custom_target(vavodado_docs ALL
    DEPENDS ${VAVODADO_MAN_PAGE} ${VAVODADO_CHANGELOG} ${VAVODADO_FILES_REFERENCE})
add_dependencies(vavodado vavodado_docs)
install(FILES ${VAVODADO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${VAVODADO_CHANGELOG}
        ${VAVODADO_FILES_REFERENCE} DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
# The last rule: the folders noted missing at the start get their mode.
install(CODE "vavodado_open_made_folders()")

# Debian package: `cpack -G DEB` in the build folder writes vavodado_VERSION_ARCH.deb.
set(CPACK_PACKAGE_NAME vavodado)
set(CPACK_PACKAGE_VENDOR "Vavodado developers")
set(CPACK_PACKAGE_CONTACT "Vavodado developers <dev@vavodado.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "diary of people for the desktop, in Slovak")
set(CPACK_PACKAGE_DESCRIPTION
    "Vavodado keeps a small diary of people: for each person a name, the\n"
    "year of birth, man or woman, and the groups family and friends, up to\n"
    "100 persons. The diary is saved as plain text and can be exported as\n"
    "CSV, both in the folder the program was started from.\n"
    "\n"
    "The interface is in Slovak only.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps turns the libraries the executable links into versioned dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The icons go into the hicolor theme, whose index that package owns; qt6-wayland lets the
# window run natively on a Wayland desktop instead of through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme, qt6-wayland")
# The package's folders and the .deb's own members get fixed modes (the umask decides them
# otherwise), so the package is the same bytes whatever the umask.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageFolders.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageMembers.cmake)
include(CPack)
