"""Type stubs of quorvex.distributed."""

import os
from typing import Any, Iterable, Optional, Union

import pandas as pd

PathLike = Union[str, "os.PathLike[str]"]

COLUMNS: list

def run_many(
    paths: Iterable[PathLike],
    client: Optional[Any] = None,
    *,
    output_dir: Optional[PathLike] = None,
    **options: Any,
) -> pd.DataFrame:
    """Computes every document on a Dask cluster, one task each; one row per
    document in input order: path, status, reason, var, expectedShortfall,
    positions."""
