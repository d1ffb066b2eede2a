"""What the blocking and the asyncio client keep alike: where they connect,
their session and time-out, and the state their calls share."""
from __future__ import annotations

from typing import Optional, Set

from . import _address, _arguments
from ._arguments import Seconds
from ._session import Session
from ._texts import Text

# Seconds; the library's default for a new session.
DEFAULT_TIMEOUT = 5.0

# What clients made without a time-out of their own start with.
_default_timeout_ms = _arguments.timeout_ms(DEFAULT_TIMEOUT)


def set_timeout(seconds: Seconds) -> None:
    """The time-out of the clients made from now on without one of their
    own (each client's ``timeout`` changes its own). Kept from 1.3, where
    the library had one time-out for the whole process.

    Raises:
        ValueError: seconds is not above 0.
    """
    global _default_timeout_ms
    _default_timeout_ms = _arguments.timeout_ms(seconds)


def timeout_ms(seconds: Optional[Seconds]) -> int:
    """A time-out in whole milliseconds; None for the default."""
    return _default_timeout_ms if seconds is None else _arguments.timeout_ms(seconds)


def deadline_ms(seconds: Optional[Seconds]) -> Optional[int]:
    """A deadline in whole milliseconds; None for none."""
    return None if seconds is None else _arguments.timeout_ms(seconds, "deadline")


class ClientBase:
    """A client's address, session (not yet connected), time-out and
    deadline."""

    _NAME = "halvik.Client"

    def __init__(self, host: Optional[Text], port: Optional[int], timeout: Optional[Seconds],
                 deadline: Optional[Seconds] = None) -> None:
        self.host, self.port = _address.resolve(host, port)
        milliseconds = timeout_ms(timeout)
        self._deadline_ms = deadline_ms(deadline)
        # The devices this connection has moved to an event of.
        self._positioned: Set[int] = set()
        self._session = Session(_address.endpoint(self.host, self.port))
        try:
            self._session.check(self._session("SetTimeoutMs", milliseconds), "set time-out")
        except BaseException:
            self._session.destroy()
            raise
        self._timeout_ms = milliseconds

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<{self._NAME} {_address.endpoint(self.host, self.port)} {state}>"

    @property
    def closed(self) -> bool:
        """True once the client is closed, or the connection is gone: the
        server hung up, sending or receiving failed, a reply did not come
        in time (a late one must not answer the next command), or a call
        was interrupted."""
        return not self._session.connected

    def _set_timeout(self, session: Session, seconds: Optional[Seconds]) -> None:
        milliseconds = timeout_ms(seconds)
        session.check(session("SetTimeoutMs", milliseconds), "set time-out")
        self._timeout_ms = milliseconds

    @property
    def deadline(self) -> Optional[float]:
        """Seconds each call may take in all, however slowly its replies
        come (None: no limit). The time-out bounds each wait for reply
        bytes, so a reply that trickles in may take far longer than it; a
        call past its deadline raises :class:`HalvikTimeoutError` and closes
        the client. Set it for this client's calls from now on; a call's
        own ``deadline=`` overrides it."""
        return None if self._deadline_ms is None else self._deadline_ms / 1000

    @deadline.setter
    def deadline(self, seconds: Optional[Seconds]) -> None:
        self._deadline_ms = deadline_ms(seconds)

    def _call_deadline(self, seconds: Optional[Seconds]) -> Optional[int]:
        """The deadline of one call: its own, else the client's."""
        return self._deadline_ms if seconds is None else deadline_ms(seconds)
