# SPDX-License-Identifier: MIT
# cmake -DSOURCE_DIR=... -P check_spdx.cmake
#
# Every source file of the programs, tests, benchmarks and tools names its licence in an
# SPDX line within its first three lines.
cmake_minimum_required(VERSION 3.25)

set(missing "")
set(count 0)
foreach(folder src tests bench tools)
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${SOURCE_DIR}/${folder}/*")
    foreach(path IN LISTS files)
        get_filename_component(name "${path}" NAME)
        if(NOT name MATCHES "(\\.(cpp|hpp|cmake|sh|py)|^CMakeLists\\.txt)$")
            continue()
        endif()
        math(EXPR count "${count} + 1")
        file(STRINGS "${path}" head LIMIT_COUNT 3)
        if(NOT head MATCHES "SPDX-License-Identifier: [A-Za-z0-9.+-]+")
            file(RELATIVE_PATH relative "${SOURCE_DIR}" "${path}")
            list(APPEND missing "${relative}")
        endif()
    endforeach()
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "no source files under ${SOURCE_DIR}")
endif()
if(missing)
    list(LENGTH missing n)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "${n} of ${count} source files have no SPDX line in their first "
                        "three lines:\n  ${text}")
endif()
message(STATUS "all ${count} source files name their licence")
