"""Many books on a Dask cluster: one task per book.

    from dask.distributed import Client
    from quorvex.distributed import run_many

    if __name__ == "__main__":
        table = run_many(paths, Client("tcp://scheduler:8786"), output_dir="results")

Each worker computes its documents with the module's own calculator (no
subprocess) and, when ``output_dir`` is given, writes NAME.txt and
NAME.json there for NAME.xml, replaced by rename together once both are
whole, as the tool's batch does.

A script that starts a process-based cluster (a ``LocalCluster``, or
``run_many`` without a client) must do so under
``if __name__ == "__main__":``: each worker process imports the script
again, and without the guard starts workers of its own, without end.
"""

import os

from . import Error

__all__ = ["run_many", "COLUMNS"]


def __dir__():
    """The module's public names only."""
    return sorted(__all__)

COLUMNS = ["path", "status", "reason", "var", "expectedShortfall", "documentVaR", "documentES",
           "positions"]

# the options of a document's run, and those that only in-memory books take
_RUN_OPTIONS = {"model", "ewma", "backtest", "mean", "returns", "quantile", "es_tail",
                "covariance", "test_period", "jobs"}
_COMPUTE_OPTIONS = _RUN_OPTIONS | {"confidence", "horizon", "currency"}

# a worker's check that the package imports there, sent by value: a worker
# without the package could not even load a function of it
_PROBE = '''
def probe():
    try:
        import quorvex
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return None
'''


def _probe():
    """The probe as a function of no module, which Dask sends by value."""
    scope = {"__name__": "__main__"}
    exec(_PROBE, scope)  # noqa: S102 - a constant text of this module
    return scope["probe"]


def _output_names(names, output_dir):
    """NAME.txt and NAME.json in output_dir for each NAME; two books that
    would write one file are refused before anything runs."""
    outputs = []
    seen = {}
    for shown, stem in names:
        if stem in ("", ".", ".."):
            raise Error("output_dir: cannot name a result after %r" % (shown,))
        if stem in seen:
            raise Error("output_dir: %r and %r would both write %s.txt in %s"
                        % (seen[stem], shown, stem, output_dir))
        seen[stem] = shown
        base = os.path.join(output_dir, stem)
        outputs.append((base + ".txt", base + ".json"))
    return outputs


def _refuse_inputs(items, outputs):
    """Error, before anything runs, for an output that would replace a book's document."""
    documents = set()
    for _, book, _ in items:
        if isinstance(book, str):
            try:
                status = os.stat(book)
            except OSError:
                continue
            documents.add((status.st_dev, status.st_ino))
    for output in outputs:
        for path in output:
            try:
                status = os.stat(path)
            except OSError:
                continue
            if (status.st_dev, status.st_ino) in documents:
                raise Error("output_dir: '%s' is the input document" % path)


def _row(path, result):
    """The table's row of a computed book."""
    var, shortfall, document_var, document_es, positions = result._native.summary()
    return {"path": path, "status": "ok", "reason": None, "var": var,
            "expectedShortfall": shortfall, "documentVaR": document_var,
            "documentES": document_es, "positions": positions}


def _failed(path, reason):
    """The table's row of a book that failed, and why."""
    row = dict.fromkeys(COLUMNS)
    row.update(path=path, status="failed", reason=reason)
    return row


def _compute(book, outputs, options, timeout=None):
    """One book's row; runs on a worker. A failure is a row, not an
    exception, so that it never stops the other books. ``book`` is a
    document's path or a (name, prices, values) triple."""
    import warnings

    import quorvex

    path = book if isinstance(book, str) else book[0]

    def calculate():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", quorvex.InputWarning)
            if not isinstance(book, str):
                return quorvex.compute(book[1], book[2], **options)
            if outputs is None:
                return quorvex.run(book, **options)
            return quorvex._run_for(book, outputs, options)

    try:
        if timeout is None:
            result = calculate()
        else:
            result = _within(calculate, timeout)
        if outputs is not None:
            quorvex._write_outputs(result, outputs, [book] if isinstance(book, str) else [])
    except _TimedOut:
        return _failed(path, "not computed within the timeout of %g s" % timeout)
    except quorvex.Error as e:
        return _failed(path, str(e))
    except OSError as e:
        # the message names the file: "cannot write PATH: reason"
        return _failed(path, e.strerror or str(e))
    return _row(path, result)


class _TimedOut(Exception):
    pass


