#!/usr/bin/python3
"""Benchmarks of the Python module; prints the tables kept in bench/RESULTS.md.

    bench/python_bench.py [--build DIR] [--work DIR] [--repeat N] [--books N]

Uses the module and the tool of a built tree (default build/ci: configure
and build it first). Each comparison is paired: the two sides run one
after the other, N times interleaved (default 5) and each first in turn,
and the table gives the median of each side and of the per-repeat ratios,
with the ratios' range.
  1. quorvex.compute on a C-contiguous numpy array of 1,000 x 1,000 against
     the numpy peer's computation (bench/peer_numpy.py) on the same data,
     numpy on one BLAS thread: the peer with the n x n covariance, and the
     one through the P&L series, against compute on the pool and on one
     thread; and compute with a labelled Series of values against the same
     with an array;
  2. the GIL: threads computing at once against one computation;
  3. --books documents of 100 x 250 through quorvex.distributed.run_many on
     a LocalCluster of --workers worker processes (started and warmed before
     the clock), against quorvex-var's batch mode with as many jobs, both
     writing the result documents and the JSON;
  4. the overhead per task: tiny documents on the cluster against the same
     runs in one process.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[variable] = "1"

HERE = os.path.dirname(os.path.abspath(__file__))

import numpy as np  # noqa: E402

import generate  # noqa: E402
import peer_numpy  # noqa: E402


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def best(repeat, action):
    return min(timed(action) for _ in range(repeat))


def paired(repeat, ours, yardstick):
    """Both actions timed `repeat` times, interleaved, the yardstick first
    every other time, so that neither always runs in what the other leaves
    (a pool's threads just parked, caches filled on other cores): (our
    times, the yardstick's times, ratios ours / yardstick)."""
    a, b = [], []
    for k in range(repeat):
        if k % 2:
            b.append(timed(yardstick))
            a.append(timed(ours))
        else:
            a.append(timed(ours))
            b.append(timed(yardstick))
    return a, b, [x / y for x, y in zip(a, b)]


def spread(values):
    """The median and the range of the values, as the tables give them."""
    return statistics.median(values), min(values), max(values)


def document(work, positions, observations, seed=20260101, name=None):
    path = os.path.join(work, name or "bench-%dx%d-%d.xml" % (positions, observations, seed))
    if not os.path.exists(path):
        with open(path + ".part", "w", encoding="utf-8", newline="\n") as out:
            generate.write_document(out, positions, observations, seed)
        os.replace(path + ".part", path)
    return path


def compute_against_peer(quorvex, work, repeat):
    names, values, newest_first, T, p = peer_numpy.read(document(work, 1000, 1000))
    prices = np.ascontiguousarray(newest_first.T[::-1])  # observations x positions, oldest first
    result = quorvex.compute(prices, values, 100 * p, T, names=names)
    for peer in (peer_numpy.compute, peer_numpy.compute_through_pnl):
        figures = peer(values, newest_first, T, p)
        # the same figure, as the result document prints it (six significant digits)
        assert result.document["VaR"] == float("%g" % round(abs(figures["var"] * figures["V"]), 2))
    ours, peer, ratios = paired(
        repeat, lambda: quorvex.compute(prices, values, 100 * p, T, names=names),
        lambda: peer_numpy.compute(values, newest_first, T, p))
    print("| quorvex.compute, 1,000 x 1,000 numpy | %.4f s | |" % statistics.median(ours))
    print("| numpy peer's computation, same data | %.4f s | |" % statistics.median(peer))
    speedup = [1.0 / r for r in ratios]
    print("| peer / compute | %.1f x | %.1f to %.1f x |" % spread(speedup))
    # the fairer peer: the same figures through the P&L series, as compute takes them
    for jobs, label in ((None, "compute"), (1, "compute on one thread")):
        ours, peer, ratios = paired(
            repeat, lambda: quorvex.compute(prices, values, 100 * p, T, names=names, jobs=jobs),
            lambda: peer_numpy.compute_through_pnl(values, newest_first, T, p))
        print("| %s / numpy through the P&L series (%.4f s against %.4f s) | %.2f | %.2f to %.2f |"
              % ((label, statistics.median(ours), statistics.median(peer)) + spread(ratios)))

    for shape in ((1000, 1000), (120, 16000)):
        labelled_against_arrays(quorvex, shape, repeat)
    return prices, values


def labelled_against_arrays(quorvex, shape, repeat):
    """compute on a date-indexed DataFrame with a Series of values whose labels
    come in the columns' order and in another, against plain arrays."""
    import pandas as pd

    observations, positions = shape
    rng = np.random.default_rng(5)
    prices = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, shape), axis=0))
    values = rng.uniform(100, 1000, positions)
    names = ["P%05d" % i for i in range(positions)]
    frame = pd.DataFrame(prices, columns=names,
                         index=pd.bdate_range("2000-01-03", periods=observations))
    series = pd.Series(values, index=names)
    shuffled = series.sample(frac=1.0, random_state=1)
    for label, given in (("Series", series), ("Series in another order", shuffled)):
        ours, plain, ratios = paired(repeat, lambda: quorvex.compute(frame, given),
                                     lambda: quorvex.compute(prices, values, names=names))
        print("| compute(DataFrame, %s), %s x %s / arrays | %.4f s / %.4f s | "
              "%.2f x (%.2f to %.2f) |" % ((label, "{:,}".format(observations),
                                            "{:,}".format(positions),
                                            statistics.median(ours), statistics.median(plain)) +
                                           spread(ratios)))


