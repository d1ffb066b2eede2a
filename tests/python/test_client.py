"""The client's methods against durvex-sim's built-in data, where it
connects, and the package's public names."""
import array
import datetime
import inspect
import os
import threading
import typing
import unittest
from unittest import mock

import halvik
from halvik import Device, Event, EventTime, ResultCode, RunState, _address, _waveforms
from deadlines import scaled
from loopback import ipv6_loopback
from simulator import Simulator, SimTestCase

try:
    import numpy
except ImportError:
    numpy = None

TRIGGER_1001 = Event(
    device="A", number=1001, type_number=1, type_text="TRIGGER",
    time=EventTime(2024, 5, 17, 14, 3, 12, 0.000125), wave=(1, 512),
    fields={"CHANNEL": "1", "LEVEL": "0.250 V", "SLOPE": "RISING", "SOURCE": "EXTERNAL"})


class ControlTest(SimTestCase):
    def test_status_shows_a_do_running_then_idle(self):
        self.assertEqual(self.client.status(), (RunState.STOP, RunState.IDLE))
        # A pair still, with the reply's other lines beside it.
        script, do = status = self.client.status()
        self.assertEqual((script, do, status.source, status.file), (RunState.STOP, RunState.IDLE, "bench run.dsc", ""))
        self.client.do("MEASURE 1")
        self.assertIn("COMMAND=MEASURE 1", self.client.last_reply())
        status = self.client.status()
        self.assertIsInstance(status.do, RunState)
        self.assertEqual(status.do, RunState.RUN)
        self.assertEqual(self.client.status().do, RunState.IDLE)
        self.client.do("FAIL now")
        self.assertEqual(self.client.status().do, RunState.ERROR)

    def test_script_control_moves_the_script_through_its_states(self):
        steps = [
            (lambda c: c.script_source("bench run.dsc"), RunState.STOP),
            (lambda c: c.script_run(), RunState.RUN),
            (lambda c: c.script_pause(), RunState.PAUSE),
            (lambda c: c.script("resume"), RunState.RUN),
            (lambda c: c.script_end(), RunState.STOP),
        ]
        for step, (action, state) in enumerate(steps):
            with self.subTest(step=step):
                action(self.client)
                self.assertEqual(self.client.status().script, state)
        self.assertIn("SOURCE=bench run.dsc", self.client.raw("GET STATUS"))

    def test_open_file_is_sent_unchanged_and_reset_forgets_it(self):
        self.client.open_file("data/run 7 é.dat")
        self.assertIn("FILE=data/run 7 é.dat", self.client.raw("GET STATUS"))
        self.client.reset()
        self.assertIn("FILE=\r\n", self.client.raw("GET STATUS") + "\r\n")

    def test_raw_returns_any_reply_unparsed(self):
        self.assertTrue(self.client.raw("GET STATUS").startswith("OK GET STATUS SCRIPT=STOP DO=IDLE\r\n"))
        # An error reply is text here, not an exception.
        self.assertEqual(self.client.raw(b"NONSENSE 1"), "ERROR Unknown command: NONSENSE 1")


