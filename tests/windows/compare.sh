#!/usr/bin/env bash
# compare.sh LINUX_TOOL CLIENT DOCUMENT
#
# Computes one document with the Linux build's quorvex-var and through the
# registered component under Wine (MSXML 3.0), called by CLIENT, and
# requires the same status, the same trace on standard output and the same
# result document, Windows writing CR LF where Linux writes LF: first with
# ParametricVaR, then with Incremental_VaR, which writes nothing.
source "$(dirname "$0")/common.sh"

linux_tool="$1" client="$2" document="$3"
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

# run METHOD: both sides; fills $work/SIDE/METHOD.{stdout,stderr,status}
run() {
    set +e
    (cd "$work/linux" && "$linux_tool" --trace $([ "$1" = incremental ] && echo --incremental) \
        --output "$work/linux/VaR.txt" document.xml >"$work/linux/$1.stdout" 2>"$work/linux/$1.stderr")
    echo $? >"$work/linux/$1.status"
    # Now and then a fresh Wine process loads the DOM and prints nothing at
    # all; a run that printed nothing where Linux printed a trace is tried
    # again, twice at most, so that such a start is not taken for a result.
    local attempt
    for attempt in 1 2 3; do
        (cd "$work/windows" && wine_run "$client" "--$1" document.xml \
            >"$work/windows/$1.stdout" 2>"$work/windows/$1.stderr")
        echo $? >"$work/windows/$1.status"
        [ -s "$work/windows/$1.stdout" ] || [ ! -s "$work/linux/$1.stdout" ] && break
        echo "note: $name $1: no output through the component, trying again" >&2
    done
    set -e
}

same_run() { # METHOD
    local linux_status windows_status
    linux_status="$(cat "$work/linux/$1.status")"
    windows_status="$(cat "$work/windows/$1.status")"
    if [ "$linux_status" -eq "$windows_status" ]; then
        pass "$name $1: status $linux_status on both"
    else
        fail "$name $1: status $linux_status on Linux, $windows_status through the component"
        sed 's/^/  windows: /' "$work/windows/$1.stderr"
    fi
    if cmp -s <(crlf "$work/linux/$1.stdout") "$work/windows/$1.stdout"; then
        pass "$name $1: same trace ($(wc -l <"$work/linux/$1.stdout") lines)"
    else
        fail "$name $1: the traces differ (< Linux, > component)"
        diff <(cat "$work/linux/$1.stdout") <(tr -d '\r' <"$work/windows/$1.stdout") | head -40 || true
    fi
}

rm -f "$(result_file)"
run parametric
same_run parametric
if [ -f "$work/linux/VaR.txt" ]; then
    if [ ! -f "$(result_file)" ]; then
        fail "$name: Linux wrote a result document, the component wrote none at c:\\temp\\VaR.txt"
    elif cmp -s <(crlf "$work/linux/VaR.txt") "$(result_file)"; then
        pass "$name: same result document"
    else
        fail "$name: the result documents differ (< Linux, > component)"
        diff "$work/linux/VaR.txt" <(tr -d '\r' <"$(result_file)") || true
    fi
elif [ -f "$(result_file)" ]; then
    fail "$name: the component wrote a result document, Linux wrote none"
else
    pass "$name: no result document on either side"
fi

rm -f "$(result_file)" "$work/linux/VaR.txt"
run incremental
same_run incremental
[ ! -f "$(result_file)" ] && pass "$name incremental: nothing written" ||
    fail "$name incremental: c:\\temp\\VaR.txt was written"

if grep -q 'SECRET-TEXT' "$work"/*/*.stdout; then
    fail "$name: the text of another file came into the trace"
fi
finish
