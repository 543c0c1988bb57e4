#!/usr/bin/python3
"""The same calculation in Python: the benchmark's peer.

    peer_numpy.py DOCUMENT RESULT

Reads the document with the standard library, estimates with numpy.cov,
takes the quantile from scipy.stats.norm, computes the portfolio, marginal,
component and incremental VaR and writes a result document of the same
layout. It prints no trace. compute_through_pnl() gives the same figures
without the n x n covariance, as the tool computes them.
"""

import math
import sys
import xml.etree.ElementTree as ET

import numpy as np
from scipy.stats import norm


def section(root, tag):
    if root.tag == tag:
        return root
    return root.find(".//" + tag)


def rows(sec):
    return list(list(sec)[-1])


def read(document):
    """Names, values, prices (positions x days, newest first), T and p."""
    root = ET.parse(document).getroot()

    settings = {child.tag: (child.text or "").strip() for child in section(root, "GetVarParam")}
    T = float(settings["VaRHoldingPeriod"])
    p = float(settings["VaRConfidenceLevel"]) / 100.0

    positions = rows(section(root, "Portfolio"))
    names = []
    values = np.empty(len(positions))
    for i, row in enumerate(positions):
        cells = list(row.attrib.values())
        names.append(cells[2])
        values[i] = float(cells[3]) * float(cells[4])

    prices_section = section(root, "VarDataPeriod")
    days = int(float(list(prices_section)[0].text))
    closes = np.array([float(list(r.attrib.values())[2]) for r in rows(prices_section)])
    prices = closes[: len(positions) * days].reshape(len(positions), days)
    return names, values, prices, T, p


def compute(values, prices, T, p):
    """The figures of the result document, unrounded, from prices newest first."""
    logs = np.log(prices)
    returns = logs[:, :-1] - logs[:, 1:]

    S = np.cov(returns, ddof=1)
    S = np.atleast_2d(S)
    means = returns.mean(axis=1)
    w = values / values.sum()
    return figures(values, means, np.diag(S), S @ w, T, p)


def compute_through_pnl(values, prices, T, p):
    """The same figures through the portfolio's P&L series, with no n x n
    matrix: the covariance of each position with the portfolio is its centred
    returns against the portfolio's, and the variances are the rows' squares."""
    logs = np.log(prices)
    returns = logs[:, :-1] - logs[:, 1:]

    N = returns.shape[1]
    means = returns.mean(axis=1)
    centred = returns - means[:, None]
    w = values / values.sum()
    portfolio = w @ centred
    diagonal = np.einsum("ij,ij->i", centred, centred) / (N - 1)
    return figures(values, means, diagonal, centred @ portfolio / (N - 1), T, p)


def figures(values, means, diagonal, Sw, T, p):
    """The figures from the moments: each return's variance (the covariance's
    diagonal) and the covariance times the weights."""
    V = values.sum()
    w = values / V
    deviations = np.sqrt(diagonal)
    mean_return = w @ means
    undiversified = w @ deviations
    z = norm.ppf(p)
    k = math.sqrt(T) * z

    variance = max(w @ Sw, 0.0)
    var = k * math.sqrt(variance)
    shortfall = math.exp(-z * z / 2.0) * undiversified / (math.sqrt(6.28318) * (1.0 - p))
    h = 0.01
    bumped = variance + 2.0 * h * w * Sw + (h * w) ** 2 * diagonal
    marginal = (var - k * np.sqrt(np.maximum(bumped, 0.0))) / h
    component = marginal * w
    without = variance - 2.0 * w * Sw + w * w * diagonal
    incremental = var - k * np.sqrt(np.maximum(without, 0.0))
    return dict(V=V, w=w, var=var, mean_return=mean_return, undiversified=undiversified,
                shortfall=shortfall, marginal=marginal, component=component,
                incremental=incremental)


def write(result, names, f):
    V, w, var, mean_return = f["V"], f["w"], f["var"], f["mean_return"]
    undiversified, shortfall = f["undiversified"], f["shortfall"]
    marginal, component, incremental = f["marginal"], f["component"], f["incremental"]

    def r(x):
        return round(float(x), 2)

    lines = ["<Head>",
             "<PortfolioValue>%g</PortfolioValue>" % abs(r(V)),
             "<VaR>%g</VaR>" % abs(r(var * V)),
             "<VaRPercent>%g</VaRPercent>" % abs(r(var * 100)),
             "<ExpectedLoss>%g</ExpectedLoss>" % abs(r(mean_return * V)),
             "<ExpectedLossPercent>%g</ExpectedLossPercent>" % abs(r(mean_return * 100)),
             "<UndiversifiedVaR>%g</UndiversifiedVaR>" % abs(r((mean_return - undiversified) * V)),
             "<DiversificationBenefit>%g</DiversificationBenefit>"
             % abs((mean_return - undiversified) * 100),
             "<ExpectedShortfall>%g</ExpectedShortfall>" % abs(r(shortfall * V)),
             "<ExpectedShortfallPercent>%g</ExpectedShortfallPercent>" % abs(r(shortfall * 100)),
             "<VaRAnalysis>"]
    for i, name in enumerate(names):
        lines.append('<Row ProductName ="%s" CurrentValue ="%g" MarginalVaR ="%g" '
                     'MarginalVaRPercent ="%g" ComponentVaR ="%g" ComponentVaRPercent ="%g" '
                     'IncrementalVaR ="%g" IncrementalVaRPercent ="%g"> </Row>'
                     % (name, r(w[i] * V), abs(r(marginal[i] * V)), abs(r(marginal[i] * 100)),
                        abs(r(component[i] * V)), abs(r(component[i] * 100)),
                        abs(r(incremental[i] * V)), abs(r(incremental[i] * 100))))
    lines.append("</VaRAnalysis>")
    with open(result, "w") as out:
        out.write("\n".join(lines) + "\n</Head>")


def main(document, result):
    names, values, prices, T, p = read(document)
    write(result, names, compute(values, prices, T, p))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: peer_numpy.py DOCUMENT RESULT")
    main(sys.argv[1], sys.argv[2])
