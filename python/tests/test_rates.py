"""quorvex.rates against quorvex-var rates on the example book."""

import datetime
import json
import os
import shutil
import subprocess
import warnings

import pytest

import quorvex
from conftest import SOURCE, TOOL

EXAMPLE = os.path.join(SOURCE, "examples", "rates")


@pytest.fixture
def book(tmp_path, monkeypatch):
    """The example's files in a folder of their own, which is the current one."""
    for name in ("curve.csv", "bonds.csv", "history.csv"):
        shutil.copy(os.path.join(EXAMPLE, name), tmp_path / name)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def tool_json(*args):
    done = subprocess.run([TOOL, "rates", *args, "--json", "-"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("options,keywords", [
    ([], {}),
    (["--ewma", "0.94", "--horizon", "10", "--buckets", "flat", "--confidence", "97.5"],
     {"ewma": 0.94, "horizon": 10, "buckets": "flat", "confidence": 97.5}),
], ids=["sample", "ewma-flat"])
def test_rates_equals_the_tool(book, options, keywords):
    expected = tool_json("--as-of", "2025-03-17", "--curve", "curve.csv", "--bonds", "bonds.csv",
                         "--nodes", "1Y,2Y,5Y,10Y", "--history", "history.csv", *options)
    with warnings.catch_warnings(record=True) as issued:
        warnings.simplefilter("always")
        got = quorvex.rates(datetime.date(2025, 3, 17), "curve.csv", "bonds.csv",
                            ["1Y", "2Y", "5Y", "10Y"], history="history.csv", **keywords)
    assert got == expected
    assert [str(w.message) for w in issued] == expected["warnings"]
    assert all(w.category is quorvex.InputWarning for w in issued)


def test_rates_refuses_bad_input_naming_it(book):
    with pytest.raises(quorvex.Error, match="shift must be a finite number other than 0"):
        quorvex.rates("2025-03-17", "curve.csv", "bonds.csv", "1Y,5Y", history="history.csv",
                      shift=0.0)
    with pytest.raises(quorvex.Error, match="as_of: \"2025-3-17\" is not a date YYYY-MM-DD"):
        quorvex.rates("2025-3-17", "curve.csv", "bonds.csv", "1Y,5Y", history="history.csv")
    with pytest.raises(quorvex.Error, match="nodes: '5y5' is not a tenor"):
        quorvex.rates("2025-03-17", "curve.csv", "bonds.csv", ["1Y", "5y5"],
                      history="history.csv")
    (book / "bonds.csv").write_text("name,notional,coupon,maturity,frequency\n"
                                    "x,100,3,2030-03-17,monthly\n")
    with pytest.raises(quorvex.Error, match=r"bonds.csv: line 2, column 5 \(frequency\)"):
        quorvex.rates("2025-03-17", "curve.csv", "bonds.csv", "1Y,5Y", history="history.csv")


def test_strict_makes_the_coverage_warning_an_error(book):
    with pytest.raises(quorvex.Error, match=r"bond Schatz 2027: .*\(an error with --strict\)"):
        quorvex.rates("2025-03-17", "curve.csv", "bonds.csv", "1Y,2Y,5Y,10Y",
                      history="history.csv", strict=True)
