"""quorvex.compute on numpy and pandas: layouts, closed forms, errors, threads."""

import math
import re
import statistics
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest

import quorvex
from conftest import EXAMPLE


def book(positions=4, observations=120, seed=7):
    """Prices (observations x positions, oldest first) and values, long and short."""
    rng = np.random.default_rng(seed)
    steps = rng.normal(0.0, 0.01, (observations, positions)) + rng.normal(0.0, 0.006,
                                                                          (observations, 1))
    prices = 50.0 * np.exp(np.cumsum(steps, axis=0))
    values = rng.uniform(-300.0, 1000.0, positions)
    return prices, values


def figures(result):
    """The figures without the dates and the backtest's series, which only a date index gives."""
    out = {k: v for k, v in result.to_dict().items() if k not in ("asOf", "dataRange")}
    out["backtest"] = result.backtest and {k: v for k, v in result.backtest.items()
                                           if k not in ("losses", "vars", "exceptions", "dates")}
    return out


def test_numpy_and_pandas_in_both_orders_give_identical_results():
    prices, values = book()
    names = ["A", "B", "C", "D"]
    dates = pd.bdate_range("2025-01-01", periods=len(prices))
    frame = pd.DataFrame(prices, index=dates, columns=names)
    series = pd.Series(values, index=names)
    options = dict(confidence=97.5, horizon=5, backtest=60)
    expected = quorvex.compute(prices, values, names=names, **options)
    for p, v in [
        (frame, series),
        (frame.iloc[::-1], series),                    # newest first
        (frame.sample(frac=1.0, random_state=3), series),  # shuffled dates
        (np.asfortranarray(prices), list(values)),
    ]:
        got = quorvex.compute(p, v, names=None if isinstance(p, pd.DataFrame) else names,
                              **options)
        assert figures(got) == figures(expected)
        np.testing.assert_array_equal(got.backtest["losses"], expected.backtest["losses"])
        if isinstance(p, pd.DataFrame):
            # dated by the index whatever its order: test j is the return ending on
            # date W + j (oldest first), the figures as of the newest date
            assert got.to_dict()["asOf"] == "2025-06-17"
            assert got.to_dict()["dataRange"] == {"first": "2025-01-01", "last": "2025-06-17"}
            assert got.backtest["dates"] == [d.strftime("%Y-%m-%d") for d in dates[61:]]
        else:
            assert got.to_dict()["asOf"] is None and got.backtest["dates"] is None
        pd.testing.assert_frame_equal(got.positions, expected.positions)


def test_a_float64_array_is_read_in_place():
    prices, _ = book()
    assert prices.flags.c_contiguous
    assert quorvex._native.price_address(prices) == prices.ctypes.data
    view = prices[:, ::2]
    assert quorvex._native.price_address(view) == view.ctypes.data
    single = prices.astype(np.float32)
    assert quorvex._native.price_address(single) != single.ctypes.data


def test_compute_equals_run_on_the_documents_own_data():
    root = ET.parse(EXAMPLE).getroot()
    params = {c.tag: c.text.strip() for c in root.find(".//GetVarParam")}
    rows = list(list(root.find(".//Portfolio"))[-1])
    names = [r.attrib["ProductName"] for r in rows]
    values = [float(r.attrib["UnitPrice"]) * float(r.attrib["Quantity"]) for r in rows]
    period = root.find(".//VarDataPeriod")
    days = int(float(list(period)[0].text))
    closes = [float(list(r.attrib.values())[2]) for r in list(list(period)[-1])]
    newest_first = np.array(closes[:len(names) * days]).reshape(len(names), days)
    prices = newest_first.T[::-1]  # observations x positions, oldest first

    ran = quorvex.run(EXAMPLE, backtest=3)
    computed = quorvex.compute(prices, values, names=names, backtest=3, currency="USD",
                               confidence=float(params["VaRConfidenceLevel"]),
                               horizon=float(params["VaRHoldingPeriod"]))
    assert computed.document == ran.document
    a, b = ran.to_dict(), computed.to_dict()
    for key in ("summary", "fractions", "positions", "standard"):
        assert b[key] == pytest.approx(a[key], rel=1e-13) if key == "fractions" else \
            b[key] == a[key], key
    # the document's price rows carry their dates; the bare array has none
    assert {k: v for k, v in b["backtest"].items() if k != "dates"} == \
        {k: v for k, v in a["backtest"].items() if k != "dates"}
    assert a["asOf"] == "2026-12-18" and b["asOf"] is None