def _within(action, timeout):
    """The action's value, computed on a thread of its own; _TimedOut when it
    takes longer than the timeout, or is not done when the wait ends. The calculator cannot be interrupted: a
    computation that times out runs to its end on its thread, and its figures
    are dropped."""
    import threading
    import time

    outcome = {}

    def work():
        start = time.monotonic()
        try:
            outcome["value"] = action()
        except BaseException as e:  # handed to the caller's thread
            outcome["error"] = e
        outcome["late"] = time.monotonic() - start > timeout

    thread = threading.Thread(target=work, name="quorvex-book", daemon=True)
    thread.start()
    thread.join(timeout)
    # a computation that ended just as the wait did is late all the same
    if thread.is_alive() or outcome.get("late"):
        raise _TimedOut()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def _books(books):
    """(what each row shows as its path, the task's book, the output stem)
    for paths, (prices, values) pairs or a dict name -> pair."""
    if isinstance(books, (str, bytes)) or hasattr(books, "__fspath__"):
        raise Error("books: a list of paths or of (prices, values) pairs is needed, "
                    "one path given")
    if isinstance(books, dict):
        items = []
        for name, pair in books.items():
            if not isinstance(pair, tuple) or len(pair) != 2:
                raise Error("books: the book %r is not a (prices, values) pair" % (name,))
            items.append((str(name), (str(name), pair[0], pair[1]), str(name)))
        return items, True
    items = []
    memory = None
    for k, book in enumerate(books):
        if isinstance(book, tuple):
            if len(book) != 2:
                raise Error("books: book %d is not a (prices, values) pair" % k)
            in_memory = True
            items.append((str(k), (str(k), book[0], book[1]), str(k)))
        else:
            in_memory = False
            try:
                path = os.fspath(book)
            except TypeError:
                raise Error("books: book %d is neither a path nor a (prices, values) pair: %r"
                            % (k, book)) from None
            if isinstance(path, bytes):
                path = os.fsdecode(path)
            items.append((path, os.path.abspath(path),
                          os.path.splitext(os.path.basename(path))[0]))
        if memory is not None and memory != in_memory:
            raise Error("books: book %d mixes paths and (prices, values) pairs; give one kind"
                        % k)
        memory = in_memory
    return items, bool(memory)


def _client(client):
    """Error unless client is None or a Dask client."""
    if client is None:
        return
    try:
        from distributed import Client
    except ImportError:  # pragma: no cover - a client comes with the package
        Client = ()
    if not isinstance(client, Client):
        raise Error("client: a dask.distributed Client (or None) is needed, %r given"
                    % (client,))


def _check_workers(client):
    """Error naming each worker where quorvex does not import."""
    answers = client.run(_probe())
    if not answers:
        raise Error("client: the cluster has no workers")
    missing = ["%s (%s)" % (address, reason) for address, reason in sorted(answers.items())
               if reason is not None]
    if missing:
        raise Error("client: quorvex does not import on the worker%s %s; install the module "
                    "there" % ("" if len(missing) == 1 else "s", ", ".join(missing)))


def _reason(future):
    """A failed task's reason as its row gives it."""
    try:
        from distributed.scheduler import KilledWorker
    except ImportError:  # pragma: no cover - any Dask with a scheduler has it
        KilledWorker = ()
    if future.status == "cancelled":
        return "cancelled before it was computed"
    error = future.exception() if future.status == "error" else None
    if error is None or isinstance(error, KilledWorker):
        return "worker died while computing"
    return "%s: %s" % (type(error).__name__, error)


# finished books whose rows are fetched in one request: each request is a
# round trip through the scheduler, which one per finished book would load
_GATHERED_AT_ONCE = 64
# books in flight for each thread of the cluster: enough that no worker
# waits for its next book, few enough that the first start at once
_IN_FLIGHT_PER_THREAD = 8


def _run_books(client, books, outputs, options, timeout):
    """Each book's row, or the _Failure that says why it has none, in order.

    Each book is its own future: a task that failed or whose worker died
    is a reason, and every other row comes back. The books are submitted
    a window at a time and the window is topped up as books finish, so
    that the first ones start while the scheduler has a few to place,
    not the whole list. The rows of finished books are fetched a few
    dozen at a time, and their futures released then."""
    from distributed import as_completed

    threads = max(1, sum(client.nthreads().values()))
    window = max(_GATHERED_AT_ONCE, _IN_FLIGHT_PER_THREAD * threads)
    rows = [None] * len(books)
    where = {}
    submitted = finished = 0

    def submit(count):
        nonlocal submitted
        end = min(len(books), submitted + count)
        futures = client.map(_compute, books[submitted:end], outputs[submitted:end],
                             options=options, timeout=timeout, pure=False)
        for k, future in enumerate(futures, submitted):
            where[future.key] = k
        submitted = end
        return futures

    def collect(batch):
        done = [f for f in batch if f.status == "finished"]
        try:
            results = client.gather(done) if done else []
        except Exception:  # a result lost with its worker, then failed: one at a time
            results = [_one(client, f) for f in done]
        for f, row in zip(done, results):
            rows[where[f.key]] = row
        for f in batch:
            if f.status != "finished" or not isinstance(rows[where[f.key]], dict):
                rows[where[f.key]] = _Failure(_reason(f))
            f.release()

    completed = as_completed(submit(window))
    waiting = []
    for batch in completed.batches():
        finished += len(batch)
        waiting.extend(batch)
        # topped up once half the window is done, in one request
        if submitted < len(books) and submitted - finished <= window // 2:
            completed.update(submit(window - (submitted - finished)))
        if len(waiting) >= _GATHERED_AT_ONCE or completed.is_empty():
            collect(waiting)
            waiting = []
    collect(waiting)
    return rows


