#!/usr/bin/env python3
"""An independent computation of the standard figures and the backtest,
written from their definitions with numpy and scipy, against what
quorvex-var --json gives.

    check_standard.py QUORVEX_VAR corpus DOCUMENT_DIR
    check_standard.py QUORVEX_VAR random

Every document that the tool computes is checked under every model and
option: the parametric model with the sample, the EWMA and the shrinkage
covariance, the historical and the Cornish-Fisher model, with the mean,
arithmetic returns, the interpolated quantile and the fractional tail,
each without and with a backtest (and a test period where the history is
long enough for the zone), and every model at once against each run.
The documents are read by the conformance check's own reader; the random
books come from the benchmark's generator at several confidence levels.
Every JSON file is also validated against the schema. The random books,
whose positions are in seven currencies, are also checked with --fx-prices:
each foreign position's value at its currency's newest rate, and its returns
the sum of the price's and the rate's log returns.

Tolerances:
  1e-9 relative to the figure, plus 1e-12 of the position's scale
       (sqrt(T) |v_i| max_t |r_it|) for figures that cancel to nearly zero;
       the tool's normal quantile is exact to rounding, as scipy's is;
  1e-7 absolute for Kupiec's p-value: QuantLib's chi-square distribution
       function with one degree of freedom is off erfc(sqrt(x / 2)) by up to
       3.1e-8 (at x = 2.5; a log-gamma approximation and the stopping rule
       of its incomplete gamma function).
"""
import copy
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
        with np.errstate(all="ignore"):
            self.arithmetic = series[:, :-1] / series[:, 1:] - 1.0
        self.p = self.percent / 100.0
        self.currencies = [r[5] for r in rows]
        self.dates = [prices[1 + t][1] for t in range(m)] if n else []

    def under(self, conventions):
        """the book with the returns the conventions ask for"""
        if not conventions.get("arithmetic"):
            return self
        other = copy.copy(self)
        other.returns = self.arithmetic
        return other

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


def ledoit_wolf(R):
    """Ledoit and Wolf's shrinkage towards m I, from the n x n matrices, and its intensity."""
    n, N = R.shape
    X = (R - R.mean(axis=1, keepdims=True)).T  # N x n
    S = X.T @ X / N
    m = np.trace(S) / n
    d2 = np.sum((S - m * np.eye(n)) ** 2) / n
    b2 = sum(np.sum((np.outer(x, x) - S) ** 2) for x in X) / n / N ** 2
    b2 = min(b2, d2)
    delta = 0.0 if b2 == 0 else b2 / d2
    return delta * m * np.eye(n) + (1 - delta) * S, delta


def parametric(book, lam=None, conventions=None):
    conventions = conventions or {}
    R, v, T = book.returns, book.values, book.T
    N = book.N
    intensity = None
    if conventions.get("shrinkage"):
        S, intensity = ledoit_wolf(R)
    elif lam is None:
        S = np.atleast_2d(np.cov(R, ddof=1))
    else:
        a = (1 - lam) * lam ** np.arange(N) / (1 - lam ** N)
        S = (R * a) @ R.T
    mu = R.mean(axis=1) if conventions.get("mean") else np.zeros(len(v))
    drift = T * (v @ mu)
    z = exact_ppf(book.p)
    tail = norm.pdf(z) / (1 - book.p)
    Sv = S @ v
    sigma = math.sqrt(v @ Sv)
    var = -drift + math.sqrt(T) * z * sigma
    positions = []
    for i in range(len(v)):
        without = v.copy()
        without[i] = 0.0
        own = T * v[i] * mu[i]
        marginal = -T * mu[i] + math.sqrt(T) * z * Sv[i] / sigma if sigma > 0 else math.nan
        positions.append({
            "volatility": math.sqrt(S[i, i]),
            "standaloneVaR": -own + math.sqrt(T) * z * abs(v[i]) * math.sqrt(S[i, i]),
            "marginalVaR": marginal,
            "componentVaR": v[i] * marginal,
            "componentES": (-own + v[i] * math.sqrt(T) * Sv[i] / sigma * tail
                            if sigma > 0 else math.nan),
            "incrementalVaR": var - (-(drift - own) + math.sqrt(T) * z *
                                     math.sqrt(max(without @ S @ without, 0))),
        })
    figures = finish({"var": var, "expectedShortfall": -drift + math.sqrt(T) * sigma * tail,
                      "pnlVolatility": sigma}, positions, True)
    figures["shrinkageIntensity"] = intensity
    return figures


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


