# Writes the report of a document, has headless Chromium take a screenshot
# of it and checks the screenshot for the charts' colours.
#   TOOL, CHROMIUM, CHECKER, EXAMPLE (the worked example), WORK (a folder of
#   its own), FLAT (ON: the example with constant prices), CHECKS (a list
#   of NAME=present|absent)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(document "${EXAMPLE}")
if(FLAT)
    file(READ "${EXAMPLE}" text)
    string(REGEX REPLACE "Close=\"[^\"]*\"" "Close=\"100\"" text "${text}")
    set(document "${WORK}/flat.xml")
    file(WRITE "${document}" "${text}")
endif()

execute_process(COMMAND "${TOOL}" --quiet --output "${WORK}/VaR.txt" --report "${WORK}/report.html"
                        "${document}"
    RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "quorvex-var failed (${status}): ${err}")
endif()

set(flags --headless --disable-gpu --no-first-run --disable-background-networking
          --disable-component-update --disable-sync)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
    list(APPEND flags --no-sandbox)
endif()
execute_process(
    COMMAND "${CHROMIUM}" ${flags} "--user-data-dir=${WORK}/profile" --hide-scrollbars
            --window-size=900,1600 "--screenshot=${WORK}/screenshot.png"
            "file://${WORK}/report.html"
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
