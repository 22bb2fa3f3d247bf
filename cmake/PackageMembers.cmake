# Run by cpack after it made the package (CPACK_POST_BUILD_SCRIPTS), before it copies it out.
# CPack's ar writer gives the .deb's three members (debian-binary, control.tar.gz, data.tar.gz)
# the modes of the files it wrote them from, which the umask decides: rw------- under umask 077.
# This sets each member's mode to 0644, as dpkg-deb writes it, so the package's bytes do not
# depend on the umask. A member's header is text (ar(5)): the mode is the 8 bytes at offset
# 40, the size the 10 bytes at 48; the member's data follows, padded to an even length.
set(member_mode "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
file(WRITE "${member_mode}" "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    file(READ "${package}" magic LIMIT 8)
    file(SIZE "${package}" package_size)
    if(NOT magic STREQUAL "!<arch>\n")
        message(FATAL_ERROR "${package} is not an ar archive")
    endif()
    set(offset 8)
    while(offset LESS package_size)
        file(READ "${package}" header OFFSET ${offset} LIMIT 60)
        string(SUBSTRING "${header}" 40 3 file_type)
        string(SUBSTRING "${header}" 48 10 member_size)
        string(STRIP "${member_size}" member_size)
        if(NOT header MATCHES "`\n$" OR NOT file_type STREQUAL "100")
            message(FATAL_ERROR "${package}: no header of a file member at byte ${offset}")
        endif()
        math(EXPR mode_offset "${offset} + 40")
        execute_process(
            COMMAND dd "of=${package}" bs=1 seek=${mode_offset} conv=notrunc status=none
            INPUT_FILE "${member_mode}" COMMAND_ERROR_IS_FATAL ANY)
        math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
    endwhile()
endforeach()
file(REMOVE "${member_mode}")
