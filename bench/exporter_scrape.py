#!/usr/bin/env python3
"""How long one scrape of N targets takes through halvik-exporter: N
durvex-sim processes, one exporter, and N probe requests sent at once over
kept-alive HTTP connections, as Prometheus sends a scrape's.

    HALVIK_LIBRARY=build/release/libhalvik.so DURVEX_SIM=build/release/tools/durvex-sim/durvex-sim \\
    PYTHONPATH=python:tests/support:tests/python:tests/exporter /usr/bin/python3 bench/exporter_scrape.py \
      [--module status|devices|events] [N ...]

For each N it prints the first scrape (which connects to every server)
and the median, lowest and highest of the scrapes after it (over the
connections the exporter kept), in milliseconds. Needs Debian's
python3-prometheus-client.
"""
import argparse
import asyncio
import statistics
import time

from exporter_process import Exporter
from simulator import Simulator

SCRAPES = 11


async def open_all(port, count):
    return [await asyncio.open_connection("127.0.0.1", port) for _ in range(count)]


async def probe(connection, target, module):
    reader, writer = connection
    writer.write(f"GET /probe?target={target}&module={module} HTTP/1.1\r\nHost: bench\r\n"
                 "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n\r\n".encode())
    head = await reader.readuntil(b"\r\n\r\n")
    length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
    body = await reader.readexactly(length)
    if b"durvex_up 1.0" not in body:
        raise RuntimeError(f"{target} is not up: {body[:200]!r}")


async def scrapes(port, targets, module):
    connections = await open_all(port, len(targets))
    times = []
    for _ in range(SCRAPES):
        began = time.perf_counter()
        await asyncio.gather(*(probe(c, t, module) for c, t in zip(connections, targets)))
        times.append((time.perf_counter() - began) * 1000)
    for _, writer in connections:
        writer.close()
    return times


def measure(count, module):
    sims = [Simulator() for _ in range(count)]
    try:
        targets = [f"{sim.host}:{sim.port}" for sim in sims]
        exporter = Exporter(targets)
        try:
            times = asyncio.run(scrapes(exporter.port, targets, module))
        finally:
            exporter.stop()
    finally:
        for sim in sims:
            sim.stop()
    kept = times[1:]
    print(f"{module}, {count:4d} targets: first {times[0]:7.1f} ms, then median {statistics.median(kept):7.1f} ms "
          f"(lowest {min(kept):.1f}, highest {max(kept):.1f}, {len(kept)} scrapes)", flush=True)


def main():
    parser = argparse.ArgumentParser(description="the time of one scrape of N targets through halvik-exporter")
    parser.add_argument("--module", default="devices", choices=["status", "devices", "events"])
    parser.add_argument("counts", nargs="*", type=int, default=[16, 64, 256], metavar="N")
    options = parser.parse_args()
    for count in options.counts:
        measure(count, options.module)


if __name__ == "__main__":
    main()
