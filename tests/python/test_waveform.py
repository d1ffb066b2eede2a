"""Waveforms: descriptions, blocks, whole waveforms beside the C interface,
samples at full width, with numpy and without."""
import ctypes
import json
import os
import subprocess
import sys
import unittest
from array import array

import halvik
from deadlines import scaled
from fake_server import FakeServer, block_reply
from halvik import HalvikConnectionError, HalvikError, ResultCode, ServerError
from simulator import SimTestCase, Simulator

try:
    import numpy
except ImportError:
    numpy = None

RESPONSE_LIMIT = 16384
# Every waveform of durvex-sim's built-in data: 12, 16, 16 and 8 bits.
WAVEFORMS = [("A", 1), ("A", 2), ("B", 1), ("B", 3)]


def c_waveform(sim, device, number, blocks):
    """The waveform as halvik_Get_WaveformData returns it: the 32 exports,
    on a connection of their own beside the package's."""
    lib = ctypes.CDLL(halvik.library_path())
    lib.halvik_Connect.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    fetch = lib.halvik_Get_WaveformData
    fetch.restype = ctypes.c_int32
    fetch.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ctypes.c_int16), ctypes.c_int32,
                      ctypes.POINTER(ctypes.c_int32)]
    capacity = blocks * RESPONSE_LIMIT  # always enough for one waveform
    samples, count = (ctypes.c_int16 * capacity)(), ctypes.c_int32()
    if lib.halvik_Connect(sim.host.encode(), sim.port) != 0:
        raise AssertionError("halvik_Connect failed")
    try:
        result = fetch(ord(device), number, samples, capacity, ctypes.byref(count))
    finally:
        lib.halvik_Disconnect()
    if result != 0:
        raise AssertionError(f"halvik_Get_WaveformData returned {result}")
    return list(samples[:count.value])


class WaveformTest(SimTestCase):
    def test_waveform_info_reads_the_description(self):
        info = self.client.waveform_info("A", 1)
        self.assertEqual(info._replace(scale=0.0),
                         halvik.WaveformInfo(1e-6, 4096, 0.0, 0.0, 12, 512, 4))
        self.assertAlmostEqual(info.scale, 5.0 / 4096, places=9)

    def test_waveform_equals_the_c_interface_sample_for_sample(self):
        for device, number in WAVEFORMS:
            with self.subTest(device=device, number=number):
                samples = self.client.waveform(device, number, as_numpy=False)
                self.assertIsInstance(samples.samples, array)
                self.assertEqual(samples.typecode, "h")
                info = self.client.waveform_info(device, number)
                expected = c_waveform(self.sim, device, number, info.blocks)
                self.assertEqual(len(expected), info.sample_count)
                self.assertEqual(samples.tolist(), expected)
                self.assertTrue(any(s < 0 for s in expected) and any(s > 0 for s in expected))

    def test_scaled_values_are_offset_plus_scale_times_count(self):
        info = self.client.waveform_info("T", 1)  # 24 bits, offset 20, 0.1 m a count
        counts = self.client.waveform("T", 1, as_numpy=False)
        values = self.client.waveform("T", 1, as_numpy=False, scaled=True)
        self.assertEqual((values.typecode, len(values)), ("d", len(counts)))
        self.assertEqual(values.tolist(), [info.offset + info.scale * c for c in counts])
        block = self.client.waveform_block("T", 1, 2, as_numpy=False, scaled=True)
        self.assertEqual(block.tolist(), values.tolist()[1000:2000])
        if numpy is not None:
            array_ = self.client.waveform("T", 1, scaled=True)
            self.assertEqual((array_.dtype, array_.tolist()), (numpy.float64, values.tolist()))
        with self.assertRaises(TypeError):
            self.client.waveform("T", 1, scaled=1)

    def test_progress_is_reported_after_each_block(self):
        calls = []
        samples = self.client.waveform("A", 2, progress=lambda done, total: calls.append((done, total)),
                                       as_numpy=False)
        self.assertEqual(calls, [(1, 3), (2, 3), (3, 3)])
        self.assertEqual(self.client.waveform_block("A", 2, 2, as_numpy=False), samples[2000:4000])


# Extreme samples of each width, in blocks of two so that the last is partial.
WIDE = {
    1: (32, [-2**31, 2**31 - 1, -1, 0, 123456789]),
    2: (24, [-2**23, 2**23 - 1, -1, 0, 70000]),
    3: (16, [-32768, 32767, -1, 0, 1]),
    4: (8, [-128, 127, -1, 0, 1]),
    5: (4, [-8, 7, -1, 0, 5]),
}
WIDE_DATA = {"devices": [{"id": "X", "waveforms": [
    {"number": n, "bits": bits, "block_samples": 2, "scale": 0.25, "offset": 0.5, "samples": samples}
    for n, (bits, samples) in WIDE.items()]}]}


