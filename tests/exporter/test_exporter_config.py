"""halvik-exporter's configuration and targets as it reads them, the
example files of tools/exporter, and its command line's refusals."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from deadlines import scaled
from halvik.exporter import _config, _targets
from halvik.exporter._targets import Target
from prometheus_server import PROMTOOL, tool_environment

EXAMPLES = Path(__file__).resolve().parents[2] / "tools" / "exporter"


class TargetTest(unittest.TestCase):
    def test_spellings_of_one_server_are_one_target(self):
        cases = [
            ("lab-pc", Target("lab-pc", 6340)), ("LAB-PC:7000", Target("lab-pc", 7000)),
            ("durvex://lab-pc:7000/", Target("lab-pc", 7000)), ("10.0.1.5", Target("10.0.1.5", 6340)),
            ("::1", Target("::1", 6340)), ("[0:0::1]:7000", Target("::1", 7000)),
            ("rig_3.lab.example.", Target("rig_3.lab.example.", 6340)),
        ]
        for text, target in cases:
            with self.subTest(text=text):
                self.assertEqual(_targets.parse(text), target)
        self.assertEqual(str(Target("::1", 7000)), "[::1]:7000")

    def test_texts_that_name_no_server_are_refused(self):
        cases = ["", ":7000", "lab-pc:0", "lab-pc:65536", "lab-pc:7e3", "lab-pc:٣", "a b", "lab-pc/x",
                 "-lab", "x" * 256, "lab..pc", "http://lab-pc", "[::1", "lab\npc", "é.example"]
        for text in cases:
            with self.subTest(text=text), self.assertRaises(ValueError):
                _targets.parse(text)


class ConfigTest(unittest.TestCase):
    def test_modules_built_in_redefined_and_added(self):
        config = _config.parse({"targets": ["10.0.1.5", "10.0.1.6:7000"], "module": "quick",
                                "modules": {"events": {"timeout": 8}, "quick": {"read": "status", "timeout": 0.5}}})
        self.assertEqual(config.targets,
                         {Target("10.0.1.5", 6340): "10.0.1.5", Target("10.0.1.6", 7000): "10.0.1.6:7000"})
        self.assertEqual(config.default_module, "quick")
        self.assertEqual(config.modules["events"], _config.Module("events", "events", 8.0))
        self.assertEqual(config.modules["quick"], _config.Module("quick", "status", 0.5))
        self.assertEqual(config.modules["devices"], _config.Module("devices", "devices", None))
        self.assertEqual(_config.empty().default_module, "status")

    def test_what_cannot_be_used_is_refused_naming_the_key(self):
        cases = [
            ({"target": []}, "the file: unknown key 'target'"),
            ({"targets": "10.0.1.5"}, "targets must be a list"),
            ({"targets": [5]}, "targets[0] must be a text"),
            ({"targets": ["a", "b:99999"]}, "targets[1]: the port must be a number from 1 to 65535"),
            ({"targets": ["lab", "LAB:6340"]}, "targets[1]: 'LAB:6340' names the same server as 'lab'"),
            ({"module": "waves"}, "module: no module is named 'waves'"),
            ({"modules": {"quick": {}}}, "modules.quick.read must be one of status, devices, events, not None"),
            ({"modules": {"quick": {"read": "all"}}}, "modules.quick.read must be one of"),
            ({"modules": {"status": {"timeout": 0}}}, "modules.status.timeout must be above 0"),
            ({"modules": {"status": {"timeout": True}}}, "modules.status.timeout must be a number"),
            ({"modules": {"status": {"timeout": float("inf")}}}, "modules.status.timeout must be above 0"),
            ({"modules": {"status": {"retries": 3}}}, "modules.status: unknown key 'retries'"),
            ({"modules": {"status": "fast"}}, "modules.status must be a table"),
        ]
        for data, message in cases:
            with self.subTest(data=data), self.assertRaises(_config.ConfigError) as raised:
                _config.parse(data)
            self.assertIn(message, str(raised.exception))

    def test_a_file_that_is_no_toml_or_is_missing_names_the_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "exporter.toml")
            Path(path).write_text("targets = [\n", encoding="utf-8")
            for name, message in [(path, "not valid TOML"), (path + ".none", "No such file")]:
                with self.subTest(message=message), self.assertRaises(_config.ConfigError) as raised:
                    _config.load(name)
                self.assertTrue(str(raised.exception).startswith(name + ": "), raised.exception)
                self.assertIn(message, str(raised.exception))


class CommandLineTest(unittest.TestCase):
    def run_exporter(self, *arguments):
        return subprocess.run([sys.executable, "-m", "halvik.exporter", *arguments], capture_output=True,
                              text=True, timeout=scaled(30))

    def test_it_refuses_to_start_without_targets_or_with_a_bad_file(self):
        with tempfile.TemporaryDirectory() as folder:
            bad = os.path.join(folder, "bad.toml")
            Path(bad).write_text('targets = ["lab-pc:0"]\n', encoding="utf-8")
            cases = [((), 2, "give --config FILE"), (("--config", bad), 2, f"{bad}: targets[0]: the port"),
                     (("--listen", "9640", "--allow-any-target"), 2, "give [HOST]:PORT"),
                     (("--timeout-margin", "-1", "--allow-any-target"), 2, "give seconds")]
            for arguments, status, message in cases:
                with self.subTest(arguments=arguments):
                    run = self.run_exporter(*arguments)
                    self.assertEqual(run.returncode, status, run.stderr)
                    self.assertIn(message, run.stderr)

    def test_a_port_in_use_is_an_error_that_says_so(self):
        import socket
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            run = self.run_exporter("--listen", "127.0.0.1:%d" % taken.getsockname()[1], "--allow-any-target")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("cannot listen on 127.0.0.1:", run.stderr)


class ExampleFilesTest(unittest.TestCase):
    def test_the_example_configuration_reads(self):
        config = _config.load(str(EXAMPLES / "halvik-exporter.toml"))
        self.assertEqual(len(config.targets), 3)
        self.assertEqual(config.default_module, "devices")

    def test_promtool_takes_the_example_scrape_configuration(self):
        run = subprocess.run([PROMTOOL, "check", "config", str(EXAMPLES / "prometheus.yml")], capture_output=True,
                             text=True, env=tool_environment(), timeout=scaled(30))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_systemd_takes_the_unit_without_a_complaint(self):
        # Its command is where pip puts it, which this machine may not have.
        unit = (EXAMPLES / "halvik-exporter.service").read_text(encoding="utf-8")
        self.assertIn("ExecStart=/usr/local/bin/halvik-exporter ", unit)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "halvik-exporter.service")
            runnable = unit.replace("/usr/local/bin/halvik-exporter", shutil.which("true"))
            Path(path).write_text(runnable, encoding="utf-8")
            run = subprocess.run(["systemd-analyze", "verify", path], capture_output=True, text=True,
                                 timeout=scaled(30))
        self.assertEqual((run.returncode, run.stdout + run.stderr), (0, ""))

if __name__ == "__main__":
    unittest.main()