def test_closed_forms():
    prices, values = book(positions=3, observations=250, seed=11)
    result = quorvex.compute(prices, values, confidence=99.0, horizon=10.0)
    returns = np.diff(np.log(prices), axis=0)
    covariance = np.cov(returns, rowvar=False, ddof=1)
    # the result document's quantile is QuantLib's inverse normal, good to
    # about 1e-9; the standard figures take the exact one
    z = statistics.NormalDist().inv_cdf(0.99)
    assert result.to_dict()["fractions"]["confidenceQuantile"] == pytest.approx(z, rel=1e-8)
    sigma = math.sqrt(values @ covariance @ values)
    s = result.standard
    assert s["var"] == pytest.approx(math.sqrt(10.0) * z * sigma, rel=1e-12)
    tail = statistics.NormalDist().pdf(z) / 0.01
    assert s["expectedShortfall"] == pytest.approx(math.sqrt(10.0) * sigma * tail, rel=1e-10)
    # Euler: the components add up to the VaR and the ES
    assert s["positions"]["componentVaR"].sum() == pytest.approx(s["var"], rel=1e-12)
    assert s["positions"]["componentES"].sum() == pytest.approx(s["expectedShortfall"],
                                                                rel=1e-12)
    # the result document's VaR is the same figure, rounded, for a long book's value
    d = result.document
    assert d["PortfolioValue"] == pytest.approx(values.sum(), abs=0.005)
    if values.sum() > 0:
        assert abs(d["VaR"] - s["var"] * values.sum() / abs(values.sum())) <= 0.005 + 1e-9
    frame = result.positions
    assert list(frame.index) == ["0", "1", "2"]
    assert list(frame["standard"]["value"]) == pytest.approx(list(values), rel=1e-15)


BAD = [
    (lambda p, v: (p[:, 0], v), "prices: a 2-D array"),
    (lambda p, v: (p, v[:3]), "values: 3 given for 4 positions"),
    (lambda p, v: (np.where(np.arange(p.size).reshape(p.shape) == 9, -1.0, p), v),
     r"prices: row 2 \(from 0, oldest first\), position '1': -1 is not a positive price"),
    (lambda p, v: (p, np.where(np.arange(4) == 2, np.nan, v)),
     "values: position '2': nan is not a number"),
    (lambda p, v: (p, np.array([100.0, -100.0, 0.0, 0.0])),
     "the portfolio value is 0, so .* is not a finite number"),
    (lambda p, v: (p[:2], v), "prices: 2 observations; the statistics need 3 dates at least"),
]


@pytest.mark.parametrize("change,message", BAD,
                         ids=["1-D", "values", "price", "value", "zero-value", "two-rows"])
def test_bad_inputs_raise_error_naming_where(change, message):
    prices, values = book()
    p, v = change(prices, values)
    with pytest.raises(quorvex.Error, match=message):
        quorvex.compute(p, v)


@pytest.mark.parametrize("options,message", [
    (dict(model="monte-carlo"), "model: 'monte-carlo' is not a model"),
    (dict(confidence=100.0), ""),
    (dict(backtest=500), "the backtest window must hold at least 2 returns"),
    (dict(backtest=-1), "backtest: a window of at least 2 returns is needed, -1 given"),
    (dict(ewma=1.5), "the EWMA decay must lie strictly between 0 and 1"),
    (dict(model="historical", ewma=0.9), "the EWMA covariance is for the parametric model"),
])
def test_bad_options_raise_the_calculators_error(options, message):
    prices, values = book()
    with pytest.raises(quorvex.Error, match=message) as failure:
        quorvex.compute(prices, values, **options)
    assert isinstance(failure.value, ValueError) and str(failure.value)


