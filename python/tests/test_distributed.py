"""run_many on a LocalCluster of two worker processes against the tool's batch."""

import json
import os
import sys

import pytest

import quorvex
from conftest import SOURCE
from quorvex.distributed import run_many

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
                          str(tmp_path / "tool"), *good)
    assert status == 0, stderr

    table = run_many(books, cluster, output_dir=tmp_path / "dask")
    assert list(table.columns) == ["path", "status", "reason", "var", "expectedShortfall",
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
        document = quorvex.run(row.path).document
        assert (row.var, row.expectedShortfall, row.positions) == (
            document["VaR"], document["ExpectedShortfall"], len(document["VaRAnalysis"]))
    # nothing but the results: no temporaries left behind
    assert all(not name.startswith(".") for name in os.listdir(tmp_path / "dask"))


def test_run_many_refuses_two_documents_that_write_one_file(tmp_path, books):
    other = tmp_path / "again"
    other.mkdir()
    twin = other / os.path.basename(books[0])
    twin.write_bytes(open(books[0], "rb").read())
    with pytest.raises(ValueError, match="would both write book000.txt"):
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
    with pytest.raises(TypeError, match="unknown option horizon"):
        run_many(books[:1], cluster, horizon=5)
