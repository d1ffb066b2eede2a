"""`pip install ./python` offline, and the README's example run from the install."""
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from simulator import Simulator, required_path

SOURCE = Path(__file__).resolve().parents[2] / "python"


def readme_example():
    """The first Python block after the README's "Example" heading."""
    text = (SOURCE / "README.md").read_text(encoding="utf-8")
    section = text[text.index("## Example"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def has_pip():
    return subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode == 0


@unittest.skipUnless(has_pip(), "pip is not installed")
class InstallTest(unittest.TestCase):
    def test_installs_offline_and_runs_the_readme_example(self):
        with tempfile.TemporaryDirectory() as target:
            env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
            install = subprocess.run(
                [sys.executable, "-m", "pip", "install", "--quiet", "--target", target, str(SOURCE)],
                env=env, capture_output=True, text=True, timeout=240)
            self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
            self.assertTrue((Path(target) / "halvik" / "py.typed").exists())

            sim = Simulator()
            self.addCleanup(sim.stop)
            example = readme_example()
            self.assertEqual(len(example.strip().splitlines()), 5, example)
            code = example.replace("6340", str(sim.port)) + "\nprint(halvik.__file__)\n"
            env = dict(os.environ, PYTHONPATH=target, HALVIK_LIBRARY=required_path("HALVIK_LIBRARY"))
            run = subprocess.run([sys.executable, "-c", code], env=env, cwd=target, capture_output=True,
                                 text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            lines = run.stdout.splitlines()
            self.assertEqual(lines[0], "Status(script=<RunState.STOP: 0>, do=<RunState.IDLE: 3>)")
            self.assertEqual(lines[1], "['A', 'B', 'T', '7']")
            # array('h', [...]), or numpy's [ ... ] when numpy is installed
            self.assertRegex(lines[2], r"^array\('h', \[-?\d+(, -?\d+){7}\]\)$|^\[ *-?\d+( +-?\d+){7}\]$")
            self.assertTrue(lines[3].startswith(target), lines[3])


if __name__ == "__main__":
    unittest.main()
