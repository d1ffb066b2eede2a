"""Servers for the exporter's tests beside durvex-sim: one that takes
connections and never answers, and relays that make a few durvex-sim
processes look like many servers, each at an address of its own."""
from __future__ import annotations

import asyncio
import contextlib
import socket
import threading
from typing import Iterator, List, Sequence, Tuple



@contextlib.contextmanager
def silent_server() -> Iterator[socket.socket]:
    """A loopback listener that never accepts: connects succeed (the
    kernel completes them) and commands are never answered."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        yield listener


def address(listener: socket.socket) -> str:
    host, port = listener.getsockname()
    return f"{host}:{port}"


class Relays:
    """``count`` loopback listeners on a thread's event loop, each passing
    the bytes of every connection to one of the servers, in turn."""

    def __init__(self, servers: Sequence[Tuple[str, int]], count: int) -> None:
        self._servers = list(servers)
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()
        self.addresses: List[str] = asyncio.run_coroutine_threadsafe(self._start(count), self._loop).result(30)

    async def _start(self, count: int) -> List[str]:
        self._listeners = []
        for index in range(count):
            server = self._servers[index % len(self._servers)]
            listener = await asyncio.start_server(lambda r, w, s=server: self._relay(r, w, s), "127.0.0.1", 0)
            self._listeners.append(listener)
        return ["127.0.0.1:%d" % listener.sockets[0].getsockname()[1] for listener in self._listeners]

    async def _relay(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter,
                     server: Tuple[str, int]) -> None:
        try:
            upstream_reader, upstream_writer = await asyncio.open_connection(*server)
        except OSError:
            writer.close()
            return
        await asyncio.gather(_pump(reader, upstream_writer), _pump(upstream_reader, writer))

    def close(self) -> None:
        async def stop() -> None:
            for listener in self._listeners:
                listener.close()
            for task in asyncio.all_tasks():
                if task is not asyncio.current_task():
                    task.cancel()

        asyncio.run_coroutine_threadsafe(stop(), self._loop).result(30)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(30)
        self._loop.close()


async def _pump(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
    try:
        while True:
            chunk = await reader.read(65536)
            if not chunk:
                break
            writer.write(chunk)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()
