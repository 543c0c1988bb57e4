"""Portfolio Value-at-Risk with the Quorvex calculator, on numpy and pandas.

``run(path)`` computes an input document as the quorvex-var tool does;
``compute(prices, values)`` computes prices and position values held in
numpy arrays or pandas objects, without any file. Both return a
:class:`Result`. ``quorvex.distributed.run_many`` spreads many documents
over a Dask cluster.

The computation runs without the GIL: threads compute in parallel.
"""

import os

from . import _inputs, _native

__all__ = ["Error", "InputWarning", "Result", "run", "compute", "rates", "__version__"]

__version__ = _native.__version__

def __dir__():
    """The public names: those of __all__ and the module distributed."""
    return sorted(__all__ + ["distributed"])


def __getattr__(name):
    """quorvex.distributed without an import of its own, as dir() lists it."""
    if name == "distributed":
        import importlib

        return importlib.import_module(".distributed", __name__)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


Error = _native.Error
Error.__module__ = __name__
Error.__doc__ = """A calculation that failed; the message is the calculator's.

A subclass of ValueError: the inputs were not fit to compute.
"""


class InputWarning(UserWarning):
    """A remark of the calculator's input checks that did not stop the run."""


_UNSET = object()


class Result:
    """The figures of one calculation, from :func:`run` or :func:`compute`.

    Attributes:
        document: the result document's figures as it prints them: its nine
            summary elements by tag ("PortfolioValue", "VaR", ...) and
            "VaRAnalysis", a list with one dict per position holding the
            row's attributes.
        standard: the standard figures under the model asked for (the
            parametric one for model="all"): "model", "covariance",
            "lambda", "shrinkageIntensity", "returns", "mean", "quantile",
            "esTail", "observations", "var", "expectedShortfall",
            "pnlVolatility", "undiversifiedVaR", "diversificationBenefit"
            and "positions", a dict of per-position columns. NaN where a
            figure is not defined.
        models: for model="all", every model's standard figures by name
            ("parametric", "historical", "cornish-fisher", and "ewma" with
            ewma); None otherwise.
        backtest: the backtest ("window", "testPeriod", "tests",
            "exceptions", "exceptionCount", "expectedExceptions",
            "kupiecPValue", "christoffersen" with "independence" and
            "conditionalCoverage" (each a "statistic" and its "pValue"),
            "zone" (None below 250 tests, with "zoneReason"), and "losses"
            and "vars", oldest first); None without one.
            Where the prices had dates, "losses", "vars" and "exceptions"
            (True where the loss exceeded the VaR) are pandas Series
            indexed by the date that ends each tested interval; otherwise
            "losses" and "vars" are arrays and "exceptions" is the count,
            as in the JSON. "exceptionCount" is the count in both cases,
            and "dates" the ISO date of each tested return, or None when
            the prices carry no dates.
        positions: a pandas DataFrame, one row per position indexed by
            product name, with the columns ("document", NAME) of the result
            document's rows and ("standard", NAME) of the standard figures.
    """

    __slots__ = ("_native", "_document", "_standard", "_models", "_backtest", "_positions",
                 "_source", "_dates")

    def __init__(self, computation, source, dates=None):
        self._native = computation
        self._source = source
        self._dates = dates
        self._document = self._standard = self._positions = None
        self._backtest = self._models = _UNSET

    @property
    def document(self):
        """The result document's figures as it prints them."""
        if self._document is None:
            self._document = self._native.document()
        return self._document

    @property
    def standard(self):
        """The standard figures."""
        if self._standard is None:
            self._standard = self._native.standard()
        return self._standard

    @property
    def models(self):
        """Every model's standard figures by name for model="all"; None otherwise."""
        if self._models is _UNSET:
            self._models = self._native.models()
        return self._models

    @property
    def backtest(self):
        """The backtest, or None when none was asked for."""
        if self._backtest is _UNSET:
            backtest = self._native.backtest()
            if backtest is not None:
                backtest["exceptionCount"] = backtest["exceptions"]
                dates = self._dates
                if dates is None and backtest["dates"] is not None:
                    import pandas as pd

                    dates = pd.DatetimeIndex(pd.to_datetime(backtest["dates"]))
                if dates is not None:
                    import pandas as pd

                    # test j is the interval that ends on the date of price W + j + 1
                    dates = dates[len(dates) - backtest["tests"]:]
                    losses = pd.Series(backtest["losses"], index=dates, name="losses")
                    backtest["losses"] = losses
                    backtest["vars"] = pd.Series(backtest["vars"], index=dates, name="vars")
                    backtest["exceptions"] = (losses > backtest["vars"]).rename("exceptions")
            self._backtest = backtest
        return self._backtest

    @property
    def positions(self):
        """A DataFrame, one row per position, of its document and standard figures."""
        if self._positions is None:
            import pandas as pd

            rows = self.document["VaRAnalysis"]
            document = pd.DataFrame.from_records(rows, columns=list(rows[0]) if rows else None)
            standard = pd.DataFrame(self.standard["positions"])
            index = pd.Index(standard.pop("productName"), name="productName")
            document = document.drop(columns="ProductName", errors="ignore")
            document.index = standard.index = index
            self._positions = pd.concat({"document": document, "standard": standard}, axis=1)
        return self._positions

    def to_dict(self):
        """The figures as the tool's JSON (format version 2) holds them:
        for a document, equal to ``quorvex-var --json`` parsed, except that
        "resultDocument" names only a result document that this run wrote.
        Figures that are not finite numbers are None, as in the JSON."""
        import json

        out = json.loads(self._native.json())
        if self._source is None:
            out["document"] = None
        return out

    def report(self, path, name=None):
        """Writes the HTML report page of this result to ``path``, the page
        that ``quorvex-var --report`` writes for the same run: the header,
        the models side by side, the distribution, the worst days, the
        contributions, the correlations, the backtest and the result
        document's figures. ``name`` is the book's name on the page (by
        default the document's portfolio name; in-memory inputs have none).

        The file is replaced by rename, keeping its mode, as the tool writes
        it; the input document is never overwritten. Raises :class:`Error`
        naming the path when it cannot be written."""
        self._native.report(_path("path", path), "" if name is None else str(name))

    def __repr__(self):
        d = self.document
        return "<quorvex.Result VaR={} of {} over {} positions>".format(
            d["VaR"], d["PortfolioValue"], len(d["VaRAnalysis"]))


