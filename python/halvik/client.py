"""The client: one connection to one DURVEX server and its commands.

Each client has a session of the library to itself, with its own
connection, time-out and last reply, so a process may hold any number of
clients, to one server or to several. A client takes one call at a time
under its own lock, so threads may share it; a command and the reads of
its reply are never interleaved with another thread's calls.
"""
from __future__ import annotations

import contextlib
import threading
from typing import Any, Iterator, List, Literal, Optional, TypeVar, Union, overload

from . import _calls
from ._arguments import Action, DeviceRef, Selector, device_code
from ._arguments import Seconds
from ._base import DEFAULT_TIMEOUT, ClientBase, set_timeout
from ._calls import Call, Progress
from ._session import Session, closed_error
from ._texts import Text
from ._waveforms import Samples, ScaledSamples
from .records import Device, Event, EventSelector, Log, ScriptAction, Status, WaveformInfo
from .waveform import Waveform

# DEFAULT_TIMEOUT and set_timeout live with what both clients share; they
# are kept here, where 1.4 had them.
__all__ = ["Client", "DEFAULT_TIMEOUT", "Progress", "connect", "set_timeout"]

T = TypeVar("T")


def connect(host: Optional[Text] = None, port: Optional[int] = None, timeout: Optional[Seconds] = None,
            deadline: Optional[Seconds] = None) -> Client:
    """Connects to a DURVEX server and returns the client.

    Args:
        host: a host name or an address: ``"lab-pc"``, ``"10.0.0.5"``,
            ``"::1"``, with a port (``"lab-pc:7000"``, ``"[::1]:7000"``)
            or as a URL (``"durvex://lab-pc:7000"``). None: the
            ``HALVIK_HOST`` environment variable, else 127.0.0.1.
        port: the server's TCP port. None: the port in ``host``, else
            ``HALVIK_PORT``, else the port in ``HALVIK_HOST``, else 6340.
        timeout: seconds the connect, and each wait for reply bytes, may
            take; fractions count (0.25 is 250 ms), a ``timedelta`` too.
            None: the default, 5 s unless :func:`set_timeout` changed it.
            Above 600 s it is taken, with a warning that it is seconds.
        deadline: seconds each call, the connect included, may take in
            all, however slowly its replies come: the time-out starts
            afresh with every piece of a reply, the deadline does not.
            None: no limit. Each call may give its own ``deadline=``.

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
    return Client(host, port, timeout, deadline)


class Client(ClientBase):
    """An open connection to a DURVEX server; :func:`connect` makes one.

    Use it as a context manager to close it at the end of a block. Methods
    raise :class:`~halvik.HalvikError` (or one of its subclasses) when the
    library or the server reports a failure; texts are str (8-bit
    characters, Latin-1), and methods also accept bytes for them.

    A call waits for the server in short slices, so Ctrl-C
    (``KeyboardInterrupt``) ends it at once; the interrupted call closes
    the connection, since its reply may still come.
    """

    def __init__(self, host: Optional[Text] = None, port: Optional[int] = None,
                 timeout: Optional[Seconds] = None, deadline: Optional[Seconds] = None) -> None:
        super().__init__(host, port, timeout, deadline)
        # Re-entrant, so that a waveform's progress callback calling the
        # client gets the library's refusal rather than a deadlock.
        self._lock = threading.RLock()
        try:
            self._session.start_deadline(self._deadline_ms, "connect")
            self._session.complete(_calls.connect(self.host, self.port).steps(self._session))
            self._session.end_deadline()
        except BaseException:
            self._session.destroy()
            raise

    # ---- connection -------------------------------------------------------

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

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
    def timeout(self, seconds: Optional[Seconds]) -> None:
        with self._open("set time-out") as session:
            self._set_timeout(session, seconds)

    @contextlib.contextmanager
    def _open(self, command: str) -> Iterator[Session]:
        """The session, held for one call; raises when the client is closed."""
        with self._lock:
            if not self._session.alive:
                raise closed_error(command)
            yield self._session

    def _run(self, call: Call[T], deadline: Optional[Seconds] = None) -> T:
        """Runs a call, within ``deadline`` seconds or the client's."""
        milliseconds = self._call_deadline(deadline)
        with self._open(call.command) as session:
            session.start_deadline(milliseconds, call.command)
            try:
                return session.complete(call.steps(session))
            finally:
                session.end_deadline()

    # ---- control ----------------------------------------------------------

    def status(self, *, deadline: Optional[Seconds] = None) -> Status:
        """The server's run status (``GET STATUS``): script and DO states."""
        return self._run(_calls.status(), deadline)

    def reset(self, *, deadline: Optional[Seconds] = None) -> None:
        """Resets the server (``RESET``), which forgets this connection's
        current events."""
        self._run(_calls.reset(self._positioned), deadline)

    def exit(self, *, deadline: Optional[Seconds] = None) -> None:
        """Asks the server to exit (``EXIT``); close the client afterwards."""
        self._run(_calls.exit_server(), deadline)

    def do(self, text: Text, *, deadline: Optional[Seconds] = None) -> None:
        """Runs a DO command on the server (``DO <text>``)."""
        self._run(_calls.do(text), deadline)

    def open_file(self, path: Text, *, deadline: Optional[Seconds] = None) -> None:
        """Has the server open a file (``FILE OPEN <path>``)."""
        self._run(_calls.open_file(path), deadline)

    def script_source(self, text: Text, *, deadline: Optional[Seconds] = None) -> None:
        """Loads a script on the server (``SCRIPT SOURCE <text>``)."""
        self._run(_calls.script_source(text), deadline)

    def script(self, action: Action, *, deadline: Optional[Seconds] = None) -> None:
        """Controls the server's script: ``"run"``, ``"pause"``, ``"resume"``, ``"end"``."""
        self._run(_calls.script(action), deadline)

    def script_run(self, *, deadline: Optional[Seconds] = None) -> None:
        """Starts the loaded script (``SCRIPT RUN``)."""
        self.script(ScriptAction.RUN, deadline=deadline)

    def script_pause(self, *, deadline: Optional[Seconds] = None) -> None:
        """Pauses the running script (``SCRIPT PAUSE``)."""
        self.script(ScriptAction.PAUSE, deadline=deadline)

    def script_resume(self, *, deadline: Optional[Seconds] = None) -> None:
        """Resumes the paused script (``SCRIPT RESUME``)."""
        self.script(ScriptAction.RESUME, deadline=deadline)

    def script_end(self, *, deadline: Optional[Seconds] = None) -> None:
        """Ends the script (``SCRIPT END``)."""
        self.script(ScriptAction.END, deadline=deadline)

    # ---- listings ---------------------------------------------------------

    def devices(self, *, deadline: Optional[Seconds] = None) -> List[Device]:
        """The server's devices (``GET DEVICES``)."""
        return self._run(_calls.devices(), deadline)

    def logs(self, arg: Optional[Text] = None, *, deadline: Optional[Seconds] = None) -> List[Log]:
        """The server's logs with their contents (``GET LOG [arg]``)."""
        return self._run(_calls.logs(arg), deadline)

    # ---- events -----------------------------------------------------------

    def event(self, device: DeviceRef, which: Selector = EventSelector.CURRENT, *, deadline: Optional[Seconds] = None) -> Event:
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
        return self._run(_calls.event(device, which, self._positioned), deadline)

    def events(self, device: DeviceRef, *, deadline: Optional[Seconds] = None) -> Iterator[Event]:
        """Iterates over a device's events from the first to the last.

        It moves the client's current event of that device as it goes;
        ``deadline`` bounds the reading of each event.
        """
        device_code(device)  # a bad device fails here, not at the first next()
        return self._walk(device, deadline)

    def _walk(self, device: DeviceRef, deadline: Optional[Seconds]) -> Iterator[Event]:
        which = EventSelector.FIRST
        while True:
            event = self._run(_calls.next_event(device, which, self._positioned), deadline)
            if event is None:
                return
            yield event
            which = EventSelector.NEXT

    # ---- waveforms --------------------------------------------------------

    def waveform_info(self, device: DeviceRef, number: int, *, deadline: Optional[Seconds] = None) -> WaveformInfo:
        """A waveform's description (``DEV <d> GET WAVEINFO <n>``)."""
        return self._run(_calls.waveform_info(device, number), deadline)

    def waveform_block(self, device: DeviceRef, number: int, block: int, as_numpy: Optional[bool] = None,
                       scaled: bool = False, *, deadline: Optional[Seconds] = None) -> Union[Samples, ScaledSamples]:
        """One block of a waveform's samples, blocks numbered from 1.

        It asks for the waveform's description first, for its sample width
        (and its scale and offset). The samples come as :meth:`waveform`
        returns them.
        """
        return self._run(_calls.waveform_block(device, number, block, as_numpy, scaled), deadline)

    @overload
    def waveform(self, device: DeviceRef, number: int, progress: Optional[Progress] = None,
                 as_numpy: Optional[bool] = None, scaled: Literal[False] = False, *,
                 deadline: Optional[Seconds] = None) -> Waveform[int]: ...

    @overload
    def waveform(self, device: DeviceRef, number: int, progress: Optional[Progress], as_numpy: Optional[bool],
                 scaled: Literal[True], *, deadline: Optional[Seconds] = None) -> Waveform[float]: ...

    @overload
    def waveform(self, device: DeviceRef, number: int, progress: Optional[Progress] = None,
                 as_numpy: Optional[bool] = None, *, scaled: Literal[True],
                 deadline: Optional[Seconds] = None) -> Waveform[float]: ...

    @overload
    def waveform(self, device: DeviceRef, number: int, progress: Optional[Progress] = None,
                 as_numpy: Optional[bool] = None, scaled: bool = False, *,
                 deadline: Optional[Seconds] = None) -> Waveform[Any]: ...

    def waveform(self, device: DeviceRef, number: int, progress: Optional[Progress] = None,
                 as_numpy: Optional[bool] = None, scaled: bool = False, *,
                 deadline: Optional[Seconds] = None) -> Waveform[Any]:
        """A whole waveform, fetched block by block, with its description.

        Args:
            device: the device's identifier.
            number: the waveform's number.
            progress: called as ``progress(blocks_done, blocks)`` after each
                block. The fetch is still under way then: the client's
                calls that talk to the server raise (a call is in progress),
                and whatever progress raises ends the fetch and closes the
                client.
            as_numpy: True for numpy arrays, False for ``array``; by
                default numpy when it is installed.
            scaled: True for a waveform whose array behaviours give the
                physical values, ``offset + scale * count`` by the
                waveform's description, as 64-bit floats (numpy
                ``float64``, ``array('d')``). The counts stay in
                ``samples``; nothing is fetched twice.

        Returns a :class:`~halvik.Waveform`: ``samples`` (the counts),
        ``info``, ``device``, ``number``, ``time``, ``scaled()`` and
        ``to_numpy()``, ``to_pandas()``, ``to_xarray()``, ``to_hdf5()``.
        It indexes, iterates, compares and converts (``numpy.asarray``) as
        the array of samples that 1.5 returned did. Samples of widths up to
        16 bits come as 16-bit integers (numpy ``int16``, ``array('h')``),
        wider ones whole as 32-bit integers (``int32``, ``array('i')``).
        Each block is checked against its checksum; any failure raises.
        """
        return self._run(_calls.waveform(device, number, progress, as_numpy, scaled), deadline)

    # ---- raw exchange -----------------------------------------------------

    def raw(self, command: Text, *, deadline: Optional[Seconds] = None) -> str:
        """Sends any command text and returns the reply's payload unparsed.

        An ERROR or WARNING reply is returned as text, not raised; the parsed
        reply the other methods read is left as it was. When no reply comes
        in time the client is closed, as for every other command, so that
        the late reply answers nothing.
        """
        return self._run(_calls.raw(command), deadline)

    def last_reply(self) -> str:
        """The payload of the last reply received, by any method."""
        with self._open("read the last reply") as session:
            return _calls.response(session)
