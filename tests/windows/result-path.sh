#!/usr/bin/env bash
# result-path.sh DOCUMENT
#
# VBScript and JScript, through cscript, get the result path of
# ParametricVaR, and each call's trace is out before the script's next
# line prints: the trace is flushed at the end of every call.
source "$(dirname "$0")/common.sh"

document="$1"
here="$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$document" "$work/document.xml"

for script in result-path.vbs result-path.js; do
    rm -f "$(result_file)"
    set +e
    (cd "$work" && wine_run "$(cscript_exe)" //nologo "$(windows_path "$here/$script")" \
        >"$work/stdout" 2>&1)
    status=$?
    set -e
    out="$(tr -d '\r' <"$work/stdout")"
    [ "$status" -eq 0 ] && pass "$script: status 0" || fail "$script: status $status: $(tail -n 3 <<<"$out")"
    for line in 'result c:\temp\VaR.txt' 'argument c:\temp\VaR.txt'; do
        grep -qxF "$line" <<<"$out" && pass "$script: $line" || fail "$script: no line '$line'"
    done
    [ -f "$(result_file)" ] && pass "$script: the result document is there" ||
        fail "$script: no result document"
    # the two calls' traces, each before the line that follows its call
    first="$(sed -n '1,/^after the first call$/p' <<<"$out" | sed '$d')"
    second="$(sed -n '/^result /,/^after the second call$/p' <<<"$out" | sed '1d;$d')"
    if [ -n "$first" ] && [ "$first" = "$second" ] && grep -q '^Number of nodes' <<<"$first"; then
        pass "$script: each call's trace ($(wc -l <<<"$first") lines) precedes the next line"
    else
        fail "$script: the traces are not where the calls are ($(wc -l <<<"$first") and $(wc -l <<<"$second") lines)"
    fi
done
finish
