"""Portfolio Value-at-Risk with the Quorvex calculator, on numpy and pandas.

``run(path)`` computes an input document as the quorvex-var tool does;
``compute(prices, values)`` computes prices and position values held in
numpy arrays or pandas objects, without any file. Both return a
:class:`Result`. ``quorvex.distributed.run_many`` spreads many documents
over a Dask cluster.

The computation runs without the GIL: threads compute in parallel.
"""

import errno
import os

from . import _native

__all__ = ["Error", "InputWarning", "Result", "run", "compute", "__version__"]

__version__ = _native.__version__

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
        standard: the standard figures under the model asked for: "model",
            "covariance", "lambda", "observations", "var",
            "expectedShortfall", "pnlVolatility", "undiversifiedVaR",
            "diversificationBenefit" and "positions", a dict of per-position
            columns. NaN where a figure is not defined.
        backtest: the backtest ("window", "tests", "exceptions",
            "expectedExceptions", "kupiecPValue", "zone", and the arrays
            "losses" and "vars", oldest first, with "dates", the ISO date
            of each tested return, or None when the prices carry no dates);
            None without one.
        positions: a pandas DataFrame, one row per position indexed by
            product name, with the columns ("document", NAME) of the result
            document's rows and ("standard", NAME) of the standard figures.
    """

    __slots__ = ("_native", "_document", "_standard", "_backtest", "_positions", "_source")

    def __init__(self, computation, source):
        self._native = computation
        self._source = source
        self._document = self._standard = self._positions = None
        self._backtest = _UNSET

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
    def backtest(self):
        """The backtest, or None when none was asked for."""
        if self._backtest is _UNSET:
            self._backtest = self._native.backtest()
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

    def __repr__(self):
        d = self.document
        return "<quorvex.Result VaR={} of {} over {} positions>".format(
            d["VaR"], d["PortfolioValue"], len(d["VaRAnalysis"]))


def _staged(target, data):
    """A new file beside the target holding the bytes, written through to
    the disk; its path. Raises OSError naming the target, also when the
    target is a folder, which no rename could replace."""
    if os.path.isdir(target) and not os.path.islink(target):
        raise OSError(errno.EISDIR, "cannot write %s: %s" % (target, os.strerror(errno.EISDIR)))
    folder = os.path.dirname(target) or "."
    name = os.path.basename(target)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | \
        getattr(os, "O_CLOEXEC", 0)
    for _ in range(100):
        temporary = os.path.join(folder, ".%s.%016x.tmp" % (name, int.from_bytes(os.urandom(8),
                                                                                  "big")))
        try:
            fd = os.open(temporary, flags, 0o666)
            break
        except FileExistsError:
            continue
        except OSError as e:
            raise OSError(e.errno, "cannot write %s: %s" % (target, e.strerror)) from None
    else:
        raise OSError("cannot write %s: no free temporary name" % target)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
    except OSError as e:
        _remove([temporary])
        raise OSError(e.errno, "cannot write %s: %s" % (target, e.strerror)) from None
    return temporary


def _remove(paths):
    """Removes the files at the paths, those already gone or not removable too."""
    for path in paths:
        try:
            os.unlink(path)
        except OSError:
            pass


def _replace_files(contents):
    """Writes each target's bytes to a new file beside it, and once every
    one is whole renames them over their targets, as the tool's batch
    does: a reader finds the old files or the new ones, never a part, and
    a document whose files cannot all be written replaces none of them.
    Raises OSError naming the target that failed."""
    staged = []
    try:
        for target, data in contents:
            staged.append((_staged(target, data), target))
    except OSError:
        _remove([temporary for temporary, _ in staged])
        raise
    for k, (temporary, target) in enumerate(staged):
        try:
            os.replace(temporary, target)
        except OSError as e:
            _remove([t for t, _ in staged[k:]])
            raise OSError(e.errno, "cannot write %s: %s" % (target, e.strerror)) from None


def _write_outputs(result, outputs):
    """The result document and the JSON, byte for byte as the tool writes
    them, to the two paths of ``outputs``, replaced together by rename."""
    _replace_files([(outputs[0], result._native.result_document()),
                    (outputs[1], result._native.json())])


def _result(computation, source):
    """The Result of a computation, after its input warnings."""
    import warnings

    for message in computation.warnings:
        warnings.warn(message, InputWarning, stacklevel=3)
    return Result(computation, source)


def _window(backtest):
    """The backtest window as the module takes it: None or a whole number of at least 0."""
    if backtest is None:
        return None
    if isinstance(backtest, bool) or int(backtest) != backtest or backtest < 0:
        raise Error("backtest: a window of at least 2 returns is needed, %r given" % (backtest,))
    return int(backtest)


def run(path, model="parametric", ewma=None, backtest=None, *, result_path=None):
    """Computes the input document at ``path`` and returns its :class:`Result`.

    ``model`` is "parametric", "historical" or "cornish-fisher" for the
    standard figures; ``ewma`` a decay 0 < lambda < 1 for an EWMA
    covariance (parametric model only); ``backtest`` a window of returns
    per fit for a backtest. With ``result_path``, the result document is
    also written there, replaced by rename as the tool does.

    Raises :class:`Error` with the calculator's message when the document
    cannot be computed; the input checks' remarks are warnings of the
    category :class:`InputWarning`.
    """
    path = os.fspath(path)
    result_path = None if result_path is None else os.fspath(result_path)
    return _result(_native.run(path, result_path, True, model, ewma, _window(backtest)), path)


def _run_for(path, outputs, options):
    """run() for a document whose files the caller writes: the JSON names
    the result document at outputs[0], which is not written here."""
    model = options.get("model", "parametric")
    computation = _native.run(path, outputs[0], False, model, options.get("ewma"),
                              _window(options.get("backtest")))
    return _result(computation, path)


def _iso_dates(index):
    """The index as ISO dates (YYYY-MM-DD), oldest first, when it holds
    dates: a DatetimeIndex, or datetime.date objects or ISO texts; None
    for any other index."""
    import datetime
    import re

    import pandas as pd

    if isinstance(index, pd.DatetimeIndex):
        return list(index.strftime("%Y-%m-%d"))
    dates = []
    for label in index:
        if isinstance(label, (datetime.date, pd.Timestamp)):
            dates.append(label.strftime("%Y-%m-%d"))
        elif isinstance(label, str) and re.fullmatch(r"\d{4}-\d{2}-\d{2}", label):
            dates.append(label)
        else:
            return None
    return dates


def _ordered_prices(prices):
    """The prices as a float64 array, observations by positions, oldest
    first, with the position names and the dates of a DataFrame; no copy
    where the layout allows."""
    import numpy as np

    names = None
    dates = None
    try:
        import pandas as pd
    except ImportError:  # numpy alone is enough for arrays
        pd = None
    if pd is not None and isinstance(prices, pd.DataFrame):
        names = [str(c) for c in prices.columns]
        index = prices.index
        if index.has_duplicates:
            raise Error("prices: the date %s is repeated" % (index[index.duplicated()][0],))
        if index.is_monotonic_increasing:
            frame = prices
        elif index.is_monotonic_decreasing:
            frame = prices.iloc[::-1]
        else:
            frame = prices.sort_index(kind="stable")
        dates = _iso_dates(frame.index)
        array = frame.to_numpy(dtype=np.float64, copy=False)
        # name a bad price by its date and column, not by its row
        bad = ~(np.isfinite(array) & (array > 0.0))
        if bad.any():
            row, column = np.argwhere(bad)[0]
            raise Error("prices: %s, position %r: %r is not a positive price"
                        % (frame.index[row], names[column], float(array[row, column])))
    else:
        array = np.asarray(prices, dtype=np.float64)
    if array.ndim != 2:
        raise Error("prices: a 2-D array of observations by positions is needed, got %d "
                    "dimension%s" % (array.ndim, "" if array.ndim == 1 else "s"))
    return array, names, dates


def _ordered_values(values, names):
    """The values as a float64 array in the order of the names, and the
    names of a Series when the prices gave none."""
    import numpy as np

    try:
        import pandas as pd
    except ImportError:
        pd = None
    if pd is not None and isinstance(values, pd.Series):
        if names is not None:
            keys = [str(k) for k in values.index]
            missing = [n for n in names if n not in keys]
            if missing:
                raise Error("values: no value for the position%s %s" % (
                    "" if len(missing) == 1 else "s", ", ".join(repr(m) for m in missing[:5])))
            values = values.set_axis(keys).reindex(names)
        else:
            names = [str(k) for k in values.index]
    array = np.asarray(values, dtype=np.float64)
    if array.ndim != 1:
        raise Error("values: a 1-D array of position values is needed, got %d dimensions"
                    % array.ndim)
    return array, names


def compute(prices, values, confidence=99.0, horizon=10.0, model="parametric", ewma=None,
            backtest=None, names=None, *, currency=None):
    """Computes the VaR of positions from their prices, without any file.

    ``prices`` is a 2-D numpy array of observations by positions, oldest
    observation first, or a pandas DataFrame indexed by date (in either
    order: it is sorted by its index; a repeated date is an error) with
    one column per position.
    ``values`` holds each position's value (unit price times quantity): a
    1-D array in the order of the columns, or a pandas Series indexed by
    position name. ``confidence`` is in percent, ``horizon`` in observation
    intervals; ``model``, ``ewma`` and ``backtest`` are those of
    :func:`run`. ``names`` names the positions; by default the DataFrame's
    columns, the Series' index or "0", "1", ... ``currency``, an ISO code,
    is the reporting currency that :meth:`Result.to_dict` names.

    A C-contiguous float64 array is read in place; the computation runs
    without the GIL. Raises :class:`Error` when the inputs cannot be
    computed; a confidence at or below 1 (a fraction meant as a percent)
    or below 50 is an :class:`InputWarning`, as in the tool.
    """
    array, frame_names, dates = _ordered_prices(prices)
    vector, series_names = _ordered_values(values, frame_names)
    if names is None:
        names = frame_names or series_names or [str(i) for i in range(array.shape[1])]
    names = [str(n) for n in names]
    return _result(_native.compute(array, vector, names, float(confidence), float(horizon),
                                   model, ewma, _window(backtest), currency or "", dates or []),
                   None)
