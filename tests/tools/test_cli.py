"""The halvik command line end to end against durvex-sim.

HALVIK_CLI and DURVEX_SIM name the two programs, and PYTHONPATH holds
tests/support (CTest sets them).
"""
import csv
import errno
import io
import json
import os
import pty
import re
import resource
import select
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from deadlines import read_until, scaled, wait_until
from loopback import ipv6_loopback

HALVIK = os.environ.get("HALVIK_CLI", "halvik")
SIM = os.environ.get("DURVEX_SIM", "durvex-sim")


class Sim:
    """durvex-sim on a free loopback port; with log, the commands it logs
    can be waited for."""

    def __init__(self, *options, log=False):
        self.proc = subprocess.Popen([SIM, "--port", "0", *([] if log else ["--quiet"]), *options],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE if log else None, text=True)
        words = read_until(self.proc.stdout.fileno(), b"", b"\n").decode().split()
        assert words[:1] == ["listening"], words
        self.port = int(words[2])
        self.log = b""

    def wait_for_log(self, text):
        """Waits until the server has logged text, e.g. "#1 <- GET STATUS"
        once it has taken the first command of a connection."""
        self.log = read_until(self.proc.stderr.fileno(), self.log, text.encode())
        if text.encode() not in self.log:
            raise AssertionError(f"{text!r} not in the log {self.log.decode(errors='replace')!r}")

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=scaled(30))
        self.proc.stdout.close()
        if self.proc.stderr:
            self.proc.stderr.close()


