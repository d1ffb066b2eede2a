"""Reading waveforms: the description, and blocks of samples at full width.

Samples of widths up to 16 bits come as 16-bit integers, wider ones as
32-bit integers (the library's ...32 calls), so no value is cut.
"""
from __future__ import annotations

import ctypes
from array import array
from typing import TYPE_CHECKING, Optional, Tuple, Union

from . import _texts
from ._session import Session
from .records import WaveformInfo

try:  # numpy is optional: waveforms come as numpy arrays when it is installed
    import numpy as _numpy
except ImportError:  # depends on the machine; the tests run both ways
    _numpy = None

# Samples as counts (int16 or int32), and as physical values (float64):
# numpy arrays, or arrays of the array module where numpy is absent. At
# run time the names resolve (typing.get_type_hints) where numpy is there.
if TYPE_CHECKING:
    import numpy
    Samples = Union[numpy.ndarray, "array[int]"]
    ScaledSamples = Union[numpy.ndarray, "array[float]"]
else:
    _NDARRAY = _numpy.ndarray if _numpy is not None else "numpy.ndarray"
    Samples = Union[_NDARRAY, array]
    ScaledSamples = Samples

# The array type codes of 16- and 32-bit signed integers on this platform.
_TYPECODE_16 = "h"
_TYPECODE_32 = next(code for code in "ilq" if array(code).itemsize == 4)


class Width:
    """How one waveform's samples are fetched and stored."""

    def __init__(self, bits: int) -> None:
        self.wide = bits > 16
        self.ctype = ctypes.c_int32 if self.wide else ctypes.c_int16
        self.typecode = _TYPECODE_32 if self.wide else _TYPECODE_16
        self.call = "DEV_GET_WAVEBLOCK32" if self.wide else "DEV_GET_WAVEBLOCK"

    def buffer(self, capacity: int = _texts.RESPONSE_LIMIT) -> ctypes.Array:
        """Room for one block: a reply holds fewer samples than it has bytes."""
        return (self.ctype * capacity)()

    def samples(self) -> array:
        return array(self.typecode)


def read_info(session: Session, code: int, number: int, command: str) -> WaveformInfo:
    values = [ctypes.c_double(), ctypes.c_int32(), ctypes.c_double(), ctypes.c_double(), ctypes.c_int32(),
              ctypes.c_int32(), ctypes.c_int32()]
    session.check(session("DEV_GET_WAVEINFO", code, number, *(ctypes.byref(v) for v in values)), command)
    return WaveformInfo(*(v.value for v in values))


def read_block(session: Session, width: Width, code: int, number: int, block: int, buffer: ctypes.Array,
               command: str) -> Tuple[array, ctypes.Array]:
    """One block's samples, and the buffer that held them (grown when the
    samples filled it, which may mean that more came than it held)."""
    while True:
        count = ctypes.c_int32()
        session.check(session(width.call, code, number, block, buffer, len(buffer), ctypes.byref(count)), command)
        if count.value < len(buffer):
            samples = width.samples()
            samples.frombytes(ctypes.string_at(buffer, count.value * ctypes.sizeof(width.ctype)))
            return samples, buffer
        buffer = width.buffer(len(buffer) * 2)


def _wants_numpy(as_numpy: Optional[bool]) -> bool:
    """numpy when asked for, or by default when installed."""
    if as_numpy is False or (as_numpy is None and _numpy is None):
        return False
    if _numpy is None:
        raise ImportError("as_numpy=True needs numpy, which is not installed")
    return True


def result(samples: array, as_numpy: Optional[bool]) -> Samples:
    """The samples as asked: numpy when True, or by default when installed."""
    if not _wants_numpy(as_numpy):
        return samples
    dtype = _numpy.int32 if samples.itemsize == 4 else _numpy.int16
    return _numpy.frombuffer(samples, dtype=dtype)  # shares the array's memory, which nothing else holds


def scaled(samples: array, info: WaveformInfo, as_numpy: Optional[bool]) -> ScaledSamples:
    """The physical values offset + scale x count, as 64-bit floats."""
    if not _wants_numpy(as_numpy):
        return array("d", (info.offset + info.scale * count for count in samples))
    return info.offset + info.scale * _numpy.asarray(samples, dtype=_numpy.float64)
