"""One halvik session: its handle, the calls made on it (each exchange in
steps, on a non-blocking session), and why they failed."""
from __future__ import annotations

import ctypes
import math
import time
import weakref
from typing import Any, Callable, Dict, Generator, Optional, Tuple, TypeVar

from . import _polling, _texts, _trace
from ._library import PROGRESS_FUNCTION, TRACE_FUNCTION, library
from .errors import HalvikError, ResultCode, error_class

T = TypeVar("T")
_c = ctypes.c_int32
# What a twin in non-blocking mode gives while it cannot finish without
# waiting; only sessions give it, so ResultCode does not hold it.
IN_PROGRESS = 200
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


class Exchange:
    """One call of the library that uses the connection: its name and
    arguments, made again with the same arguments until it has finished.

    ``report``, when given, runs after each return of the call, in progress
    or finished: it hands what the library's hooks noted to Python code
    outside the library call.
    """

    __slots__ = ("name", "args", "report")

    def __init__(self, name: str, *args: Any, report: Optional[Callable[[], None]] = None) -> None:
        self.name, self.args, self.report = name, args, report


# A client call as run on a session: it yields each exchange, receives the
# exchange's result code, and returns the call's result.
Steps = Generator[Exchange, int, T]


def _destroy(lib: ctypes.CDLL, handle: ctypes.c_void_p, hooks: Dict[str, Any]) -> None:
    lib.halvik_Session_Destroy(handle)
    hooks.clear()  # the hooks may be collected only once the library holds them no more


