"""run_many on a `dask scheduler` with `dask worker` processes, against the tool's batch."""

import json
import os
import signal
import sys
import threading
import time

import numpy as np
import pandas as pd
import pytest

import quorvex
from conftest import SOURCE, DaskProcesses
from quorvex.distributed import COLUMNS, run_many

sys.path.insert(0, os.path.join(SOURCE, "bench"))
from generate import write_document  # noqa: E402


@pytest.fixture(scope="module")
def books(tmp_path_factory):
    """200 generated documents of 2 to 6 positions, and one broken one at index 57."""
    folder = tmp_path_factory.mktemp("books")
    paths = []
    for k in range(200):
        path = folder / ("book%03d.xml" % k)
        with open(path, "w", encoding="utf-8", newline="\n") as out:
            write_document(out, 2 + k % 5, 20 + k % 17, seed=1000 + k)
        paths.append(str(path))
    broken = folder / "broken.xml"
    broken.write_text(open(paths[0], encoding="utf-8").read()[:700], encoding="utf-8")
    paths.insert(57, str(broken))
    return paths


def test_run_many_equals_the_tool_batch(books, cluster, tool, tmp_path):
    good = [p for p in books if not p.endswith("broken.xml")]
    status, stderr = tool("--output-dir", str(tmp_path / "tool"), "--json-dir",
                          str(tmp_path / "tool"), "--model", "historical", *good)
    assert status == 0, stderr

    table = run_many(books, cluster, output_dir=tmp_path / "dask", model="historical")
    assert list(table.columns) == COLUMNS == [
        "path", "status", "reason", "var", "expectedShortfall", "documentVaR", "documentES",
        "positions"]
    assert list(table["path"]) == books

    failed = table[table["status"] == "failed"]
    assert list(failed.index) == [57]
    with pytest.raises(quorvex.Error) as failure:
        quorvex.run(books[57])
    assert failed.loc[57, "reason"] == str(failure.value)
    assert not os.path.exists(tmp_path / "dask" / "broken.txt")

    ok = table[table["status"] == "ok"]
    assert len(ok) == 200 and ok["reason"].isna().all()
    for row in ok.itertuples():
        name = os.path.splitext(os.path.basename(row.path))[0]
        ours = (tmp_path / "dask" / (name + ".txt")).read_bytes()
        assert ours == (tmp_path / "tool" / (name + ".txt")).read_bytes(), name
        theirs = json.loads((tmp_path / "tool" / (name + ".json")).read_bytes())
        mine = json.loads((tmp_path / "dask" / (name + ".json")).read_bytes())
        assert mine["resultDocument"] == str(tmp_path / "dask" / (name + ".txt"))
        mine["resultDocument"] = theirs["resultDocument"]
        assert mine == theirs, name
        # the model's figures, as the batch index shows them, beside the document's
        assert (row.var, row.expectedShortfall) == (theirs["standard"]["var"],
                                                    theirs["standard"]["expectedShortfall"])
        document = quorvex.run(row.path).document
        assert (row.documentVaR, row.documentES, row.positions) == (
            document["VaR"], document["ExpectedShortfall"], len(document["VaRAnalysis"]))
    assert (ok["var"] != ok["documentVaR"]).any()
    # nothing but the results: no temporaries left behind
    assert all(not name.startswith(".") for name in os.listdir(tmp_path / "dask"))


def test_names_as_long_as_the_tool_takes(books, cluster, tool, tmp_path):
    stem = "b" * 245
    source = tmp_path / (stem + ".xml")
    source.write_bytes(open(books[0], "rb").read())
    status, stderr = tool("--output-dir", str(tmp_path / "tool"), "--json-dir",
                          str(tmp_path / "tool"), str(source))
    assert status == 0, stderr
    table = run_many([source], cluster, output_dir=tmp_path / "dask")
    assert list(table["status"]) == ["ok"], table["reason"][0]
    assert (tmp_path / "dask" / (stem + ".txt")).read_bytes() == \
        (tmp_path / "tool" / (stem + ".txt")).read_bytes()


def test_in_memory_books_equal_compute(cluster, tmp_path):
    rng = np.random.default_rng(3)
    dates = pd.bdate_range("2026-01-01", periods=60)
    books = {}
    for k in range(6):
        frame = pd.DataFrame(100 * np.exp(np.cumsum(rng.normal(0, 0.01, (60, 3)), axis=0)),
                             index=dates, columns=["A", "B", "C"])
        books["book%d" % k] = (frame, pd.Series({"C": 200.0, "A": 500.0 + k}))
    books["bad"] = (books["book0"][0], pd.Series({"NIKKEI": 1.0}))
    options = dict(model="cornish-fisher", confidence=97.5, horizon=5)
    table = run_many(books, cluster, output_dir=tmp_path, **options)
    assert list(table["path"]) == list(books)
    assert list(table["status"]) == ["ok"] * 6 + ["failed"]
    assert table.loc[6, "reason"] == "prices: no column for the label 'NIKKEI' of the values"
    for k in range(6):
        result = quorvex.compute(*books["book%d" % k], **options)
        assert table.loc[k, "var"] == result.standard["var"]
        assert table.loc[k, "documentVaR"] == result.document["VaR"]
        assert (tmp_path / ("book%d.json" % k)).read_bytes() == result._native.json()
    listed = run_many([books["book1"], books["book2"]], cluster, **options)
    assert list(listed["path"]) == ["0", "1"]
    assert list(listed["var"]) == list(table["var"][1:3])


