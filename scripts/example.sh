#!/usr/bin/env bash
# Builds Quorvex and computes the bundled example document.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev
cmake --build --preset dev -j"$(nproc)"
build/dev/cli/quorvex-var examples/worked/portfolio.xml
echo
echo "result document: /tmp/VaR.txt"
cat /tmp/VaR.txt
echo
