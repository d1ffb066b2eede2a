"""The files halvik writes, read back by other programs: HDF5 with h5py
and with h5dump, NPY with numpy.load; what it refuses to write over, and
what a full disk leaves behind (nothing).

HALVIK_CLI and DURVEX_SIM name the two programs (CTest sets them). The
HDF5 and NPY tests need h5py and numpy (Debian's python3-h5py), h5dump
Debian's hdf5-tools.
"""
import datetime
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest

from deadlines import scaled
from test_cli import ClosedPort, Sim, data_file, halvik

try:
    import h5py
    import numpy
except ImportError:
    h5py = numpy = None

H5DUMP = shutil.which("h5dump")

# Three widths, the last without a sample interval, in blocks of four so
# that the last block is partial; and four million samples.
WAVES = {
    1: {"bits": 16, "sample_interval": 1e-3, "scale": 0.5, "offset": -1.0, "trigger": 2,
        "samples": [-32768, 32767, -1, 0, 1, 1234]},
    2: {"bits": 24, "sample_interval": 2e-6, "scale": 1e-3, "offset": 20.0,
        "samples": [-2 ** 23, 2 ** 23 - 1, -1, 0, 70000]},
    3: {"bits": 32, "sample_interval": 0, "scale": 1.0, "samples": [-2 ** 31, 2 ** 31 - 1, -1, 0, 123456789]},
}
# Larger than the full disk of the tests lets a file grow.
MEDIUM = {"number": 8, "bits": 32, "sample_interval": 1e-6,
          "signal": {"kind": "noise", "count": 20_000, "amplitude": 0.9, "seed": 3}}
BIG = {"number": 9, "bits": 32, "sample_interval": 1e-6, "scale": 2 ** -20,
       "signal": {"kind": "noise", "count": 4_000_000, "amplitude": 0.9, "seed": 5}}
DATA = {"devices": [{"id": "W", "name": "wide", "waveforms": [
    {"number": n, "block_samples": 4, **wave} for n, wave in WAVES.items()] + [MEDIUM, BIG]}]}


def attributes(node):
    """An HDF5 object's attributes as plain Python values."""
    return {name: value.item() if hasattr(value, "item") else value for name, value in node.attrs.items()}


def limited(size):
    """For subprocess: files may grow to `size` bytes, and a write past it
    fails with EFBIG (SIGXFSZ, which would end the process, is ignored)."""
    def set_limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return set_limit


class FileCase(unittest.TestCase):
    """durvex-sim serving DATA, and a folder for each test's files."""

    @classmethod
    def setUpClass(cls):
        cls.data_folder = tempfile.TemporaryDirectory()
        cls.sim = Sim("--data", data_file(cls.data_folder.name, DATA))

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.data_folder.cleanup()

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.out = folder.name

    def path(self, name):
        return os.path.join(self.out, name)

    def run_ok(self, *args, port=None):
        result = halvik(port or self.sim.port, *args)
        self.assertEqual(result.returncode, 0, f"{args}: {result.stderr}")
        return result.stdout

    def fetched(self, number, *options):
        return json.loads(self.run_ok("--json", "waveform", "W", str(number), *options))