def on_threads(count, action):
    threads = [threading.Thread(target=action) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def gil(quorvex, prices, values, repeat):
    """Threads computing at once against one computation, beside a pure-Python
    loop of about the same length, which holds the GIL, as the reference."""
    one = best(repeat, lambda: quorvex.compute(prices, values))
    spins = 10000
    held = best(repeat, lambda: sum(range(spins)))
    spins = max(1, int(spins * one / held))

    def python():
        sum(range(spins))

    held = best(repeat, python)
    print("| one compute, 1,000 x 1,000 | %.4f s | |" % one)
    print("| a Python loop (holds the GIL) | %.4f s | |" % held)
    for count in (2, 4):
        ours = best(repeat, lambda: on_threads(count, lambda: quorvex.compute(prices, values)))
        loop = best(repeat, lambda: on_threads(count, python))
        print("| %d computes on %d threads at once | %.4f s | %.2f x one (the loop: %.2f x) |"
              % (count, count, ours, ours / one, loop / held))


def books(work, count, positions, observations, distinct):
    """count documents under distinct names, hard links to `distinct` generated ones."""
    folder = os.path.join(work, "books-%d-%dx%d" % (count, positions, observations))
    os.makedirs(folder, exist_ok=True)
    sources = [document(work, positions, observations, seed=s) for s in range(distinct)]
    paths = []
    for k in range(count):
        path = os.path.join(folder, "book%04d.xml" % k)
        if not os.path.exists(path):
            os.link(sources[k % distinct], path)
        paths.append(path)
    return paths


def cluster_against_tool(tool, paths, workers, repeat, label):
    from dask.distributed import Client, LocalCluster

    from quorvex.distributed import run_many

    rows = []
    for n in workers:
        with LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address="127.0.0.1:0") as cluster, Client(cluster) as client:
            client.run(lambda: __import__("quorvex"))
            run_many(paths[:2 * n], client)  # warm the workers
            with tempfile.TemporaryDirectory() as out, tempfile.TemporaryDirectory() as theirs:
                command = [tool, "--output-dir", theirs, "--json-dir", theirs, "-j", str(n),
                           *paths]
                dask, batch, ratios = paired(
                    repeat, lambda: run_many(paths, client, output_dir=out),
                    lambda: subprocess.run(command, check=True, stderr=subprocess.DEVNULL))
        rows.append((n, dask, batch))
        print("| %s, %d workers | %.2f s | %.2f s | %.2f | %.2f to %.2f |"
              % ((label, n, statistics.median(dask), statistics.median(batch)) +
                 spread(ratios)))
    return rows


def overhead(quorvex, paths, workers, repeat):
    from dask.distributed import Client, LocalCluster

    from quorvex.distributed import run_many

    alone = best(repeat, lambda: [quorvex.run(p) for p in paths])
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address="127.0.0.1:0") as cluster, Client(cluster) as client:
        run_many(paths[:10], client)
        wall = best(repeat, lambda: run_many(paths, client))
    per_task = (wall * workers - alone) / len(paths)
    print("| %d tiny documents (5 x 20), in one process | %.3f s |" % (len(paths), alone))
    print("| the same on %d workers | %.3f s |" % (workers, wall))
    print("| overhead per task | %.2f ms of worker time |" % (per_task * 1e3))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "ci"))
    parser.add_argument("--work", default="/tmp/quorvex-bench")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--workers", type=int, nargs="+", default=[4])
    parser.add_argument("--books", type=int, default=1000)
    parser.add_argument("--only", choices=["compute", "dask"],
                        help="one part of the suite (dask: the batch comparison alone)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build, "python"))
    os.environ["PYTHONPATH"] = os.path.join(build, "python")  # for the workers
    import quorvex

    tool = os.path.join(build, "cli", "quorvex-var")
    os.makedirs(args.work, exist_ok=True)
    print("quorvex %s from %s, %d cores" % (quorvex.__version__, build, os.cpu_count()))

    if args.only != "dask":
        print("\n| compute | median | range |\n|---|---|---|")
        prices, values = compute_against_peer(quorvex, args.work, args.repeat)
        print("\n| GIL | time | against one |\n|---|---|---|")
        gil(quorvex, prices, values, args.repeat)
        if args.only == "compute":
            return

    print("\n| documents | run_many | tool batch | run_many / batch | range |\n"
          "|---|---|---|---|---|")
    paths = books(args.work, args.books, 100, 250, distinct=20)
    cluster_against_tool(tool, paths, args.workers, args.repeat, "%d of 100 x 250" % len(paths))
    if args.only == "dask":
        return
    print("\n| overhead | time |\n|---|---|")
    tiny = books(args.work, args.books, 5, 20, distinct=20)
    overhead(quorvex, tiny, 2, args.repeat)


if __name__ == "__main__":
    main()
