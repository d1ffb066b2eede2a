"""The Waveform that waveform() returns: the array behaviours of 1.5, its
description and origin, one fetch for counts and values alike, and its
conversions to numpy, pandas, xarray and HDF5 (the layout of the command
line's files), with a clear ImportError where a package is missing."""
import asyncio
import datetime
import json
import logging
import os
import subprocess
import sys
import tempfile
import unittest
from array import array

import halvik
import halvik.aio
from deadlines import scaled
from simulator import SimTestCase

try:
    import numpy
except ImportError:
    numpy = None
try:
    import h5py
except ImportError:
    h5py = None
try:
    import pandas
except ImportError:
    pandas = None
try:
    import xarray
except ImportError:
    xarray = None

COUNTS = [-2 ** 31, 2 ** 31 - 1, -1, 0, 123456789]
DATA = {"devices": [{"id": "X", "waveforms": [
    {"number": 1, "bits": 32, "block_samples": 2, "sample_interval": 1e-3, "scale": 0.25, "offset": 0.5, "trigger": 1,
     "samples": COUNTS},
    {"number": 2, "bits": 16, "block_samples": 2, "sample_interval": 0, "samples": [3, -4, 5]}]}]}
VALUES = [0.5 + 0.25 * c for c in COUNTS]


class BehavesAsTheArrayTest(SimTestCase):
    data = DATA

    def test_indexing_len_iteration_and_comparison_are_the_arrays(self):
        for as_numpy in (False,) if numpy is None else (False, True):
            with self.subTest(as_numpy=as_numpy):
                wave = self.client.waveform("X", 1, as_numpy=as_numpy)
                samples = wave.samples
                self.assertIsInstance(samples, numpy.ndarray if as_numpy else array)
                self.assertEqual((len(wave), list(wave), wave[0], wave[-1]), (5, COUNTS, COUNTS[0], COUNTS[-1]))
                self.assertEqual(list(wave[1:3]), COUNTS[1:3])
                self.assertIsInstance(wave[1:3], type(samples))
                self.assertEqual(wave.tolist(), COUNTS)  # the array's own methods
                if as_numpy:
                    self.assertEqual((wave == COUNTS).tolist(), [True] * 5)  # element by element, as numpy
                    self.assertEqual(numpy.asarray(wave).dtype, numpy.int32)
                    self.assertEqual((wave * 2).tolist(), (samples * 2).tolist())
                else:
                    self.assertEqual(wave == COUNTS, samples == COUNTS)  # False, as array compares
                    self.assertTrue(wave == array("i", COUNTS))
                    self.assertEqual(wave.typecode, "i")

    def test_it_carries_its_description_and_origin(self):
        before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        wave = self.client.waveform("X", 1)
        self.assertEqual((wave.device, wave.number, wave.info), ("X", 1, self.client.waveform_info("X", 1)))
        self.assertEqual((wave.server, wave.block_samples), (f"{self.sim.host}:{self.sim.port}", 2))
        self.assertTrue(before <= wave.fetched <= datetime.datetime.now(datetime.timezone.utc))
        self.assertEqual(list(wave.time), [0.0, 1e-3, 2e-3, 3e-3, 4e-3])
        self.assertEqual(list(wave.scaled()), VALUES)
        self.assertIn("X 1: 5 samples, 32 bits, counts", repr(wave))

    def test_scaled_gives_the_values_and_keeps_the_counts(self):
        wave = self.client.waveform("X", 1, as_numpy=False, scaled=True)
        self.assertEqual((wave.is_scaled, list(wave), wave[0]), (True, VALUES, VALUES[0]))
        self.assertEqual(wave.samples.tolist(), COUNTS)
        self.assertEqual(wave.typecode, "d")

    def test_the_asyncio_client_returns_one_too(self):
        async def fetch():
            async with halvik.aio.Client(self.sim.host, self.sim.port) as client:
                return await client.waveform("X", 1, as_numpy=False, scaled=True)

        wave = asyncio.run(fetch())
        self.assertIsInstance(wave, halvik.Waveform)
        self.assertEqual((wave.samples.tolist(), list(wave)), (COUNTS, VALUES))


class OneFetchTest(SimTestCase):
    data = DATA

    def test_values_come_from_the_samples_at_hand_and_the_description_is_asked_for_as_seldom_as_it_can_be(self):
        with self.assertLogs("halvik", logging.DEBUG) as logs:
            wave = self.client.waveform("X", 1, scaled=True)
            wave.scaled()
            wave.to_numpy(scaled=True) if numpy is not None else None
        sent = [r.getMessage().split(" ", 3)[3] for r in logs.records if r.getMessage().split(" ")[1] == ">>"]
        # Once for the package, once by the library's whole-waveform call,
        # which does not say what it read; then the three blocks, once each.
        self.assertEqual(sent, ["<STX>DEV X GET WAVEINFO 1<ETX>"] * 2 +
                         [f"<STX>DEV X GET WAVEBLOCK 1 {k}<ETX>" for k in (1, 2, 3)])