class FullWidthTest(SimTestCase):
    """Every width comes whole: 32-bit integers above 16 bits, 16-bit ones up to it."""

    data = WIDE_DATA

    def test_samples_come_whole_in_the_narrowest_array_that_holds_them(self):
        for number, (bits, expected) in WIDE.items():
            with self.subTest(bits=bits):
                calls = []
                samples = self.client.waveform("X", number, progress=lambda *a: calls.append(a), as_numpy=False)
                self.assertEqual((samples.typecode, samples.itemsize), ("i", 4) if bits > 16 else ("h", 2))
                self.assertEqual(samples.tolist(), expected)
                self.assertEqual(calls, [(1, 3), (2, 3), (3, 3)])
                block = self.client.waveform_block("X", number, 3, as_numpy=False)
                self.assertEqual((block.typecode, block.tolist()), (samples.typecode, expected[4:]))

    def test_narrow_widths_equal_the_c_interface(self):
        for number in (3, 4, 5):
            with self.subTest(bits=WIDE[number][0]):
                self.assertEqual(c_waveform(self.sim, "X", number, 3), WIDE[number][1])

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_numpy_arrays_are_int32_above_16_bits_and_int16_up_to_it(self):
        for number, (bits, expected) in WIDE.items():
            with self.subTest(bits=bits):
                dtype = numpy.int32 if bits > 16 else numpy.int16
                for samples in (self.client.waveform("X", number), self.client.waveform("X", number, as_numpy=True)):
                    self.assertIsInstance(samples.samples, numpy.ndarray)
                    self.assertEqual((samples.dtype, samples.tolist()), (dtype, expected))
                block = self.client.waveform_block("X", number, 1)
                self.assertEqual((block.dtype, block.tolist()), (dtype, expected[:2]))


class WholeWaveformTest(unittest.TestCase):
    """The whole-waveform fetch against replies durvex-sim never sends,
    and progress callbacks that fail."""

    def fetch(self, replies):
        """Waveform X 1 from a server that describes 2 samples in 2 blocks
        and answers block k with ``replies[k]``."""
        def answer(command):
            if command == "DEV X GET WAVEINFO 1":
                return "OK DEV X WAVEINFO=1\r\nINFO=1e-06:2:1:0:8:0\r\nBLOCKS=2\r\nBLOCKSIZE=3"
            return replies[int(command.rsplit(" ", 1)[1])]

        server = FakeServer(self, answer)
        calls = []
        with halvik.connect(server.host, server.port) as client:
            try:
                return client.waveform("X", 1, progress=lambda *done: calls.append(done), as_numpy=False), calls
            except HalvikError as error:
                return error, calls

    def test_samples_beyond_the_description_are_all_kept(self):
        samples, calls = self.fetch({1: block_reply("X", 1, 1, 8, [1, -2, 3]), 2: block_reply("X", 1, 2, 8, [4, 5, -128])})
        self.assertEqual((samples.typecode, samples.tolist()), ("h", [1, -2, 3, 4, 5, -128]))
        self.assertEqual(calls, [(1, 2), (2, 2)])

    def test_a_failed_block_is_named_in_the_error(self):
        error, calls = self.fetch({1: block_reply("X", 1, 1, 8, [1, 2]), 2: "ERROR No such block: 2"})
        self.assertIsInstance(error, ServerError)
        self.assertEqual((error.command, error.server_text), ("DEV X GET WAVEBLOCK 1 2", "No such block: 2"))
        self.assertEqual(calls, [(1, 2)])

    def test_what_progress_raises_ends_the_fetch_and_closes_the_client(self):
        sim = Simulator()
        self.addCleanup(sim.stop)

        def failing(done, blocks):
            raise ValueError(f"stop at {done}")

        cases = [
            ("raises", lambda client: failing, ValueError, "stop at 1"),
            ("calls the server", lambda client: lambda *done: client.status(), HalvikError,
             "a call is already in progress on this session: GET WAVEFORM DATA"),
            ("closes the client", lambda client: lambda *done: client.close(), HalvikConnectionError,
             "the client is closed"),
        ]
        for name, progress, raised, words in cases:
            with self.subTest(name):
                client = halvik.connect(sim.host, sim.port)
                self.addCleanup(client.close)
                with self.assertRaises(raised) as caught:
                    client.waveform("A", 2, progress=progress(client))
                self.assertIn(words, str(caught.exception))
                if raised is HalvikError:
                    self.assertEqual(caught.exception.code, ResultCode.BAD_PARAMETER)
                self.assertTrue(client.closed)
        with halvik.connect(sim.host, sim.port) as client:
            self.assertEqual(len(client.waveform("A", 2)), 6000)


WITHOUT_NUMPY = """
import json, sys
sys.modules["numpy"] = None  # import numpy now fails, as where it is not installed
import halvik
with halvik.connect(sys.argv[1], int(sys.argv[2])) as client:
    found = {n: [client.waveform("X", n).typecode, client.waveform_block("X", n, 1).typecode,
                 client.waveform("X", n).tolist()] for n in (1, 2, 3)}
    found["scaled"] = [client.waveform("X", 3, scaled=True).typecode, client.waveform("X", 3, scaled=True).tolist()]
    try:
        client.waveform("X", 3, as_numpy=True)
    except ImportError as error:
        found["error"] = str(error)
print(json.dumps(found))
"""


class WithoutNumpyTest(SimTestCase):
    data = WIDE_DATA

    def test_without_numpy_waveforms_are_arrays(self):
        run = subprocess.run([sys.executable, "-c", WITHOUT_NUMPY, self.sim.host, str(self.sim.port)],
                             env=os.environ, capture_output=True, text=True, timeout=scaled(60))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(json.loads(run.stdout), {
            "1": ["i", "i", WIDE[1][1]], "2": ["i", "i", WIDE[2][1]], "3": ["h", "h", WIDE[3][1]],
            "scaled": ["d", [0.5 + 0.25 * count for count in WIDE[3][1]]],
            "error": "as_numpy=True needs numpy, which is not installed"})


if __name__ == "__main__":
    unittest.main()
