#!/usr/bin/env bash
# Regenerates the reference trace of every conformance document with the
# reference DOM walk under Wine (see ../../README.md, "Conformance").
#
#   make-traces.sh REFERENCE_TOOL [DOCUMENT...]
set -euo pipefail
tool="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"
[ "$#" -gt 0 ] || set -- "$here"/documents/*.xml
for doc in "$@"; do
    "$tool" "$doc" > "${doc%.xml}.trace"
done
