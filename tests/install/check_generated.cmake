# SPDX-License-Identifier: MIT
# cmake -DPYTHON=... -DDATA_DIR=... -DOUT_DIR=... -P check_generated.cmake
#
# Runs the picture generators into a scratch folder and compares their output with
# the committed pictures, so an edited script is never shipped with stale pictures.
cmake_minimum_required(VERSION 3.25)

set(failures "")
foreach(pair "icons/make_icons.py" "examples/make_examples.py")
    get_filename_component(sub "${pair}" DIRECTORY)
    file(REMOVE_RECURSE "${OUT_DIR}/${sub}")
    file(MAKE_DIRECTORY "${OUT_DIR}/${sub}")
    execute_process(COMMAND "${PYTHON}" "${DATA_DIR}/${pair}" "${OUT_DIR}/${sub}"
                    RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${pair} failed (${rc})")
    endif()
    file(GLOB generated RELATIVE "${OUT_DIR}/${sub}" "${OUT_DIR}/${sub}/*.png")
    file(GLOB committed RELATIVE "${DATA_DIR}/${sub}" "${DATA_DIR}/${sub}/*.png")
    list(SORT generated)
    list(SORT committed)
    if(NOT generated STREQUAL committed)
        list(JOIN generated " " g)
        list(JOIN committed " " c)
        list(APPEND failures "${sub}: generated ${g}, committed ${c}")
    endif()
    foreach(name IN LISTS generated)
        execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                                "${OUT_DIR}/${sub}/${name}" "${DATA_DIR}/${sub}/${name}"
                        RESULT_VARIABLE differ)
        if(differ)
            list(APPEND failures "${sub}/${name} differs from what ${pair} draws")
        endif()
    endforeach()
endforeach()
if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "stale pictures; run the generators and commit:\n  ${text}")
endif()
