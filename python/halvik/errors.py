"""Result codes and the exceptions the package raises."""
from __future__ import annotations

import enum
import errno
from typing import Any, Dict, Optional, Type, Union


class ResultCode(enum.IntEnum):
    """The library's result codes (``RC_OK`` is 0, every failure non-zero)."""

    OK = 0
    TIMEOUT = 1
    NOT_CONNECTED = 2
    SOCKET_ERROR = 3
    BAD_PARAMETER = 4
    UNKNOWN_FORMAT = 5
    BAD_OK_RESPONSE = 6
    NO_COMMAND_NAME = 7
    SERVER_ERROR = 8
    SERVER_WARNING = 9
    COMMAND_MISMATCH = 10
    INVALID_REQUEST = 11
    NOT_FOUND = 12
    SAMPLE_COUNT_MISMATCH = 13
    BAD_SAMPLE_DATA = 14
    CHECKSUM_MISMATCH = 15
    ILLEGAL_CHARACTER = 16
    OUT_OF_MEMORY = 100
    UNEXPECTED = 101
    RESPONSE_TOO_LARGE = 102


def as_code(code: int) -> Union[ResultCode, int]:
    """The code as a :class:`ResultCode` when it is one, else the plain int."""
    try:
        return ResultCode(code)
    except ValueError:
        return code


class HalvikError(Exception):
    """A call failed: the library answered with a result code other than OK.

    Attributes:
        code: the result code (a :class:`ResultCode` where known).
        message: the library's English message for the code.
        cause: what went wrong, in the session's words, such as
            ``"connection refused by 127.0.0.1:7000"`` or
            ``"server error: No such device: Z"``; None when unknown.
        os_error: the operating system's error number behind the failure
            (errno), or 0.
        server_text: the text of the server's ERROR or WARNING reply when
            the code is ``SERVER_ERROR`` or ``SERVER_WARNING``, else None.
        command: what the client was doing, such as ``"GET DEVICES"``.
        hint: what to do about it, such as ``"is durvex running on
            127.0.0.1:7000?"``; None when there is nothing to say.
    """

    def __init__(self, code: int, message: str, server_text: Optional[str] = None,
                 command: Optional[str] = None, cause: Optional[str] = None, os_error: int = 0,
                 hint: Optional[str] = None, shown_cause: Optional[str] = None) -> None:
        super().__init__(int(code), message)
        self.code = as_code(code)
        self.message = message
        self.server_text = server_text
        self.command = command
        self.cause = cause or None
        self.os_error = os_error
        self.hint = hint
        # The cause in the words the message gives it ("cannot resolve 'x'").
        self._shown_cause = shown_cause or self.cause
        if isinstance(self, OSError):  # errno and strerror as OSError users expect them
            os_side: Any = self
            os_side.errno = os_error or None
            os_side.strerror = self._shown_cause or message

    @property
    def is_warning(self) -> bool:
        """True when the server answered with a WARNING reply."""
        return self.code == ResultCode.SERVER_WARNING

    def __str__(self) -> str:
        # The cause leads; the library's fixed message, which hosts compare
        # and which reads oddly, is shown by its code's name alone.
        cause = self._shown_cause
        if not cause or cause == self.message:
            cause = _WORDS.get(int(self.code), "a failure the library gives no words for")
        if self.hint:
            cause = f"{cause}; {self.hint}"
        name = f"ResultCode.{self.code.name}" if isinstance(self.code, ResultCode) else f"code {int(self.code)}"
        text = f"{cause} ({name})"
        return f"{self.command}: {text}" if self.command else text


class HalvikTimeoutError(HalvikError, TimeoutError):
    """No answer came within the client's time-out: no reply (``TIMEOUT``),
    or none to the connect (:class:`HalvikConnectTimeoutError`).

    A reply may still be on its way, so the client is closed: connect again
    for a new one.
    """


class HalvikConnectionError(HalvikError, ConnectionError):
    """Connecting failed, the connection broke or the server hung up
    (``SOCKET_ERROR``), or the client is not connected (``NOT_CONNECTED``)."""


