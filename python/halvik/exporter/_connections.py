"""The connections kept between scrapes: one per target, made again when it
has gone, and used by one probe at a time.

A host name is looked up on the loop's resolver (in its executor), not by
the library, whose lookup would hold up the whole loop; each of its
addresses is tried in turn within the probe's deadline.
"""
from __future__ import annotations

import asyncio
import collections
import socket
from typing import List, Optional, Tuple

from .. import aio
from ..errors import HalvikConnectionError, HalvikTimeoutError
from ._deadline import Deadline
from ._targets import Target

# Connections kept at most; past it the one used longest ago and idle goes.
# Only --allow-any-target can bring more targets than a configuration.
MOST_KEPT = 1024


class Connection:
    """One target's connection. Hold :attr:`lock` while using it."""

    def __init__(self, target: Target) -> None:
        self.target = target
        self.lock = asyncio.Lock()
        self.client: Optional[aio.Client] = None
        self.up: Optional[bool] = None  # what the last probe found, for the log

    @property
    def open(self) -> bool:
        return self.client is not None and not self.client.closed

    async def connected(self, deadline: Deadline) -> Tuple[aio.Client, bool]:
        """The client, connected now if it was not; and whether it was
        kept from before (a kept one may have been closed by the server)."""
        if self.client is not None and not self.client.closed:
            return self.client, True
        self.close()
        error: Optional[BaseException] = None
        for address in await self._addresses(deadline):
            client = aio.Client(address, self.target.port, timeout=deadline.left())
            deadline.bound(client)
            try:
                await client.connect()
            except HalvikTimeoutError:
                raise  # the deadline is spent
            except HalvikConnectionError as failure:
                error = failure  # refused or unreachable: the next address
                continue
            self.client = client
            return client, False
        assert error is not None
        raise error

    async def _addresses(self, deadline: Deadline) -> List[str]:
        if self.target.numeric:
            return [self.target.host]
        loop = asyncio.get_running_loop()
        found = await asyncio.wait_for(
            loop.getaddrinfo(self.target.host, self.target.port, type=socket.SOCK_STREAM), deadline.left())
        addresses: List[str] = []
        for family, _, _, _, address in found:
            if family in (socket.AF_INET, socket.AF_INET6) and address[0] not in addresses:
                addresses.append(str(address[0]))
        if not addresses:
            raise socket.gaierror(socket.EAI_NONAME, f"no address for {self.target.host}")
        return addresses

    def close(self) -> None:
        if self.client is not None:
            self.client.close()
            self.client = None


class Connections:
    """Every kept connection, by target, the least recently used first."""

    def __init__(self, most: int = MOST_KEPT) -> None:
        self._by_target: "collections.OrderedDict[Target, Connection]" = collections.OrderedDict()
        self._most = most

    def __len__(self) -> int:
        return sum(1 for connection in self._by_target.values() if connection.open)

    def get(self, target: Target) -> Connection:
        connection = self._by_target.get(target)
        if connection is None:
            connection = self._by_target[target] = Connection(target)
            self._trim()
        self._by_target.move_to_end(target)
        return connection

    def _trim(self) -> None:
        idle = [t for t, c in self._by_target.items() if not c.lock.locked()]
        for target in idle[:max(0, len(self._by_target) - self._most)]:
            self._by_target.pop(target).close()

    def close(self) -> None:
        """Closes every connection (calls in progress end with it)."""
        for connection in self._by_target.values():
            connection.close()
        self._by_target.clear()
