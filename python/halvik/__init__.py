"""Remote control of DURVEX servers from Python, over the halvik library.

    import halvik
    with halvik.connect("127.0.0.1", 6340) as server:
        print(server.status())
        for device in server.devices():
            print(device.identifier, device.name, device.description)

Each client has a connection of its own with its own time-out, so a
process may talk to several servers at once; closing one client leaves the
others alone. A client takes one call at a time under its own lock, so
threads may share it. Failures raise :class:`HalvikError` or one of its
subclasses (:class:`HalvikTimeoutError`, :class:`HalvikConnectionError`,
:class:`ServerError`), whose message gives the cause, the library's message
and the result code.

:mod:`halvik.aio` has the same client for asyncio: many servers from one
event loop, with no threads.

The library is found through the ``HALVIK_LIBRARY`` environment variable,
next to this package (where ``pip install`` puts the one it builds), or on
the system's library path.
"""
from __future__ import annotations

import ctypes as _ctypes
import importlib as _importlib
from typing import Any as _Any, List as _List, Tuple as _Tuple

from . import _library
from ._library import library_path
from ._session import error_message
from .client import DEFAULT_TIMEOUT, Client, connect, set_timeout
from .errors import (ChecksumError, HalvikConnectionError, HalvikConnectionRefusedError, HalvikConnectTimeoutError,
                     HalvikError, HalvikTimeoutError, LibraryNotFoundError, ReplyMismatchError, ResultCode,
                     ServerError, ServerWarning)
from .records import (Device, Event, EventSelector, EventTime, Log, RunState, ScriptAction, Status,
                      WaveformInfo)
from .waveform import Waveform

__version__ = "1.6.0"

__all__ = [
    "ChecksumError", "Client", "DEFAULT_TIMEOUT", "Device", "Event", "EventSelector", "EventTime",
    "HalvikConnectTimeoutError", "HalvikConnectionError", "HalvikConnectionRefusedError", "HalvikError",
    "HalvikTimeoutError", "LibraryNotFoundError", "Log", "ReplyMismatchError", "ResultCode", "RunState",
    "ScriptAction", "ServerError", "ServerWarning", "Status", "Waveform", "WaveformInfo", "aio", "connect",
    "error_message", "library_path", "library_version", "set_timeout",
]


def library_version() -> _Tuple[int, int]:
    """The version the loaded library reports, as (major, minor): that of
    its 32 exports' interface, which stays 1.3 (release 1.6 has it too)."""
    major, minor = _ctypes.c_int32(), _ctypes.c_int32()
    _library.library().halvik_Get_Version(_ctypes.byref(major), _ctypes.byref(minor))
    return major.value, minor.value


def __getattr__(name: str) -> _Any:
    # halvik.aio is imported on first use, so that asyncio is loaded only
    # by the programs that use it.
    if name == "aio":
        return _importlib.import_module(".aio", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> _List[str]:
    # The public interface alone, not the modules and helpers it is made of.
    return sorted(__all__ + ["__version__"])
