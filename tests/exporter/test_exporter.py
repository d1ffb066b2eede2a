"""halvik-exporter against durvex-sim: what a probe reads, the formats it
answers in, the targets it refuses, the connection it keeps per server,
the deadline that bounds a probe, odd replies, and the clean stop."""
import asyncio
import select
import subprocess
import sys
import time
import unittest
import urllib.parse

from deadlines import scaled
from exporter_process import Exporter, names, samples, value
from fake_server import FakeServer
from prometheus_server import PROMTOOL, tool_environment
from servers import Relays, address, silent_server
from simulator import Simulator, closed_port, data_file

# A server whose script runs, whose DO failed, with a file open.
RUNNING = {
    "script": "night-run.dsc", "status": {"script": "RUN", "do": "ERROR", "file": "run-12.dat"},
    "devices": [{"id": "Q", "name": "quench-detector", "description": "QD rack 2",
                 "events": [{"number": 41, "type": 1, "text": "TRIP"}, {"number": 42, "type": 1, "text": "TRIP"}]},
                {"id": "R", "name": "rogowski", "description": "no recordings"}],
}


def start(test, options=(), data=None, log=False):
    if data is not None:
        written = data_file(data)
        options = [*options, "--data", written.__enter__()]
        test.addCleanup(written.__exit__, None, None, None)
    sim = Simulator(options, log=log)
    test.addCleanup(sim.stop)
    return sim


def exporter(test, targets, **arguments):
    process = Exporter(targets, **arguments)
    test.addCleanup(process.stop)
    return process


def sim_address(sim):
    return f"{sim.host}:{sim.port}"


def promtool_check(test, body):
    run = subprocess.run([PROMTOOL, "check", "metrics"], input=body, capture_output=True,
                         env=tool_environment(), timeout=scaled(30))
    test.assertEqual(run.returncode, 0, run.stdout + run.stderr)


class ProbeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.default = Simulator()
        cls.addClassCleanup(cls.default.stop)
        written = data_file(RUNNING)
        cls.running = Simulator(["--data", written.__enter__()])
        cls.addClassCleanup(written.__exit__, None, None, None)
        cls.addClassCleanup(cls.running.stop)
        cls.exporter = Exporter([sim_address(cls.default), sim_address(cls.running)],
                                modules={"quick": {"read": "status", "timeout": 2.5}})
        cls.addClassCleanup(cls.exporter.stop)

    def test_each_module_reads_what_the_server_serves(self):
        cases = [
            (self.default, "STOP", "IDLE", ("startup.dsc", ""), {"A": "digitizer-1", "B": "digitizer-2",
                                                                 "T": "thermal-monitor", "7": "aux-io"},
             {"A": 1005, "B": 2003, "T": 3002, "7": 0}),
            (self.running, "RUN", "ERROR", ("night-run.dsc", "run-12.dat"), {"Q": "quench-detector", "R": "rogowski"},
             {"Q": 42, "R": 0}),
        ]
        for sim, script, do, (source, file), devices, events in cases:
            for module in ("status", "devices", "events"):
                with self.subTest(server=script, module=module):
                    found = self.exporter.metrics(sim_address(sim), module)
                    self.assertEqual(value(found, "durvex_up"), 1)
                    for state in ("UNKNOWN", "STOP", "RUN", "PAUSE", "IDLE", "ERROR"):
                        self.assertEqual(value(found, "durvex_script_state", state=state), int(state == script))
                        self.assertEqual(value(found, "durvex_do_state", state=state), int(state == do))
                    self.assertEqual(value(found, "durvex_script_info", source=source, file=file), 1)
                    self.assertGreater(value(found, "durvex_round_trip_seconds"), 0)
                    self.assertGreaterEqual(value(found, "durvex_probe_duration_seconds"),
                                            value(found, "durvex_round_trip_seconds"))
                    listed = {dict(labels)["device"]: dict(labels)["name"] for name, labels in found
                              if name == "durvex_device_info"}
                    last = {dict(labels)["device"]: v for (name, labels), v in found.items()
                            if name == "durvex_device_last_event"}
                    self.assertEqual(listed, devices if module != "status" else {})
                    self.assertEqual(value(found, "durvex_devices"), len(devices) if module != "status" else None)
                    self.assertEqual(last, events if module == "events" else {})

    def test_the_configured_default_module_and_a_module_of_the_file(self):
        found = self.exporter.metrics(sim_address(self.default))  # no module: status
        self.assertNotIn("durvex_devices", names(found))
        found = self.exporter.metrics(sim_address(self.default), "quick")
        self.assertEqual(value(found, "durvex_up"), 1)

    def test_a_failed_probe_says_why_in_one_of_a_few_words(self):
        with closed_port() as port, silent_server() as silent:
            cases = [(f"127.0.0.1:{port}", "refused"), (address(silent), "timeout")]
            probing = Exporter([target for target, _ in cases])
            self.addCleanup(probing.stop)
            for target, reason in cases:
                with self.subTest(reason=reason):
                    found = probing.metrics(target, scrape_timeout=1.5)
                    self.assertEqual(value(found, "durvex_up"), 0)
                    self.assertEqual(value(found, "durvex_probe_failure_info", reason=reason), 1)
                    self.assertEqual(names(found), {"durvex_up", "durvex_probe_duration_seconds",
                                                    "durvex_probe_failure_info"})
            own = samples(probing.get("/metrics")[2])
            for _, reason in cases:
                self.assertEqual(value(own, "halvik_exporter_probe_failures_total", module="status", reason=reason), 1)

    def test_promtool_passes_every_page_in_both_formats(self):
        with closed_port() as port:
            pages = [f"/probe?target={sim_address(self.default)}&module=events",
                     f"/probe?target={sim_address(self.running)}&module=devices", "/metrics"]
            failing = Exporter([f"127.0.0.1:{port}"])
            self.addCleanup(failing.stop)
            checked = [(self.exporter, page) for page in pages] + [(failing, f"/probe?target=127.0.0.1:{port}")]
            for process, page in checked:
                with self.subTest(page=page):
                    status, headers, body = process.get(page)
                    self.assertEqual((status, headers["Content-Type"]),
                                     (200, "text/plain; version=0.0.4; charset=utf-8"))
                    promtool_check(self, body)
                    status, headers, body = process.get(page, {"Accept": "application/openmetrics-text"})
                    self.assertEqual(status, 200)
                    self.assertTrue(headers["Content-Type"].startswith("application/openmetrics-text"))
                    self.assertTrue(body.endswith(b"# EOF\n"))

    def test_the_exporters_own_metrics_count_probes(self):
        before = samples(self.exporter.get("/metrics")[2])
        for _ in range(3):
            self.exporter.metrics(sim_address(self.default), "devices")
        found = samples(self.exporter.get("/metrics")[2])
        counted = (value(found, "halvik_exporter_probes_total", module="devices") -
                   (value(before, "halvik_exporter_probes_total", module="devices") or 0))
        self.assertEqual(counted, 3)
        self.assertEqual(value(found, "halvik_exporter_connections"), 2)
        self.assertIn("process_cpu_seconds_total", names(found))
        self.assertIn("halvik_exporter_probe_duration_seconds_bucket", names(found))


