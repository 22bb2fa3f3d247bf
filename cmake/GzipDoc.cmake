# Compresses IN into OUT as Debian ships documentation: gzip -9 without the file's name and
# time, so that the same text always gives the same bytes.
# Usage: cmake -DGZIP=... -DIN=... -DOUT=... -P GzipDoc.cmake
execute_process(COMMAND "${GZIP}" -9n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "gzip ${IN}: ${result}")
endif()
