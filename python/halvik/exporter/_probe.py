"""One probe: what a module reads from one server over its kept connection,
within the probe's deadline."""
from __future__ import annotations

import asyncio
import logging
from typing import Dict, List, NamedTuple, Optional, Tuple

from .. import aio
from ..errors import HalvikConnectionError, HalvikError, HalvikTimeoutError, ServerError
from ..records import Device, EventSelector, Status
from . import _reasons
from ._config import Module
from ._connections import Connection
from ._deadline import Deadline

log = logging.getLogger("halvik.exporter")

# Texts from the server kept as label values, cut to this length.
LONGEST_LABEL = 256
# A backstop past the deadline, should a wait ever outlast the call limit.
GRACE = 1.0


class Reading(NamedTuple):
    """What a probe read."""

    status: Status
    source: str  # the loaded script, from the status reply's SOURCE= line
    file: str  # the open file, from its FILE= line
    round_trip: float  # seconds GET STATUS took
    devices: Optional[List[Device]] = None  # one entry per identifier, in the server's order
    last_events: Optional[Dict[str, int]] = None  # by device: the last event's number, 0 for none


class Outcome(NamedTuple):
    """A probe's result: a reading, or the reason it failed."""

    duration: float
    reading: Optional[Reading] = None
    reason: Optional[str] = None


def _label(text: str) -> str:
    return text[:LONGEST_LABEL]


def script_names(reply: str) -> Tuple[str, str]:
    """The SOURCE= and FILE= lines of a status reply ("" for a missing one)."""
    found = {"SOURCE": "", "FILE": ""}
    for line in reply.split("\r\n")[1:]:
        key, _, value = line.partition("=")
        if key in found:
            found[key] = _label(value)
    return found["SOURCE"], found["FILE"]


def _one_per_identifier(devices: List[Device]) -> List[Device]:
    # Two entries with one identifier would make two series alike, which
    # Prometheus refuses with the whole scrape: the first one stands.
    seen, kept = set(), []
    for device in devices:
        if device.identifier is not None and device.identifier not in seen:
            seen.add(device.identifier)
            kept.append(device._replace(text=_label(device.text)))
    return kept


async def _last_event(client: aio.Client, device: str, deadline: Deadline) -> Optional[int]:
    deadline.bound(client)
    try:
        return (await client.event(device, EventSelector.LAST)).number
    except HalvikError as error:
        if error.is_warning:  # no events recorded
            return 0
        if isinstance(error, ServerError):  # this device's events cannot be read; the others can
            log.debug("%s: no last event for device %s: %s", client.host, device, error)
            return None
        raise


async def read(client: aio.Client, module: Module, deadline: Deadline) -> Reading:
    """What ``module`` reads, each call bounded by the deadline."""
    loop = asyncio.get_running_loop()
    deadline.bound(client)
    began = loop.time()
    status = await client.status()
    round_trip = loop.time() - began
    source, file = script_names(client.last_reply())
    reading = Reading(status, source, file, round_trip)
    if not module.devices:
        return reading
    deadline.bound(client)
    devices = _one_per_identifier(await client.devices())
    reading = reading._replace(devices=devices)
    if not module.events:
        return reading
    last: Dict[str, int] = {}
    for device in devices:
        number = await _last_event(client, device.identifier or "", deadline)
        if number is not None:
            last[device.identifier or ""] = number
    return reading._replace(last_events=last)


async def _read_over(connection: Connection, module: Module, deadline: Deadline) -> Reading:
    client, kept = await connection.connected(deadline)
    try:
        return await read(client, module, deadline)
    except HalvikConnectionError as error:
        if not kept or isinstance(error, HalvikTimeoutError):
            raise
    # The kept connection had gone (the server restarted): once more on a new one.
    log.debug("%s: the kept connection had gone; connecting again", connection.target)
    connection.close()
    client, _ = await connection.connected(deadline)
    return await read(client, module, deadline)


async def _locked(connection: Connection, module: Module, deadline: Deadline) -> Reading:
    # Another probe of this target (a second Prometheus) may hold the
    # connection: wait for it, within the deadline.
    await asyncio.wait_for(connection.lock.acquire(), deadline.left())
    try:
        return await _read_over(connection, module, deadline)
    finally:
        connection.lock.release()


async def probe(connection: Connection, module: Module, seconds: float) -> Outcome:
    """Probes the connection's target; never raises but for cancellation."""
    loop = asyncio.get_running_loop()
    began = loop.time()
    deadline = Deadline(seconds)
    try:
        reading = await asyncio.wait_for(_locked(connection, module, deadline), seconds + GRACE)
    except Exception as error:  # every failure is a reason, never a failed scrape
        reason = _reasons.reason(error)
        if reason == "internal":
            log.exception("%s: the probe failed", connection.target)
        _note(connection, False, _printable(f"{reason}: {error}"))
        return Outcome(loop.time() - began, reason=reason)
    _note(connection, True, "")
    return Outcome(loop.time() - began, reading=reading)


def _printable(text: str) -> str:
    # A server's text with its control characters escaped: it cannot forge log lines.
    return "".join(c if c.isprintable() else f"\\x{ord(c):02X}" for c in text)


def _note(connection: Connection, up: bool, why: str) -> None:
    """Logs a target going down or coming up, once per change."""
    if up != connection.up:
        if up:
            log.info("%s is up", connection.target)
        else:
            log.warning("%s is down: %s", connection.target, why)
    elif not up:
        log.debug("%s is still down: %s", connection.target, why)
    connection.up = up
