#!/usr/bin/env python3
"""Measures what --report adds to a run and prints Markdown tables.

    bench/report.py [--tool PATH] [--probe PATH] [--work DIR] [--repeat N]
                    [--sizes 10000x250,...] [--million]

For every size it generates the document once (bench/generate.py, default
seed, cached in the work folder), then runs quorvex-var --quiet without and
with --report, the two interleaved (plain, report, plain, report, ...), N
times each, under the default model and under --model historical
--backtest 100. Each pair gives a ratio of the two wall times; the table
shows the median of the ratios with their smallest and largest, of wall
time and of CPU time (user and system, steadier on a busy machine), the
median wall times and the page's size. With --million it does the same for CSV input
of a million returns of two positions with a backtest, where the page must
stay under 1 MB.

With --probe (quorvex-bench-report, built with -DQUORVEX_BUILD_BENCH=ON)
it also times, inside one process, the models that the comparison adds
against the run itself, paired the same way.
"""

import argparse
import datetime
import math
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(command):
    """Wall seconds and CPU seconds (user and system) of one process, which must succeed."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), process.stderr.read().decode()))
    process.stderr.close()
    return elapsed, usage.ru_utime + usage.ru_stime


def paired(plain, with_report, repeat):
    """Interleaved runs: the median times and the wall and CPU ratios of each pair."""
    measure(plain)  # the first run of a size warms the page cache for both
    a, b = [], []
    for _ in range(repeat):
        a.append(measure(plain))
        b.append(measure(with_report))
    wall = [y[0] / x[0] for x, y in zip(a, b)]
    cpu = [y[1] / x[1] for x, y in zip(a, b)]
    return statistics.median(t for t, _ in a), statistics.median(t for t, _ in b), wall, cpu


def million(work):
    """A CSV book of a million daily returns of two positions."""
    prices = os.path.join(work, "million-prices.csv")
    positions = os.path.join(work, "million-positions.csv")
    if not os.path.exists(prices):
        day = datetime.date(1, 1, 1).toordinal()
        with open(prices, "w") as out:
            out.write("Date,A,B\n")
            a = b = 100.0
            for t in range(1000001):
                a *= math.exp(0.01 * math.sin(t * 0.7) + 0.05 * ((t % 997 == 0) -
                                                                 (t % 997 == 500)))
                b *= math.exp(0.01 * math.cos(t * 1.3))
                out.write("%s,%.6f,%.6f\n" % (datetime.date.fromordinal(day + t).isoformat(),
                                               a, b))
        with open(positions, "w") as out:
            out.write("product,quantity,price,currency\nA,-100,1,USD\nB,50,1,USD\n")
    return prices, positions


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(HERE, "..", "build", "ci", "cli",
                                                       "quorvex-var"))
    parser.add_argument("--probe", help="quorvex-bench-report, for the comparison's own cost")
    parser.add_argument("--work", default="/tmp/quorvex-bench")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--sizes", default="10000x250")
    parser.add_argument("--million", action="store_true")
    args = parser.parse_args()
    if args.repeat < 5:
        sys.exit("--repeat: at least 5 pairs are needed for a median with its spread")
    os.makedirs(args.work, exist_ok=True)
    result = os.path.join(args.work, "report-VaR.txt")
    page = os.path.join(args.work, "report.html")

    print("| input | model | run s (median) | with --report s (median) "
          "| wall ratio: median (min-max) of %d pairs | CPU ratio: median (min-max) "
          "| page KB |" % args.repeat)
    print("|---|---|---|---|---|---|---|")
    cases = []
    for size in args.sizes.split(",") if args.sizes else []:
        n, m = size.split("x")
        document = os.path.join(args.work, "book-%sx%s.xml" % (n, m))
        if not os.path.exists(document):
            subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), n, m, document],
                           check=True)
        for label, model in (("parametric", []),
                             ("historical, backtest 100", ["--model", "historical",
                                                           "--backtest", "100"])):
            cases.append(("%s x %s" % (n, m), label, model + [document]))
    if args.million:
        prices, positions = million(args.work)
        cases.append(("CSV, 2 x 1,000,000", "parametric, backtest 250",
                      ["--backtest", "250", "--prices", prices, "--positions", positions]))
    for name, label, inputs in cases:
        plain = [args.tool, "--quiet", "--output", result] + inputs
        with_report = plain + ["--report", page]
        t0, t1, wall, cpu = paired(plain, with_report, args.repeat)
        print("| %s | %s | %.3f | %.3f | %.3f (%.3f-%.3f) | %.3f (%.3f-%.3f) | %.0f |" % (
            name, label, t0, t1, statistics.median(wall), min(wall), max(wall),
            statistics.median(cpu), min(cpu), max(cpu), os.path.getsize(page) / 1024))
        sys.stdout.flush()

    if args.probe:
        print()
        print("| document | model | run s (median) | other models s (median) "
              "| share of the run: median (min-max) | page s (median) |")
        print("|---|---|---|---|---|---|")
        for name, label, inputs in cases:
            if not inputs[-1].endswith(".xml"):
                continue
            options = [a for a in inputs[:-1]]
            out = subprocess.run([args.probe, inputs[-1], str(args.repeat)] + options,
                                 check=True, capture_output=True, text=True).stdout
            values = dict(item.split("=") for item in out.split())
            print("| %s | %s | %s | %s | %s (%s-%s) | %s |" % (
                name, label, values["run"], values["models"], values["share"],
                values["share_min"], values["share_max"], values["page"]))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
