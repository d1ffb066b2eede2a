"""The halvik command line end to end against durvex-sim.

HALVIK_CLI and DURVEX_SIM name the two programs (CTest sets them).
"""
import csv
import json
import os
import pty
import re
import select
import socket
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

HALVIK = os.environ.get("HALVIK_CLI", "halvik")
SIM = os.environ.get("DURVEX_SIM", "durvex-sim")


class Sim:
    """durvex-sim on a free loopback port."""

    def __init__(self, *options):
        self.proc = subprocess.Popen([SIM, "--port", "0", "--quiet", *options],
                                     stdout=subprocess.PIPE, text=True)
        words = self.proc.stdout.readline().split()
        assert words[:1] == ["listening"], words
        self.port = int(words[2])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def halvik(port, *args, timeout=5):
    return subprocess.run([HALVIK, "--port", str(port), "--timeout", str(timeout), *args],
                          capture_output=True, text=True, timeout=120)


class SimCase(unittest.TestCase):
    """One simulator for the whole class."""

    sim_options = ()

    @classmethod
    def setUpClass(cls):
        cls.sim = Sim(*cls.sim_options)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def run_ok(self, *args):
        result = halvik(self.sim.port, *args)
        self.assertEqual(result.returncode, 0, f"{args}: {result.stderr}")
        return result.stdout

    def json_of(self, *args):
        return json.loads(self.run_ok("--json", *args))

    def refused(self, args, code, server_text):
        result = halvik(self.sim.port, *args)
        self.assertEqual(result.returncode, code, f"{args}: {result.stderr}")
        self.assertIn(server_text, result.stderr)
        return result


class CliControl(SimCase):
    def status(self):
        return self.json_of("status")

    def test_status_human_and_json(self):
        self.assertRegex(self.run_ok("status"), r"script: +STOP\ndo: +IDLE")
        self.assertEqual(self.status(), {"script": "STOP", "do": "IDLE"})

    def test_script_and_do_change_the_states(self):
        steps = [
            (["script", "run"], "RUN", "IDLE"),
            (["script", "pause"], "PAUSE", "IDLE"),
            (["script", "resume"], "RUN", "IDLE"),
            (["do", "MEASURE", "5"], "RUN", "RUN"),
            ([], "RUN", "IDLE"),  # the DO has finished by the next report
            (["script", "end"], "STOP", "IDLE"),
            (["script", "source", "other.dsc"], "STOP", "IDLE"),
            (["open", "run 7.dat"], "STOP", "IDLE"),
            (["do", "FAIL", "now"], "STOP", "ERROR"),
            (["reset"], "STOP", "IDLE"),
        ]
        for args, script, run in steps:
            if args:
                self.assertIn("ok", self.run_ok(*args))
            self.assertEqual(self.status(), {"script": script, "do": run}, args)

    def test_refusals_show_the_server_text(self):
        self.refused(["script", "end"], 1, "server warning: No script is running")
        self.refused(["script", "pause"], 1, "server error: No script is running")
        result = self.refused(["--json", "script", "resume"], 1, "The script is not paused")
        error = json.loads(result.stdout)["error"]
        self.assertEqual(error["code"], 8)
        self.assertEqual(error["server"], "The script is not paused")
        self.assertIn("contains an ERROR", error["message"])


class CliListings(SimCase):
    def test_devices(self):
        devices = self.json_of("devices")["devices"]
        self.assertEqual([d["id"] for d in devices], ["A", "B", "T", "7"])
        self.assertEqual(devices[0]["name"], "digitizer-1")
        self.assertEqual(devices[0]["text"], "digitizer-1:A:" + devices[0]["description"])
        self.assertRegex(self.run_ok("devices"), r"\n1 +A +digitizer-1 +4-channel")

    def test_logs_with_contents(self):
        logs = self.json_of("logs", "--contents")["logs"]
        self.assertEqual([log["text"].split(":")[0] for log in logs], ["system", "acquisition", "errors"])
        system = logs[0]
        self.assertEqual(len(system["contents"]), 5)
        self.assertEqual(system["contents_length"], len("\r\n".join(system["contents"])))
        self.assertEqual(logs[2]["contents"], [])
        self.assertIn("      14:00:02 simulator started", self.run_ok("logs", "--contents"))

    def test_logs_by_name(self):
        logs = self.json_of("logs", "acquisition")["logs"]
        self.assertEqual(len(logs), 1)
        self.assertNotIn("contents", logs[0])
        self.refused(["logs", "nothing"], 1, "No such log: nothing")