@pytest.mark.parametrize("confidence,message", [
    (0.99, "confidence 0.99 is at or below 1: the level is in percent (99 for 99 %)"),
    (1.0, "confidence 1 is at or below 1: the level is in percent (99 for 99 %)"),
    (30.0, "confidence 30 is below 50"),
])
def test_a_level_that_looks_like_a_fraction_warns_as_the_tool_does(confidence, message):
    prices, values = book()
    with pytest.warns(quorvex.InputWarning) as caught:
        quorvex.compute(prices, values, confidence=confidence)
    assert [str(w.message) for w in caught] == [message]
    assert caught[0].filename == __file__


def test_the_first_bad_price_is_named_newest_first_in_any_layout():
    # an older bad price in the first positions, a newer one among the last
    prices, values = book(positions=20)
    prices[5, 0] = -1.0
    prices[7, 17] = 0.0
    wide = np.zeros((len(prices), 40))
    wide[:, ::2] = prices
    for layout in (prices, np.asfortranarray(prices), wide[:, ::2]):
        with pytest.raises(quorvex.Error, match=r"prices: row 7 \(from 0, oldest first\), "
                                                r"position '17': 0 is not a positive price"):
            quorvex.compute(layout, values)


def test_a_bad_price_in_a_dataframe_is_named_by_its_date():
    prices, values = book()
    frame = pd.DataFrame(prices, index=pd.bdate_range("2025-01-01", periods=len(prices)),
                         columns=list("ABCD"))
    frame.iloc[5, 2] = 0.0
    with pytest.raises(quorvex.Error, match="prices: 2025-01-08 00:00:00, position 'C': 0.0 "
                                            "is not a positive price"):
        quorvex.compute(frame.iloc[::-1], values)


def test_a_repeated_date_is_an_error_naming_it():
    prices, values = book()
    dates = pd.bdate_range("2025-01-01", periods=len(prices))
    frame = pd.DataFrame(prices, index=dates.insert(4, dates[3])[:-1], columns=list("ABCD"))
    for given in (frame, frame.iloc[::-1]):
        with pytest.raises(quorvex.Error, match="prices: the date 2025-01-06 00:00:00 is "
                                                "repeated"):
            quorvex.compute(given, values)


def test_eight_threads_at_once_equal_one_at_a_time():
    books = [book(positions=30, observations=300, seed=s) for s in range(8)]
    alone = [quorvex.compute(p, v, backtest=100).to_dict() for p, v in books]
    with ThreadPoolExecutor(8) as pool:
        together = list(pool.map(lambda b: quorvex.compute(*b, backtest=100).to_dict(), books))
    assert together == alone
    paths = [EXAMPLE] * 8
    with ThreadPoolExecutor(8) as pool:
        runs = list(pool.map(lambda p: quorvex.run(p).to_dict(), paths))
    assert all(r == quorvex.run(EXAMPLE).to_dict() for r in runs)


def frame_book(positions=4, observations=120, seed=7):
    """The book as a date-indexed DataFrame over a year end and a Series of values."""
    prices, values = book(positions, observations, seed)
    names = ["A", "B", "C", "D"][:positions]
    dates = pd.bdate_range("2025-09-01", periods=observations)
    return pd.DataFrame(prices, index=dates, columns=names), pd.Series(values, index=names)


def _extra_column(frame, series):
    return frame.assign(NIKKEI=frame["A"] * 3.0), series


def _shuffled_labels(frame, series):
    return frame[["C", "A", "D", "B"]], series.iloc[[3, 1, 0, 2]]


def _dict_values(frame, series):
    return frame, {k: series[k] for k in ["B", "D", "A", "C"]}


def _text_dates(form):
    def change(frame, series):
        texts = frame.index.strftime(form)
        return frame.set_axis(texts).sample(frac=1.0, random_state=5), series
    return change


def _array_named(frame, series):
    return frame[["D", "C", "B", "A"]].to_numpy(), series, dict(names=["D", "C", "B", "A"])


