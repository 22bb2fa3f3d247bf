# A cross build for Windows runs its tests under Wine: ctest starts every test executable
# through tests/on_wine.sh, on a private virtual display with a window manager, in a Wine
# prefix of the build folder's own, with the Qt and GCC runtime DLLs on its path.
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
cmake_path(GET qt_core_dll PARENT_PATH qt_bin_dir)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE gcc_runtime_dll OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE pthread_dll OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
cmake_path(GET gcc_runtime_dll PARENT_PATH gcc_runtime_dir)
cmake_path(GET pthread_dll PARENT_PATH pthread_dir)
cmake_path(NORMAL_PATH pthread_dir)
# ":" between folders: a ";" would split the emulator's list.
set(VAVODADO_WINE_DLL_PATH "${qt_bin_dir}:${gcc_runtime_dir}:${pthread_dir}")
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/tests/on_xvfb.sh --window-manager
    ${PROJECT_SOURCE_DIR}/tests/on_wine.sh --prefix ${PROJECT_BINARY_DIR}/wineprefix
    --dll-path "${VAVODADO_WINE_DLL_PATH}")
