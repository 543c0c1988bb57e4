#!/usr/bin/env bash
# Installs what building and testing Quorvex needs on Debian 12.
set -euo pipefail

packages=(
    cmake ninja-build g++ make
    libquantlib0-dev libboost-dev libxml2-dev libxml2-utils
    libgtest-dev libgmock-dev libbenchmark-dev
    # quorvex-var: argument parsing, JSON output, the report's number
    # formatting, the tests of its JSON and report, and the Debian package
    libcli11-dev nlohmann-json3-dev python3-jsonschema jq libpng-dev libfmt-dev
    chromium dpkg-dev file
    # the independent computation that checks the standard figures
    python3-numpy python3-scipy
    # the reliability checks: libFuzzer and the sanitizers' runtimes, memcheck,
    # and the German locale of the locale test
    clang libclang-rt-dev valgrind locales util-linux
    # the Python module: pybind11, numpy and pandas, Dask's distributed
    # scheduler and pytest for its tests
    python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas
    python3-distributed python3-pytest
)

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
