# Writes the report of a run (or the index of a batch), has headless
# Chromium take a screenshot of it and checks the screenshot for what must
# be drawn; prints it to PDF and counts the A4 pages where a bound is given.
#   TOOL, CHROMIUM, CHECKER, PYTHON, GENERATOR, EXAMPLE (the worked example),
#   CSV_EXAMPLE (the folder of the CSV example), INDEX_CHECKER (check-index.py),
#   WORK (a folder of its own), CASE (example, flat, book, historical,
#   batch, longpath, csv or million), CHECKS (a list of NAME=present|absent,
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
elseif(CASE STREQUAL "csv")
    set(window 900,4200)
    run_tool(--output "${WORK}/VaR.txt" --report "${page}" --name "Index book" --ewma 0.94
             --prices "${CSV_EXAMPLE}/prices.csv" --positions "${CSV_EXAMPLE}/positions.csv")
elseif(CASE STREQUAL "million")
    set(window 900,5000)
    # a million daily returns of two positions, from 0001-01-01 on
    execute_process(COMMAND "${PYTHON}" -c "
import datetime, math, sys
day = datetime.date(1, 1, 1).toordinal()
with open(sys.argv[1], 'w') as out:
    out.write('Date,A,B\\n')
    a = b = 100.0
    for t in range(1000001):
        a *= math.exp(0.01 * math.sin(t * 0.7) + 0.05 * ((t % 997 == 0) - (t % 997 == 500)))
        b *= math.exp(0.01 * math.cos(t * 1.3))
        out.write('%s,%.6f,%.6f\\n' % (datetime.date.fromordinal(day + t).isoformat(), a, b))
with open(sys.argv[2], 'w') as out:
    out.write('product,quantity,price,currency\\nA,-100,1,USD\\nB,50,1,USD\\n')
" "${WORK}/prices.csv" "${WORK}/positions.csv" RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cannot write the prices: ${err}")
    endif()
    run_tool(--output "${WORK}/VaR.txt" --report "${page}" --backtest 250
             --prices "${WORK}/prices.csv" --positions "${WORK}/positions.csv")
    file(SIZE "${page}" bytes)
    message("the report of a million returns has ${bytes} bytes")
    if(bytes GREATER 1048576)
        message(FATAL_ERROR "the report of a million returns has ${bytes} bytes, over 1 MB")
    endif()
elseif(CASE STREQUAL "batch")
    file(WRITE "${WORK}/broken.xml" "<VaRDocument><Portfolio>")
    # a document whose name is Latin-1, not UTF-8: "caf\xe9.xml"
    execute_process(COMMAND "${PYTHON}" -c
        "import os, shutil, sys; shutil.copy(sys.argv[1], os.path.join(os.fsencode(sys.argv[2]), b'caf\\xe9.xml'))"
        "${EXAMPLE}" "${WORK}")
    file(GLOB latin1 "${WORK}/caf*.xml")
    generate(12 60 "${WORK}/twelve.xml")
    run_tool(--output-dir "${WORK}/out" --report-dir "${WORK}/pages" "${EXAMPLE}"
             "${WORK}/broken.xml" ${latin1} "${WORK}/twelve.xml")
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

if(CASE STREQUAL "batch")
    # the index sorted by its script, as the address asks, and its bytes
    execute_process(
        COMMAND "${CHROMIUM}" ${flags} --dump-dom "file://${page}#sort=var-desc"
        RESULT_VARIABLE status OUTPUT_FILE "${WORK}/sorted.html" ERROR_VARIABLE err TIMEOUT 90)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "chromium dumped no page (${status}):\n${err}")
    endif()
    execute_process(COMMAND "${PYTHON}" "${INDEX_CHECKER}" "${page}" "${WORK}/sorted.html"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${out}${err}")
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the batch index is not what it should be")
    endif()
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
