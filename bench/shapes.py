#!/usr/bin/env python3
"""Times quorvex-var on documents of one size and many shapes.

    bench/shapes.py --tool PATH [--work DIR] [--size MB] [--repeat N] [--shapes a,b]
                    [--corpus DIR]

Every shape is measured against the usually shaped document of the same
size from bench/generate.py: the same data behind a document type
declaration, an internal entity, references to it and a defaulted
attribute, and the hostile shapes of one row with very many attributes
and one header with very many distinct element names. A document must
cost what its size says, whatever its shape: the table gives each shape's
time and peak memory as a multiple of the usual document's.

With --corpus, every document of the folder (the conformance corpus) is
also timed against the same data without a document type declaration:
one is added to a document without, and a document with one is compared
with its entities expanded and its declaration dropped (xmllint --noent
--dropdtd).

Nothing here fails on a figure; the script fails only when a document
does not give its expected outcome (a result, or the error it must name).
"""

import argparse
import datetime
import os
import platform
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BYTES_PER_PRICE_ROW = 68  # of a generate.py document, observed
OBSERVATIONS = 250


def usual(path, megabytes):
    positions = max(2, int(megabytes * 1e6 / (OBSERVATIONS * BYTES_PER_PRICE_ROW)))
    subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), str(positions),
                    str(OBSERVATIONS), path], check=True)


def with_prolog(source, prolog, path, replace=()):
    """The usual document with a document type declaration and edits."""
    with open(source, encoding="utf-8") as f:
        text = f.read()
    head, _, body = text.partition("\n")
    for old, new in replace:
        body = body.replace(old, new)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(head + "\n" + prolog + "\n" + body)