class ClosedPort:
    """A loopback port on which nothing listens: a socket holds it bound and
    never listens, so connects are refused and no other test can take it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


def reply_timeout(seconds):
    """A --timeout for replies that are to come: scaled, within its limit."""
    return min(scaled(seconds), 60)


def halvik(port, *args, timeout=None, env=None, input=None):
    """One run with standard input off a terminal (a pipe or /dev/null)."""
    timeout = reply_timeout(5) if timeout is None else timeout
    return subprocess.run([HALVIK, "--port", str(port), "--timeout", str(timeout), *args],
                          capture_output=True, text=True, timeout=scaled(120), env=env, input=input,
                          stdin=None if input is not None else subprocess.DEVNULL)


# Ctrl-C is to stop an exchange within 100 ms. The check allows for the
# machine (sanitizers, two busy cores) through the time factor, and for
# the pseudo-terminal or the process's end that the test waits on.
CANCEL_AIM = 0.1


def check_cancel_delay(test, delay, where):
    limit = scaled(CANCEL_AIM) + scaled(0.15)
    print(f"\nCtrl-C to 'cancelled' in {where}: {delay * 1000:.1f} ms (aim {CANCEL_AIM * 1000:.0f} ms, "
          f"{limit * 1000:.0f} ms allowed here)", file=sys.stderr)
    test.assertLess(delay, limit)


def data_file(directory, data):
    path = os.path.join(directory, "data.json")
    with open(path, "w") as f:
        json.dump(data, f)
    return path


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

    def test_status_shows_every_line_in_text_and_json(self):
        self.assertEqual(self.run_ok("status"), "script: STOP\ndo:     IDLE\nSOURCE=startup.dsc\nFILE=\n")
        self.assertEqual(self.status(),
                         {"script": "STOP", "do": "IDLE", "lines": ["SOURCE=startup.dsc", "FILE="]})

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
            ([], "STOP", "ERROR"),
            (["reset"], "STOP", "IDLE"),
            (["script", "source", "startup.dsc"], "STOP", "IDLE"),
        ]
        for args, script, run in steps:
            if args:
                self.assertIn("ok", self.run_ok(*args))
            status = self.status()
            self.assertEqual((status["script"], status["do"]), (script, run), args)
        self.assertEqual(self.status()["lines"], ["SOURCE=startup.dsc", "FILE="])

    def test_refusals_name_the_server_text_and_the_code(self):
        self.refused(["script", "end"], 1, "halvik: script end: server warning: No script is running (RC_SERVER_WARNING)\n")
        self.refused(["script", "pause"], 1, "server error: No script is running (RC_SERVER_ERROR)\n")
        result = self.refused(["--json", "script", "resume"], 1, "The script is not paused")
        error = json.loads(result.stdout)["error"]
        self.assertEqual(error["code"], 8)
        self.assertEqual(error["server"], "The script is not paused")
        self.assertEqual(error["cause"], "server error: The script is not paused")
        self.assertIn("contains an ERROR", error["message"])
        self.assertEqual(error["code_name"], "RC_SERVER_ERROR")
        # The library's fixed text is shown by its code's name alone.
        self.assertNotIn("contains an", result.stderr)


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
        self.assertEqual(first["time"], "2024-05-17T14:03:12.000125")
        self.assertEqual(first["time_parts"], [2024, 5, 17, 14, 3, 12])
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
        result = halvik(self.sim.port, "shell", input="events B --count 2\nevents B --from current\n",
                        env=dict(os.environ, HOME="/nonexistent"))
        self.assertEqual(result.returncode, 0, result.stderr)
        # It goes on after the current event, which the first walk showed.
        self.assertEqual([line.split()[1] for line in result.stdout.splitlines() if line.startswith("event ")],
                         ["2001", "2002", "2003"])

    def test_empty_and_unknown_devices(self):
        result = halvik(self.sim.port, "events", "7")
        self.assertEqual(result.returncode, 0)
        self.assertIn("No events recorded for device 7", result.stderr)
        self.assertEqual(self.json_of("events", "7")["events"], [])
        self.refused(["events", "Q"], 1, "No such device: Q")
        self.refused(["events", "T", "--from", "current"], 1, "No current event")


class CliWaveform(SimCase):
    def test_csv_plot_and_json_agree(self):
        magic = {"svg": b"<?xml", "png": b"\x89PNG", "pdf": b"%PDF"}
        with tempfile.TemporaryDirectory() as out:
            for extension, start in magic.items():
                csv_path, plot_path = os.path.join(out, "w.csv"), os.path.join(out, "w." + extension)
                wave = self.json_of("waveform", "A", "1", "--csv", csv_path, "--plot", plot_path, "--overwrite")
                with open(plot_path, "rb") as f:
                    self.assertEqual(f.read(len(start)), start, extension)
            self.assertEqual(wave["info"], {"sample_interval": 1e-06, "sample_count": 4096, "scale": 0.00122070312,
                                            "offset": 0.0, "bits": 12, "trigger": 512, "blocks": 4})
            self.assertEqual(len(wave["samples"]), 4096)
            with open(csv_path, newline="") as f:
                rows = list(csv.DictReader(f))
            self.assertEqual([int(r["value"]) for r in rows], wave["samples"])
            self.assertAlmostEqual(float(rows[1000]["time_s"]), 1000e-6)

    def test_the_summary_labels_the_description(self):
        out = self.run_ok("waveform", "B", "3")
        self.assertIn("device B, waveform 3: 512 samples in 1 block\n"
                      "sample_interval  1e-05 s\nsample_count     512\nscale            0.0078125 per count\n"
                      "offset           0\nbits             8\ntrigger          sample 0\nblocks           1\n", out)

    def test_csv_to_standard_output(self):
        result = halvik(self.sim.port, "waveform", "B", "3", "--csv", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = list(csv.reader(io.StringIO(result.stdout)))
        self.assertEqual((rows[0], len(rows)), (["index", "time_s", "value"], 513))
        self.assertIn("device B, waveform 3: 512 samples", result.stderr)

    def test_missing_waveform(self):
        self.refused(["waveform", "A", "9"], 1, "No such waveform: 9")

    def test_wide_samples_arrive_whole(self):
        """24 bits from the built-in set, 32 bits from a file: JSON and CSV carry every bit."""
        wide = self.json_of("waveform", "T", "1")
        self.assertEqual(wide["info"]["bits"], 24)
        self.assertGreater(max(wide["samples"]), 2 ** 18)
        samples = [-2 ** 31, 2 ** 31 - 1, -1, 0, 65536, -65537, 123456789, -8388608, 7]
        data = {"devices": [{"id": "Z", "waveforms": [
            {"number": 4, "bits": 32, "block_samples": 4, "sample_interval": 0, "samples": samples}]}]}
        with tempfile.TemporaryDirectory() as out:
            sim = Sim("--data", data_file(out, data))
            try:
                csv_path = os.path.join(out, "z.csv")
                result = halvik(sim.port, "--json", "waveform", "Z", "4", "--csv", csv_path,
                                "--plot", os.path.join(out, "z.png"))
                self.assertEqual(result.returncode, 0, result.stderr)
                wave = json.loads(result.stdout)
                self.assertEqual((wave["info"]["blocks"], wave["samples"]), (3, samples))
                with open(csv_path, newline="") as f:
                    self.assertEqual([int(r["value"]) for r in csv.DictReader(f)], samples)
            finally:
                sim.stop()

    def test_an_interrupted_fetch_writes_nothing(self):
        sim = Sim("--delay-ms", "200", log=True)
        try:
            with tempfile.TemporaryDirectory() as out:
                path = os.path.join(out, "w.csv")
                proc = subprocess.Popen([HALVIK, "--port", str(sim.port), "waveform", "A", "1", "--csv", path],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
                sim.wait_for_log("<- DEV A GET WAVEBLOCK 1 2")  # the second block's exchange is under way
                proc.send_signal(signal.SIGINT)
                _, err = proc.communicate(timeout=scaled(30))
                self.assertEqual(proc.returncode, 130, err)
                self.assertEqual(err, "halvik: waveform: cancelled; connection closed\n")
                self.assertFalse(os.path.exists(path))
        finally:
            sim.stop()

    def test_ctrl_c_stops_a_one_shot_exchange_at_once(self):
        sim = Sim("--drop-reply", "2", log=True)
        try:
            proc = subprocess.Popen([HALVIK, "--port", str(sim.port), "--timeout", "600", "--json", "-r", "3", "status"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
            sim.wait_for_log("#2 -> (reply dropped)")
            start = time.monotonic()
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=scaled(30))
            check_cancel_delay(self, time.monotonic() - start, "one-shot use, to the end of the process")
        finally:
            sim.stop()
        self.assertEqual((proc.returncode, err), (130, "halvik: status: cancelled; connection closed\n"))
        first, second = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(first["script"], "STOP")
        self.assertEqual(second, {"error": {"command": "status", "cause": "cancelled; connection closed",
                                            "cancelled": True}})

    def test_a_failed_block_is_named_by_its_number(self):
        # A waveform of three blocks; in each run the reply to block 3 never
        # comes. waveform asks for the description, then the library asks
        # for it again and for the blocks: block 3 is the fifth command.
        # snapshot asks for the status, devices, logs and events first.
        samples = list(range(12))
        data = {"devices": [{"id": "Z", "waveforms": [{"number": 0, "block_samples": 4, "samples": samples}]}]}
        cases = [("5", ["waveform", "Z", "0"], "waveform", "block 3"),
                 ("9", ["snapshot", "--probe", "0", "SNAPSHOT"], "snapshot", "device Z waveform 0 block 3")]
        with tempfile.TemporaryDirectory() as out:
            for drop, args, command, step in cases:
                sim = Sim("--data", data_file(out, data), "--drop-reply", drop)
                try:
                    args = [os.path.join(out, "s.json") if a == "SNAPSHOT" else a for a in args]
                    result = halvik(sim.port, "--json", *args, timeout=0.3)
                    self.assertEqual(result.returncode, 3, result.stderr)
                    self.assertIn(f"halvik: {command} {step}: no reply byte within 300 ms; connection closed (RC_TIMEOUT)\n",
                                  result.stderr)
                    error = json.loads(result.stdout)["error"]
                    self.assertEqual((error["command"], error["step"], error["timeout"]), (command, step, True))
                finally:
                    sim.stop()
            self.assertEqual(os.listdir(out), ["data.json"])

    def test_output_problems_are_found_before_anything_is_fetched(self):
        closed = ClosedPort()
        try:
            cases = [
                (["--plot", "w.txt"], 2, "halvik: waveform: --plot needs a file name ending in .svg, .png or .pdf"),
                (["--csv", "/nonexistent/w.csv"], 4,
                 "halvik: waveform: cannot write /nonexistent/w.csv: No such file or directory"),
                (["--plot", "/nonexistent/w.svg"], 4, "cannot write /nonexistent/w.svg: No such file or directory"),
                (["--json", "--csv", "-"], 2, "would both write to standard output"),
            ]
            for options, code, text in cases:
                result = halvik(closed.port, "waveform", "A", "1", *options)
                self.assertEqual(result.returncode, code, options)
                self.assertIn(text, result.stderr)
                self.assertNotIn("connect", result.stderr, options)
        finally:
            closed.close()


    def test_scaled_values_in_text_csv_json_and_plot(self):
        info = self.json_of("waveform", "T", "1")["info"]
        wave = self.json_of("waveform", "T", "1", "--scaled", "--unit", "degC")
        self.assertEqual(wave["unit"], "degC")
        expected = [info["offset"] + info["scale"] * count for count in wave["samples"]]
        for got, want in zip(wave["scaled"], expected):
            self.assertAlmostEqual(got, want, places=9)
        self.assertTrue(50 < min(wave["scaled"]) < max(wave["scaled"]) < 80)  # degrees, not counts
        with tempfile.TemporaryDirectory() as out:
            csv_path, plot_path = os.path.join(out, "t.csv"), os.path.join(out, "t.svg")
            text = self.run_ok("waveform", "T", "1", "--scaled", "--unit", "degC", "--csv", csv_path,
                               "--plot", plot_path)
            self.assertRegex(text, r"\nscaled: min 5\d\.\d+ degC, max 7\d\.\d+ degC \(offset \+ scale x count\)\n")
            with open(csv_path, newline="") as f:
                rows = list(csv.reader(f))
            self.assertEqual(rows[0], ["index", "time_s", "value", "scaled_degC"])
            self.assertEqual([int(r[2]) for r in rows[1:]], wave["samples"])
            for row, want in zip(rows[1:], wave["scaled"]):
                self.assertAlmostEqual(float(row[3]), want, places=6)
            with open(plot_path, encoding="utf-8") as f:
                self.assertIn("<svg", f.read())
        plain = self.json_of("waveform", "B", "3", "--scaled")
        self.assertNotIn("unit", plain)
        result = halvik(self.sim.port, "waveform", "B", "3", "--scaled", "--csv", "-")
        self.assertEqual(next(csv.reader(io.StringIO(result.stdout))), ["index", "time_s", "value", "scaled"])

    def test_unit_and_output_paths_are_checked_first(self):
        with tempfile.TemporaryDirectory() as out:
            same = os.path.join(out, "w.svg")
            cases = [
                (["--unit", "V"], "--unit requires --scaled"),
                (["--scaled", "--unit", "V,A"], "--unit may not hold commas, quotes or control characters"),
                (["--csv", same, "--plot", same], "--csv and --plot name the same file"),
                (["--csv", os.path.join(out, ".", "w.svg"), "--plot", same], "--csv and --plot name the same file"),
            ]
            for options, text in cases:
                result = halvik(self.sim.port, "waveform", "A", "1", *options)
                self.assertEqual(result.returncode, 2, options)
                self.assertIn(text, result.stderr, options)
            self.assertEqual(os.listdir(out), [])

    def test_the_plot_asks_for_the_device_name_of_its_title(self):
        with tempfile.TemporaryDirectory() as out:
            result = halvik(self.sim.port, "--trace", "waveform", "A", "1", "--plot", os.path.join(out, "w.svg"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(" >> 13 <STX>GET DEVICES<ETX>\n", result.stderr)

    def test_the_trigger_is_marked_only_where_there_is_one(self):
        with tempfile.TemporaryDirectory() as out:
            drawn = {}
            for device, number in (("A", "1"), ("B", "3")):  # triggers at sample 512 and at 0 (none)
                path = os.path.join(out, f"{device}{number}.svg")
                self.run_ok("waveform", device, number, "--plot", path)
                with open(path, encoding="utf-8") as f:
                    drawn[device] = "stroke-dasharray" in f.read()
            self.assertEqual(drawn, {"A": True, "B": False})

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

    def test_latency_with_a_count(self):
        stats = self.json_of("latency", "--count", "7", "--interval", "0.001")
        self.assertEqual(stats["round_trips"], 7)
        figures = [stats[k] for k in ("min_ms", "p50_ms", "p90_ms", "p99_ms", "max_ms")]
        self.assertEqual(figures, sorted(figures))
        self.assertRegex(self.run_ok("latency", "--count", "3"),
                         r"^3 GET STATUS round trips: min [\d.]+ ms, p50 [\d.]+ ms, p90 [\d.]+ ms, "
                         r"p99 [\d.]+ ms, max [\d.]+ ms\n$")

    def test_latency_without_a_count_runs_until_interrupted(self):
        sim = Sim(log=True)
        try:
            proc = subprocess.Popen([HALVIK, "--port", str(sim.port), "latency", "--interval", "0.01"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
            sim.wait_for_log("#5 <- GET STATUS")
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=scaled(30))
        finally:
            sim.stop()
        self.assertEqual(proc.returncode, 0, err)
        self.assertRegex(out, r"^\d+ GET STATUS round trips: min ")
        self.assertGreater(int(out.split()[0]), 3)

    def test_any_command_repeats(self):
        out = self.run_ok("-r", "3", "-i", "0.01", "status")
        self.assertEqual(out.count("script: STOP"), 3)
        result = halvik(self.sim.port, "-r", "2", "raw", "HELLO")
        self.assertEqual((result.returncode, result.stdout.count("ERROR Unknown command")), (1, 2))


    def test_repeats_connect_again_when_the_server_closed_between_runs(self):
        sim = Sim("--close-after", "1")
        try:
            result = halvik(sim.port, "-r", "3", "status")
        finally:
            sim.stop()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.count("script: STOP"), 3)
        self.assertEqual(result.stderr, "halvik: the server closed the connection while idle (reconnected)\n" * 2)

    def test_json_lines_for_repeats_and_latency(self):
        lines = self.run_ok("--json", "-r", "3", "status").splitlines()
        self.assertEqual([json.loads(line)["script"] for line in lines], ["STOP"] * 3)
        (line,) = self.run_ok("--json", "latency", "--count", "2").splitlines()
        self.assertEqual(json.loads(line)["round_trips"], 2)

    def test_repeat_minus_one_runs_until_ctrl_c(self):
        sim = Sim(log=True)
        try:
            proc = subprocess.Popen([HALVIK, "--port", str(sim.port), "-r", "-1", "-i", "0.01", "status"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
            sim.wait_for_log("#4 <- GET STATUS")
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=scaled(30))
        finally:
            sim.stop()
        # Ctrl-C is how it ends: no failure, whether it came between runs or in one.
        self.assertEqual(proc.returncode, 0, err)
        self.assertGreaterEqual(out.count("script: STOP"), 3)

    def test_latency_is_paced_unless_told_to_flood(self):
        # Ten pauses of 10 ms at the least: a lower bound, which no machine
        # can undercut however fast or slow it is.
        start = time.monotonic()
        self.assertEqual(json.loads(self.run_ok("--json", "latency", "--count", "11"))["round_trips"], 11)
        self.assertGreaterEqual(time.monotonic() - start, 0.1)
        self.assertEqual(json.loads(self.run_ok("--json", "latency", "--count", "50", "--interval", "0"))["round_trips"],
                         50)
        self.assertIn("(default 0.01; 0 sends the next at once)", self.run_ok("help", "latency"))

class CliFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.closed = ClosedPort()

    @classmethod
    def tearDownClass(cls):
        cls.closed.close()

    def expect(self, result, code, text):
        self.assertEqual(result.returncode, code, result.stderr)
        self.assertIn(text, result.stderr)

    def test_a_refused_connection_says_what_to_do(self):
        port = self.closed.port
        hint = f"is durvex running on 127.0.0.1:{port}? (--host/HALVIK_HOST)"
        self.assertEqual(halvik(port, "status").stderr,
                         f"halvik: cannot connect to 127.0.0.1:{port}: connection refused (RC_SOCKET_ERROR)\n"
                         f"halvik: {hint}\n")
        error = json.loads(halvik(port, "--json", "status").stdout)["error"]
        # The command's name, and what it was doing in a field of its own.
        self.assertEqual((error["command"], error["step"], error["address"]), ("status", "connect", f"127.0.0.1:{port}"))
        self.assertEqual((error["code"], error["cause"], error["hint"]), (3, f"connection refused by 127.0.0.1:{port}", hint))
        self.assertEqual(error["os_error"], errno.ECONNREFUSED)

    def test_bad_arguments_exit_2_and_say_what_is_wrong(self):
        port = ["--port", str(self.closed.port)]
        cases = [
            (port + ["events", "AB"], "a device is named by its one identifier character"),
            (port + ["waveform", "A"], "number is required"),
            (port + ["waveform", "A", "x"], "the waveform number needs a whole number, not 'x'"),
            (port + ["events", "A", "--count", "-1"], "--count must be at least 0"),
            (port + ["latency", "--count", "9" * 300], "--count must be at most 2147483647"),
            (port + ["latency", "--interval", "-1"], "--interval must be at least 0"),
            (port + ["--timeout", "0", "status"], "--timeout must be more than 0"),
            (["--port", "70000", "status"], "--port must be between 1 and 65535"),
            (["--host", "h:0", "status"], "the port in --host must be between 1 and 65535"),
            (port + ["-r", "0", "status"], "--repeat must be at least 1"),
            (port + ["script", "jump"], "script needs one of run, pause, resume, end, source, not 'jump'"),
            (port + ["nothing"], "halvik: unknown command 'nothing'; the commands are status, reset, server-exit"),
            (port + ["exit"], "'exit' leaves the shell; to ask the server to exit, use 'server-exit'"),
            (["help", "nothing"], "unknown command 'nothing'"),
        ]
        for args, text in cases:
            result = subprocess.run([HALVIK, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                    timeout=scaled(60))
            self.assertEqual(result.returncode, 2, args)
            self.assertIn(text, result.stderr, args)
            self.assertNotRegex(result.stderr, r"\d{11}", args)

    def test_no_command_off_a_terminal_prints_the_usage(self):
        result = subprocess.run([HALVIK], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                timeout=scaled(60))
        self.assertEqual(result.returncode, 2)
        self.assertIn("HALVIK_HOST", result.stderr)
        self.assertIn("snapshot", result.stderr)

    def test_help_and_version(self):
        result = subprocess.run([HALVIK, "--version"], capture_output=True, text=True, timeout=scaled(60))
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"^halvik (\d+)\.(\d+)\.\d+ \(library release \1\.\2, interface 1\.3\)\n$")
        result = subprocess.run([HALVIK, "help", "waveform"], capture_output=True, text=True, timeout=scaled(60))
        self.assertEqual(result.returncode, 0)
        self.assertIn("--plot FILE.svg|.png|.pdf", result.stdout)

    def test_server_faults_name_their_cause(self):
        cases = [
            (["--drop-reply", "1"], ["--timeout", "0.3", "status"], 3,
             "halvik: status: no reply byte within 300 ms; connection closed (RC_TIMEOUT)"),
            (["--oversize-reply", "1"], ["status"], 3,
             "halvik: status: reply larger than 16384 bytes; connection closed (RC_RESPONSE_TOO_LARGE)"),
            (["--close-after", "1"], ["latency", "--count", "2"], 3,
             "latency: server closed the connection (RC_SOCKET_ERROR)"),
            (["--split", "5", "--delay-ms", "20"], ["status"], 0, ""),
            (["--bad-checksum", "2"], ["waveform", "A", "1"], 4, "halvik: waveform: block 2: checksum 0x"),
            (["--wrong-reply", "1"], ["waveform", "A", "1"], 4,
             "halvik: waveform: reply answers GET; expected DEV (RC_COMMAND_MISMATCH)"),
            (["--wrong-reply", "1"], ["status"], 4, "halvik: status: reply holds no SCRIPT= or DO= (RC_COMMAND_MISMATCH)"),
            (["--junk-outside-frames"], ["status"], 0, ""),
        ]
        for options, args, code, text in cases:
            sim = Sim(*options)
            try:
                self.expect(halvik(sim.port, *args), code, text)
            finally:
                sim.stop()

    def test_a_deadline_bounds_the_whole_command_where_the_time_out_bounds_each_wait(self):
        # One byte every 2 ms: no wait for a byte runs out, but a block of
        # several kilobytes takes seconds.
        sim = Sim("--split", "1")
        try:
            env = dict(os.environ, HALVIK_DEADLINE="0.3")
            for args, environment in ((["--deadline", "0.3"], None), ([], env)):
                result = halvik(sim.port, *args, "--json", "waveform", "A", "1", timeout=reply_timeout(5), env=environment)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertRegex(result.stderr, r"^halvik: waveform( block 1)?: not done within the deadline of 0\.3 s "
                                                r"\(--deadline\); connection closed \(RC_TIMEOUT\)\n$")
                error = json.loads(result.stdout)["error"]
                self.assertEqual((error["timeout"], error["deadline"], error["code_name"]), (True, True, "RC_TIMEOUT"))
            # A deadline that leaves room changes nothing.
            result = halvik(sim.port, "--deadline", str(reply_timeout(30)), "status")
            self.assertEqual((result.returncode, result.stdout.splitlines()[0]), (0, "script: STOP"), result.stderr)
            self.assertIn("--deadline bounds that", halvik(sim.port, "--help").stdout)
        finally:
            sim.stop()

    def test_seconds_that_look_like_milliseconds_are_taken_but_named(self):
        sim = Sim()
        try:
            result = halvik(sim.port, "--timeout", "700", "status")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr,
                             "halvik: --timeout 700 is in seconds (11.7 minutes); for 700 ms write --timeout 0.7\n")
        finally:
            sim.stop()

    def test_where_to_connect_comes_from_options_then_environment(self):
        sim = Sim()
        closed, port = str(self.closed.port), str(sim.port)
        try:
            cases = [
                ([], {"HALVIK_PORT": port}, 0),
                ([], {"HALVIK_HOST": "127.0.0.1:" + port}, 0),
                ([], {"HALVIK_HOST": "127.0.0.1:" + closed, "HALVIK_PORT": port}, 0),
                (["--port", port], {"HALVIK_PORT": closed}, 0),
                (["--host", "127.0.0.1:" + port], {"HALVIK_PORT": closed}, 0),
                (["--host", "127.0.0.1"], {"HALVIK_HOST": "localhost:" + port}, 0),
                (["--host", "127.0.0.1:" + closed], {"HALVIK_PORT": port}, 3),
            ]
            for args, variables, code in cases:
                env = {k: v for k, v in os.environ.items() if not k.startswith("HALVIK_")}
                env.update(variables)
                result = subprocess.run([HALVIK, *args, "status"], capture_output=True, text=True, env=env,
                                        stdin=subprocess.DEVNULL, timeout=scaled(60))
                self.assertEqual(result.returncode, code, (args, variables, result.stderr))
        finally:
            sim.stop()

    def test_a_connect_that_gets_no_answer_is_a_time_out(self):
        # A listener that never accepts, with its one-place queue taken:
        # the next connect gets no answer at all.
        with socket.socket() as full:
            full.bind(("127.0.0.1", 0))
            full.listen(0)
            port = full.getsockname()[1]
            with socket.create_connection(("127.0.0.1", port), timeout=30):
                result = halvik(port, "--json", "status", timeout=0.3)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertRegex(result.stderr, rf"^halvik: cannot connect to 127\.0\.0\.1:{port}: timed out \(")
        self.assertIn("--timeout waits longer", result.stderr)
        error = json.loads(result.stdout)["error"]
        self.assertEqual((error["timeout"], error["os_error"], error["step"]), (True, errno.ETIMEDOUT, "connect"))

    def test_an_unknown_name_cannot_be_resolved(self):
        result = subprocess.run([HALVIK, "--host", "no-such-host.invalid", "status"], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(result.returncode, 3)
        self.assertIn("halvik: cannot connect to no-such-host.invalid:6340: cannot resolve 'no-such-host.invalid' "
                      "(RC_SOCKET_ERROR)\n", result.stderr)
        self.assertIn("halvik: check the host name (--host/HALVIK_HOST)", result.stderr)

    def test_a_slip_on_the_command_line_is_named_with_what_was_meant(self):
        port = ["--port", str(self.closed.port)]
        cases = [
            (port + ["--timeuot", "1", "status"], "halvik: unknown option --timeuot (did you mean --timeout?)\n"),
            (port + ["waveform", "A", "1", "--polt", "w.svg"], "halvik: waveform: unknown option --polt (did you mean --plot?)\n"),
            (port + ["script", "source", "--yse", "x"], "halvik: source: unknown option --yse\n"),
            (port + ["status", "--jsno"], "halvik: status: unknown option --jsno (did you mean --json?)\n"),
            (["-port", str(self.closed.port), "status"], "halvik: unknown option -port (did you mean --port?)\n"),
            (port + ["--trace", "out.txt", "status"],
             "halvik: unknown command 'out.txt'; --trace writes to a file only as --trace=out.txt\n"),
            (port + ["--latency"], "halvik: unknown option --latency (latency is a command: write it without dashes)\n"),
            (port + ["stauts"], "halvik: unknown command 'stauts' (did you mean status?); the commands are status, reset"),
            (port + ["-r", "-2", "status"], "halvik: --repeat must be at least 1, or -1 to repeat until Ctrl-C\n"),
        ]
        for args, text in cases:
            result = subprocess.run([HALVIK, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
            self.assertEqual(result.returncode, 2, args)
            self.assertEqual(result.stderr[:len(text)], text, args)

    def test_the_connection_footer_is_in_the_top_level_help_alone(self):
        top = subprocess.run([HALVIK, "--help"], capture_output=True, text=True, timeout=60).stdout
        self.assertEqual((top.count("Exit codes:"), top.count("Where to connect:")), (1, 1))
        for command in ("waveform", "status", "script"):
            text = subprocess.run([HALVIK, "help", command], capture_output=True, text=True, timeout=60).stdout
            self.assertNotIn("Exit codes:", text, command)
            text = subprocess.run([HALVIK, command, "--help"], capture_output=True, text=True, timeout=60).stdout
            self.assertNotIn("Where to connect:", text, command)

    def test_a_late_reply_never_answers_the_next_command(self):
        # The server keeps its reply to the second command back until the
        # third comes: the wait for it times out, the connection closes,
        # and the third command goes out on a new one.
        sim = Sim("--hold-reply", "2")
        try:
            for second in ("status", "raw GET STATUS", "waveform A 1"):
                result = halvik(sim.port, "shell", timeout=0.5, input=f"status\n{second}\ndevices --json\n",
                                env=dict(os.environ, HOME="/nonexistent"))
                self.assertEqual(result.returncode, 3, second)
                self.assertIn(": no reply byte within 500 ms; connection closed (RC_TIMEOUT)\n", result.stderr)
                devices = json.loads(result.stdout.splitlines()[-1])["devices"]
                self.assertEqual([d["id"] for d in devices], ["A", "B", "T", "7"], second)
            result = halvik(sim.port, "--json", "-r", "2", "waveform", "A", "1", timeout=0.5)
            error = json.loads(result.stdout.splitlines()[0])["error"]
            self.assertEqual((error["command"], error["step"], error["timeout"]), ("waveform", "block 1", True))
            self.assertTrue(error["cause"].endswith("; connection closed"), error)
        finally:
            sim.stop()

    def test_server_exit_stops_the_server(self):
        sim = Sim()
        self.assertEqual(halvik(sim.port, "server-exit").stdout, "server-exit: ok\n")
        self.assertEqual(sim.proc.wait(timeout=scaled(30)), 0)
        sim.stop()


class Terminal:
    """halvik on a pseudo-terminal, as a person would use it."""

    def __init__(self, port, *args):
        self.home = tempfile.TemporaryDirectory()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ.update(HOME=self.home.name, TERM="dumb")
            os.execv(HALVIK, [HALVIK, "--port", str(port), "--timeout", str(reply_timeout(2)), *args])
        self.seen = b""

    def read_prompt(self, prompt):
        """Output up to and including the prompt, once the line editor
        reads keys. It draws the prompt first and only then takes the
        terminal out of line mode; keys typed before that reach it as a line
        (Ctrl-D at its start as a NUL)."""
        before = self.read_until(prompt)
        if not wait_until(lambda: not termios.tcgetattr(self.fd)[3] & termios.ICANON):
            raise AssertionError(f"the line editor never took the keys after {prompt!r}")
        return before

    def read_until(self, text):
        """Output up to and including text."""
        self.seen = read_until(self.fd, self.seen, text.encode())
        at = self.seen.find(text.encode())
        if at < 0:
            raise AssertionError(f"{text!r} not in {self.seen.decode(errors='replace')!r}")
        before, self.seen = self.seen[:at + len(text)], self.seen[at + len(text):]
        return before.decode(errors="replace")

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def send(self, line):
        self.type(line + "\r")

    def exit_code(self):
        """The shell's exit status, once it has ended."""
        ended = []

        def done():
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                ended.append(status)
            return bool(ended)

        if not wait_until(done):
            raise AssertionError(f"the shell has not ended; since the last wait it printed {self.pending()!r}")
        self.pid = None
        return os.waitstatus_to_exitcode(ended[0])

    def pending(self):
        """What the shell has printed that no wait has taken yet."""
        while select.select([self.fd], [], [], 0)[0]:
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.seen += chunk
        return self.seen.decode(errors="replace")

    def history(self):
        with open(os.path.join(self.home.name, ".halvik_history"), errors="replace") as f:
            return f.read()

    def close(self):
        os.close(self.fd)
        if self.pid:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        self.home.cleanup()


