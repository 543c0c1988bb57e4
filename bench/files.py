#!/usr/bin/env python3
"""Measures what the tool's files cost: the batch trace and wide portfolios.

    bench/files.py --tool PATH [--work DIR] [--small]

Two cases, each with documents from bench/generate.py (seeded, cached in
the work folder):
  - the batch trace: one batch with --trace-dir and the same batch without,
    on one thread and on four, with their peak resident sizes. The trace
    streams to its file through a bounded buffer, so the two peaks should
    stay within 1.3 x of each other whatever the size of the trace.
  - a wide portfolio: 20,000 positions (--small: 2,000), computed with the
    result document and the JSON; its peak is set against the document and
    against the 8 n^2 bytes that one n x n matrix of doubles would take.
Peak memory is the largest resident size of the process (wait4's
ru_maxrss); times are wall clock, best of --repeat runs.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(command, repeat):
    """Best wall seconds and largest peak resident MB over the runs."""
    best, peak = None, 0
    for _ in range(repeat):
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("failed: %s\n%s" % (" ".join(command),
                                         process.stderr.read().decode(errors="replace")))
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, usage.ru_maxrss / 1024.0)
    return best, peak


def document(work, positions, observations):
    path = os.path.join(work, "doc-%dx%d.xml" % (positions, observations))
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), str(positions),
                        str(observations), path], check=True)
    return path


def trace_case(tool, work, size, jobs, repeat):
    source = document(work, *size)
    inputs = []
    for k in range(jobs):
        copy = os.path.join(work, "trace-%dx%d-%d.xml" % (size[0], size[1], k))
        if not os.path.exists(copy):
            shutil.copyfile(source, copy)
        inputs.append(copy)
    out, traces = os.path.join(work, "out"), os.path.join(work, "traces")
    base = [tool, "--output-dir", out, "--jobs", str(jobs)]
    plain = measure(base + inputs, repeat)
    traced = measure(base + ["--trace-dir", traces] + inputs, repeat)
    trace_mb = sum(os.path.getsize(os.path.join(traces, f)) for f in os.listdir(traces)) / 1e6
    shutil.rmtree(traces)
    shutil.rmtree(out)
    doc_mb = os.path.getsize(source) / 1e6
    print("| %d x %d | %d | %.1f | %.1f | %.2f | %.0f | %.2f | %.0f | %.2f |" % (
        size[0], size[1], jobs, doc_mb, trace_mb, plain[0], plain[1], traced[0], traced[1],
        traced[1] / plain[1]))


def wide_case(tool, work, size, repeat):
    source = document(work, *size)
    result, json = os.path.join(work, "wide.txt"), os.path.join(work, "wide.json")
    seconds, peak = measure([tool, "-q", "-o", result, "--json", json, source], repeat)
    doc_mb = os.path.getsize(source) / 1e6
    square_mb = 8.0 * size[0] * size[0] / 1e6
    print("| %d x %d | %.1f | %.2f | %.0f | %.2f | %.0f |" % (
        size[0], size[1], doc_mb, seconds, peak, peak / doc_mb, square_mb))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the quorvex-var to measure")
    parser.add_argument("--work", default=os.path.join("build", "bench-files"))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--small", action="store_true", help="small sizes, as CI runs them")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    trace_sizes = [(20, 50)] if args.small else [(1000, 250), (4000, 250)]
    wide = (2000, 20) if args.small else (20000, 100)

    print("Batch trace (--trace-dir against none):\n")
    print("| positions x observations | jobs | document MB | traces MB | without s | "
          "without peak MB | with s | with peak MB | peak with / without |")
    print("|---|---|---|---|---|---|---|---|---|")
    for size in trace_sizes:
        for jobs in (1, 4):
            trace_case(args.tool, args.work, size, jobs, args.repeat)

    print("\nWide portfolio (result document and JSON):\n")
    print("| positions x observations | document MB | run s | peak MB | peak / document | "
          "one n x n matrix MB |")
    print("|---|---|---|---|---|---|")
    wide_case(args.tool, args.work, wide, args.repeat)


if __name__ == "__main__":
    main()
