"""Waveforms: descriptions, blocks, and whole waveforms beside the C interface."""
import ctypes
import unittest
from array import array

import halvik
from simulator import SimTestCase

try:
    import numpy
except ImportError:
    numpy = None

RESPONSE_LIMIT = 16384
# Every waveform of durvex-sim's built-in data: 12, 16, 16 and 8 bits.
WAVEFORMS = [("A", 1), ("A", 2), ("B", 1), ("B", 3)]


def c_waveform(device, number, blocks):
    """The waveform as halvik_Get_WaveformData returns it, called directly."""
    lib = ctypes.CDLL(halvik.library_path())
    fetch = lib.halvik_Get_WaveformData
    fetch.restype = ctypes.c_int32
    fetch.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ctypes.c_int16), ctypes.c_int32,
                      ctypes.POINTER(ctypes.c_int32)]
    capacity = blocks * RESPONSE_LIMIT  # always enough for one waveform
    samples, count = (ctypes.c_int16 * capacity)(), ctypes.c_int32()
    result = fetch(ord(device), number, samples, capacity, ctypes.byref(count))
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
                self.assertIsInstance(samples, array)
                self.assertEqual(samples.typecode, "h")
                info = self.client.waveform_info(device, number)
                expected = c_waveform(device, number, info.blocks)
                self.assertEqual(len(expected), info.sample_count)
                self.assertEqual(samples.tolist(), expected)
                self.assertTrue(any(s < 0 for s in expected) and any(s > 0 for s in expected))

    def test_progress_is_reported_after_each_block(self):
        calls = []
        samples = self.client.waveform("A", 2, progress=lambda done, total: calls.append((done, total)),
                                       as_numpy=False)
        self.assertEqual(calls, [(1, 3), (2, 3), (3, 3)])
        self.assertEqual(self.client.waveform_block("A", 2, 2), samples[2000:4000])

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_waveform_is_a_numpy_array_when_numpy_is_installed(self):
        samples = self.client.waveform("B", 3)
        self.assertEqual(samples.dtype, numpy.int16)
        self.assertEqual(samples.tolist(), self.client.waveform("B", 3, as_numpy=False).tolist())

    @unittest.skipIf(numpy is not None, "numpy is installed")
    def test_asking_for_numpy_without_it_raises(self):
        self.assertIsInstance(self.client.waveform("B", 3), array)
        with self.assertRaises(ImportError):
            self.client.waveform("B", 3, as_numpy=True)


class SampleRangeTest(SimTestCase):
    """Extreme samples of each width survive decoding, across partial blocks."""

    WAVES = {1: (16, [-32768, 32767, -1, 0, 1]), 2: (8, [-128, 127, -1, 0, 1]), 3: (4, [-8, 7, -1, 0, 5])}
    data = {"devices": [{"id": "X", "waveforms": [
        {"number": n, "bits": bits, "block_samples": 2, "samples": samples}
        for n, (bits, samples) in WAVES.items()]}]}

    def test_extreme_samples_match_the_data_and_the_c_interface(self):
        for number, (bits, expected) in self.WAVES.items():
            with self.subTest(bits=bits):
                calls = []
                samples = self.client.waveform("X", number, progress=lambda *a: calls.append(a), as_numpy=False)
                self.assertEqual(samples.tolist(), expected)
                self.assertEqual(calls, [(1, 3), (2, 3), (3, 3)])
                self.assertEqual(c_waveform("X", number, 3), expected)


if __name__ == "__main__":
    unittest.main()
