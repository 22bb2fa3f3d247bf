# Included by the install (cmake --install, cpack): gives the folders the install makes the
# mode CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS whatever the umask. CMake makes them with
# mkdir, whose mode the umask masks, so under umask 077 they would be 0700.

# vavodado_note_missing_folders(FOLDER...): notes which of the destination folders, relative to
# the prefix or absolute, and of their parents do not exist yet. Call it before the first rule.
function(vavodado_note_missing_folders)
    set(missing "")
    foreach(folder IN LISTS ARGN)
        cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
        set(folder "$ENV{DESTDIR}${folder}")
        while(NOT EXISTS "${folder}")
            list(APPEND missing "${folder}")
            cmake_path(GET folder PARENT_PATH folder)
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES missing)
    set(VAVODADO_MISSING_FOLDERS "${missing}" PARENT_SCOPE)
endfunction()

# vavodado_open_made_folders(): after the last rule, sets the mode of the noted folders, which
# the install has made by now. Folders that were there before keep theirs.
function(vavodado_open_made_folders)
    foreach(folder IN LISTS VAVODADO_MISSING_FOLDERS)
        if(IS_DIRECTORY "${folder}")
            file(CHMOD "${folder}" PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
        endif()
    endforeach()
endfunction()
