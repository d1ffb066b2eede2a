"""What each client call sends and how its reply is read, for both clients.

Each function here checks its arguments at once and returns a :class:`Call`:
the command's name and its steps, a generator run on the client's session
that yields each exchange with the server, receives its result code, and
returns the call's result. The blocking client makes each exchange with
waits between its steps; the asyncio client awaits them in its event loop.
Results, errors and what closes the connection are therefore the same.
"""
from __future__ import annotations

import ctypes
import datetime
from typing import Any, Callable, Generic, List, Optional, Set, TypeVar, Union

from . import _address, _arguments, _events, _failures, _listings, _texts, _waveforms
from ._arguments import Action, DeviceRef, Selector, device_code, int32, run_state, script_action, selector
from ._session import Exchange, Session, Steps
from ._texts import Text, decode, encode
from ._waveforms import Samples, ScaledSamples
from .errors import HalvikError, ResultCode
from .records import Device, Event, EventSelector, Log, Status, WaveformInfo
from .waveform import Waveform

T = TypeVar("T")
Progress = Callable[[int, int], Any]

_c = ctypes.c_int32


def _ref(value: ctypes._SimpleCData) -> Any:
    return ctypes.byref(value)


class Call(Generic[T]):
    """A client call: the command it names in errors, and its steps."""

    __slots__ = ("command", "steps")

    def __init__(self, command: str, steps: Callable[[Session], Steps[T]]) -> None:
        self.command, self.steps = command, steps


def _command(command: str, name: str, *args: Any) -> Call[None]:
    def steps(session: Session) -> Steps[None]:
        session.check((yield Exchange(name, *args)), command)

    return Call(command, steps)


# ---- connection -----------------------------------------------------------

def connect(host: str, port: int) -> Call[None]:
    """The connect, whose failure says what to do."""
    host_bytes = encode(host, "host")
    where = _address.endpoint(host, port)

    def steps(session: Session) -> Steps[None]:
        code = yield Exchange("Connect", host_bytes, port)
        if code != ResultCode.OK:
            raise session.error(code, "connect", lambda cause, os_error: _failures.describe_connect(
                cause, os_error, host, where))
        session.connected = True

    return Call("connect", steps)


# ---- control --------------------------------------------------------------

def status() -> Call[Status]:
    def steps(session: Session) -> Steps[Status]:
        script, doing = _c(), _c()
        session.check((yield Exchange("GET_STATUS", _ref(script), _ref(doing))), "GET STATUS")
        # The other lines, by their tags: the library reads only the states.
        lines = dict(line.split("=", 1) for line in response(session).split("\r\n")[1:] if "=" in line)
        return Status(run_state(script.value), run_state(doing.value), lines.get("SOURCE"), lines.get("FILE"))

    return Call("GET STATUS", steps)


def reset(positioned: Set[int]) -> Call[None]:
    """RESET, after which the server has forgotten the connection's events."""
    def steps(session: Session) -> Steps[None]:
        session.check((yield Exchange("RESET")), "RESET")
        positioned.clear()

    return Call("RESET", steps)


def exit_server() -> Call[None]:
    return _command("EXIT", "EXIT")


def do(text: Text) -> Call[None]:
    return _command("DO", "DO", encode(text, "text"))


def open_file(path: Text) -> Call[None]:
    return _command("FILE OPEN", "FILE_OPEN", encode(path, "path"))


def script_source(text: Text) -> Call[None]:
    return _command("SCRIPT SOURCE", "SCRIPT_SOURCE", encode(text, "text"))


def script(action: Action) -> Call[None]:
    chosen = script_action(action)
    return _command(f"SCRIPT {chosen.name}", "SCRIPT_Ctrl", int(chosen))


# ---- listings -------------------------------------------------------------

def devices() -> Call[List[Device]]:
    command = "GET DEVICES"

    def steps(session: Session) -> Steps[List[Device]]:
        count = _c()
        session.check((yield Exchange("GET_DEVICES", _ref(count))), command)
        return _listings.numbered(count.value, lambda n: _listings.device_entry(session, n, command))

    return Call(command, steps)


def logs(arg: Optional[Text]) -> Call[List[Log]]:
    argument = None if arg is None else encode(arg, "arg")
    command = "GET LOG" if not argument else f"GET LOG {decode(argument)}"

    def steps(session: Session) -> Steps[List[Log]]:
        count = _c()
        session.check((yield Exchange("GET_LOG", argument, _ref(count))), command)
        return _listings.numbered(count.value, lambda n: _listings.log_entry(session, n, command))

    return Call(command, steps)


# ---- events ---------------------------------------------------------------

