"""A probe's deadline, handed to each call as the library's call limit, so
that a server dripping its reply a byte at a time still cannot hold the
probe past it (a time-out alone restarts with every byte)."""
from __future__ import annotations

import asyncio
import math

from .. import aio
from ._reasons import ProbeTimeout


class Deadline:
    """A point on the running loop's clock."""

    def __init__(self, seconds: float) -> None:
        self._loop = asyncio.get_running_loop()
        self.at = self._loop.time() + seconds

    def left(self) -> float:
        """Seconds left; ProbeTimeout once none are."""
        left = self.at - self._loop.time()
        if left <= 0:
            raise ProbeTimeout("the probe's deadline passed")
        return left

    def bound(self, client: aio.Client) -> None:
        """Gives the client's next call what is left: as the time-out of
        each wait, and as the limit of the whole call."""
        milliseconds = max(1, math.ceil(self.left() * 1000))
        client.timeout = milliseconds / 1000
        set_call_limit(client, milliseconds)


def set_call_limit(client: aio.Client, milliseconds: int) -> None:
    """The longest the client's calls may take, each from its start.

    halvik.aio offers no setter for the library's call limit: this sets it
    on the client's session, as the client's own setters do.
    """
    session = client._session
    session.check(session("SetCallLimitMs", milliseconds), "set call limit")
