# Writes the report of a run (or the index of a batch), has headless
# Chromium take a screenshot of it and checks the screenshot for what must
# be drawn; prints it to PDF and counts the A4 pages where a bound is given.
#   TOOL, CHROMIUM, CHECKER, PYTHON, GENERATOR, EXAMPLE (the worked example),
#   WORK (a folder of its own), CASE (example, flat, book, historical,
#   batch or longpath), CHECKS (a list of NAME=present|absent,
#   height<=PIXELS and width<=PIXELS),
#   PAGES (at most this many A4 pages; empty for no bound)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run_tool)
    execute_process(COMMAND "${TOOL}" --quiet ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE err)
    set(status "${status}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

function(generate positions observations document)
    execute_process(COMMAND "${PYTHON}" "${GENERATOR}" ${positions} ${observations} "${document}"
        RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cannot generate ${document}: ${err}")
    endif()
endfunction()

set(page "${WORK}/report.html")
set(window 900,1600)
if(CASE STREQUAL "example")
    set(window 900,3200)
    run_tool(--output "${WORK}/VaR.txt" --report "${page}" "${EXAMPLE}")
elseif(CASE STREQUAL "flat")
    # constant prices: no variance, nothing to draw but the legends
    file(READ "${EXAMPLE}" text)
    string(REGEX REPLACE "Close=\"[^\"]*\"" "Close=\"100\"" text "${text}")
    file(WRITE "${WORK}/flat.xml" "${text}")
    set(window 900,3200)
    run_tool(--output "${WORK}/VaR.txt" --report "${page}" "${WORK}/flat.xml")
elseif(CASE STREQUAL "book")
    generate(300 250 "${WORK}/book.xml")
    set(window 900,12000)
    run_tool(--output "${WORK}/VaR.txt" --report "${page}" "${WORK}/book.xml")
elseif(CASE STREQUAL "historical")
    # at 95 % a backtest of a few hundred intervals has exceptions to mark
    generate(30 400 "${WORK}/generated.xml")
    file(READ "${WORK}/generated.xml" text)
    string(REPLACE "<VaRConfidenceLevel>99<" "<VaRConfidenceLevel>95<" text "${text}")
    file(WRITE "${WORK}/history.xml" "${text}")
    set(window 900,6000)
    run_tool(--output "${WORK}/VaR.txt" --report "${page}" --model historical --backtest 150
             "${WORK}/history.xml")
elseif(CASE STREQUAL "longpath")
    set(folder "${WORK}/daily_value_at_risk_runs_of_the_emerging_markets_credit_desk_end_of_day")
    file(MAKE_DIRECTORY "${folder}")
    configure_file("${EXAMPLE}" "${folder}/emerging_markets_credit_desk_end_of_day_book.xml" COPYONLY)
    set(window 900,3200)
    run_tool(--output "${folder}/emerging_markets_credit_desk_end_of_day_book_VaR.txt"
             --report "${page}" "${folder}/emerging_markets_credit_desk_end_of_day_book.xml")
elseif(CASE STREQUAL "batch")
    file(WRITE "${WORK}/broken.xml" "<VaRDocument><Portfolio>")
    run_tool(--output-dir "${WORK}/out" --report-dir "${WORK}/pages" "${EXAMPLE}"
             "${WORK}/broken.xml")
    # one document failed: status 1, and the index says so
    if(status EQUAL 1)
        set(status 0)
    endif()
    set(page "${WORK}/pages/index.html")
else()
    message(FATAL_ERROR "unknown case ${CASE}")
endif()
if(NOT status EQUAL 0 OR NOT EXISTS "${page}")
    message(FATAL_ERROR "quorvex-var failed (${status}): ${err}")
endif()

set(flags --headless --disable-gpu --no-first-run --disable-background-networking
          --disable-component-update --disable-sync "--user-data-dir=${WORK}/profile")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
    list(APPEND flags --no-sandbox)
endif()
execute_process(
    COMMAND "${CHROMIUM}" ${flags} --hide-scrollbars --window-size=${window}
            "--screenshot=${WORK}/screenshot.png" "file://${page}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 90)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/screenshot.png")
    message(FATAL_ERROR "chromium took no screenshot (${status}):\n${out}${err}")
endif()

execute_process(COMMAND "${CHECKER}" "${WORK}/screenshot.png" ${CHECKS}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the screenshot ${WORK}/screenshot.png does not show what the report should")
endif()

if(PAGES)
    execute_process(
        COMMAND "${CHROMIUM}" ${flags} --no-pdf-header-footer "--print-to-pdf=${WORK}/report.pdf"
                "file://${page}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 90)
    if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/report.pdf")
        message(FATAL_ERROR "chromium printed no PDF (${status}):\n${out}${err}")
    endif()
    file(READ "${WORK}/report.pdf" pdf HEX)
    # "/Type /Page" not followed by "s" (the page tree): one per printed page
    string(REGEX MATCHALL "2f547970652f50616765[^7]|2f54797065202f50616765[^7]" pages "${pdf}")
    list(LENGTH pages count)
    message("${page} prints on ${count} A4 pages (at most ${PAGES})")
    if(count EQUAL 0 OR count GREATER PAGES)
        message(FATAL_ERROR "the report prints on ${count} pages, more than ${PAGES}")
    endif()
endif()
