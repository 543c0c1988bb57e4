#!/usr/bin/env bash
# Builds Quorvex with warnings as errors and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
cmake --preset ci
cmake --build --preset ci -j"$jobs"
ctest --preset ci -j"$jobs"

# Packaging, outside ctest, from the release preset's tree (stripped,
# hardened): the installed tree with a consumer project, the Debian packages
# through lintian, installed on this machine and run.
echo
echo "==== packaging"
cmake --preset release
cmake --build --preset release -j"$jobs"
tests/packaging/check-package.sh build/release

# --- Windows: Quorvex.dll cross-built and tested under Wine ---
./scripts/windows/build-and-test.sh
