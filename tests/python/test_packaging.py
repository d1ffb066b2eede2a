"""`pip install ./python` offline, building the library from the tree, and
the README's example run from the install."""
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from deadlines import scaled
from simulator import Simulator, required_path

SOURCE = Path(__file__).resolve().parents[2] / "python"


def readme_example():
    """The first Python block after the README's "Example" heading."""
    text = (SOURCE / "README.md").read_text(encoding="utf-8")
    section = text[text.index("## Example"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def has_pip():
    return subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode == 0


def load_backend():
    spec = importlib.util.spec_from_file_location("halvik_backend", SOURCE / "backend" / "halvik_backend.py")
    backend = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(backend)
    return backend


class BuildJobsTest(unittest.TestCase):
    def test_the_build_runs_as_many_jobs_as_asked_else_one_a_core(self):
        backend = load_backend()
        cores = str(len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count())
        for setting, jobs in [("3", "3"), (" 12 ", "12"), (None, cores), ("", cores), ("0", cores), ("many", cores)]:
            variables = {k: v for k, v in os.environ.items() if k != "CMAKE_BUILD_PARALLEL_LEVEL"}
            if setting is not None:
                variables["CMAKE_BUILD_PARALLEL_LEVEL"] = setting
            with self.subTest(setting=setting), mock.patch.dict(os.environ, variables, clear=True):
                self.assertEqual(backend.build_jobs(), jobs)


@unittest.skipUnless(has_pip(), "pip is not installed")
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator()
        cls.addClassCleanup(cls.sim.stop)
        cls.library = required_path("HALVIK_LIBRARY")

    def install(self, source, target):
        # The build runs CMake and the compiler: no sanitizer runtime for them.
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
        env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
        result = subprocess.run(
            [sys.executable, "-m", "pip", "install", "--quiet", "--target", target, str(source)],
            env=env, capture_output=True, text=True, timeout=scaled(240))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue((Path(target) / "halvik" / "py.typed").exists())

    def run_example(self, target, library):
        example = readme_example()
        self.assertEqual(len(example.strip().splitlines()), 5, example)
        code = example.replace("6340", str(self.sim.port)) + "\nprint(halvik.library_path())\n"
        env = {k: v for k, v in os.environ.items() if k not in ("HALVIK_LIBRARY", "LD_LIBRARY_PATH")}
        env["PYTHONPATH"] = target
        if library:
            env["HALVIK_LIBRARY"] = library
        run = subprocess.run([sys.executable, "-c", code], env=env, cwd=target, capture_output=True,
                             text=True, timeout=scaled(60))
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0], "Status(script=<RunState.STOP: 0>, do=<RunState.IDLE: 3>, source='startup.dsc', "
                                   "file='')")
        self.assertEqual(lines[1], "['A', 'B', 'T', '7']")
        # array('h', [...]), or numpy's [ ... ] when numpy is installed
        self.assertRegex(lines[2], r"^array\('h', \[-?\d+(, -?\d+){7}\]\)$|^\[ *-?\d+( +-?\d+){7}\]$")
        return lines[3]

    def test_installs_offline_with_the_library_built_from_the_tree(self):
        with tempfile.TemporaryDirectory() as target:
            self.install(SOURCE, target)
            bundled = Path(target) / "halvik" / "libhalvik.so.1"
            self.assertTrue(bundled.is_file())
            self.assertEqual(self.run_example(target, None), str(bundled))
            # HALVIK_LIBRARY still wins over the bundled library.
            self.assertEqual(self.run_example(target, self.library), self.library)
            self.check_exporter(Path(target))

    def check_exporter(self, target):
        """The console script, and the example files it points to."""
        data = target / "halvik" / "exporter" / "data"
        for name in ("halvik-exporter.service", "prometheus.yml", "halvik-exporter.toml", "README.md"):
            self.assertEqual((data / name).read_bytes(), (SOURCE.parent / "tools" / "exporter" / name).read_bytes())
        env = {k: v for k, v in os.environ.items() if k != "HALVIK_LIBRARY"}
        env["PYTHONPATH"] = str(target)
        run = subprocess.run([str(target / "bin" / "halvik-exporter"), "--help"], env=env, capture_output=True,
                             text=True, timeout=scaled(60))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(str(data), run.stdout)

    def test_a_library_placed_in_the_package_is_installed_with_it(self):
        with tempfile.TemporaryDirectory() as scratch:
            source, target = Path(scratch) / "source", str(Path(scratch) / "target")
            shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("__pycache__"))
            shutil.copy(self.library, source / "halvik" / "libhalvik.so.1")
            self.install(source, target)
            bundled = str(Path(target) / "halvik" / "libhalvik.so.1")
            self.assertEqual(self.run_example(target, None), bundled)


if __name__ == "__main__":
    unittest.main()
