"""Reading waveform blocks into arrays of 16-bit samples."""
from __future__ import annotations

import ctypes
from array import array
from typing import Any, Optional

from . import _texts
from ._calls import check

try:  # numpy is optional: waveforms come as numpy arrays when it is installed
    import numpy as _numpy
except ImportError:  # pragma: no cover - depends on the machine
    _numpy = None


def block_buffer(capacity: int = _texts.RESPONSE_LIMIT) -> ctypes.Array:
    """Room for one block: a reply holds fewer samples than it has bytes."""
    return (ctypes.c_int16 * capacity)()


def read_block(lib: ctypes.CDLL, code: int, number: int, block: int, buffer: ctypes.Array,
               command: str) -> Optional[array]:
    """One block's samples; None when they filled the buffer, which may mean
    that more came than it held (ask again with a larger one). Hold the lock."""
    count = ctypes.c_int32()
    check(lib.halvik_DEV_GET_WAVEBLOCK(code, number, block, buffer, len(buffer), ctypes.byref(count)), command)
    if count.value >= len(buffer):
        return None
    samples = array("h")
    samples.frombytes(ctypes.string_at(buffer, count.value * ctypes.sizeof(ctypes.c_int16)))
    return samples


def result(samples: array, as_numpy: Optional[bool]) -> Any:
    """The samples as asked: numpy when True, or by default when installed."""
    if as_numpy is False or (as_numpy is None and _numpy is None):
        return samples
    if _numpy is None:
        raise ImportError("as_numpy=True needs numpy, which is not installed")
    return _numpy.frombuffer(samples, dtype=_numpy.int16).copy()