def _write_outputs(result, outputs, inputs=()):
    """The result document and the JSON, byte for byte as the tool writes
    them, to the two paths of ``outputs``, by the tool's own writer: each
    staged beside its path, mode kept, both renamed once both are whole.
    Raises Error before anything is written when a path is one of the
    ``inputs``, OSError naming the file that could not be written."""
    result._native.write_files(outputs[0], outputs[1], list(inputs))


def _result(computation, source, dates=None):
    """The Result of a computation, after its input warnings."""
    import warnings

    for message in computation.warnings:
        warnings.warn(message, InputWarning, stacklevel=3)
    return Result(computation, source, dates)


def _path(name, path):
    """A path argument as text; Error for anything that is not a path."""
    try:
        return os.fspath(path)
    except TypeError:
        raise Error("%s: a path is needed, %r given" % (name, path)) from None


def _options(model, ewma, backtest):
    """The model's options as the calculator takes them, checked."""
    return (_inputs.text("model", model), _inputs.number("ewma", ewma, optional=True),
            _inputs.window(backtest))


def _conventions(mean=False, returns="log", quantile="lower", es_tail="whole",
                 covariance="sample", test_period=None):
    """The conventions of the standard figures as the calculator takes them, checked."""
    if not isinstance(mean, bool):
        raise Error("mean: True or False is needed, %r given" % (mean,))
    return _native.conventions(mean, _inputs.text("returns", returns),
                               _inputs.text("quantile", quantile),
                               _inputs.text("es_tail", es_tail),
                               _inputs.text("covariance", covariance),
                               _inputs.count("test_period", test_period))


_CONVENTIONS = ("mean", "returns", "quantile", "es_tail", "covariance", "test_period")


def run(path, model="parametric", ewma=None, backtest=None, *, result_path=None, mean=False,
        returns="log", quantile="lower", es_tail="whole", covariance="sample", test_period=None,
        jobs=None):
    """Computes the input document at ``path`` and returns its :class:`Result`.

    ``model`` is "parametric", "historical", "cornish-fisher" or "all" (each
    of them at once, in :attr:`Result.models`) for the standard figures;
    ``ewma`` a decay 0 < lambda < 1 for an EWMA covariance (parametric
    model only); ``backtest`` a window of returns per fit for a backtest.
    With ``result_path``, the result document is also written there as the
    tool writes it: replaced by rename, with the earlier file's mode, and
    only once every figure asked for is computed. A ``result_path`` that is
    the document itself is an :class:`Error`.

    The conventions, as the tool's options of the same names: ``mean``
    subtracts the mean P&L (parametric and Cornish-Fisher); ``returns`` is
    "log" or "arithmetic"; ``quantile`` "lower" or "interpolated" and
    ``es_tail`` "whole" or "fractional" (historical); ``covariance``
    "sample" or "shrinkage" (parametric); ``test_period`` counts only the
    backtest's last tests. An option of another model than the one chosen
    is an :class:`Error`.

    ``jobs``, a whole number from 1, is the number of threads that compute
    this call's figures, as the tool's ``--jobs``: the call gets threads of
    its own, and other calls keep theirs. By default the calls share the
    process's pool of ``QUORVEX_JOBS`` threads, else one per core. The
    figures are the same bits for any ``jobs``.

    Raises :class:`Error` with the calculator's message when the document
    cannot be computed; the input checks' remarks are warnings of the
    category :class:`InputWarning`.
    """
    path = _path("path", path)
    result_path = None if result_path is None else _path("result_path", result_path)
    conventions = _conventions(mean, returns, quantile, es_tail, covariance, test_period)
    threads = _inputs.jobs(jobs)
    return _result(_native.run(path, result_path, True, *_options(model, ewma, backtest),
                               conventions, threads), path)