class CliShell(unittest.TestCase):
    def setUp(self):
        self.sims, self.terms = [], []

    def tearDown(self):
        for term in self.terms:
            term.close()
        for sim in self.sims:
            sim.stop()

    def start(self, *sim_options, args=(), log=False):
        sim = Sim(*sim_options, log=log)
        self.sims.append(sim)
        term = Terminal(sim.port, *args)
        self.terms.append(term)
        return sim, term, f"halvik 127.0.0.1:{sim.port}"

    def test_a_connection_closed_while_idle_is_made_again_before_the_next_command(self):
        sim, term, prompt = self.start("--close-after", "2")
        term.read_prompt(f"{prompt}> ")
        term.send("status")
        self.assertIn("script: STOP", term.read_prompt(f"{prompt}> "))
        term.send("devices --json")
        self.assertIn('"id":"A"', term.read_prompt(f"{prompt}> "))
        term.send("status")  # the server closed after two commands, with its second reply
        out = term.read_prompt(f"{prompt}> ")
        self.assertIn("halvik: the server closed the connection while idle (reconnected)\r\nscript: STOP", out)
        self.assertNotIn("code", out)
        term.send("bogus")
        self.assertIn("unknown command 'bogus'", term.read_prompt(f"{prompt}> "))
        term.send("server-exit --yes")
        self.assertIn("server-exit: ok", term.read_prompt(f"{prompt} (disconnected)> "))
        term.send("quit")
        self.assertEqual(term.exit_code(), 0)
        self.assertIn("\nbogus\n", term.history())

    def test_exit_quit_and_ctrl_d_leave_the_shell_not_the_server(self):
        for leave in ("exit\r", "quit\r", "\x04"):
            sim, term, prompt = self.start()
            term.read_prompt(f"{prompt}> ")
            term.type(leave)
            self.assertEqual(term.exit_code(), 0, repr(leave))
            self.assertTrue(sim.alive(), repr(leave))

    def test_server_exit_asks_first(self):
        sim, term, prompt = self.start()
        term.read_prompt(f"{prompt}> ")
        term.send("server-exit")
        term.read_until(f"Ask the server at 127.0.0.1:{sim.port} to exit? [y/N] ")
        term.send("n")
        self.assertIn("server-exit: not sent", term.read_prompt(f"{prompt}> "))
        self.assertTrue(sim.alive())
        term.send("server-exit")
        term.read_until("[y/N] ")
        term.send("y")
        self.assertIn("server-exit: ok", term.read_prompt(f"{prompt} (disconnected)> "))
        self.assertEqual(sim.proc.wait(timeout=scaled(30)), 0)
        # One-shot on a terminal asks too.
        sim, term, prompt = self.start(args=("server-exit",))
        term.read_until("[y/N] ")
        term.send("no")
        self.assertEqual(term.exit_code(), 0)
        self.assertTrue(sim.alive())

    def test_ctrl_c_clears_the_line_and_cancels_the_running_command(self):
        sim, term, prompt = self.start("--delay-ms", "300", log=True)
        term.read_prompt(f"{prompt}> ")
        term.type("devi")
        term.read_until("devi")
        term.type("\x03")
        term.read_prompt(f"^C\r\n{prompt}> ")
        term.send("status")  # nothing left of "devi" on the line
        self.assertIn("script: STOP", term.read_prompt(f"{prompt}> "))
        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "w.csv")
            term.send(f"waveform A 1 --csv {path}")
            sim.wait_for_log("<- DEV A GET WAVEBLOCK 1 1")
            term.type("\x03")
            self.assertIn("halvik: waveform: cancelled; connection closed",
                          term.read_prompt(f"{prompt} (reconnected)> "))
            self.assertFalse(os.path.exists(path))
        term.send("latency")
        self.assertIn(" round trips: last ", term.read_until("(Ctrl-C stops)"))
        term.type("\x03")
        # Ctrl-C during a round trip closes the connection, between two it does not.
        self.assertRegex(term.read_prompt("> "),
                         rf"\d+ GET STATUS round trips: min .*\r\n{prompt}( \(reconnected\))?> $")
        term.send("exit")
        self.assertEqual(term.exit_code(), 0)

    def test_ctrl_c_stops_an_exchange_at_once_and_the_next_command_connects_again(self):
        # The second command of each connection gets no reply, and the
        # time-out is far away: only Ctrl-C ends the wait.
        sim, term, prompt = self.start("--drop-reply", "2", log=True, args=("--timeout", "600"))
        term.read_prompt(f"{prompt}> ")
        term.send("status")
        term.read_prompt(f"{prompt}> ")
        term.send("status")
        sim.wait_for_log("#2 -> (reply dropped)")
        start = time.monotonic()
        term.type("\x03")
        out = term.read_until("cancelled; connection closed")
        check_cancel_delay(self, time.monotonic() - start, "the shell")
        self.assertIn("halvik: status: cancelled; connection closed", out)
        term.read_prompt(f"{prompt} (reconnected)> ")
        term.send("status")
        self.assertIn("script: STOP", term.read_prompt(f"{prompt}> "))
        term.send("exit")
        self.assertEqual(term.exit_code(), 0)

    def test_completion_and_help(self):
        _, term, prompt = self.start(args=("shell",))
        term.read_prompt(f"{prompt}> ")
        term.type("stat\t")
        term.read_until("status ")
        term.type("\r")
        self.assertIn("script: STOP", term.read_prompt(f"{prompt}> "))
        term.type("help wave\t")
        term.read_until("waveform ")
        term.type("\r")
        self.assertIn("--plot FILE.svg|.png|.pdf", term.read_prompt(f"{prompt}> "))
        term.send("events A --count x")
        error = term.read_prompt(f"{prompt}> ")
        self.assertIn("halvik: --count needs a whole number, not 'x'", error)
        self.assertNotIn("--help", error)

    def test_no_command_on_a_terminal_opens_the_shell(self):
        _, term, prompt = self.start(args=())
        term.read_prompt(f"{prompt}> ")
        term.send("status")
        self.assertIn("script: STOP", term.read_prompt(f"{prompt}> "))

    def test_commands_from_a_pipe(self):
        sim = Sim()
        self.sims.append(sim)
        result = halvik(sim.port, "shell", input="status\nraw GET LOG errors\nstatus --help\nexit\nstatus\n",
                        env=dict(os.environ, HOME="/nonexistent"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.count("script: STOP"), 1)
        self.assertIn("LOG1=errors:0 lines", result.stdout)
        self.assertIn("Usage: status", result.stdout)


    def test_connect_moves_the_shell_to_another_server(self):
        sim, term, prompt = self.start()
        other = Sim("--data", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging",
                                           "session_data.json"))
        self.sims.append(other)
        term.read_prompt(f"{prompt}> ")
        term.send(f"connect 127.0.0.1:{other.port}")
        self.assertIn(f"connected to 127.0.0.1:{other.port}", term.read_until(f"halvik 127.0.0.1:{other.port}> "))
        term.send("devices")
        self.assertIn(" Q ", term.read_until(f"halvik 127.0.0.1:{other.port}> "))
        term.send("connect nowhere.invalid")
        self.assertIn("cannot resolve 'nowhere.invalid'", term.read_until(f"halvik nowhere.invalid:{other.port} (disconnected)> "))
        term.send(f"connect durvex://127.0.0.1:{sim.port}")
        term.read_prompt(f"{prompt}> ")
        term.send("quit")
        self.assertEqual(term.exit_code(), 0)

    def test_tab_completes_options_and_device_identifiers(self):
        other = Sim("--data", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging",
                                           "session_data.json"))
        self.sims.append(other)
        term = Terminal(other.port)
        self.terms.append(term)
        prompt = f"halvik 127.0.0.1:{other.port}> "
        term.read_until(prompt)
        term.type("waveform \t\t")  # that server's devices
        term.read_until("Q  Z")
        term.read_until(prompt + "waveform ")
        term.type("Q 5 --sca\t")
        term.read_until("--scaled ")
        term.type("--js\t")
        term.read_until("--json ")
        term.type("\r")
        self.assertIn('"scaled":[', term.read_until(prompt))

    def test_piped_commands_exit_with_the_last_failure(self):
        sim = Sim()
        self.sims.append(sim)
        cases = [("status\nraw HELLO\nstatus\n", 1), ("bogus\nstatus\n", 2), ("status\nevents Q\nreset\n", 1),
                 ("status\nreset\n", 0)]
        for text, code in cases:
            result = halvik(sim.port, "shell", input=text, env=dict(os.environ, HOME="/nonexistent"))
            self.assertEqual(result.returncode, code, text)
            self.assertIn("script: STOP", result.stdout, text)
            # Each failing line is named by its number.
            failed = [line for line in result.stderr.splitlines() if " failed: " in line]
            self.assertEqual(failed, [f"halvik: line {n} failed: {line}" for n, line in enumerate(text.splitlines(), 1)
                                      if line in ("raw HELLO", "bogus", "events Q")], text)

