#!/usr/bin/env python3
"""An independent computation of the standard figures and the backtest,
written from their definitions with numpy and scipy, against what
quorvex-var --json gives.

    check_standard.py QUORVEX_VAR corpus DOCUMENT_DIR
    check_standard.py QUORVEX_VAR random

Every document that the tool computes is checked under every model and
option: the parametric model with the sample and the EWMA covariance, the
historical and the Cornish-Fisher model, each without and with a backtest.
The documents are read by the conformance check's own reader; the random
books come from the benchmark's generator at several confidence levels.
Every JSON file is also validated against the schema.

Tolerances:
  1e-9 relative to the figure, plus 1e-12 of the position's scale
       (sqrt(T) |v_i| max_t |r_it|) for figures that cancel to nearly zero;
       the tool's normal quantile is exact to rounding, as scipy's is;
  1e-7 absolute for Kupiec's p-value: QuantLib's chi-square distribution
       function with one degree of freedom is off erfc(sqrt(x / 2)) by up to
       3.1e-8 (at x = 2.5; a log-gamma approximation and the stopping rule
       of its incomplete gamma function).
"""
import io
import json
import math
import os
import re
import subprocess
import sys
import tempfile
from fractions import Fraction

import jsonschema
import numpy as np
from scipy.stats import binom, chi2, norm

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "conformance"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import reference_var  # noqa: E402  the conformance check's reader
import generate  # noqa: E402  the benchmark's documents

EXACT, PVALUE = 1e-9, 1e-7
with open(os.path.join(ROOT, "cli", "quorvex-var-result.schema.json"), encoding="utf-8") as f:
    SCHEMA = jsonschema.Draft202012Validator(json.load(f))
exact_ppf = norm.ppf
ZONE_TESTS = 250


class Book:
    """The inputs of a document, read independently of the tool."""

    def __init__(self, path):
        doc = reference_var.minidom.parse(path)
        self.T, self.percent = reference_var.parameters(doc)
        portfolio, n = reference_var.table(doc, "Portfolio")
        prices, _ = reference_var.table(doc, "VarDataPeriod")
        m = int(reference_var.number(prices[0][0]))
        rows = portfolio[1:n + 1]
        self.values = np.array([reference_var.number(r[3]) * reference_var.number(r[4])
                                for r in rows])
        series = np.array([[reference_var.number(prices[1 + i * m + t][2]) for t in range(m)]
                           for i in range(n)]).reshape(n, m)
        with np.errstate(all="ignore"):
            logs = np.log(series)
        self.returns = logs[:, :-1] - logs[:, 1:]  # newest first
        self.p = self.percent / 100.0

    @property
    def N(self):
        return self.returns.shape[1]


def tail_count(N, percent):
    """k = max(1, ceil(N (1 - p))) in exact arithmetic on the level's decimal text."""
    product = N * (100 - Fraction(repr(percent))) / 100
    return max(1, math.ceil(product))


def pnl(values, returns):
    x = np.zeros(returns.shape[1])
    for v, r in zip(values, returns):
        x = x + v * r
    return x


def parametric(book, lam=None, ppf=exact_ppf):
    R, v, T = book.returns, book.values, book.T
    N = book.N
    if lam is None:
        S = np.atleast_2d(np.cov(R, ddof=1))
    else:
        a = (1 - lam) * lam ** np.arange(N) / (1 - lam ** N)
        S = (R * a) @ R.T
    z = ppf(book.p)
    tail = norm.pdf(z) / (1 - book.p)
    Sv = S @ v
    sigma = math.sqrt(v @ Sv)
    var = math.sqrt(T) * z * sigma
    positions = []
    for i in range(len(v)):
        without = v.copy()
        without[i] = 0.0
        marginal = math.sqrt(T) * z * Sv[i] / sigma if sigma > 0 else math.nan
        positions.append({
            "volatility": math.sqrt(S[i, i]),
            "standaloneVaR": math.sqrt(T) * z * abs(v[i]) * math.sqrt(S[i, i]),
            "marginalVaR": marginal,
            "componentVaR": v[i] * marginal,
            "componentES": v[i] * math.sqrt(T) * Sv[i] / sigma * tail if sigma > 0 else math.nan,
            "incrementalVaR": var - math.sqrt(T) * z * math.sqrt(max(without @ S @ without, 0)),
        })
    return finish({"var": var, "expectedShortfall": math.sqrt(T) * sigma * tail,
                   "pnlVolatility": sigma}, positions, True)


