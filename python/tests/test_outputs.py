"""Every host writes its files by the same rules: the tool's single runs and
batches, quorvex.run and run_many. Each case runs all four on the worked
example, which writes NAME.txt (and, but for quorvex.run, NAME.json) in a
folder."""

import os
import shutil
import time

import pytest

from conftest import EXAMPLE

import quorvex
from quorvex.distributed import run_many

HOSTS = ["tool", "batch", "run", "run_many"]


@pytest.fixture
def host(request, tool, tmp_path):
    """A function (document, folder, **options) that runs the host and
    returns why it failed, or None; the Dask cluster only for run_many."""
    name = request.param
    cluster = request.getfixturevalue("cluster") if name == "run_many" else None

    def write(document, folder, backtest=None):
        stem = os.path.splitext(os.path.basename(document))[0]
        result, figures = os.path.join(folder, stem + ".txt"), os.path.join(folder, stem + ".json")
        model = [] if backtest is None else ["--backtest", str(backtest)]
        if name == "tool":
            status, stderr = tool("-q", "--output", result, "--json", figures, *model, document)
            return None if status == 0 else stderr
        if name == "batch":
            status, stderr = tool("-q", "--output-dir", folder, "--json-dir", folder, *model,
                                  document)
            return None if status == 0 else stderr
        try:
            if name == "run":
                quorvex.run(document, backtest=backtest, result_path=result)
                return None
            table = run_many([document], cluster, output_dir=folder, backtest=backtest)
        except quorvex.Error as e:
            return str(e)
        return table.loc[0, "reason"]

    write.name = name
    return write


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.endswith(".tmp")]


@pytest.mark.parametrize("host", HOSTS, indirect=True)
def test_an_output_over_the_input_document_is_refused(host, tmp_path):
    # the document is named as its own result would be
    document = tmp_path / "book.txt"
    shutil.copy(EXAMPLE, document)
    before = document.read_bytes()
    failure = host(str(document), str(tmp_path))
    assert failure is not None and ("is the input document" in failure or
                                    "would overwrite the document" in failure), failure
    assert document.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["book.txt"]


@pytest.mark.parametrize("host", HOSTS, indirect=True)
def test_a_replaced_result_keeps_its_mode(host, tmp_path):
    result = tmp_path / "portfolio.txt"
    result.write_text("an earlier result")
    os.chmod(result, 0o600)
    assert host(EXAMPLE, str(tmp_path)) is None
    assert result.read_text().startswith("<Head>")
    assert os.stat(result).st_mode & 0o7777 == 0o600


@pytest.mark.parametrize("host", HOSTS, indirect=True)
def test_an_option_the_inputs_cannot_meet_writes_nothing(host, tmp_path):
    # the example holds 4 returns: a backtest of 10 fails once the document is read
    earlier = {"portfolio.txt": "an earlier result", "portfolio.json": "an earlier JSON"}
    for name, text in earlier.items():
        (tmp_path / name).write_text(text)
    failure = host(EXAMPLE, str(tmp_path), backtest=10)
    assert failure is not None and "backtest window" in failure, failure
    for name, text in earlier.items():
        assert (tmp_path / name).read_text() == text
    assert temporaries(tmp_path) == []


@pytest.mark.parametrize("host", HOSTS, indirect=True)
def test_the_temporary_of_a_killed_writer_is_swept(host, tmp_path):
    # what a writer killed mid-write leaves: its temporary file, named by the one pattern
    litter = tmp_path / (".VaR-%d-%016x.tmp" % (2 ** 22 + 1, 0xdeadbeef))
    litter.write_text("half a result")
    day_ago = time.time() - 2 * 24 * 60 * 60
    os.utime(litter, (day_ago, day_ago))
    # another user's or a recent one is not ours to remove
    recent = tmp_path / (".VaR-%d-%016x.tmp" % (2 ** 22 + 2, 0xfeed))
    recent.write_text("being written")
    assert host(EXAMPLE, str(tmp_path)) is None
    assert temporaries(tmp_path) == [recent.name]
