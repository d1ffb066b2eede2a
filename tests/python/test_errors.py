"""Failures: server replies, refused and bad arguments, lost connections."""
import asyncio
import datetime
import errno
import socket
import unittest
import warnings

import halvik
from halvik import HalvikConnectionError, HalvikError, HalvikTimeoutError, ResultCode, ServerError
from deadlines import scaled
from simulator import Simulator, SimTestCase, closed_port


class ServerReplyTest(SimTestCase):
    def test_error_and_warning_replies_raise_with_the_server_text(self):
        cases = [
            (lambda c: c.event("Z", "first"), ResultCode.SERVER_ERROR, "No such device: Z",
             "DEV Z GET EVENT FIRST"),
            (lambda c: c.event("A", "next"), ResultCode.SERVER_ERROR,
             "No current event for device A; ask for FIRST or LAST", "DEV A GET EVENT NEXT"),
            (lambda c: c.script_end(), ResultCode.SERVER_WARNING, "No script is running", "SCRIPT END"),
            (lambda c: c.waveform("A", 9), ResultCode.SERVER_ERROR, "No such waveform: 9 on device A",
             "DEV A GET WAVEINFO 9"),
            (lambda c: c.waveform_block("A", 1, 99), ResultCode.SERVER_ERROR,
             "No such block: 99 (waveform 1 has 4 blocks)", "DEV A GET WAVEBLOCK 1 99"),
            (lambda c: c.logs("nothing"), ResultCode.SERVER_ERROR, "No such log: nothing", "GET LOG nothing"),
            (lambda c: c.do(""), ResultCode.SERVER_ERROR, "DO needs a command text", "DO"),
        ]
        for call, code, text, command in cases:
            with self.subTest(command=command):
                with self.assertRaises(halvik.HalvikError) as caught:
                    call(self.client)
                error = caught.exception
                self.assertEqual((error.code, error.server_text, error.command), (code, text, command))
                self.assertEqual(error.is_warning, code == ResultCode.SERVER_WARNING)
                self.assertIs(type(error), ServerError if code == ResultCode.SERVER_ERROR else halvik.ServerWarning)
                self.assertEqual(error.message, halvik.error_message(code))
                word = "error" if code == ResultCode.SERVER_ERROR else "warning"
                self.assertEqual(error.cause, f"server {word}: {text}")
                hint = f"; {error.hint}" if error.hint else ""
                # The cause leads; the library's fixed message shows by its code's name.
                self.assertEqual(str(error), f"{command}: server {word}: {text}{hint} (ResultCode.{code.name})")
                # A fresh connection has no current event: the error says what it needs.
                self.assertEqual(error.hint, "this connection has not moved to an event of device A yet: call "
                                 "event('A', 'first') or event('A', 'last') first" if "NEXT" in command else None)

    def test_events_stops_at_the_warning_but_raises_an_error(self):
        with self.assertRaises(ServerError) as caught:
            list(self.client.events("Q"))
        self.assertEqual(caught.exception.server_text, "No such device: Q")

    def test_texts_the_library_refuses_raise_and_send_nothing(self):
        cases = [
            (lambda c: c.do("A\x02B"), ResultCode.ILLEGAL_CHARACTER),
            (lambda c: c.open_file("x\x03"), ResultCode.ILLEGAL_CHARACTER),
            (lambda c: c.script_source("\x03"), ResultCode.ILLEGAL_CHARACTER),
            (lambda c: c.raw("GET\x02STATUS"), ResultCode.ILLEGAL_CHARACTER),
            (lambda c: c.logs("x" * 92), ResultCode.BAD_PARAMETER),
        ]
        for index, (call, code) in enumerate(cases):
            with self.subTest(case=index):
                self.client.status()
                with self.assertRaises(halvik.HalvikError) as caught:
                    call(self.client)
                self.assertEqual(caught.exception.code, code)
                # Nothing went out: the last reply is still the status.
                self.assertTrue(self.client.last_reply().startswith("OK GET STATUS"))

    def test_arguments_are_checked_before_anything_is_sent(self):
        """Wrong values raise ValueError, wrong types TypeError naming the
        argument (never ctypes' ArgumentError), and no integer wraps."""
        cases = [
            # Integers the library cannot take whole: 2**32 + 1 would be waveform 1.
            (lambda c: c.waveform("A", 2**32 + 1), ValueError, "number must be between -2**31 and 2**31 - 1"),
            (lambda c: c.waveform_info("A", -2**31 - 1), ValueError, "number must be between"),
            (lambda c: c.waveform_block("A", 1, 2**31), ValueError, "block must be between"),
            (lambda c: c.waveform("A", 10**300), ValueError, "number must be between"),
            # Devices are characters.
            (lambda c: c.event(65, "first"), TypeError, "pass chr(65)"),
            (lambda c: c.waveform(None, 1), TypeError, "device must be a one-character str, not NoneType"),
            (lambda c: c.event("AB"), ValueError, "device must be one character"),
            (lambda c: c.event(b"", "first"), ValueError, "device must be one character"),
            (lambda c: c.event("\u20ac"), ValueError, "device holds a character outside the 8-bit range"),
            # Other types, each named.
            (lambda c: c.waveform("A", "1"), TypeError, "number must be an int, not str"),
            (lambda c: c.waveform("A", 1.0), TypeError, "number must be an int, not float"),
            (lambda c: c.waveform_info("A", True), TypeError, "number must be an int, not bool"),
            (lambda c: c.waveform("A", 1, progress=5), TypeError, "progress must be callable"),
            (lambda c: c.waveform("A", 1, as_numpy=1), TypeError, "as_numpy must be True, False or None"),
            (lambda c: c.event("A", 1.5), TypeError, "which must be a str or an int, not float"),
            (lambda c: c.event("A", "sideways"), ValueError, "unknown event selector 'sideways'"),
            (lambda c: c.event("A", 7), ValueError, "unknown event selector 7; use one of first, last, next, prev, current"),
            (lambda c: c.script(None), TypeError, "action must be a str or an int, not NoneType"),
            (lambda c: c.script("jump"), ValueError, "unknown script action 'jump'"),
            (lambda c: c.do(5), TypeError, "text must be str or bytes, not int"),
            (lambda c: c.do("a\0b"), ValueError, "text holds a NUL"),  # C would cut the text there
            (lambda c: c.open_file(None), TypeError, "path must be str or bytes, not NoneType"),
            (lambda c: c.open_file("\u20ac"), ValueError, "path holds a character outside the 8-bit range"),
            (lambda c: c.logs(3), TypeError, "arg must be str or bytes, not int"),
            (lambda c: c.raw(["GET STATUS"]), TypeError, "command must be str or bytes, not list"),
        ]
        self.client.status()
        for index, (call, error, words) in enumerate(cases):
            with self.subTest(case=index, words=words):
                with self.assertRaises(error) as caught:
                    call(self.client)
                self.assertIn(words, str(caught.exception))
        self.assertTrue(self.client.last_reply().startswith("OK GET STATUS"))
        self.assertFalse(self.client.closed)