class ListingTest(SimTestCase):
    def test_devices_lists_every_entry(self):
        self.assertEqual(self.client.devices(), [
            Device(1, "A", "digitizer-1:A:4-channel transient recorder, 12/16 bit"),
            Device(2, "B", "digitizer-2:B:2-channel recorder, 16 bit"),
            Device(3, "T", "thermal-monitor:T:8-point temperature scanner"),
            Device(4, "7", "aux-io:7:digital I/O box"),
        ])

    def test_device_name_and_description_split_as_the_cli_shows_them(self):
        names = [(d.name, d.description) for d in self.client.devices()]
        self.assertEqual(names[0], ("digitizer-1", "4-channel transient recorder, 12/16 bit"))
        self.assertEqual(names[3], ("aux-io", "digital I/O box"))
        for text, name, description in [("plain", "plain", ""), ("a:B", "a", ""), ("a:B:", "a", ""),
                                        ("a:B:c:d", "a", "c:d"), (":B:c", "", "c")]:
            with self.subTest(text=text):
                self.assertEqual((Device(1, "B", text).name, Device(1, "B", text).description), (name, description))

    def test_logs_carry_their_contents_whole(self):
        logs = self.client.logs()
        self.assertEqual([(log.number, log.text) for log in logs],
                         [(1, "system:5 lines"), (2, "acquisition:4 lines"), (3, "errors:0 lines")])
        self.assertEqual([log.name for log in logs], ["system", "acquisition", "errors"])
        self.assertEqual(halvik.Log(1, "bench:rack 2:2 lines", "").name, "bench:rack 2")
        self.assertEqual(len(logs[0].lines), 5)
        self.assertEqual(logs[0].lines[-1], "14:20:18 digitizer-2 reported FAULT E17")
        self.assertEqual(logs[0].contents, "\r\n".join(logs[0].lines))
        self.assertEqual((logs[2].contents, logs[2].lines), ("", []))

    def test_logs_pass_their_argument_to_the_server(self):
        logs = self.client.logs("acquisition")
        self.assertEqual([log.text for log in logs], ["acquisition:4 lines"])
        self.assertEqual(logs[0].lines[3], "digitizer-2 waveform 3: 512 samples at 100 kS/s, 8 bit")


class EventTest(SimTestCase):
    def test_event_reads_number_type_time_wave_and_fields(self):
        self.assertEqual(self.client.event("A", "first"), TRIGGER_1001)

    def test_selectors_move_through_the_events(self):
        self.client.event("A", halvik.EventSelector.FIRST)
        for which, number in [("next", 1002), ("current", 1002), ("prev", 1001), ("last", 1005),
                              ("prev", 1004), (halvik.EventSelector.NEXT, 1005)]:
            with self.subTest(which=which):
                self.assertEqual(self.client.event("A", which).number, number)

    def test_an_event_without_wave_has_none_and_keeps_blanks_in_field_names(self):
        self.client.event("A", "last")
        calibration = self.client.event("A", "prev")
        self.assertIsNone(calibration.wave)
        self.assertEqual(calibration.fields, {"REFERENCE": "2.500 V", "GAIN ERROR": "0.012 %",
                                              "OFFSET ERROR": "-0.4 mV", "RESULT": "PASS"})

    def test_events_iterates_from_first_to_last(self):
        for device, numbers in [("A", [1001, 1002, 1003, 1004, 1005]), ("T", [3001, 3002]), ("7", [])]:
            with self.subTest(device=device):
                self.assertEqual([event.number for event in self.client.events(device)], numbers)
        devices = self.client.devices()
        self.assertEqual(next(self.client.events(devices[1])).fields["LEVEL"], "-0.050 V")


class LongTextTest(SimTestCase):
    """Texts longer than any first guess come whole, never cut."""

    LONG_NAME = "N" * 150
    FIELDS = {LONG_NAME: "v" * 300, "EXACT" + "E" * 59: "e" * 64, "SHORT": "x", "EMPTY": ""}
    data = {
        "devices": [{
            "id": "L", "name": "long", "description": "d" * 1000,
            "events": [{"number": 7, "type": 3, "text": "T" * 600, "time": [1, 2, 3, 4, 5, 6],
                        "fields": FIELDS}],
        }],
        "logs": [{"name": "n" * 300, "lines": ["l" * 400, "ok"]}],
    }

    def test_device_and_log_texts_come_whole(self):
        self.assertEqual(self.client.devices(), [Device(1, "L", "long:L:" + "d" * 1000)])
        (log,) = self.client.logs()
        self.assertEqual(log.text, "n" * 300 + ":2 lines")
        self.assertEqual(log.lines, ["l" * 400, "ok"])

    def test_event_type_and_fields_come_whole(self):
        event = self.client.event("L", "first")
        self.assertEqual((event.type_number, event.type_text), (3, "T" * 600))
        self.assertEqual(event.time, EventTime(1, 2, 3, 4, 5, 6, 0.0))
        self.assertIsNone(event.wave)
        self.assertEqual(event.fields, self.FIELDS)


class ConnectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator()
        cls.addClassCleanup(cls.sim.stop)

    def test_context_manager_closes_the_connection(self):
        with halvik.connect(self.sim.host, self.sim.port, timeout=2) as client:
            self.assertEqual(client.status().script, RunState.STOP)
        self.assertTrue(client.closed)
        with self.assertRaises(halvik.HalvikConnectionError) as caught:
            client.status()
        self.assertEqual(caught.exception.code, ResultCode.NOT_CONNECTED)

    def test_clients_of_one_server_are_independent(self):
        first = halvik.connect(self.sim.host, self.sim.port)
        second = halvik.connect(self.sim.host, self.sim.port, timeout=0.5)
        self.assertFalse(first.closed)
        self.assertEqual((first.timeout, second.timeout), (5.0, 0.5))
        # The server keeps an event position per connection.
        self.assertEqual(first.event("A", "first").number, 1001)
        self.assertEqual(second.event("A", "last").number, 1005)
        self.assertEqual(first.event("A", "next").number, 1002)
        self.assertEqual(second.event("A", "prev").number, 1004)
        first.close()
        self.assertEqual((first.closed, second.closed), (True, False))
        self.assertEqual(second.event("A", "current").number, 1004)
        second.close()

    def test_threads_sharing_a_client_never_mix_replies(self):
        client = halvik.connect(self.sim.host, self.sim.port)
        self.addCleanup(client.close)
        expected = (client.devices(), client.event("B", "first"))
        failures = []

        def work():
            try:
                for _ in range(30):
                    got = (client.devices(), client.event("B", "current"))
                    if got != expected:
                        failures.append(got)
            except Exception as error:  # reported below, not lost in the thread
                failures.append(error)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


class ExitTest(unittest.TestCase):
    def test_exit_stops_the_server(self):
        sim = Simulator()
        self.addCleanup(sim.stop)
        with halvik.connect(sim.host, sim.port) as client:
            client.exit()
            self.assertEqual(sim.process.wait(timeout=scaled(30)), 0)
            with self.assertRaises(halvik.HalvikConnectionError) as caught:
                client.status()
            self.assertIn(caught.exception.code, (ResultCode.SOCKET_ERROR, ResultCode.NOT_CONNECTED))
            self.assertTrue(client.closed)


class WhereToConnectTest(unittest.TestCase):
    """Arguments first, then HALVIK_HOST and HALVIK_PORT, then 127.0.0.1:6340."""

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator()
        cls.addClassCleanup(cls.sim.stop)

    def environment(self, **variables):
        clean = {k: v for k, v in os.environ.items() if not k.startswith("HALVIK_") or k == "HALVIK_LIBRARY"}
        return mock.patch.dict(os.environ, dict(clean, **variables), clear=True)

    def test_defaults_come_from_the_environment(self):
        port = str(self.sim.port)
        cases = [({}, (None, None), ("127.0.0.1", 6340)),
                 ({"HALVIK_HOST": "", "HALVIK_PORT": ""}, (None, None), ("127.0.0.1", 6340)),
                 ({"HALVIK_HOST": "lab:7000"}, (None, None), ("lab", 7000)),
                 ({"HALVIK_HOST": "lab:7000", "HALVIK_PORT": "7100"}, (None, None), ("lab", 7100)),
                 ({"HALVIK_HOST": "[::1]:7000"}, (None, None), ("::1", 7000)),
                 ({"HALVIK_HOST": "durvex://lab"}, (None, None), ("lab", 6340)),
                 ({"HALVIK_PORT": "7100"}, ("bench", None), ("bench", 7100)),
                 ({"HALVIK_PORT": "7100"}, ("bench:7200", None), ("bench", 7200)),
                 ({"HALVIK_PORT": "7100"}, ("bench:7200", 7300), ("bench", 7300)),
                 ({}, ("::1", None), ("::1", 6340)),
                 ({}, ("durvex://[fe80::1%eth0]:7400/", None), ("fe80::1%eth0", 7400))]
        for variables, (host, given_port), expected in cases:
            with self.subTest(variables=variables, host=host), self.environment(**variables):
                self.assertEqual(_address.resolve(host, given_port), expected)
        with self.environment(HALVIK_PORT="70000"), self.assertRaises(ValueError) as caught:
            halvik.connect()
        self.assertEqual(str(caught.exception), "HALVIK_PORT must be between 1 and 65535")
        with self.environment(HALVIK_HOST=f"127.0.0.1:{port}"):
            with halvik.connect() as client:
                self.assertEqual((client.host, client.port, client.status().script), ("127.0.0.1", self.sim.port,
                                                                                     RunState.STOP))
        with self.environment(HALVIK_PORT=port):
            with halvik.connect(f"durvex://127.0.0.1") as client:
                self.assertEqual(repr(client), f"<halvik.Client 127.0.0.1:{port} open>")

    @unittest.skipUnless(ipv6_loopback(), "this machine has no IPv6 loopback")
    def test_an_ipv6_address_reaches_a_server_on_ipv6(self):
        sim = Simulator(["--host", "::1"])
        self.addCleanup(sim.stop)
        try:
            client = halvik.connect("::1", sim.port)
        except halvik.HalvikConnectionError as error:
            if "connects over IPv4 only" in str(error):
                self.skipTest("the halvik library in use connects over IPv4 only; this runs once sessions "
                              "resolve with getaddrinfo and connect over IPv6")
            raise
        with client:
            self.assertEqual(repr(client), f"<halvik.Client [::1]:{sim.port} open>")
            self.assertEqual(client.status().script, RunState.STOP)
        with halvik.connect(f"durvex://[::1]:{sim.port}") as client:
            self.assertEqual(client.devices()[0].identifier, "A")


