#!/usr/bin/env python3
"""Runs the benchmark suite and prints its table.

    bench/run.py [--build DIR] [--work DIR] [--repeat N] [--sizes 10x250,...]
                 [--baseline TOOL [--pairs N]]
    bench/run.py --reading [--repeat N] [--sizes 1000x1000,20000x250,100000x20]

Configures and builds the Release tree in --build first (the calculator,
quorvex-var and the phase probe) unless --no-build. For every size it
generates the document once (seeded, cached in the work folder), then
times in the same run: xmllint --noout --stream, quorvex-var with the trace
off (the default) and on (--trace, standard output to /dev/null), the phase probe and
the numpy peer. Times are the best of N runs, wall clock; peak memory is
the largest resident size of the process. Everything runs single-threaded.

With --baseline, another build's quorvex-var (an older commit, built in a
tree of its own) runs beside this one: N pairs, the two in turn, and the
table gives the median of the pairs' ratios (this build over the
baseline) with their range.

With --reading it times the reading instead, against its two yardsticks:
xmllint --noout --stream and a minimal pugixml program that parses the
document and sums its prices (bench/peer_pugixml.cpp). The commands of a
size run in turn, repeat after repeat, so that each repeat pairs them
under the same load; every figure is the median of the repeats' ratios
(at least 5) with their range.

With --threads 1,2,4 it times the computation's threads instead: the run
and the run with --json on each size (default 20000x250) with --jobs 1, 2
and 4, in turn repeat after repeat; every figure is the median of the
repeats' ratios to --jobs 1 with their range.
"""

import argparse
import datetime
import statistics
import os
import platform
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SIZES = "10x250,100x1000,1000x1000,1000x250,2000x250,4000x250,8000x250"
SINGLE_THREAD = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}


def measure(command, stdout=subprocess.DEVNULL, env=None):
    """Wall seconds and peak resident kilobytes of one process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (process.returncode, " ".join(command),
                                         process.stderr.read().decode(errors="replace")))
    return elapsed, usage.ru_maxrss


def best(command, repeat, **kwargs):
    runs = [measure(command, **kwargs) for _ in range(repeat)]
    return min(t for t, _ in runs), max(m for _, m in runs)


def paired(command, baseline, pairs):
    """The median ratio of this build's time over the baseline's, and the
    ratios' smallest and largest, from pairs run in turn (alternating which
    goes first)."""
    ratios = []
    for k in range(pairs):
        if k % 2 == 0:
            ours, _ = measure(command)
            theirs, _ = measure([baseline] + command[1:])
        else:
            theirs, _ = measure([baseline] + command[1:])
            ours, _ = measure(command)
        ratios.append(ours / theirs)
    ratios.sort()
    middle = len(ratios) // 2
    median = ratios[middle] if len(ratios) % 2 else (ratios[middle - 1] + ratios[middle]) / 2
    return median, ratios[0], ratios[-1]


def phases(probe, document, result, repeat):
    best_line, best_total = None, None
    for _ in range(repeat):
        out = subprocess.run([probe, document, result], check=True, capture_output=True,
                             text=True).stdout
        values = dict(item.split("=") for item in out.split())
        figures = {k: float(v) for k, v in values.items()}
        total = figures["read"] + figures["estimate"] + figures["measures"] + figures["write"]
        if best_total is None or total < best_total:
            best_line, best_total = figures, total
    return best_line


def processor():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def document_for(work, positions, observations):
    document = os.path.join(work, "doc-%dx%d.xml" % (positions, observations))
    if not os.path.exists(document):
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), str(positions),
                        str(observations), document], check=True)
    return document


def csv_files_for(work, positions, observations):
    """The CSV files of the same book as document_for's document."""
    size = "%dx%d" % (positions, observations)
    prices = os.path.join(work, "prices-%s.csv" % size)
    book = os.path.join(work, "positions-%s.csv" % size)
    if not (os.path.exists(prices) and os.path.exists(book)):
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), str(positions),
                        str(observations), os.path.join(work, "doc-%s.xml" % size),
                        "--csv", prices, book], check=True)
    return prices, book


def median_range(values):
    return statistics.median(values), min(values), max(values)


