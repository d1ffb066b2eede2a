"""Waiting for a session's socket in the blocking client.

The wait runs in slices of at most SLICE_MS, so that Python's signal
handlers (Ctrl-C's KeyboardInterrupt) run between them even where a
signal does not interrupt the wait: on Windows, or when it is delivered to
another thread.
"""
from __future__ import annotations

import select
import sys

SLICE_MS = 50

WANT_READ, WANT_WRITE = 1, 2


def _wait_poll(socket: int, events: int, milliseconds: int) -> None:
    mask = (select.POLLIN if events & WANT_READ else 0) | (select.POLLOUT if events & WANT_WRITE else 0)
    poller = select.poll()
    poller.register(socket, mask)
    poller.poll(milliseconds)


def _wait_select(socket: int, events: int, milliseconds: int) -> None:
    # A refused connect shows in the exception set on Windows, not as writable.
    readers = [socket] if events & WANT_READ else []
    writers = [socket] if events & WANT_WRITE else []
    select.select(readers, writers, writers, milliseconds / 1000)


_wait = _wait_poll if hasattr(select, "poll") and sys.platform != "win32" else _wait_select


def wait(socket: int, events: int, milliseconds: int) -> None:
    """Returns once the socket is ready for ``events``, after at most
    ``milliseconds`` (itself at most SLICE_MS), or at once when there is
    nothing to wait for; the caller makes its call again either way."""
    if socket < 0 or not events:
        return
    _wait(socket, events, max(0, min(milliseconds, SLICE_MS)))
