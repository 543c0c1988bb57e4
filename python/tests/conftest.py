"""Shared fixtures: the tool to compare with, the conformance corpus and a
Dask cluster of a scheduler and two worker processes on the loopback
address, started as `dask scheduler` and `dask worker` commands."""

import glob
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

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


class DaskProcesses:
    """A `dask scheduler` and `dask worker` processes on 127.0.0.1, on ports
    of the system's choosing, stopped again by stop()."""

    def __init__(self, workers=2, scheduler_env=None):
        self.folder = tempfile.mkdtemp(prefix="quorvex-dask-")
        self.file = os.path.join(self.folder, "scheduler.json")
        self.processes = []
        env = dict(os.environ, **(scheduler_env or {}))
        self.scheduler = self._start(["scheduler", "--host", "127.0.0.1", "--port", "0",
                                      "--no-dashboard", "--scheduler-file", self.file], env)
        deadline = time.monotonic() + 60
        while not os.path.exists(self.file):
            if self.scheduler.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the dask scheduler did not start")
            time.sleep(0.05)
        for _ in range(workers):
            self.worker()
        self.wait_for(workers)

    def _start(self, arguments, env=None, prelude=""):
        command = [sys.executable, "-c", prelude + "import sys; from dask.__main__ import main; "
                   "sys.argv = ['dask'] + sys.argv[1:]; main()", *arguments]
        log = open(os.path.join(self.folder, "%d.log" % len(self.processes)), "wb")
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env,
                                   start_new_session=True)
        self.processes.append(process)
        return process

    def worker(self, prelude=""):
        """Starts one more single-threaded worker without a nanny; its process."""
        return self._start(["worker", "--scheduler-file", self.file, "--nthreads", "1",
                            "--no-nanny", "--no-dashboard", "--host", "127.0.0.1"],
                           prelude=prelude)

    @property
    def address(self):
        with open(self.file, encoding="utf-8") as f:
            return json.load(f)["address"]

    def client(self):
        from dask.distributed import Client

        return Client(self.address, timeout=60)

    def wait_for(self, count):
        with self.client() as client:
            client.wait_for_workers(count, timeout=60)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@pytest.fixture(scope="session")
def processes():
    """A scheduler and two worker processes, as an operator starts them."""
    pytest.importorskip("dask.distributed")
    cluster = DaskProcesses(workers=2)
    try:
        yield cluster
    finally:
        cluster.stop()


@pytest.fixture(scope="session")
def cluster(processes):
    """A client of the two-worker cluster."""
    with processes.client() as client:
        yield client
