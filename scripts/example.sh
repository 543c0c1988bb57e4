#!/usr/bin/env bash
# Builds Quorvex (the release preset, which builds no tests) and computes the
# bundled example, as a document and as two CSV files.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release
cmake --build --preset release -j"$(nproc)"
tool=build/release/cli/quorvex-var
$tool --output /tmp/VaR.txt examples/worked/portfolio.xml
echo
echo "result document: /tmp/VaR.txt"
cat /tmp/VaR.txt
echo
$tool --prices examples/worked/prices.csv --positions examples/worked/positions.csv \
    --output /tmp/VaR-csv.txt
cmp /tmp/VaR.txt /tmp/VaR-csv.txt && echo "the CSV files give the same result document"