def without_origin(text):
    """A --json waveform's output without the server and time it names."""
    out = json.loads(text)
    for key in ("server", "fetched"):
        out.pop(key, None)
    return out


class CliSnapshot(unittest.TestCase):
    def test_a_served_snapshot_answers_the_same_and_snapshots_to_the_same_bytes(self):
        first = Sim()
        second = None
        try:
            for args in (["script", "run"], ["open", "run 7.dat"], ["do", "MEASURE"]):
                self.assertEqual(halvik(first.port, *args).returncode, 0, args)
            with tempfile.TemporaryDirectory() as out:
                one, two = os.path.join(out, "one.json"), os.path.join(out, "two.json")
                result = halvik(first.port, "snapshot", one)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, f"snapshot {one}: 4 devices, 10 events, 5 waveforms "
                                                "(16108 samples), 3 logs\n")
                with open(one) as f:
                    data = json.load(f)
                self.assertEqual(data["status"], {"script": "RUN", "do": "RUN", "file": "run 7.dat"})
                second = Sim("--data", one)
                self.assertEqual(halvik(second.port, "snapshot", two).returncode, 0)
                with open(one, "rb") as a, open(two, "rb") as b:
                    self.assertEqual(a.read(), b.read())
            queries = [["status"], ["devices"], ["logs", "--contents"]]
            queries += [["events", d] for d in "ABT7"]
            queries += [["waveform", d, n] for d, n in (("A", "1"), ("A", "2"), ("B", "1"), ("B", "3"), ("T", "1"))]
            for args in queries:
                answers = [halvik(sim.port, "--json", *args) for sim in (first, second)]
                self.assertEqual(answers[0].returncode, 0, args)
                self.assertEqual(*[without_origin(a.stdout) for a in answers], args)
        finally:
            first.stop()
            if second:
                second.stop()


