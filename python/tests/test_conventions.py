"""The conventions of the standard figures as keywords of compute and run:
what each gives, every model at once, the options a model refuses, and the
parameters a CSV run of the same book shows."""

import json
import math
import os
import subprocess
import tempfile

import numpy as np
import pandas as pd
import pytest

import quorvex
from conftest import EXAMPLE, TOOL


def book(positions=3, observations=300, seed=5):
    """Prices (observations x positions, oldest first) with a drift, and values."""
    rng = np.random.default_rng(seed)
    steps = rng.normal(0.0004, 0.01, (observations, positions))
    return 80.0 * np.exp(np.cumsum(steps, axis=0)), np.array([700.0, 400.0, -250.0])


@pytest.mark.parametrize("keywords,key,shown", [
    (dict(mean=True), "mean", True),
    (dict(model="cornish-fisher", mean=True), "mean", True),
    (dict(returns="arithmetic"), "returns", "arithmetic"),
    (dict(model="historical", quantile="interpolated"), "quantile", "interpolated"),
    (dict(model="historical", es_tail="fractional"), "esTail", "fractional"),
    (dict(covariance="shrinkage"), "covariance", "shrinkage"),
])
def test_each_convention_changes_the_figures_and_is_named(keywords, key, shown):
    prices, values = book()
    model = keywords.get("model", "parametric")
    plain = quorvex.compute(prices, values, model=model).standard
    s = quorvex.compute(prices, values, **keywords).standard
    assert s[key] == shown
    assert s["var"] != plain["var"] or s["expectedShortfall"] != plain["expectedShortfall"]
    # the components still add up to the figures
    assert sum(s["positions"]["componentVaR"]) == pytest.approx(s["var"], rel=1e-12)
    assert sum(s["positions"]["componentES"]) == pytest.approx(s["expectedShortfall"], rel=1e-12)
    # the same under run() on a document of the book, through the JSON
    assert quorvex.run(EXAMPLE, **keywords).to_dict()["standard"][key] == shown


def test_the_mean_and_arithmetic_returns_follow_their_closed_forms():
    prices, values = book()
    log = np.diff(np.log(prices), axis=0)
    arithmetic = prices[1:] / prices[:-1] - 1.0
    z = 2.3263478740408408  # Phi^-1(0.99)
    for returns, r in (("log", log), ("arithmetic", arithmetic)):
        sigma = math.sqrt(values @ np.cov(r, rowvar=False, ddof=1) @ values)
        drift = 10.0 * values @ r.mean(axis=0)
        s = quorvex.compute(prices, values, mean=True, returns=returns).standard
        assert s["var"] == pytest.approx(-drift + math.sqrt(10.0) * z * sigma, rel=1e-12)


def test_every_model_at_once_equals_each_run():
    prices, values = book()
    result = quorvex.compute(prices, values, model="all", ewma=0.94, backtest=100)
    assert list(result.models) == ["parametric", "historical", "cornish-fisher", "ewma"]
    singles = {"parametric": {}, "historical": dict(model="historical"),
               "cornish-fisher": dict(model="cornish-fisher"), "ewma": dict(ewma=0.94)}
    for name, keywords in singles.items():
        one = quorvex.compute(prices, values, **keywords).to_dict()["standard"]
        assert result.to_dict()["models"][name] == one, name
    assert result.to_dict()["standard"] == result.to_dict()["models"]["parametric"]
    assert quorvex.compute(prices, values).models is None


def test_the_backtest_takes_a_test_period_and_gives_christoffersen():
    prices, values = book()
    full = quorvex.compute(prices, values, backtest=40).backtest
    last = quorvex.compute(prices, values, backtest=40, test_period=250).backtest
    assert (full["tests"], last["tests"], last["testPeriod"]) == (259, 250, 250)
    assert list(last["vars"]) == list(full["vars"][-250:])
    for test in ("independence", "conditionalCoverage"):
        assert 0.0 <= last["christoffersen"][test]["pValue"] <= 1.0
    short = quorvex.compute(prices, values, backtest=100).backtest
    assert short["zone"] is None and "at least 250 tests" in short["zoneReason"]


@pytest.mark.parametrize("keywords,message", [
    (dict(model="historical", mean=True), "the mean adjustment is for the parametric"),
    (dict(quantile="interpolated"), "the interpolated quantile is for the historical model"),
    (dict(model="cornish-fisher", es_tail="fractional"), "the fractional ES tail is for the"),
    (dict(model="historical", covariance="shrinkage"), "the shrinkage covariance is for the"),
    (dict(covariance="shrinkage", ewma=0.94), "the shrinkage covariance and the EWMA one"),
    (dict(test_period=10), "a test period needs a backtest window"),
    (dict(backtest=100, test_period=500), "the test period must hold at least 1 test"),
    (dict(returns="simple"), "returns: 'simple' is not a kind of returns: log or arithmetic"),
    (dict(quantile="type7"), "quantile: 'type7' is not a quantile rule"),
    (dict(es_tail=1), "es_tail: a text is needed, 1 given"),
    (dict(mean="yes"), "mean: True or False is needed, 'yes' given"),
    (dict(test_period=0), "test_period: a whole number of at least 1 is needed, 0 given"),
    (dict(model="monte-carlo"), "model: 'monte-carlo' is not a model"),
])
def test_options_of_another_model_and_bad_names_are_errors(keywords, message):
    prices, values = book()
    with pytest.raises(quorvex.Error, match=message):
        quorvex.compute(prices, values, **keywords)
    if "backtest" not in keywords:  # the example's history is shorter than the window
        with pytest.raises(quorvex.Error, match=message):
            quorvex.run(EXAMPLE, **keywords)


@pytest.mark.parametrize("model", ["parametric", "historical"])
def test_compute_shows_the_parameters_of_a_csv_run_of_the_same_book(model):
    prices, values = book()
    names = ["ALPHA", "BETA", "GAMMA"]
    dates = pd.bdate_range("2026-01-01", periods=len(prices))
    frame = pd.DataFrame(prices, index=dates, columns=names)
    computed = quorvex.compute(frame, pd.Series(values, index=names), model=model,
                               currency="USD").to_dict()
    with tempfile.TemporaryDirectory() as work:
        prices_csv, positions_csv = (os.path.join(work, f) for f in ("p.csv", "q.csv"))
        frame.to_csv(prices_csv, index_label="Date", float_format="%.17g")
        last = frame.iloc[-1]
        with open(positions_csv, "w", encoding="utf-8") as f:
            f.write("product,quantity\n")
            for name, value in zip(names, values):
                f.write("%s,%.17g\n" % (name, value / last[name]))
        out = os.path.join(work, "r.json")
        subprocess.run([TOOL, "-q", "--prices", prices_csv, "--positions", positions_csv,
                        "--incremental", "--json", out, "--model", model], check=True)
        with open(out, encoding="utf-8") as f:
            ran = json.load(f)
    assert computed["parameters"] == ran["parameters"]
    assert ran["parameters"]["varModel"] == ran["standard"]["model"] == model