@pytest.mark.parametrize("change", [
    _extra_column, _shuffled_labels, _dict_values, _text_dates("%Y-%m-%d"),
    _text_dates("%m/%d/%Y"), _text_dates("%d.%m.%Y"), _text_dates("%d/%m/%Y"), _array_named,
], ids=["extra-column", "shuffled", "dict", "iso", "us", "dotted", "slashed-day-first",
        "array-names"])
def test_values_choose_their_columns_by_label_and_dates_sort_as_dates(change):
    frame, series = frame_book()
    options = dict(confidence=99.0, horizon=10.0, backtest=60)
    changed = change(frame, series)
    extra = changed[2] if len(changed) == 3 else {}
    got = quorvex.compute(changed[0], changed[1], **extra, **options)
    labels = list(changed[1].keys()) if isinstance(changed[1], (dict, pd.Series)) else \
        list(series.index)
    expected = quorvex.compute(frame[labels].to_numpy(), series[labels].to_numpy(),
                               names=labels, **options)
    assert figures(got) == figures(expected)
    assert list(got.positions.index) == labels
    if isinstance(changed[0], pd.DataFrame):
        # the backtest on the dates that end its tested intervals
        losses = got.backtest["losses"]
        assert list(losses.index) == list(frame.index[-got.backtest["tests"]:])
        np.testing.assert_array_equal(losses.to_numpy(), expected.backtest["losses"])
        assert got.backtest["exceptions"].sum() == got.backtest["exceptionCount"] == \
            expected.backtest["exceptions"]


def _ambiguous(frame, series):
    return frame.iloc[:12].set_axis(["%02d/%02d/2025" % (m, m) for m in range(1, 13)]), series


def _unknown_dates(frame, series):
    texts = list(frame.index.strftime("%Y-%m-%d"))
    texts[7] = "2025-13-10"
    return frame.set_axis(texts), series


def _mixed_index(frame, series):
    return frame.set_axis(["2025-01-%02d" % (k + 1) if k % 2 else k
                           for k in range(len(frame))]), series


@pytest.mark.parametrize("change,message", [
    (lambda f, s: (f, s.rename({"D": "NIKKEI"})),
     r"prices: no column for the label 'NIKKEI' of the values"),
    (lambda f, s: (f.set_axis(["A", "B", "A", "D"], axis=1), s),
     r"prices: the column 'A' is repeated"),
    (lambda f, s: (f, s.set_axis(["A", "B", "B", "D"])), r"values: the label 'B' is repeated"),
    (_ambiguous, r"prices: the index's dates are ambiguous: '01/01/2025' reads as MM/DD/YYYY "
                 r"and as DD/MM/YYYY"),
    (_unknown_dates, r"prices: the index's date '2025-13-10' \(row 7\) is not a date"),
    (_mixed_index, r"prices: the index mixes labels of the types int, str"),
    (lambda f, s: (f.rename_axis("Date").reset_index(), s),
     r"prices: the dates are in the column 'Date', not the index; make it the index with "
     r"prices.set_index\('Date'\)"),
    (lambda f, s: (f.assign(Date=f.index.strftime("%d.%m.%Y")).reset_index(drop=True),
                   s.to_numpy()),
     r"prices.set_index\('Date'\)"),
    (lambda f, s: (f.astype(object).mask(f == f.iloc[3, 0], "n/a"), s),
     r"prices: 2025-09-04 00:00:00, position 'A': 'n/a' is not a number"),
    (lambda f, s: (f, dict(s, C="lots")), r"values: position 'C': 'lots' is not a number"),
    (lambda f, s: (f["A"], s), r"prices: a DataFrame or a 2-D array .* a Series given"),
    (lambda f, s: (f.to_numpy(), s, dict(names=["A", "B", "C", "Z"])),
     r"prices: no column named 'D' for the values"),
], ids=["label-without-column", "repeated-column", "repeated-label", "ambiguous-dates",
        "unknown-date", "mixed-index", "date-column", "text-date-column", "text-price",
        "text-value", "series-prices", "array-names-missing"])
