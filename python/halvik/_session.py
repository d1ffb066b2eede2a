"""One halvik session: its handle, the calls made on it, and why they failed."""
from __future__ import annotations

import ctypes
import weakref
from typing import Any, Callable, Optional, Tuple

from . import _texts
from ._library import library
from .errors import HalvikError, ResultCode, error_class

_c = ctypes.c_int32
# Codes after which the connection is gone: the library drops it when the
# server hung up or a receive failed, and a failed send leaves a half-sent
# command behind, so the client drops it then too.
_LOST = (ResultCode.SOCKET_ERROR, ResultCode.NOT_CONNECTED)
# Codes after which a reply, or the rest of one, may still come and would
# answer the next command: the session closes the connection (a raw
# exchange leaves that to its caller, and the client closes it too).
_REPLY_MAY_FOLLOW = (ResultCode.TIMEOUT, ResultCode.RESPONSE_TOO_LARGE)
# What a session's cause ends with once it has closed the connection.
CLOSED_SUFFIX = "; connection closed"


def error_message(code: int) -> str:
    """The library's English message for any result code."""
    fetch = library().halvik_Get_FuncErrorMsg
    return _texts.read_bounded(lambda buffer, size: fetch(code, buffer, size, None), 128)


def closed_error(command: Optional[str]) -> HalvikError:
    """The error for a call on a client that has been closed."""
    code = ResultCode.NOT_CONNECTED
    return error_class(code)(code, error_message(code), command=command, cause="the client is closed")


class Session:
    """A session of the library, freed by :meth:`destroy` or when collected.

    It takes one call at a time: its owner serialises the calls.
    """

    def __init__(self) -> None:
        self._lib = library()
        handle = ctypes.c_void_p()
        code = self._lib.halvik_Session_Create(ctypes.byref(handle))
        if code != ResultCode.OK:
            raise error_class(code)(code, error_message(code), command="create a session")
        self._handle = handle
        self._release = weakref.finalize(self, self._lib.halvik_Session_Destroy, handle)
        self.connected = False

    @property
    def alive(self) -> bool:
        """False once the session has been destroyed."""
        return self._release.alive

    def destroy(self) -> None:
        """Disconnects and frees the session; does nothing the second time."""
        self.connected = False
        self._release()

    def __call__(self, name: str, *args: Any) -> Any:
        """Runs ``halvik_Session_<name>`` on this session and returns its result."""
        return getattr(self._lib, "halvik_Session_" + name)(self._handle, *args)

    def check(self, code: int, command: Optional[str] = None) -> None:
        """Raises the error for ``code`` unless it is OK.

        Call it right after the call that gave the code, before any other
        call on the session, so that the cause read is that call's.
        """
        if code != ResultCode.OK:
            raise self.error(code, command)

    def error(self, code: int, command: Optional[str] = None, describe: Optional[Callable[[str, int], Tuple[
            Optional[str], Optional[str]]]] = None) -> HalvikError:
        """The exception for the failed last call, with its cause and the
        server's text when it sent one. Closes the connection when it can
        no longer be trusted. ``describe(cause, os_error)`` gives the
        cause as shown and a hint, for a failed connect."""
        os_error, cause = self._last_error()
        server_text = self._server_text(code)
        closed = cause.endswith(CLOSED_SUFFIX)
        if code in _REPLY_MAY_FOLLOW and not closed:
            cause += CLOSED_SUFFIX
            closed = True
        if (closed or code in _LOST) and self.connected:
            self.connected = False
            self("Disconnect")
        shown, hint = describe(cause, os_error) if describe else (None, None)
        return error_class(code, os_error)(code, error_message(code), server_text, command, cause, os_error,
                                           hint=hint, shown_cause=shown)

    def _last_error(self) -> Tuple[int, str]:
        os_error = _c()

        def fetch(buffer: ctypes.Array, size: int) -> int:
            length = _c()
            self("LastError", ctypes.byref(os_error), buffer, size, ctypes.byref(length))
            return length.value

        cause = _texts.read_bounded(fetch)
        return os_error.value, cause

    def _server_text(self, code: int) -> Optional[str]:
        if code == ResultCode.SERVER_ERROR:
            name = "Get_ERROR_Msg"
        elif code == ResultCode.SERVER_WARNING:
            name = "Get_WARNING_Msg"
        else:
            return None

        def fetch(buffer: ctypes.Array, size: int) -> int:
            written = _c()
            self(name, buffer, size, ctypes.byref(written))
            return written.value

        return _texts.read_bounded(fetch)
