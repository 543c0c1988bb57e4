#!/usr/bin/env python3
"""Measures what --report adds to a run and prints a Markdown table.

    bench/report.py [--tool PATH] [--work DIR] [--repeat N] [--sizes 10000x250,...]

For every size it generates the document once (bench/generate.py, default
seed, cached in the work folder), then runs quorvex-var --quiet with and
without --report, under the default model and under --model historical
--backtest 100, and reports the best wall time of N runs and the largest
peak resident size of each, with their ratios. Single-threaded, like the
rest of the suite.
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(command):
    """Wall seconds and peak resident kilobytes of one process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), process.stderr.read().decode()))
    return elapsed, usage.ru_maxrss


def best(command, repeat):
    runs = [measure(command) for _ in range(repeat)]
    return min(t for t, _ in runs), max(m for _, m in runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(HERE, "..", "build", "ci", "cli",
                                                       "quorvex-var"))
    parser.add_argument("--work", default="/tmp/quorvex-bench")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sizes", default="1000x250,10000x250")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    print("| positions x observations | model | run s | with --report s | time ratio "
          "| peak MB | with --report MB | memory ratio | page KB |")
    print("|---|---|---|---|---|---|---|---|---|")
    for size in args.sizes.split(","):
        n, m = size.split("x")
        document = os.path.join(args.work, "book-%sx%s.xml" % (n, m))
        if not os.path.exists(document):
            subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), n, m, document],
                           check=True)
        result = os.path.join(args.work, "report-VaR.txt")
        page = os.path.join(args.work, "report.html")
        for label, model in (("parametric", []),
                             ("historical, backtest 100", ["--model", "historical",
                                                           "--backtest", "100"])):
            plain = [args.tool, "--quiet", "--output", result] + model + [document]
            with_report = plain[:-1] + ["--report", page, document]
            t0, m0 = best(plain, args.repeat)
            t1, m1 = best(with_report, args.repeat)
            print("| %s x %s | %s | %.2f | %.2f | %.2f | %.0f | %.0f | %.3f | %.0f |" % (
                n, m, label, t0, t1, t1 / t0, m0 / 1024, m1 / 1024, m1 / m0,
                os.path.getsize(page) / 1024))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
