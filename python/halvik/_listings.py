"""Reading the device and log entries of the last GET reply."""
from __future__ import annotations

import ctypes
from typing import Any, Callable, List, Optional

from . import _texts
from ._session import Session
from .errors import ResultCode
from .records import Device, Log

_c = ctypes.c_int32


def numbered(count: int, read: Callable[[int], Optional[Any]]) -> List[Any]:
    """Up to ``count`` entries, numbered from 1 or from 0 as the server does.

    ``read(n)`` gives entry n, or None when the reply has no such entry. A
    reply cannot hold more entries than it has bytes, whatever it announces.
    """
    entries: List[Any] = []
    for number in range(min(count, _texts.RESPONSE_LIMIT) + 1):
        if len(entries) == count:
            break
        entry = read(number)
        if entry is not None:
            entries.append(entry)
    return entries


def device_entry(session: Session, number: int, command: str) -> Optional[Device]:
    """Entry ``number`` of the device list; None when there is none."""
    identifier = _c()
    results: List[int] = []

    def fetch(buffer: ctypes.Array, size: int) -> int:
        copied = _c()
        results.append(session("Get_DeviceInfo", number, ctypes.byref(identifier), buffer, size,
                               ctypes.byref(copied)))
        return copied.value if results[-1] in (ResultCode.OK, ResultCode.UNKNOWN_FORMAT) else 0

    text = _texts.read_bounded(fetch)
    if results[-1] == ResultCode.NOT_FOUND:
        return None
    if results[-1] == ResultCode.UNKNOWN_FORMAT:  # an entry without an identifier
        return Device(number, None, text)
    session.check(results[-1], command)
    return Device(number, chr(identifier.value & 0xFF), text)


def log_entry(session: Session, number: int, command: str) -> Optional[Log]:
    """Log ``number`` with its contents; None when there is none."""
    length = _c()
    results: List[int] = []

    def fetch_info(buffer: ctypes.Array, size: int) -> int:
        copied = _c()
        results.append(session("Get_LogInfo", number, buffer, size, ctypes.byref(length), ctypes.byref(copied)))
        return copied.value if results[-1] == ResultCode.OK else 0

    def fetch_contents(buffer: ctypes.Array, size: int) -> int:
        copied = _c()
        session.check(session("Get_LogContents", number, buffer, size, ctypes.byref(copied)), command)
        return copied.value

    text = _texts.read_bounded(fetch_info)
    if results[-1] == ResultCode.NOT_FOUND:
        return None
    session.check(results[-1], command)
    # The reported length plus the terminator holds the contents whole.
    return Log(number, text, _texts.read_bounded(fetch_contents, length.value + 1))
