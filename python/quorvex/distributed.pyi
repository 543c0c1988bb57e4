"""Type stubs of quorvex.distributed."""

import os
from typing import Any, Iterable, List, Mapping, Optional, Tuple, Union

import pandas as pd

PathLike = Union[str, "os.PathLike[str]"]
Book = Tuple[Any, Any]

COLUMNS: List[str]

def run_many(
    books: Union[Iterable[PathLike], Iterable[Book], Mapping[str, Book]],
    client: Optional[Any] = None,
    *,
    output_dir: Optional[PathLike] = None,
    timeout: Optional[float] = None,
    **options: Any,
) -> pd.DataFrame:
    """Computes every book on a Dask cluster, one task each; one row per
    book in input order: path, status, reason, var, expectedShortfall (the
    model's standard figures), documentVaR, documentES, positions."""
