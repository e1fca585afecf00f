# SPDX-License-Identifier: MIT
# cmake -DHELP2MAN=... -DGZIP=... -DPYTHON=... -DCHANGELOG=... -DVERSION=...
#       -DPROGRAM=... -DNAME=... -DINCLUDE=... -DOUTPUT=page.1.gz -P man_page.cmake
#
# Writes a program's manual page from its --help and --version with help2man, gzipped as
# Debian wants it (-9, no name or time stamp). The page is dated by the newest release of
# CHANGELOG.md, not by the day of the build, so the same sources give the same bytes.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/release_notes.py"
                        "${CHANGELOG}" --version "${VERSION}" epoch
                RESULT_VARIABLE rc OUTPUT_VARIABLE epoch ERROR_VARIABLE error
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${error}")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
# The window's program answers --help without a screen; the offscreen platform keeps it
# so even where the environment names another.
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{LC_ALL} C.UTF-8)

set(page "${OUTPUT}.page")
execute_process(COMMAND "${HELP2MAN}" --no-info "--name=${NAME}"
                        "--include=${INCLUDE}" "--output=${page}" "${PROGRAM}"
                RESULT_VARIABLE rc ERROR_VARIABLE error)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man could not write the manual page of ${PROGRAM}:\n${error}")
endif()
execute_process(COMMAND "${GZIP}" -9 -n -c "${page}" OUTPUT_FILE "${OUTPUT}.part"
                RESULT_VARIABLE rc ERROR_VARIABLE error)
if(NOT rc EQUAL 0)
    file(REMOVE "${OUTPUT}.part")
    message(FATAL_ERROR "${OUTPUT} could not be written: ${error}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
file(REMOVE "${page}")