class TargetLimitTest(unittest.TestCase):
    def test_a_target_outside_the_configuration_is_refused_and_never_connected(self):
        sim = start(self)
        with silent_server() as outside:
            process = exporter(self, [sim_address(sim)])
            for target in (address(outside), f"durvex://{address(outside)}"):
                status, body = process.probe(target)
                self.assertEqual((status, body), (400, f"target {target!r} is not in the configuration's "
                                                       "targets\n".encode()))
            outside.setblocking(False)
            with self.assertRaises(BlockingIOError):  # no connection waits to be taken
                outside.accept()
            own = samples(process.get("/metrics")[2])
            self.assertEqual(value(own, "halvik_exporter_refused_probes_total"), 2)
            self.assertEqual(value(own, "halvik_exporter_connections"), 0)

    def test_spellings_of_a_configured_target_are_that_target(self):
        sim = start(self)
        process = exporter(self, [f"LOCALHOST:{sim.port}", f"127.0.0.1:{sim.port}"])
        # localhost may resolve to ::1 first, where nothing listens: its
        # next address is tried.
        cases = [(f"localhost:{sim.port}", 200), (f"durvex://127.0.0.1:{sim.port}/", 200),
                 (f"[::ffff:127.0.0.1]:{sim.port}", 400)]
        for target, expected in cases:
            with self.subTest(target=target):
                status, body = process.probe(target)
                self.assertEqual(status, expected, body)
                if status == 200:
                    self.assertEqual(value(samples(body), "durvex_up"), 1)

    def test_bad_requests_are_answered_400_and_other_pages_404_or_405(self):
        sim = start(self)
        process = exporter(self, [sim_address(sim)])
        target = urllib.parse.quote(sim_address(sim))
        cases = [
            ("/probe", {}, "target is missing"),
            (f"/probe?target={target}&target={target}", {}, "target is given 2 times"),
            ("/probe?target=127.0.0.1:99999", {}, "the port must be a number from 1 to 65535"),
            ("/probe?target=a%20b", {}, "is neither a host name nor an IP address"),
            (f"/probe?target={target}&module=waves", {}, "no module is named 'waves'"),
            (f"/probe?target={target}&color=red", {}, "unknown parameter 'color'"),
            (f"/probe?target={target}", {"X-Prometheus-Scrape-Timeout-Seconds": "soon"}, "is no time-out"),
            (f"/probe?target={target}", {"X-Prometheus-Scrape-Timeout-Seconds": "-1"}, "is no time-out"),
        ]
        for path, headers, message in cases:
            with self.subTest(path=path, headers=headers):
                status, _, body = process.get(path, headers)
                self.assertEqual(status, 400)
                self.assertIn(message, body.decode())
        self.assertEqual(process.get("/nothing")[0], 404)
        self.assertEqual(process.get("/metrics", method="POST")[0], 405)
        self.assertEqual(process.get("/", method="HEAD")[0:3:2], (200, b""))

    def test_allow_any_target_probes_a_target_not_configured_and_warns(self):
        sim = start(self)
        process = exporter(self, [], options=["--allow-any-target"])
        self.assertIn(b"WARNING halvik.exporter: --allow-any-target", process.log)
        self.assertEqual(value(process.metrics(sim_address(sim)), "durvex_up"), 1)
        help_text = subprocess.run([sys.executable, "-m", "halvik.exporter", "--help"], capture_output=True,
                                   text=True, timeout=scaled(30)).stdout
        self.assertIn("WARNING: --allow-any-target lets anyone", help_text)


