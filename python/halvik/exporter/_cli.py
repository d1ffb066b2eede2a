"""``halvik-exporter``: the command line, the logging, and the run until
SIGTERM or Ctrl-C."""
from __future__ import annotations

import argparse
import asyncio
import importlib.util
import logging
import signal
import sys
from pathlib import Path
from typing import TYPE_CHECKING, List, Optional, Tuple

from .. import __version__
from . import _config
from ._config import DEFAULT_MARGIN

if TYPE_CHECKING:
    from ._service import Exporter

log = logging.getLogger("halvik.exporter")

# From the range Prometheus exporters take their ports from (9100 to 9999).
DEFAULT_PORT = 9640

DESCRIPTION = """\
Serves the state of DURVEX servers to Prometheus: GET /probe?target=HOST:PORT&module=NAME
probes one server (the multi-target form, with relabelling in the scrape configuration),
GET /metrics gives the exporter's own metrics."""

EPILOG = """\
WARNING: --allow-any-target lets anyone who can reach the exporter make it connect to any host
and port. Without it, only the configuration's targets are probed; any other is refused with 400.

A probe's deadline is the scrape's time-out (X-Prometheus-Scrape-Timeout-Seconds) less the
margin, at most the module's timeout; 10 s without either. Every call of the probe is bounded by it."""


def data_folder() -> Optional[Path]:
    """Where the example files are: in the installed package, else in the
    source tree this package runs from."""
    here = Path(__file__).resolve().parent
    for folder in (here / "data", here.parents[2] / "tools" / "exporter"):
        if (folder / "halvik-exporter.service").is_file():
            return folder
    return None


def _listen(text: str) -> Tuple[Optional[str], int]:
    host, colon, port = text.rpartition(":")
    if not colon or not port.isdigit() or int(port) > 65535:
        raise argparse.ArgumentTypeError(
            f"{text!r}: give [HOST]:PORT, such as :{DEFAULT_PORT} or 127.0.0.1:{DEFAULT_PORT}")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    return host or None, int(port)


def _margin(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0 <= value < 3600:
        raise argparse.ArgumentTypeError(f"{text!r}: give seconds from 0 up to an hour")
    return value


def arguments(argv: Optional[List[str]]) -> argparse.Namespace:
    data = data_folder()
    epilog = EPILOG + (f"\n\nExample files (a systemd unit, a scrape configuration, a configuration):\n{data}"
                       if data else "")
    parser = argparse.ArgumentParser(prog="halvik-exporter", description=DESCRIPTION, epilog=epilog,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--listen", type=_listen, default=(None, DEFAULT_PORT), metavar="[HOST]:PORT",
                        help=f"where to serve HTTP (default :{DEFAULT_PORT}, every interface)")
    parser.add_argument("--config", metavar="FILE", help="the TOML file of targets and modules")
    parser.add_argument("--allow-any-target", action="store_true",
                        help="probe any target asked for, not only the configuration's (WARNING: see below)")
    parser.add_argument("--timeout-margin", type=_margin, default=DEFAULT_MARGIN, metavar="SECONDS",
                        help=f"taken off the scrape's time-out for the probe's deadline (default {DEFAULT_MARGIN})")
    parser.add_argument("--log-level", default="info", choices=["debug", "info", "warning", "error"],
                        help="debug also logs every frame to and from the servers (default info)")
    parser.add_argument("--version", action="version", version=f"halvik-exporter {__version__}")
    options = parser.parse_args(argv)
    if options.config is None and not options.allow_any_target:
        parser.error("give --config FILE with the targets to probe (or --allow-any-target)")
    return options


async def serve(exporter: "Exporter", host: Optional[str], port: int) -> None:
    """Serves until SIGTERM or SIGINT, then closes every connection."""
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        try:
            loop.add_signal_handler(number, stop.set)
        except (NotImplementedError, AttributeError):  # Windows: Ctrl-C ends asyncio.run instead
            pass
    from ._http import Server

    server = Server(exporter.handle)
    try:
        for address in await server.start(host, port):
            log.info("listening on %s", address)
        await stop.wait()
        log.info("stopping")
    finally:
        await server.close()
        exporter.close()
    log.info("stopped")


def main(argv: Optional[List[str]] = None) -> int:
    if sys.version_info < (3, 11):
        print("halvik-exporter needs Python 3.11 or later (for tomllib)", file=sys.stderr)
        return 2
    options = arguments(argv)
    if importlib.util.find_spec("prometheus_client") is None:
        print("halvik-exporter needs prometheus_client (Debian: python3-prometheus-client)", file=sys.stderr)
        return 2
    from ._service import Exporter

    logging.basicConfig(format="%(levelname)s %(name)s: %(message)s", level=options.log_level.upper())
    try:
        config = _config.load(options.config) if options.config else _config.empty()
    except _config.ConfigError as error:
        log.error("%s", error)
        return 2
    if options.allow_any_target:
        log.warning("--allow-any-target: any host and port that a request names will be probed")
    log.info("%d targets, modules %s", len(config.targets), ", ".join(sorted(config.modules)))
    host, port = options.listen
    try:
        asyncio.run(serve(Exporter(config, options.allow_any_target, options.timeout_margin), host, port))
    except OSError as error:
        log.error("cannot listen on %s:%d: %s", host or "", port, error.strerror or error)
        return 1
    except KeyboardInterrupt:
        pass
    return 0
