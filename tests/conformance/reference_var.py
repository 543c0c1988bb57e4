#!/usr/bin/env python3
"""An independent computation of the result document of a run, written
from the rules of the calculator rather than from its code: a second
opinion for the golden files.

    reference_var.py DOCUMENT        # prints the result document

Tables are read as the section walk reads them (child nodes without
white-space-only texts, the last header node holds the rows, cells are
attribute values in document order); statistics use the two-pass
formulas and the inverse normal of the standard library.
"""
import math
import re
import statistics
import sys
import xml.dom.minidom as minidom


def children(node):
    return [c for c in node.childNodes
            if not (c.nodeType == c.TEXT_NODE and c.data.strip(" \t\r\n") == "")]


def table(doc, tag):
    rows, count = None, None
    for section in doc.getElementsByTagName(tag):
        headers = children(section)
        rows = rows or [[]]
        rows[0] += [h.nodeName for h in headers]
        if not headers:
            return rows, 0
        data = children(headers[-1])
        count = len(data)
        for l, row in enumerate(data):
            while len(rows) < l + 2:
                rows.append([])
            if row.nodeType != row.ELEMENT_NODE:
                return rows, count
            rows[l + 1] += [row.attributes.item(i).value for i in range(row.attributes.length)]
        first = headers[0]
        rows[0][0] = text(first)
    return rows or [], count or 0


def text(node):
    return "".join(t.data for t in node.childNodes if t.nodeType in (t.TEXT_NODE, t.CDATA_SECTION_NODE)).strip()


NUMBER = re.compile(r"\s*([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)")


def number(s):
    m = NUMBER.match(s)
    return float(m.group(1)) if m else float("nan")


def parameters(doc):
    p = {}
    for section in doc.getElementsByTagName("GetVarParam"):
        for h in children(section):
            name = h.nodeName if h.nodeType == h.ELEMENT_NODE else "#"
            if name in ("VaRHoldingPeriod", "VaRConfidenceLevel"):
                p[name] = number(text(h))
    return p["VaRHoldingPeriod"], p["VaRConfidenceLevel"]


def rnd(value, unknown):
    if value == 0.0:
        unknown.append(1)
        return 0.0
    sign = abs(value) / value
    scaled = abs(value * 10.0 ** 2)
    fraction = scaled - math.trunc(scaled)
    scaled = math.ceil(scaled) if fraction >= 0.5 else math.floor(scaled)
    return 10.0 ** -2 * scaled * sign


def g(x):
    return "%g" % x


def result(path):
    doc = minidom.parse(path)
    T, cl = parameters(doc)
    p = cl / 100.0
    portfolio, n = table(doc, "Portfolio")
    prices_table, _ = table(doc, "VarDataPeriod")
    m = int(number(prices_table[0][0]))
    names = [row[2] for row in portfolio[1:n + 1]]
    values = [number(row[3]) * number(row[4]) for row in portfolio[1:n + 1]]
    series = [[number(prices_table[1 + i * m + t][2]) for t in range(m)] for i in range(n)]
    returns = [[math.log(s[t]) - math.log(s[t + 1]) for t in range(m - 1)] for s in series]
    N = m - 1
    means = [sum(r) / N for r in returns]
    cov = [[sum((returns[i][t] - means[i]) * (returns[j][t] - means[j]) for t in range(N)) / (N - 1)
            for j in range(n)] for i in range(n)]
    sds = [math.sqrt(cov[i][i]) for i in range(n)]
    V = sum(values)
    w = [v / V for v in values]
    mean = sum(wi * mi for wi, mi in zip(w, means))
    undiv = sum(wi * si for wi, si in zip(w, sds))
    z = statistics.NormalDist().inv_cdf(p)

    def var(b):
        s = sum(b[i] * b[j] * cov[i][j] for i in range(n) for j in range(n))
        return math.sqrt(T) * math.sqrt(max(s, 0.0)) * z

    pvar = var(w)
    es = math.exp(-z * z / 2) * undiv / (math.sqrt(6.28318) * (1 - p))
    marginal, incremental = [], []
    for i in range(n):
        b = list(w)
        b[i] = 1.01 * w[i]
        marginal.append((pvar - var(b)) / 0.01)
        b[i] = 0.0
        incremental.append(pvar - var(b))
    u = []
    lines = ["<Head>"]
    for tag, x in [("PortfolioValue", rnd(V, u)), ("VaR", rnd(pvar * V, u)),
                   ("VaRPercent", rnd(pvar * 100, u)), ("ExpectedLoss", rnd(mean * V, u)),
                   ("ExpectedLossPercent", rnd(mean * 100, u)),
                   ("UndiversifiedVaR", rnd((mean - undiv) * V, u)),
                   ("DiversificationBenefit", abs(mean - undiv) * 100),
                   ("ExpectedShortfall", rnd(es * V, u)), ("ExpectedShortfallPercent", rnd(es * 100, u))]:
        lines.append("<%s>%s</%s>" % (tag, g(abs(x)), tag))
    lines.append("<VaRAnalysis>")
    for i in range(n):
        figures = [rnd(w[i] * V, u), rnd(marginal[i] * V, u), rnd(marginal[i] * 100, u),
                   rnd(marginal[i] * w[i] * V, u), rnd(marginal[i] * w[i] * 100, u),
                   rnd(incremental[i] * V, u), rnd(incremental[i] * 100, u)]
        labels = ["CurrentValue", "MarginalVaR", "MarginalVaRPercent", "ComponentVaR",
                  "ComponentVaRPercent", "IncrementalVaR", "IncrementalVaRPercent"]
        cells = "".join(' %s ="%s"' % (l, g(f if k == 0 else abs(f)))
                        for k, (l, f) in enumerate(zip(labels, figures)))
        lines.append('<Row ProductName ="%s"%s> </Row>' % (names[i], cells))
    lines.append("</VaRAnalysis>")
    return "\n".join(lines) + "\n</Head>"


if __name__ == "__main__":
    sys.stdout.buffer.write(result(sys.argv[1]).encode("utf-8"))
