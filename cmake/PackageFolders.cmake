# Run by cpack on the installed tree before it packs it (CPACK_PRE_BUILD_SCRIPTS). Every folder
# in the package gets 0755 whatever the umask, the one cpack makes for the prefix (usr/) too,
# which the install's own step (InstallFolders.cmake) leaves alone as it was there before.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