def reading(args):
    """The reading's targets: paired, interleaved repeats of every command."""
    var = os.path.join(args.build, "cli", "quorvex-var")
    pugixml = os.path.join(args.build, "bench", "quorvex-bench-pugixml")
    for tool in (var, pugixml):
        if not os.access(tool, os.X_OK):
            sys.exit("%s is missing: build with -DQUORVEX_BUILD_BENCH=ON and libpugixml-dev" % tool)
    os.makedirs(args.work, exist_ok=True)
    result = os.path.join(args.work, "VaR.txt")
    json_file = os.path.join(args.work, "VaR.json")
    tree = dict(os.environ, QUORVEX_DOCUMENT_READER="tree")
    repeat = max(args.repeat, 5)
    with open("/proc/loadavg") as load:
        load_before = load.read().split()[0]

    rows = []
    for size in args.sizes.split(","):
        positions, observations = (int(x) for x in size.split("x"))
        document = document_for(args.work, positions, observations)
        prices, book = csv_files_for(args.work, positions, observations)
        commands = {
            "xmllint": (["xmllint", "--noout", "--stream", document], None),
            "pugixml": ([pugixml, document], None),
            "run": ([var, "--output", result, document], None),
            "json": ([var, "--output", result, "--json", json_file, document], None),
            "tree": ([var, "--output", result, document], tree),
            "trace": ([var, "--trace", "--output", result, document], None),
            "csv": ([var, "--prices", prices, "--positions", book, "--output", result], None),
        }
        times = {name: [] for name in commands}
        peaks = {name: [] for name in commands}
        for _ in range(repeat):
            for name, (command, env) in commands.items():
                seconds, peak = measure(command, env=env)
                times[name].append(seconds)
                peaks[name].append(peak / 1024.0)
        ratio = lambda a, b: median_range([x / y for x, y in zip(times[a], times[b])])
        rows.append(dict(size=size, prices=positions * observations,
                         mb=os.path.getsize(document) / 1e6, times=times, peaks=peaks,
                         xmllint=ratio("run", "xmllint"), pugixml=ratio("run", "pugixml"),
                         json=ratio("json", "run"), trace=ratio("trace", "tree"),
                         csv=ratio("csv", "run")))
        print("%s done" % size, file=sys.stderr)
    with open("/proc/loadavg") as load:
        load_after = load.read().split()[0]

    print("Date: %s; machine: %s, %d cores (%s); %d interleaved repeats; load average %s "
          "before, %s after." % (datetime.datetime.now().isoformat(timespec="minutes"),
                                 processor(), os.cpu_count(), platform.platform(), repeat,
                                 load_before, load_after))
    print()
    print("| positions x observations | document MB | run s | xmllint --stream s | pugixml s "
          "| run / xmllint | run / pugixml | peak MB | bytes a price over 16 MB "
          "| --json / run | --json peak MB | trace on / tree read, trace off | CSV run / run |")
    print("|" + "---|" * 13)
    fmt = lambda m: "%.2f (%.2f-%.2f)" % m
    for r in rows:
        t, p = r["times"], r["peaks"]
        peak = statistics.median(p["run"])
        print("| %s | %.1f | %.3f | %.3f | %.3f | %s | %s | %.1f | %.1f | %s | %.1f | %s | %s |"
              % (r["size"].replace("x", " x "), r["mb"], statistics.median(t["run"]),
                 statistics.median(t["xmllint"]), statistics.median(t["pugixml"]),
                 fmt(r["xmllint"]), fmt(r["pugixml"]), peak,
                 (peak - 16.0) * 1024 * 1024 / r["prices"], fmt(r["json"]),
                 statistics.median(p["json"]), fmt(r["trace"]), fmt(r["csv"])))
    print()
    for r in rows:
        peak = statistics.median(r["peaks"]["run"])
        bound = (24 * r["prices"]) / (1024.0 * 1024.0) + 16.0
        print("- %s: run / xmllint %.2f (target 0.6, %s), run / pugixml %.2f (target 1.0, %s), "
              "peak %.1f MB against %.1f MB (%s), --json / run %.2f (target 1.2, %s), "
              "--json peak %+.1f MB, CSV run / run %.2f (target 1.0, %s)"
              % (r["size"], r["xmllint"][0], "met" if r["xmllint"][0] <= 0.6 else "missed",
                 r["pugixml"][0], "met" if r["pugixml"][0] <= 1.0 else "missed", peak, bound,
                 "met" if peak <= bound else "missed", r["json"][0],
                 "met" if r["json"][0] <= 1.2 else "missed",
                 statistics.median(r["peaks"]["json"]) - peak, r["csv"][0],
                 "met" if r["csv"][0] <= 1.0 else "missed"))