def test_inputs_that_would_mislabel_are_errors_naming_the_cause(change, message):
    frame, series = frame_book()
    changed = change(frame, series)
    extra = changed[2] if len(changed) == 3 else {}
    with pytest.raises(quorvex.Error, match=message):
        quorvex.compute(changed[0], changed[1], **extra)


@pytest.mark.parametrize("options,message", [
    (dict(backtest=float("nan")), "backtest: a window of at least 2 returns is needed, nan"),
    (dict(backtest=1e30), "backtest: a window of 1e[+]30 returns is longer than any history"),
    (dict(backtest="5"), "backtest: a window .* '5' given"),
    (dict(backtest=True), "backtest: a window .* True given"),
    (dict(confidence="99"), "confidence: a number is needed, '99' given"),
    (dict(horizon=float("nan")), "horizon: a number is needed, nan given"),
    (dict(confidence=150), "confidence: a percent above 0 and below 100 is needed .99 for 99 "
                           "%., 150 given"),
    (dict(confidence=0.0), "confidence: a percent above 0 and below 100 .* 0.0 given"),
    (dict(horizon=-1), "horizon: a positive number of observation intervals is needed, -1"),
    (dict(horizon=0), "horizon: a positive number .* 0 given"),
    (dict(horizon=float("inf")), "horizon: a positive number .* inf given"),
    (dict(currency="USD", currencies=5), "currencies: a Series or dict by position name, or "
                                         "a sequence of codes, is needed, 5 given"),
    (dict(ewma="0.94"), "ewma: a number is needed, '0.94' given"),
    (dict(model=None), "model: a text is needed, None given"),
    (dict(currency=840), "currency: a text is needed, 840 given"),
    (dict(names="ABCD"), "names: a sequence of position names is needed"),
    (dict(names=list("ABCA")), "names: the name 'A' is repeated"),
    (dict(jobs=0), "jobs: a whole number of threads from 1 to 999999999 is needed, 0 given"),
    (dict(jobs=2.5), "jobs: a whole number .* 2.5 given"),
    (dict(jobs="4"), "jobs: a whole number .* '4' given"),
    (dict(jobs=True), "jobs: a whole number .* True given"),
    (dict(jobs=10 ** 9), "jobs: a whole number .* 1000000000 given"),
])
def test_every_bad_argument_is_an_error_naming_it(options, message):
    prices, values = book()
    with pytest.raises(quorvex.Error, match=message):
        quorvex.compute(prices, values, **options)
    if set(options) <= {"backtest", "model", "ewma", "jobs"}:
        with pytest.raises(quorvex.Error, match=message):
            quorvex.run(EXAMPLE, **options)


@pytest.mark.parametrize("options", [
    dict(model="all", backtest=150),
    dict(covariance="shrinkage", backtest=150),
])
def test_any_number_of_jobs_gives_the_same_bits(options):
    # large enough that the moments, the measures and the shrinkage's tiles are cut in blocks
    prices, values = book(positions=301, observations=400, seed=3)
    one = quorvex.compute(prices, values, jobs=1, **options)
    expected = (one.to_dict(), one.positions)
    for jobs in (4, np.int64(3), 7.0, None):
        result = quorvex.compute(prices, values, jobs=jobs, **options)
        assert result.to_dict() == expected[0], jobs
        pd.testing.assert_frame_equal(result.positions, expected[1], check_exact=True)
    # calls with threads of their own beside calls on the process's pool
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(
            lambda jobs: quorvex.compute(prices, values, jobs=jobs, **options).to_dict(),
            [4, None, 2, 1]))
    assert all(t == expected[0] for t in together)
    assert quorvex.run(EXAMPLE, jobs=3).to_dict() == quorvex.run(EXAMPLE, jobs=1).to_dict()


def test_the_process_pool_takes_quorvex_jobs_unless_a_call_gives_jobs(monkeypatch):
    prices, values = book(positions=301, observations=400, seed=3)
    expected = quorvex.compute(prices, values, jobs=1).to_dict()
    monkeypatch.setenv("QUORVEX_JOBS", "2")
    assert quorvex.compute(prices, values).to_dict() == expected
    monkeypatch.setenv("QUORVEX_JOBS", "two")
    with pytest.raises(quorvex.Error, match='QUORVEX_JOBS is "two": a whole number from 1 is '
                                            'needed'):
        quorvex.compute(prices, values)
    assert quorvex.compute(prices, values, jobs=3).to_dict() == expected


