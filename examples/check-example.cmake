# Runs the tool on an example document and compares the result document
# byte for byte with the expected one.
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${TOOL}" --quiet --output "${OUTPUT}" "${DOCUMENT}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "quorvex-var failed with status ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUTPUT}" "${EXPECTED}"
    RESULT_VARIABLE different)
if(different)
    file(READ "${OUTPUT}" got)
    message(FATAL_ERROR "result document differs from ${EXPECTED}:\n${got}")
endif()