def threads(args):
    """Runs on 1, 2, 4... threads, paired with the one-thread run of the same repeat."""
    var = os.path.join(args.build, "cli", "quorvex-var")
    if not os.access(var, os.X_OK):
        sys.exit("%s is missing" % var)
    os.makedirs(args.work, exist_ok=True)
    result = os.path.join(args.work, "VaR.txt")
    json_file = os.path.join(args.work, "VaR.json")
    counts = [int(k) for k in args.threads.split(",")]
    if counts[0] != 1:
        counts.insert(0, 1)
    repeat = max(args.repeat, 5)
    with open("/proc/loadavg") as load:
        load_before = load.read().split()[0]
    rows = []
    for size in args.sizes.split(","):
        positions, observations = (int(x) for x in size.split("x"))
        document = document_for(args.work, positions, observations)
        kinds = {"run": [], "--json": ["--json", json_file]}
        times = {(kind, k): [] for kind in kinds for k in counts}
        for _ in range(repeat):
            for kind, extra in kinds.items():
                for k in counts:
                    command = [var, "--jobs", str(k), "--output", result] + extra + [document]
                    times[(kind, k)].append(measure(command)[0])
        for kind in kinds:
            for k in counts:
                ratios = [x / y for x, y in zip(times[(kind, k)], times[(kind, 1)])]
                rows.append((size, kind, k, statistics.median(times[(kind, k)]),
                             median_range(ratios)))
        print("%s done" % size, file=sys.stderr)
    with open("/proc/loadavg") as load:
        load_after = load.read().split()[0]
    print("Date: %s; machine: %s, %d cores; %d interleaved repeats; load average %s before, "
          "%s after." % (datetime.datetime.now().isoformat(timespec="minutes"), processor(),
                         os.cpu_count(), repeat, load_before, load_after))
    print()
    print("| positions x observations | run | --jobs | s | / --jobs 1 |")
    print("|---|---|---|---|---|")
    for size, kind, k, seconds, ratio in rows:
        print("| %s | %s | %d | %.3f | %.2f (%.2f-%.2f) |"
              % (size.replace("x", " x "), kind, k, seconds, ratio[0], ratio[1], ratio[2]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "bench"))
    parser.add_argument("--work", default="/tmp/quorvex-bench")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sizes", default=DEFAULT_SIZES)
    parser.add_argument("--python", default="/usr/bin/python3",
                        help="the Python with numpy and scipy for the peer")
    parser.add_argument("--no-peer", action="store_true")
    parser.add_argument("--no-build", action="store_true",
                        help="use the build tree as it is")
    parser.add_argument("--baseline", help="another build's quorvex-var to compare with")
    parser.add_argument("--pairs", type=int, default=7,
                        help="runs of each build for the comparison (at least 5)")
    parser.add_argument("--reading", action="store_true",
                        help="time the reading against xmllint --stream and pugixml instead")
    parser.add_argument("--threads", help="time --jobs 1 against these counts instead, e.g. 2,4")
    args = parser.parse_args()
    if args.baseline and args.pairs < 5:
        sys.exit("--pairs needs at least 5")
    if args.reading and args.sizes == DEFAULT_SIZES:
        args.sizes = "1000x1000,20000x250,100000x20"
    if args.threads and args.sizes == DEFAULT_SIZES:
        args.sizes = "20000x250"

    if not args.no_build:
        source = os.path.join(HERE, "..")
        subprocess.run(["cmake", "-S", source, "-B", args.build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DQUORVEX_BUILD_BENCH=ON",
                        "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
        targets = ["quorvex-var", "quorvex-bench-phases"]
        if args.reading:
            targets.append("quorvex-bench-pugixml")
        subprocess.run(["cmake", "--build", args.build, "--target"] + targets, check=True,
                       stdout=subprocess.DEVNULL)
    if args.reading:
        return reading(args)
    if args.threads:
        return threads(args)

    var = os.path.join(args.build, "cli", "quorvex-var")
    probe = os.path.join(args.build, "bench", "quorvex-bench-phases")
    for tool in (var, probe):
        if not os.access(tool, os.X_OK):
            sys.exit("%s is missing: build with -DQUORVEX_BUILD_BENCH=ON first" % tool)
    os.makedirs(args.work, exist_ok=True)
    result = os.path.join(args.work, "VaR.txt")
    peer_env = dict(os.environ, **SINGLE_THREAD)

    rows = []
    for size in args.sizes.split(","):
        positions, observations = (int(x) for x in size.split("x"))
        document = os.path.join(args.work, "doc-%dx%d.xml" % (positions, observations))
        if not os.path.exists(document):
            subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), str(positions),
                            str(observations), document], check=True)
        megabytes = os.path.getsize(document) / 1e6
        stream, _ = best(["xmllint", "--noout", "--stream", document], args.repeat)
        quiet, peak = best([var, "--output", result, document], args.repeat)
        traced, _ = best([var, "--trace", "--output", result, document], args.repeat)
        steps = phases(probe, document, result, args.repeat)
        peer = None
        if not args.no_peer:
            peer, _ = best([args.python, os.path.join(HERE, "peer_numpy.py"), document,
                            os.path.join(args.work, "peer.txt")], 1, env=peer_env)
        versus = None
        if args.baseline:
            versus = paired([var, "--output", result, document], args.baseline, args.pairs)
        rows.append(dict(positions=positions, observations=observations, mb=megabytes,
                         stream=stream, quiet=quiet, traced=traced, peak=peak / 1024.0,
                         peer=peer, versus=versus, **steps))
        print("%s done" % size, file=sys.stderr)

    print("Date: %s; machine: %s, %d cores (%s); single-threaded figures, best of %d."
          % (datetime.date.today().isoformat(), processor(),
             os.cpu_count(), platform.platform(), args.repeat))
    print()
    print("| positions x observations | document MB | xmllint --stream s | run, trace off s "
          "| ratio to xmllint | run, trace on s | on / off | read s | estimate s | measures s "
          "| write s | peak MB | peak / document | us per price row | numpy peer s "
          "| peer / run |")
    print("|" + "---|" * 16)
    for r in rows:
        price_rows = r["positions"] * r["observations"]
        peer = "%.2f" % r["peer"] if r["peer"] is not None else "-"
        peer_ratio = "%.1f" % (r["peer"] / r["quiet"]) if r["peer"] is not None else "-"
        print("| %d x %d | %.1f | %.3f | %.3f | %.2f | %.3f | %.2f | %.3f | %.4f | %.4f | %.4f "
              "| %.0f | %.2f | %.3f | %s | %s |"
              % (r["positions"], r["observations"], r["mb"], r["stream"], r["quiet"],
                 r["quiet"] / r["stream"], r["traced"], r["traced"] / r["quiet"], r["read"],
                 r["estimate"], r["measures"], r["write"], r["peak"], r["peak"] / r["mb"],
                 1e6 * r["quiet"] / price_rows, peer, peer_ratio))

    if args.baseline:
        print()
        print("Against the baseline %s, trace off, %d pairs run in turn:" % (args.baseline,
                                                                           args.pairs))
        print()
        print("| positions x observations | this / baseline, median | smallest | largest |")
        print("|---|---|---|---|")
        for r in rows:
            print("| %d x %d | %.3f | %.3f | %.3f |" % ((r["positions"], r["observations"])
                                                     + r["versus"]))

    by_size = {(r["positions"], r["observations"]): r for r in rows}
    print()
    big = by_size.get((1000, 1000))
    if big:
        print("- 1,000 x 1,000, trace off within 2 x xmllint --stream: %.2f x (%s)"
              % (big["quiet"] / big["stream"], "met" if big["quiet"] <= 2 * big["stream"] else "missed"))
        print("- 1,000 x 1,000 peak memory within 5 x the document: %.2f x (%s)"
              % (big["peak"] / big["mb"], "met" if big["peak"] <= 5 * big["mb"] else "missed"))
    small, large = by_size.get((1000, 250)), by_size.get((8000, 250))
    if small and large:
        ratio = (large["quiet"] / 8000) / (small["quiet"] / 1000)
        print("- time per price row at 8,000 x 250 over 1,000 x 250: %.2f (%s)"
              % (ratio, "met" if ratio <= 1.5 else "missed"))
    worst = max(rows, key=lambda r: r["traced"] / r["quiet"])
    print("- trace on within 3 x trace off: worst %.2f x at %d x %d (%s)"
          % (worst["traced"] / worst["quiet"], worst["positions"], worst["observations"],
             "met" if all(r["traced"] <= 3 * r["quiet"] for r in rows) else "missed"))
    if all(r["peer"] is not None for r in rows):
        slowest = min(rows, key=lambda r: r["peer"] / r["quiet"])
        print("- faster than the numpy peer at every size: smallest lead %.1f x at %d x %d (%s)"
              % (slowest["peer"] / slowest["quiet"], slowest["positions"],
                 slowest["observations"], "met" if all(r["quiet"] < r["peer"] for r in rows)
                 else "missed"))


if __name__ == "__main__":
    main()
