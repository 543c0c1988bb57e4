#!/usr/bin/env bash
# client.sh LINUX_TOOL CLIENT DLL DOCUMENT SHORT_DOCUMENT
#
# Runs the C++ client's tests (client.cpp) in a folder of their own, with
# the result document that the Linux build writes for DOCUMENT.
source "$(dirname "$0")/common.sh"

linux_tool="$1" client="$2" dll="$3" document="$4" short="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/data"
cp "$document" "$work/data/document.xml"
cp "$short" "$work/data/short-history.xml"
(cd "$work/data" && "$linux_tool" --quiet --output "$work/expected-VaR.txt" document.xml)

cd "$work"
# The calls print the readers' trace; the test report is what matters here.
set +e
wine_run "$client" "$(windows_path "$dll")" "$(windows_path "$work/data")" \
    "$(windows_path "$work/expected-VaR.txt")" --gtest_brief=1 >"$work/stdout" 2>&1
status=$?
set -e
tr -d '\r' <"$work/stdout" |
    grep -E '^\[ *(OK|FAILED|PASSED|==========) *\]|Failure|Expected|Which is|Value of|Actual|actual|^  ' || true
exit "$status"
