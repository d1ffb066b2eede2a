"""An asyncio client: many DURVEX servers from one event loop, one thread.

    import asyncio
    import halvik.aio

    async def main():
        async with halvik.aio.Client("127.0.0.1", 6340, timeout=2) as server:
            print(await server.status())
            samples = await server.waveform("A", 1)

    asyncio.run(main())

The client has the methods of :class:`halvik.Client`, as coroutines, with
the same arguments, results and exceptions. Each runs on a non-blocking
session of the library: while a call waits for its server, the session's
socket is registered with the running loop (``add_reader``/``add_writer``)
and a timer (``call_later``) ends the wait at the session's time-out. No
thread and no executor is used, so a loop drives any number of clients at
once, and a slow server holds up only its own client.

Cancelling a task during a call (``task.cancel()``, ``asyncio.wait_for``)
raises ``CancelledError`` in it and closes that client's connection, since
the reply may still come: nothing stays registered with the loop, and
later calls raise :class:`~halvik.HalvikConnectionError` (not connected).
Other clients go on.

The loop must be able to wait for sockets: any loop on Linux and macOS,
but on Windows a selector event loop, since the default
``ProactorEventLoop`` has no ``add_reader`` (the connect says so). A host
name is resolved inside the first step of the connect, which holds up the
loop while the system's resolver works; numeric addresses never do.

A client belongs to one event loop and takes one call at a time: tasks
that share it wait for each other's calls, in turn.
"""
from __future__ import annotations

import asyncio
from typing import Any, AsyncIterator, List, Literal, Optional, TypeVar, Union, overload

from . import _calls
from ._arguments import Action, DeviceRef, Selector, device_code
from ._arguments import Seconds
from ._base import ClientBase
from ._calls import Call, Progress
from ._polling import WANT_READ, WANT_WRITE
from ._session import IN_PROGRESS, Exchange, Session, closed_error
from ._texts import Text
from ._waveforms import Samples, ScaledSamples
from .records import Device, Event, EventSelector, Log, ScriptAction, Status, WaveformInfo
from .waveform import Waveform

__all__ = ["Client", "connect"]

T = TypeVar("T")

SELECTOR_NEEDED = ("halvik.aio needs an event loop that waits for sockets (add_reader and add_writer), "
                   "which Windows' default ProactorEventLoop does not: run it on a selector event loop, "
                   "asyncio.run(main(), loop_factory=asyncio.SelectorEventLoop) from Python 3.12 on, or "
                   "asyncio.set_event_loop_policy(asyncio.WindowsSelectorEventLoopPolicy()) before asyncio.run")


def _check_loop(loop: asyncio.AbstractEventLoop) -> None:
    proactor = getattr(asyncio, "ProactorEventLoop", None)  # Windows only
    if proactor is not None and isinstance(loop, proactor):
        raise RuntimeError(SELECTOR_NEEDED)


class _Wait:
    """One wait of a call in progress: the socket registered with the loop
    for what the session wants, and a timer for its time-out."""

    def __init__(self, loop: asyncio.AbstractEventLoop, socket: int, events: int, milliseconds: int) -> None:
        self._loop, self._socket = loop, socket
        self.future = loop.create_future()
        self._reading = self._writing = False
        self._timer: Optional[asyncio.TimerHandle] = None
        try:
            if events & WANT_READ:
                loop.add_reader(socket, self.wake)
                self._reading = True
            if events & WANT_WRITE:
                loop.add_writer(socket, self.wake)
                self._writing = True
        except NotImplementedError:
            self.release()
            raise RuntimeError(SELECTOR_NEEDED) from None
        if milliseconds >= 0:
            self._timer = loop.call_later(milliseconds / 1000, self.wake)

    def wake(self) -> None:
        if not self.future.done():
            self.future.set_result(None)

    def release(self) -> None:
        """Unregisters the socket and the timer; does nothing the second
        time, so that a socket number taken over by another client is
        never unregistered for it."""
        if self._reading:
            self._reading = False
            self._loop.remove_reader(self._socket)
        if self._writing:
            self._writing = False
            self._loop.remove_writer(self._socket)
        if self._timer is not None:
            self._timer.cancel()
            self._timer = None


