"""Frames and connection events on the halvik logger: the line format,
what a failed exchange shows, and no hook while DEBUG is off."""
import logging
import os
import re
import subprocess
import sys
import unittest

import halvik
from deadlines import scaled
from fake_server import FakeServer
from halvik import _trace
from simulator import Simulator

STATUS_REPLY = r"<STX>OK GET STATUS SCRIPT=STOP DO=IDLE\r\nSOURCE=startup.dsc\r\nFILE=<ETX>"
LINE = re.compile(r"^(\d+\.\d{6}) (\S+) (\d+)(?: (.*))?$")


def lines(records):
    """Each record's line without its time, after checking the time's form
    and that times never go back."""
    found, last = [], 0.0
    for record in records:
        match = LINE.match(record.getMessage())
        if match is None:
            raise AssertionError(f"not a trace line: {record.getMessage()!r}")
        seconds = float(match.group(1))
        if seconds < last:
            raise AssertionError(f"time went back: {record.getMessage()!r}")
        last = seconds
        found.append(record.getMessage().split(" ", 1)[1])
    return found


class LineFormatTest(unittest.TestCase):
    def test_control_bytes_are_spelled_and_long_frames_cut(self):
        long_frame = b"\x02" + bytes(range(32, 127)) * 3 + b"\x03"  # 287 bytes
        cases = [
            (2, b"\x02OK GET STATUS\r\nA=1\x03", r"<STX>OK GET STATUS\r\nA=1<ETX>"),
            (1, b"\x02DO a\tb\\c\x03", r"<STX>DO a\tb\\c<ETX>"),
            (2, b"\x00\x1b\x7f\x80\xe9\r", r"\x00\x1B\x7F\x80\xE9\r"),
            (2, b"\x02" + b"x" * 254 + b"\x03", "<STX>" + "x" * 254 + "<ETX>"),  # 256 bytes: whole
            (2, long_frame, _trace.spell(long_frame[:160]) + " [63 bytes cut] " + _trace.spell(long_frame[-64:])),
            (6, long_frame, _trace.spell(long_frame[:160]) + " [63 bytes cut] " + _trace.spell(long_frame[-64:])),
            (4, b"y" * 300, "y" * 300),  # an event's text is never cut
        ]
        for direction, data, shown in cases:
            with self.subTest(data=data[:20]):
                self.assertEqual(_trace.shown(direction, data), shown)
        self.assertEqual([_trace.word(d) for d in range(1, 8)],
                         [">>", "<<", "connect", "disconnect", "time-out", "partial", "7"])


class LoggerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator()
        cls.addClassCleanup(cls.sim.stop)

    def test_every_frame_and_event_is_logged_at_debug(self):
        where = f"{self.sim.host}:{self.sim.port}"
        with self.assertLogs("halvik", logging.DEBUG) as logs:
            client = halvik.connect(self.sim.host, self.sim.port)
            client.status()
            client.waveform_block("A", 1, 1)
            client.close()
        self.assertEqual(lines(logs.records)[:3], [f"connect {len('connected to ' + where)} connected to {where}",
                                                   ">> 12 <STX>GET STATUS<ETX>", f"<< 62 {STATUS_REPLY}"])
        block = lines(logs.records)[6]
        self.assertTrue(block.startswith(r"<< 4268 <STX>OK DEV A WAVEBLOCK=1:1\r\nBLOCK=1024:12:"), block)
        self.assertIn(" [4044 bytes cut] ", block)
        self.assertTrue(block.endswith("<ETX>"), block)
        self.assertEqual(lines(logs.records)[7:], ["disconnect 12 disconnected"])
        self.assertEqual({record.endpoint for record in logs.records}, {where})
        self.assertEqual({record.levelno for record in logs.records}, {logging.DEBUG})

    def test_a_failed_exchange_shows_the_bytes_it_took(self):
        server = FakeServer(self, lambda command: b"\x02OK GET STA")
        with self.assertLogs("halvik", logging.DEBUG) as logs:
            client = halvik.connect("127.0.0.1", server.port, timeout=0.2)
            with self.assertRaises(halvik.HalvikTimeoutError):
                client.status()
        self.assertEqual(lines(logs.records)[1:], [
            ">> 12 <STX>GET STATUS<ETX>", "partial 11 <STX>OK GET STA",
            "time-out 27 no reply byte within 200 ms",
            "disconnect 46 no reply byte within 200 ms; connection closed"])

    def test_no_hook_is_set_while_the_logger_takes_no_debug_records(self):
        logger = logging.getLogger("halvik")
        self.addCleanup(logger.setLevel, logger.level)
        seen = []
        handler = logging.Handler()
        handler.emit = seen.append
        logger.addHandler(handler)
        self.addCleanup(logger.removeHandler, handler)
        client = halvik.connect(self.sim.host, self.sim.port)
        self.addCleanup(client.close)
        steps = [(logging.INFO, False), (logging.DEBUG, True), (logging.WARNING, False)]
        for level, traced in steps:
            with self.subTest(level=logging.getLevelName(level)):
                logger.setLevel(level)
                del seen[:]
                client.status()
                self.assertEqual(client._session._hooks["trace"] is not None, traced)
                self.assertEqual(len(seen), 2 if traced else 0)

    def test_basic_config_is_all_a_program_needs(self):
        program = (
            "import asyncio, logging, sys, halvik, halvik.aio\n"
            "logging.basicConfig(level=logging.DEBUG)\n"
            "with halvik.connect(sys.argv[1], int(sys.argv[2])) as client:\n"
            "    client.status()\n"
            "async def main():\n"
            "    async with halvik.aio.Client(sys.argv[1], int(sys.argv[2])) as client:\n"
            "        await client.status()\n"
            "asyncio.run(main())\n")
        run = subprocess.run([sys.executable, "-c", program, self.sim.host, str(self.sim.port)], env=os.environ,
                             capture_output=True, text=True, timeout=scaled(60))
        self.assertEqual(run.returncode, 0, run.stderr)
        found = [re.sub(r"^DEBUG:halvik:\d+\.\d{6} ", "", line) for line in run.stderr.splitlines()
                 if line.startswith("DEBUG:halvik:")]
        where = f"{self.sim.host}:{self.sim.port}"
        self.assertEqual(found, [f"connect {len('connected to ' + where)} connected to {where}",
                                 ">> 12 <STX>GET STATUS<ETX>", f"<< 62 {STATUS_REPLY}",
                                 "disconnect 12 disconnected"] * 2)


if __name__ == "__main__":
    unittest.main()
