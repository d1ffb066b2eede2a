"""A whole waveform with what makes its samples meaningful: its
description, which device and waveform it is, and where and when it came
from.

:meth:`halvik.Client.waveform` returns one. It behaves as the array of
samples that release 1.5 returned (indexing, ``len``, iteration,
``numpy.asarray``, comparison and arithmetic go to that array), so older
scripts keep working, and it carries the rest beside it.
"""
from __future__ import annotations

import datetime as _datetime
from array import array
from typing import TYPE_CHECKING, Any, Dict, Generic, Iterator, Optional, TypeVar, Union, overload

from . import _optional, _waveforms
from ._waveforms import Samples, ScaledSamples
from .records import WaveformInfo

if TYPE_CHECKING:
    import numpy
    import pandas
    import xarray
    from h5py import Group

__all__ = ["Waveform"]

# What the array behaviours give: counts (int), or physical values (float)
# for a waveform fetched with scaled=True.
V = TypeVar("V", int, float)


class Waveform(Generic[V]):
    """A whole waveform as fetched by :meth:`halvik.Client.waveform`.

    Attributes:
        samples: the counts, at full width: numpy ``int16`` (up to 16
            bits) or ``int32``, or ``array('h')``/``array('i')`` without
            numpy (``as_numpy=False``).
        info: the waveform's :class:`~halvik.WaveformInfo`.
        device: the device's identifier.
        number: the waveform's number.
        server: the server it came from, as ``"host:port"``.
        fetched: when its last block came (a :class:`datetime.datetime` in UTC).
        block_samples: the samples of its first block.
        is_scaled: whether the array behaviours give the physical values
            (fetched with ``scaled=True``) rather than the counts.

    Indexing, ``len``, iteration, ``numpy.asarray``, comparisons (``w ==
    [1, 2]``), arithmetic and the array's own attributes (``w.dtype``,
    ``w.tolist()``) behave as the array that ``waveform()`` returned
    before: the counts, or with ``scaled=True`` the physical values.
    """

    __slots__ = ("samples", "info", "device", "number", "server", "fetched", "block_samples", "is_scaled", "_view")
    __hash__ = None  # type: ignore[assignment]  # compared element by element, as arrays are

    def __init__(self, samples: Samples, info: WaveformInfo, device: str, number: int, *, server: str = "",
                 fetched: Optional[_datetime.datetime] = None, block_samples: int = 0,
                 is_scaled: bool = False) -> None:
        self.samples = samples
        self.info = info
        self.device = device
        self.number = number
        self.server = server
        self.fetched = fetched if fetched is not None else _datetime.datetime.now(_datetime.timezone.utc)
        self.block_samples = block_samples
        self.is_scaled = is_scaled
        # What the array behaviours work on, made once.
        self._view: Any = self.scaled() if is_scaled else samples

    # ---- what the samples mean ----------------------------------------------

    @property
    def uses_numpy(self) -> bool:
        """Whether the samples are a numpy array (else an ``array``)."""
        return not isinstance(self.samples, array)

    @property
    def time(self) -> ScaledSamples:
        """Each sample's time in seconds from the first, ``index *
        sample_interval``, computed when asked (all zeros when the
        description gives no interval): float64, as numpy or ``array('d')``
        like the samples."""
        return _waveforms.times(len(self.samples), self.info.sample_interval, self.uses_numpy)

    def scaled(self) -> ScaledSamples:
        """The physical values ``offset + scale * count`` as 64-bit floats,
        computed from the samples at hand: nothing is fetched again."""
        return _waveforms.scaled(self.samples, self.info, self.uses_numpy)

    @property
    def attributes(self) -> Dict[str, Any]:
        """What the waveform's group of an HDF5 file says of it, and the
        counts' scale, offset and bits: the attributes that
        :meth:`to_pandas` and :meth:`to_xarray` carry."""
        info = self.info
        return {"device": self.device, "waveform": self.number, "sample_interval": info.sample_interval,
                "sample_count": info.sample_count, "trigger_sample": info.trigger, "blocks": info.blocks,
                "block_samples": self.block_samples, "server": self.server, "fetched": self.fetched_text,
                "halvik_version": _optional.version(), "scale": info.scale, "offset": info.offset,
                "bits": info.bits}

    @property
    def fetched_text(self) -> str:
        """``fetched`` in ISO 8601, UTC, to the second: ``"2024-05-17T14:03:12Z"``."""
        return self.fetched.astimezone(_datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")

    # ---- into other packages --------------------------------------------------

    def to_numpy(self, scaled: bool = False) -> "numpy.ndarray":
        """The counts (``int16`` or ``int32``), or with ``scaled=True`` the
        physical values (``float64``), as a numpy array.

        Raises:
            ImportError: numpy is not installed.
        """
        numpy = _optional.module("numpy", "to_numpy()")
        return numpy.asarray(self.scaled() if scaled else self.samples)

    def to_pandas(self, scaled: bool = False) -> "pandas.Series":
        """The counts, or the physical values, as a pandas Series indexed by
        the time in seconds (``time``; the sample number, ``sample``, when
        the description gives no interval), with :attr:`attributes` in
        ``attrs``.

        Raises:
            ImportError: pandas (or numpy) is not installed.
        """
        pandas = _optional.module("pandas", "to_pandas()")
        if self.info.sample_interval > 0:
            index = pandas.Index(self._time_array(), name="time")
        else:
            index = pandas.RangeIndex(len(self.samples), name="sample")
        series = pandas.Series(self.to_numpy(scaled), index=index, name="values" if scaled else "counts")
        series.attrs.update(self.attributes)
        return series

    def to_xarray(self, scaled: bool = False) -> "xarray.DataArray":
        """The counts, or the physical values, as an xarray DataArray along
        ``time`` (a coordinate in seconds; ``sample`` without one when the
        description gives no interval), with :attr:`attributes`.

        Raises:
            ImportError: xarray (or numpy) is not installed.
        """
        xarray = _optional.module("xarray", "to_xarray()")
        data = self.to_numpy(scaled)
        name = "values" if scaled else "counts"
        if self.info.sample_interval > 0:
            coordinate = ("time", self._time_array(), {"units": "s", "long_name": "time"})
            return xarray.DataArray(data, dims=("time",), coords={"time": coordinate}, name=name,
                                    attrs=self.attributes)
        return xarray.DataArray(data, dims=("sample",), name=name, attrs=self.attributes)

    def to_hdf5(self, path_or_group: Union[str, "Group", Any], *, unit: Optional[str] = None, scaled: bool = False,
                overwrite: bool = False) -> None:
        """Writes the waveform as the group ``DEVICE/NUMBER`` (``A/1``) of an
        HDF5 file, in the layout of ``halvik waveform --hdf5``: an NXdata
        group with ``counts`` (int32) over ``time`` (float64 seconds), and
        ``values`` (the physical values) with ``scaled=True``.

        Args:
            path_or_group: a file name, or an open h5py ``File`` or
                ``Group`` to write the group into. A file that exists gets
                the group beside its others; the file is written whole
                under a temporary name and renamed over the old one, so a
                failure leaves the old file as it was.
            unit: the unit of the physical values (``"V"``); the counts'
                ``units`` attribute says ``"counts"`` without one.
            scaled: also the dataset ``values``.
            overwrite: replace the group when the file holds it already.

        Raises:
            ImportError: h5py is not installed.
            FileExistsError: the file holds the group, and overwrite is False.
            ValueError: the file is not an HDF5 file.
        """
        from . import _hdf5
        _hdf5.write(self, path_or_group, unit=unit, scaled=scaled, overwrite=overwrite)

    def _time_array(self) -> "numpy.ndarray":
        numpy = _optional.module("numpy", "the time axis")
        return numpy.asarray(_waveforms.times(len(self.samples), self.info.sample_interval, True))

    # ---- the array behaviours ---------------------------------------------------

    def __len__(self) -> int:
        return len(self._view)

    @overload
    def __getitem__(self, index: int) -> V: ...

    @overload
    def __getitem__(self, index: slice) -> Any: ...

    def __getitem__(self, index: Any) -> Any:
        return self._view[index]

    def __iter__(self) -> Iterator[V]:
        return iter(self._view)

    def __array__(self, dtype: Any = None, copy: Any = None) -> "numpy.ndarray":
        numpy = _optional.module("numpy", "numpy.asarray()")
        if copy is None:  # numpy's own default: a copy only where one is needed
            return numpy.asarray(self._view, dtype=dtype)
        return numpy.array(self._view, dtype=dtype, copy=copy)

    def __getattr__(self, name: str) -> Any:
        # The array's own attributes (dtype, tolist, typecode, mean, ...).
        if name.startswith("_"):
            raise AttributeError(name)
        return getattr(self._view, name)

    def __repr__(self) -> str:
        values = "physical values" if self.is_scaled else "counts"
        return (f"<halvik.Waveform {self.device} {self.number}: {len(self.samples)} samples, {self.info.bits} bits, "
                f"{values}, from {self.server or 'a server'} at {self.fetched_text}>")

    @staticmethod
    def _other(other: Any) -> Any:
        return other._view if isinstance(other, Waveform) else other

    def __eq__(self, other: Any) -> Any:
        return self._view == self._other(other)

    def __ne__(self, other: Any) -> Any:
        return self._view != self._other(other)

    def __lt__(self, other: Any) -> Any:
        return self._view < self._other(other)

    def __le__(self, other: Any) -> Any:
        return self._view <= self._other(other)

    def __gt__(self, other: Any) -> Any:
        return self._view > self._other(other)

    def __ge__(self, other: Any) -> Any:
        return self._view >= self._other(other)

    def __add__(self, other: Any) -> Any:
        return self._view + self._other(other)

    def __radd__(self, other: Any) -> Any:
        return self._other(other) + self._view

    def __sub__(self, other: Any) -> Any:
        return self._view - self._other(other)

    def __rsub__(self, other: Any) -> Any:
        return self._other(other) - self._view

    def __mul__(self, other: Any) -> Any:
        return self._view * self._other(other)

    def __rmul__(self, other: Any) -> Any:
        return self._other(other) * self._view

    def __truediv__(self, other: Any) -> Any:
        return self._view / self._other(other)

    def __rtruediv__(self, other: Any) -> Any:
        return self._other(other) / self._view

    def __neg__(self) -> Any:
        return -self._view

    def __abs__(self) -> Any:
        return abs(self._view)
