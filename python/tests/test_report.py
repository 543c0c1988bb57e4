"""Result.report(): the tool's HTML page, written by the tool's writer."""

import os
import re
import stat

import numpy as np
import pandas as pd
import pytest

import quorvex
from conftest import EXAMPLE


def _without_time(page):
    """The page without the moment it was made, which differs between runs."""
    return re.sub(r"<dt>Generated</dt><dd>[^<]*</dd>", "", page)


@pytest.mark.parametrize("options, arguments", [
    ({}, []),
    ({"model": "historical", "backtest": 2}, ["--model", "historical", "--backtest", "2"]),
    ({"ewma": 0.94}, ["--ewma", "0.94"]),
])
def test_report_is_the_tools_page(options, arguments, tool, tmp_path):
    result_path = str(tmp_path / "VaR.txt")
    quorvex.run(EXAMPLE, result_path=result_path, **options).report(tmp_path / "python.html")
    status, err = tool("-q", "-o", result_path, "--report", str(tmp_path / "tool.html"),
                       *arguments, EXAMPLE)
    assert status == 0, err
    python = (tmp_path / "python.html").read_text(encoding="utf-8")
    assert "<dt>Generated</dt>" in python
    assert _without_time(python) == _without_time((tmp_path / "tool.html").read_text("utf-8"))


def test_report_of_in_memory_prices_names_the_book_and_its_dates(tmp_path):
    dates = pd.bdate_range("2024-01-01", periods=60)
    rng = np.random.default_rng(7)
    prices = pd.DataFrame(100 * np.exp(np.cumsum(rng.normal(0, 0.01, (60, 3)), axis=0)),
                          index=dates, columns=["A", "B & C", "D"])
    result = quorvex.compute(prices, pd.Series({"A": 1000.0, "B & C": -400.0, "D": 250.0}),
                             backtest=20)
    result.report(tmp_path / "r.html", name="Rates <desk>")
    page = (tmp_path / "r.html").read_text(encoding="utf-8")
    assert "<h1>Value-at-Risk report: Rates &lt;desk&gt;</h1>" in page
    assert "<dt>As of</dt><dd>%s</dd>" % dates[-1].date().isoformat() in page
    assert "B &amp; C" in page
    assert 'id="models"' in page and 'id="worst"' in page and 'id="backtest"' in page


def test_report_keeps_the_mode_and_never_replaces_the_input(tmp_path):
    target = tmp_path / "r.html"
    target.write_text("old")
    os.chmod(target, 0o600)
    result = quorvex.run(EXAMPLE)
    result.report(target)
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o600
    assert target.read_text(encoding="utf-8").startswith("<!DOCTYPE html>")
    before = open(EXAMPLE, "rb").read()
    with pytest.raises(quorvex.Error, match="is the input document"):
        result.report(EXAMPLE)
    assert open(EXAMPLE, "rb").read() == before
    with pytest.raises(quorvex.Error, match="report: "):
        result.report(tmp_path / "no such folder" / "r.html")
    with pytest.raises(quorvex.Error, match="path: a path is needed, None given"):
        result.report(None)