def event(device: DeviceRef, which: Selector, positioned: Set[int]) -> Call[Event]:
    """An event; ``positioned`` holds the devices the connection has moved
    to an event of, so that a fresh connection's error says what it needs."""
    code, chosen = device_code(device), selector(which)
    command = f"DEV {chr(code)} GET EVENT {chosen.name}"

    def steps(session: Session) -> Steps[Event]:
        try:
            found = yield from _events.read_event(session, code, chosen, command)
        except HalvikError as error:
            if error.code == ResultCode.SERVER_ERROR and code not in positioned and chosen in (
                    EventSelector.CURRENT, EventSelector.NEXT, EventSelector.PREV):
                name = chr(code)
                error.hint = (f"this connection has not moved to an event of device {name} yet: "
                              f"call event({name!r}, 'first') or event({name!r}, 'last') first")
            raise
        positioned.add(code)
        return found

    return Call(command, steps)


def next_event(device: DeviceRef, which: Selector, positioned: Set[int]) -> Call[Optional[Event]]:
    """One step of walking a device's events: the event, or None once the
    server warns that there is no (further) event."""
    call = event(device, which, positioned)

    def steps(session: Session) -> Steps[Optional[Event]]:
        try:
            return (yield from call.steps(session))
        except HalvikError as error:
            if error.is_warning:
                return None
            raise

    return Call(call.command, steps)


# ---- waveforms ------------------------------------------------------------

def _info_command(code: int, number: int) -> str:
    return f"DEV {chr(code)} GET WAVEINFO {number}"


def waveform_info(device: DeviceRef, number: int) -> Call[WaveformInfo]:
    code, number = device_code(device), int32(number, "number")
    command = _info_command(code, number)
    return Call(command, lambda session: _waveforms.read_info(session, code, number, command))


def _samples(samples: Any, info: WaveformInfo, as_numpy: Optional[bool], scaled: bool) -> Any:
    return _waveforms.scaled(samples, info, as_numpy) if scaled else _waveforms.result(samples, as_numpy)


def waveform_block(device: DeviceRef, number: int, block: int, as_numpy: Optional[bool],
                   scaled: bool) -> Call[Union[Samples, ScaledSamples]]:
    """One block, after the description that gives its sample width."""
    code, number, block = device_code(device), int32(number, "number"), int32(block, "block")
    as_numpy, scaled = _arguments.as_numpy(as_numpy), _arguments.flag(scaled, "scaled")
    command = _info_command(code, number)

    def steps(session: Session) -> Steps[Union[Samples, ScaledSamples]]:
        info = yield from _waveforms.read_info(session, code, number, command)
        samples = yield from _waveforms.read_block(session, _waveforms.Width(info.bits), code, number, block,
                                                   f"DEV {chr(code)} GET WAVEBLOCK {number} {block}")
        return _samples(samples, info, as_numpy, scaled)

    return Call(command, steps)


def waveform(device: DeviceRef, number: int, progress: Optional[Progress], as_numpy: Optional[bool],
             scaled: bool) -> Call[Waveform[Any]]:
    """A whole waveform, after the description that sizes its buffer."""
    code, number = device_code(device), int32(number, "number")
    progress, as_numpy = _arguments.progress(progress), _arguments.as_numpy(as_numpy)
    scaled = _arguments.flag(scaled, "scaled")
    command = _info_command(code, number)

    def steps(session: Session) -> Steps[Waveform[Any]]:
        whole = yield from _waveforms.read_whole(session, code, number, progress, command)
        fetched = datetime.datetime.now(datetime.timezone.utc)
        return Waveform(_waveforms.result(whole.samples, as_numpy), whole.info, chr(code), number,
                        server=session.endpoint, fetched=fetched, block_samples=whole.first_block, is_scaled=scaled)

    return Call(command, steps)


# ---- raw exchange ---------------------------------------------------------

def raw(command: Text) -> Call[str]:
    """Any command text; the reply's payload, unparsed."""
    data = encode(command, "command", allow_nul=True)
    label = decode(data)

    def steps(session: Session) -> Steps[str]:
        session.check((yield Exchange("SendCmd", data, len(data))), label)
        session.check((yield Exchange("WaitCmdResp", None)), label)
        return response(session)

    return Call(label, steps)


def response(session: Session) -> str:
    """The payload of the last reply the session received."""
    def fetch(buffer: ctypes.Array, size: int) -> int:
        length = _c()
        session.check(session("Get_Response", buffer, size, _ref(length)))
        return length.value

    return _texts.read_bounded(fetch, session("Get_RespLen") + 1)
