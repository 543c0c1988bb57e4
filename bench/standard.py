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
   JSON, with --json, and with each model option, convention and
   --backtest 250. The runs are interleaved: each of the N repeats runs
   every case once, in turn. Each case's figure is the median over the
   repeats of its time over its yardstick's time in the same repeat (the
   default --json run, or the run the option is added to), with the
   lowest and highest of those ratios.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE_SIZES = [(100, 1000), (1000, 1000), (2000, 1000), (4000, 1000), (1000, 250),
               (1000, 2000), (1000, 4000), (8000, 250)]
# name, options, the yardstick's name
TOOL_CASES = [
    ("no JSON", [], None),
    ("--json", ["--json", "@json"], "no JSON"),
    ("--json --ewma 0.94", ["--json", "@json", "--ewma", "0.94"], "--json"),
    ("--json --model historical", ["--json", "@json", "--model", "historical"], "--json"),
    ("--json --model cornish-fisher", ["--json", "@json", "--model", "cornish-fisher"], "--json"),
    ("--json --backtest 250", ["--json", "@json", "--backtest", "250"], "--json"),
    ("--json --ewma 0.94 --backtest 250",
     ["--json", "@json", "--ewma", "0.94", "--backtest", "250"], "--json"),
    ("--json --model historical --backtest 250",
     ["--json", "@json", "--model", "historical", "--backtest", "250"], "--json"),
    ("--json --model cornish-fisher --backtest 250",
     ["--json", "@json", "--model", "cornish-fisher", "--backtest", "250"], "--json"),
    # the conventions, each against the default run
    ("--json --mean", ["--json", "@json", "--mean"], "--json"),
    ("--json --returns arithmetic", ["--json", "@json", "--returns", "arithmetic"], "--json"),
    ("--json --covariance shrinkage", ["--json", "@json", "--covariance", "shrinkage"], "--json"),
    ("--json --covariance shrinkage --backtest 250",
     ["--json", "@json", "--covariance", "shrinkage", "--backtest", "250"],
     "--json --backtest 250"),
    ("--json --model historical --quantile interpolated --es-tail fractional",
     ["--json", "@json", "--model", "historical", "--quantile", "interpolated", "--es-tail",
      "fractional"], "--json"),
    ("--json --model cornish-fisher --mean",
     ["--json", "@json", "--model", "cornish-fisher", "--mean"], "--json"),
    ("--json --backtest 250 --test-period 250",
     ["--json", "@json", "--backtest", "250", "--test-period", "250"], "--json --backtest 250"),
    ("--json --model all", ["--json", "@json", "--model", "all"], "--json"),
    ("--json --model all --ewma 0.94", ["--json", "@json", "--model", "all", "--ewma", "0.94"],
     "--json"),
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


def seconds(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def tool_table(var, work, repeat):
    document = os.path.join(work, "1000x1000.xml")
    if not os.path.exists(document):
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), "1000", "1000",
                        document], check=True)
    result, json_file = os.path.join(work, "VaR.txt"), os.path.join(work, "VaR.json")
    commands = {name: [var, "-q", "--output", result]
                + [json_file if a == "@json" else a for a in options] + [document]
                for name, options, _ in TOOL_CASES}
    times = {name: [] for name in commands}
    seconds(commands["no JSON"])  # the document into the page cache
    for _ in range(repeat):
        for name, command in commands.items():
            times[name].append(seconds(command))
    print("| 1,000 x 1,000 run | median s | yardstick | median ratio | lowest | highest |")
    print("|---|---|---|---|---|---|")
    for name, _, yardstick in TOOL_CASES:
        median = statistics.median(times[name])
        if yardstick is None:
            print("| %s | %.3f | | | | |" % (name, median))
            continue
        ratios = [a / b for a, b in zip(times[name], times[yardstick])]
        print("| %s | %.3f | %s | %.3f | %.3f | %.3f |"
              % (name, median, yardstick, statistics.median(ratios), min(ratios), max(ratios)))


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