TRACE_LINE = re.compile(r"(\d+\.\d{6}) (\S+) (\d+)(?: (.*))?")
SHOWN = re.compile(r"<STX>|<ETX>|\\[rnt\\]|\\x[0-9A-F]{2}|.", re.S)
ESCAPES = {"<STX>": "\x02", "<ETX>": "\x03", "\\r": "\r", "\\n": "\n", "\\t": "\t", "\\\\": "\\"}


def unshown(text):
    """The bytes a trace line shows, as they went over the wire."""
    return "".join(ESCAPES.get(t, chr(int(t[2:], 16)) if t.startswith("\\x") else t) for t in SHOWN.findall(text))


def trace_entries(text, test):
    """(seconds, direction, length, shown) of each trace line; halvik's own
    messages may come between them."""
    entries = []
    for line in text.splitlines():
        if line.startswith("halvik: "):
            continue
        match = TRACE_LINE.fullmatch(line)
        test.assertIsNotNone(match, line)
        entries.append((float(match[1]), match[2], int(match[3]), match[4] or ""))
    return entries


PYTHON_PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python")
DIRECTIONS = {">>": 1, "<<": 2, "connect": 3, "disconnect": 4, "time-out": 5, "partial": 6}


def python_trace_format():
    """The Python package's trace lines (halvik._trace); importing it loads
    no library. None where the package cannot be imported."""
    sys.path.insert(0, PYTHON_PACKAGE)
    try:
        from halvik import _trace
        return _trace
    except ImportError:
        return None
    finally:
        sys.path.remove(PYTHON_PACKAGE)


