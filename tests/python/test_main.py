"""python -m halvik: the command line's commands that the package has."""
import os
import subprocess
import sys
import unittest

from deadlines import scaled
from simulator import Simulator


def run(*args):
    return subprocess.run([sys.executable, "-m", "halvik", *args], capture_output=True, text=True,
                          timeout=scaled(60), env=dict(os.environ, PYTHONWARNINGS="error"))


class MainTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator()
        cls.addClassCleanup(cls.sim.stop)

    def test_the_commands_it_has_answer_as_the_command_line_does(self):
        port = ["--port", str(self.sim.port)]
        cases = [(["status"], 0, "script: STOP\ndo:     IDLE\nSOURCE=startup.dsc\nFILE=\n"),
                 (["waveform", "B", "3"], 0, "device B, waveform 3: 512 samples in 1 blocks\n"),
                 (["raw", "HELLO"], 1, "ERROR Unknown command: HELLO\n")]
        for args, code, text in cases:
            result = run(*port, *args)
            self.assertEqual((result.returncode, result.stdout[:len(text)]), (code, text), result.stderr)
        result = run(*port, "events", "Q")
        self.assertEqual((result.returncode, result.stderr),
                         (1, "python -m halvik: DEV Q GET EVENT FIRST: server error: No such device: Q "
                             "(ResultCode.SERVER_ERROR)\n"))

    def test_the_others_are_named_with_the_executable_that_has_them(self):
        result = run("--port", str(self.sim.port), "snapshot", "out.json")
        self.assertEqual((result.returncode, result.stderr),
                         (2, "python -m halvik: snapshot is a command of the halvik executable, not of the Python "
                             "package: run halvik snapshot\n"))
        self.assertRegex(run("--version").stdout, r"^python -m halvik \d+\.\d+\.\d+ \(library interface 1\.3\)\n$")