class ConnectionTest(unittest.TestCase):
    def test_one_connection_is_kept_between_probes_and_used_by_one_probe_at_a_time(self):
        sim = start(self, ["--delay-ms", "50"], log=True)
        process = exporter(self, [sim_address(sim)])

        async def two_at_once():
            loop = asyncio.get_running_loop()
            return await asyncio.gather(*(loop.run_in_executor(None, process.metrics, sim_address(sim), "devices")
                                          for _ in range(2)))

        for found in asyncio.run(two_at_once()):
            self.assertEqual((value(found, "durvex_up"), value(found, "durvex_devices")), (1, 4))
        self.assertEqual(value(process.metrics(sim_address(sim)), "durvex_up"), 1)
        sim.wait_for_log("[1] #5 <- GET STATUS")
        commands = [line.split("<- ")[1] for line in sim.log.decode().splitlines() if "<- " in line]
        self.assertEqual(commands, ["GET STATUS", "GET DEVICES"] * 2 + ["GET STATUS"])
        self.assertNotIn(b"[2]", sim.log)

    def test_a_server_started_again_is_connected_again(self):
        sim = start(self)
        port = sim.port
        process = exporter(self, [sim_address(sim)])
        self.assertEqual(value(process.metrics(sim_address(sim)), "durvex_up"), 1)
        for step in ("restarted", "stopped", "started"):
            with self.subTest(step=step):
                if step != "started":
                    sim.stop()
                if step != "stopped":
                    sim = Simulator(port=port)
                    self.addCleanup(sim.stop)
                found = process.metrics(f"127.0.0.1:{port}", scrape_timeout=scaled(3))
                self.assertEqual(value(found, "durvex_up"), 0 if step == "stopped" else 1)
                if step == "stopped":
                    self.assertEqual(value(found, "durvex_probe_failure_info", reason="refused"), 1)
        process.wait_for_log(f"127.0.0.1:{port} is up")


class DeadlineTest(unittest.TestCase):
    def test_a_dripping_reply_is_cut_at_the_deadline_by_the_call_limit(self):
        # A status reply one byte every 2 ms: each byte comes well within
        # any wait's time-out, and the whole takes twice the scrape's.
        scrape_timeout = scaled(2)
        script = "s" * min(15000, int(scrape_timeout * 1000))
        sim = start(self, ["--split", "1"], data={"script": script, "devices": []})
        process = exporter(self, [sim_address(sim)])
        began = time.monotonic()
        found = process.metrics(sim_address(sim), scrape_timeout=scrape_timeout)
        took = time.monotonic() - began
        self.assertEqual(value(found, "durvex_up"), 0)
        self.assertEqual(value(found, "durvex_probe_failure_info", reason="timeout"), 1)
        self.assertLess(took, scrape_timeout)  # Prometheus has its answer in time
        self.assertGreaterEqual(value(found, "durvex_probe_duration_seconds"), scrape_timeout - 0.5 - 0.05)

    def test_256_targets_in_one_scrape_with_one_silent_server(self):
        sims = [start(self) for _ in range(4)]
        relays = Relays([(sim.host, sim.port) for sim in sims], 251)
        self.addCleanup(relays.close)
        with silent_server() as silent:
            quiet = address(silent)
            targets = [sim_address(sim) for sim in sims] + relays.addresses + [quiet]
            self.assertEqual(len(set(targets)), 256)
            # The silent server's probe takes its module's timeout, well
            # inside the scrape's 10 s however slow the machine.
            process = exporter(self, targets, modules={"status": {"timeout": min(scaled(1.5), 5)}})
            results = asyncio.run(scrape(process.port, targets, 10))
        self.assertEqual(results.pop(quiet), (200, 0, "timeout"))
        self.assertEqual(set(results.values()), {(200, 1, None)})
        own = samples(process.get("/metrics")[2])
        self.assertEqual(value(own, "halvik_exporter_connections"), 255)


