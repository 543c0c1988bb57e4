# Runs the README's rates command in the example's folder and compares its
# summary byte for byte with expected-summary.txt; regenerates the history
# and compares it with the committed one.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${TOOL}" rates --as-of 2025-03-17 --curve curve.csv --bonds bonds.csv
        --nodes 1Y,2Y,5Y,10Y --history history.csv --horizon 10
        -o "${WORK}/summary.txt" --json "${WORK}/rates.json"
    WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the rates example failed with status ${status}:\n${warnings}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/summary.txt"
        "${DIR}/expected-summary.txt" RESULT_VARIABLE different)
if(different)
    file(READ "${WORK}/summary.txt" got)
    message(FATAL_ERROR "the summary differs from ${DIR}/expected-summary.txt:\n${got}")
endif()
if(NOT warnings MATCHES "bond Schatz 2027: 1 of its 3 cash flows falls outside the nodes")
    message(FATAL_ERROR "the coverage warning is missing:\n${warnings}")
endif()

execute_process(COMMAND "${PYTHON}" "${DIR}/generate.py" WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE generated)
if(NOT generated EQUAL 0)
    message(FATAL_ERROR "generate.py failed with status ${generated}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/history.csv"
        "${DIR}/history.csv" RESULT_VARIABLE stale)
if(stale)
    message(FATAL_ERROR "history.csv is not what generate.py writes")
endif()
