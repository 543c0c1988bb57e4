#!/usr/bin/env bash
# tool.sh LINUX_TOOL TOOL ROOT DOCUMENT...
#
# quorvex-var.exe (TOOL) under Wine against the Linux build's quorvex-var:
#  - every DOCUMENT in one batch on each side, named after its place below
#    ROOT: the same status, standard output and messages, each result
#    document with CR LF where Linux writes LF, the same JSON and traces;
#  - single runs of the worked example: trace on standard output, JSON,
#    standard input, UTF-8 file names, a path starting with "/", an output
#    over the input, CSV input, the rates book, a missing document, a
#    read-only target, and the sweep of stale temporary files.
# The differences that Wine's MSXML or Windows' paths bring are named per
# case below, each checked for what Windows says instead.
source "$(dirname "$0")/common.sh"
# Wine decodes the command line in the locale's character set: UTF-8 file names
export LC_ALL=C.UTF-8

linux_tool="$1" tool="$2" root="$3"
shift 3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ---- every document in one batch

# Documents about which Wine's MSXML says no more than "error", without a
# line: the first cause is "not a well-formed XML document" on Windows.
declare -A malformed_under_wine=(
    [tests_conformance_documents_broken-duplicate-attribute.xml]=1
    [tests_conformance_documents_broken-mismatched.xml]=1
    [tests_conformance_documents_broken-two-roots.xml]=1
    [tests_windows_data_external-entity.xml]=1
)