@unittest.skipIf(numpy is None, "numpy is not installed")
class ConversionsTest(SimTestCase):
    data = DATA

    def test_to_numpy(self):
        wave = self.client.waveform("X", 1, as_numpy=False)
        counts, values = wave.to_numpy(), wave.to_numpy(scaled=True)
        self.assertEqual((counts.dtype, counts.tolist()), (numpy.int32, COUNTS))
        self.assertEqual((values.dtype, values.tolist()), (numpy.float64, VALUES))

    @unittest.skipIf(pandas is None, "pandas is not installed")
    def test_to_pandas_indexes_by_time_and_carries_the_attributes(self):
        series = self.client.waveform("X", 1).to_pandas(scaled=True)
        self.assertEqual((series.name, series.index.name, series.tolist()), ("values", "time", VALUES))
        self.assertEqual(series.index.tolist(), [0.0, 1e-3, 2e-3, 3e-3, 4e-3])
        self.assertEqual({k: series.attrs[k] for k in ("device", "waveform", "scale", "trigger_sample", "bits")},
                         {"device": "X", "waveform": 1, "scale": 0.25, "trigger_sample": 1, "bits": 32})
        untimed = self.client.waveform("X", 2).to_pandas()
        self.assertEqual((untimed.name, untimed.index.name, untimed.tolist()), ("counts", "sample", [3, -4, 5]))

    @unittest.skipIf(xarray is None, "xarray is not installed")
    def test_to_xarray_has_time_as_its_coordinate(self):
        data = self.client.waveform("X", 1).to_xarray()
        self.assertEqual((data.name, data.dims, data.values.tolist()), ("counts", ("time",), COUNTS))
        self.assertEqual((data.time.values.tolist()[1], data.time.attrs["units"]), (1e-3, "s"))
        self.assertEqual((data.attrs["offset"], data.attrs["server"]), (0.5, f"{self.sim.host}:{self.sim.port}"))
        self.assertEqual(self.client.waveform("X", 2).to_xarray().dims, ("sample",))


def layout(path):
    """Every object of an HDF5 file: its kind, and a dataset's type and
    values; and its attributes with their types. The time of the fetch and
    the program that wrote the file are named, not compared."""
    found = {}

    def attributes(node):
        return {name: (str(value.dtype) if hasattr(value, "dtype") else type(value).__name__,
                       "..." if name in ("fetched", "creator") else
                       value.item() if hasattr(value, "item") else value)
                for name, value in node.attrs.items()}

    def visit(name, node):
        if isinstance(node, h5py.Dataset):
            found[name] = ("dataset", str(node.dtype), node[:].tolist(), attributes(node))
        else:
            found[name] = ("group", attributes(node))

    with h5py.File(path, "r") as file:
        found["/"] = ("group", attributes(file))
        file.visititems(visit)
    return found


@unittest.skipIf(h5py is None, "h5py is not installed")
class Hdf5Test(SimTestCase):
    data = DATA

    def setUp(self):
        super().setUp()
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.out = folder.name

    def test_the_layout_is_the_command_lines(self):
        cli = os.environ.get("HALVIK_CLI")
        if not cli:
            self.skipTest("HALVIK_CLI does not name the command line")
        ours, theirs = os.path.join(self.out, "ours.h5"), os.path.join(self.out, "theirs.h5")
        for number, options in ((1, ["--scaled", "--unit", "V"]), (2, [])):
            wave = self.client.waveform("X", number, as_numpy=bool(number % 2))
            wave.to_hdf5(ours, unit="V" if options else None, scaled=bool(options))
            run = subprocess.run([cli, "--host", self.sim.host, "--port", str(self.sim.port), "waveform", "X",
                                  str(number), "--hdf5", theirs, *options],
                                 capture_output=True, text=True, timeout=scaled(60), stdin=subprocess.DEVNULL)
            self.assertEqual(run.returncode, 0, run.stderr)
        expected = layout(theirs)
        self.assertEqual(layout(ours), expected)
        self.assertEqual(expected["X/1/values"][2], VALUES)
        self.assertEqual(expected["X/1"][1]["axes"], ("str", "time"))
        self.assertNotIn("X/2/time", expected)

    def test_a_group_that_exists_is_refused_unless_overwritten_and_other_files_are_left_alone(self):
        path, other = os.path.join(self.out, "w.h5"), os.path.join(self.out, "other.h5")
        wave = self.client.waveform("X", 1)
        wave.to_hdf5(path)
        with self.assertRaises(FileExistsError) as refused:
            wave.to_hdf5(path)
        self.assertIn("already holds /X/1; pass overwrite=True to replace it", str(refused.exception))
        wave.to_hdf5(path, overwrite=True, scaled=True)
        self.client.waveform("X", 2).to_hdf5(path)
        with h5py.File(path, "r") as file:
            self.assertEqual((sorted(file["X"]), "values" in file["X/1"]), (["1", "2"], True))
        with open(other, "w") as file:
            file.write("not HDF5\n")
        with self.assertRaises(ValueError):
            wave.to_hdf5(other)
        with open(other) as file:
            self.assertEqual(file.read(), "not HDF5\n")
        with h5py.File(os.path.join(self.out, "open.h5"), "w") as file:  # into a file the caller holds open
            wave.to_hdf5(file)
            self.assertEqual(file["X/1/counts"][:].tolist(), COUNTS)
        self.assertEqual(sorted(os.listdir(self.out)), ["open.h5", "other.h5", "w.h5"])


