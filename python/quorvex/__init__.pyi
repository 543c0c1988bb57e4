"""Type stubs of the quorvex module."""

import datetime
import os
from typing import Any, Dict, List, Literal, Mapping, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt
import pandas as pd

__version__: str

Model = Literal["parametric", "historical", "cornish-fisher", "all"]
PathLike = Union[str, "os.PathLike[str]"]

class Error(ValueError):
    """A calculation that failed; the message is the calculator's."""

class InputWarning(UserWarning):
    """A remark of the calculator's input checks that did not stop the run."""

class Result:
    """The figures of one calculation, from run() or compute()."""

    @property
    def document(self) -> Dict[str, Any]:
        """The result document's nine summary figures by tag and "VaRAnalysis", its rows."""
    @property
    def standard(self) -> Dict[str, Any]:
        """The standard figures; "positions" is a dict of per-position columns."""
    @property
    def models(self) -> Optional[Dict[str, Dict[str, Any]]]:
        """Every model's standard figures by name for model="all"; None otherwise."""
    @property
    def backtest(self) -> Optional[Dict[str, Any]]:
        """The backtest, with its losses and VaRs oldest first (date-indexed
        Series where the prices had dates); None without one."""
    @property
    def positions(self) -> pd.DataFrame:
        """One row per position: ("document", ...) and ("standard", ...) columns."""
    def to_dict(self) -> Dict[str, Any]:
        """The figures as the tool's JSON, format version 2."""
    def report(self, path: PathLike, name: Optional[str] = None) -> None:
        """Writes the tool's HTML report page of this result to path."""

def run(
    path: PathLike,
    model: Model = "parametric",
    ewma: Optional[float] = None,
    backtest: Optional[int] = None,
    *,
    result_path: Optional[PathLike] = None,
    mean: bool = False,
    returns: Literal["log", "arithmetic"] = "log",
    quantile: Literal["lower", "interpolated"] = "lower",
    es_tail: Literal["whole", "fractional"] = "whole",
    covariance: Literal["sample", "shrinkage"] = "sample",
    test_period: Optional[int] = None,
    jobs: Optional[int] = None,
) -> Result:
    """Computes the input document at path on jobs threads of its own (by
    default the process's pool); raises Error when it cannot be computed."""

def compute(
    prices: Union[npt.ArrayLike, pd.DataFrame],
    values: Union[npt.ArrayLike, pd.Series, Mapping[str, float], Sequence[float]],
    confidence: float = 99.0,
    horizon: float = 10.0,
    model: Model = "parametric",
    ewma: Optional[float] = None,
    backtest: Optional[int] = None,
    names: Optional[Sequence[str]] = None,
    *,
    currency: Optional[str] = None,
    currencies: Optional[Union[pd.Series, Mapping[str, str], Sequence[str]]] = None,
    fx: Optional[pd.DataFrame] = None,
    mean: bool = False,
    returns: Literal["log", "arithmetic"] = "log",
    quantile: Literal["lower", "interpolated"] = "lower",
    es_tail: Literal["whole", "fractional"] = "whole",
    covariance: Literal["sample", "shrinkage"] = "sample",
    test_period: Optional[int] = None,
    jobs: Optional[int] = None,
) -> Result:
    """Computes prices (observations x positions, oldest first, or a DataFrame
    indexed by date) and position values without any file; labelled values
    choose their price columns by name; fx converts the positions' currencies;
    jobs threads compute it (by default the process's pool)."""

def rates(
    as_of: Union[str, "datetime.date"],
    curve: PathLike,
    bonds: PathLike,
    nodes: Union[str, Sequence[str]],
    *,
    history: Optional[PathLike] = None,
    covariance: Optional[PathLike] = None,
    ewma: Optional[float] = None,
    horizon: float = 1.0,
    confidence: float = 99.0,
    shift: float = 1e-4,
    buckets: Literal["fixed", "flat"] = "fixed",
    extrapolate: bool = False,
    strict: bool = False,
    currency: Optional[str] = None,
) -> Dict[str, Any]:
    """The figures of quorvex-var rates for the same files and options: the dict
    of its JSON; its warnings are also issued as InputWarning."""

def __dir__() -> List[str]: ...
