"""The VaR of a bond book over the risk-metric nodes of its curve."""

import datetime
import json
import os
import warnings

from . import _native


def _file(path):
    """The pair (name, contents) of a file, its name as the tool shows it."""
    name = os.fspath(path)
    with open(name, "rb") as f:
        return (name if isinstance(name, str) else os.fsdecode(name), f.read())


def rates(as_of, curve, bonds, nodes, *, history=None, covariance=None, ewma=None,
          horizon=1.0, confidence=99.0, shift=1e-4, buckets="fixed", extrapolate=False,
          strict=False, currency=None):
    """The figures of quorvex-var rates for the same files and options, as a dict.

    as_of is a date or YYYY-MM-DD; curve, bonds, history and covariance are
    paths of the tool's CSV files; nodes is "1Y,2Y,5Y" or a sequence of
    tenors. Give history (with ewma for an EWMA covariance) or covariance.
    currency is the VaR's ISO code, which must be the curve's (its default).
    The dict equals the JSON that the tool writes with --json; its warnings
    are also issued as InputWarning. Raises quorvex.Error for bad input,
    naming the file and line or the argument.
    """
    from . import InputWarning

    if isinstance(as_of, (datetime.date, datetime.datetime)):
        as_of = as_of.strftime("%Y-%m-%d")
    if not isinstance(nodes, str):
        nodes = ",".join(nodes)
    text = _native.rates_json(
        as_of, _file(curve), _file(bonds), nodes,
        None if history is None else _file(history),
        None if covariance is None else _file(covariance),
        None if ewma is None else float(ewma), float(horizon), float(confidence), float(shift),
        buckets, bool(extrapolate), bool(strict), "" if currency is None else currency)
    figures = json.loads(text)
    for message in figures["warnings"]:
        warnings.warn(message, InputWarning, stacklevel=2)
    return figures