class ConnectArgumentTest(unittest.TestCase):
    def test_bad_connect_arguments_raise_before_connecting(self):
        cases = [
            (("127.0.0.1", 0), ValueError, "port must be between 1 and 65535"),
            (("127.0.0.1", 65536 + 80), ValueError, "port must be between 1 and 65535"),
            (("127.0.0.1", "80"), TypeError, "port must be an int, not str"),
            ((5, 80), TypeError, "host must be str or bytes, not int"),
            (("[::1", None), ValueError, "host: '[::1' opens a '[' it does not close"),
            (("durvex://lab/x", None), ValueError, "host: a durvex:// URL holds a host and a port, no path"),
            (("http://lab", None), ValueError, "host: 'http://lab' is no durvex:// URL"),
            (("lab:x", None), ValueError, "the port in host needs a whole number, not 'x'"),
            ((":7000", None), ValueError, "host needs a host name"),
            (("127.0.0.1", 80, 0), ValueError, "timeout must be a positive number of seconds"),
            (("127.0.0.1", 80, float("nan")), ValueError, "timeout must be a positive number of seconds"),
            (("127.0.0.1", 80, 2**31), ValueError, "timeout must be at most 2147483.647 seconds"),
            (("127.0.0.1", 80, "1"), TypeError, "timeout must be a number of seconds, not str"),
        ]
        for args, error, words in cases:
            with self.subTest(args=args):
                with self.assertRaises(error) as caught:
                    halvik.connect(*args)
                self.assertIn(words, str(caught.exception))