@unittest.skipIf(h5py is None, "h5py and numpy are not installed")
class CliHdf5(FileCase):
    def test_every_width_reads_back_with_the_description_and_a_second_waveform_joins_the_file(self):
        file = self.path("w.h5")
        made = {n: self.fetched(n, "--hdf5", file, *(["--scaled", "--unit", "V"] if n == 2 else []))
                for n in WAVES}
        with h5py.File(file, "r") as f:
            self.assertEqual((sorted(f.attrs), f.attrs["NX_class"]), (["NX_class", "creator"], "NXroot"))
            self.assertRegex(f.attrs["creator"], r"^halvik \d+\.\d+\.\d+$")
            self.assertEqual(list(f["W"]), ["1", "2", "3"])
            self.assertEqual(f["W"].attrs["NX_class"], "NXentry")
            for n, wave in made.items():
                with self.subTest(bits=WAVES[n]["bits"]):
                    group, info = f[f"W/{n}"], wave["info"]
                    timed = info["sample_interval"] > 0
                    self.assertEqual(attributes(group), {
                        "NX_class": "NXdata", "signal": "counts", "axes": "time" if timed else ".",
                        "device": "W", "waveform": n, "sample_interval": info["sample_interval"],
                        "sample_count": info["sample_count"], "trigger_sample": info["trigger"],
                        "blocks": info["blocks"], "block_samples": 4, "server": wave["server"],
                        "fetched": wave["fetched"], "halvik_version": f.attrs["creator"].split()[1]})
                    self.assertRegex(wave["fetched"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
                    counts = group["counts"]
                    self.assertEqual((counts.dtype, counts[:].tolist()), (numpy.int32, WAVES[n]["samples"]))
                    self.assertEqual(attributes(counts), {
                        "scale": info["scale"], "offset": info["offset"], "bits": WAVES[n]["bits"],
                        "units": "V" if n == 2 else "counts", "long_name": "sample value"})
                    self.assertEqual("time" in group, timed)
                    if timed:
                        self.assertEqual(group["time"].dtype, numpy.float64)
                        numpy.testing.assert_allclose(group["time"][:],
                                                      numpy.arange(len(counts)) * info["sample_interval"])
                        self.assertEqual(group["time"].attrs["units"], "s")
                    self.assertEqual("values" in group, n == 2)
            numpy.testing.assert_allclose(f["W/2/values"][:], made[2]["scaled"])
            self.assertEqual(f["W/2/values"].attrs["units"], "V")
        self.assertEqual(made[2]["time"], {"start": 0.0, "interval": 2e-6, "units": "s"})
        self.assertIsNone(made[3]["time"])

    @unittest.skipIf(H5DUMP is None, "h5dump is not installed")
    def test_h5dump_reads_the_counts_and_the_attributes(self):
        file = self.path("w.h5")
        self.run_ok("waveform", "W", "2", "--hdf5", file)
        dump = subprocess.run([H5DUMP, "-d", "/W/2/counts", "-a", "/W/2/sample_interval", "-a", "/W/2/device",
                               file], capture_output=True, text=True, timeout=scaled(60))
        self.assertEqual(dump.returncode, 0, dump.stderr)
        counts = re.search(r'DATASET "/W/2/counts" \{.*?DATA \{\s*(.*?)\s*\}', dump.stdout, re.S)
        values = [int(v) for v in re.sub(r"\(\d+\):", "", counts[1]).replace(",", " ").split()]
        self.assertEqual(values, WAVES[2]["samples"])
        self.assertIn("H5T_STD_I32LE", counts[0])
        self.assertRegex(dump.stdout, r'(?s)ATTRIBUTE "sample_interval" \{\s*DATATYPE\s+H5T_IEEE_F64LE.*?\(0\): 2e-06')
        self.assertRegex(dump.stdout, r'(?s)ATTRIBUTE "device" \{.*?CSET H5T_CSET_UTF8.*?\(0\): "W"')

    def test_four_million_samples_in_hdf5_and_npy_alike(self):
        h5, npy = self.path("big.h5"), self.path("big.npy")
        summary = self.run_ok("waveform", "W", "9", "--hdf5", h5, "--npy", npy)
        low, high = map(int, re.search(r"values: min (-?\d+), max (-?\d+)", summary).groups())
        with h5py.File(h5, "r") as f:
            counts = f["W/9/counts"][:]
            self.assertEqual(f["W/9/time"].shape, (4_000_000,))
        loaded = numpy.load(npy)
        self.assertEqual((counts.shape, loaded.dtype), ((4_000_000,), numpy.int32))
        self.assertTrue(numpy.array_equal(counts, loaded))
        self.assertEqual((int(counts.min()), int(counts.max())), (low, high))

    def test_a_group_that_exists_is_refused_unless_overwritten_and_the_others_stay(self):
        file = self.path("w.h5")
        self.run_ok("waveform", "W", "1", "--hdf5", file)
        self.run_ok("waveform", "W", "2", "--hdf5", file)
        with open(file, "rb") as f:
            before = f.read()
        result = halvik(self.sim.port, "waveform", "W", "1", "--hdf5", file)
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertIn(f"halvik: waveform: {file} already holds /W/1; give --overwrite to replace it", result.stderr)
        with open(file, "rb") as f:
            self.assertEqual(f.read(), before)
        self.run_ok("waveform", "W", "1", "--hdf5", file, "--overwrite", "--scaled")
        with h5py.File(file, "r") as f:
            self.assertEqual((sorted(f["W"]), "values" in f["W/1"]), (["1", "2"], True))
            self.assertEqual(f["W/2/counts"][:].tolist(), WAVES[2]["samples"])
        self.assertEqual(sorted(os.listdir(self.out)), ["w.h5"])


class CliOutputFiles(FileCase):
    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_npy_reads_back_with_numpy_load_and_its_description_beside_it(self):
        counts, values = self.path("c.npy"), self.path("v.npy")
        wave = self.fetched(2, "--npy", counts)
        scaled_wave = self.fetched(2, "--npy", values, "--scaled", "--unit", "degC")
        loaded = numpy.load(counts)
        self.assertEqual((loaded.dtype, loaded.tolist()), (numpy.dtype("<i4"), WAVES[2]["samples"]))
        loaded = numpy.load(values)
        self.assertEqual(loaded.dtype, numpy.dtype("<f8"))
        numpy.testing.assert_allclose(loaded, scaled_wave["scaled"])
        with open(counts + ".json") as f:
            described = json.load(f)
        self.assertEqual({k: described[k] for k in ("device", "waveform", "info", "time", "server", "fetched")},
                         {k: wave[k] for k in ("device", "waveform", "info", "time", "server", "fetched")})
        self.assertEqual((described["dtype"], described["values"]), ("int32", "counts"))
        with open(values + ".json") as f:
            self.assertEqual({k: v for k, v in json.load(f).items() if k in ("dtype", "unit")},
                             {"dtype": "float64", "unit": "degC"})
        with open(counts, "rb") as f:  # version 1.0, and the data aligned to 64 bytes
            head = f.read(10)
        self.assertEqual(head[:8], b"\x93NUMPY\x01\x00")
        self.assertEqual((10 + int.from_bytes(head[8:], "little")) % 64, 0)

    def test_files_that_exist_and_clashing_names_are_refused_before_anything_is_fetched(self):
        taken, described, other = self.path("taken.csv"), self.path("d.npy.json"), self.path("other.txt")
        for path in (taken, described, other):
            with open(path, "w") as f:
                f.write("keep me\n")
        closed = ClosedPort()
        try:
            cases = [
                (["waveform", "W", "1", "--csv", taken], 4, f"{taken} exists; give --overwrite to replace it"),
                (["waveform", "W", "1", "--npy", self.path("d.npy")], 4, f"{described} exists; give --overwrite"),
                (["waveform", "W", "1", "--npy", self.path("n.npy"), "--csv", self.path("n.npy.json")], 2,
                 "--csv and the NPY's description name the same file"),
                (["waveform", "W", "1", "--hdf5", other], 4, "it is a file of another kind than HDF5"),
                (["waveform", "W", "1", "--hdf5", "-"], 2, "--hdf5 and --npy need a file name"),
                (["waveform", "W", "1", "--csv", taken, "--hdf5", taken], 2, "--csv and --hdf5 name the same file"),
                (["snapshot", taken], 4, f"{taken} exists; give --overwrite to replace it"),
                (["snapshot", "--hdf5", other], 4, f"{other} exists; give --overwrite to replace it"),
                (["snapshot"], 2, "give the data file to write"),
            ]
            for args, code, text in cases:
                with self.subTest(args=args):
                    result = halvik(closed.port, *args)
                    self.assertEqual(result.returncode, code, result.stderr)
                    self.assertIn(text, result.stderr)
                    self.assertNotIn("connect", result.stderr)
        finally:
            closed.close()
        for path in (taken, described, other):
            with open(path) as f:
                self.assertEqual(f.read(), "keep me\n")

    def test_every_file_comes_from_one_fetch(self):
        result = halvik(self.sim.port, "--trace", "waveform", "W", "1", "--scaled", "--csv", self.path("w.csv"),
                        "--npy", self.path("w.npy"), "--hdf5", self.path("w.h5"))
        self.assertEqual(result.returncode, 0, result.stderr)
        sent = re.findall(r" >> \d+ <STX>(.*)<ETX>", result.stderr)
        # The description once for halvik and once by the library's
        # whole-waveform call, which does not say what it read; each block once.
        self.assertEqual(sent, ["DEV W GET WAVEINFO 1"] * 2 + [f"DEV W GET WAVEBLOCK 1 {k}" for k in (1, 2)])

    def test_n_in_a_name_is_the_runs_number_and_without_it_the_second_run_is_refused(self):
        self.run_ok("-r", "3", "waveform", "W", "1", "--csv", self.path("w{n}.csv"), "--npy", self.path("w{n}.npy"))
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted(f"w{n}{ext}" for n in (1, 2, 3) for ext in (".csv", ".npy", ".npy.json")))
        result = halvik(self.sim.port, "-r", "2", "waveform", "W", "1", "--csv", self.path("once.csv"))
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertIn("once.csv exists; give --overwrite", result.stderr)
        self.run_ok("-r", "2", "waveform", "W", "1", "--csv", self.path("once.csv"), "--overwrite")

    def test_a_full_disk_names_the_cause_and_leaves_no_file_behind(self):
        """Files may grow to 50 kB only: each write below needs more."""
        kept = self.path("kept.h5")
        self.run_ok("waveform", "W", "1", "--hdf5", kept)
        with open(kept, "rb") as f:
            before = f.read()
        limit = 50_000
        self.assertLess(len(before), limit)
        cases = [
            ["waveform", "W", "8", "--hdf5", self.path("new.h5")],
            ["waveform", "W", "8", "--hdf5", kept],  # the copy with the new group is too large
            ["waveform", "W", "8", "--npy", self.path("w.npy")],
            ["waveform", "W", "8", "--csv", self.path("w.csv")],
            ["snapshot", "--probe", "8", self.path("s.json")],
            ["snapshot", "--probe", "8", "--hdf5", self.path("s.h5")],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = subprocess.run(
                    [os.environ.get("HALVIK_CLI", "halvik"), "--port", str(self.sim.port), *args],
                    capture_output=True, text=True, timeout=scaled(120), stdin=subprocess.DEVNULL,
                    preexec_fn=limited(limit))
                self.assertEqual(result.returncode, 4, result.stderr)
                self.assertRegex(result.stderr, rf"halvik: {args[0]}: cannot write .*: File too large\n")
                self.assertEqual(os.listdir(self.out), ["kept.h5"])
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), before)


