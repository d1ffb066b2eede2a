"""Reading waveforms: the description, one block, and the whole waveform
by the library's own block loop, at full width.

Samples of widths up to 16 bits come as 16-bit integers, wider ones as
32-bit integers (the library's ...32 calls), so no value is cut.
"""
from __future__ import annotations

import ctypes
from array import array
from typing import TYPE_CHECKING, Any, Callable, List, NamedTuple, Optional, Tuple, Union

from . import _texts
from ._arguments import INT32_MAX
from ._library import PROGRESS_FUNCTION
from ._session import Exchange, Session, Steps
from .records import WaveformInfo

try:  # numpy is optional: waveforms come as numpy arrays when it is installed
    import numpy as _numpy
except ImportError:  # depends on the machine; the tests run both ways
    _numpy = None  # type: ignore[assignment]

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
        self.whole_call = "Get_WaveformData32" if self.wide else "Get_WaveformData"

    def buffer(self, capacity: int = _texts.RESPONSE_LIMIT) -> ctypes.Array:
        """Room for one block: a reply holds fewer samples than it has bytes."""
        return (self.ctype * capacity)()

    def samples(self, buffer: Optional[ctypes.Array] = None, count: int = 0) -> array:
        """The first ``count`` samples of ``buffer``, or none."""
        samples = array(self.typecode)
        if count > 0 and buffer is not None:
            samples.frombytes(ctypes.string_at(buffer, count * ctypes.sizeof(self.ctype)))
        return samples


def read_info(session: Session, code: int, number: int, command: str) -> Steps[WaveformInfo]:
    values: List[Any] = [ctypes.c_double(), ctypes.c_int32(), ctypes.c_double(), ctypes.c_double(),
                         ctypes.c_int32(), ctypes.c_int32(), ctypes.c_int32()]
    result = yield Exchange("DEV_GET_WAVEINFO", code, number, *(ctypes.byref(v) for v in values))
    session.check(result, command)
    return WaveformInfo(*(v.value for v in values))


def read_block(session: Session, width: Width, code: int, number: int, block: int,
               command: str) -> Steps[array]:
    """One block's samples, in a buffer grown while the samples fill it
    (which may mean that more came than it held)."""
    capacity = _texts.RESPONSE_LIMIT
    while True:
        buffer, count = width.buffer(capacity), ctypes.c_int32()
        result = yield Exchange(width.call, code, number, block, buffer, capacity, ctypes.byref(count))
        session.check(result, command)
        if count.value < capacity:
            return width.samples(buffer, count.value)
        capacity *= 2


class _Blocks:
    """The library's progress hook for a whole-waveform fetch: it notes
    each block, and ``report`` hands the notes to ``progress`` outside the
    library call, so that what progress raises reaches the caller. A fetch
    made again reports only the blocks it has not reported yet."""

    def __init__(self, progress: Optional[Callable[[int, int], Any]]) -> None:
        self.done = self._reported = 0
        self.first_block = 0  # the samples of block 1
        self._notes: List[Tuple[int, int]] = []
        self._progress = progress
        self.hook = PROGRESS_FUNCTION(self._note)

    def _note(self, _user: Any, done: int, blocks: int, samples: int) -> None:
        self.done = done
        if done == 1:
            self.first_block = samples
        self._notes.append((done, blocks))

    def restart(self) -> None:
        self.done = 0

    def report(self) -> None:
        notes, self._notes = self._notes, []
        for done, blocks in notes:
            if done > self._reported:
                self._reported = done
                if self._progress is not None:
                    self._progress(done, blocks)


class Whole(NamedTuple):
    """A whole waveform as fetched: its description, its samples, and the
    samples of its first block."""

    info: WaveformInfo
    samples: array
    first_block: int


def read_whole(session: Session, code: int, number: int, progress: Optional[Callable[[int, int], Any]],
               command: str) -> Steps[Whole]:
    """A whole waveform: its description, then its blocks by the library's
    block loop. The one place that asks for the description before the
    blocks: the library's whole-waveform call asks for it again, for its
    block count, and does not tell it."""
    info = yield from read_info(session, code, number, command)
    samples, first_block = yield from _read_blocks(session, code, number, info, progress)
    return Whole(info, samples, first_block)


def _read_blocks(session: Session, code: int, number: int, info: WaveformInfo,
                 progress: Optional[Callable[[int, int], Any]]) -> Steps[Tuple[array, int]]:
    """The blocks in a buffer sized by the description. A server that
    sends more samples than it describes fills the buffer: then the fetch
    is made again in a larger one, up to the blocks' bound, so that no
    sample is cut."""
    width = Width(info.bits)
    if info.blocks <= 0:
        return width.samples(), 0
    bound = min(info.blocks * _texts.RESPONSE_LIMIT, INT32_MAX)
    capacity = min(max(info.sample_count, 0) + 1, bound)
    blocks = _Blocks(progress)
    session.set_progress(blocks.hook)
    try:
        while True:
            buffer, count = width.buffer(capacity), ctypes.c_int32()
            blocks.restart()
            result = yield Exchange(width.whole_call, code, number, buffer, capacity, ctypes.byref(count),
                                    report=blocks.report)
            session.check(result, f"DEV {chr(code)} GET WAVEBLOCK {number} {blocks.done + 1}")
            if count.value < capacity or capacity == bound:
                return width.samples(buffer, count.value), blocks.first_block
            capacity = min(capacity * 4, bound)
    finally:
        session.set_progress(None)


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


def scaled(samples: Any, info: WaveformInfo, as_numpy: Optional[bool]) -> ScaledSamples:
    """The physical values offset + scale x count, as 64-bit floats."""
    if not _wants_numpy(as_numpy):
        return array("d", (info.offset + info.scale * count for count in samples))
    return info.offset + info.scale * _numpy.asarray(samples, dtype=_numpy.float64)


def times(count: int, interval: float, as_numpy: Optional[bool]) -> ScaledSamples:
    """Each of ``count`` samples' time in seconds from the first, as
    64-bit floats: index x interval."""
    if not _wants_numpy(as_numpy):
        return array("d", (index * interval for index in range(count)))
    return _numpy.arange(count, dtype=_numpy.float64) * interval
