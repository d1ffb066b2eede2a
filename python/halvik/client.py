"""The client: one connection to a DURVEX server and its commands.

The library keeps one connection and one parsed reply per process, so a
process has one open client at a time: connecting again closes the
previous client. Every call runs under one lock, so threads may share the
client; a command and the reads of its reply are never interleaved with
another thread's calls.
"""
from __future__ import annotations

import ctypes
import math
from array import array
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple, Union

from . import _texts
from ._calls import call, check, make_error
from ._library import LOCK, library
from ._texts import Text, decode, encode
from .errors import HalvikError, ResultCode
from .records import (Device, Event, EventSelector, EventTime, Log, RunState, ScriptAction, Status,
                      WaveformInfo)

try:  # numpy is optional: waveforms come as numpy arrays when it is installed
    import numpy as _numpy
except ImportError:  # pragma: no cover - depends on the machine
    _numpy = None

DeviceRef = Union[str, bytes, int, Device]
Selector = Union[EventSelector, str, int]
Progress = Callable[[int, int], Any]

_c = ctypes.c_int32
_active: Optional["Client"] = None


def _ref(value: ctypes._SimpleCData) -> Any:
    return ctypes.byref(value)


def set_timeout(seconds: float) -> None:
    """How long each wait for more reply bytes may take, for the process.

    The library counts whole seconds: a fraction is rounded up.
    """
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError("timeout must be a number of seconds")
    if not seconds > 0 or not math.isfinite(seconds) or seconds > 2**31 - 1:
        raise ValueError(f"timeout must be between 0 and 2**31 - 1 seconds, not {seconds}")
    call("halvik_Set_Timeout", max(1, math.ceil(seconds)), command="set time-out")


def connect(host: str, port: int, timeout: float = 5) -> "Client":
    """Connects to a DURVEX server and returns the client.

    Args:
        host: a dotted IPv4 address or a host name (its first IPv4 address
            is used).
        port: the server's TCP port.
        timeout: seconds each wait for reply bytes may take (whole seconds;
            it applies to the whole process).

    Raises:
        HalvikError: the connection failed (``SOCKET_ERROR`` when refused).
        LibraryNotFoundError: the shared library was not found.

    A client that was open before is closed: the process has one connection.
    """
    global _active
    if isinstance(port, bool) or not isinstance(port, int):
        raise TypeError("port must be an int")
    if not 0 < port < 65536:
        raise ValueError(f"port must be between 1 and 65535, not {port}")
    host_bytes = encode(host, "host")
    with LOCK:
        set_timeout(timeout)
        _active = None  # connecting closes any earlier connection
        check(library().halvik_Connect(host_bytes, port), f"connect to {host}:{port}")
        _active = Client(host, port)
        return _active


def _device_code(device: DeviceRef) -> int:
    if isinstance(device, Device):
        if device.identifier is None:
            raise ValueError(f"device entry {device.number} has no identifier")
        device = device.identifier
    if isinstance(device, str):
        device = encode(device, "device")
    if isinstance(device, (bytes, bytearray)):
        if len(device) != 1:
            raise ValueError(f"a device is named by one character, not {device!r}")
        return device[0]
    if isinstance(device, int) and not isinstance(device, bool) and 0 < device < 256:
        return device
    raise ValueError(f"not a device identifier: {device!r}")


def _selector(which: Selector) -> EventSelector:
    if isinstance(which, str):
        try:
            return EventSelector[which.upper()]
        except KeyError:
            raise ValueError(f"unknown event selector {which!r}; use one of "
                             f"{', '.join(s.name.lower() for s in EventSelector)}") from None
    return EventSelector(which)


def _run_state(value: int) -> RunState:
    try:
        return RunState(value)
    except ValueError:
        return RunState.UNKNOWN


def _numbered(count: int, read: Callable[[int], Optional[Any]]) -> List[Any]:
    """Up to ``count`` entries, numbered from 1 or from 0 as the server does.

    ``read(n)`` gives entry n, or None when the reply has no such entry. A
    reply cannot hold more entries than it has bytes, whatever it announces.
    """
    entries = []
    for number in range(min(count, _texts.RESPONSE_LIMIT) + 1):
        if len(entries) == count:
            break
        entry = read(number)
        if entry is not None:
            entries.append(entry)
    return entries