def hostile(path, megabytes, kind):
    """One header, one row or rows as wide as allowed, filling the document."""
    count = int(megabytes * 1e6 / 16)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<VaRDocument>\n')
        if kind == "reused names":
            f.write("<GetVarParam>")
            f.write("".join("<n%04d>1</n%04d>" % (k % 9000, k % 9000) for k in range(count)))
            f.write("</GetVarParam>\n")
        elif kind == "names":
            f.write("<GetVarParam>")
            names = max(count // 2, 20000)
            f.write("".join("<n%08d>1</n%08d>" % (k, k) for k in range(names)))
            f.write("</GetVarParam>\n")
        elif kind == "wide rows":
            row = "<Position" + "".join(' a%04d="1"' % k for k in range(1000)) + "/>\n"
            f.write("<Portfolio><N>n</N><Positions>\n")
            f.write(row * max(1, int(megabytes * 1e6 / len(row))))
            f.write("</Positions></Portfolio>\n")
        else:
            f.write("<Portfolio><N>n</N><Positions><Position")
            f.write("".join(' a%08d="1"' % k for k in range(count)))
            f.write("/></Positions></Portfolio>\n")
        f.write("</VaRDocument>\n")


# name: (how the document is made from the usual one, what stderr must name)
SHAPES = {
    "usual": (None, None),
    "bare DOCTYPE": (lambda s, p, mb: with_prolog(s, "<!DOCTYPE VaRDocument>", p), None),
    "internal entity declared": (lambda s, p, mb: with_prolog(
        s, '<!DOCTYPE VaRDocument [<!ENTITY book "Generated book">]>', p), None),
    "entity referenced": (lambda s, p, mb: with_prolog(
        s, '<!DOCTYPE VaRDocument [<!ENTITY book "Generated book"><!ENTITY usd "USD">]>', p,
        [(">Generated book<", ">&book;<"), (">USD<", ">&usd;<")]), None),
    "defaulted attribute": (lambda s, p, mb: with_prolog(
        s, '<!DOCTYPE VaRDocument [<!ATTLIST Price Source CDATA "feed">]>', p), None),
    "attributes on one row": (lambda s, p, mb: hostile(p, mb, "attributes"),
                              "more than 1000 attributes"),
    "rows of 1000 attributes": (lambda s, p, mb: hostile(p, mb, "wide rows"), ""),
    "distinct names in one header": (lambda s, p, mb: hostile(p, mb, "names"),
                                     "more than 10000 distinct names"),
    "9000 names used throughout": (lambda s, p, mb: hostile(p, mb, "reused names"), ""),
}


def measure(command):
    """Wall seconds, peak resident kilobytes, exit status and stderr."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = process.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(process.pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status), err


def corpus_ratios(tool, folder, work, repeat):
    """The worst time and memory ratios of typed to plain corpus documents."""
    os.makedirs(work, exist_ok=True)
    result = os.path.join(work, "VaR.txt")
    worst = {"time": (0.0, ""), "memory": (0.0, "")}
    count = 0
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".xml"):
            continue
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            data = f.read()
        plain, typed = os.path.join(work, "plain-" + name), os.path.join(work, "typed-" + name)
        if b"<!DOCTYPE" in data:
            expanded = subprocess.run(["xmllint", "--noent", "--dropdtd", path],
                                      capture_output=True)
            if expanded.returncode != 0:
                continue  # a broken document: nothing to compare with
            with open(plain, "wb") as f:
                f.write(expanded.stdout)
            typed = path
        else:
            at = data.find(b"?>") + 2 if data.startswith(b"<?xml") else 0
            if data[:2] in (b"\xff\xfe", b"\xfe\xff"):
                continue  # UTF-16: the declaration would need its encoding
            with open(typed, "wb") as f:
                f.write(data[:at] + b"<!DOCTYPE x>" + data[at:])
            plain = path
        figures = []
        for document in (plain, typed):
            runs = [measure([tool, "--quiet", "--output", result, document])
                    for _ in range(repeat)]
            figures.append((min(r[0] for r in runs), max(r[1] for r in runs)))
        count += 1
        for key, k in (("time", 0), ("memory", 1)):
            ratio = figures[1][k] / figures[0][k]
            if ratio > worst[key][0]:
                worst[key] = (ratio, name)
    return count, worst


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the quorvex-var to time")
    parser.add_argument("--work", default="/tmp/quorvex-bench-shapes")
    parser.add_argument("--size", type=float, default=16.0, help="document size in MB")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--shapes", default=",".join(SHAPES))
    parser.add_argument("--corpus", help="also compare a folder's documents with and without "
                        "a document type declaration")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    source = os.path.join(args.work, "usual-%g.xml" % args.size)
    if not os.path.exists(source):
        usual(source, args.size)
    result = os.path.join(args.work, "VaR.txt")

    rows, failures = [], []
    for name in ["usual"] + [s for s in args.shapes.split(",") if s != "usual"]:
        make, says = SHAPES[name]
        document = source
        if make:
            document = os.path.join(args.work, "%s-%g.xml" % (name.replace(" ", "-"), args.size))
            if not os.path.exists(document):
                make(source, document, args.size)
        runs = [measure([args.tool, "--quiet", "--output", result, document])
                for _ in range(args.repeat)]
        seconds = min(r[0] for r in runs)
        peak = max(r[1] for r in runs) / 1024.0
        status, err = runs[-1][2], runs[-1][3]
        if says is None and status != 0:
            failures.append("%s: exit %d: %s" % (name, status, err.strip()))
        elif says and says not in err:
            failures.append("%s: standard error lacks %r: %s" % (name, says, err.strip()))
        rows.append((name, os.path.getsize(document) / 1e6, seconds, peak, status))
        print("%s done" % name, file=sys.stderr)

    print("Date: %s; %s; size %g MB, best of %d."
          % (datetime.date.today().isoformat(), platform.platform(), args.size, args.repeat))
    print()
    print("| shape | document MB | exit | run s | peak MB | time / usual | memory / usual |")
    print("|---|---|---|---|---|---|---|")
    base_time, base_peak = rows[0][2], rows[0][3]
    for name, mb, seconds, peak, status in rows:
        print("| %s | %.1f | %d | %.3f | %.0f | %.2f | %.2f |"
              % (name, mb, status, seconds, peak, seconds / base_time, peak / base_peak))
    if args.corpus:
        count, worst = corpus_ratios(args.tool, args.corpus, os.path.join(args.work, "corpus"),
                                     args.repeat)
        print()
        print("Corpus: %d documents; with a document type, worst time ratio %.2f (%s), "
              "worst memory ratio %.2f (%s)." % (count, worst["time"][0], worst["time"][1],
                                                 worst["memory"][0], worst["memory"][1]))
    for failure in failures:
        print("FAILED " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