async def get_probe(port, target, scrape_timeout):
    """One scrape's request, as Prometheus makes it: with the time-out in
    a header, given up at that time-out."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        writer.write((f"GET /probe?target={target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      f"X-Prometheus-Scrape-Timeout-Seconds: {scrape_timeout}\r\n\r\n").encode())
        answer = await asyncio.wait_for(reader.read(), scrape_timeout)
    finally:
        writer.close()
    head, _, body = answer.partition(b"\r\n\r\n")
    found = samples(body)
    reasons = [dict(labels)["reason"] for name, labels in found if name == "durvex_probe_failure_info"]
    return int(head.split()[1]), value(found, "durvex_up"), reasons[0] if reasons else None


async def scrape(port, targets, scrape_timeout):
    """Every target probed at once; each target's status, up and reason."""
    answers = await asyncio.gather(*(get_probe(port, target, scrape_timeout) for target in targets))
    return dict(zip(targets, answers))


class OddRepliesTest(unittest.TestCase):
    def test_replies_no_durvex_sim_sends_still_give_valid_metrics(self):
        replies = {
            "GET STATUS": 'OK GET STATUS SCRIPT=WARP DO=IDLE\r\nSOURCE=say "hi"\\n\r\nFILE=' + "f" * 1000,
            "GET DEVICES": "OK GET DEVICES COUNT=3\r\nDEV1=one:X:first\r\nDEV2=two:X:second\r\nDEV3=three:Y:third",
            "DEV X GET EVENT LAST": "OK DEV X EVENT=9\r\nTYPE=1:T",
            "DEV Y GET EVENT LAST": "ERROR device Y records nothing",
        }
        server = FakeServer(self, lambda command: replies.get(command, "ERROR unknown"))
        target = f"{server.host}:{server.port}"
        process = exporter(self, [target])
        status, body = process.probe(target, "events")
        self.assertEqual(status, 200)
        promtool_check(self, body)
        found = samples(body)
        self.assertEqual(value(found, "durvex_up"), 1)
        self.assertEqual(value(found, "durvex_script_state", state="UNKNOWN"), 1)
        self.assertEqual(value(found, "durvex_script_info", source='say "hi"\\n', file="f" * 256), 1)
        self.assertEqual({dict(labels)["device"]: dict(labels)["name"] for name, labels in found
                          if name == "durvex_device_info"}, {"X": "one", "Y": "three"})
        self.assertEqual(value(found, "durvex_devices"), 2)
        self.assertEqual(value(found, "durvex_device_last_event", device="X"), 9)
        self.assertIsNone(value(found, "durvex_device_last_event", device="Y"))


class StopTest(unittest.TestCase):
    def test_sigterm_ends_a_probe_in_progress_and_closes_every_connection(self):
        sim = start(self, log=True)
        with silent_server() as silent:
            process = Exporter([sim_address(sim), address(silent)], modules={"status": {"timeout": 300}})
            self.addCleanup(process.stop)
            self.assertEqual(value(process.metrics(sim_address(sim)), "durvex_up"), 1)
            sim.wait_for_log("[1] #1 <- GET STATUS")

            async def probe_then_stop():
                loop = asyncio.get_running_loop()
                waiting = loop.run_in_executor(None, process.probe, address(silent))
                while not socket_waiting(silent):  # the probe has connected
                    await asyncio.sleep(0.01)
                return process.stop(), await asyncio.gather(waiting, return_exceptions=True)

            status, _ = asyncio.run(probe_then_stop())
            self.assertEqual(status, 0)  # not killed after a wait: the 300 s probe held nothing up
        sim.wait_for_log("[1] client gone")
        self.assertIn(b"INFO halvik.exporter: stopped", process.log)


def socket_waiting(listener):
    """Whether a connection waits in the listener's queue."""
    return bool(select.select([listener], [], [], 0)[0])


if __name__ == "__main__":
    unittest.main()