def test_a_timeout_per_book_is_a_failed_row(books, cluster):
    table = run_many(books[:4], cluster, timeout=1e-6)
    assert list(table["status"]) == ["failed"] * 4
    assert set(table["reason"]) == {"not computed within the timeout of 1e-06 s"}
    table = run_many(books[:4], cluster, timeout=120)
    assert list(table["status"]) == ["ok"] * 4


@pytest.mark.parametrize("call,message", [
    (lambda b, c: run_many(b[:1], c, horizon=5),
     "run_many: unknown option horizon .a document gives its own."),
    (lambda b, c: run_many(b[:1], c, model=3), "model: a text is needed, 3 given"),
    (lambda b, c: run_many(b[:1], c, timeout=0), "timeout: a number of seconds above 0"),
    (lambda b, c: run_many(b[:1], c, jobs=0), "jobs: a whole number of threads from 1"),
    (lambda b, c: run_many(b[0], c), "books: a list of paths .* one path given"),
    (lambda b, c: run_many([b[0], (1, 2)], c), "books: book 1 mixes paths and"),
    (lambda b, c: run_many(b[:1], c, output_dir=c.out),
     "client: a dask.distributed Client .or None. is needed"),
])
def test_bad_arguments_are_errors_before_anything_runs(books, call, message, tmp_path):
    not_a_client = type("NotAClient", (), {"out": tmp_path / "out"})()
    with pytest.raises(quorvex.Error, match=message):
        call(books, not_a_client)
    assert not (tmp_path / "out").exists()


def test_run_many_refuses_two_documents_that_write_one_file(tmp_path, books):
    other = tmp_path / "again"
    other.mkdir()
    twin = other / os.path.basename(books[0])
    twin.write_bytes(open(books[0], "rb").read())
    with pytest.raises(quorvex.Error, match="would both write book000.txt"):
        run_many([books[0], str(twin)], client=object(), output_dir=tmp_path / "out")
    assert not (tmp_path / "out").exists()


def test_run_many_without_a_client_starts_and_closes_a_local_cluster(books):
    table = run_many(books[55:59])
    assert list(table["status"]) == ["ok", "ok", "failed", "ok"]
    assert table.loc[2, "reason"].startswith("cannot load")
    assert list(table["var"].isna()) == [False, False, True, False]


def test_a_document_whose_files_cannot_all_be_written_replaces_none(books, cluster, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "book001.json").mkdir()  # the JSON cannot replace a folder
    (out / "book001.txt").write_text("an earlier result")
    table = run_many(books[:3], cluster, output_dir=out, model="historical")
    assert list(table["status"]) == ["ok", "failed", "ok"]
    assert table.loc[1, "reason"].startswith("cannot write %s" % (out / "book001.json"))
    assert (out / "book001.txt").read_text() == "an earlier result"
    assert json.loads((out / "book000.json").read_bytes())["standard"]["model"] == "historical"
    assert sorted(os.listdir(out)) == ["book000.json", "book000.txt", "book001.json",
                                       "book001.txt", "book002.json", "book002.txt"]


def test_a_worker_without_the_module_is_named_before_anything_runs(books, processes, cluster,
                                                                   tmp_path):
    before = set(cluster.scheduler_info()["workers"])
    bad = processes.worker(prelude="import sys; sys.modules['quorvex'] = None; ")
    try:
        processes.wait_for(len(before) + 1)
        (address,) = set(cluster.scheduler_info()["workers"]) - before
        with pytest.raises(quorvex.Error) as failure:
            run_many(books[:4], cluster, output_dir=tmp_path)
        message = str(failure.value)
        assert message.startswith("client: quorvex does not import on the worker %s" % address)
        assert "ModuleNotFoundError" in message or "ImportError" in message
        assert os.listdir(tmp_path) == []
    finally:
        bad.terminate()
        bad.wait(timeout=30)
    deadline = time.monotonic() + 30
    while len(cluster.scheduler_info()["workers"]) > len(before) and time.monotonic() < deadline:
        time.sleep(0.1)


def test_a_worker_killed_mid_run_loses_no_row(tmp_path):
    pytest.importorskip("dask.distributed")
    folder = tmp_path / "books"
    folder.mkdir()
    paths = []
    for k in range(120):
        path = folder / ("book%03d.xml" % k)
        with open(path, "w", encoding="utf-8", newline="\n") as out:
            write_document(out, 60, 250, seed=k)
        paths.append(str(path))
    # a task whose worker dies is not retried: its row says so
    cluster = DaskProcesses(
        workers=2, scheduler_env={"DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES": "0"})
    try:
        with cluster.client() as client:
            victim = min(client.run(os.getpid).values())
            out = tmp_path / "out"
            done = {}
            runner = threading.Thread(
                target=lambda: done.update(table=run_many(paths, client, output_dir=out)))
            runner.start()
            deadline = time.monotonic() + 120
            while len(os.listdir(out) if out.exists() else []) < 20 and \
                    time.monotonic() < deadline:
                time.sleep(0.01)
            os.kill(victim, signal.SIGKILL)
            runner.join(timeout=300)
            assert not runner.is_alive()
    finally:
        cluster.stop()
    table = done["table"]
    assert list(table["path"]) == paths
    failed = table[table["status"] == "failed"]
    assert 1 <= len(failed) < len(paths)
    assert set(failed["reason"]) == {"worker died while computing"}
    ok = table[table["status"] == "ok"]
    assert len(ok) + len(failed) == len(paths)
    for row in ok.itertuples():
        name = os.path.splitext(os.path.basename(row.path))[0]
        assert json.loads((out / (name + ".json")).read_bytes())["standard"]["var"] == row.var
