"""The client: one connection to one DURVEX server and its commands.

Each client has a session of the library to itself, with its own
connection, time-out and last reply, so a process may hold any number of
clients, to one server or to several. A client takes one call at a time
under its own lock, so threads may share it; a command and the reads of
its reply are never interleaved with another thread's calls.
"""
from __future__ import annotations

import contextlib
import ctypes
import threading
from typing import Any, Callable, Iterator, List, Optional, Set, Union

from . import _address, _arguments, _events, _failures, _listings, _texts, _waveforms
from ._arguments import Action, DeviceRef, Selector, device_code, int32, run_state, script_action, selector
from ._session import Session, closed_error
from ._texts import Text, decode, encode
from ._waveforms import Samples, ScaledSamples
from .errors import HalvikError, ResultCode
from .records import Device, Event, EventSelector, Log, ScriptAction, Status, WaveformInfo

Progress = Callable[[int, int], Any]

# Seconds; the library's default for a new session.
DEFAULT_TIMEOUT = 5.0

# What clients made without a time-out of their own start with.
_default_timeout_ms = _arguments.timeout_ms(DEFAULT_TIMEOUT)


def set_timeout(seconds: float) -> None:
    """The time-out of the clients made from now on without one of their
    own (each client's ``timeout`` changes its own). Kept from 1.3, where
    the library had one time-out for the whole process.

    Raises:
        ValueError: seconds is not above 0.
    """
    global _default_timeout_ms
    _default_timeout_ms = _arguments.timeout_ms(seconds)

_c = ctypes.c_int32


def _ref(value: ctypes._SimpleCData) -> Any:
    return ctypes.byref(value)


def connect(host: Optional[Text] = None, port: Optional[int] = None, timeout: Optional[float] = None) -> Client:
    """Connects to a DURVEX server and returns the client.

    Args:
        host: a host name or an address: ``"lab-pc"``, ``"10.0.0.5"``,
            ``"::1"``, with a port (``"lab-pc:7000"``, ``"[::1]:7000"``)
            or as a URL (``"durvex://lab-pc:7000"``). None: the
            ``HALVIK_HOST`` environment variable, else 127.0.0.1.
        port: the server's TCP port. None: the port in ``host``, else
            ``HALVIK_PORT``, else the port in ``HALVIK_HOST``, else 6340.
        timeout: seconds the connect, and each wait for reply bytes, may
            take; fractions count (0.25 is 250 ms). None: the default,
            5 s unless :func:`set_timeout` changed it.

    Raises:
        HalvikConnectionError: the connection failed; its message says why
            and what to do, e.g. "connection refused by 127.0.0.1:7000; is
            durvex running on 127.0.0.1:7000?". A refused connect is also
            a ``ConnectionRefusedError``.
        HalvikTimeoutError: the connect got no answer within the time-out
            (a :class:`HalvikConnectTimeoutError`, also a
            :class:`HalvikConnectionError`).
        ValueError: the host or port, or the variables, cannot be read.
        LibraryNotFoundError: the shared library was not found.

    Other clients are not touched: each has a connection of its own.
    """
    return Client(host, port, timeout)


