# The same source gives the same program and package, wherever and whenever it is built.

# Paths the compiler writes into objects (__FILE__, debug information) are made relative to
# the source folder, and the build folder's to its own name, so the checkout's place does not
# reach the program. Given in this order, GCC and clang both map a build folder inside the
# source folder by its own entry.
cmake_path(GET PROJECT_BINARY_DIR FILENAME VAVODADO_BINARY_DIR_NAME)
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=${VAVODADO_BINARY_DIR_NAME})

# rcc's format 1 stores no modification times of the embedded files, which a checkout sets to
# its own time. The program never asks a resource's time.
set(CMAKE_AUTORCC_OPTIONS --format-version 1)

# cpack reads this before it packs: it dates every member of the package by
# SOURCE_DATE_EPOCH, which the script sets from the changelog unless it is set.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageDate.cmake)
set(CPACK_VAVODADO_CHANGELOG ${PROJECT_SOURCE_DIR}/data/debian/changelog)