def _one(client, future):
    """A finished future's row, or None when its result was lost."""
    try:
        return client.gather(future)
    except Exception:
        return None


class _Failure:
    """A book whose task gave no row, and why."""

    def __init__(self, reason):
        self.reason = reason


def run_many(books, client=None, *, output_dir=None, timeout=None, **options):
    """Computes every book on a Dask cluster, one task per book.

    ``books`` is a list of document paths, a list of in-memory books
    ``(prices, values)`` as :func:`quorvex.compute` takes them, or a dict
    from a book's name to its ``(prices, values)``. ``client`` is a
    ``dask.distributed.Client``; with None, a LocalCluster of worker
    processes on this machine's loopback address is started for the call
    and closed after it. ``options`` are those of :func:`quorvex.run`
    (model, ewma, backtest, the conventions); in-memory books also take
    confidence, horizon and currency. ``timeout``, in seconds, bounds each
    book: one not computed within it is a failed row. Each book computes on
    the worker thread that runs its task, as Dask counts a task's threads;
    ``jobs=N`` gives each book N threads of its own on its worker.

    With ``output_dir``, the workers write the result document NAME.txt
    and the JSON NAME.json of each NAME.xml (or named in-memory book)
    there, both replaced by rename once both are whole, as the tool's
    batch does; the folder is created first.

    Before anything is submitted, each worker is asked whether quorvex
    imports there; :class:`quorvex.Error` names the workers where it does
    not.

    Returns a pandas DataFrame, one row per book in input order, with the
    columns path (the document, the book's name, or its place in the
    list), status ("ok" or "failed"), reason (why a book failed, else
    None), var and expectedShortfall (the standard figures of the model
    asked for, as the tool's batch index shows them), documentVaR and
    documentES (the result document's VaR and expected shortfall) and
    positions (the number of its rows). A failed book never stops the
    others; a task lost with its worker is a failed row with the reason
    "worker died while computing".

    Scripts that start a process-based cluster (``client=None`` does)
    need the guard ``if __name__ == "__main__":`` around that code: each
    worker process imports the script again, and without the guard starts
    workers of its own, without end.
    """
    import pandas as pd

    from . import _inputs

    items, in_memory = _books(books)
    allowed = _COMPUTE_OPTIONS if in_memory else _RUN_OPTIONS
    unknown = set(options) - allowed
    if unknown:
        raise Error("run_many: unknown option%s %s%s" % (
            "" if len(unknown) == 1 else "s", ", ".join(sorted(unknown)),
            "" if in_memory or not unknown <= _COMPUTE_OPTIONS else
            " (a document gives its own)"))
    # each option as the calculator takes it, checked once here, not per book
    _inputs.text("model", options.get("model", "parametric"))
    _inputs.number("ewma", options.get("ewma"), optional=True)
    _inputs.window(options.get("backtest"))
    # a task is one of its worker's threads: a book computes on that thread alone
    options["jobs"] = _inputs.jobs(options.get("jobs", 1))
    if "confidence" in options:
        _inputs.confidence(options["confidence"])
    if "horizon" in options:
        _inputs.horizon(options["horizon"])
    _inputs.text("currency", options.get("currency"), optional=True)
    if timeout is not None:
        timeout = _inputs.number("timeout", timeout)
        if timeout <= 0:
            raise Error("timeout: a number of seconds above 0 is needed, %r given" % timeout)

    outputs = [None] * len(items)
    if output_dir is not None:
        try:
            output_dir = os.path.abspath(os.fspath(output_dir))
        except TypeError:
            raise Error("output_dir: a path is needed, %r given" % (output_dir,)) from None
        outputs = _output_names([(shown, stem) for shown, _, stem in items], output_dir)
        _refuse_inputs(items, outputs)
    _client(client)
    if output_dir is not None:
        try:
            os.makedirs(output_dir, exist_ok=True)
        except OSError as e:
            raise Error("output_dir: cannot create the folder %s: %s"
                        % (output_dir, e.strerror)) from None

    own = None
    if client is None:
        from dask.distributed import Client, LocalCluster

        # this machine's cores, reachable from this machine only
        own = LocalCluster(host="127.0.0.1", dashboard_address="127.0.0.1:0")
        client = Client(own)
    try:
        if items:
            _check_workers(client)
        # one future per book, so that one lost task loses no other row
        rows = (_run_books(client, [book for _, book, _ in items], outputs, options, timeout)
                if items else [])
    finally:
        if own is not None:
            client.close()
            own.close()
    table = []
    for (shown, _, _), row in zip(items, rows):
        if isinstance(row, _Failure):
            row = _failed(shown, row.reason)
        row["path"] = shown
        table.append(row)
    return pd.DataFrame(table, columns=COLUMNS)