class Client(ClientBase):
    """A client of one DURVEX server for asyncio; connect it with
    ``async with`` (closed at the end of the block) or :meth:`connect`.

    The arguments are those of :func:`halvik.connect`, checked at once:
    ``host`` (a name or address, with or without a port, or a
    ``durvex://`` URL; None: ``HALVIK_HOST``, else 127.0.0.1), ``port``
    (None: from ``host``, ``HALVIK_PORT``, else 6340), ``timeout`` (the
    seconds the connect and each wait for reply bytes may take; None: the
    default, 5 s unless :func:`halvik.set_timeout` changed it) and
    ``deadline`` (the seconds each call, the connect included, may take in
    all however slowly its replies come; None: no limit; each call may give
    its own ``deadline=``).
    """

    _NAME = "halvik.aio.Client"

    def __init__(self, host: Optional[Text] = None, port: Optional[int] = None,
                 timeout: Optional[Seconds] = None, deadline: Optional[Seconds] = None) -> None:
        super().__init__(host, port, timeout, deadline)
        self._lock: Optional[asyncio.Lock] = None
        self._wait: Optional[_Wait] = None
        self._connecting = False

    # ---- connection -------------------------------------------------------

    async def connect(self) -> "Client":
        """Connects; returns the client itself. Once per client: make a new
        one to connect again.

        Raises:
            HalvikConnectionError: the connection failed; the message says
                why and what to do (a refused connect is also a
                ``ConnectionRefusedError``).
            HalvikTimeoutError: no answer within the time-out (a
                :class:`~halvik.HalvikConnectTimeoutError`).
            RuntimeError: the running loop cannot wait for sockets (the
                Windows ProactorEventLoop), or the client connected before.
        """
        if self._connecting:
            raise RuntimeError("a halvik.aio.Client connects once; make a new one to connect again")
        self._connecting = True
        try:
            _check_loop(asyncio.get_running_loop())
            await self._run(_calls.connect(self.host, self.port))
        except BaseException:
            self._session.destroy()
            raise
        return self

    async def __aenter__(self) -> "Client":
        return await self.connect()

    async def __aexit__(self, *exc_info: Any) -> None:
        self.close()

    def close(self) -> None:
        """Closes the connection; does nothing when already closed. A call
        of another task in progress on this client ends with
        :class:`~halvik.HalvikConnectionError` (the client is closed)."""
        wait, self._wait = self._wait, None
        if wait is not None:
            wait.release()
            wait.wake()
        self._session.destroy()

    @property
    def timeout(self) -> float:
        """Seconds the connect, and each wait for reply bytes, may take;
        set it to change this client's (None: the default)."""
        return self._timeout_ms / 1000

    @timeout.setter
    def timeout(self, seconds: Optional[Seconds]) -> None:
        self._set_timeout(self._open("set time-out"), seconds)

    def _open(self, command: str) -> Session:
        if not self._session.alive:
            raise closed_error(command)
        return self._session

    # ---- running a call ---------------------------------------------------

    async def _run(self, call: Call[T], deadline: Optional[Seconds] = None) -> T:
        milliseconds = self._call_deadline(deadline)
        if self._lock is None:  # made in the loop, for Pythons that bind it at creation
            self._lock = asyncio.Lock()
        async with self._lock:
            session = self._open(call.command)
            session.start_deadline(milliseconds, call.command)
            steps = call.steps(session)
            try:
                exchange = next(steps)
                while True:
                    exchange = steps.send(await self._exchange(session, exchange, call.command))
            except StopIteration as done:
                return done.value
            finally:
                steps.close()
                session.end_deadline()

    async def _exchange(self, session: Session, exchange: Exchange, command: str) -> int:
        """Makes one exchange, awaiting the socket between its steps; an
        exception meanwhile (CancelledError) ends it and the connection."""
        session.begin()
        try:
            code = session.step(exchange)
            while code == IN_PROGRESS:
                events, milliseconds, socket = session.wants()
                if events and socket >= 0:
                    await self._ready(socket, events, milliseconds)
                else:
                    await asyncio.sleep(0)
                if not session.alive:  # closed by another task meanwhile
                    raise closed_error(command)
                code = session.step(exchange)
            return code
        except BaseException:
            session.cancel()
            raise

    async def _ready(self, socket: int, events: int, milliseconds: int) -> None:
        wait = _Wait(asyncio.get_running_loop(), socket, events, milliseconds)
        self._wait = wait
        try:
            await wait.future
        finally:
            wait.release()
            if self._wait is wait:
                self._wait = None

    # ---- control ----------------------------------------------------------

    async def status(self, *, deadline: Optional[Seconds] = None) -> Status:
        """The server's run status (``GET STATUS``): script and DO states."""
        return await self._run(_calls.status(), deadline)

    async def reset(self, *, deadline: Optional[Seconds] = None) -> None:
        """Resets the server (``RESET``), which forgets this connection's
        current events."""
        await self._run(_calls.reset(self._positioned), deadline)

    async def exit(self, *, deadline: Optional[Seconds] = None) -> None:
        """Asks the server to exit (``EXIT``); close the client afterwards."""
        await self._run(_calls.exit_server(), deadline)

    async def do(self, text: Text, *, deadline: Optional[Seconds] = None) -> None:
        """Runs a DO command on the server (``DO <text>``)."""
        await self._run(_calls.do(text), deadline)

    async def open_file(self, path: Text, *, deadline: Optional[Seconds] = None) -> None:
        """Has the server open a file (``FILE OPEN <path>``)."""
        await self._run(_calls.open_file(path), deadline)

    async def script_source(self, text: Text, *, deadline: Optional[Seconds] = None) -> None:
        """Loads a script on the server (``SCRIPT SOURCE <text>``)."""
        await self._run(_calls.script_source(text), deadline)

    async def script(self, action: Action, *, deadline: Optional[Seconds] = None) -> None:
        """Controls the server's script: ``"run"``, ``"pause"``, ``"resume"``, ``"end"``."""
        await self._run(_calls.script(action), deadline)

    async def script_run(self, *, deadline: Optional[Seconds] = None) -> None:
        """Starts the loaded script (``SCRIPT RUN``)."""
        await self.script(ScriptAction.RUN, deadline=deadline)

    async def script_pause(self, *, deadline: Optional[Seconds] = None) -> None:
        """Pauses the running script (``SCRIPT PAUSE``)."""
        await self.script(ScriptAction.PAUSE, deadline=deadline)

    async def script_resume(self, *, deadline: Optional[Seconds] = None) -> None:
        """Resumes the paused script (``SCRIPT RESUME``)."""
        await self.script(ScriptAction.RESUME, deadline=deadline)

    async def script_end(self, *, deadline: Optional[Seconds] = None) -> None:
        """Ends the script (``SCRIPT END``)."""
        await self.script(ScriptAction.END, deadline=deadline)

    # ---- listings ---------------------------------------------------------

    async def devices(self, *, deadline: Optional[Seconds] = None) -> List[Device]:
        """The server's devices (``GET DEVICES``)."""
        return await self._run(_calls.devices(), deadline)

    async def logs(self, arg: Optional[Text] = None, *, deadline: Optional[Seconds] = None) -> List[Log]:
        """The server's logs with their contents (``GET LOG [arg]``)."""
        return await self._run(_calls.logs(arg), deadline)

    # ---- events -----------------------------------------------------------

    async def event(self, device: DeviceRef, which: Selector = EventSelector.CURRENT, *, deadline: Optional[Seconds] = None) -> Event:
        """Moves to one of a device's events and reads it
        (``DEV <d> GET EVENT``); as :meth:`halvik.Client.event`."""
        return await self._run(_calls.event(device, which, self._positioned), deadline)

    def events(self, device: DeviceRef, *, deadline: Optional[Seconds] = None) -> AsyncIterator[Event]:
        """A device's events from the first to the last, for ``async for``.

        It moves the client's current event of that device as it goes;
        ``deadline`` bounds the reading of each event.
        """
        device_code(device)  # a bad device fails here, not at the first step
        return self._walk(device, deadline)

    async def _walk(self, device: DeviceRef, deadline: Optional[Seconds]) -> AsyncIterator[Event]:
        which = EventSelector.FIRST
        while True:
            event = await self._run(_calls.next_event(device, which, self._positioned), deadline)
            if event is None:
                return
            yield event
            which = EventSelector.NEXT

    # ---- waveforms --------------------------------------------------------

    async def waveform_info(self, device: DeviceRef, number: int, *, deadline: Optional[Seconds] = None) -> WaveformInfo:
        """A waveform's description (``DEV <d> GET WAVEINFO <n>``)."""
        return await self._run(_calls.waveform_info(device, number), deadline)

    async def waveform_block(self, device: DeviceRef, number: int, block: int, as_numpy: Optional[bool] = None,
                             scaled: bool = False, *, deadline: Optional[Seconds] = None) -> Union[Samples, ScaledSamples]:
        """One block of a waveform's samples, blocks numbered from 1; as
        :meth:`halvik.Client.waveform_block`."""
        return await self._run(_calls.waveform_block(device, number, block, as_numpy, scaled), deadline)

    @overload
    async def waveform(self, device: DeviceRef, number: int, progress: Optional[Progress] = None,
                       as_numpy: Optional[bool] = None, scaled: Literal[False] = False, *,
                       deadline: Optional[Seconds] = None) -> Waveform[int]: ...

    @overload
    async def waveform(self, device: DeviceRef, number: int, progress: Optional[Progress], as_numpy: Optional[bool],
                       scaled: Literal[True], *, deadline: Optional[Seconds] = None) -> Waveform[float]: ...

    @overload
    async def waveform(self, device: DeviceRef, number: int, progress: Optional[Progress] = None,
                       as_numpy: Optional[bool] = None, *, scaled: Literal[True],
                       deadline: Optional[Seconds] = None) -> Waveform[float]: ...

    @overload
    async def waveform(self, device: DeviceRef, number: int, progress: Optional[Progress] = None,
                       as_numpy: Optional[bool] = None, scaled: bool = False, *,
                       deadline: Optional[Seconds] = None) -> Waveform[Any]: ...

    async def waveform(self, device: DeviceRef, number: int, progress: Optional[Progress] = None,
                       as_numpy: Optional[bool] = None, scaled: bool = False, *,
                       deadline: Optional[Seconds] = None) -> Waveform[Any]:
        """A whole waveform with its description, as
        :meth:`halvik.Client.waveform` gives it: a :class:`~halvik.Waveform`
        whose samples are numpy ``int16``/``int32`` (its array behaviours
        ``float64`` with ``scaled=True``), or ``array`` where numpy is
        absent, every sample at full width.

        ``progress(blocks_done, blocks)``, a plain function, is called in
        the loop after each block, while the fetch is under way.
        """
        return await self._run(_calls.waveform(device, number, progress, as_numpy, scaled), deadline)

    # ---- raw exchange -----------------------------------------------------

    async def raw(self, command: Text, *, deadline: Optional[Seconds] = None) -> str:
        """Sends any command text and returns the reply's payload unparsed;
        as :meth:`halvik.Client.raw`."""
        return await self._run(_calls.raw(command), deadline)

    def last_reply(self) -> str:
        """The payload of the last reply received, by any method."""
        return _calls.response(self._open("read the last reply"))


async def connect(host: Optional[Text] = None, port: Optional[int] = None, timeout: Optional[Seconds] = None,
                  deadline: Optional[Seconds] = None) -> Client:
    """Connects to a DURVEX server and returns the client, as
    :func:`halvik.connect` does; close it with ``close()``, or use
    ``async with Client(...)``."""
    return await Client(host, port, timeout, deadline).connect()