def finish(figures, positions, standalone):
    for p in positions:
        p["componentShare"] = p["componentVaR"] / figures["var"] if figures["var"] != 0 else None
    if standalone:
        figures["undiversifiedVaR"] = sum(p["standaloneVaR"] for p in positions)
        figures["diversificationBenefit"] = figures["undiversifiedVaR"] - figures["var"]
    figures["positions"] = positions
    return figures


def kth_largest(values, k):
    return sorted(values, reverse=True)[k - 1]


def historical(book, ppf=exact_ppf):
    R, v, T = book.returns, book.values, book.T
    N, root = book.N, math.sqrt(book.T)
    L = -pnl(v, R)
    k = tail_count(N, book.percent)
    order = sorted(range(N), key=lambda t: (-L[t], t))
    tail, star = order[:k], order[k - 1]
    positions = []
    for i in range(len(v)):
        own = -v[i] * R[i]
        rest = -pnl(np.delete(v, i), np.delete(R, i, axis=0)) if len(v) > 1 else np.zeros(N)
        component = root * own[star]
        positions.append({
            "volatility": float(np.std(R[i], ddof=1)),
            "standaloneVaR": root * kth_largest(own, k),
            "marginalVaR": component / v[i] if v[i] != 0 else None,
            "componentVaR": component,
            "componentES": root * float(np.mean(own[tail])),
            "incrementalVaR": root * L[star] - root * kth_largest(rest, k),
        })
    return finish({"var": root * L[star], "expectedShortfall": root * float(np.mean(L[tail])),
                   "pnlVolatility": float(np.std(L, ddof=1))}, positions, True)


def hermite(n, u):
    """the probabilists' Hermite polynomial He_n(u)"""
    previous, current = 1.0, u
    if n == 0:
        return previous
    for j in range(1, n):
        previous, current = current, u * current - j * previous
    return current


def edgeworth_tail(g, s, k):
    """The integral of u f(u) up to g for the Edgeworth density
    f = phi (1 + s He3 / 6 + k He4 / 24 + s^2 He6 / 72), from u He_n =
    He_(n+1) + n He_(n-1) and the integral of phi He_m up to g being
    -phi(g) He_(m-1)(g); works on complex values too."""
    phi = np.exp(-g * g / 2) / math.sqrt(2 * math.pi)
    return -phi * (1 + s / 6 * (hermite(3, g) + 3 * hermite(1, g))
                   + k / 24 * (hermite(4, g) + 4 * hermite(2, g))
                   + s * s / 72 * (hermite(6, g) + 6 * hermite(4, g)))


def cornish_fisher_figures(values, returns, T, p, ppf):
    """The VaR and the modified ES as functions of the values; works on complex values too."""
    x = values @ returns
    y = x - x.mean()
    N = len(y)
    m2, m3, m4 = (np.mean(y ** j) for j in (2, 3, 4))
    s, k = m3 / m2 ** 1.5, m4 / m2 ** 2 - 3
    q = ppf(1 - p)
    qcf = q + (q * q - 1) * s / 6 + (q ** 3 - 3 * q) * k / 24 - (2 * q ** 3 - 5 * q) * s * s / 36
    sigma = np.sqrt(m2 * N / (N - 1))
    expectation = edgeworth_tail(qcf, s, k) / (1 - p)
    return -math.sqrt(T) * qcf * sigma, -math.sqrt(T) * expectation * sigma


def check_edgeworth_tail():
    """the closed form of the tail integral against numerical quadrature"""
    from scipy.integrate import quad
    for g, s, k in ((-2.3, 0.0, 0.0), (-2.0, -0.6, 1.5), (-3.1, 0.4, 4.0), (-1.2, 1.1, -0.5)):
        density = lambda u: u * norm.pdf(u) * (1 + s / 6 * hermite(3, u) + k / 24 * hermite(4, u)  # noqa: E731
                                               + s * s / 72 * hermite(6, u))
        numeric = quad(density, -np.inf, g, epsabs=1e-14, epsrel=1e-13)[0]
        assert abs(edgeworth_tail(g, s, k) - numeric) <= 1e-11, (g, s, k)


def cornish_fisher(book, ppf=exact_ppf):
    R, v = book.returns, book.values
    var, es = (float(np.real(f))
               for f in cornish_fisher_figures(v.astype(complex), R, book.T, book.p, ppf))
    positions = []
    for i in range(len(v)):
        # the exact derivatives by a complex step, independent of the formulas' algebra
        h = 1e-20 * max(abs(v[i]), 1.0)
        bumped = v.astype(complex)
        bumped[i] += 1j * h
        by_var, by_es = (float(np.imag(f)) / h
                         for f in cornish_fisher_figures(bumped, R, book.T, book.p, ppf))
        positions.append({"volatility": float(np.std(R[i], ddof=1)), "marginalVaR": by_var,
                          "componentVaR": v[i] * by_var, "standaloneVaR": None,
                          "componentES": v[i] * by_es, "incrementalVaR": None})
    figures = finish({"var": var, "expectedShortfall": es,
                      "pnlVolatility": float(np.std(pnl(v, R), ddof=1))}, positions, False)
    figures["undiversifiedVaR"] = figures["diversificationBenefit"] = None
    return figures