def _run_for(path, outputs, options):
    """run() for a document whose files the caller writes: the JSON names
    the result document at outputs[0], which is not written here."""
    computation = _native.run(path, outputs[0], False,
                              *_options(options.get("model", "parametric"), options.get("ewma"),
                                        options.get("backtest")),
                              _conventions(**{k: options[k] for k in _CONVENTIONS
                                              if k in options}), options.get("jobs"))
    return _result(computation, path)


def compute(prices, values, confidence=99.0, horizon=10.0, model="parametric", ewma=None,
            backtest=None, names=None, *, currency=None, currencies=None, fx=None, mean=False,
            returns="log", quantile="lower", es_tail="whole", covariance="sample",
            test_period=None, jobs=None):
    """Computes the VaR of positions from their prices, without any file.

    ``prices`` is a 2-D numpy array of observations by positions, oldest
    observation first, or a pandas DataFrame with one column per position
    and a date index: a DatetimeIndex, or texts in the form YYYY-MM-DD,
    MM/DD/YYYY, DD/MM/YYYY or DD.MM.YYYY (a text index that reads two ways
    is refused). The rows are sorted by date; a repeated date or column is
    an error, and so are dates in a column rather than the index (use
    ``prices.set_index(...)``).

    ``values`` holds each position's value (unit price times quantity): a
    pandas Series or a dict from position name to value, or a 1-D array in
    the order of the columns. Labelled values choose their price columns
    by name, in their own order: other columns are ignored, and a label
    without a column is an error. ``names`` names the positions; by
    default the value labels, the DataFrame's columns or "0", "1", ...;
    with a numpy array and labelled values, it names the array's columns,
    which the labels then choose from.

    ``confidence`` is in percent, ``horizon`` in observation intervals;
    ``model``, ``ewma``, ``backtest``, the conventions (``mean``,
    ``returns``, ``quantile``, ``es_tail``, ``covariance``,
    ``test_period``) and ``jobs``, the threads that compute, are those of
    :func:`run`. :meth:`Result.to_dict`
    shows the "parameters" of a CSV run of the same book.
    ``currency``, an ISO code, is the reporting currency that
    :meth:`Result.to_dict` names. ``currencies`` gives each position's
    currency (a Series or dict by position name, or a sequence in the
    positions' order); the result document sums the values as they are,
    and the standard figures convert them only with ``fx``, a DataFrame of
    exchange rates indexed by date with one column per currency, each cell
    the reporting-currency price of one unit: each foreign value at the
    newest price date's rate, its returns the sum of the price's and the
    rate's, as ``quorvex-var --fx-prices``. Positions in a currency other
    than ``currency`` without ``fx`` are an :class:`InputWarning`.

    A C-contiguous float64 array is read in place; the computation runs
    without the GIL. Raises :class:`Error` naming the argument at fault
    (and the date and column of a bad price) when the inputs cannot be
    computed; a confidence at or below 1 (a fraction meant as a percent)
    or below 50 is an :class:`InputWarning`, as in the tool.
    """
    array, vector, names, dates = _inputs.ordered(prices, values, names)
    options = (_inputs.confidence(confidence), _inputs.horizon(horizon),
               _inputs.text("model", model), _inputs.number("ewma", ewma, optional=True),
               _inputs.window(backtest), _inputs.text("currency", currency, optional=True) or "")
    conventions = _conventions(mean, returns, quantile, es_tail, covariance, test_period)
    threads = _inputs.jobs(jobs)
    iso = [] if dates is None else list(dates.strftime("%Y-%m-%d"))
    codes = _inputs.currencies(currencies, names)
    if codes and not options[-1]:
        raise Error("currency: give the reporting currency with the positions' currencies")
    fx_dates, fx_codes, fx_values = _inputs.fx_rates(fx)
    return _result(_native.compute(array, vector, names, *options, iso, codes, fx_dates, fx_codes,
                                   fx_values, conventions=conventions, jobs=threads), None,
                   dates)


from ._rates import rates  # noqa: E402  (after InputWarning, which it issues)
