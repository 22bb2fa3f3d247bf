# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it packs. CPack stamps every file in the
# package and every member of the .deb with SOURCE_DATE_EPOCH, and leaves the time out of the
# gzip headers, when that variable is set. Unless the packager sets it, it is the date of the
# newest entry of the Debian changelog, as Debian's own package builds take it: a fixed time
# that belongs to the source, which a tarball without git history carries too.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog)
    if(NOT DPKG_PARSECHANGELOG)
        message(FATAL_ERROR "making the package needs dpkg-parsechangelog (package dpkg-dev)")
    endif()
    execute_process(
        COMMAND "${DPKG_PARSECHANGELOG}" --file "${CPACK_VAVODADO_CHANGELOG}" --show-field Timestamp
        OUTPUT_VARIABLE package_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(ENV{SOURCE_DATE_EPOCH} "${package_date}")
endif()
