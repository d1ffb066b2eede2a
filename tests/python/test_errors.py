"""Failures: server replies, refused and bad arguments, lost connections."""
import socket
import unittest

import halvik
from halvik import ResultCode
from simulator import Simulator, SimTestCase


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
                self.assertEqual(error.message, halvik.error_message(code))
                self.assertIn(text, str(error))

    def test_events_stops_at_the_warning_but_raises_an_error(self):
        with self.assertRaises(halvik.HalvikError) as caught:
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

    def test_arguments_c_cannot_carry_raise_value_errors(self):
        cases = [
            lambda c: c.do("a\0b"),           # C would cut the text at the NUL
            lambda c: c.open_file("\u20ac"),  # not an 8-bit character
            lambda c: c.event("AB"),
            lambda c: c.event("", "first"),
            lambda c: c.event("A", "sideways"),
            lambda c: c.script("jump"),
        ]
        for index, call in enumerate(cases):
            with self.subTest(case=index):
                with self.assertRaises(ValueError):
                    call(self.client)
        self.assertEqual(self.client.status().script, halvik.RunState.STOP)


class RefusedConnectionTest(unittest.TestCase):
    def test_a_refused_connection_raises_a_socket_error(self):
        # Bound but not listening: the port stays ours and refuses connections.
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as closed_port:
            closed_port.bind(("127.0.0.1", 0))
            port = closed_port.getsockname()[1]
            with self.assertRaises(halvik.HalvikError) as caught:
                halvik.connect("127.0.0.1", port)
        self.assertEqual(caught.exception.code, ResultCode.SOCKET_ERROR)
        self.assertIn(f"127.0.0.1:{port}", str(caught.exception))

    def test_bad_connect_arguments_raise_before_connecting(self):
        for args, error in [(("127.0.0.1", 0), ValueError), (("127.0.0.1", 65536 + 80), ValueError),
                            (("127.0.0.1", "80"), TypeError), (("127.0.0.1", 80, 0), ValueError),
                            ((None, 80), TypeError)]:
            with self.subTest(args=args):
                with self.assertRaises(error):
                    halvik.connect(*args)


class LostReplyTest(unittest.TestCase):
    def test_an_unanswered_command_times_out_and_stays_connected(self):
        sim = Simulator(["--drop-reply", "2"])
        self.addCleanup(sim.stop)
        self.addCleanup(halvik.set_timeout, 5)
        with halvik.connect(sim.host, sim.port, timeout=1) as client:
            client.status()
            with self.assertRaises(halvik.HalvikError) as caught:
                client.status()
            self.assertEqual(caught.exception.code, ResultCode.TIMEOUT)
            self.assertFalse(client.closed)

    def test_a_server_that_hangs_up_gives_socket_errors(self):
        sim = Simulator(["--close-after", "1"])
        self.addCleanup(sim.stop)
        with halvik.connect(sim.host, sim.port) as client:
            client.devices()
            with self.assertRaises(halvik.HalvikError) as caught:
                client.devices()
            self.assertIn(caught.exception.code, (ResultCode.SOCKET_ERROR, ResultCode.NOT_CONNECTED))


if __name__ == "__main__":
    unittest.main()
