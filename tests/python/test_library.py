"""Finding the shared library: the setting, next to the package, the system path."""
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from deadlines import scaled
from simulator import required_path

PACKAGE = Path(__file__).resolve().parents[2] / "python" / "halvik"
REPORT = """
import halvik
try:
    print("LOADED", halvik.library_path(), halvik.library_version())
except halvik.LibraryNotFoundError as error:
    print("NOT FOUND", error)
"""


def system_has_halvik():
    """True when the system's own library path holds a halvik library."""
    probe = "import ctypes, ctypes.util\ntry:\n ctypes.CDLL('libhalvik.so.1'); print(1)\n" \
            "except OSError:\n print(1 if ctypes.util.find_library('halvik') else 0)"
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH",)}
    return subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True,
                          text=True).stdout.strip() == "1"


class LibrarySearchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.library = os.path.realpath(required_path("HALVIK_LIBRARY"))
        cls.scratch = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.scratch.cleanup)
        # A copy of the package with the library beside it.
        cls.bundled = Path(cls.scratch.name) / "bundled"
        shutil.copytree(PACKAGE, cls.bundled / "halvik", ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
        shutil.copy(cls.library, cls.bundled / "halvik" / "libhalvik.so")

    def report(self, package_root, setting=None, library_path=None):
        env = {k: v for k, v in os.environ.items() if k not in ("HALVIK_LIBRARY", "LD_LIBRARY_PATH")}
        env["PYTHONPATH"] = str(package_root)
        if setting is not None:
            env["HALVIK_LIBRARY"] = setting
        if library_path is not None:
            env["LD_LIBRARY_PATH"] = library_path
        result = subprocess.run([sys.executable, "-c", REPORT], env=env, capture_output=True, text=True,
                                timeout=scaled(60))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_the_library_is_found_where_it_is_put(self):
        build = os.path.dirname(self.library)
        source = PACKAGE.parent
        cases = [
            ("the setting names the file", source, self.library, None, self.library),
            ("the setting names its directory", source, build, None, os.path.join(build, "libhalvik.so.1")),
            ("beside the package", self.bundled, None, None, str(self.bundled / "halvik" / "libhalvik.so")),
            ("the setting wins over the package", self.bundled, self.library, None, self.library),
            ("the system's library path", source, None, build, "LOADED libhalvik.so.1 "),
        ]
        for name, root, setting, library_path, expected in cases:
            with self.subTest(name):
                output = self.report(root, setting, library_path)
                self.assertTrue(output.startswith("LOADED "), output)
                self.assertIn(expected, output)
                self.assertIn("(1, 3)", output)

    def test_a_missing_or_foreign_library_gives_a_clear_error(self):
        cases = [
            ("a setting that names no file", "/nonexistent/libhalvik.so", "/nonexistent/libhalvik.so"),
            ("a library that is not halvik", ctypes.util.find_library("m") or "libm.so.6", "lacks halvik_"),
        ]
        for name, setting, words in cases:
            with self.subTest(name):
                output = self.report(PACKAGE.parent, setting)
                self.assertTrue(output.startswith("NOT FOUND "), output)
                self.assertIn(words, output)
        if not system_has_halvik():
            output = self.report(PACKAGE.parent)
            self.assertTrue(output.startswith("NOT FOUND "), output)
            self.assertIn("set HALVIK_LIBRARY", output)


if __name__ == "__main__":
    unittest.main()
