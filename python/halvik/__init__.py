"""Remote control of a DURVEX server from Python, over the halvik library.

    import halvik
    with halvik.connect("127.0.0.1", 6340) as server:
        print(server.status())
        for device in server.devices():
            print(device.identifier, device.text)

The shared library keeps one connection per process: connecting again
closes the previous client. Every call is serialised through one lock, so
a client may be shared between threads. Failures raise
:class:`HalvikError`, which carries the result code, the library's message
and the server's error or warning text.

The library is found through the ``HALVIK_LIBRARY`` environment variable,
next to this package, or on the system's library path.
"""
from __future__ import annotations

import ctypes
from typing import Tuple

from ._calls import error_message
from ._library import LOCK, library, library_path
from .client import Client, connect, set_timeout
from .errors import HalvikError, LibraryNotFoundError, ResultCode
from .records import (Device, Event, EventSelector, EventTime, Log, RunState, ScriptAction, Status,
                      WaveformInfo)

__version__ = "1.3.0"

__all__ = [
    "Client", "Device", "Event", "EventSelector", "EventTime", "HalvikError", "LibraryNotFoundError",
    "Log", "ResultCode", "RunState", "ScriptAction", "Status", "WaveformInfo", "connect", "error_message",
    "library_path", "library_version", "set_timeout",
]


def library_version() -> Tuple[int, int]:
    """The loaded library's version as (major, minor)."""
    major, minor = ctypes.c_int32(), ctypes.c_int32()
    with LOCK:
        library().halvik_Get_Version(ctypes.byref(major), ctypes.byref(minor))
    return major.value, minor.value