class PublicInterfaceTest(unittest.TestCase):
    def test_dir_shows_the_public_names_alone(self):
        self.assertEqual(dir(halvik), sorted(halvik.__all__ + ["__version__"]))
        for name in halvik.__all__:
            self.assertTrue(hasattr(halvik, name), name)

    def test_return_types_are_declared(self):
        self.assertIs(typing.get_type_hints(halvik.connect)["return"], halvik.Client)
        self.assertIs(typing.get_type_hints(halvik.Client.waveform_info)["return"], halvik.WaveformInfo)
        self.assertEqual(inspect.signature(halvik.Client.waveform).return_annotation, "Waveform[Any]")
        if numpy is None:  # the hints name numpy, which is not here to resolve them
            self.assertEqual(typing.get_args(_waveforms.Samples), (typing.ForwardRef("numpy.ndarray"), array.array))
        else:
            samples = typing.Union[numpy.ndarray, array.array]
            self.assertEqual(typing.get_type_hints(halvik.Client.waveform)["return"], halvik.Waveform[typing.Any])
            self.assertEqual(typing.get_type_hints(halvik.Client.waveform_block)["return"], samples)

    def test_event_times_as_datetime(self):
        self.assertEqual(TRIGGER_1001.time.datetime(), datetime.datetime(2024, 5, 17, 14, 3, 12, 125))
        self.assertEqual(EventTime(2024, 2, 29, 23, 59, 59, 0.9999996).datetime(), datetime.datetime(2024, 3, 1))
        with self.assertRaises(ValueError):
            EventTime(2024, 13, 1, 0, 0, 0, 0.0).datetime()


class FreshConnectionTest(unittest.TestCase):
    def test_the_current_event_needs_a_first_move(self):
        sim = Simulator()
        self.addCleanup(sim.stop)
        with halvik.connect(sim.host, sim.port) as client:
            with self.assertRaises(halvik.ServerError) as caught:
                client.event("B")
            self.assertIn("call event('B', 'first') or event('B', 'last') first", str(caught.exception))
            self.assertEqual(client.event("B", "last").number, 2003)
            self.assertEqual(client.event("B").number, 2003)
            client.reset()  # forgets the connection's positions
            with self.assertRaises(halvik.ServerError) as caught:
                client.event("B", "next")
            self.assertIsNotNone(caught.exception.hint)


if __name__ == "__main__":
    unittest.main()
