#!/usr/bin/env python3
"""CSV input against XML on the conformance corpus.

    csv-corpus.py TOOL CORPUS_DIR REFERENCE_DIR

Writes each computing document of the corpus (those with a .VaR.txt) as
prices.csv and positions.csv, reading its tables as the section walk does
(tests/conformance/reference_var.py), then requires the tool to give the
same result document for the CSV files as for the document, and the same
again for the document that convert writes from them.
"""
import csv
import datetime
import math
import os
import subprocess
import sys
import tempfile
import xml.dom.minidom as minidom

tool, corpus, reference_dir = sys.argv[1:4]
sys.path.insert(0, reference_dir)
from reference_var import children, number, parameters, table, text  # noqa: E402


def reporting_currency(doc):
    for section in doc.getElementsByTagName("GetVarParam"):
        for h in children(section):
            if h.nodeType == h.ELEMENT_NODE and h.nodeName == "ReportingCurrency":
                return text(h)
    return ""


def book(path):
    """the document's portfolio as CSV rows, or the reason it has none"""
    doc = minidom.parse(path)
    holding, confidence = parameters(doc)
    portfolio, n = table(doc, "Portfolio")
    prices, _ = table(doc, "VarDataPeriod")
    m = int(number(prices[0][0]))
    rows = portfolio[1:n + 1]
    names = [row[2] for row in rows]
    series = [[number(prices[1 + i * m + t][2]) for t in range(m)] for i in range(n)]
    by_name = {}
    for name, s in zip(names, series):
        if by_name.setdefault(name, s) != s:
            return None, "product %r has two price histories" % name
    figures = [number(row[3]) for row in rows] + [number(row[4]) for row in rows]
    if not all(math.isfinite(x) for x in figures) or not all(p > 0 for s in series for p in s):
        return None, "a number that is not one, or a price that is not positive"
    if m < 3:
        return None, "fewer than 3 prices"
    # dates newest first, as the document lists its prices, written oldest first
    newest = datetime.date(2026, 12, 18)
    dates = [(newest - datetime.timedelta(days=t)).isoformat() for t in range(m)]
    price_rows = [["Date"] + list(by_name)]
    for t in reversed(range(m)):
        price_rows.append([dates[t]] + [repr(s[t]) for s in by_name.values()])
    position_rows = [["currency", "price", "product", "quantity"]]
    for row in rows:
        position_rows.append([row[5], repr(number(row[3])), row[2], repr(number(row[4]))])
    options = ["--confidence", repr(confidence), "--horizon", repr(holding)]
    currency = reporting_currency(doc)
    if currency:
        options += ["--currency", currency]
    return (price_rows, position_rows, options), None


def run(args):
    return subprocess.run([tool] + args, capture_output=True)


def write_csv(path, rows):
    with open(path, "w", newline="", encoding="utf-8") as f:
        csv.writer(f).writerows(rows)


def main():
    compared, failures = 0, []
    documents = sorted(f for f in os.listdir(corpus) if f.endswith(".xml")
                       and os.path.exists(os.path.join(corpus, f[:-4] + ".VaR.txt")))
    with tempfile.TemporaryDirectory() as work:
        for name in documents:
            found, skipped = book(os.path.join(corpus, name))
            if skipped:
                print("skipped %s: %s" % (name, skipped))
                continue
            price_rows, position_rows, options = found
            prices, positions = os.path.join(work, "prices.csv"), os.path.join(work, "positions.csv")
            write_csv(prices, price_rows)
            write_csv(positions, position_rows)
            out = {k: os.path.join(work, k + ".txt") for k in ("xml", "csv", "converted")}
            doc = os.path.join(work, "converted.xml")
            csv_args = ["--prices", prices, "--positions", positions] + options
            runs = [run(["-o", out["xml"], os.path.join(corpus, name)]),
                    run(csv_args + ["-o", out["csv"]]),
                    run(["convert"] + csv_args + ["-o", doc])]
            if runs[2].returncode == 0:
                runs.append(run(["-o", out["converted"], doc]))
            bad = [r for r in runs if r.returncode != 0]
            if bad:
                failures.append("%s: %s" % (name, bad[0].stderr.decode(errors="replace")))
                continue
            results = {k: open(v, "rb").read() for k, v in out.items()}
            if results["csv"] != results["xml"] or results["converted"] != results["xml"]:
                failures.append("%s: results differ\n-- xml\n%s\n-- csv\n%s\n-- converted\n%s"
                                % (name, results["xml"].decode(), results["csv"].decode(),
                                   results["converted"].decode()))
                continue
            compared += 1
            print("same result: %s" % name)
    for f in failures:
        print("FAILED " + f)
    print("%d documents compared, %d failed" % (compared, len(failures)))
    # the corpus has more than a dozen computing documents that CSV can hold
    return 1 if failures or compared < 10 else 0


sys.exit(main())
