#!/usr/bin/env bash
# Builds Quorvex with warnings as errors and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
cmake --preset ci
cmake --build --preset ci -j"$jobs"
ctest --preset ci -j"$jobs"

# Packaging, outside ctest: the installed tree with a consumer project, and
# the Debian packages installed on this machine and run.
echo
echo "==== packaging"
tests/packaging/check-package.sh build/ci

# --- Windows: Quorvex.dll cross-built and tested under Wine ---
./scripts/windows/build-and-test.sh
