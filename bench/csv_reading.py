#!/usr/bin/env python3
"""Measures CSV input against its yardsticks.

    bench/csv_reading.py --tool PATH [--work DIR] [--repeat N] [--small] [CASE...]

Cases (all by default):
  columns  reading is linear in the columns: 1,000,000 columns x 3 dates
           against the same bytes as 1,000 columns (about 4,300 dates),
           each with one position (--incremental, so that reading is what
           is timed). Target: ratio <= 3.
  books    50 books of 300 positions on one 1,860-date price file of 400
           columns (4.6 MB) in one run with --output-dir and --json-dir,
           against 50 times one book's single run with -o and --json.
           Target: ratio <= 2, and no XML written.
  convert  the peak memory of convert against that of the CSV run on the same
           files (1,000 columns x 3,000 dates, every column a position).
           Target: ratio <= 2.
Each figure is a paired ratio: the two runs of a pair go one after the other,
the pairs repeat --repeat times (at least 5), and the table gives the median
ratio with its smallest and largest. Times are wall clock; peak memory is the
process's largest resident size (wait4's ru_maxrss).
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time


def run(command):
    """Wall seconds and peak resident MB of one run; exits on failure."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command),
                                     process.stderr.read().decode(errors="replace")))
    return elapsed, usage.ru_maxrss / 1024.0


def paired(first, second, repeat):
    """Median and range of second/first over interleaved pairs, and each side's median."""
    ratios, a, b = [], [], []
    for _ in range(repeat):
        ta, _ = run(first)
        tb, _ = run(second)
        a.append(ta)
        b.append(tb)
        ratios.append(tb / ta)
    return statistics.median(ratios), min(ratios), max(ratios), statistics.median(a), \
        statistics.median(b)