class Session:
    """A non-blocking session of the library, freed by :meth:`destroy` or
    when collected.

    It takes one call at a time: its owner serialises the calls. The
    blocking client drives each exchange with :meth:`run`; the asyncio
    client waits in its event loop instead.
    """

    def __init__(self, endpoint: str = "") -> None:
        self._lib = library()
        handle = ctypes.c_void_p()
        code = self._lib.halvik_Session_Create(ctypes.byref(handle))
        if code != ResultCode.OK:
            raise error_class(code)(code, error_message(code), command="create a session")
        self._handle = handle
        # The ctypes callbacks the library holds, kept alive while it does.
        self._hooks: Dict[str, Any] = {"trace": None, "progress": None}
        self._release = weakref.finalize(self, _destroy, self._lib, handle, self._hooks)
        self._lib.halvik_Session_SetNonBlocking(handle, 1)
        self.endpoint = endpoint
        self.connected = False
        # The running call's deadline: its length and its end on the
        # monotonic clock; the call's command; whether a call limit is set.
        self._deadline: Optional[Tuple[int, float]] = None
        self._command: Optional[str] = None
        self._limited = False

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
        if not self._release.alive:  # a freed handle never reaches the library
            raise closed_error(None)
        return getattr(self._lib, "halvik_Session_" + name)(self._handle, *args)

    # ---- driving a call -----------------------------------------------------

    def begin(self) -> None:
        """Gets the session ready for an exchange: it traces to the
        ``halvik`` logger exactly while that logger takes DEBUG records, and
        the exchange may take what is left of the call's deadline (the
        session's call limit)."""
        wanted = _trace.enabled()
        if wanted != (self._hooks["trace"] is not None):
            hook = _trace.hook(self.endpoint) if wanted else None
            self("SetTrace", hook if hook is not None else TRACE_FUNCTION(), None)  # type: ignore[call-overload]
            self._hooks["trace"] = hook
        if self._deadline is None:
            if self._limited:
                self("SetCallLimitMs", 0)
                self._limited = False
            return
        left = math.ceil((self._deadline[1] - time.monotonic()) * 1000)
        if left <= 0:
            raise self.error(ResultCode.TIMEOUT, self._command, past_deadline=True)
        self("SetCallLimitMs", min(left, 2**31 - 1))
        self._limited = True

    def start_deadline(self, milliseconds: Optional[int], command: str) -> None:
        """The exchanges of ``command`` end within ``milliseconds`` from now
        (None: no deadline), until :meth:`end_deadline`."""
        self._deadline = None if milliseconds is None else (milliseconds, time.monotonic() + milliseconds / 1000)
        self._command = command

    def end_deadline(self) -> None:
        self._deadline = None

    def _past_deadline(self) -> bool:
        return self._deadline is not None and time.monotonic() >= self._deadline[1]

    def wants(self) -> Tuple[int, int, int]:
        """What the call in progress waits for: events (WANT_READ and/or
        WANT_WRITE, 0 for none), milliseconds left, and the socket, which a
        connect over several addresses changes between returns."""
        events, milliseconds = _c(), _c()
        self("Wants", ctypes.byref(events), ctypes.byref(milliseconds))
        return events.value, milliseconds.value, self.socket()

    def socket(self) -> int:
        """The socket the session waits on: a file descriptor on POSIX, a
        SOCKET on Windows; -1 when it has none."""
        return self("Socket")

    def step(self, exchange: Exchange) -> int:
        """Makes the exchange's call once, then hands on what it reported."""
        code = self(exchange.name, *exchange.args)
        if exchange.report is not None:
            exchange.report()
        if not self._release.alive:  # the report closed the client
            raise closed_error(None)
        return code

    def cancel(self) -> None:
        """Ends a call in progress and the connection with it."""
        if self.alive:
            self.connected = False
            self("Disconnect")

    def run(self, exchange: Exchange) -> int:
        """Makes the exchange and returns its result code, waiting between
        its steps in slices (so that Ctrl-C is taken within one); the
        session's time-outs end it exactly as a blocking call's would.
        Anything raised meanwhile (KeyboardInterrupt) closes the connection."""
        self.begin()
        try:
            code = self.step(exchange)
            while code == IN_PROGRESS:
                events, milliseconds, socket = self.wants()
                _polling.wait(socket, events, milliseconds)
                code = self.step(exchange)
            return code
        except BaseException:
            self.cancel()
            raise

    def complete(self, steps: "Steps[T]") -> T:
        """Runs a call's steps to their end, each exchange by :meth:`run`."""
        try:
            exchange = next(steps)
            while True:
                exchange = steps.send(self.run(exchange))
        except StopIteration as done:
            return done.value
        finally:
            steps.close()

    def set_progress(self, hook: Any) -> None:
        """Sets the library's progress hook, or clears it (None)."""
        if self.alive:
            self("SetProgress", hook if hook is not None else PROGRESS_FUNCTION(), None)  # type: ignore[call-overload]
            self._hooks["progress"] = hook

    def check(self, code: int, command: Optional[str] = None) -> None:
        """Raises the error for ``code`` unless it is OK.

        Call it right after the call that gave the code, before any other
        call on the session, so that the cause read is that call's.
        """
        if code != ResultCode.OK:
            raise self.error(code, command)

    def error(self, code: int, command: Optional[str] = None, describe: Optional[Callable[[str, int], Tuple[
            Optional[str], Optional[str]]]] = None, past_deadline: bool = False) -> HalvikError:
        """The exception for the failed last call, with its cause and the
        server's text when it sent one. Closes the connection when it can
        no longer be trusted. ``describe(cause, os_error)`` gives the
        cause as shown and a hint, for a failed connect. ``past_deadline``:
        no call was made, the deadline having passed before it."""
        os_error, cause = (0, "") if past_deadline else self._last_error()
        server_text = self._server_text(code)
        closed = cause.endswith(CLOSED_SUFFIX)
        if code in _REPLY_MAY_FOLLOW and not closed:
            cause += CLOSED_SUFFIX
            closed = True
        if (closed or code in _LOST) and self.connected:
            self.connected = False
            self("Disconnect")
        shown, hint = describe(cause, os_error) if describe else (None, None)
        if code == ResultCode.TIMEOUT and self._deadline is not None and (past_deadline or self._past_deadline()):
            shown, hint = f"not done within the deadline of {self._deadline[0] / 1000:g} s{CLOSED_SUFFIX}", None
            if past_deadline:
                cause = shown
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
