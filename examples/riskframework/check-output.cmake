# Runs the example and compares what it prints byte for byte with the
# expected report.
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${TOOL}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the example failed with status ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUTPUT}" "${EXPECTED}"
    RESULT_VARIABLE different)
if(different)
    file(READ "${OUTPUT}" got)
    message(FATAL_ERROR "the report differs from ${EXPECTED}:\n${got}")
endif()
