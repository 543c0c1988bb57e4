# Runs the tool on the README's CSV files, then on the document that
# convert writes from them: both give the same result document, with the
# VaR the README quotes.
set(csv --prices "${DIR}/prices.csv" --positions "${DIR}/positions.csv")
foreach(step "${csv};--output;${WORK}-csv.txt" "convert;${csv};-o;${WORK}.xml"
        "--output;${WORK}-xml.txt;${WORK}.xml")
    execute_process(COMMAND "${TOOL}" ${step} RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "quorvex-var ${step} failed (${status}): ${err}")
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}-csv.txt" "${WORK}-xml.txt"
    RESULT_VARIABLE different)
file(READ "${WORK}-csv.txt" got)
if(different OR NOT got MATCHES "<VaR>${VAR}</VaR>")
    message(FATAL_ERROR "the CSV example gives:\n${got}")
endif()
