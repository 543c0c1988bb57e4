#!/usr/bin/env python3
"""Benchmarks the standard figures and the backtest.

    bench/standard.py [--build DIR] [--work DIR] [--repeat N] [--no-build]

Configures and builds the Release tree in --build first (quorvex-var and
the probe quorvex-bench-standard) unless --no-build. Prints two tables:

1. the probe on random plain inputs of n positions by N returns: the
   seconds of each model's figures and of its backtest (window 250, or
   N / 2 when N is shorter), best of three, the nanoseconds per cell of
   the return matrix and the probe's peak memory, which an n x n matrix
   would dominate at large n;
2. quorvex-var on the benchmark's 1,000 x 1,000 document: the run without
   JSON, with --json, and with each model option and --backtest 250, best
   of N, and each run's time over the run without JSON.
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE_SIZES = [(100, 1000), (1000, 1000), (2000, 1000), (4000, 1000), (1000, 250),
               (1000, 2000), (1000, 4000), (8000, 250)]
TOOL_CASES = [
    ("no JSON", []),
    ("--json", ["--json", "@json"]),
    ("--json --ewma 0.94", ["--json", "@json", "--ewma", "0.94"]),
    ("--json --model historical", ["--json", "@json", "--model", "historical"]),
    ("--json --model cornish-fisher", ["--json", "@json", "--model", "cornish-fisher"]),
    ("--json --backtest 250", ["--json", "@json", "--backtest", "250"]),
    ("--json --ewma 0.94 --backtest 250", ["--json", "@json", "--ewma", "0.94", "--backtest", "250"]),
    ("--json --model historical --backtest 250",
     ["--json", "@json", "--model", "historical", "--backtest", "250"]),
    ("--json --model cornish-fisher --backtest 250",
     ["--json", "@json", "--model", "cornish-fisher", "--backtest", "250"]),
]


def build(tree):
    source = os.path.dirname(HERE)
    subprocess.run(["cmake", "-S", source, "-B", tree, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DQUORVEX_BUILD_BENCH=ON",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", tree, "--target", "quorvex-var",
                    "quorvex-bench-standard", "-j4"], check=True, stdout=subprocess.DEVNULL)


def probe_table(probe):
    print("| n x N | model | figures s | ns per cell | backtest s | window | peak MB |")
    print("|---|---|---|---|---|---|---|")
    for n, N in PROBE_SIZES:
        W = 250 if N > 250 else N // 2
        out = subprocess.run([probe, str(n), str(N), str(W)], check=True, capture_output=True,
                             text=True).stdout.split("\n")
        peak = int(out[-2].split()[0].split("=")[1]) / 1024.0
        for line in out[:-2]:
            values = dict(item.split("=") for item in line.split())
            figures = float(values["figures"])
            print("| %d x %d | %s | %.4f | %.2f | %.4f | %d | %.0f |"
                  % (n, N, values["model"], figures, figures * 1e9 / (n * N),
                     float(values["backtest"]), W, peak))


def wall(command, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def tool_table(var, work, repeat):
    document = os.path.join(work, "1000x1000.xml")
    if not os.path.exists(document):
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), "1000", "1000",
                        document], check=True)
    result, json_file = os.path.join(work, "VaR.txt"), os.path.join(work, "VaR.json")
    print("| 1,000 x 1,000 run | s | over the run without JSON |")
    print("|---|---|---|")
    base = None
    for name, options in TOOL_CASES:
        args = [json_file if a == "@json" else a for a in options]
        seconds = wall([var, "-q", "--output", result] + args + [document], repeat)
        base = base or seconds
        print("| %s | %.3f | %.2f |" % (name, seconds, seconds / base))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "bench"))
    parser.add_argument("--work", default=os.path.join(HERE, "..", "build", "bench-work"))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--no-build", action="store_true", help="use the build tree as it is")
    args = parser.parse_args()
    if not args.no_build:
        build(args.build)
    os.makedirs(args.work, exist_ok=True)
    probe_table(os.path.join(args.build, "bench", "quorvex-bench-standard"))
    print()
    tool_table(os.path.join(args.build, "cli", "quorvex-var"), args.work, args.repeat)


if __name__ == "__main__":
    main()