class CliTrace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Sim()
        cls.addClassCleanup(cls.sim.stop)

    def test_the_lines_are_those_of_the_python_packages_logger(self):
        trace = python_trace_format()
        if trace is None:
            self.skipTest("the Python package cannot be imported here")
        silent = Sim("--drop-reply", "2")
        try:
            runs = {option: halvik(self.sim.port, option, "waveform", "B", "3").stderr +
                    halvik(silent.port, option, "-r", "2", "status", timeout=0.3).stderr
                    for option in ("--trace-full", "--trace")}
        finally:
            silent.stop()
        whole, cut = (trace_entries(runs[option], self) for option in ("--trace-full", "--trace"))
        self.assertEqual(len(whole), len(cut))
        self.assertTrue({"<<", "partial", "time-out", "disconnect"} <= {entry[1] for entry in cut}, cut)
        for (seconds, word, length, shown), (_, _, _, shown_cut) in zip(whole, cut):
            raw = unshown(shown).encode("latin-1")
            self.assertEqual(length, len(raw))
            direction = DIRECTIONS[word]
            # The Python logger's own line for the same event and bytes.
            fields = (seconds, trace.word(direction), length, trace.shown(direction, raw))
            python_line = (trace._FORMAT if raw else trace._FORMAT_EMPTY) % fields
            self.assertEqual(python_line, " ".join([f"{seconds:.6f}", word, str(length)] + ([shown_cut] if raw else [])))

    def test_the_trace_goes_to_stderr_or_to_a_file_given_with_equals(self):
        plain = halvik(self.sim.port, "status").stdout
        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "trace.txt")
            # "--trace status" traces status: only "=" gives a file.
            for args, to_file in ((["--trace", "status"], False), ([f"--trace={path}", "status"], True)):
                result = halvik(self.sim.port, *args)
                self.assertEqual((result.returncode, result.stdout), (0, plain), args)
                text = result.stderr
                if to_file:
                    self.assertEqual(text, "")
                    with open(path) as f:
                        text = f.read()
                entries = trace_entries(text, self)
                self.assertEqual([e[1] for e in entries], ["connect", ">>", "<<", "disconnect"], args)
                self.assertEqual(entries[0][0], 0.0)
                self.assertEqual([e[0] for e in entries], sorted(e[0] for e in entries))
                self.assertEqual(entries[0][3], f"connected to 127.0.0.1:{self.sim.port}")
                self.assertEqual(entries[1][2:], (12, "<STX>GET STATUS<ETX>"))
                received = unshown(entries[2][3])
                self.assertEqual(received, "\x02OK GET STATUS SCRIPT=STOP DO=IDLE\r\nSOURCE=startup.dsc\r\nFILE=\x03")
                self.assertEqual(entries[2][2], len(received))
            result = halvik(self.sim.port, "--trace=/nonexistent/trace.txt", "status")
            self.assertEqual((result.returncode, result.stderr),
                             (4, "halvik: --trace: cannot write /nonexistent/trace.txt: No such file or directory\n"))

    def test_long_frames_are_cut_to_head_and_tail_unless_traced_whole(self):
        samples = json.loads(self.run_json("waveform", "B", "3"))["samples"]
        for option in ("--trace", "--trace-full"):
            result = halvik(self.sim.port, option, "waveform", "B", "3")
            self.assertEqual(result.returncode, 0, result.stderr)
            (block,) = [e for e in trace_entries(result.stderr, self) if e[3].startswith("<STX>OK DEV B WAVEBLOCK=")]
            length, shown = block[2:]
            if option == "--trace":
                head, left, tail = re.fullmatch(r"(.*) \[(\d+) bytes cut\] (.*)", shown).groups()
                self.assertEqual((len(unshown(head)), int(left), len(unshown(tail))), (160, length - 224, 64))
                self.assertTrue(tail.endswith("<ETX>"), tail)
            else:
                frame = unshown(shown)
                self.assertEqual(len(frame), length)
                digits = " ".join(line[1:] for line in frame[1:-1].split("\r\n") if line.startswith(">")).split()
                self.assertEqual([int(d, 16) - (256 if int(d, 16) > 127 else 0) for d in digits], samples)

    def run_json(self, *args):
        result = halvik(self.sim.port, "--json", *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_a_failed_exchange_shows_the_wait_what_had_come_and_the_close(self):
        sim = Sim("--drop-reply", "1")
        try:
            result = halvik(sim.port, "--trace", "status", timeout=0.3)
        finally:
            sim.stop()
        self.assertEqual(result.returncode, 3)
        entries = trace_entries(result.stderr, self)
        self.assertEqual([e[1:] for e in entries[1:]],
                         [(">>", 12, "<STX>GET STATUS<ETX>"), ("partial", 0, ""),
                          ("time-out", 27, "no reply byte within 300 ms"),
                          ("disconnect", 46, "no reply byte within 300 ms; connection closed")])

    def test_the_shell_turns_the_trace_on_and_off(self):
        env = dict(os.environ, HOME="/nonexistent")
        lines = "status\ntrace on\nstatus\ntrace\ntrace off\nstatus\ntrace sideways\n"
        result = halvik(self.sim.port, "shell", input=lines, env=env)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout.count("trace on, to standard error\n"), 2)
        self.assertIn("\ntrace off\n", result.stdout)
        self.assertEqual(result.stderr.splitlines()[-2:],
                         ["halvik: trace takes on or off", "halvik: line 7 failed: trace sideways"])
        self.assertEqual([e[1] for e in trace_entries(result.stderr, self)], [">>", "<<"])
        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "trace.txt")
            result = halvik(self.sim.port, f"--trace={path}", "shell", input="status\ntrace off\nstatus\ntrace on\n",
                            env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(f"trace on, to {path}\n", result.stdout)
            with open(path) as f:
                self.assertEqual([e[1] for e in trace_entries(f.read(), self)],
                                 ["connect", ">>", "<<", "disconnect"])


@unittest.skipUnless(ipv6_loopback(), "this machine has no IPv6 loopback")
class CliAddresses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Sim("--host", "::1")
        cls.addClassCleanup(cls.sim.stop)

    def test_the_simulator_listens_on_ipv6(self):
        with socket.create_connection(("::1", self.sim.port), timeout=30) as s:
            s.sendall(b"\x02GET STATUS\x03")
            reply = b""
            while not reply.endswith(b"\x03"):
                reply += s.recv(4096)
        self.assertTrue(reply.startswith(b"\x02OK GET STATUS"), reply)

    def test_ipv6_and_url_forms_reach_the_server(self):
        port = str(self.sim.port)
        forms = [["--host", f"[::1]:{port}"], ["--host", "::1", "--port", port], ["-u", f"durvex://[::1]:{port}"]]
        first = subprocess.run([HALVIK, *forms[0], "--json", "status"], capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, timeout=60)
        if "connects over IPv4 only" in first.stderr:
            self.skipTest("the halvik library in use connects over IPv4 only; these run once sessions "
                          "resolve with getaddrinfo and connect over IPv6")
        for args in forms:
            result = subprocess.run([HALVIK, *args, "--json", "status"], capture_output=True, text=True,
                                    stdin=subprocess.DEVNULL, timeout=60)
            self.assertEqual(result.returncode, 0, (args, result.stderr))
            self.assertEqual(json.loads(result.stdout)["script"], "STOP")

    def test_a_url_names_an_ipv4_server_too(self):
        sim = Sim()
        try:
            result = subprocess.run([HALVIK, "-u", f"durvex://127.0.0.1:{sim.port}/", "status"], capture_output=True,
                                    text=True, stdin=subprocess.DEVNULL, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("script: STOP", result.stdout)
        finally:
            sim.stop()


COMPLETION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "halvik-cli", "completion")


class CliConventions(unittest.TestCase):
    def help_text(self, *args):
        return subprocess.run([HALVIK, *args], capture_output=True, text=True, timeout=60).stdout

    def test_the_completion_scripts_know_every_command_and_option_the_help_lists(self):
        top = self.help_text("--help")
        commands = re.findall(r"^  ([a-z][a-z-]+) ", top.split("Subcommands:")[1], re.M)
        self.assertIn("waveform", commands)
        wanted = {command: set(re.findall(r"--[a-z][a-z-]+", self.help_text("help", command))) for command in commands}
        wanted[""] = set(re.findall(r"--[a-z][a-z-]+", top.split("Subcommands:")[0]))
        for script in ("halvik.bash", "_halvik"):
            with open(os.path.join(COMPLETION, script)) as f:
                text = f.read()
            for command, options in wanted.items():
                self.assertIn(command, text, script)
                for option in options:
                    self.assertIn(option, text, f"{script}: {command} {option}")

    def test_bash_completes_commands_options_and_steps(self):
        cases = [(["halvik", "wave"], "waveform"), (["halvik", "--port", "7000", "sta"], "status"),
                 (["halvik", "waveform", "A", "1", "--pl"], "--plot"), (["halvik", "script", "pa"], "pause"),
                 (["halvik", "--dead"], "--deadline"), (["halvik", "status", ""], "")]
        script = os.path.join(COMPLETION, "halvik.bash")
        for words, offered in cases:
            program = (f"source {script}; COMP_WORDS=({' '.join(repr(w) for w in words)}); "
                       f"COMP_CWORD={len(words) - 1}; _halvik; echo \"${{COMPREPLY[*]}}\"")
            result = subprocess.run(["bash", "-c", program], capture_output=True, text=True, timeout=60)
            self.assertEqual(result.stdout, offered + "\n", (words, result.stderr))


def built_with_a_sanitizer():
    """Whether durvex-sim links AddressSanitizer's or ThreadSanitizer's
    runtime (or is not there)."""
    if not os.path.exists(SIM):
        return True
    with open(SIM, "rb") as f:
        program = f.read()
    return b"libasan" in program or b"libtsan" in program


class CliSimulator(unittest.TestCase):
    def start_with(self, data, *options, limit=None):
        with tempfile.TemporaryDirectory() as out:
            def limited():
                if limit:
                    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            return subprocess.run([SIM, "--port", "0", "--quiet", "--data", data_file(out, data), *options],
                                  capture_output=True, text=True, timeout=120, preexec_fn=limited)

    def test_impossible_dates_are_refused_with_their_place(self):
        cases = [([2024, 13, 1, 0, 0, 0], "time[1]: month 13 is not between 1 and 12"),
                 ([2024, 5, 17, 25, 0, 0], "time[3]: hour 25 is not between 0 and 23"),
                 ([2023, 2, 29, 0, 0, 0], "time[2]: day 29 is not between 1 and 28 (month 2 of 2023)"),
                 ([2024, 4, 31, 0, 0, 0], "time[2]: day 31 is not between 1 and 30"),
                 ([2024, 1, 1, 0, 60, 0], "time[4]: minute 60 is not between 0 and 59"),
                 ([0, 1, 1, 0, 0, 0], "time[0]: year 0 is not between 1 and 9999")]
        for time_, text in cases:
            data = {"devices": [{"id": "A", "events": [{"number": 1}, {"number": 2, "time": time_}]}]}
            result = self.start_with(data)
            self.assertEqual(result.returncode, 3, time_)
            self.assertIn(f"devices[0].events[1].{text}", result.stderr)
        self.assertIn("devices[0].events[0].fraction: needs 'time'",
                      self.start_with({"devices": [{"id": "A", "events": [{"number": 1, "fraction": 0.5}]}]}).stderr)

    def test_a_file_over_the_sample_budget_is_refused_at_once(self):
        big = {"kind": "noise", "count": 10_000_000}
        data = {"devices": [{"id": "A", "waveforms": [{"number": 1, "samples": [0] * 10}]},
                            {"id": "B", "waveforms": [{"number": n, "signal": big} for n in range(60)]}]}
        result = self.start_with(data)
        self.assertEqual(result.returncode, 3)
        self.assertIn("devices[1].waveforms[6]: its 10000000 samples bring the file to 70000010, over the budget of "
                      "64000000 samples (--sample-budget)", result.stderr)
        result = self.start_with({"devices": [{"id": "A", "waveforms": [{"number": 1, "samples": [0] * 10}]}]},
                                 "--sample-budget", "9")
        self.assertIn("devices[0].waveforms[0]: its 10 samples bring the file to 10, over the budget of 9",
                      result.stderr)

    @unittest.skipIf(built_with_a_sanitizer(), "a memory limit and a sanitizer's shadow memory do not mix")
    def test_running_out_of_memory_names_the_waveform(self):
        data = {"devices": [{"id": "A", "waveforms": [{"number": 7, "bits": 32, "signal": {"count": 10_000_000}}]}]}
        result = self.start_with(data, limit=30 * 1024 * 1024)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("devices[0].waveforms[0]: out of memory for its samples (--sample-budget lowers what a file "
                      "may hold)", result.stderr)
        self.assertNotIn("std::bad_alloc", result.stderr)

    def test_log_names_with_colons_survive_a_snapshot(self):
        with tempfile.TemporaryDirectory() as out:
            data = {"logs": [{"name": "bench:rack 2", "lines": ["first", "second"]}, {"name": "plain"}]}
            sim = Sim("--data", data_file(out, data))
            try:
                path = os.path.join(out, "snap.json")
                self.assertEqual(halvik(sim.port, "snapshot", path).returncode, 0)
                with open(path) as f:
                    self.assertEqual(json.load(f)["logs"], data["logs"])
                logs = json.loads(halvik(sim.port, "--json", "logs", "bench:rack 2", "--contents").stdout)["logs"]
                self.assertEqual(logs[0]["contents"], ["first", "second"])
            finally:
                sim.stop()


if __name__ == "__main__":
    unittest.main()
