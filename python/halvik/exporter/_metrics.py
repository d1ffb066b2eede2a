"""The metrics: a probe's, made from its outcome by a collector of its own
each time, and the exporter's own. prometheus_client writes both, in the
text format or OpenMetrics, as the scraper's Accept header asks."""
from __future__ import annotations

from typing import Callable, Iterator, Tuple

from prometheus_client import (CollectorRegistry, Counter, GCCollector, Gauge, Histogram, PlatformCollector,
                               ProcessCollector)
from prometheus_client.exposition import choose_encoder
from prometheus_client.metrics_core import GaugeMetricFamily, InfoMetricFamily, Metric

from ..records import RunState
from ._probe import Outcome

# Every state a run state may be in, one series each, so that a query can
# test any of them (`durvex_script_state{state="ERROR"} == 1`).
STATES = [state.name for state in RunState]


def _states(name: str, documentation: str, current: RunState) -> GaugeMetricFamily:
    family = GaugeMetricFamily(name, documentation, labels=["state"])
    for state in STATES:
        family.add_metric([state], 1 if state == current.name else 0)
    return family


class ProbeCollector:
    """The metrics of one probe."""

    def __init__(self, outcome: Outcome) -> None:
        self._outcome = outcome

    def collect(self) -> Iterator[Metric]:
        outcome, reading = self._outcome, self._outcome.reading
        yield GaugeMetricFamily("durvex_up", "Whether the probe read the server: 1, or 0 when it failed",
                                value=0 if reading is None else 1)
        yield GaugeMetricFamily("durvex_probe_duration_seconds", "Seconds the probe took, connecting included",
                                value=outcome.duration)
        if reading is None:
            yield InfoMetricFamily("durvex_probe_failure", "Why the probe failed",
                                   value={"reason": outcome.reason or ""})
            return
        yield GaugeMetricFamily("durvex_round_trip_seconds", "Seconds GET STATUS took", value=reading.round_trip)
        yield _states("durvex_script_state", "The script's run state: 1 for the state it is in", reading.status.script)
        yield _states("durvex_do_state", "The DO command's run state: 1 for the state it is in", reading.status.do)
        yield InfoMetricFamily("durvex_script", "The loaded script and the open file",
                               value={"source": reading.source, "file": reading.file})
        if reading.devices is not None:
            yield GaugeMetricFamily("durvex_devices", "Devices the server lists", value=len(reading.devices))
            names = InfoMetricFamily("durvex_device", "Each device's name", labels=["device"])
            for device in reading.devices:
                names.add_metric([device.identifier or ""], {"name": device.name})
            yield names
        if reading.last_events is not None:
            last = GaugeMetricFamily("durvex_device_last_event", "The number of each device's last event; 0: none yet",
                                     labels=["device"])
            for identifier, number in reading.last_events.items():
                last.add_metric([identifier], number)
            yield last


def render(registry: CollectorRegistry, accept: str) -> Tuple[bytes, str]:
    """The registry's metrics in the format ``accept`` asks for, and its
    content type."""
    encoder, content_type = choose_encoder(accept)
    return encoder(registry), content_type


def render_probe(outcome: Outcome, accept: str) -> Tuple[bytes, str]:
    registry = CollectorRegistry(auto_describe=False)
    registry.register(ProbeCollector(outcome))  # type: ignore[arg-type]
    return render(registry, accept)


class ExporterMetrics:
    """The exporter's own metrics, and the process's, for ``/metrics``."""

    def __init__(self, kept_connections: Callable[[], int]) -> None:
        self.registry = CollectorRegistry()
        ProcessCollector(registry=self.registry)
        PlatformCollector(registry=self.registry)
        GCCollector(registry=self.registry)
        self._probes = Counter("halvik_exporter_probes", "Probes made", ["module"], registry=self.registry)
        self._failures = Counter("halvik_exporter_probe_failures", "Probes that failed, by reason",
                                 ["module", "reason"], registry=self.registry)
        self._durations = Histogram("halvik_exporter_probe_duration_seconds", "Seconds each probe took", ["module"],
                                    buckets=(.001, .0025, .005, .01, .025, .05, .1, .25, .5, 1, 2.5, 5, 10, 30),
                                    registry=self.registry)
        self.refused = Counter("halvik_exporter_refused_probes",
                               "Probe requests refused with 400: a target outside the configuration, or bad parameters",
                               registry=self.registry)
        Gauge("halvik_exporter_connections", "Connections to servers kept open", registry=self.registry) \
            .set_function(lambda: float(kept_connections()))

    def observe(self, module: str, outcome: Outcome) -> None:
        self._probes.labels(module).inc()
        self._durations.labels(module).observe(outcome.duration)
        if outcome.reason is not None:
            self._failures.labels(module, outcome.reason).inc()

    def render(self, accept: str) -> Tuple[bytes, str]:
        return render(self.registry, accept)
