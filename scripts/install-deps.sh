#!/usr/bin/env bash
# Installs what Quorvex needs on Debian 12, in two levels:
#
#   scripts/install-deps.sh          building and running the tool (the
#                                    release preset: scripts/example.sh)
#   scripts/install-deps.sh --tests  that, and what the whole test suite
#                                    needs (scripts/test.sh, .ci/run)
set -euo pipefail

# building quorvex-var and its libraries, and running them
packages=(
    cmake ninja-build g++ make
    libquantlib0-dev libboost-dev libxml2-dev
    # quorvex-var: argument parsing, JSON output, CSV input, the report's
    # number formatting
    libcli11-dev nlohmann-json3-dev libcsv-dev libfmt-dev
    # the Python module, built by default: pybind11, numpy and pandas
    python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas
    # the release preset's build flags (dpkg-buildflags) and the packages
    dpkg-dev file
)

# the whole test suite
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev libxml2-utils
    # the benchmark's peer program that parses with pugixml (bench/peer_pugixml.cpp)
    libpugixml-dev
    # the tests of the tool's JSON and report (a screenshot in Chromium)
    python3-jsonschema jq libpng-dev chromium
    # the independent computation that checks the standard figures
    python3-numpy python3-scipy
    # the Debian packages' checks
    lintian
    # the reliability checks: libFuzzer and the sanitizers' runtimes, memcheck,
    # and the German locale of the locale test
    clang libclang-rt-dev valgrind locales util-linux
    # the Python module's tests: Dask's distributed scheduler and pytest, and
    # the package built by pip's tools into a venv (tests/packaging/python-wheel.sh)
    python3-distributed python3-pytest python3-build python3-venv python3-setuptools \
    python3-wheel python3-pip
    # the Windows component, cross-built and tested under Wine
    # (scripts/windows/build-and-test.sh)
    g++-mingw-w64-x86-64 mingw-w64-tools wine wine64 googletest
)

case "${1:-}" in
    "") ;;
    --tests) packages+=("${test_packages[@]}") ;;
    *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