class Client:
    """An open connection to a DURVEX server. Create it with :func:`connect`.

    Use it as a context manager to close it at the end of a block. Methods
    raise :class:`~halvik.HalvikError` when the library or the server reports
    a failure; texts are str (8-bit characters, Latin-1), and methods also
    accept bytes for them.
    """

    def __init__(self, host: str, port: int) -> None:
        self.host = host
        self.port = port

    # ---- connection -------------------------------------------------------

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<halvik.Client {self.host}:{self.port} {state}>"

    @property
    def closed(self) -> bool:
        """True once the client is closed, or superseded by a newer one."""
        return _active is not self

    def close(self) -> None:
        """Closes the connection; does nothing when already closed."""
        global _active
        with LOCK:
            if _active is self:
                _active = None
                library().halvik_Disconnect()

    def _lib(self, command: str) -> ctypes.CDLL:
        """The library, once sure this client's connection is the open one.

        Call with the lock held.
        """
        if self.closed:  # another client's connection must not be used
            raise make_error(ResultCode.NOT_CONNECTED, command)
        return library()

    def _command(self, command: str, name: str, *args: Any) -> None:
        with LOCK:
            check(getattr(self._lib(command), name)(*args), command)

    # ---- control ----------------------------------------------------------

    def status(self) -> Status:
        """The server's run status (``GET STATUS``): script and DO states."""
        script, doing = _c(), _c()
        self._command("GET STATUS", "halvik_GET_STATUS", _ref(script), _ref(doing))
        return Status(_run_state(script.value), _run_state(doing.value))

    def reset(self) -> None:
        """Resets the server (``RESET``)."""
        self._command("RESET", "halvik_RESET")

    def exit(self) -> None:
        """Asks the server to exit (``EXIT``); close the client afterwards."""
        self._command("EXIT", "halvik_EXIT")

    def do(self, text: Text) -> None:
        """Runs a DO command on the server (``DO <text>``)."""
        self._command("DO", "halvik_DO", encode(text))

    def open_file(self, path: Text) -> None:
        """Has the server open a file (``FILE OPEN <path>``)."""
        self._command("FILE OPEN", "halvik_FILE_OPEN", encode(path, "path"))

    def script_source(self, text: Text) -> None:
        """Loads a script on the server (``SCRIPT SOURCE <text>``)."""
        self._command("SCRIPT SOURCE", "halvik_SCRIPT_SOURCE", encode(text))

    def script(self, action: Union[ScriptAction, str, int]) -> None:
        """Controls the server's script: ``"run"``, ``"pause"``, ``"resume"``, ``"end"``."""
        if isinstance(action, str):
            try:
                action = ScriptAction[action.upper()]
            except KeyError:
                raise ValueError(f"unknown script action {action!r}") from None
        action = ScriptAction(action)
        self._command(f"SCRIPT {action.name}", "halvik_SCRIPT_Ctrl", int(action))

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
        with LOCK:
            lib = self._lib(command)
            count = _c()
            check(lib.halvik_GET_DEVICES(_ref(count)), command)
            return _numbered(count.value, lambda n: self._device_entry(lib, n, command))

    @staticmethod
    def _device_entry(lib: ctypes.CDLL, number: int, command: str) -> Optional[Device]:
        identifier = _c()
        results: List[int] = []

        def fetch(buffer: ctypes.Array, size: int) -> int:
            copied = _c()
            results.append(lib.halvik_Get_DeviceInfo(number, _ref(identifier), buffer, size, _ref(copied)))
            return copied.value if results[-1] in (ResultCode.OK, ResultCode.UNKNOWN_FORMAT) else 0

        text = _texts.read_bounded(fetch)
        if results[-1] == ResultCode.NOT_FOUND:
            return None
        if results[-1] == ResultCode.UNKNOWN_FORMAT:  # an entry without an identifier
            return Device(number, None, text)
        check(results[-1], command)
        return Device(number, chr(identifier.value & 0xFF), text)

    def logs(self, arg: Optional[Text] = None) -> List[Log]:
        """The server's logs with their contents (``GET LOG [arg]``)."""
        argument = None if arg is None else encode(arg, "log argument")
        command = "GET LOG" if not argument else f"GET LOG {decode(argument)}"
        with LOCK:
            lib = self._lib(command)
            count = _c()
            check(lib.halvik_GET_LOG(argument, _ref(count)), command)
            return _numbered(count.value, lambda n: self._log_entry(lib, n, command))

    @staticmethod
    def _log_entry(lib: ctypes.CDLL, number: int, command: str) -> Optional[Log]:
        length, results = _c(), []

        def fetch_info(buffer: ctypes.Array, size: int) -> int:
            copied = _c()
            results.append(lib.halvik_Get_LogInfo(number, buffer, size, _ref(length), _ref(copied)))
            return copied.value if results[-1] == ResultCode.OK else 0

        def fetch_contents(buffer: ctypes.Array, size: int) -> int:
            copied = _c()
            check(lib.halvik_Get_LogContents(number, buffer, size, _ref(copied)), command)
            return copied.value

        text = _texts.read_bounded(fetch_info)
        if results[-1] == ResultCode.NOT_FOUND:
            return None
        check(results[-1], command)
        # The reported length plus the terminator fits the contents whole.
        contents = _texts.read_bounded(fetch_contents, length.value + 1)
        return Log(number, text, contents)

    # ---- events -----------------------------------------------------------

    def event(self, device: DeviceRef, which: Selector = EventSelector.CURRENT) -> Event:
        """Moves to one of a device's events and reads it (``DEV <d> GET EVENT``).

        Args:
            device: the device's identifier (or its :class:`Device` entry).
            which: ``"first"``, ``"last"``, ``"next"``, ``"prev"`` or
                ``"current"`` (or an :class:`EventSelector`).

        Servers answer with a warning (``HalvikError.is_warning``) past the
        last or before the first event.
        """
        code, selector = _device_code(device), _selector(which)
        command = f"DEV {chr(code)} GET EVENT {selector.name}"
        number, type_number, type_length = _c(), _c(), _c()
        # A text from one reply never exceeds the reply, so this never cuts.
        type_text = ctypes.create_string_buffer(_texts.RESPONSE_LIMIT)
        with LOCK:
            lib = self._lib(command)
            check(lib.halvik_DEV_GET_EVENT(code, int(selector), _ref(number), _ref(type_number), type_text,
                                           _texts.RESPONSE_LIMIT, _ref(type_length)), command)
            if type_length.value < 0:
                raise RuntimeError("the event's type text did not fit a reply-sized buffer")
            has_type = type_number.value != -1
            return Event(device=chr(code), number=number.value,
                         type_number=type_number.value if has_type else None,
                         type_text=decode(type_text.raw[:type_length.value]) if has_type else "",
                         time=self._event_time(lib, command), wave=self._event_wave(lib, command),
                         fields=self._event_fields(lib, command))

    def events(self, device: DeviceRef) -> Iterator[Event]:
        """Iterates over a device's events from the first to the last.

        It moves the server's current event of that device as it goes.
        """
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

    @staticmethod
    def _event_time(lib: ctypes.CDLL, command: str) -> Optional[EventTime]:
        parts = [_c() for _ in range(6)]
        fraction = ctypes.c_double()
        code = lib.halvik_Get_EventTime(*(_ref(p) for p in parts), _ref(fraction))
        if code == ResultCode.NOT_FOUND:
            return None
        check(code, command)
        return EventTime(*(p.value for p in parts), fraction.value)

    @staticmethod
    def _event_wave(lib: ctypes.CDLL, command: str) -> Optional[Tuple[int, int]]:
        first, second = _c(), _c()
        code = lib.halvik_Get_EventWaveInfo(_ref(first), _ref(second))
        if code == ResultCode.NOT_FOUND:
            return None
        check(code, command)
        return first.value, second.value

    @staticmethod
    def _event_fields(lib: ctypes.CDLL, command: str) -> Dict[str, str]:
        count = _c()
        check(lib.halvik_Get_EventNumFields(_ref(count)), command)
        fields: Dict[str, str] = {}
        seen = set()
        for field in range(1, count.value + 1):
            name = _texts.read_terminated(lambda buffer, m: _terminated(
                lib.halvik_Get_EventFieldName, field, buffer, m, command))
            # Values are found by name, letter case ignored: the first wins.
            if name.casefold() not in seen:
                seen.add(name.casefold())
                fields[name] = _field_value(lib, name, command)
        return fields

    # ---- waveforms --------------------------------------------------------

    def waveform_info(self, device: DeviceRef, number: int) -> WaveformInfo:
        """A waveform's description (``DEV <d> GET WAVEINFO <n>``)."""
        code = _device_code(device)
        command = f"DEV {chr(code)} GET WAVEINFO {number}"
        values = [ctypes.c_double(), _c(), ctypes.c_double(), ctypes.c_double(), _c(), _c(), _c()]
        self._command(command, "halvik_DEV_GET_WAVEINFO", code, number, *(_ref(v) for v in values))
        return WaveformInfo(*(v.value for v in values))

    def waveform_block(self, device: DeviceRef, number: int, block: int) -> array:
        """One block of a waveform's samples, blocks numbered from 1."""
        return self._block(_device_code(device), number, block, None)

    def waveform(self, device: DeviceRef, number: int, progress: Optional[Progress] = None,
                 as_numpy: Optional[bool] = None) -> Any:
        """A whole waveform's samples, fetched block by block.

        Args:
            device: the device's identifier.
            number: the waveform's number.
            progress: called as ``progress(blocks_done, blocks)`` after each
                block (outside the lock, so it may call the client).
            as_numpy: True for a numpy ``int16`` array, False for an
                ``array('h')``; by default numpy when it is installed.

        Each block is checked against its checksum; any failure raises.
        """
        code = _device_code(device)
        info = self.waveform_info(code, number)
        samples = array("h")
        buffer = (ctypes.c_int16 * _texts.RESPONSE_LIMIT)()
        for block in range(1, info.blocks + 1):
            samples.extend(self._block(code, number, block, buffer))
            if progress is not None:
                progress(block, info.blocks)
        if as_numpy or (as_numpy is None and _numpy is not None):
            if _numpy is None:
                raise ImportError("as_numpy=True needs numpy, which is not installed")
            return _numpy.frombuffer(samples, dtype=_numpy.int16).copy()
        return samples

    def _block(self, code: int, number: int, block: int, buffer: Optional[ctypes.Array]) -> array:
        command = f"DEV {chr(code)} GET WAVEBLOCK {number} {block}"
        if buffer is None:
            buffer = (ctypes.c_int16 * _texts.RESPONSE_LIMIT)()
        while True:
            count = _c()
            self._command(command, "halvik_DEV_GET_WAVEBLOCK", code, number, block, buffer, len(buffer),
                          _ref(count))
            # A full array may mean more samples came than it held: ask again larger.
            if count.value < len(buffer):
                samples = array("h")
                samples.frombytes(ctypes.string_at(buffer, count.value * 2))
                return samples
            buffer = (ctypes.c_int16 * (len(buffer) * 2))()

    # ---- raw exchange -----------------------------------------------------

    def raw(self, command: Text) -> str:
        """Sends any command text and returns the reply's payload unparsed.

        An ERROR or WARNING reply is returned as text, not raised; the parsed
        reply the other methods read is left as it was.
        """
        data = encode(command, "command", allow_nul=True)
        label = decode(data)
        with LOCK:
            lib = self._lib(label)
            check(lib.halvik_SendCmd(data, len(data)), label)
            check(lib.halvik_WaitCmdResp(None), label)
            return self._response(lib)

    def last_reply(self) -> str:
        """The payload of the last reply received, by any method."""
        with LOCK:
            return self._response(library())

    @staticmethod
    def _response(lib: ctypes.CDLL) -> str:
        def fetch(buffer: ctypes.Array, size: int) -> int:
            length = _c()
            check(lib.halvik_Get_Response(buffer, size, _ref(length)))
            return length.value

        return _texts.read_bounded(fetch, lib.halvik_Get_RespLen() + 1)


def _terminated(export: Callable[..., int], key: Any, buffer: ctypes.Array, maximum: int, command: str) -> int:
    copied = _c()
    check(export(key, buffer, maximum, _ref(copied)), command)
    return copied.value


def _field_value(lib: ctypes.CDLL, name: str, command: str) -> str:
    # "name=" matches that field alone; a field without '=' has no value.
    key = encode(name, "field name") + b"="
    try:
        return _texts.read_terminated(lambda buffer, m: _terminated(
            lib.halvik_Get_EventFieldValue, key, buffer, m, command))
    except HalvikError as error:
        if error.code == ResultCode.NOT_FOUND:
            return ""
        raise
