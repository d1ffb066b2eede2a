"""Texts across the C interface: encoding, and buffers grown until they fit.

The protocol carries 8-bit characters; Latin-1 maps each byte to one
character and back, so no text is lost or altered on the way.
"""
from __future__ import annotations

import ctypes
from typing import Callable, Union

ENCODING = "latin-1"
# Largest reply the library takes; no text it hands out is longer.
RESPONSE_LIMIT = 16384
# A buffer this large still not holding a text means something is wrong.
_LARGEST_BUFFER = 1 << 24

Text = Union[str, bytes]


def encode(text: Text, what: str = "text", allow_nul: bool = False) -> bytes:
    """A host text as bytes for an argument.

    Raises ValueError for a character outside the 8-bit range, or for a NUL
    in a NUL-terminated argument (C would silently cut the text there).
    """
    if isinstance(text, str):
        try:
            data = text.encode(ENCODING)
        except UnicodeEncodeError as error:
            raise ValueError(f"{what} holds a character outside the 8-bit range: {error}") from None
    elif isinstance(text, (bytes, bytearray)):
        data = bytes(text)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(text).__name__}")
    if not allow_nul and b"\0" in data:
        raise ValueError(f"{what} holds a NUL character")
    return data


def decode(data: bytes) -> str:
    return data.decode(ENCODING)


def read_bounded(fetch: Callable[[ctypes.Array, int], int], size: int = 256) -> str:
    """A text read by the bounded copy, the buffer doubled until it fits.

    ``fetch(buffer, count)`` runs the export and returns its bounded copy
    result: the text's length, or -1 when the text was cut.
    """
    while True:
        buffer = ctypes.create_string_buffer(size)
        length = fetch(buffer, size)
        if length >= 0:
            return decode(buffer.raw[:length])
        _grow_or_fail(size)
        size *= 2


def read_terminated(fetch: Callable[[ctypes.Array, int], int], maximum: int = 64) -> str:
    """A text read by the terminated copy, grown until it was surely whole.

    ``fetch(buffer, maximum)`` runs the export with a buffer of
    ``maximum + 1`` bytes and returns the characters copied; a count equal
    to ``maximum`` may mean the text was cut, so the read is repeated larger.
    """
    while True:
        buffer = ctypes.create_string_buffer(maximum + 1)
        copied = fetch(buffer, maximum)
        if copied < maximum:
            return decode(buffer.raw[:max(copied, 0)])
        _grow_or_fail(maximum)
        maximum *= 2


def _grow_or_fail(size: int) -> None:
    if size >= _LARGEST_BUFFER:
        raise RuntimeError(f"the library reported a text longer than {size} characters")
