"""Many documents on a Dask cluster: one task per document.

    from dask.distributed import Client
    from quorvex.distributed import run_many

    table = run_many(paths, Client("tcp://scheduler:8786"), output_dir="results")

Each worker computes its documents with the module's own calculator (no
subprocess) and, when ``output_dir`` is given, writes NAME.txt and
NAME.json there for NAME.xml, replaced by rename together once both are
whole, as the tool's batch does.
"""

import os

__all__ = ["run_many"]

COLUMNS = ["path", "status", "reason", "var", "expectedShortfall", "positions"]


def _output_names(paths, output_dir):
    """NAME.txt and NAME.json in output_dir for each NAME.xml; two documents
    that would write one file are refused before anything runs."""
    names = []
    seen = {}
    for path in paths:
        stem = os.path.splitext(os.path.basename(path))[0]
        if stem in seen:
            raise ValueError("'%s' and '%s' would both write %s.txt in %s"
                             % (seen[stem], path, stem, output_dir))
        seen[stem] = path
        base = os.path.join(output_dir, stem)
        names.append((base + ".txt", base + ".json"))
    return names


def _compute(path, outputs, options):
    """One document's row; runs on a worker. A failure is a row, not an
    exception, so that it never stops the other documents."""
    import warnings

    import quorvex

    row = dict.fromkeys(COLUMNS)
    row["path"] = path
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", quorvex.InputWarning)
            if outputs is None:
                result = quorvex.run(path, **options)
            else:
                result = quorvex._run_for(path, outputs, options)
                quorvex._write_outputs(result, outputs)
    except quorvex.Error as e:
        return dict(row, status="failed", reason=str(e))
    except OSError as e:
        # the message names the file: "cannot write PATH: reason"
        return dict(row, status="failed", reason=e.strerror or str(e))
    row["status"] = "ok"
    row["var"] = result.document["VaR"]
    row["expectedShortfall"] = result.document["ExpectedShortfall"]
    row["positions"] = len(result.document["VaRAnalysis"])
    return row


def run_many(paths, client=None, *, output_dir=None, **options):
    """Computes every document in ``paths`` on a Dask cluster.

    ``client`` is a ``dask.distributed.Client``; with None, a LocalCluster
    of worker processes on this machine's loopback address is started for
    the call and closed after it. Each
    document is one task. ``options`` are those of :func:`quorvex.run`
    (model, ewma, backtest). With ``output_dir``, the workers write the
    result document NAME.txt and the JSON NAME.json of each NAME.xml
    there, both replaced by rename once both are whole, as the tool's
    batch does; the folder is created first.

    Returns a pandas DataFrame, one row per document in input order, with
    the columns path, status ("ok" or "failed"), reason (the calculator's
    message of a failed document, else None), var, expectedShortfall and
    positions (the result document's VaR and expected shortfall and the
    number of its rows). A failed document never stops the others.
    """
    import pandas as pd

    unknown = set(options) - {"model", "ewma", "backtest"}
    if unknown:
        raise TypeError("run_many: unknown option %s" % ", ".join(sorted(unknown)))
    paths = [os.fspath(p) for p in paths]
    outputs = [None] * len(paths)
    if output_dir is not None:
        output_dir = os.path.abspath(os.fspath(output_dir))
        outputs = _output_names(paths, output_dir)
        os.makedirs(output_dir, exist_ok=True)
    # workers may run elsewhere: give them absolute paths
    absolute = [os.path.abspath(p) for p in paths]

    own = None
    if client is None:
        from dask.distributed import Client, LocalCluster

        # this machine's cores, reachable from this machine only
        own = LocalCluster(host="127.0.0.1", dashboard_address="127.0.0.1:0")
        client = Client(own)
    try:
        futures = client.map(_compute, absolute, outputs, options=options, pure=False)
        rows = client.gather(futures)
    finally:
        if own is not None:
            client.close()
            own.close()
    table = pd.DataFrame(rows, columns=COLUMNS)
    table["path"] = paths
    return table
