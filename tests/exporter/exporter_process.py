"""halvik-exporter as a subprocess on a free loopback port, what it
answers, and the metrics in its answers."""
from __future__ import annotations

import http.client
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import urllib.parse
from typing import Dict, Iterable, Optional, Sequence, Tuple

from prometheus_client.parser import text_string_to_metric_families

from deadlines import read_until, scaled

Samples = Dict[Tuple[str, frozenset], float]


def toml_file(folder: str, targets: Iterable[str], modules: Optional[Dict[str, dict]] = None,
              module: Optional[str] = None) -> str:
    """A configuration file; the texts are ASCII, for which JSON's strings
    are TOML's too."""
    lines = [f"targets = {json.dumps(list(targets))}"]
    if module:
        lines.append(f"module = {json.dumps(module)}")
    for name, keys in (modules or {}).items():
        lines.append(f"[modules.{name}]")
        lines += [f"{key} = {json.dumps(value)}" for key, value in keys.items()]
    path = os.path.join(folder, "exporter.toml")
    with open(path, "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")
    return path


def samples(body: bytes) -> Samples:
    """Every sample of a text exposition, by name and labels."""
    found: Samples = {}
    for family in text_string_to_metric_families(body.decode()):
        for sample in family.samples:
            found[(sample.name, frozenset(sample.labels.items()))] = sample.value
    return found


def value(found: Samples, name: str, **labels: str) -> Optional[float]:
    return found.get((name, frozenset(labels.items())))


def names(found: Samples) -> set:
    return {name for name, _ in found}


class Exporter:
    """halvik-exporter listening on 127.0.0.1, with the targets and modules
    given, or the command line's own options alone."""

    def __init__(self, targets: Iterable[str] = (), modules: Optional[Dict[str, dict]] = None,
                 options: Sequence[str] = (), module: Optional[str] = None) -> None:
        self._folder = tempfile.TemporaryDirectory()
        config = ["--config", toml_file(self._folder.name, targets, modules, module)]
        command = [sys.executable, "-m", "halvik.exporter", "--listen", "127.0.0.1:0", *config, *options]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.log = read_until(self.process.stderr.fileno(), b"", b"listening on 127.0.0.1:", 30)
        self.log = read_until(self.process.stderr.fileno(), self.log, b"\n", 5)
        match = re.search(rb"listening on 127\.0\.0\.1:(\d+)\n", self.log)
        if match is None:
            self.stop()
            raise RuntimeError(f"halvik-exporter did not start: {self.log.decode(errors='replace')}")
        self.port = int(match.group(1))
        self.address = f"127.0.0.1:{self.port}"

    def get(self, path: str, headers: Optional[Dict[str, str]] = None, method: str = "GET",
            seconds: float = 30) -> Tuple[int, Dict[str, str], bytes]:
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=scaled(seconds))
        try:
            connection.request(method, path, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def probe(self, target: str, module: Optional[str] = None, scrape_timeout: Optional[float] = None,
              ) -> Tuple[int, bytes]:
        query = {"target": target, **({"module": module} if module else {})}
        headers = {} if scrape_timeout is None else {"X-Prometheus-Scrape-Timeout-Seconds": str(scrape_timeout)}
        status, _, body = self.get("/probe?" + urllib.parse.urlencode(query), headers)
        return status, body

    def metrics(self, target: str, module: Optional[str] = None, scrape_timeout: Optional[float] = None) -> Samples:
        status, body = self.probe(target, module, scrape_timeout)
        if status != 200:
            raise AssertionError(f"/probe answered {status}: {body!r}")
        return samples(body)

    def wait_for_log(self, text: str) -> None:
        self.log = read_until(self.process.stderr.fileno(), self.log, text.encode())
        if text.encode() not in self.log:
            raise AssertionError(f"{text!r} not in the log {self.log.decode(errors='replace')!r}")

    def stop(self) -> int:
        """Stops it with SIGTERM, as systemd does; returns its exit status."""
        if self.process.stderr.closed:
            return self.process.wait()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=scaled(30))
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.log = read_until(self.process.stderr.fileno(), self.log, b"\0", 1)
        self.process.stderr.close()
        self._folder.cleanup()
        return status