def window_var(model, lam, window, p, percent):
    """The one-interval VaR of a window of P&L values (oldest first)."""
    W = len(window)
    if model == "historical":
        return kth_largest(-window, tail_count(W, percent))
    if lam is not None:
        a = (1 - lam) * lam ** np.arange(W) / (1 - lam ** W)  # newest first
        return norm.ppf(p) * math.sqrt(a @ (window[::-1] ** 2))
    sigma = float(np.std(window, ddof=1))
    if model == "parametric":
        return norm.ppf(p) * sigma
    y = window - window.mean()
    m2, m3, m4 = (np.mean(y ** j) for j in (2, 3, 4))
    with np.errstate(all="ignore"):
        s, k = m3 / m2 ** 1.5, m4 / m2 ** 2 - 3
    q = norm.ppf(1 - p)
    qcf = q + (q * q - 1) * s / 6 + (q ** 3 - 3 * q) * k / 24 - (2 * q ** 3 - 5 * q) * s * s / 36
    return -qcf * sigma


def backtest(book, model, lam, W):
    x = pnl(book.values, book.returns)[::-1]  # oldest first
    n = len(x) - W
    exceptions = 0
    for j in range(n):
        if -x[j + W] > window_var(model, lam, x[j:j + W], book.p, book.percent):
            exceptions += 1
    f = float((100 - Fraction(repr(book.percent))) / 100)
    xlny = lambda a, b: 0.0 if a == 0 else a * math.log(b)  # noqa: E731
    lr = (-2 * (xlny(n - exceptions, book.p) + xlny(exceptions, f))
          + 2 * (xlny(n - exceptions, 1 - exceptions / n) + xlny(exceptions, exceptions / n)))
    F = binom.cdf(exceptions, n, f)
    return {"window": W, "tests": n, "exceptions": exceptions, "expectedExceptions": n * f,
            "kupiecPValue": float(chi2.sf(max(lr, 0.0), 1)),
            "zone": None if n < ZONE_TESTS else "green" if exceptions == 0 or F < 0.95
            else "yellow" if F < 0.9999 else "red"}


class Checker:
    def __init__(self):
        self.failures = []
        self.checked = 0

    def near(self, where, got, expected, rtol, scale, allowance=0.0):
        self.checked += 1
        if expected is None or (isinstance(expected, float) and not math.isfinite(expected)):
            if got is not None:
                self.failures.append("%s: %r, expected null" % (where, got))
            return
        if got is None:
            self.failures.append("%s: null, expected %r" % (where, expected))
            return
        if abs(got - expected) > rtol * (abs(expected) + 1e-3 * scale) + allowance:
            self.failures.append("%s: %r, expected %r (difference %.3g)"
                                 % (where, got, expected, got - expected))

    def same(self, where, got, expected):
        self.checked += 1
        if got != expected:
            self.failures.append("%s: %r, expected %r" % (where, got, expected))


def compare(check, where, got, expected, book, model):
    root = math.sqrt(abs(book.T))
    with np.errstate(all="ignore"):
        spread = np.nanmax(np.abs(book.returns), axis=1) if book.N else np.zeros(len(book.values))
    scales = root * np.abs(book.values) * spread
    total = float(np.sum(scales))
    for key in ("var", "expectedShortfall", "pnlVolatility", "undiversifiedVaR",
                "diversificationBenefit"):
        check.near("%s %s" % (where, key), got[key], expected[key], EXACT, total)
    check.same(where + " positions", len(got["positions"]), len(expected["positions"]))
    for i, (g, e) in enumerate(zip(got["positions"], expected["positions"])):
        check.near("%s position %d value" % (where, i), g["value"], book.values[i], EXACT, 0)
        for key, value in e.items():
            check.near("%s position %d %s" % (where, i, key), g[key], value, EXACT,
                       1.0 if key == "componentShare" else scales[i])
    # the Euler sums and the shortfall above the VaR
    if got["var"] is not None:
        total_component = sum(p["componentVaR"] for p in got["positions"])
        check.near(where + " sum of components", total_component, got["var"], 1e-12, total)
        if model == "parametric" and book.p >= 0.9:
            check.same(where + " ES >= VaR", got["expectedShortfall"] >= got["var"], True)


