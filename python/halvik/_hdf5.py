"""A waveform into an HDF5 file through h5py, in the layout of ``halvik
waveform --hdf5`` (tools/README.md gives it attribute by attribute): the
group DEVICE/NUMBER, of NeXus class NXdata, with ``counts`` over ``time``.

Integers are stored as 32-bit, reals as 64-bit and texts as UTF-8 of any
length, as the command line stores them, so that the two files are alike.
"""
from __future__ import annotations

import os
import secrets
import shutil
from typing import TYPE_CHECKING, Any, Optional

from . import _optional

if TYPE_CHECKING:
    from .waveform import Waveform


def creator() -> str:
    return f"halvik {_optional.version()} (Python)"


def write(wave: "Waveform[Any]", target: Any, *, unit: Optional[str], scaled: bool, overwrite: bool) -> None:
    h5py = _optional.module("h5py", "to_hdf5()")
    if isinstance(target, (str, bytes, os.PathLike)):
        _write_file(h5py, wave, os.fsdecode(target), unit, scaled, overwrite)
    else:
        _write_group(h5py, wave, target, unit, scaled, overwrite)


def _write_file(h5py: Any, wave: "Waveform[Any]", path: str, unit: Optional[str], scaled: bool,
                overwrite: bool) -> None:
    """The file made in memory, then its bytes written beside it and
    renamed over it. HDF5 never writes to the disk itself: a close it could
    not flush (a full disk) leaves the library in a state that ends the
    process at exit."""
    existing = os.path.isfile(path)
    if existing:
        if not h5py.is_hdf5(path):
            raise ValueError(f"{path} is a file of another kind than HDF5")
        with h5py.File(path, "r") as file:
            _refuse_existing(file, wave, path, overwrite)
    with h5py.File(path, "r+" if existing else "w", driver="core", backing_store=False,
                   track_order=None if existing else True) as file:
        _write_group(h5py, wave, file, unit, scaled, overwrite)
        file.flush()
        image = file.id.get_file_image()
    _write_beside(path, image, existing)


def _write_beside(path: str, data: bytes, existing: bool) -> None:
    """The bytes under a temporary name in the file's folder, synced, then
    renamed to the file's name."""
    folder, name = os.path.split(os.path.abspath(path))
    while True:
        temporary = os.path.join(folder, f".{name}.{secrets.token_hex(3)}.tmp")
        try:  # made here, so that the mode follows the umask as a new file's does
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        if existing:
            shutil.copymode(path, temporary)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _refuse_existing(group: Any, wave: "Waveform[Any]", path: str, overwrite: bool) -> None:
    name = f"{wave.device}/{wave.number}"
    if not overwrite and name in group:
        raise FileExistsError(f"{path} already holds /{name}; pass overwrite=True to replace it")


def _write_group(h5py: Any, wave: "Waveform[Any]", parent: Any, unit: Optional[str], scaled: bool,
                 overwrite: bool) -> None:
    numpy = _optional.module("numpy", "to_hdf5()")
    _refuse_existing(parent, wave, parent.file.filename, overwrite)
    if parent.name == "/" and "NX_class" not in parent.attrs:
        parent.attrs["NX_class"] = "NXroot"
        parent.attrs["creator"] = creator()
    if wave.device in parent:
        device = parent[wave.device]
    else:
        device = parent.create_group(wave.device, track_order=True)
        device.attrs["NX_class"] = "NXentry"
    if str(wave.number) in device:
        del device[str(wave.number)]
    group = device.create_group(str(wave.number), track_order=True)
    _attributes(numpy, wave, group)
    info = wave.info
    counts = group.create_dataset("counts", data=numpy.asarray(wave.samples, dtype="<i4"))
    counts.attrs["scale"] = numpy.float64(info.scale)
    counts.attrs["offset"] = numpy.float64(info.offset)
    counts.attrs["units"] = unit if unit else "counts"
    counts.attrs["bits"] = numpy.int32(info.bits)
    counts.attrs["long_name"] = "sample value"
    if info.sample_interval > 0:
        time = group.create_dataset("time", data=numpy.asarray(wave.time, dtype="<f8"))
        time.attrs["units"] = "s"
        time.attrs["long_name"] = "time"
    if scaled:
        values = group.create_dataset("values", data=numpy.asarray(wave.scaled(), dtype="<f8"))
        if unit:
            values.attrs["units"] = unit
        values.attrs["long_name"] = "offset + scale x count"


def _attributes(numpy: Any, wave: "Waveform[Any]", group: Any) -> None:
    info = wave.info
    attrs = group.attrs
    attrs["NX_class"] = "NXdata"
    attrs["signal"] = "counts"
    attrs["axes"] = "time" if info.sample_interval > 0 else "."  # ".": no axis to plot against
    attrs["device"] = wave.device
    attrs["waveform"] = numpy.int32(wave.number)
    attrs["sample_interval"] = numpy.float64(info.sample_interval)
    attrs["sample_count"] = numpy.int32(info.sample_count)
    attrs["trigger_sample"] = numpy.int32(info.trigger)
    attrs["blocks"] = numpy.int32(info.blocks)
    attrs["block_samples"] = numpy.int32(wave.block_samples)
    attrs["server"] = wave.server
    attrs["fetched"] = wave.fetched_text
    attrs["halvik_version"] = _optional.version()
