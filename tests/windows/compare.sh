#!/usr/bin/env bash
# compare.sh LINUX_TOOL WINDOWS_TOOL DOCUMENT
#
# Runs one document through the Linux build's quorvex-var and through the
# Windows build's quorvex-var.exe (MSXML under Wine) and requires the same
# exit status, the same trace on standard output and the same result
# document, Windows writing CR LF where Linux writes LF.
source "$(dirname "$0")/common.sh"

linux_tool="$1" windows_tool="$2" document="$3"
name="$(basename "$document")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"
# Documents are read from the current folder under one name, so that
# nothing in the trace depends on where the test runs.
for side in linux windows; do
    cp "$document" "$work/$side/document.xml"
    cp "$(dirname "$document")"/*.secret "$work/$side/" 2>/dev/null || true
done

set +e
(cd "$work/linux" && "$linux_tool" --output "$work/linux/VaR.txt" document.xml \
    >"$work/linux/stdout" 2>"$work/linux/stderr")
linux_status=$?
rm -f "$(result_file)"
(cd "$work/windows" && wine_run "$windows_tool" document.xml \
    >"$work/windows/stdout" 2>"$work/windows/stderr")
windows_status=$?
set -e

if [ "$linux_status" -eq "$windows_status" ]; then
    pass "$name: exit status $linux_status on both"
else
    fail "$name: exit status $linux_status on Linux, $windows_status on Windows"
    sed 's/^/  windows stderr: /' "$work/windows/stderr"
fi

if cmp -s <(crlf "$work/linux/stdout") "$work/windows/stdout"; then
    pass "$name: same trace ($(wc -l <"$work/linux/stdout") lines)"
else
    fail "$name: the traces differ (< Linux, > Windows)"
    diff <(cat "$work/linux/stdout") <(tr -d '\r' <"$work/windows/stdout") | head -40 || true
fi

if [ -f "$work/linux/VaR.txt" ]; then
    if [ ! -f "$(result_file)" ]; then
        fail "$name: Linux wrote a result document, Windows wrote none at c:\\temp\\VaR.txt"
    elif cmp -s <(crlf "$work/linux/VaR.txt") "$(result_file)"; then
        pass "$name: same result document"
    else
        fail "$name: the result documents differ (< Linux, > Windows)"
        diff "$work/linux/VaR.txt" <(tr -d '\r' <"$(result_file)") || true
    fi
elif [ -f "$(result_file)" ]; then
    fail "$name: Windows wrote a result document, Linux wrote none"
else
    pass "$name: no result document on either side"
fi

if grep -q 'SECRET-TEXT' "$work/windows/stdout" "$work/linux/stdout"; then
    fail "$name: the text of another file came into the trace"
fi
finish
