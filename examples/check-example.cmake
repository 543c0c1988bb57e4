# Runs the tool on an example document (or on the INPUT arguments, the CSV
# files) and compares the result document byte for byte with the expected one.
file(REMOVE "${OUTPUT}")
if(NOT DEFINED INPUT)
    set(INPUT "${DOCUMENT}")
endif()
execute_process(COMMAND "${TOOL}" --output "${OUTPUT}" ${INPUT}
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
