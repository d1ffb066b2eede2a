"""Frames and connection events on the ``halvik`` logger, at DEBUG.

Each line is ``<seconds> <direction> <length> <bytes>``: seconds since the
first line the process traced (six decimals), ``>>`` for a frame sent,
``<<`` for a frame received, or ``connect``, ``disconnect``, ``time-out``
or ``partial`` (the reply bytes taken before an exchange failed); the
length in bytes; and the bytes with control characters spelled out
(``<STX>``, ``<ETX>``, ``\\r``, ``\\n``) and a long frame cut to its head and
tail; with no bytes (an empty ``partial``), the line ends after the
length. A session gets the library's trace hook only while the logger is
enabled for DEBUG, so tracing costs nothing otherwise.
"""
from __future__ import annotations

import ctypes
import logging
from typing import Any, Optional

from ._library import TRACE_FUNCTION

LOGGER = logging.getLogger("halvik")

_WORDS = {1: ">>", 2: "<<", 3: "connect", 4: "disconnect", 5: "time-out", 6: "partial"}
# Directions whose bytes are frames, which may be long; the others carry
# the library's short texts.
_FRAMES = (1, 2, 6)
_FORMAT = "%.6f %s %d %s"
_FORMAT_EMPTY = "%.6f %s %d%.0s"  # no bytes: no field for them
# A frame longer than CUT_ABOVE bytes shows its first HEAD and last TAIL.
CUT_ABOVE, HEAD, TAIL = 256, 160, 64


def _spelled(byte: int) -> str:
    special = {0x02: "<STX>", 0x03: "<ETX>", 0x0D: "\\r", 0x0A: "\\n", 0x09: "\\t", 0x5C: "\\\\"}
    if byte in special:
        return special[byte]
    return chr(byte) if 0x20 <= byte < 0x7F else f"\\x{byte:02X}"


_SPELLING = [_spelled(byte) for byte in range(256)]


def spell(data: bytes) -> str:
    """The bytes as one line of text: printable ASCII as it is, the rest spelled."""
    return "".join([_SPELLING[byte] for byte in data])


def shown(direction: int, data: bytes) -> str:
    """What a line shows of a frame or an event's text."""
    if direction in _FRAMES and len(data) > CUT_ABOVE:
        left_out = len(data) - HEAD - TAIL
        return f"{spell(data[:HEAD])} [{left_out} bytes cut] {spell(data[-TAIL:])}"
    return spell(data)


def word(direction: int) -> str:
    return _WORDS.get(direction, str(direction))


def enabled() -> bool:
    """Whether the hook is wanted: the logger passes DEBUG records."""
    return LOGGER.isEnabledFor(logging.DEBUG)


class _Clock:
    """Seconds since the first traced line; the library's times share one
    monotonic clock across all sessions."""

    first_us: Optional[int] = None

    @classmethod
    def seconds(cls, time_us: int) -> float:
        if cls.first_us is None:
            cls.first_us = time_us
        return (time_us - cls.first_us) / 1e6


def hook(endpoint: str) -> Any:
    """A trace hook that logs one session's lines; each record also carries
    ``endpoint`` ("host:port") for handlers that tell clients apart."""

    def trace(_user: Any, direction: int, time_us: int, data: Any, length: int) -> None:
        try:
            raw = ctypes.string_at(data, length) if length > 0 else b""
            LOGGER.debug(_FORMAT if raw else _FORMAT_EMPTY, _Clock.seconds(time_us), word(direction), length,
                         shown(direction, raw), extra={"endpoint": endpoint})
        except Exception:  # a failing handler must not break the call being traced
            pass

    return TRACE_FUNCTION(trace)
