"""halvik-exporter: the state of DURVEX servers for Prometheus.

An HTTP service in the multi-target form of Prometheus exporters:
``/probe?target=HOST:PORT&module=NAME`` reads one server through
:mod:`halvik.aio` and answers with its metrics (``durvex_up``, the run
states, the devices, each device's last event), and ``/metrics`` gives the
exporter's own. Every probe of every concurrent scrape runs on one event
loop; the connection to each server is kept between scrapes.

Run it as ``halvik-exporter --config FILE`` (or ``python -m
halvik.exporter``); it needs Python 3.11 and Debian's
``python3-prometheus-client``.
"""
from ._cli import DEFAULT_PORT, main

__all__ = ["DEFAULT_PORT", "main"]