MODELS = [([], "parametric", None), (["--ewma", "0.94"], "parametric", 0.94),
          (["--model", "historical"], "historical", None),
          (["--model", "cornish-fisher"], "cornish-fisher", None)]


def run_tool(tool, document, options, work):
    out = os.path.join(work, "r.json")
    if os.path.exists(out):
        os.remove(out)
    run = subprocess.run([tool, "-q", "--output", os.path.join(work, "VaR.txt"), "--json", out]
                         + options + [document], capture_output=True)
    if run.returncode != 0:
        return run.returncode, run.stderr.decode(errors="replace")
    with open(out, encoding="utf-8") as f:
        figures = json.load(f)
    problems = ["%s: %s" % ("/".join(map(str, e.path)), e.message)
                for e in SCHEMA.iter_errors(figures)]
    if problems:
        return 3, "the JSON does not match its schema: " + "; ".join(problems)
    return 0, figures


def check_document(tool, document, check, work):
    status, plain = run_tool(tool, document, [], work)
    if status != 0:
        return False
    book = Book(document)
    result = open(os.path.join(work, "VaR.txt"), "rb").read()
    for options, model, lam in MODELS:
        where = "%s %s" % (os.path.basename(document), " ".join(options) or "(default)")
        status, got = run_tool(tool, document, options, work)
        if status != 0:
            check.failures.append("%s: status %d: %s" % (where, status, got))
            continue
        check.same(where + " result document", open(os.path.join(work, "VaR.txt"), "rb").read(),
                   result)
        with np.errstate(all="ignore"):
            expected = (historical(book) if model == "historical" else
                        cornish_fisher(book) if model == "cornish-fisher" else
                        parametric(book, lam))
        standard = got["standard"]
        check.same(where + " model", standard["model"], model)
        check.same(where + " lambda", standard["lambda"], lam)
        check.same(where + " observations", standard["observations"], book.N)
        compare(check, where, standard, expected, book, model)
        if book.N < 3:
            continue
        W = max(2, book.N // 2)
        status, tested = run_tool(tool, document, options + ["--backtest", str(W)], work)
        if status != 0:
            check.failures.append("%s --backtest %d: status %d: %s" % (where, W, status, tested))
            continue
        with np.errstate(all="ignore"):
            e = backtest(book, model, lam, W)
        g = tested["backtest"]
        for key in ("window", "tests", "exceptions", "zone"):
            check.same("%s --backtest %d %s" % (where, W, key), g[key], e[key])
        check.near("%s --backtest %d expectedExceptions" % (where, W), g["expectedExceptions"],
                   e["expectedExceptions"], EXACT, 0)
        check.near("%s --backtest %d kupiecPValue" % (where, W), g["kupiecPValue"],
                   e["kupiecPValue"], 0, 0, PVALUE)
    return True


def random_documents(work):
    """Generated books at several sizes, levels and holding periods."""
    cases = [(3, 40, 99, 10), (8, 120, 97.5, 1), (15, 250, 95, 5), (5, 60, 90, 1),
             (1, 30, 99, 1), (20, 300, 99.5, 10), (4, 80, 50, 1), (6, 101, 99.9, 2)]
    for number, (positions, observations, level, period) in enumerate(cases):
        text = io.StringIO()
        generate.write_document(text, positions, observations + 1, 1000 + number)
        body = re.sub(r"<VaRConfidenceLevel>[^<]*<", "<VaRConfidenceLevel>%s<" % level,
                      text.getvalue())
        body = re.sub(r"<VaRHoldingPeriod>[^<]*<", "<VaRHoldingPeriod>%s<" % period, body)
        path = os.path.join(work, "random-%d.xml" % number)
        with open(path, "w", encoding="utf-8") as f:
            f.write(body)
        yield path


def main():
    tool, mode = sys.argv[1], sys.argv[2]
    check_edgeworth_tail()
    check = Checker()
    with tempfile.TemporaryDirectory() as work:
        if mode == "corpus":
            folder = sys.argv[3]
            documents = sorted(os.path.join(folder, f) for f in os.listdir(folder)
                               if f.endswith(".xml"))
        else:
            documents = list(random_documents(work))
        computed = [d for d in documents if check_document(tool, d, check, work)]
    for failure in check.failures[:50]:
        print(failure)
    print("%d of %d documents computed and checked, %d figures, %d failures"
          % (len(computed), len(documents), check.checked, len(check.failures)))
    if mode == "random" and len(computed) != len(documents):
        print("a random book failed to compute")
        return 1
    return 1 if check.failures or not computed else 0


if __name__ == "__main__":
    sys.exit(main())