class RefusedConnectionTest(unittest.TestCase):
    def test_a_refused_connection_raises_a_connection_error_with_its_cause(self):
        with closed_port() as port:
            with self.assertRaises(HalvikConnectionError) as caught:
                halvik.connect("127.0.0.1", port)
        error = caught.exception
        self.assertIsInstance(error, ConnectionRefusedError)
        self.assertIsInstance(error, halvik.HalvikConnectionRefusedError)
        self.assertEqual((error.code, error.errno, error.os_error),
                         (ResultCode.SOCKET_ERROR, errno.ECONNREFUSED, errno.ECONNREFUSED))
        self.assertEqual(error.hint, f"is durvex running on 127.0.0.1:{port}?")
        self.assertEqual(str(error), f"connect: connection refused by 127.0.0.1:{port}; is durvex running on "
                                     f"127.0.0.1:{port}? (ResultCode.SOCKET_ERROR)")

    def test_a_connect_without_an_answer_is_a_time_out(self):
        # A listener that never accepts, with its one-place queue taken:
        # the next connect gets no answer at all.
        with socket.socket() as full:
            full.bind(("127.0.0.1", 0))
            full.listen(0)
            port = full.getsockname()[1]
            with socket.create_connection(("127.0.0.1", port), timeout=30):
                with self.assertRaises(HalvikTimeoutError) as caught:
                    halvik.connect("127.0.0.1", port, timeout=0.2)
        error = caught.exception
        self.assertIsInstance(error, TimeoutError)
        self.assertIsInstance(error, HalvikConnectionError)  # what caught it before still does
        self.assertEqual((error.code, error.os_error), (ResultCode.SOCKET_ERROR, errno.ETIMEDOUT))
        self.assertIn("within 200 ms", str(error))

    def test_an_unknown_name_cannot_be_resolved(self):
        with self.assertRaises(HalvikConnectionError) as caught:
            halvik.connect("no-such-host.invalid", 6340)
        self.assertIn("connect: cannot resolve 'no-such-host.invalid'; check the host name", str(caught.exception))


class LostConnectionTest(unittest.TestCase):
    def test_an_unanswered_command_times_out_and_closes_the_client(self):
        sim = Simulator(["--drop-reply", "2"])
        self.addCleanup(sim.stop)
        with halvik.connect(sim.host, sim.port, timeout=0.5) as client:
            client.status()
            with self.assertRaises(HalvikTimeoutError) as caught:
                client.status()
            error = caught.exception
            self.assertIsInstance(error, TimeoutError)
            self.assertEqual((error.code, error.cause),
                             (ResultCode.TIMEOUT, "no reply byte within 500 ms; connection closed"))
            self.assertIn("GET STATUS: no reply byte within 500 ms; connection closed (", str(error))
            self.assertTrue(client.closed)

    def test_a_late_reply_never_answers_the_next_command(self):
        """A reply that comes after its command timed out must not be taken
        for the next one's: the server holds each first reply back until the
        next command comes, and the client is closed in between."""
        sim = Simulator(["--hold-reply", "1"])
        self.addCleanup(sim.stop)
        cases = [(lambda c: c.status(), "GET STATUS"), (lambda c: c.raw("GET STATUS"), "GET STATUS"),
                 (lambda c: c.event("A", "first"), "DEV A GET EVENT FIRST"),
                 (lambda c: c.waveform_info("A", 1), "DEV A GET WAVEINFO 1")]
        for call, command in cases:
            with self.subTest(command=command):
                client = halvik.connect(sim.host, sim.port, timeout=0.15)
                self.addCleanup(client.close)
                with self.assertRaises(HalvikTimeoutError) as caught:
                    call(client)
                self.assertEqual(caught.exception.cause, "no reply byte within 150 ms; connection closed")
                self.assertTrue(client.closed)
                client.timeout = 1
                with self.assertRaises(HalvikConnectionError) as caught:
                    client.devices()  # the late reply would have answered this with no devices
                self.assertEqual(caught.exception.code, ResultCode.NOT_CONNECTED)

    def test_an_oversize_reply_closes_the_client(self):
        sim = Simulator(["--oversize-reply", "1"])
        self.addCleanup(sim.stop)
        with halvik.connect(sim.host, sim.port) as client:
            with self.assertRaises(HalvikError) as caught:
                client.devices()
            self.assertEqual(caught.exception.code, ResultCode.RESPONSE_TOO_LARGE)
            self.assertTrue(caught.exception.cause.endswith("; connection closed"), caught.exception.cause)
            self.assertTrue(client.closed)

    def test_closed_once_the_server_hangs_up(self):
        sim = Simulator(["--close-after", "1"])
        self.addCleanup(sim.stop)
        with halvik.connect(sim.host, sim.port) as client:
            client.devices()
            self.assertFalse(client.closed)
            with self.assertRaises(HalvikConnectionError) as caught:
                client.devices()
            self.assertEqual((caught.exception.code, caught.exception.cause),
                             (ResultCode.SOCKET_ERROR, "server closed the connection"))
            self.assertTrue(client.closed)
            self.assertIn("closed", repr(client))
            with self.assertRaises(HalvikConnectionError) as caught:
                client.status()
            self.assertEqual((caught.exception.code, caught.exception.cause),
                             (ResultCode.NOT_CONNECTED, "not connected"))

    def test_a_closed_client_raises_without_calling_the_library(self):
        sim = Simulator()
        self.addCleanup(sim.stop)
        client = halvik.connect(sim.host, sim.port)
        client.close()
        client.close()  # twice is harmless
        self.assertTrue(client.closed)
        for call in (lambda c: c.status(), lambda c: c.last_reply(), lambda c: setattr(c, "timeout", 1)):
            with self.assertRaises(HalvikConnectionError) as caught:
                call(client)
            self.assertEqual((caught.exception.code, caught.exception.cause),
                             (ResultCode.NOT_CONNECTED, "the client is closed"))


