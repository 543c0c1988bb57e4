"""The arguments of compute() and run() checked and put in the calculator's
order: prices as a float64 array of observations by positions, oldest
first, the position values in the same order, and the dates where the
prices had them.

Every failure is the package's Error, naming the argument and, for a
table, the row or column at fault.
"""

import math
import numbers
from collections.abc import Mapping

from ._native import Error

# the date formats of a text index, by name; ISO first
_ISO = ("YYYY-MM-DD", ["%Y-%m-%d", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S"])
_DATE_FORMATS = [
    _ISO,
    ("MM/DD/YYYY", ["%m/%d/%Y"]),
    ("DD/MM/YYYY", ["%d/%m/%Y"]),
    ("DD.MM.YYYY", ["%d.%m.%Y"]),
]
# no history is longer than this, and a window beyond it is no window
_LONGEST_WINDOW = 2 ** 53
# the most threads a calculation may ask for: nine digits, as QUORVEX_JOBS
_MOST_THREADS = 999999999


def _pandas():
    try:
        import pandas as pd
    except ImportError:  # numpy alone is enough for arrays
        return None
    return pd


def _shown(value):
    """A value as a message quotes it."""
    if isinstance(value, float):
        return repr(value)
    return repr(value) if isinstance(value, str) else str(value)


def _list(items, most=5):
    """Up to `most` quoted items and the count of the others."""
    shown = ", ".join(repr(str(i)) for i in items[:most])
    if len(items) > most:
        shown += " and %d more" % (len(items) - most)
    return shown


def _plural(count, word):
    return word if count == 1 else word + "s"


def number(name, value, optional=False):
    """A real number argument as a float; None passes where it is optional."""
    if value is None and optional:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise Error("%s: a number is needed, %s given" % (name, _shown(value)))
    result = float(value)
    if math.isnan(result):
        raise Error("%s: a number is needed, nan given" % name)
    return result


def confidence(value):
    """The confidence level in percent, as the tool's --confidence takes it."""
    level = number("confidence", value)
    if not 0 < level < 100:
        raise Error("confidence: a percent above 0 and below 100 is needed (99 for 99 %%), "
                    "%s given" % _shown(value))
    return level


def horizon(value):
    """The holding period in observation intervals, as the tool's --horizon takes it."""
    period = number("horizon", value)
    if not 0 < period < math.inf:
        raise Error("horizon: a positive number of observation intervals is needed, %s given"
                    % _shown(value))
    return period


def text(name, value, optional=False):
    """A text argument; None passes where it is optional."""
    if value is None and optional:
        return None
    if not isinstance(value, str):
        raise Error("%s: a text is needed, %s given" % (name, _shown(value)))
    return value


def count(name, value):
    """A count of at least 1 as the calculator takes it: None or a whole number."""
    if value is None:
        return None
    whole = isinstance(value, numbers.Integral) or (
        isinstance(value, numbers.Real) and math.isfinite(value) and float(value).is_integer())
    if isinstance(value, bool) or not whole or value < 1:
        raise Error("%s: a whole number of at least 1 is needed, %s given"
                    % (name, _shown(value)))
    if value > _LONGEST_WINDOW:
        raise Error("%s: %s is longer than any history" % (name, _shown(value)))
    return int(value)


def jobs(value):
    """The threads of one calculation: None (the process's pool) or a whole
    number from 1, at most as many as QUORVEX_JOBS may ask for."""
    if value is None:
        return None
    whole = isinstance(value, numbers.Integral) or (
        isinstance(value, numbers.Real) and math.isfinite(value) and float(value).is_integer())
    if isinstance(value, bool) or not whole or not 1 <= value <= _MOST_THREADS:
        raise Error("jobs: a whole number of threads from 1 to %d is needed, %s given"
                    % (_MOST_THREADS, _shown(value)))
    return int(value)


def window(backtest):
    """The backtest window as the calculator takes it: None or a whole number."""
    if backtest is None:
        return None
    whole = isinstance(backtest, numbers.Integral) or (
        isinstance(backtest, numbers.Real) and math.isfinite(backtest) and
        float(backtest).is_integer())
    if isinstance(backtest, bool) or not whole or backtest < 0:
        raise Error("backtest: a window of at least 2 returns is needed, %s given"
                    % _shown(backtest))
    if backtest > _LONGEST_WINDOW:
        raise Error("backtest: a window of %s returns is longer than any history"
                    % _shown(backtest))
    return int(backtest)


def _repeated(labels):
    """The first label that appears twice, else None; linear."""
    seen = set()
    for label in labels:
        if label in seen:
            return label
        seen.add(label)
    return None


def _labelled_values(values, pd):
    """(labels, numbers) of a Series or a mapping; None for an array."""
    if isinstance(values, Mapping):
        labels, items = list(values.keys()), list(values.values())
    elif pd is not None and isinstance(values, pd.Series):
        labels, items = list(values.index), values.to_numpy()
    else:
        return None
    labels = [str(k) for k in labels]
    twice = _repeated(labels)
    if twice is not None:
        raise Error("values: the label %r is repeated" % twice)
    return labels, items


def _value_array(items, labels):
    """The values as a 1-D float64 array; a value that is not a number is
    named by its label or its place."""
    import numpy as np

    try:
        array = np.asarray(items, dtype=np.float64)
    except (TypeError, ValueError):
        array = None
    if array is None or array.ndim != 1:
        if array is not None:
            raise Error("values: a 1-D array of position values is needed, got %d dimensions"
                        % array.ndim)
        for k, item in enumerate(items):
            try:
                float(item)
            except (TypeError, ValueError):
                where = "position %r" % labels[k] if labels else "position %d" % k
                raise Error("values: %s: %s is not a number" % (where, _shown(item))) from None
        raise Error("values: not a sequence of numbers")
    return array


def _parse_text_dates(texts, pd):
    """A DatetimeIndex of texts in one of the known formats, or Error
    naming the text that none reads, or the formats that read all of them."""
    fits = []
    best = (None, -1)  # the format that reads most texts, and how many
    for label, formats in _DATE_FORMATS:
        for form in formats:
            parsed = pd.to_datetime(texts, format=form, errors="coerce")
            good = int((~parsed.isna()).sum())
            if good == len(texts):
                fits.append((label, parsed))
                break
            if good > best[1]:
                best = ((label, parsed), good)
    if len(fits) == 1:
        return fits[0][1]
    names = ", ".join(label for label, _ in _DATE_FORMATS)
    if not fits:
        parsed = best[0][1] if best[0] else pd.to_datetime(texts, format=_ISO[1][0],
                                                           errors="coerce")
        row = int(parsed.isna().argmax())
        raise Error("prices: the index's date %r (row %d) is not a date in a known format (%s);"
                    " convert the index with pd.to_datetime(prices.index, format=...)"
                    % (texts[row], row, names))
    # every text reads both ways: each of its numbers is at most 12
    raise Error("prices: the index's dates are ambiguous: %r reads as %s and as %s; convert "
                "the index with pd.to_datetime(prices.index, format=...)"
                % (texts[0], " and as ".join(label for label, _ in fits[:-1]), fits[-1][0])
                if len(fits) == 2 else
                "prices: the index's dates are ambiguous: %r reads as %s; convert the index "
                "with pd.to_datetime(prices.index, format=...)"
                % (texts[0], ", ".join(label for label, _ in fits)))


def _date_index(index, pd):
    """(the index's dates or None, the keys to sort the rows by): dates for a
    DatetimeIndex, date objects or texts in a known format; the index itself
    for numbers. Error for an index that mixes types or holds other things."""
    if isinstance(index, pd.MultiIndex):
        raise Error("prices: a MultiIndex of rows is not a date index; give one level of dates")
    if isinstance(index, pd.PeriodIndex):
        index = index.to_timestamp()
    if isinstance(index, pd.DatetimeIndex):
        dates = index
    else:
        kind = pd.api.types.infer_dtype(index, skipna=False)
        if kind in ("integer", "floating", "empty"):
            if kind == "floating" and index.isna().any():
                raise Error("prices: row %d of the index is not a number"
                            % int(index.isna().argmax()))
            return None, index
        if kind in ("date", "datetime", "datetime64"):
            dates = pd.DatetimeIndex(pd.to_datetime(index))
        elif kind == "string":
            dates = _parse_text_dates([str(t) for t in index], pd)
        else:
            types = []
            for label in index:
                name = type(label).__name__
                if name not in types:
                    types.append(name)
            if len(types) > 1:
                raise Error("prices: the index mixes labels of the types %s; give one type, "
                            "dates or numbers" % ", ".join(types))
            raise Error("prices: the index holds %s labels, neither dates nor numbers"
                        % types[0] if types else "prices: the index is neither dates nor "
                        "numbers")
    if dates.hasnans:
        raise Error("prices: row %d of the index is not a date (NaT)"
                    % int(dates.isna().argmax()))
    return dates, dates


def _date_column(frame, pd):
    """The name of a column that holds dates, else None."""
    for name, column in frame.items():
        if pd.api.types.is_datetime64_any_dtype(column.dtype):
            return name
        if column.dtype == object and len(column):
            first = column.iloc[0]
            kind = pd.api.types.infer_dtype(column.iloc[:20], skipna=True)
            if kind in ("date", "datetime"):
                return name
            if isinstance(first, str):
                try:
                    _parse_text_dates([str(t) for t in column.iloc[:20]], pd)
                except Error as e:
                    if "ambiguous" in str(e):
                        return name
                    continue
                return name
    return None


def _bad_price(array, index, names):
    """Error naming the first price that is not positive, by date and column."""
    import numpy as np

    bad = ~(np.isfinite(array) & (array > 0.0))
    if bad.any():
        row, column = np.argwhere(bad)[0]
        where = index[row]
        raise Error("prices: %s, position %r: %r is not a positive price"
                    % (where, names[column], float(array[row, column])))


def _frame_prices(frame, labels, pd):
    """The DataFrame's price columns for the labels (all of them without),
    oldest first: (array, names, dates)."""
    import numpy as np

    columns = [str(c) for c in frame.columns]
    twice = _repeated(columns)
    if twice is not None:
        raise Error("prices: the column %r is repeated" % twice)
    try:
        dates, keys = _date_index(frame.index, pd)
    except Error:
        dated = _date_column(frame, pd)
        if dated is not None:
            raise Error("prices: the dates are in the column %r, not the index; make it the "
                        "index with prices.set_index(%r)" % (str(dated), dated)) from None
        raise
    if dates is None:
        dated = _date_column(frame, pd)
        if dated is not None:
            raise Error("prices: the dates are in the column %r, not the index; make it the "
                        "index with prices.set_index(%r)" % (str(dated), dated))

    if labels is not None:
        where = {name: k for k, name in enumerate(columns)}
        missing = [label for label in labels if label not in where]
        if missing:
            raise Error("prices: no column for the %s %s of the values"
                        % (_plural(len(missing), "label"), _list(missing)))
        chosen = [where[label] for label in labels]
        if chosen != list(range(len(columns))):
            frame = frame.iloc[:, chosen]
        names = labels
    else:
        names = columns

    order = None
    if keys.has_duplicates:
        first = int(np.flatnonzero(keys.duplicated())[0])
        raise Error("prices: the %s %s is repeated"
                    % ("date" if dates is not None else "index label", frame.index[first]))
    if keys.is_monotonic_increasing:
        pass
    elif keys.is_monotonic_decreasing:
        order = slice(None, None, -1)
    else:
        order = np.argsort(np.asarray(keys), kind="stable")
    if order is not None:
        frame = frame.iloc[order]
        if dates is not None:
            dates = dates[order]

    dtypes = frame.dtypes
    if not (dtypes == np.float64).all():  # one check per column only where some are not float64
        for name, dtype in zip(frame.columns, dtypes):
            if not (pd.api.types.is_numeric_dtype(dtype) or dtype == object) or \
                    pd.api.types.is_bool_dtype(dtype):
                raise Error("prices: the column %r holds %s, not prices" % (str(name), dtype))
    try:
        array = frame.to_numpy(dtype=np.float64, copy=False)
    except (TypeError, ValueError):
        for c, (name, column) in enumerate(frame.items()):
            for r, cell in enumerate(column):
                try:
                    float(cell)
                except (TypeError, ValueError):
                    where = frame.index[r]
                    raise Error("prices: %s, position %r: %s is not a number"
                                % (where, names[c], _shown(cell))) from None
        raise
    _bad_price(array, frame.index, names)
    return array, names, dates


def ordered(prices, values, names):
    """(prices array, values array, names, dates or None) for the calculator."""
    import numpy as np

    pd = _pandas()
    labelled = _labelled_values(values, pd)
    labels = items = None
    if labelled is not None:
        labels, items = labelled

    if names is not None:
        if isinstance(names, str) or not hasattr(names, "__iter__"):
            raise Error("names: a sequence of position names is needed, %s given"
                        % _shown(names))
        names = [str(n) for n in names]
        twice = _repeated(names)
        if twice is not None:
            raise Error("names: the name %r is repeated" % twice)

    dates = None
    if pd is not None and isinstance(prices, pd.DataFrame):
        array, frame_names, dates = _frame_prices(prices, labels, pd)
        if names is None:
            names = frame_names
    else:
        if pd is not None and isinstance(prices, (pd.Series, pd.Index)):
            raise Error("prices: a DataFrame or a 2-D array of observations by positions is "
                        "needed, a %s given" % type(prices).__name__)
        try:
            array = np.asarray(prices, dtype=np.float64)
        except (TypeError, ValueError) as e:
            raise Error("prices: not an array of numbers (%s)" % e) from None
        if array.ndim != 2:
            raise Error("prices: a 2-D array of observations by positions is needed, got %d "
                        "dimension%s" % (array.ndim, "" if array.ndim == 1 else "s"))
        if labels is not None and names is not None:
            # the names say which column is which: select them by the labels
            where = {name: k for k, name in enumerate(names)}
            if len(names) != array.shape[1]:
                raise Error("names: %d given for %d columns of the prices"
                            % (len(names), array.shape[1]))
            missing = [label for label in labels if label not in where]
            if missing:
                raise Error("prices: no column named %s for the values"
                            % _list(missing))
            chosen = [where[label] for label in labels]
            if chosen != list(range(array.shape[1])):
                array = array[:, chosen]
            names = labels
        elif names is None:
            names = labels if labels is not None else [str(i) for i in range(array.shape[1])]

    if array.shape[0] < 3:
        # two returns at least, as the tool's CSV input asks
        raise Error("prices: %d %s; the statistics need 3 dates at least"
                    % (array.shape[0], _plural(array.shape[0], "observation")))
    vector = _value_array(items if labels is not None else values, labels)
    return array, vector, names, dates


def currencies(given, names):
    """Each position's currency code in the order of the names, or [] for none."""
    if given is None:
        return []
    pd = _pandas()
    if (pd is not None and isinstance(given, pd.Series)) or isinstance(given, dict):
        mapping = {str(k): v for k, v in given.items()}
        missing = [n for n in names if n not in mapping]
        if missing:
            raise Error("currencies: no currency for the position%s %s"
                        % ("" if len(missing) == 1 else "s", _list(missing)))
        codes = [mapping[n] for n in names]
    else:
        if isinstance(given, (str, bytes)) or not hasattr(given, "__iter__"):
            raise Error("currencies: a Series or dict by position name, or a sequence of "
                        "codes, is needed, %s given" % _shown(given))
        codes = list(given)
        if len(codes) != len(names):
            raise Error("currencies: %d %s for %d %s" % (
                len(codes), _plural(len(codes), "code"), len(names),
                _plural(len(names), "position")))
    for code in codes:
        if not isinstance(code, str):
            raise Error("currencies: %s is not a currency code" % _shown(code))
    return codes


def fx_rates(fx):
    """(dates oldest first as ISO texts, codes, rates per code) of a DataFrame
    of exchange rates indexed by date, one column per currency; None passes."""
    if fx is None:
        return [], [], []
    pd = _pandas()
    if pd is None or not isinstance(fx, pd.DataFrame):
        raise Error("fx: a pandas DataFrame of rates indexed by date, one column per currency, "
                    "is needed")
    try:
        dates, keys = _date_index(fx.index, pd)
    except Error as e:
        raise Error(str(e).replace("prices:", "fx:", 1)) from None
    if dates is None:
        raise Error("fx: the index holds numbers; the rates need a date index")
    order = keys.argsort(kind="stable")
    codes = [str(c) for c in fx.columns]
    repeated = _repeated(codes)
    if repeated is not None:
        raise Error("fx: the column %s is repeated" % _shown(repeated))
    frame = fx.iloc[order]
    import numpy as np
    rates = [frame.iloc[:, k].to_numpy(dtype=np.float64).tolist() for k in range(len(codes))]
    return list(dates[order].strftime("%Y-%m-%d")), codes, rates