def iso(event):
    """The ISO 8601 time of a data file's event, as the HDF5 file gives it."""
    if "time" not in event:
        return ""
    time = datetime.datetime(*event["time"]) + datetime.timedelta(seconds=event.get("fraction", 0.0))
    return time.isoformat(timespec="microseconds")


@unittest.skipIf(h5py is None, "h5py and numpy are not installed")
class CliSnapshotHdf5(unittest.TestCase):
    def test_the_hdf5_snapshot_holds_what_the_json_one_holds(self):
        sim = Sim()
        try:
            with tempfile.TemporaryDirectory() as out:
                data, file = os.path.join(out, "s.json"), os.path.join(out, "s.h5")
                result = halvik(sim.port, "snapshot", data, "--hdf5", file)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"snapshot {data} and {file}: 4 devices", result.stdout)
                with open(data) as f:
                    expected = json.load(f)
                with h5py.File(file, "r") as f:
                    self.compare(f, expected, f"127.0.0.1:{sim.port}")
        finally:
            sim.stop()

    def compare(self, f, expected, server):
        root = attributes(f)
        self.assertEqual({k: root[k] for k in ("NX_class", "server", "script")},
                         {"NX_class": "NXroot", "server": server, "script": expected["script"]})
        self.assertEqual(attributes(f["status"]), {"NX_class": "NXcollection", **expected["status"]})
        self.assertEqual([d for d in f["/"] if len(d) == 1], [d["id"] for d in expected["devices"]])
        for device in expected["devices"]:
            group = f[device["id"]]
            self.assertEqual({k: group.attrs[k] for k in ("name", "description")},
                             {k: device[k] for k in ("name", "description")})
            events = device.get("events", [])
            self.assertEqual("events" in group, bool(events))
            if events:
                rows = [(int(r["number"]), int(r["type"]), r["text"].decode(), r["time"].decode(),
                         int(r["waveform"]), int(r["sample"])) for r in group["events"][:]]
                self.assertEqual(rows, [(e["number"], e["type"], e["text"], iso(e), *e.get("wave", [-1, -1]))
                                        for e in events])
                for e in events:
                    fields = group[f"event_fields/{e['number']}"].attrs
                    self.assertEqual([(name, fields[name]) for name in fields], list(e.get("fields", {}).items()))
            for wave in device.get("waveforms", []):
                shown = group[str(wave["number"])]
                self.assertEqual(shown["counts"][:].tolist(), wave["samples"])
                described = {k: attributes(shown)[k] for k in ("sample_interval", "trigger_sample", "block_samples")}
                self.assertEqual(described, {"sample_interval": wave["sample_interval"],
                                             "trigger_sample": wave["trigger"],
                                             "block_samples": wave["block_samples"]})
                self.assertEqual({k: attributes(shown["counts"])[k] for k in ("bits", "scale", "offset")},
                                 {k: wave[k] for k in ("bits", "scale", "offset")})
        logs = f["logs"]
        self.assertEqual([logs[name].attrs["name"] for name in logs], [log["name"] for log in expected["logs"]])
        for log in expected["logs"]:
            self.assertEqual([line.decode() for line in logs[log["name"]][:]], log.get("lines", []))


if __name__ == "__main__":
    unittest.main()