def var_weights(N, percent, interpolated):
    """The VaR as {descending rank: weight}: the k-th largest loss, or R's type 7
    quantile at p between the ascending order statistics floor(h) and floor(h) + 1"""
    if not interpolated:
        return {tail_count(N, percent): 1.0}
    h = (N - 1) * (percent / 100.0) + 1
    low = math.floor(h)
    weights = {N - low + 1: 1.0 - (h - low)}
    if h > low:
        weights[N - low] = h - low
    return weights


def es_weights(N, percent, fractional):
    """The ES as {descending rank: weight}: the mean of the k largest losses, or
    Acerbi-Tasche's tail of a = N (1 - p) losses, the last one in part"""
    if not fractional:
        k = tail_count(N, percent)
        return {rank: 1.0 / k for rank in range(1, k + 1)}
    a = N * (100 - Fraction(repr(percent))) / 100
    whole = math.floor(a)
    weights = {rank: float(1 / a) for rank in range(1, whole + 1)}
    if a > whole:
        weights[whole + 1] = float((a - whole) / a)
    return weights


def ranked_value(values, weights):
    ordered = sorted(values, reverse=True)
    return sum(w * ordered[rank - 1] for rank, w in weights.items())


def historical(book, conventions=None):
    conventions = conventions or {}
    R, v, T = book.returns, book.values, book.T
    N, root = book.N, math.sqrt(book.T)
    L = -pnl(v, R)
    vw = var_weights(N, book.percent, conventions.get("interpolated"))
    ew = es_weights(N, book.percent, conventions.get("fractional"))
    order = sorted(range(N), key=lambda t: (-L[t], t))  # equal losses: the earlier row first
    at = lambda x, weights: sum(w * x[order[rank - 1]] for rank, w in weights.items())  # noqa
    positions = []
    for i in range(len(v)):
        own = -v[i] * R[i]
        rest = -pnl(np.delete(v, i), np.delete(R, i, axis=0)) if len(v) > 1 else np.zeros(N)
        component = root * at(own, vw)
        positions.append({
            "volatility": float(np.std(R[i], ddof=1)),
            "standaloneVaR": root * ranked_value(own, vw),
            "marginalVaR": component / v[i] if v[i] != 0 else None,
            "componentVaR": component,
            "componentES": root * at(own, ew),
            "incrementalVaR": root * at(L, vw) - root * ranked_value(rest, vw),
        })
    return finish({"var": root * at(L, vw), "expectedShortfall": root * at(L, ew),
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


def cornish_fisher_figures(values, returns, T, p, ppf, mean=False):
    """The VaR and the modified ES as functions of the values; works on complex values too."""
    x = values @ returns
    drift = T * x.mean() if mean else 0.0
    y = x - x.mean()
    N = len(y)
    m2, m3, m4 = (np.mean(y ** j) for j in (2, 3, 4))
    s, k = m3 / m2 ** 1.5, m4 / m2 ** 2 - 3
    q = ppf(1 - p)
    qcf = q + (q * q - 1) * s / 6 + (q ** 3 - 3 * q) * k / 24 - (2 * q ** 3 - 5 * q) * s * s / 36
    sigma = np.sqrt(m2 * N / (N - 1))
    expectation = edgeworth_tail(qcf, s, k) / (1 - p)
    return (-drift - math.sqrt(T) * qcf * sigma,
            -drift - math.sqrt(T) * expectation * sigma)


def check_edgeworth_tail():
    """the closed form of the tail integral against numerical quadrature"""
    from scipy.integrate import quad
    for g, s, k in ((-2.3, 0.0, 0.0), (-2.0, -0.6, 1.5), (-3.1, 0.4, 4.0), (-1.2, 1.1, -0.5)):
        density = lambda u: u * norm.pdf(u) * (1 + s / 6 * hermite(3, u) + k / 24 * hermite(4, u)  # noqa: E731
                                               + s * s / 72 * hermite(6, u))
        numeric = quad(density, -np.inf, g, epsabs=1e-14, epsrel=1e-13)[0]
        assert abs(edgeworth_tail(g, s, k) - numeric) <= 1e-11, (g, s, k)


def cornish_fisher(book, conventions=None, ppf=exact_ppf):
    mean = bool((conventions or {}).get("mean"))
    R, v = book.returns, book.values
    var, es = (float(np.real(f))
               for f in cornish_fisher_figures(v.astype(complex), R, book.T, book.p, ppf, mean))
    positions = []
    for i in range(len(v)):
        # the exact derivatives by a complex step, independent of the formulas' algebra
        h = 1e-20 * max(abs(v[i]), 1.0)
        bumped = v.astype(complex)
        bumped[i] += 1j * h
        by_var, by_es = (float(np.imag(f)) / h
                         for f in cornish_fisher_figures(bumped, R, book.T, book.p, ppf, mean))
        positions.append({"volatility": float(np.std(R[i], ddof=1)), "marginalVaR": by_var,
                          "componentVaR": v[i] * by_var, "standaloneVaR": None,
                          "componentES": v[i] * by_es, "incrementalVaR": None})
    figures = finish({"var": var, "expectedShortfall": es,
                      "pnlVolatility": float(np.std(pnl(v, R), ddof=1))}, positions, False)
    figures["undiversifiedVaR"] = figures["diversificationBenefit"] = None
    return figures


def window_var(model, lam, window, p, percent, conventions):
    """The one-interval VaR of a window of P&L values (oldest first)."""
    drift = window.mean() if conventions.get("mean") else 0.0
    return _window_var(model, lam, window, p, percent, conventions) - drift


def _window_var(model, lam, window, p, percent, conventions):
    W = len(window)
    if model == "historical":
        if conventions.get("interpolated"):
            return float(np.quantile(-window, p, method="linear"))  # type 7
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


def christoffersen_independence(hits):
    """LR_ind from the transition counts n_ab of the exception indicators, 0 ln 0 = 0"""
    counts = {(a, b): 0 for a in (0, 1) for b in (0, 1)}
    for before, after in zip(hits, hits[1:]):
        counts[(before, after)] += 1
    xlny = lambda a, b: 0.0 if a == 0 else a * math.log(b)  # noqa: E731
    n00, n01, n10, n11 = counts[(0, 0)], counts[(0, 1)], counts[(1, 0)], counts[(1, 1)]
    total = n00 + n01 + n10 + n11
    if total == 0:
        return 0.0
    pi = (n01 + n11) / total
    pi0 = n01 / (n00 + n01) if n00 + n01 else 0.0
    pi1 = n11 / (n10 + n11) if n10 + n11 else 0.0
    restricted = xlny(n00 + n10, 1 - pi) + xlny(n01 + n11, pi)
    markov = xlny(n00, 1 - pi0) + xlny(n01, pi0) + xlny(n10, 1 - pi1) + xlny(n11, pi1)
    return max(-2 * (restricted - markov), 0.0)


def backtest(book, model, lam, W, conventions=None, period=None):
    conventions = conventions or {}
    x = pnl(book.values, book.returns)[::-1]  # oldest first
    if conventions.get("shrinkage"):
        # each window's own Ledoit-Wolf covariance, from its n x n matrices
        R = book.returns[:, ::-1]
        drift = lambda w: w.mean() if conventions.get("mean") else 0.0  # noqa: E731
        var = lambda j: (norm.ppf(book.p) * math.sqrt(  # noqa: E731
            book.values @ ledoit_wolf(R[:, j:j + W])[0] @ book.values) - drift(x[j:j + W]))
    else:
        var = lambda j: window_var(model, lam, x[j:j + W], book.p, book.percent,  # noqa: E731
                                   conventions)
    hits = [1 if -x[j + W] > var(j) else 0 for j in range(len(x) - W)]
    if period is not None:
        hits = hits[-period:]
    n, exceptions = len(hits), sum(hits)
    f = float((100 - Fraction(repr(book.percent))) / 100)
    xlny = lambda a, b: 0.0 if a == 0 else a * math.log(b)  # noqa: E731
    lr = (-2 * (xlny(n - exceptions, book.p) + xlny(exceptions, f))
          + 2 * (xlny(n - exceptions, 1 - exceptions / n) + xlny(exceptions, exceptions / n)))
    lr = max(lr, 0.0)
    independence = christoffersen_independence(hits)
    F = binom.cdf(exceptions, n, f)
    return {"window": W, "testPeriod": period, "tests": n, "exceptions": exceptions,
            "expectedExceptions": n * f, "kupiecPValue": float(chi2.sf(lr, 1)),
            "independence": independence, "independencePValue": float(chi2.sf(independence, 1)),
            "coverage": lr + independence,
            "coveragePValue": float(chi2.sf(lr + independence, 2)),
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


# options, model, EWMA decay, conventions
MODELS = [([], "parametric", None, {}), (["--ewma", "0.94"], "parametric", 0.94, {}),
          (["--model", "historical"], "historical", None, {}),
          (["--model", "cornish-fisher"], "cornish-fisher", None, {}),
          (["--mean"], "parametric", None, {"mean": True}),
          (["--ewma", "0.94", "--mean"], "parametric", 0.94, {"mean": True}),
          (["--returns", "arithmetic"], "parametric", None, {"arithmetic": True}),
          (["--covariance", "shrinkage"], "parametric", None, {"shrinkage": True}),
          (["--model", "historical", "--quantile", "interpolated"], "historical", None,
           {"interpolated": True}),
          (["--model", "historical", "--es-tail", "fractional", "--returns", "arithmetic"],
           "historical", None, {"fractional": True, "arithmetic": True}),
          (["--model", "cornish-fisher", "--mean"], "cornish-fisher", None, {"mean": True})]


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
    singles = {}
    for options, model, lam, conventions in MODELS:
        where = "%s %s" % (os.path.basename(document), " ".join(options) or "(default)")
        status, got = run_tool(tool, document, options, work)
        if status != 0:
            check.failures.append("%s: status %d: %s" % (where, status, got))
            continue
        check.same(where + " result document", open(os.path.join(work, "VaR.txt"), "rb").read(),
                   result)
        under = book.under(conventions)
        with np.errstate(all="ignore"):
            expected = (historical(under, conventions) if model == "historical" else
                        cornish_fisher(under, conventions) if model == "cornish-fisher" else
                        parametric(under, lam, conventions))
        standard = got["standard"]
        if not conventions or conventions == {"mean": False}:
            singles.setdefault("ewma" if lam else model, standard)
        check.same(where + " model", standard["model"], model)
        check.same(where + " lambda", standard["lambda"], lam)
        check.same(where + " returns", standard["returns"],
                   "arithmetic" if conventions.get("arithmetic") else "log")
        check.same(where + " mean", standard["mean"],
                   None if model == "historical" else bool(conventions.get("mean")))
        check.same(where + " observations", standard["observations"], book.N)
        if conventions.get("shrinkage"):
            check.same(where + " covariance", standard["covariance"], "shrinkage")
            check.near(where + " shrinkageIntensity", standard["shrinkageIntensity"],
                       expected["shrinkageIntensity"], EXACT, 1.0)
        compare(check, where, standard, expected, under, model)
        if book.N < 3:
            continue
        runs = [(max(2, book.N // 2), None)]
        if book.N >= 262:  # enough tests for the zone
            runs.append((book.N - 260, 255))
        for W, period in runs:
            extra = ["--backtest", str(W)] + ([] if period is None else
                                              ["--test-period", str(period)])
            at = "%s %s" % (where, " ".join(extra))
            status, tested = run_tool(tool, document, options + extra, work)
            if status != 0:
                check.failures.append("%s: status %d: %s" % (at, status, tested))
                continue
            with np.errstate(all="ignore"):
                e = backtest(under, model, lam, W, conventions, period)
            g = tested["backtest"]
            for key in ("window", "testPeriod", "tests", "exceptions", "zone"):
                check.same("%s %s" % (at, key), g[key], e[key])
            check.same(at + " zoneReason", g["zoneReason"] is None, e["zone"] is not None)
            check.near(at + " expectedExceptions", g["expectedExceptions"],
                       e["expectedExceptions"], EXACT, 0)
            check.near(at + " kupiecPValue", g["kupiecPValue"], e["kupiecPValue"], 0, 0, PVALUE)
            c = g["christoffersen"]
            check.near(at + " independence", c["independence"]["statistic"], e["independence"],
                       EXACT, 1e-9)
            check.near(at + " independence pValue", c["independence"]["pValue"],
                       e["independencePValue"], 0, 0, PVALUE)
            check.near(at + " conditionalCoverage", c["conditionalCoverage"]["statistic"],
                       e["coverage"], EXACT, 1e-9)
            check.near(at + " conditionalCoverage pValue", c["conditionalCoverage"]["pValue"],
                       e["coveragePValue"], 0, 0, PVALUE)
    # every model at once: each equal to its own run
    status, every = run_tool(tool, document, ["--model", "all", "--ewma", "0.94"], work)
    if status != 0:
        check.failures.append("%s --model all: status %d: %s" % (document, status, every))
        return True
    check.same(document + " --model all models", sorted(every["models"]), sorted(singles))
    for name, standard in singles.items():
        check.same("%s --model all %s" % (document, name), every["models"].get(name), standard)
    check.same(document + " --model all standard", every["standard"], singles["parametric"])
    return True


def fx_series(book, work):
    """A CSV of random rates on the book's dates for its currencies other than
    USD, and the book as its standard figures then see it."""
    rng = np.random.default_rng(len(book.values) * 7 + book.N)
    codes = sorted(set(book.currencies) - {"USD"})
    m = len(book.dates)
    # newest first, as the book's dates and returns
    rates = {c: 0.5 + rng.random() * np.exp(np.cumsum(rng.normal(0.0, 0.006, m))) for c in codes}
    path = os.path.join(work, "fx.csv")
    with open(path, "w", encoding="utf-8") as f:
        f.write("Date," + ",".join(codes) + "\n")
        for t, date in enumerate(book.dates):
            f.write(date + "".join(",%r" % float(rates[c][t]) for c in codes) + "\n")
    converted = Book.__new__(Book)
    converted.__dict__.update(book.__dict__)
    converted.values = book.values.copy()
    converted.returns = book.returns.copy()
    for i, code in enumerate(book.currencies):
        if code in rates:
            logs = np.log(rates[code])
            converted.values[i] *= rates[code][0]
            converted.returns[i] += logs[:-1] - logs[1:]
    return path, converted, {c: float(rates[c][0]) for c in codes}


def check_fx(tool, document, check, work):
    """The standard figures of --fx-prices against the converted book."""
    book = Book(document)
    if not book.dates or set(book.currencies) <= {"USD"}:
        return
    path, converted, newest = fx_series(book, work)
    # the models without conventions: the converted book holds log returns only
    for options, model, lam, _ in MODELS[:4]:
        where = "%s --fx-prices %s" % (os.path.basename(document), " ".join(options))
        status, got = run_tool(tool, document, options + ["--fx-prices", path], work)
        if status != 0:
            check.failures.append("%s: status %d: %s" % (where, status, got))
            continue
        fx = got["standard"]["fx"]
        check.same(where + " fx method", (fx["method"], fx["exchangeRateRisk"]),
                   ("series", "measured"))
        check.same(where + " fx currencies", sorted(fx["rates"]), sorted(newest))
        for code, rate in newest.items():
            check.near("%s fx rate %s" % (where, code), fx["rates"][code], rate, EXACT, 0)
        with np.errstate(all="ignore"):
            expected = (historical(converted) if model == "historical" else
                        cornish_fisher(converted) if model == "cornish-fisher" else
                        parametric(converted, lam))
        compare(check, where, got["standard"], expected, converted, model)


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
        if mode == "random":
            for document in computed:
                check_fx(tool, document, check, work)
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
