#!/usr/bin/env bash
# console-break.sh HELPER TOOL DOCUMENT
#
# quorvex-var.exe stopped by the console while it has temporary files: its
# trace staged beside the target and standard input kept in the temporary
# folder (the helper holds the pipe open, so the run waits there). Ctrl+Break
# (the tool in a process group of its own) and Ctrl+C (the helper's group)
# must each end it with every temporary file removed, no output written and
# the status of a stopped process (STATUS_CONTROL_C_EXIT).
# Wine's console cannot send Ctrl+Break: there the Ctrl+Break case is only
# noted, not passed.
source "$(dirname "$0")/common.sh"

helper="$1" tool="$2" document="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$document" "$work/document.xml"
temporary_folder="$("$WINE" cmd /c echo '%TEMP%' 2>/dev/null | tr -d '\r')"

for mode in break c; do
    name="Ctrl+Break"
    [ "$mode" = c ] && name="Ctrl+C"
    rm -rf "$work/out"
    mkdir "$work/out"
    set +e
    (cd "$work" && wine_run "$helper" "$mode" document.xml "$temporary_folder" out -- \
        "$(windows_path "$tool")" --trace 'out\trace.txt' -o 'out\VaR.txt' - \
        >"$work/$mode.stdout" 2>"$work/$mode.stderr")
    status=$?
    set -e
    report="$(tr -d '\r' <"$work/$mode.stdout")"
    case "$status" in
    0)
        pass "$name: $(grep -c '^staged ' <<<"$report") temporary files, none left"
        # stopped, not finished: the status Windows gives a process its console ended
        grep -qx 'ended with status 0xc000013a' <<<"$report" && pass "$name: status 0xc000013a" ||
            fail "$name: $(grep '^ended' <<<"$report"), expected 0xc000013a"
        ;;
    1) fail "$name: temporary files left: $(grep '^left ' <<<"$report" | paste -sd' ')" ;;
    3)
        # Wine's console sends CTRL_C_EVENT only; the tool's handler is
        # one for every event, so the Ctrl+C run below covers it there
        if [ "$mode" = break ] && grep -q '^GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) failed' <<<"$report"; then
            echo "note: $name not sent: $(tail -n 1 <<<"$report") (Wine's console has no Ctrl+Break)"
            continue
        fi
        fail "$name: $(tail -n 1 <<<"$report")"
        ;;
    *) fail "$name: $(tail -n 1 <<<"$report") (helper status $status)" ;;
    esac
    [ -z "$(ls -A "$work/out")" ] && pass "$name: no output written" ||
        fail "$name: the stopped run wrote $(ls -A "$work/out" | paste -sd' ')"
done
finish
