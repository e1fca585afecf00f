# SPDX-License-Identifier: MIT
# Runs the programs FIRST and SECOND and fails unless both succeed with the same output.
execute_process(COMMAND ${FIRST} OUTPUT_VARIABLE first RESULT_VARIABLE first_result)
execute_process(COMMAND ${SECOND} OUTPUT_VARIABLE second RESULT_VARIABLE second_result)
if(NOT first_result EQUAL 0 OR NOT second_result EQUAL 0)
    message(FATAL_ERROR "a program failed: ${FIRST}: ${first_result}, ${SECOND}: ${second_result}")
endif()
if(NOT first STREQUAL second)
    message(FATAL_ERROR "different results:\n${FIRST}:\n${first}\n${SECOND}:\n${second}")
endif()
message(STATUS "same results:\n${first}")