class Client:
    """An open connection to a DURVEX server; :func:`connect` makes one.

    Use it as a context manager to close it at the end of a block. Methods
    raise :class:`~halvik.HalvikError` (or one of its subclasses) when the
    library or the server reports a failure; texts are str (8-bit
    characters, Latin-1), and methods also accept bytes for them.
    """

    def __init__(self, host: Optional[Text] = None, port: Optional[int] = None,
                 timeout: Optional[float] = None) -> None:
        self.host, self.port = _address.resolve(host, port)
        host_bytes = encode(self.host, "host")
        milliseconds = _default_timeout_ms if timeout is None else _arguments.timeout_ms(timeout)
        self._lock = threading.Lock()
        # The devices this connection has moved to an event of.
        self._positioned: Set[int] = set()
        self._session = Session()
        where = _address.endpoint(self.host, self.port)
        try:
            self._session.check(self._session("SetTimeoutMs", milliseconds), "set time-out")
            code = self._session("Connect", host_bytes, self.port)
            if code != ResultCode.OK:
                raise self._session.error(code, "connect", lambda cause, os_error: _failures.describe_connect(
                    cause, os_error, self.host, where))
        except BaseException:
            self._session.destroy()
            raise
        self._session.connected = True
        self._timeout_ms = milliseconds

    # ---- connection -------------------------------------------------------

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<halvik.Client {_address.endpoint(self.host, self.port)} {state}>"

    @property
    def closed(self) -> bool:
        """True once the client is closed, or the connection is gone: the
        server hung up, sending or receiving failed, or a reply did not
        come in time (a late one must not answer the next command)."""
        return not self._session.connected

    def close(self) -> None:
        """Closes the connection; does nothing when already closed.

        It waits for a call running on another thread to finish.
        """
        with self._lock:
            self._session.destroy()

    @property
    def timeout(self) -> float:
        """Seconds the connect, and each wait for reply bytes, may take.

        Set it to change this client's time-out; it is kept in whole
        milliseconds, rounded up. None sets the default, as
        ``connect(timeout=None)`` does.
        """
        return self._timeout_ms / 1000

    @timeout.setter
    def timeout(self, seconds: Optional[float]) -> None:
        milliseconds = _default_timeout_ms if seconds is None else _arguments.timeout_ms(seconds)
        with self._open("set time-out") as session:
            session.check(session("SetTimeoutMs", milliseconds), "set time-out")
            self._timeout_ms = milliseconds

    @contextlib.contextmanager
    def _open(self, command: str) -> Iterator[Session]:
        """The session, held for one call; raises when the client is closed."""
        with self._lock:
            if not self._session.alive:
                raise closed_error(command)
            yield self._session

    def _command(self, command: str, name: str, *args: Any) -> None:
        with self._open(command) as session:
            session.check(session(name, *args), command)

    # ---- control ----------------------------------------------------------

    def status(self) -> Status:
        """The server's run status (``GET STATUS``): script and DO states."""
        script, doing = _c(), _c()
        self._command("GET STATUS", "GET_STATUS", _ref(script), _ref(doing))
        return Status(run_state(script.value), run_state(doing.value))

    def reset(self) -> None:
        """Resets the server (``RESET``), which forgets this connection's
        current events."""
        self._command("RESET", "RESET")
        self._positioned.clear()

    def exit(self) -> None:
        """Asks the server to exit (``EXIT``); close the client afterwards."""
        self._command("EXIT", "EXIT")

    def do(self, text: Text) -> None:
        """Runs a DO command on the server (``DO <text>``)."""
        self._command("DO", "DO", encode(text, "text"))

    def open_file(self, path: Text) -> None:
        """Has the server open a file (``FILE OPEN <path>``)."""
        self._command("FILE OPEN", "FILE_OPEN", encode(path, "path"))

    def script_source(self, text: Text) -> None:
        """Loads a script on the server (``SCRIPT SOURCE <text>``)."""
        self._command("SCRIPT SOURCE", "SCRIPT_SOURCE", encode(text, "text"))

    def script(self, action: Action) -> None:
        """Controls the server's script: ``"run"``, ``"pause"``, ``"resume"``, ``"end"``."""
        chosen = script_action(action)
        self._command(f"SCRIPT {chosen.name}", "SCRIPT_Ctrl", int(chosen))

    def script_run(self) -> None:
        """Starts the loaded script (``SCRIPT RUN``)."""
        self.script(ScriptAction.RUN)

    def script_pause(self) -> None:
        """Pauses the running script (``SCRIPT PAUSE``)."""
        self.script(ScriptAction.PAUSE)

    def script_resume(self) -> None:
        """Resumes the paused script (``SCRIPT RESUME``)."""
        self.script(ScriptAction.RESUME)

    def script_end(self) -> None:
        """Ends the script (``SCRIPT END``)."""
        self.script(ScriptAction.END)

    # ---- listings ---------------------------------------------------------

    def devices(self) -> List[Device]:
        """The server's devices (``GET DEVICES``)."""
        command = "GET DEVICES"
        with self._open(command) as session:
            count = _c()
            session.check(session("GET_DEVICES", _ref(count)), command)
            return _listings.numbered(count.value, lambda n: _listings.device_entry(session, n, command))

    def logs(self, arg: Optional[Text] = None) -> List[Log]:
        """The server's logs with their contents (``GET LOG [arg]``)."""
        argument = None if arg is None else encode(arg, "arg")
        command = "GET LOG" if not argument else f"GET LOG {decode(argument)}"
        with self._open(command) as session:
            count = _c()
            session.check(session("GET_LOG", argument, _ref(count)), command)
            return _listings.numbered(count.value, lambda n: _listings.log_entry(session, n, command))

    # ---- events -----------------------------------------------------------

    def event(self, device: DeviceRef, which: Selector = EventSelector.CURRENT) -> Event:
        """Moves to one of a device's events and reads it (``DEV <d> GET EVENT``).

        Args:
            device: the device's identifier (or its :class:`Device` entry).
            which: ``"first"``, ``"last"``, ``"next"``, ``"prev"`` or
                ``"current"`` (or an :class:`EventSelector`); by default
                the current event, the one this connection moved to last.

        The server keeps the current event per connection, so a fresh
        client has none: ask for ``"first"`` or ``"last"`` before
        ``"current"``, ``"next"`` or ``"prev"`` (a ``ServerError`` says so
        otherwise). Servers answer with a warning
        (``HalvikError.is_warning``) past the last or before the first event.
        """
        code, chosen = device_code(device), selector(which)
        command = f"DEV {chr(code)} GET EVENT {chosen.name}"
        with self._open(command) as session:
            try:
                event = _events.read_event(session, code, chosen, command)
            except HalvikError as error:
                if error.code == ResultCode.SERVER_ERROR and code not in self._positioned and chosen in (
                        EventSelector.CURRENT, EventSelector.NEXT, EventSelector.PREV):
                    name = chr(code)
                    error.hint = (f"this connection has not moved to an event of device {name} yet: "
                                  f"call event({name!r}, 'first') or event({name!r}, 'last') first")
                raise
            self._positioned.add(code)
            return event

    def events(self, device: DeviceRef) -> Iterator[Event]:
        """Iterates over a device's events from the first to the last.

        It moves the client's current event of that device as it goes.
        """
        device_code(device)  # a bad device fails here, not at the first next()
        return self._walk(device)

    def _walk(self, device: DeviceRef) -> Iterator[Event]:
        which = EventSelector.FIRST
        while True:
            try:
                event = self.event(device, which)
            except HalvikError as error:
                if error.is_warning:  # no (further) event
                    return
                raise
            yield event
            which = EventSelector.NEXT

    # ---- waveforms --------------------------------------------------------

    def waveform_info(self, device: DeviceRef, number: int) -> WaveformInfo:
        """A waveform's description (``DEV <d> GET WAVEINFO <n>``)."""
        code, number = device_code(device), int32(number, "number")
        command = f"DEV {chr(code)} GET WAVEINFO {number}"
        with self._open(command) as session:
            return _waveforms.read_info(session, code, number, command)

    def waveform_block(self, device: DeviceRef, number: int, block: int, as_numpy: Optional[bool] = None,
                       scaled: bool = False) -> Union[Samples, ScaledSamples]:
        """One block of a waveform's samples, blocks numbered from 1.

        It asks for the waveform's description first, for its sample width
        (and its scale and offset). The samples come as :meth:`waveform`
        returns them.
        """
        code, number, block = device_code(device), int32(number, "number"), int32(block, "block")
        as_numpy, scaled = _arguments.as_numpy(as_numpy), _arguments.flag(scaled, "scaled")
        command = f"DEV {chr(code)} GET WAVEINFO {number}"
        with self._open(command) as session:
            info = _waveforms.read_info(session, code, number, command)
            width = _waveforms.Width(info.bits)
            samples, _ = _waveforms.read_block(session, width, code, number, block, width.buffer(),
                                               f"DEV {chr(code)} GET WAVEBLOCK {number} {block}")
        return _waveforms.scaled(samples, info, as_numpy) if scaled else _waveforms.result(samples, as_numpy)

    def waveform(self, device: DeviceRef, number: int, progress: Optional[Progress] = None,
                 as_numpy: Optional[bool] = None, scaled: bool = False) -> Union[Samples, ScaledSamples]:
        """A whole waveform's samples, fetched block by block.

        Args:
            device: the device's identifier.
            number: the waveform's number.
            progress: called as ``progress(blocks_done, blocks)`` after each
                block (outside the lock, so it may call the client).
            as_numpy: True for a numpy array, False for an ``array``; by
                default numpy when it is installed.
            scaled: True for physical values, ``offset + scale * count`` by
                the waveform's description, as 64-bit floats (numpy
                ``float64``, ``array('d')``).

        Samples of widths up to 16 bits come as 16-bit integers (numpy
        ``int16``, ``array('h')``), wider ones whole as 32-bit integers
        (``int32``, ``array('i')``). Each block is checked against its
        checksum; any failure raises.
        """
        code, number = device_code(device), int32(number, "number")
        progress, as_numpy = _arguments.progress(progress), _arguments.as_numpy(as_numpy)
        scaled = _arguments.flag(scaled, "scaled")
        info = self.waveform_info(device, number)
        width = _waveforms.Width(info.bits)
        samples, buffer = width.samples(), width.buffer()
        for block in range(1, info.blocks + 1):
            command = f"DEV {chr(code)} GET WAVEBLOCK {number} {block}"
            with self._open(command) as session:
                part, buffer = _waveforms.read_block(session, width, code, number, block, buffer, command)
            samples.extend(part)
            if progress is not None:
                progress(block, info.blocks)
        return _waveforms.scaled(samples, info, as_numpy) if scaled else _waveforms.result(samples, as_numpy)

    # ---- raw exchange -----------------------------------------------------

    def raw(self, command: Text) -> str:
        """Sends any command text and returns the reply's payload unparsed.

        An ERROR or WARNING reply is returned as text, not raised; the parsed
        reply the other methods read is left as it was. When no reply comes
        in time the client is closed, as for every other command, so that
        the late reply answers nothing.
        """
        data = encode(command, "command", allow_nul=True)
        label = decode(data)
        with self._open(label) as session:
            session.check(session("SendCmd", data, len(data)), label)
            session.check(session("WaitCmdResp", None), label)
            return self._response(session)

    def last_reply(self) -> str:
        """The payload of the last reply received, by any method."""
        with self._open("read the last reply") as session:
            return self._response(session)

    @staticmethod
    def _response(session: Session) -> str:
        def fetch(buffer: ctypes.Array, size: int) -> int:
            length = _c()
            session.check(session("Get_Response", buffer, size, _ref(length)))
            return length.value

        return _texts.read_bounded(fetch, session("Get_RespLen") + 1)
