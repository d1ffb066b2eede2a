"""A small HTTP/1.1 server on asyncio streams: GET and HEAD, kept-alive
connections, no request bodies. Each connection is a task on the one loop."""
from __future__ import annotations

import asyncio
import http
import logging
import urllib.parse
from typing import Awaitable, Callable, Dict, List, NamedTuple, Optional, Set

log = logging.getLogger("halvik.exporter")

# The longest request head taken, and how long a kept-alive connection may
# stay idle, or a request head take to come in whole.
LONGEST_HEAD = 16384
IDLE_SECONDS = 60.0
# Connections waiting to be taken: a scrape of many targets opens as many
# at once.
BACKLOG = 1024


class Request(NamedTuple):
    method: str
    path: str
    query: Dict[str, List[str]]
    headers: Dict[str, str]  # names in lower case


class Response(NamedTuple):
    status: int
    body: bytes
    content_type: str = "text/plain; charset=utf-8"


def text(status: int, message: str) -> Response:
    return Response(status, (message + "\n").encode())


Handler = Callable[[Request], Awaitable[Response]]


class BadRequest(ValueError):
    """A request head that cannot be read."""


def parse_head(head: bytes) -> Request:
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
        raise BadRequest("not an HTTP/1.x request line")
    method, target, version = parts
    headers: Dict[str, str] = {}
    for line in lines[1:]:
        if not line:
            continue
        name, colon, value = line.partition(":")
        if not colon or not name or name != name.strip():
            raise BadRequest("a header line without a name")
        headers[name.lower()] = value.strip()
    if version == "HTTP/1.0":  # keep-alive only when asked for
        headers.setdefault("connection", "close")
    if headers.get("content-length", "0") != "0" or "transfer-encoding" in headers:
        raise BadRequest("requests take no body")
    url = urllib.parse.urlsplit(target)
    return Request(method, url.path, urllib.parse.parse_qs(url.query, max_num_fields=32), headers)


class Server:
    """Serves requests with a handler until closed."""

    def __init__(self, handler: Handler) -> None:
        self._handler = handler
        self._server: Optional[asyncio.AbstractServer] = None
        self._tasks: Set["asyncio.Task[None]"] = set()

    async def start(self, host: Optional[str], port: int) -> List[str]:
        """Listens; returns each address it listens on as HOST:PORT."""
        self._server = await asyncio.start_server(self._serve, host, port, limit=LONGEST_HEAD, backlog=BACKLOG)
        addresses = []
        for sock in self._server.sockets:
            address, bound = sock.getsockname()[:2]
            addresses.append(f"[{address}]:{bound}" if ":" in address else f"{address}:{bound}")
        return addresses

    async def close(self) -> None:
        """Stops listening and ends every connection, requests in progress too."""
        if self._server is not None:
            self._server.close()
        for task in list(self._tasks):
            task.cancel()
        await asyncio.gather(*self._tasks, return_exceptions=True)
        if self._server is not None:
            await self._server.wait_closed()

    async def _serve(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        task = asyncio.current_task()
        assert task is not None
        self._tasks.add(task)
        try:
            while await self._one(reader, writer):
                pass
        except (OSError, asyncio.IncompleteReadError):
            pass  # the client went, or stayed silent (TimeoutError)
        finally:
            self._tasks.discard(task)
            writer.close()

    async def _one(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> bool:
        """Serves one request; whether the connection goes on."""
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), IDLE_SECONDS)
            request = parse_head(head)
        except (asyncio.LimitOverrunError, ValueError) as error:  # BadRequest, a bad query
            await _send(writer, text(400, f"bad request: {error}"), False, True)
            return False
        if request.method in ("GET", "HEAD"):
            try:
                response = await self._handler(request)
            except Exception:  # a fault of ours answers 500, and the exporter goes on
                log.exception("%s %s failed", request.method, request.path)
                response = text(500, "internal error; see the exporter's log")
        else:
            response = text(405, "only GET and HEAD")
        keep_alive = request.headers.get("connection", "").lower() != "close"
        await _send(writer, response, keep_alive, request.method != "HEAD")
        return keep_alive


async def _send(writer: asyncio.StreamWriter, response: Response, keep_alive: bool, body: bool) -> None:
    reason = http.HTTPStatus(response.status).phrase
    head = (f"HTTP/1.1 {response.status} {reason}\r\nContent-Type: {response.content_type}\r\n"
            f"Content-Length: {len(response.body)}\r\nConnection: {'keep-alive' if keep_alive else 'close'}\r\n"
            "\r\n").encode("latin-1")
    writer.write(head + response.body if body else head)
    await writer.drain()
