"""The halvik command line end to end against durvex-sim.

HALVIK_CLI and DURVEX_SIM name the two programs, and PYTHONPATH holds
tests/support (CTest sets them).
"""
import csv
import io
import json
import os
import pty
import select
import signal
import socket
import subprocess
import tempfile
import termios
import unittest

from deadlines import read_until, scaled, wait_until

HALVIK = os.environ.get("HALVIK_CLI", "halvik")
SIM = os.environ.get("DURVEX_SIM", "durvex-sim")
SOCKET_ERROR = "A socket error occured. Connection may be closed"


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
        once it has taken the first command."""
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
        self.refused(["script", "end"], 1, "halvik: script end: server warning: No script is running (code 9: ")
        self.refused(["script", "pause"], 1, "server error: No script is running (code 8: ")
        result = self.refused(["--json", "script", "resume"], 1, "The script is not paused")
        error = json.loads(result.stdout)["error"]
        self.assertEqual(error["code"], 8)
        self.assertEqual(error["server"], "The script is not paused")
        self.assertEqual(error["cause"], "server error: The script is not paused")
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
        result = halvik(self.sim.port, "shell", input="events B --count 2\nevents B --from current\n",
                        env=dict(os.environ, HOME="/nonexistent"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([line.split()[1] for line in result.stdout.splitlines() if line.startswith("event ")],
                         ["2001", "2002", "2002", "2003"])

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
                wave = self.json_of("waveform", "A", "1", "--csv", csv_path, "--plot", plot_path)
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
                sim.wait_for_log("#1 <- DEV A GET WAVEINFO 1")  # the first of five 200 ms exchanges
                proc.send_signal(signal.SIGINT)
                _, err = proc.communicate(timeout=scaled(30))
                self.assertEqual(proc.returncode, 130, err)
                self.assertEqual(err, "halvik: waveform: cancelled\n")
                self.assertFalse(os.path.exists(path))
        finally:
            sim.stop()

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

    def test_a_refused_connection_names_its_cause(self):
        port = self.closed.port
        self.assertEqual(halvik(port, "status").stderr,
                         f"halvik: cannot connect to 127.0.0.1:{port}: connection refused (code 3: {SOCKET_ERROR})\n")
        error = json.loads(halvik(port, "--json", "status").stdout)["error"]
        self.assertEqual((error["code"], error["cause"]), (3, f"connection refused by 127.0.0.1:{port}"))
        self.assertEqual(error["os_error"], 111)  # ECONNREFUSED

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
        self.assertRegex(result.stdout, r"^halvik \d+\.\d+\.\d+ \(library release 1\.4, interface 1\.3\)\n$")
        result = subprocess.run([HALVIK, "help", "waveform"], capture_output=True, text=True, timeout=scaled(60))
        self.assertEqual(result.returncode, 0)
        self.assertIn("--plot FILE.svg|.png|.pdf", result.stdout)

    def test_server_faults_name_their_cause(self):
        cases = [
            (["--drop-reply", "1"], ["--timeout", "0.3", "status"], 3,
             "halvik: status: no reply byte within 300 ms (code 1: Communications Timed Out)"),
            (["--oversize-reply", "1"], ["status"], 3, "too large"),
            (["--close-after", "1"], ["latency", "--count", "2"], 3,
             f"latency: server closed the connection (code 3: {SOCKET_ERROR})"),
            (["--split", "5", "--delay-ms", "20"], ["status"], 0, ""),
        ]
        for options, args, code, text in cases:
            sim = Sim(*options)
            try:
                self.expect(halvik(sim.port, *args), code, text)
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

    def start(self, *sim_options, args=()):
        sim = Sim(*sim_options)
        self.sims.append(sim)
        term = Terminal(sim.port, *args)
        self.terms.append(term)
        return sim, term, f"halvik 127.0.0.1:{sim.port}"

    def test_prompt_tells_of_reconnects_and_a_lost_server(self):
        sim, term, prompt = self.start("--close-after", "2")
        term.read_prompt(f"{prompt}> ")
        term.send("status")
        self.assertIn("script: STOP", term.read_prompt(f"{prompt}> "))
        term.send("devices --json")
        self.assertIn('"id": "A"', term.read_prompt(f"{prompt}> "))
        term.send("status")  # the server closed after two commands
        self.assertIn("server closed the connection", term.read_prompt(f"{prompt} (reconnected)> "))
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
        sim, term, prompt = self.start("--delay-ms", "300")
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
            term.read_until("0/4 blocks")  # running: a Ctrl-C before it would clear the line
            term.type("\x03")
            self.assertIn("halvik: waveform: cancelled", term.read_prompt(f"{prompt}> "))
            self.assertFalse(os.path.exists(path))
        term.send("latency")
        self.assertIn(" round trips: last ", term.read_until("(Ctrl-C stops)"))
        term.type("\x03")
        self.assertRegex(term.read_prompt(f"{prompt}> "), r"\d+ GET STATUS round trips: min ")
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
                self.assertEqual(answers[0].stdout, answers[1].stdout, args)
        finally:
            first.stop()
            if second:
                second.stop()


if __name__ == "__main__":
    unittest.main()
