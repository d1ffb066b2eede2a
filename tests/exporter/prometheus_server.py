"""A real Prometheus (Debian's /usr/bin/prometheus) in a temporary folder
on a free loopback port, and queries of its HTTP API."""
from __future__ import annotations

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request
from typing import Callable, Dict, List, Optional, Tuple

from deadlines import scaled

PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"
PROMTOOL = shutil.which("promtool") or "/usr/bin/promtool"

Result = List[Tuple[Dict[str, str], float]]


def tool_environment() -> Dict[str, str]:
    """The environment for Prometheus's programs: no sanitizer runtime,
    which an AddressSanitizer run preloads for the Python tests alone."""
    return {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def probe_job(name: str, exporter: str, targets: List[str], module: str, interval: str) -> dict:
    """A scrape job in the relabelling form of tools/exporter/prometheus.yml."""
    return {
        "job_name": name, "metrics_path": "/probe", "params": {"module": [module]},
        "scrape_interval": interval, "scrape_timeout": interval, "static_configs": [{"targets": targets}],
        "relabel_configs": [
            {"source_labels": ["__address__"], "target_label": "__param_target"},
            {"source_labels": ["__param_target"], "target_label": "instance"},
            {"target_label": "__address__", "replacement": exporter},
        ],
    }


class Prometheus:
    """Prometheus scraping the jobs given, stopped by its PID."""

    def __init__(self, jobs: List[dict]) -> None:
        self._folder = tempfile.TemporaryDirectory(prefix="prometheus-")
        config = os.path.join(self._folder.name, "prometheus.yml")
        with open(config, "w", encoding="utf-8") as file:
            json.dump({"scrape_configs": jobs}, file)  # JSON is YAML too
        for _ in range(3):  # a free port taken by another program meanwhile: another
            self.port = free_port()
            self.process = subprocess.Popen(
                [PROMETHEUS, f"--config.file={config}", f"--storage.tsdb.path={self._folder.name}/data",
                 f"--web.listen-address=127.0.0.1:{self.port}", "--log.level=warn"],
                cwd=self._folder.name, env=tool_environment(), stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            if self._ready():
                return
            self.stop()
        raise RuntimeError("Prometheus did not start")

    def _ready(self) -> bool:
        end = time.monotonic() + scaled(30)
        while self.process.poll() is None and time.monotonic() < end:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/-/ready", timeout=scaled(5)) as page:
                    if page.status == 200:
                        return True
            except OSError:
                pass
            time.sleep(0.05)
        return False

    def query(self, expression: str) -> Result:
        """An instant query's vector: each series' labels and value."""
        url = f"http://127.0.0.1:{self.port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
        with urllib.request.urlopen(url, timeout=scaled(10)) as page:
            answer = json.load(page)
        if answer["status"] != "success":
            raise AssertionError(f"{expression}: {answer}")
        return [(series["metric"], float(series["value"][1])) for series in answer["data"]["result"]]

    def wait_for(self, expression: str, done: Callable[[Result], bool], seconds: float = 30) -> Result:
        """The query's result once done() holds of it; AssertionError with
        the last result when it does not within the scaled deadline."""
        end = time.monotonic() + scaled(seconds)
        while True:
            result = self.query(expression)
            if done(result):
                return result
            if time.monotonic() >= end:
                raise AssertionError(f"{expression}: still {result}")
            time.sleep(0.1)

    def stop(self) -> Optional[int]:
        if self.process.poll() is None:
            self.process.terminate()
        try:
            status = self.process.wait(timeout=scaled(30))
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        return status

    def close(self) -> None:
        self.stop()
        self._folder.cleanup()