class HalvikConnectionRefusedError(HalvikConnectionError, ConnectionRefusedError):
    """The server's address refused the connection: nothing listens there."""


class HalvikConnectTimeoutError(HalvikTimeoutError, HalvikConnectionError):
    """The connect got no answer within the time-out (``SOCKET_ERROR``
    with ``errno.ETIMEDOUT``): a time-out, and a failed connection."""


class ServerError(HalvikError):
    """The server answered with an ERROR reply (``SERVER_ERROR``); its text
    is in ``server_text``."""


class ServerWarning(HalvikError):
    """The server answered with a WARNING reply (``SERVER_WARNING``); its
    text is in ``server_text``. An exception, not a :class:`Warning`: the
    call did not do what was asked."""


class ChecksumError(HalvikError):
    """A waveform block's samples do not add up to the checksum its reply
    carries (``CHECKSUM_MISMATCH``); ``cause`` names the block."""


class ReplyMismatchError(HalvikError):
    """The reply answers another command than the one sent
    (``COMMAND_MISMATCH``), as from a server that lost count."""


_CLASSES: Dict[int, Type[HalvikError]] = {
    ResultCode.TIMEOUT: HalvikTimeoutError,
    ResultCode.SOCKET_ERROR: HalvikConnectionError,
    ResultCode.NOT_CONNECTED: HalvikConnectionError,
    ResultCode.SERVER_ERROR: ServerError,
    ResultCode.SERVER_WARNING: ServerWarning,
    ResultCode.CHECKSUM_MISMATCH: ChecksumError,
    ResultCode.COMMAND_MISMATCH: ReplyMismatchError,
}

# What a failure without a cause of its own was, in this package's words.
_WORDS: Dict[int, str] = {
    ResultCode.TIMEOUT: "no reply in time",
    ResultCode.NOT_CONNECTED: "not connected",
    ResultCode.SOCKET_ERROR: "the connection failed",
    ResultCode.BAD_PARAMETER: "the library refused an argument",
    ResultCode.UNKNOWN_FORMAT: "a reply in a form the library does not know",
    ResultCode.BAD_OK_RESPONSE: "an OK reply the library cannot read",
    ResultCode.NO_COMMAND_NAME: "a reply that names no command",
    ResultCode.SERVER_ERROR: "the server answered ERROR",
    ResultCode.SERVER_WARNING: "the server answered WARNING",
    ResultCode.COMMAND_MISMATCH: "the reply answers another command",
    ResultCode.INVALID_REQUEST: "the reply does not hold what was asked of it",
    ResultCode.NOT_FOUND: "the reply lacks what was asked for",
    ResultCode.SAMPLE_COUNT_MISMATCH: "a block holds another number of samples than its header says",
    ResultCode.BAD_SAMPLE_DATA: "a block's samples cannot be read",
    ResultCode.CHECKSUM_MISMATCH: "a block's samples do not add up to its checksum",
    ResultCode.ILLEGAL_CHARACTER: "a text holds a character the protocol does not allow",
    ResultCode.OUT_OF_MEMORY: "out of memory",
    ResultCode.UNEXPECTED: "an unexpected failure in the library",
    ResultCode.RESPONSE_TOO_LARGE: "a reply over the frame limit",
}


# The errors behind a connect time-out and a refusal, POSIX and Winsock.
TIMED_OUT = (errno.ETIMEDOUT, 10060)
REFUSED = (errno.ECONNREFUSED, 10061)


def error_class(code: int, os_error: int = 0) -> Type[HalvikError]:
    """The exception class that stands for a result code, and for the
    operating system's error behind a socket error."""
    if code == ResultCode.SOCKET_ERROR and os_error in TIMED_OUT:
        return HalvikConnectTimeoutError
    if code == ResultCode.SOCKET_ERROR and os_error in REFUSED:
        return HalvikConnectionRefusedError
    return _CLASSES.get(int(code), HalvikError)


class LibraryNotFoundError(OSError):
    """The halvik shared library could not be found or loaded."""