FULL_DISK = """
import errno, os, resource, signal, sys
import halvik
with halvik.connect(sys.argv[1], int(sys.argv[2])) as client:
    wave = client.waveform("X", 1)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
for path in sys.argv[3:]:
    try:
        wave.to_hdf5(path, overwrite=True)
    except OSError as error:
        assert error.errno == errno.EFBIG, error
    else:
        raise AssertionError(f"{path} was written")
"""


@unittest.skipIf(h5py is None, "h5py is not installed")
class FullDiskTest(SimTestCase):
    data = DATA

    def test_a_failed_write_raises_and_leaves_the_files_as_they_were(self):
        with tempfile.TemporaryDirectory() as out:
            kept, new = os.path.join(out, "kept.h5"), os.path.join(out, "new.h5")
            self.client.waveform("X", 2).to_hdf5(kept)
            with open(kept, "rb") as file:
                before = file.read()
            run = subprocess.run([sys.executable, "-c", FULL_DISK, self.sim.host, str(self.sim.port), new, kept],
                                 capture_output=True, text=True, timeout=scaled(60))
            self.assertEqual(run.returncode, 0, run.stderr)  # no crash at exit either
            self.assertEqual(os.listdir(out), ["kept.h5"])
            with open(kept, "rb") as file:
                self.assertEqual(file.read(), before)


MISSING = """
import json, sys
names = sys.argv[3].split(",")
for name in names:
    sys.modules[name] = None  # import now fails, as where the package is not installed
import halvik
with halvik.connect(sys.argv[1], int(sys.argv[2])) as client:
    wave = client.waveform("X", 1)
    found = {"len": len(wave), "first": int(wave[0])}
    for call in (wave.to_numpy, wave.to_pandas, wave.to_xarray, lambda: wave.to_hdf5("never.h5")):
        try:
            call()
        except ImportError as error:
            found.setdefault("errors", []).append(str(error))
print(json.dumps(found))
"""


class MissingPackagesTest(SimTestCase):
    data = DATA

    def missing(self, *names):
        run = subprocess.run([sys.executable, "-c", MISSING, self.sim.host, str(self.sim.port), ",".join(names)],
                             capture_output=True, text=True, timeout=scaled(60), cwd=tempfile.gettempdir())
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout)

    def test_each_conversion_names_the_package_it_needs(self):
        found = self.missing("numpy", "pandas", "xarray", "h5py")
        self.assertEqual((found["len"], found["first"]), (5, COUNTS[0]))
        self.assertEqual(found["errors"], [
            "to_numpy() needs numpy, which is not installed (Debian: apt install python3-numpy; pip: pip install numpy)",
            "to_pandas() needs pandas, which is not installed (Debian: apt install python3-pandas; "
            "pip: pip install pandas)",
            "to_xarray() needs xarray, which is not installed (Debian: apt install python3-xarray; "
            "pip: pip install xarray)",
            "to_hdf5() needs h5py, which is not installed (Debian: apt install python3-h5py; pip: pip install h5py)"])

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_with_numpy_alone_only_the_other_packages_are_missed(self):
        found = self.missing("pandas", "xarray", "h5py")
        self.assertEqual([error.split()[0] for error in found["errors"]], ["to_pandas()", "to_xarray()", "to_hdf5()"])


if __name__ == "__main__":
    unittest.main()
