#!/usr/bin/env bash
# compare.sh LINUX_TOOL WINDOWS_TOOL CLIENT DOCUMENT
#
# Runs one document through the Linux build's quorvex-var and through the
# Windows build's quorvex-var.exe (MSXML under Wine) and requires the same
# exit status, the same trace on standard output and the same result
# document, Windows writing CR LF where Linux writes LF. Then the same for
# Incremental_VaR of the registered component, called by CLIENT.
source "$(dirname "$0")/common.sh"

linux_tool="$1" windows_tool="$2" client="$3" document="$4"
name="$(basename "$document")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows" "$work/component"
# Documents are read from the current folder under one name, so that
# nothing in the trace depends on where the test runs.
for side in linux windows component; do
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

# the component: Incremental_VaR computes and prints, and writes nothing
set +e
(cd "$work/linux" && "$linux_tool" --incremental document.xml >"$work/linux/incremental" 2>/dev/null)
linux_status=$?
rm -f "$(result_file)"
(cd "$work/component" && wine_run "$client" --trace document.xml >"$work/component/stdout" 2>"$work/component/stderr")
component_status=$?
set -e
if [ "$linux_status" -eq "$component_status" ]; then
    pass "$name: Incremental_VaR of the component: status $component_status as on Linux"
else
    fail "$name: Incremental_VaR of the component: status $component_status, Linux $linux_status"
    sed 's/^/  component stderr: /' "$work/component/stderr"
fi
if cmp -s <(crlf "$work/linux/incremental") "$work/component/stdout"; then
    pass "$name: the component prints the same trace"
else
    fail "$name: the component's trace differs (< Linux, > component)"
    diff <(cat "$work/linux/incremental") <(tr -d '\r' <"$work/component/stdout") | head -40 || true
fi
[ ! -f "$(result_file)" ] && pass "$name: Incremental_VaR wrote nothing" ||
    fail "$name: Incremental_VaR wrote c:\\temp\\VaR.txt"

if grep -q 'SECRET-TEXT' "$work/windows/stdout" "$work/linux/stdout" "$work/component/stdout"; then
    fail "$name: the text of another file came into the trace"
fi
finish