def test_dir_lists_the_public_api_only():
    assert dir(quorvex) == ["Error", "InputWarning", "Result", "__version__", "compute",
                            "distributed", "rates", "run"]
    assert dir(quorvex.distributed) == ["COLUMNS", "run_many"]
    assert quorvex.distributed.run_many.__module__ == "quorvex.distributed"


def test_currencies_convert_with_fx_as_the_tool_does():
    prices, values = book(positions=3, observations=200, seed=5)
    names = ["A", "B", "C"]
    dates = pd.bdate_range("2024-01-01", periods=len(prices))
    frame = pd.DataFrame(prices, index=dates, columns=names)
    plain = quorvex.compute(frame, values, currency="USD")
    in_eur = pd.Series(["EUR"] * 3, index=names)

    # a book in EUR at a constant rate: the book in USD times the rate
    constant = pd.DataFrame({"EUR": 1.1}, index=dates)
    converted = quorvex.compute(frame, values, currency="USD", currencies=in_eur, fx=constant)
    assert converted.standard["var"] == pytest.approx(1.1 * plain.standard["var"], rel=1e-12)
    assert converted.to_dict()["standard"]["fx"] == {
        "method": "series", "rates": {"EUR": 1.1}, "exchangeRateRisk": "measured"}
    assert converted.document == plain.document  # summed as they are

    # a moving rate on one position: its prices times the rate, in USD
    rng = np.random.default_rng(3)
    rate = 1.1 * np.exp(np.cumsum(rng.normal(0.0, 0.005, len(prices))))
    fx = pd.DataFrame({"EUR": rate, "GBP": 1.3}, index=dates).iloc[::-1]
    mixed = quorvex.compute(frame, values, currency="USD", fx=fx,
                            currencies={"A": "USD", "B": "EUR", "C": "USD"})
    in_usd = frame.copy()
    in_usd["B"] = frame["B"] * rate
    scaled = values.copy()
    scaled[1] *= rate[-1]
    expected = quorvex.compute(in_usd, scaled, currency="USD")
    for key in ("var", "expectedShortfall", "pnlVolatility"):
        assert mixed.standard[key] == pytest.approx(expected.standard[key], rel=1e-12), key

    with pytest.warns(quorvex.InputWarning, match="EUR and USD .* give fx to convert them"):
        quorvex.compute(frame, values, currency="USD",
                        currencies=["USD", "EUR", "USD"])
    for kwargs, message in [
        (dict(currencies=in_eur), "currency: give the reporting currency"),
        (dict(currency="USD", currencies=["EUR"]), "currencies: 1 code for 3 positions"),
        (dict(currency="USD", currencies=in_eur, fx=constant.rename(columns={"EUR": "GBP"})),
         "fx has no column EUR"),
        (dict(currency="USD", currencies=in_eur, fx=constant.iloc[1:]),
         "fx has no rate on 2024-01-01"),
    ]:
        with pytest.raises(quorvex.Error, match=message):
            quorvex.compute(frame, values, **kwargs)


def test_a_figure_that_rounds_to_nothing_reads_zero_not_minus_zero():
    # a 0.01 position in a 200,000 book: its component VaR rounds to -0.00
    rng = np.random.default_rng(7)
    prices = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, size=(250, 2)), axis=0))
    result = quorvex.compute(prices, [200000.0, 0.01])
    figures = [value for row in result.to_dict()["positions"] for key, value in row.items()
               if isinstance(value, float)]
    assert 0.0 in figures
    assert all(math.copysign(1.0, value) == 1.0 for value in figures if value == 0.0)
    # nor anywhere in the JSON text: no number that is minus zero
    assert re.search(rb"-0(\.0+)?(e[-+]?\d+)?[,}\]\s]", result._native.json()) is None
