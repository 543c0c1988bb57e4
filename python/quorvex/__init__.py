"""Portfolio Value-at-Risk with the Quorvex calculator, on numpy and pandas.

``run(path)`` computes an input document as the quorvex-var tool does;
``compute(prices, values)`` computes prices and position values held in
numpy arrays or pandas objects, without any file. Both return a
:class:`Result`. ``quorvex.distributed.run_many`` spreads many documents
over a Dask cluster.

The computation runs without the GIL: threads compute in parallel.
"""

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


class Result:
    """The figures of one calculation.

    Attributes:
        document: the result document's figures as it prints them: its nine
            summary elements by tag ("PortfolioValue", "VaR", ...) and
            "VaRAnalysis", one dict per position with the row's attributes.
        positions: a pandas DataFrame, one row per position, indexed by
            product name.
    """

    __slots__ = ("document", "_figures", "_positions")

    def __init__(self, figures):
        self._figures = figures
        self.document = figures["document"]
        self._positions = None

    @property
    def positions(self):
        """A DataFrame, one row per position, of its per-position figures."""
        if self._positions is None:
            import pandas as pd

            rows = self.document["VaRAnalysis"]
            frame = pd.DataFrame(
                [{k: v for k, v in row.items() if k != "ProductName"} for row in rows],
                index=pd.Index([row["ProductName"] for row in rows], name="productName"),
            )
            self._positions = frame
        return self._positions

    def __repr__(self):
        d = self.document
        return "<quorvex.Result VaR={} of {} over {} positions>".format(
            d["VaR"], d["PortfolioValue"], len(d["VaRAnalysis"]))


def run(path, model="parametric", ewma=None, backtest=None):
    """Computes the input document at ``path`` and returns its :class:`Result`.

    Raises :class:`Error` with the calculator's message when the document
    cannot be computed.
    """
    return Result(_native.run(str(path)))