for side in linux windows; do
    mkdir -p "$work/$side/docs"
    for document in "$@"; do
        name="$(realpath --relative-to="$root" "$document" | tr / _)"
        cp "$document" "$work/$side/docs/$name"
        cp "$(dirname "$document")"/*.secret "$work/$side/docs/" 2>/dev/null || true
    done
done
batch=(-j 1 --output-dir out --json-dir json --trace-dir traces)
set +e
(cd "$work/linux" && "$linux_tool" "${batch[@]}" docs/*.xml >stdout 2>stderr)
echo $? >"$work/linux/status"
(cd "$work/windows" && wine_run "$tool" "${batch[@]}" docs/*.xml >stdout 2>stderr)
echo $? >"$work/windows/status"
set -e

count=$#
if [ "$(cat "$work/linux/status")" = "$(cat "$work/windows/status")" ]; then
    pass "batch of $count documents: status $(cat "$work/linux/status") on both"
else
    fail "batch: status $(cat "$work/linux/status") on Linux, $(cat "$work/windows/status") on Windows"
fi
cmp -s "$work/linux/stdout" "$work/windows/stdout" && pass "batch: same standard output" ||
    fail "batch: standard output differs"

# messages: the same lines, but for the documents named above
expected=0
cp "$work/linux/stderr" "$work/linux/messages"
cp "$work/windows/stderr" "$work/windows/messages"
for name in "${!malformed_under_wine[@]}"; do
    [ -f "$work/linux/docs/$name" ] || continue
    wine_line="quorvex-var: docs/$name: cannot load docs/$name: not a well-formed XML document (parser error 0x80004005)"
    if grep -qxF "$wine_line" "$work/windows/messages"; then
        pass "expected difference: $name: Wine's MSXML names no line and no reason ($(grep -F "docs/$name:" "$work/linux/messages" | sed 's/.*:[0-9]*: //') on Linux)"
        expected=$((expected + 1))
    else
        fail "$name: Windows does not say \"$wine_line\""
    fi
    for side in linux windows; do
        grep -vF "docs/$name:" "$work/$side/messages" >"$work/$side/messages.rest" || true
        mv "$work/$side/messages.rest" "$work/$side/messages"
    done
done
if cmp -s "$work/linux/messages" "$work/windows/messages"; then
    pass "batch: the same $(wc -l <"$work/linux/messages") messages ($expected named apart)"
else
    fail "batch: the messages differ (< Linux, > Windows)"
    diff "$work/linux/messages" "$work/windows/messages" | head -40 || true
fi

same_files() { # FOLDER HOW: every file of Linux's FOLDER against Windows' one
    local folder="$1" how="$2" file name differing=0 files=0
    for file in "$work/linux/$folder"/*; do
        [ -e "$file" ] || continue
        name="$(basename "$file")"
        files=$((files + 1))
        case "$how" in
        crlf) cmp -s <(crlf "$file") "$work/windows/$folder/$name" ;;
        # batch outputs are joined with Windows' separator: out\NAME.txt
        json) cmp -s "$file" <(sed -e 's#"out\\\\#"out/#' "$work/windows/$folder/$name" 2>/dev/null) ;;
        *) cmp -s "$file" "$work/windows/$folder/$name" ;;
        esac || {
            differing=$((differing + 1))
            fail "batch: $folder/$name differs (< Linux, > Windows)"
            diff "$file" "$work/windows/$folder/$name" | head -10 || true
        }
    done
    local windows_files
    windows_files="$(find "$work/windows/$folder" -maxdepth 1 -type f 2>/dev/null | wc -l)"
    if [ "$windows_files" -ne "$files" ]; then
        fail "batch: $folder has $files files on Linux, $windows_files on Windows"
    elif [ "$differing" -eq 0 ]; then
        pass "batch: $files files of $folder/ the same${how:+ ($how)}"
    fi
}
same_files out crlf
same_files json json
same_files traces ""
if grep -q '"out\\\\' "$work"/windows/json/*.json; then
    pass "expected difference: the JSON names a batch's result documents out\\NAME.txt on Windows"
fi
if grep -rq 'SECRET-TEXT' "$work/windows/traces" "$work/windows/out" "$work/windows/messages"; then
    fail "the text of another file came into an output"
fi

# ---- single runs

single="$work/single"
mkdir -p "$single/linux" "$single/windows"
worked="$root/examples/worked"
rates="$root/examples/rates"
for side in linux windows; do
    cp "$worked/portfolio.xml" "$worked/prices.csv" "$worked/positions.csv" "$single/$side/"
    cp "$worked/portfolio.xml" "$single/$side/pörtfolio €.xml"
    cp "$rates/curve.csv" "$rates/bonds.csv" "$rates/history.csv" "$single/$side/"
done

# run NAME ARGUMENTS...: both sides from their folder, standard input from
# the file named by $input (or nothing); $single/SIDE/NAME.{stdout,stderr,status}
input=/dev/null
run() {
    local name="$1"
    shift
    set +e
    (cd "$single/linux" && "$linux_tool" "$@" <"$input" >"$name.stdout" 2>"$name.stderr")
    echo $? >"$single/linux/$name.status"
    (cd "$single/windows" && wine_run "$tool" "$@" <"$input" >"$name.stdout" 2>"$name.stderr")
    echo $? >"$single/windows/$name.status"
    set -e
}
same() { # NAME FILE [crlf]: the same FILE (or CR LF of Linux's) on both sides
    local left="$single/linux/$2"
    if [ ! -f "$left" ] || [ ! -f "$single/windows/$2" ]; then
        fail "$1: $2 is missing on one side"
    elif cmp -s <(if [ "${3:-}" = crlf ]; then crlf "$left"; else cat "$left"; fi) "$single/windows/$2"; then
        pass "$1: same $2${3:+ ($3)}"
    else
        fail "$1: $2 differs (< Linux, > Windows)"
        diff "$left" "$single/windows/$2" | head -20 || true
    fi
}
same_status() {
    local linux_status windows_status
    linux_status="$(cat "$single/linux/$1.status")" windows_status="$(cat "$single/windows/$1.status")"
    if [ "$linux_status" = "$windows_status" ]; then pass "$1: status $linux_status on both"; else
        fail "$1: status $linux_status on Linux, $windows_status on Windows"
        sed 's/^/  windows: /' "$single/windows/$1.stderr"
    fi
}

run traced --trace --json VaR.json -o VaR.txt portfolio.xml
same_status traced
same traced traced.stdout
same traced traced.stderr
same traced VaR.txt crlf
same traced VaR.json

input="$single/linux/portfolio.xml"
run stdin -o stdin.txt --json stdin.json -
input=/dev/null
same_status stdin
same stdin stdin.txt crlf
same stdin stdin.json
if find "$WINEPREFIX/drive_c" -name '.VaR-*.tmp' -newer "$single/windows/portfolio.xml" | grep -q .; then
    fail "stdin: a temporary file of standard input was left behind"
else
    pass "stdin: no temporary file left behind"
fi

run utf8 -o "résultat €.txt" --json utf8.json "pörtfolio €.xml"
same_status utf8
same utf8 "résultat €.txt" crlf
same utf8 utf8.json

# a path starting with "/" is a path on Windows too, not an option
(cd "$single/windows" && wine_run "$tool" -o "$single/windows/slash.txt" portfolio.xml \
    >slash.stdout 2>slash.stderr) || true
[ -f "$single/windows/slash.txt" ] && pass "slash: -o /PATH writes the path" ||
    fail "slash: -o /PATH wrote nothing ($(cat "$single/windows/slash.stderr"))"

cp "$single/windows/portfolio.xml" "$work/portfolio.before"
run over-input -o portfolio.xml portfolio.xml
same_status over-input
same over-input over-input.stderr
cmp -s "$work/portfolio.before" "$single/windows/portfolio.xml" &&
    pass "over-input: the document is whole" || fail "over-input: the document was written over"

run csv --prices prices.csv --positions positions.csv -o csv.txt --json csv.json
same_status csv
same csv csv.txt crlf
same csv csv.json

run rates rates --as-of 2025-03-17 --curve curve.csv --bonds bonds.csv --nodes 1Y,2Y,5Y,10Y \
    --history history.csv --horizon 10 --json rates.json
same_status rates
same rates rates.stdout
same rates rates.json

# The Windows reader says "file not found" where Linux says "File not found".
run missing -o missing.txt missing.xml
same_status missing
if [ "$(sed 's/File not found/file not found/' "$single/linux/missing.stderr")" = \
     "$(cat "$single/windows/missing.stderr")" ]; then
    pass "expected difference: missing: \"file not found\" on Windows, \"File not found\" on Linux"
else
    fail "missing: the messages differ beyond the case of \"file not found\""
    diff "$single/linux/missing.stderr" "$single/windows/missing.stderr" || true
fi

# Windows does not move over a read-only file, and Wine run by root would:
# the tool refuses it itself, before any other output of the run is moved.
printf 'an earlier document\n' >"$single/windows/read-only.txt"
chmod a-w "$single/windows/read-only.txt"
set +e
(cd "$single/windows" && wine_run "$tool" -q --json read-only.json -o read-only.txt portfolio.xml \
    >read-only.stdout 2>read-only.stderr)
status=$?
set -e
reason="$(tr -d '\r' <"$single/windows/read-only.stderr")"
if [ "$status" -ne 0 ] && grep -q 'cannot write read-only.txt: .*(error 5)$' <<<"$reason"; then
    pass "read-only: refused with \"$reason\""
else
    fail "read-only: status $status, \"$reason\""
fi
[ "$(cat "$single/windows/read-only.txt")" = "an earlier document" ] &&
    pass "read-only: the file is as it was" || fail "read-only: the file was replaced"
[ ! -e "$single/windows/read-only.json" ] && pass "read-only: the run's other output is not written" ||
    fail "read-only: read-only.json was written"
[ -z "$(find "$single/windows" -maxdepth 1 -name '.VaR-*.tmp')" ] &&
    pass "read-only: no temporary file left" || fail "read-only: a temporary file was left"

# A run removes the tool's temporary files older than a day from the
# folders it writes into, and leaves younger ones (of a run still going).
mkdir "$single/windows/sweep"
stale="$single/windows/sweep/.VaR-77-0123456789abcdef.tmp"
young="$single/windows/sweep/.VaR-77-fedcba9876543210.tmp"
other="$single/windows/sweep/.VaR-77-not-ours.tmp"
touch "$stale" "$young" "$other"
touch -d '2 days ago' "$stale" "$other"
(cd "$single/windows" && wine_run "$tool" -q -o 'sweep\VaR.txt' portfolio.xml >/dev/null 2>&1) ||
    fail "sweep: the run failed"
[ ! -e "$stale" ] && pass "sweep: a temporary file two days old is removed" ||
    fail "sweep: $stale is still there"
[ -e "$young" ] && [ -e "$other" ] && pass "sweep: a young one and one of another name are kept" ||
    fail "sweep: a file it should have kept is gone"
[ "$(find "$single/windows/sweep" -name '.VaR-*.tmp' | wc -l)" -eq 2 ] &&
    pass "sweep: the run left no temporary file of its own" ||
    fail "sweep: the run left a temporary file"
finish
