"""Shared fixtures: the tool to compare with, the conformance corpus and a
Dask cluster of two worker processes on the loopback address."""

import glob
import os
import subprocess

import pytest

SOURCE = os.environ.get("QUORVEX_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
TOOL = os.environ.get("QUORVEX_TOOL", "quorvex-var")
CORPUS = sorted(glob.glob(os.path.join(SOURCE, "tests", "conformance", "documents", "*.xml")))
EXAMPLE = os.path.join(SOURCE, "examples", "worked", "portfolio.xml")


def run_tool(*args):
    """The tool's exit status and standard error; its trace is dropped."""
    done = subprocess.run([TOOL, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True, errors="replace")
    return done.returncode, done.stderr


@pytest.fixture(scope="session")
def tool():
    return run_tool


@pytest.fixture(scope="session")
def cluster():
    """A LocalCluster of two single-threaded worker processes on 127.0.0.1."""
    distributed = pytest.importorskip("dask.distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address="127.0.0.1:0") as local:
        with distributed.Client(local) as client:
            yield client
