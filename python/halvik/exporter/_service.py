"""The exporter's pages: ``/probe`` probes one target, ``/metrics`` gives
the exporter's own metrics, ``/`` says where they are."""
from __future__ import annotations

import logging
import math
from typing import Optional

from . import _probe, _targets
from ._config import DEFAULT_MARGIN, DEFAULT_TIMEOUT, LONGEST_TIMEOUT, Config, Module
from ._connections import Connections
from ._http import Request, Response, text
from ._metrics import ExporterMetrics, render_probe

log = logging.getLogger("halvik.exporter")

TIMEOUT_HEADER = "x-prometheus-scrape-timeout-seconds"

INDEX = """halvik-exporter: DURVEX servers' state for Prometheus.

/probe?target=HOST:PORT&module=NAME   probes one server (modules: {modules}; default {default})
/metrics                              the exporter's own metrics
"""


class Refused(ValueError):
    """A probe request that is answered 400."""


class Exporter:
    """What the pages need: the configuration, the kept connections and the
    exporter's own metrics."""

    def __init__(self, config: Config, allow_any_target: bool = False, margin: float = DEFAULT_MARGIN) -> None:
        self.config = config
        self.allow_any_target = allow_any_target
        self.margin = margin
        self.connections = Connections()
        self.metrics = ExporterMetrics(lambda: len(self.connections))

    def close(self) -> None:
        self.connections.close()

    async def handle(self, request: Request) -> Response:
        if request.path == "/probe":
            return await self._probe(request)
        if request.path == "/metrics":
            return Response(200, *self.metrics.render(request.headers.get("accept", "")))
        if request.path == "/":
            return text(200, INDEX.format(modules=", ".join(sorted(self.config.modules)),
                                          default=self.config.default_module).rstrip())
        return text(404, "not found: see /")

    async def _probe(self, request: Request) -> Response:
        try:
            target, module, seconds = self._arguments(request)
        except Refused as error:
            self.metrics.refused.inc()
            log.info("probe refused: %s", error)
            return text(400, str(error))
        outcome = await _probe.probe(self.connections.get(target), module, seconds)
        self.metrics.observe(module.name, outcome)
        return Response(200, *render_probe(outcome, request.headers.get("accept", "")))

    def _arguments(self, request: Request) -> "tuple[_targets.Target, Module, float]":
        unknown = set(request.query) - {"target", "module"}
        if unknown:
            raise Refused(f"unknown parameter {sorted(unknown)[0]!r}: /probe takes target and module")
        written = _one(request, "target")
        if written is None:
            raise Refused("target is missing: /probe?target=HOST:PORT")
        try:
            target = _targets.parse(written)
        except ValueError as error:
            raise Refused(f"target: {error}") from None
        if target not in self.config.targets and not self.allow_any_target:
            raise Refused(f"target {written!r} is not in the configuration's targets")
        name = _one(request, "module") or self.config.default_module
        module = self.config.modules.get(name)
        if module is None:
            raise Refused(f"no module is named {name!r} (modules: {', '.join(sorted(self.config.modules))})")
        return target, module, self._seconds(request, module)

    def _seconds(self, request: Request, module: Module) -> float:
        """The probe's deadline: the scrape's time-out less the margin (half
        the time-out, if the margin would take more), at most the module's."""
        header = request.headers.get(TIMEOUT_HEADER)
        if header is None:
            return module.timeout or DEFAULT_TIMEOUT
        try:
            scrape = float(header)
        except ValueError:
            scrape = math.nan
        if not (0 < scrape < math.inf):
            raise Refused(f"X-Prometheus-Scrape-Timeout-Seconds: {header!r} is no time-out")
        seconds = min(max(scrape - self.margin, scrape / 2), LONGEST_TIMEOUT)
        return min(seconds, module.timeout) if module.timeout else seconds


def _one(request: Request, name: str) -> Optional[str]:
    values = request.query.get(name)
    if values is None:
        return None
    if len(values) != 1:
        raise Refused(f"{name} is given {len(values)} times")
    return values[0]
