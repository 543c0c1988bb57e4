#!/usr/bin/env bash
# vbscript.sh DOCUMENT SHORT_DOCUMENT
#
# Drives the registered component from VBScript through cscript (ivar.vbs)
# and checks what the calls print.
source "$(dirname "$0")/common.sh"

document="$1" short="$2"
script="$(windows_path "$(dirname "$0")/ivar.vbs")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cscript() { (cd "$1" && wine_run "$(cscript_exe)" //nologo "$script" "$2" >"$1/stdout" 2>&1); }
report() { tr -d '\r' <"$1/stdout" | grep -E '^(ok|FAIL) ' || true; }

# The two loaders read "XML.xml" from the current folder.
mkdir "$work/with" "$work/without"
cp "$document" "$work/with/XML.xml"
if cscript "$work/with" sections; then pass "sections: the calls succeed"; else fail "sections: the calls failed"; fi
report "$work/with"
out="$(tr -d '\r' <"$work/with/stdout")"
# four calls of each loader, one section each
[ "$(grep -c '^Node: VarDataPeriod$' <<<"$out")" -eq 4 ] &&
    pass "Historical_Price_Data walked the price history of XML.xml four times" ||
    fail "Historical_Price_Data did not walk VarDataPeriod of XML.xml four times"
[ "$(grep -c '^Node: Portfolio$' <<<"$out")" -eq 4 ] &&
    pass "Portfolio_Data walked the portfolio of XML.xml four times" ||
    fail "Portfolio_Data did not walk Portfolio of XML.xml four times"
grep -qE '^Node: (GetVarParam|VarExchangeRate)$' <<<"$out" &&
    fail "the loaders read other sections" || pass "the loaders read no other section"

if cscript "$work/without" sections; then pass "sections without XML.xml: the calls succeed"; else fail "sections without XML.xml failed"; fi
report "$work/without"
grep -q '^Number of nodes' "$work/without/stdout" &&
    fail "without XML.xml something was traced" || pass "without XML.xml nothing is traced"

mkdir "$work/calls"
cp "$document" "$work/calls/document.xml"
cp "$short" "$work/calls/short-history.xml"
if cscript "$work/calls" calls; then pass "calls: every check held"; else fail "calls: some check failed"; fi
report "$work/calls"
grep -q '^unknown error' <(tr -d '\r' <"$work/calls/stdout") &&
    pass "the failed calculations printed \"unknown error\"" ||
    fail "the failed calculations printed no \"unknown error\" line"
finish
