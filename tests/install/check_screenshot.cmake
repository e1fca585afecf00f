# SPDX-License-Identifier: MIT
# cmake -DTOOL=marovin-screenshot -DEXAMPLE=... -DOUT_DIR=... -P check_screenshot.cmake
#
# The screenshot tool draws the same bytes twice from one seed, and another picture from
# another seed (so the seed, not the time of day, decides the starting potentials).
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
foreach(run "first;7" "second;7" "other;8")
    list(GET run 0 name)
    list(GET run 1 seed)
    execute_process(COMMAND "${TOOL}" "${EXAMPLE}" "${OUT_DIR}/${name}.png" ${seed}
                    RESULT_VARIABLE rc ERROR_VARIABLE error)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${OUT_DIR}/${name}.png")
        message(FATAL_ERROR "${TOOL} failed (${rc}): ${error}")
    endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT_DIR}/first.png"
                        "${OUT_DIR}/second.png" RESULT_VARIABLE differ)
if(differ)
    message(FATAL_ERROR "two screenshots from seed 7 differ: ${OUT_DIR}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT_DIR}/first.png"
                        "${OUT_DIR}/other.png" RESULT_VARIABLE differ)
if(NOT differ)
    message(FATAL_ERROR "seeds 7 and 8 draw the same screenshot: the seed is not used")
endif()
