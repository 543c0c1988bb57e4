#!/usr/bin/env bash
# Reliability checks beyond the test suite, for CI: the output-fault tests
# on a small full tmpfs, the locale test under de_DE.UTF-8, valgrind's
# memcheck on the example and the seed documents, the thread test under
# ThreadSanitizer, and a bounded run of each fuzz target.
#
# Mounting the tmpfs and generating the locale need root (or sudo).
# QUORVEX_FUZZ_SECONDS sets the fuzzing time per target (default 120;
# both targets fuzz at once).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
fuzz_seconds="${QUORVEX_FUZZ_SECONDS:-120}"
# A fixed seed makes a CI failure reproducible: the same binary tries the
# same inputs in the same order (QUORVEX_FUZZ_SEED picks another walk).
fuzz_seed="${QUORVEX_FUZZ_SEED:-20261220}"
started=$SECONDS

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

step() {
    printf '\n== %s (%ds)\n' "$*" "$((SECONDS - started))"
}

scratch="$(mktemp -d /tmp/quorvex-reliability-XXXXXX)"
small="$scratch/small"
cleanup() {
    if mountpoint -q "$small" 2>/dev/null; then as_root umount "$small"; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

step "the German locale"
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

step "the ci build"
cmake --preset ci >/dev/null
cmake --build --preset ci -j"$jobs"

step "output faults on a full tmpfs, and the locale"
mkdir -p "$small"
as_root mount -t tmpfs -o size=1m,mode=1777 tmpfs "$small"
QUORVEX_SMALL_TMPFS="$small" QUORVEX_REQUIRE_FAULT_MOUNTS=1 build/ci/tests/faults/output_faults_test
QUORVEX_REQUIRE_LOCALE=1 build/ci/tests/locale/locale_test

step "valgrind memcheck"
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full
          --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect)
"${memcheck[@]}" build/ci/cli/quorvex-var --quiet --output "$scratch/VaR.txt" examples/worked/portfolio.xml
cmp "$scratch/VaR.txt" examples/worked/expected-VaR.txt
"${memcheck[@]}" build/ci/cli/quorvex-var --prices examples/worked/prices.csv \
    --positions examples/worked/positions.csv --output "$scratch/VaR.txt"
cmp "$scratch/VaR.txt" examples/worked/expected-VaR.txt
# the standard figures and the backtest of every model
for model in "--model historical" "--model cornish-fisher" "--ewma 0.94"; do
    # shellcheck disable=SC2086
    "${memcheck[@]}" build/ci/cli/quorvex-var --quiet --output "$scratch/VaR.txt" \
        --json "$scratch/VaR.json" $model --backtest 3 examples/worked/portfolio.xml
done
if [ -x build/ci/examples/riskframework/quorvex-riskframework-example ]; then
    "${memcheck[@]}" build/ci/examples/riskframework/quorvex-riskframework-example >/dev/null
fi
for document in tests/fuzz/corpus/document/* tests/fuzz/regressions/document/*; do
    status=0
    "${memcheck[@]}" build/ci/cli/quorvex-var --quiet --output "$scratch/VaR.txt" "$document" \
        2>"$scratch/memcheck.err" || status=$?
    if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
        cat "$scratch/memcheck.err"
        echo "memcheck: $document gave status $status" >&2
        exit 1
    fi
done
"${memcheck[@]}" build/ci/tests/threads/threads_test --gtest_brief=1

step "ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/tests/threads/threads_test

step "fuzzing, ${fuzz_seconds}s per target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
fuzz_dir=build/fuzz/tests/fuzz
pids=()
targets=(document conversions csv)
for target in "${targets[@]}"; do
    work="build/fuzz/corpus/$target"
    findings="build/fuzz/findings"
    mkdir -p "$work" "$findings"
    options=(-timeout=20 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1
             -artifact_prefix="$findings/$target-")
    if [ "$target" = document ]; then options+=(-dict=tests/fuzz/document.dict); fi
    # the regression cases once, then fuzzing from the seeds
    "$fuzz_dir/${target}_fuzzer" "${options[@]}" -runs=0 \
        "tests/fuzz/regressions/$target" "tests/fuzz/corpus/$target" >"$scratch/$target-replay.log" 2>&1 ||
        { tail -40 "$scratch/$target-replay.log"; exit 1; }
    seeds=("tests/fuzz/corpus/$target")
    if [ "$target" = document ] && [ -d tests/conformance/documents ]; then
        seeds+=(tests/conformance/documents)
    fi
    "$fuzz_dir/${target}_fuzzer" "${options[@]}" -seed="$fuzz_seed" -max_total_time="$fuzz_seconds" \
        "$work" "${seeds[@]}" >"$scratch/$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
    target="${targets[$i]}"
    if ! wait "${pids[$i]}"; then
        failed=1
        tail -60 "$scratch/$target.log"
        echo "fuzzing $target found a fault; the input is in build/fuzz/findings/" >&2
    else
        grep -E '^(stat::number_of_executed_units|Done)' "$scratch/$target.log" || true
    fi
done
[ "$failed" -eq 0 ]

step "reliability checks passed"
