"""Running exports and turning their result codes into exceptions."""
from __future__ import annotations

import ctypes
from typing import Any, Optional

from . import _texts
from ._library import LOCK, library
from .errors import HalvikError, ResultCode


def error_message(code: int) -> str:
    """The library's English message for any result code."""
    with LOCK:
        fetch = library().halvik_Get_FuncErrorMsg
        return _texts.read_bounded(lambda buffer, size: fetch(code, buffer, size, None), 128)


def _server_text(code: int) -> Optional[str]:
    lib = library()
    if code == ResultCode.SERVER_ERROR:
        export = lib.halvik_Get_ERROR_Msg
    elif code == ResultCode.SERVER_WARNING:
        export = lib.halvik_Get_WARNING_Msg
    else:
        return None

    def fetch(buffer: ctypes.Array, size: int) -> int:
        written = ctypes.c_int32()
        export(buffer, size, ctypes.byref(written))
        return written.value

    return _texts.read_bounded(fetch)


def make_error(code: int, command: Optional[str] = None) -> HalvikError:
    """The exception for a failed call, with the server's text when it sent one."""
    with LOCK:
        return HalvikError(code, error_message(code), _server_text(code), command)


def check(code: int, command: Optional[str] = None) -> None:
    """Raises :class:`HalvikError` unless the code is OK.

    Call it with the lock held, before any other export runs, so that the
    server's text read for the error is the one of this reply.
    """
    if code != ResultCode.OK:
        raise make_error(code, command)


def call(name: str, *args: Any, command: Optional[str] = None) -> None:
    """Runs one export under the lock and raises on failure."""
    with LOCK:
        check(getattr(library(), name)(*args), command)
