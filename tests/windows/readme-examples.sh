#!/usr/bin/env bash
# readme-examples.sh README EXAMPLES_FOLDER DOCUMENT
#
# The README's examples for Windows as they are: each example file stands
# in the README's section "Using the component on Windows" word for word,
# and the VBScript and JScript ones run through cscript and get the
# result path.
source "$(dirname "$0")/common.sh"

readme="$1" examples="$2" document="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
section="$(sed -n '/^### Using the component on Windows/,/^## /p' "$readme")"
for example in var.bas var.vbs var.js; do
    if grep -qF -- "$(cat "$examples/$example")" <<<"$section"; then
        pass "the README shows examples/windows/$example as it is"
    else
        fail "the README's section differs from examples/windows/$example"
    fi
done

cp "$document" "$work/portfolio.xml"
for example in var.vbs var.js; do
    rm -f "$(result_file)"
    set +e
    (cd "$work" && wine_run "$(cscript_exe)" //nologo "$(windows_path "$examples/$example")" \
        "$(windows_path "$work/portfolio.xml")" >"$work/stdout" 2>&1)
    status=$?
    set -e
    last="$(tr -d '\r' <"$work/stdout" | tail -n 1)"
    if [ "$status" -eq 0 ] && [ "$last" = 'VaR written to c:\temp\VaR.txt' ] && [ -f "$(result_file)" ]; then
        pass "$example: $last"
    else
        fail "$example: status $status, last line '$last'"
    fi
done
finish