def prices_file(path, columns, dates, seed=1):
    """A wide price file, written once and kept."""
    if os.path.exists(path):
        return path
    rng = random.Random(seed)
    with open(path + ".part", "w") as f:
        f.write("Date," + ",".join("P%d" % k for k in range(columns)) + "\n")
        day = 0
        for t in range(dates):
            day += 1
            f.write("%04d-%02d-%02d," % (2000 + day // 336, 1 + day // 28 % 12, 1 + day % 28))
            f.write(",".join("%.2f" % (50.0 + rng.random()) for _ in range(columns)))
            f.write("\n")
    os.replace(path + ".part", path)
    return path


def columns_case(tool, work, repeat, small):
    wide = 100_000 if small else 1_000_000
    narrow = 1000
    positions = os.path.join(work, "one.csv")
    with open(positions, "w") as f:
        f.write("product,quantity\nP0,1\n")
    b = prices_file(os.path.join(work, "prices-%dx3.csv" % wide), wide, 3)
    # the yardstick as many bytes as the wide file: a row of 1,000 prices is 6,011 bytes
    long = round(os.path.getsize(b) / (11 + 6 * narrow))
    a = prices_file(os.path.join(work, "prices-%dx%d.csv" % (narrow, long)), narrow, long)
    command = [tool, "-q", "--incremental", "--positions", positions, "--prices"]
    median, low, high, ta, tb = paired(command + [a], command + [b], repeat)
    print("| case | yardstick | s | measured | s | ratio (median) | min | max | target |")
    print("|---|---|---|---|---|---|---|---|---|")
    print("| columns | %d x %d, %.1f MB | %.3f | %d x 3, %.1f MB | %.3f | %.2f | %.2f | %.2f | <= 3 |"
          % (narrow, long, os.path.getsize(a) / 1e6, ta, wide, os.path.getsize(b) / 1e6, tb,
             median, low, high))


def books_case(tool, work, repeat, small):
    books, size, columns, dates = (10, 100, 200, 500) if small else (50, 300, 400, 1860)
    prices = prices_file(os.path.join(work, "prices-%dx%d.csv" % (columns, dates)), columns,
                         dates, seed=2)
    rng = random.Random(3)
    table = os.path.join(work, "books-%d.csv" % books)
    with open(table, "w") as f:
        f.write("book,product,quantity\n")
        for b in range(books):
            for k in rng.sample(range(columns), size):
                f.write("B%d,P%d,%d\n" % (b, k, rng.randint(-500, 1000) or 1))
    one = os.path.join(work, "book-one.csv")
    with open(one, "w") as f:
        f.write("product,quantity\n")
        for k in rng.sample(range(columns), size):
            f.write("P%d,%d\n" % (k, rng.randint(-500, 1000) or 1))
    out = os.path.join(work, "books-out")
    batch = [tool, "-q", "--prices", prices, "--positions", table, "--output-dir", out,
             "--json-dir", out]
    single = [tool, "-q", "--prices", prices, "--positions", one, "-o",
              os.path.join(work, "one.txt"), "--json", os.path.join(work, "one.json")]
    ratios, a, b = [], [], []
    for _ in range(repeat):
        ta, _ = run(single)
        tb, _ = run(batch)
        a.append(ta)
        b.append(tb)
        ratios.append(tb / (books * ta))
    xml = [n for n in os.listdir(out) if n.endswith(".xml")]
    print("| case | yardstick | s | measured | s | ratio (median) | min | max | target |")
    print("|---|---|---|---|---|---|---|---|---|")
    print("| books | %d x one book of %d positions (%d x %d prices, %.1f MB) | %.3f | one run of "
          "%d books | %.3f | %.2f | %.2f | %.2f | <= 2, XML files written: %d |"
          % (books, size, columns, dates, os.path.getsize(prices) / 1e6,
             books * statistics.median(a), books, statistics.median(b),
             statistics.median(ratios), min(ratios), max(ratios), len(xml)))


def convert_case(tool, work, repeat, small):
    columns, dates = (200, 600) if small else (1000, 3000)
    prices = prices_file(os.path.join(work, "prices-%dx%d.csv" % (columns, dates)), columns, dates)
    positions = os.path.join(work, "all-%d.csv" % columns)
    with open(positions, "w") as f:
        f.write("product,quantity\n" + "".join("P%d,%d\n" % (k, 1 + k % 7)
                                                for k in range(columns)))
    files = ["--prices", prices, "--positions", positions]
    csv_run = [tool, "-q"] + files + ["-o", os.path.join(work, "csv.txt")]
    convert = [tool, "convert"] + files + ["-o", os.path.join(work, "converted.xml")]
    ratios, a, b = [], [], []
    for _ in range(repeat):
        _, pa = run(csv_run)
        _, pb = run(convert)
        a.append(pa)
        b.append(pb)
        ratios.append(pb / pa)
    print("| case | yardstick | peak MB | measured | peak MB | ratio (median) | min | max | target |")
    print("|---|---|---|---|---|---|---|---|---|")
    print("| convert | CSV run, %d x %d (%.1f MB) | %.0f | convert, document %.1f MB | %.0f | %.2f "
          "| %.2f | %.2f | <= 2 |"
          % (columns, dates, os.path.getsize(prices) / 1e6, statistics.median(a),
             os.path.getsize(os.path.join(work, "converted.xml")) / 1e6, statistics.median(b),
             statistics.median(ratios), min(ratios), max(ratios)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", default="bench-csv")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--small", action="store_true")
    parser.add_argument("cases", nargs="*", default=["columns", "books", "convert"])
    args = parser.parse_args()
    if args.repeat < 5:
        sys.exit("--repeat needs 5 at least, for a median with its spread")
    os.makedirs(args.work, exist_ok=True)
    cases = {"columns": columns_case, "books": books_case, "convert": convert_case}
    for name in args.cases:
        if name not in cases:
            sys.exit("unknown case %s: %s" % (name, ", ".join(cases)))
        cases[name](os.path.abspath(args.tool), args.work, args.repeat, args.small)


if __name__ == "__main__":
    main()
