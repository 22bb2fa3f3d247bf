# Runs the fuzzer for SECONDS over a copy of the seed folders in SEEDS, so that the inputs it
# adds stay out of the source tree. A crash, a hang (over 5 s on one input) or running out of
# memory fails the run and leaves the input that caused it in WORK.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
foreach(seeds IN LISTS SEEDS)
    if(IS_DIRECTORY "${seeds}")
        file(GLOB files "${seeds}/*")
        if(files)
            file(COPY ${files} DESTINATION "${WORK}/corpus")
        endif()
    endif()
endforeach()

execute_process(
    COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=5 -rss_limit_mb=2048
            -print_final_stats=1 "-artifact_prefix=${WORK}/artifacts/" "${WORK}/corpus"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(GLOB found "${WORK}/artifacts/*")
    message(FATAL_ERROR "fuzz_load failed (${result}); reproducer: ${found}")
endif()
