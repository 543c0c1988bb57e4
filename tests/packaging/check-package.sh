#!/usr/bin/env bash
# Checks Quorvex as a user gets it, from a built tree (default build/release,
# the release preset's):
#  1. cmake --install into a scratch prefix; a consumer project finds the
#     CMake package there, builds and computes the example;
#  2. CPack makes the Debian packages; lint-packages.sh checks them (lintian
#     and the rest of what Debian asks of a package); apt-get installs them on this
#     machine; the installed quorvex-var computes the example (result
#     document, JSON read back with jq, a batch, a report), and the consumer
#     builds against /usr; the packages are removed again afterwards.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
consumer="$root/tests/packaging/consumer"
work="$(mktemp -d)"
installed=0
# the Python module's package, when the tree built the module
python_package=
if [ -f "$build/python/quorvex/__init__.py" ]; then python_package=python3-quorvex; fi

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
cleanup() {
    if [ "$installed" -eq 1 ]; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quorvex quorvex-dev \
            $python_package >/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'check-package: %s\n' "$*" >&2; exit 1; }

expected="$root/examples/worked/expected-VaR.txt"
example="$root/examples/worked/portfolio.xml"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"

# the consumer's own run: the example's VaR, and the framework's check
check_consumer() {
    local binary="$1" out
    out="$("$binary" "$example" "$work/consumer-VaR.txt")"
    [ "$out" = "$(printf 'VaR 42.34 USD\nframework: no position given to the value-at-risk')" ] ||
        fail "consumer printed: $out"
    cmp "$work/consumer-VaR.txt" "$expected" || fail "consumer's result document differs"
}

step "install into a prefix; build the consumer project against it"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$consumer" -B "$work/consumer-prefix" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer-prefix" >/dev/null
check_consumer "$work/consumer-prefix/consumer"
echo "consumer against $work/prefix: ok"
if [ -n "$python_package" ]; then
    # any prefix but /usr and /usr/local: site-packages, where a venv or ~/.local looks
    site="$(/usr/bin/python3 -c 'import sys; print("lib/python%d.%d/site-packages" % sys.version_info[:2])')"
    [ -f "$work/prefix/$site/quorvex/__init__.py" ] || fail "no quorvex module in $work/prefix/$site"
    out="$(cd "$work" && PYTHONPATH="$work/prefix/$site" /usr/bin/python3 -c \
        'import sys, quorvex; print(quorvex.run(sys.argv[1]).document["VaR"])' "$example" 2>&1)"
    [ "$out" = 42.34 ] || fail "the module in $work/prefix/$site: $out"
    echo "python module in $work/prefix/$site: ok"
    # ~/.local: the user's site, on sys.path without PYTHONPATH
    cmake --install "$build" --component python --prefix "$work/home/.local" >/dev/null
    out="$(cd "$work" && env -u PYTHONPATH HOME="$work/home" /usr/bin/python3 -c \
        'import quorvex; print(quorvex.__file__)' 2>&1)"
    [ "$out" = "$work/home/.local/$site/quorvex/__init__.py" ] ||
        fail "the module installed into ~/.local is not the one imported: $out"
    echo "python module in ~/.local: ok"
fi

step "build the Debian packages"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null)
mapfile -t debs < <(ls "$work"/packages/*.deb)
expected_debs=2
[ -z "$python_package" ] || expected_debs=3
[ "${#debs[@]}" -eq "$expected_debs" ] || fail "expected $expected_debs packages, got: ${debs[*]}"
for deb in "${debs[@]}"; do
    dpkg-deb --field "$deb" Package Version Depends
done

step "lintian and Debian's conventions"
"$root/tests/packaging/lint-packages.sh" "${debs[@]}"

step "install them with apt-get"
installed=1
if dpkg-query -W quorvex >/dev/null 2>&1 || dpkg-query -W quorvex-dev >/dev/null 2>&1 ||
    dpkg-query -W python3-quorvex >/dev/null 2>&1; then
    echo "replacing the quorvex packages installed before"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quorvex quorvex-dev \
        python3-quorvex >/dev/null
fi
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${debs[@]}" >/dev/null

step "run the installed quorvex-var"
[ "$(command -v quorvex-var)" = /usr/bin/quorvex-var ] || fail "quorvex-var is not /usr/bin/quorvex-var"
[ "$(quorvex-var --version)" = "quorvex-var $version" ] || fail "--version: $(quorvex-var --version)"
share=/usr/share/quorvex
[ -f /usr/share/man/man1/quorvex-var.1.gz ] || fail "no man page"
grep -q "Ledoit and Wolf" /usr/share/doc/quorvex/measures.md || fail "no formulas in /usr/share/doc/quorvex"
grep -q "risk-metric nodes" /usr/share/doc/quorvex/rates.md || fail "no rates formulas in /usr/share/doc/quorvex"
[ -f "$share/quorvex-var-result.schema.json" ] || fail "no result schema in $share"
jq -e '.title' "$share/quorvex-var-rates.schema.json" >/dev/null || fail "no rates schema in $share"
cd "$work"
quorvex-var --quiet --output VaR.txt --json VaR.json --report report.html "$share/examples/portfolio.xml"
cmp VaR.txt "$share/examples/expected-VaR.txt" || fail "the installed example gives another result"
quorvex-var --prices "$share/examples/prices.csv" --positions "$share/examples/positions.csv" -o csv.txt
cmp csv.txt "$share/examples/expected-VaR.txt" || fail "the installed CSV example gives another result"
# the JSON, read by another tool
[ "$(jq -r '.summary.var' VaR.json)" = 42.34 ] || fail "JSON VaR: $(jq -r '.summary.var' VaR.json)"
[ "$(jq -r '[.positions[].productName] | join(",")' VaR.json)" = "ALPHA,BETA" ] || fail "JSON positions"
grep -q '<svg class="chart" id="distribution"' report.html || fail "the report has no distribution chart"
mkdir books
cp "$share/examples/portfolio.xml" books/book1.xml
cp "$share/examples/portfolio.xml" books/book2.xml
quorvex-var --output-dir results books/book1.xml books/book2.xml
cmp results/book1.txt "$expected" && cmp results/book2.txt "$expected" || fail "batch results differ"
echo "installed quorvex-var: ok"

step "build the consumer project against the installed quorvex-dev"
cmake -S "$consumer" -B "$work/consumer-system" -G Ninja >/dev/null
cmake --build "$work/consumer-system" >/dev/null
grep -q '^Quorvex_DIR:PATH=/usr/' "$work/consumer-system/CMakeCache.txt" || fail "found another Quorvex"
check_consumer "$work/consumer-system/consumer"
echo "consumer against /usr: ok"

if [ -n "$python_package" ]; then
    step "the installed Python module: its version, then its tests against the installed tool"
    version_line="$(cd "$work" && env -u PYTHONPATH /usr/bin/python3 -c \
        "import quorvex; print(quorvex.__version__, quorvex.__file__)")"
    [ "$version_line" = "$version /usr/lib/python3/dist-packages/quorvex/__init__.py" ] ||
        fail "import quorvex: $version_line"
    # pytest's own status: 0 all passed, anything else (5: no test ran) fails
    status=0
    (cd "$work" && env -u PYTHONPATH QUORVEX_TOOL=/usr/bin/quorvex-var QUORVEX_SOURCE_DIR="$root" \
        PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider \
        "$root/python/tests") || status=$?
    [ "$status" -eq 0 ] || fail "the Python module's tests failed on the installed package (pytest status $status)"
    echo "installed python3-quorvex: ok"
fi

printf '\npackaging checks: all done\n'
