"""Result codes and the exceptions the package raises."""
from __future__ import annotations

import enum
from typing import Optional, Union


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
        server_text: the text of the server's ERROR or WARNING reply when
            the code is ``SERVER_ERROR`` or ``SERVER_WARNING``, else None.
        command: what the client was doing, such as ``"GET DEVICES"``.
    """

    def __init__(self, code: int, message: str, server_text: Optional[str] = None,
                 command: Optional[str] = None) -> None:
        super().__init__(code, message, server_text, command)
        self.code = as_code(code)
        self.message = message
        self.server_text = server_text
        self.command = command

    @property
    def is_warning(self) -> bool:
        """True when the server answered with a WARNING reply."""
        return self.code == ResultCode.SERVER_WARNING

    def __str__(self) -> str:
        text = self.message
        if self.server_text is not None:
            text += f": {self.server_text}"
        if self.command:
            text = f"{self.command}: {text}"
        return f"{text} (code {int(self.code)})"


class LibraryNotFoundError(OSError):
    """The halvik shared library could not be found or loaded."""
