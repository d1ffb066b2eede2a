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
from typing import Any, Callable, Iterator, List, Optional

from . import _events, _listings, _texts, _waveforms
from ._arguments import Action, DeviceRef, Selector, device_code, run_state, script_action, selector
from ._calls import call, check, make_error
from ._library import LOCK, library
from ._texts import Text, decode, encode
from .errors import HalvikError, ResultCode
from .records import Device, Event, EventSelector, Log, ScriptAction, Status, WaveformInfo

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
        return Status(run_state(script.value), run_state(doing.value))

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

    def script(self, action: Action) -> None:
        """Controls the server's script: ``"run"``, ``"pause"``, ``"resume"``, ``"end"``."""
        chosen = script_action(action)
        self._command(f"SCRIPT {chosen.name}", "halvik_SCRIPT_Ctrl", int(chosen))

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
            return _listings.numbered(count.value, lambda n: _listings.device_entry(lib, n, command))

    def logs(self, arg: Optional[Text] = None) -> List[Log]:
        """The server's logs with their contents (``GET LOG [arg]``)."""
        argument = None if arg is None else encode(arg, "log argument")
        command = "GET LOG" if not argument else f"GET LOG {decode(argument)}"
        with LOCK:
            lib = self._lib(command)
            count = _c()
            check(lib.halvik_GET_LOG(argument, _ref(count)), command)
            return _listings.numbered(count.value, lambda n: _listings.log_entry(lib, n, command))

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
        code, chosen = device_code(device), selector(which)
        command = f"DEV {chr(code)} GET EVENT {chosen.name}"
        with LOCK:
            return _events.read_event(self._lib(command), code, chosen, command)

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

    # ---- waveforms --------------------------------------------------------

    def waveform_info(self, device: DeviceRef, number: int) -> WaveformInfo:
        """A waveform's description (``DEV <d> GET WAVEINFO <n>``)."""
        code = device_code(device)
        command = f"DEV {chr(code)} GET WAVEINFO {number}"
        values = [ctypes.c_double(), _c(), ctypes.c_double(), ctypes.c_double(), _c(), _c(), _c()]
        self._command(command, "halvik_DEV_GET_WAVEINFO", code, number, *(_ref(v) for v in values))
        return WaveformInfo(*(v.value for v in values))

    def waveform_block(self, device: DeviceRef, number: int, block: int) -> array:
        """One block of a waveform's samples, blocks numbered from 1."""
        return self._block(device_code(device), number, block, _waveforms.block_buffer())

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
        code = device_code(device)
        info = self.waveform_info(code, number)
        samples = array("h")
        buffer = _waveforms.block_buffer()
        for block in range(1, info.blocks + 1):
            samples.extend(self._block(code, number, block, buffer))
            if progress is not None:
                progress(block, info.blocks)
        return _waveforms.result(samples, as_numpy)

    def _block(self, code: int, number: int, block: int, buffer: ctypes.Array) -> array:
        command = f"DEV {chr(code)} GET WAVEBLOCK {number} {block}"
        while True:
            with LOCK:
                samples = _waveforms.read_block(self._lib(command), code, number, block, buffer, command)
            if samples is not None:
                return samples
            buffer = _waveforms.block_buffer(len(buffer) * 2)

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

