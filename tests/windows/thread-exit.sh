#!/usr/bin/env bash
# thread-exit.sh CLIENT DOCUMENT
#
# A worker thread alone loads, uses and releases the component and leaves
# its apartment while the main thread holds no reference; the worker and
# then the process must end (a hang here is the loader lock taken at the
# thread's exit).
source "$(dirname "$0")/common.sh"

client="$1" document="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$document" "$work/document.xml"
set +e
(cd "$work" && timeout 120 "$WINE" "$client" --worker-thread document.xml >"$work/stdout" 2>"$work/stderr")
status=$?
set -e
case "$status" in
0) pass "the worker thread and the process ended" ;;
124) fail "the process did not end within two minutes" ;;
3) fail "the worker thread did not end within a minute" ;;
*) fail "status $status: $(tr -d '\r' <"$work/stderr")" ;;
esac
grep -q '^Number of nodes' <(tr -d '\r' <"$work/stdout") &&
    pass "the worker's call walked the document" || fail "the worker's call traced nothing"
finish