if __name__ == "__main__":
    unittest.main()


class FaultTest(unittest.TestCase):
    """Each of durvex-sim's faults raises its own class, a subclass of the
    one it was before, so that existing except clauses still catch it."""

    def test_a_bad_checksum_and_a_wrong_reply_raise_their_own_classes(self):
        cases = [(["--bad-checksum", "2"], lambda c: c.waveform("A", 1), halvik.ChecksumError,
                  ResultCode.CHECKSUM_MISMATCH, "DEV A GET WAVEBLOCK 1 2"),
                 (["--wrong-reply", "1"], lambda c: c.waveform_info("A", 1), halvik.ReplyMismatchError,
                  ResultCode.COMMAND_MISMATCH, "DEV A GET WAVEINFO 1"),
                 # Another GET reply names no state: no status of UNKNOWN for it.
                 (["--wrong-reply", "1"], lambda c: c.status(), halvik.ReplyMismatchError,
                  ResultCode.COMMAND_MISMATCH, "GET STATUS")]
        for options, call, kind, code, command in cases:
            with self.subTest(options=options):
                sim = Simulator(options)
                try:
                    with halvik.connect(sim.host, sim.port) as client, self.assertRaises(HalvikError) as caught:
                        call(client)
                finally:
                    sim.stop()
                error = caught.exception
                self.assertIsInstance(error, kind)
                self.assertEqual((error.code, error.command), (code, command))
                self.assertTrue(str(error).startswith(f"{command}: "), str(error))
                self.assertTrue(str(error).endswith(f" (ResultCode.{code.name})"), str(error))
                self.assertNotIn(error.message, str(error))


class DeadlineTest(unittest.TestCase):
    """The deadline bounds a whole call, where the time-out bounds each wait:
    a server that sends one byte every 2 ms never lets a wait run out."""

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(["--split", "1"])
        cls.addClassCleanup(cls.sim.stop)

    def check(self, error, client):
        self.assertIsInstance(error, halvik.HalvikTimeoutError)
        # The description comes first: on a slow machine the deadline may
        # pass while it is still on its way.
        self.assertRegex(str(error), r"^DEV A GET WAVE(INFO 1|BLOCK 1 1): not done within the deadline of 0\.3 s; "
                                     r"connection closed \(ResultCode\.TIMEOUT\)$")
        self.assertTrue(client.closed)

    def test_per_call_and_for_the_client_blocking_and_asyncio(self):
        with halvik.connect(self.sim.host, self.sim.port, timeout=scaled(5)) as client:
            with self.assertRaises(HalvikError) as caught:
                client.waveform_block("A", 1, 1, deadline=0.3)
            self.check(caught.exception, client)
        with halvik.connect(self.sim.host, self.sim.port, deadline=0.3) as client:
            self.assertEqual(client.deadline, 0.3)
            with self.assertRaises(HalvikError) as caught:
                client.waveform_block("A", 1, 1)
            self.check(caught.exception, client)

        async def asynchronous():
            async with halvik.aio.Client(self.sim.host, self.sim.port, deadline=scaled(30)) as client:
                await client.status()  # within the client's deadline
                with self.assertRaises(HalvikError) as caught:
                    await client.waveform_block("A", 1, 1, deadline=datetime.timedelta(milliseconds=300))
                self.check(caught.exception, client)

        asyncio.run(asynchronous())


class TimeoutUnitsTest(unittest.TestCase):
    def test_seconds_that_look_like_milliseconds_warn_and_a_timedelta_counts(self):
        sim = Simulator()
        try:
            with self.assertWarns(UserWarning) as caught:
                client = halvik.connect(sim.host, sim.port, timeout=5000)
            client.close()
            self.assertEqual(str(caught.warning), "timeout=5000 is in seconds (83.3 minutes); for 5000 ms write "
                                                  "timeout=5")
            self.assertEqual(caught.filename, __file__)  # the caller's line, not the package's
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                with halvik.connect(sim.host, sim.port, timeout=datetime.timedelta(milliseconds=250)) as client:
                    self.assertEqual(client.timeout, 0.25)
                    client.timeout = 600  # ten minutes, no more: no warning
        finally:
            sim.stop()