class CliEvents(SimCase):
    def numbers(self, *args):
        return [e["number"] for e in self.json_of("events", *args)["events"]]

    def test_all_events_of_a_device(self):
        events = self.json_of("events", "A")["events"]
        self.assertEqual([e["number"] for e in events], [1001, 1002, 1003, 1004, 1005])
        first = events[0]
        self.assertEqual((first["type"], first["type_text"]), (1, "TRIGGER"))
        self.assertEqual(first["time"], [2024, 5, 17, 14, 3, 12])
        self.assertAlmostEqual(first["time_real"], 0.000125)
        self.assertEqual(first["wave"], [1, 512])
        self.assertEqual(first["fields"][1], {"name": "LEVEL", "value": "0.250 V"})
        self.assertIsNone(events[3]["wave"])
        self.assertIn({"name": "GAIN ERROR", "value": "0.012 %"}, events[3]["fields"])
        human = self.run_ok("events", "A")
        self.assertIn("event 1001  type 1 TRIGGER\n    time  2024-05-17 14:03:12", human)
        self.assertIn("    wave  1:512\n    CHANNEL = 1\n", human)

    def test_from_and_count(self):
        self.assertEqual(self.numbers("B", "--from", "last"), [2003, 2002, 2001])
        self.assertEqual(self.numbers("B", "--count", "2"), [2001, 2002])
        # Event positions belong to the connection: "current" needs the same session.
        result = subprocess.run([HALVIK, "--port", str(self.sim.port), "shell"],
                                input="events B --count 2\nevents B --from current\n", capture_output=True,
                                text=True, timeout=60, env=dict(os.environ, HOME="/nonexistent"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(re.findall(r"^event (\d+)", result.stdout, re.M), ["2001", "2002", "2002", "2003"])

    def test_empty_and_unknown_devices(self):
        result = halvik(self.sim.port, "events", "7")
        self.assertEqual(result.returncode, 0)
        self.assertIn("No events recorded for device 7", result.stderr)
        self.assertEqual(self.json_of("events", "7")["events"], [])
        self.refused(["events", "Q"], 1, "No such device: Q")
        self.refused(["events", "T", "--from", "current"], 1, "No current event")


class CliWaveform(SimCase):
    def test_csv_plot_and_json_agree(self):
        with tempfile.TemporaryDirectory() as out:
            csv_path, svg_path = os.path.join(out, "w.csv"), os.path.join(out, "w.svg")
            wave = self.json_of("waveform", "A", "1", "--csv", csv_path, "--plot", svg_path)
            self.assertEqual((wave["blocks"], wave["sample_count"]), (4, 4096))
            self.assertEqual(wave["info"][0], 1e-06)
            with open(csv_path, newline="") as f:
                rows = list(csv.DictReader(f))
            self.assertEqual([int(r["value"]) for r in rows], wave["samples"])
            self.assertAlmostEqual(float(rows[1000]["time_s"]), 1000e-6)
            svg = ET.parse(svg_path).getroot()
            texts = [t.text for t in svg.iter("{http://www.w3.org/2000/svg}text")]
            self.assertIn("Device A \u2014 waveform 1", texts)
            self.assertIn("time (ms)", texts)
            self.assertIn("sample value (counts)", texts)
            self.assertEqual(len(list(svg.iter("{http://www.w3.org/2000/svg}polyline"))), 1)

    def test_summary(self):
        out = self.run_ok("waveform", "B", "3")
        self.assertIn("device B, waveform 3: 512 samples in 1 block\n", out)
        self.assertIn("info: 1e-05 : 512 : 0.0078125 : 0 : 8 : 0", out)

    def test_missing_waveform(self):
        self.refused(["waveform", "A", "9"], 1, "No such waveform: 9")

    def test_served_samples_arrive_unchanged(self):
        samples = [-2048, 2047, -1, 0, 1, 5, -300, 1234, -2, 7]
        data = {"devices": [{"id": "Z", "waveforms": [
            {"number": 4, "bits": 12, "block_samples": 3, "sample_interval": 0, "samples": samples}]}]}
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(data, f)
        sim = Sim("--data", f.name)
        try:
            result = halvik(sim.port, "--json", "waveform", "Z", "4")
            self.assertEqual(result.returncode, 0, result.stderr)
            wave = json.loads(result.stdout)
            self.assertEqual((wave["blocks"], wave["samples"]), (4, samples))
        finally:
            sim.stop()
            os.unlink(f.name)


class CliRawAndLatency(SimCase):
    def test_raw(self):
        self.assertTrue(self.run_ok("raw", "GET", "STATUS").startswith("OK GET STATUS SCRIPT=STOP DO=IDLE\n"))
        reply = self.json_of("raw", "DEV", "A", "GET", "WAVEINFO", "1")
        self.assertEqual(reply["payload"].split("\r\n")[:3],
                         ["OK DEV A WAVEINFO=1", "INFO=1e-06:4096:0.00122070312:0:12:512", "BLOCKS=4"])
        self.assertEqual(reply["length"], len(reply["payload"]))
        result = halvik(self.sim.port, "raw", "HELLO")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "ERROR Unknown command: HELLO\n")

    def test_latency(self):
        stats = self.json_of("latency", "--count", "7")
        self.assertEqual(stats["round_trips"], 7)
        self.assertLessEqual(stats["min_ms"], stats["median_ms"])
        self.assertLessEqual(stats["median_ms"], stats["max_ms"])
        self.assertRegex(self.run_ok("latency", "--count", "3"), r"^3 GET STATUS round trips: min [\d.]+ ms")


class CliFailures(unittest.TestCase):
    def expect(self, result, code, text):
        self.assertEqual(result.returncode, code, result.stderr)
        self.assertIn(text, result.stderr)

    def test_refused_connection(self):
        port = unused_port()
        self.expect(halvik(port, "status"), 3, "A socket error occured. Connection may be closed (code 3)")
        self.assertIn('"code": 3', halvik(port, "--json", "status").stdout)

    def test_bad_arguments(self):
        for args in (["events", "AB"], ["waveform", "A"], ["script", "jump"], ["nothing"], []):
            self.assertEqual(halvik(unused_port(), *args).returncode, 2, args)

    def test_server_faults(self):
        cases = [
            (["--drop-reply", "1"], ["--timeout", "1", "status"], 3, "Communications Timed Out"),
            (["--oversize-reply", "1"], ["status"], 3, "too large"),
            (["--close-after", "1"], ["latency", "--count", "2"], 3, "socket error"),
            (["--split", "5", "--delay-ms", "20"], ["status"], 0, ""),
        ]
        for options, args, code, text in cases:
            sim = Sim(*options)
            try:
                self.expect(halvik(sim.port, *args), code, text)
            finally:
                sim.stop()

    def test_exit_stops_the_server(self):
        sim = Sim()
        self.assertEqual(halvik(sim.port, "exit").stdout, "exit: ok\n")
        self.assertEqual(sim.proc.wait(timeout=30), 0)
        sim.stop()
        self.expect(halvik(sim.port, "status"), 3, "socket error")


class Terminal:
    """halvik shell on a pseudo-terminal, as a person would use it."""

    def __init__(self, port):
        self.home = tempfile.TemporaryDirectory()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ.update(HOME=self.home.name, TERM="dumb")
            os.execv(HALVIK, [HALVIK, "--port", str(port), "--timeout", "2", "shell"])
        self.seen = b""

    def read_until(self, text, wait=20):
        """Output up to and including text; generous wait, not a timing check."""
        end = time.monotonic() + wait
        while text.encode() not in self.seen and time.monotonic() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if ready:
                try:
                    self.seen += os.read(self.fd, 4096)
                except OSError:
                    break
        at = self.seen.find(text.encode())
        if at < 0:
            raise AssertionError(f"{text!r} not in {self.seen.decode(errors='replace')!r}")
        before, self.seen = self.seen[:at + len(text)], self.seen[at + len(text):]
        return before.decode(errors="replace")

    def send(self, line):
        os.write(self.fd, line.encode() + b"\r")

    def history(self):
        with open(os.path.join(self.home.name, ".halvik_history"), errors="replace") as f:
            return f.read()

    def close(self):
        os.close(self.fd)
        if self.pid:
            os.waitpid(self.pid, 0)
        self.home.cleanup()


class CliShell(unittest.TestCase):
    def test_prompt_tells_of_reconnects_and_a_lost_server(self):
        sim = Sim("--close-after", "2")
        term = Terminal(sim.port)
        try:
            where = f"127.0.0.1:{sim.port}"
            term.read_until(f"halvik {where}> ")
            term.send("status")
            self.assertIn("script: STOP", term.read_until(f"halvik {where}> "))
            term.send("devices --json")
            self.assertIn('"id": "A"', term.read_until(f"{where}> "))
            term.send("status")  # the server closed after two commands
            self.assertIn("socket error", term.read_until(f"halvik {where} (reconnected)> "))
            term.send("bogus")
            self.assertIn("unknown command 'bogus'", term.read_until(f"{where}> "))
            term.send("exit")
            self.assertIn("exit: ok", term.read_until(f"halvik {where} (disconnected)> "))
            term.send("quit")
            self.assertEqual(os.waitpid(term.pid, 0)[1], 0)
            term.pid = None
            self.assertIn("\nbogus\n", term.history())
        finally:
            term.close()
            sim.stop()

    def test_commands_from_a_pipe(self):
        sim = Sim()
        try:
            result = subprocess.run([HALVIK, "--port", str(sim.port), "shell"], input="status\nraw GET LOG errors\n",
                                    capture_output=True, text=True, timeout=60, env=dict(os.environ, HOME="/nonexistent"))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("script: STOP", result.stdout)
            self.assertIn("LOG1=errors:0 lines", result.stdout)
        finally:
            sim.stop()


if __name__ == "__main__":
    unittest.main()
