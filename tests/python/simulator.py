"""durvex-sim as a subprocess, a test case class connected to one, and a
port on which nothing listens."""
from __future__ import annotations

import contextlib
import json
import os
import socket
import subprocess
import tempfile
import unittest
from typing import ClassVar, Iterator, List, Optional, Sequence

import halvik
from deadlines import read_until, scaled


def required_path(variable: str) -> str:
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        raise RuntimeError(f"set {variable} to the built file (now {path!r})")
    return os.path.abspath(path)


@contextlib.contextmanager
def closed_port() -> Iterator[int]:
    """A loopback port that refuses connections while the block runs.

    The socket is bound and held open but never listens, so no other
    program can take the port in the meantime.
    """
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as held:
        held.bind(("127.0.0.1", 0))
        yield held.getsockname()[1]


@contextlib.contextmanager
def data_file(data: dict) -> Iterator[str]:
    """A durvex-sim data file holding ``data``, removed after the block."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "data.json")
        with open(path, "w", encoding="utf-8") as file:
            json.dump(data, file)
        yield path


class Simulator:
    """durvex-sim listening on a free loopback port (or on ``port``, to
    start a server again where one was); with ``log``, what it logs can be
    waited for."""

    def __init__(self, options: Sequence[str] = (), log: bool = False, port: int = 0) -> None:
        command = [required_path("DURVEX_SIM"), "--port", str(port), *([] if log else ["--quiet"]), *options]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE if log else subprocess.DEVNULL, text=True)
        self.log = b""
        line = read_until(self.process.stdout.fileno(), b"", b"\n").decode().split()  # "listening HOST PORT"
        if len(line) != 3 or line[0] != "listening":
            self.stop()
            raise RuntimeError(f"durvex-sim did not start: {line}")
        self.host, self.port = line[1], int(line[2])

    def wait_for_log(self, text: str) -> None:
        """Waits until the server has logged ``text``, such as
        "#1 -> (reply dropped)" once it has left the first command unanswered."""
        self.log = read_until(self.process.stderr.fileno(), self.log, text.encode())
        if text.encode() not in self.log:
            raise AssertionError(f"{text!r} not in the log {self.log.decode(errors='replace')!r}")

    def stop(self) -> int:
        """Stops the server if it still runs; returns its exit status."""
        if self.process.poll() is None:
            self.process.terminate()
        try:
            status = self.process.wait(timeout=scaled(30))
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.process.stdout.close()
        if self.process.stderr:
            self.process.stderr.close()
        return status


class SimTestCase(unittest.TestCase):
    """Tests against one durvex-sim per class, with a client connected to it.

    ``data``, when set, is the data set the server serves in place of its
    built-in one.
    """

    options: ClassVar[List[str]] = []
    data: ClassVar[Optional[dict]] = None
    sim: ClassVar[Simulator]
    client: ClassVar[halvik.Client]

    @classmethod
    def setUpClass(cls) -> None:
        options = list(cls.options)
        if cls.data is not None:
            written = data_file(cls.data)
            options += ["--data", written.__enter__()]
            cls.addClassCleanup(written.__exit__, None, None, None)
        cls.sim = Simulator(options)
        cls.addClassCleanup(cls.sim.stop)
        cls.client = halvik.connect(cls.sim.host, cls.sim.port)
        cls.addClassCleanup(cls.client.close)

    def setUp(self) -> None:
        self.client.reset()
