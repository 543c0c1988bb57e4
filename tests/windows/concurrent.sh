#!/usr/bin/env bash
# concurrent.sh LINUX_TOOL CLIENT DOCUMENT
#
# Three processes call ParametricVaR 100 times each at once, each reading
# the result document after every call, as three scripts of one user do:
# no call may fail, and every read must find a whole document.
source "$(dirname "$0")/common.sh"

linux_tool="$1" client="$2" document="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$document" "$work/document.xml"
(cd "$work" && "$linux_tool" --quiet --output "$work/expected-VaR.txt" document.xml)

callers=()
for k in 1 2 3; do
    (cd "$work" && "$WINE" "$client" --calls 100 document.xml \
        "$(windows_path "$work/expected-VaR.txt")" >/dev/null 2>"$work/stderr-$k") &
    callers+=($!)
done
k=0
for caller in "${callers[@]}"; do
    k=$((k + 1))
    if wait "$caller"; then
        pass "process $k: $(tr -d '\r' <"$work/stderr-$k")"
    else
        fail "process $k: $(tr -d '\r' <"$work/stderr-$k")"
    fi
done
finish
