#!/usr/bin/env bash
# one-reading.sh LINUX_TOOL CLIENT DATA_FOLDER WORKED_DOCUMENT
#
# Both back ends read a document one way: where Linux refuses a document
# of DATA_FOLDER, the component refuses it with the same first cause; where
# Linux computes, so does the component (compare.sh checks the traces and
# the result documents of the same files). Then the cases made here: a
# document past the bound on distinct names, and the encoding names that
# libxml2 reads and MSXML does not, which the component names.
source "$(dirname "$0")/common.sh"

linux_tool="$1" client="$2" data="$3" worked="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# message DOCUMENT SIDE: the first cause that side gives, empty when it computes
message() {
    local status
    set +e
    if [ "$2" = linux ]; then
        (cd "$work" && "$linux_tool" --quiet --output "$work/VaR.txt" document.xml \
            >/dev/null 2>"$work/stderr")
    else
        (cd "$work" && wine_run "$client" --parametric document.xml >/dev/null 2>"$work/stderr")
    fi
    status=$?
    set -e
    [ "$status" -eq 0 ] && return 0
    tr -d '\r' <"$work/stderr" | tail -n 1 | sed 's/^quorvex-var: //'
}

same_cause() { # NAME
    local linux windows
    linux="$(message "$work/document.xml" linux)"
    windows="$(message "$work/document.xml" windows)"
    if [ "$linux" = "$windows" ]; then
        pass "$1: ${linux:-computes} on both"
    else
        fail "$1: Linux says '${linux:-(computes)}', the component '${windows:-(computes)}'"
    fi
}

for document in "$data"/*.xml; do
    cp "$document" "$work/document.xml"
    same_cause "$(basename "$document")"
done

# one name past the bound: both stop at the same line
python3 - "$worked" "$work/document.xml" <<'PY'
import sys
worked = open(sys.argv[1]).read()
names = "".join("<n%d/>\n" % k for k in range(10001))
open(sys.argv[2], "w").write(worked.replace("<VaRDocument>", "<VaRDocument>\n<Names>\n%s</Names>" % names, 1))
PY
same_cause "10,001 distinct names"

# encodings: Linux reads each; the component names what to declare instead
while read -r encoding advice; do
    sed "s/encoding=\"UTF-8\"/encoding=\"$encoding\"/" "$worked" >"$work/document.xml"
    linux="$(message "$work/document.xml" linux)"
    windows="$(message "$work/document.xml" windows)"
    expected="cannot load document.xml:1: encoding \"$encoding\" is not supported here: $advice"
    if [ -n "$linux" ]; then
        fail "encoding $encoding: Linux refuses it: $linux"
    elif [ "$windows" = "$expected" ]; then
        pass "encoding $encoding: $windows"
    elif [ -z "$windows" ]; then
        pass "encoding $encoding: this MSXML reads it as Linux does"
    else
        fail "encoding $encoding: the component says '$windows', expected '$expected'"
    fi
done <<'LIST'
latin1 declare ISO-8859-1
l1 declare ISO-8859-1
ISO_8859-1 declare ISO-8859-1
IBM819 declare ISO-8859-1
CP819 declare ISO-8859-1
KOI8-R save the document as UTF-8 and declare UTF-8
Shift_JIS save the document as UTF-8 and declare UTF-8
LIST
finish
