"""The DURVEX dissector (tools/wireshark/durvex.lua) as tshark reads it.

Sessions of the halvik command line with durvex-sim are captured on
loopback and dissected, and what the dissector shows is compared with what
the client sent and got; captures written here cover what no real peer
sends. CTest sets HALVIK_CLI, DURVEX_SIM and DURVEX_DISSECTOR. Without
tshark every test is skipped.
"""
from __future__ import annotations

import json
import os
import shutil
import socket
import subprocess
import tempfile
import unittest
from typing import Dict, List, Optional, Sequence

import capture

TSHARK = shutil.which("tshark")
HALVIK = os.environ.get("HALVIK_CLI", "halvik")
SIM = os.environ.get("DURVEX_SIM", "durvex-sim")
DISSECTOR = os.environ.get("DURVEX_DISSECTOR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wireshark", "durvex.lua"))
STX, ETX = b"\x02", b"\x03"
COMMAND, REPLY = "1", "2"

FIELDS = ["frame.number", "frame.time_relative", "tcp.stream", "tcp.segment.count", "durvex.type",
          "durvex.command", "durvex.status", "durvex.keyword", "durvex.line", "durvex.block.count",
          "durvex.block.bits", "durvex.block.checksum", "durvex.block.checksum_computed",
          "durvex.block.checksum_ok", "durvex.response_to", "durvex.response_in", "durvex.time",
          "durvex.block.lines", "durvex.info.sample_interval", "durvex.info.sample_count", "durvex.info.scale",
          "durvex.info.offset", "durvex.info.bits", "durvex.info.trigger", "durvex.info.blocks",
          "durvex.event.year", "durvex.event.month", "durvex.event.day", "durvex.event.hour", "durvex.event.minute",
          "durvex.event.second", "durvex.event.fraction", "durvex.event.waveform", "durvex.event.sample",
          "_ws.expert.message"]
TIME_FIELDS = ["durvex.event." + name for name in ("year", "month", "day", "hour", "minute", "second")]
INFO_FIELDS = ["sample_interval", "sample_count", "scale", "offset", "bits", "trigger", "blocks"]
SEPARATOR = "\x1f"  # between the values of a field that occurs more than once
# What tshark shows where a dissector failed.
FAILURES = ("Lua Error", "Exception occurred")
FAILED = " or ".join(f'_ws.expert.message contains "{text}"' for text in FAILURES)


def setUpModule() -> None:
    if not TSHARK:
        raise unittest.SkipTest("tshark is not installed (scripts/install-deps.sh installs it)")


class Packet:
    """The fields of one packet that holds DURVEX data."""

    def __init__(self, values: Dict[str, List[str]]) -> None:
        self.values = values

    def all(self, field: str) -> List[str]:
        return self.values[field]

    def one(self, field: str) -> Optional[str]:
        values = self.values[field]
        return values[0] if values else None

    @property
    def number(self) -> int:
        return int(self.one("frame.number"))

    @property
    def time(self) -> float:
        return float(self.one("frame.time_relative"))

    @property
    def is_reply(self) -> bool:
        return REPLY in self.all("durvex.type")


def dissect(path: str, port: Optional[int] = None, two_pass: bool = True) -> List[Packet]:
    """tshark's dissection of the packets with DURVEX data; `port` is decoded
    as DURVEX besides the default one."""
    command = [TSHARK, "-n", "-r", path, "-X", f"lua_script:{DISSECTOR}", "-Y", f"durvex or {FAILED}", "-T", "fields",
               "-E", "occurrence=a", "-E", f"aggregator={SEPARATOR}", "-E", "quote=n"]
    if two_pass:
        command.append("-2")
    if port is not None:
        command += ["-d", f"tcp.port=={port},durvex"]
    for field in FIELDS:
        command += ["-e", field]
    result = subprocess.run(command, capture_output=True, text=True, timeout=capture.deadline(60))
    if result.returncode != 0 or "Lua" in result.stderr:
        raise AssertionError(f"tshark failed ({result.returncode}): {result.stderr}")
    packets = []
    for line in result.stdout.split("\n")[:-1]:
        values = line.split("\t")
        packet = Packet({field: value.split(SEPARATOR) if value else [] for field, value in zip(FIELDS, values)})
        if any(text in message for message in packet.all("_ws.expert.message") for text in FAILURES):
            raise AssertionError(f"the dissector failed on frame {packet.number}: {packet.values}")
        packets.append(packet)
    return packets


def by_stream(packets: List[Packet]) -> List[List[Packet]]:
    streams: Dict[int, List[Packet]] = {}
    for packet in packets:
        streams.setdefault(int(packet.one("tcp.stream")), []).append(packet)
    return [streams[key] for key in sorted(streams)]


class Sim:
    """durvex-sim on a free loopback port."""

    def __init__(self, *options: str) -> None:
        self.process = subprocess.Popen([SIM, "--port", "0", "--quiet", *options], stdout=subprocess.PIPE, text=True)
        words = self.process.stdout.readline().split()  # "listening HOST PORT"
        if words[:1] != ["listening"]:
            self.stop()
            raise RuntimeError(f"durvex-sim did not start: {words}")
        self.port = int(words[2])

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=capture.deadline(30))
        self.process.stdout.close()


def halvik(port: int, *args: str, stdin: Optional[str] = None) -> subprocess.CompletedProcess:
    return subprocess.run([HALVIK, "--port", str(port), *args], capture_output=True, text=True, input=stdin,
                          stdin=None if stdin is not None else subprocess.DEVNULL, timeout=capture.deadline(60))


class CapturedCase(unittest.TestCase):
    """A durvex-sim, the sessions that `record` runs against it captured in
    one file, and that file's dissection grouped by connection."""

    sim_options: Sequence[str] = ()
    streams: List[List[Packet]]

    @classmethod
    def setUpClass(cls) -> None:
        folder = tempfile.TemporaryDirectory()
        cls.addClassCleanup(folder.cleanup)
        cls.folder = folder.name
        cls.sim = Sim(*cls.sim_options_for(cls.folder))
        cls.addClassCleanup(cls.sim.stop)
        recording = capture.capture(cls.sim.port, os.path.join(cls.folder, "session.pcap"))
        cls.addClassCleanup(recording.close)
        path = recording.finish(cls.record(recording.port))
        cls.streams = by_stream(dissect(path, port=cls.sim.port))

    @classmethod
    def sim_options_for(cls, folder: str) -> Sequence[str]:
        return cls.sim_options

    @classmethod
    def record(cls, port: int) -> int:
        """Runs the sessions against `port`; returns how many connections they made."""
        raise NotImplementedError

    @classmethod
    def run_client(cls, port: int, *args: str, code: int = 0) -> str:
        result = halvik(port, *args)
        if result.returncode != code:
            raise AssertionError(f"halvik {' '.join(args)} exited {result.returncode}: {result.stderr}")
        return result.stdout

    def commands(self, stream: List[Packet]) -> List[str]:
        return [c for p in stream if not p.is_reply for c in p.all("durvex.command")]

    def replies(self, stream: List[Packet]) -> List[Packet]:
        return [p for p in stream if p.is_reply]


class LiveSessions(CapturedCase):
    """One connection each: status, devices, the events of a device, a
    waveform of four blocks, an error reply, and a raw client that sends two
    commands in one segment among stray bytes."""

    @classmethod
    def record(cls, port: int) -> int:
        cls.status = json.loads(cls.run_client(port, "--json", "status"))
        cls.devices = json.loads(cls.run_client(port, "--json", "devices"))["devices"]
        cls.events = json.loads(cls.run_client(port, "--json", "events", "A"))["events"]
        cls.waveform = json.loads(cls.run_client(port, "--json", "waveform", "A", "1"))
        cls.error = cls.run_client(port, "raw", "DEV", "Q", "GET", "WAVEINFO", "1", code=1)
        with socket.create_connection(("127.0.0.1", port)) as raw:
            raw.sendall(b"noise" + STX + b"GET STATUS" + ETX + b"\r\n" + STX + b"GET DEVICES" + ETX)
            replies = b""
            while replies.count(ETX) < 2:
                chunk = raw.recv(65536)
                if not chunk:
                    raise AssertionError(f"durvex-sim closed the connection after {replies!r}")
                replies += chunk
        return 6

    def test_status_lines_are_those_the_client_read(self):
        stream = self.streams[0]
        self.assertEqual(self.commands(stream), ["GET STATUS"])
        reply, = self.replies(stream)
        self.assertEqual((reply.one("durvex.status"), reply.one("durvex.keyword")), ("OK", "GET"))
        first, *others = reply.all("durvex.line")
        self.assertEqual(first, f"OK GET STATUS SCRIPT={self.status['script']} DO={self.status['do']}")
        self.assertEqual(others, self.status["lines"])

    def test_device_lines_are_the_devices_listed(self):
        stream = self.streams[1]
        self.assertEqual(self.commands(stream), ["GET DEVICES"])
        reply, = self.replies(stream)
        first, *others = reply.all("durvex.line")
        self.assertIn(f"COUNT={len(self.devices)}", first)
        self.assertEqual(others, [f"DEV{d['number']}={d['text']}" for d in self.devices])

    def test_event_walk_ends_with_the_warning(self):
        stream = self.streams[2]
        self.assertEqual(self.commands(stream),
                         ["DEV A GET EVENT FIRST"] + ["DEV A GET EVENT NEXT"] * len(self.events))
        replies = self.replies(stream)
        self.assertEqual([r.one("durvex.status") for r in replies], ["OK"] * len(self.events) + ["WARNING"])
        self.assertTrue(any(m.startswith("Server answered WARNING") for m in replies[-1].all("_ws.expert.message")))
        for reply, event in zip(replies, self.events):
            lines = reply.all("durvex.line")
            self.assertEqual(lines[0], f"OK DEV A EVENT={event['number']}")
            # TIME= and WAVE= as fields of their own.
            self.assertEqual([int(reply.one(f)) for f in TIME_FIELDS], event["time_parts"])
            self.assertAlmostEqual(float(reply.one("durvex.event.fraction")), event["time_real"])
            wave = [reply.one("durvex.event.waveform"), reply.one("durvex.event.sample")]
            self.assertEqual(wave, [str(n) for n in event["wave"]] if event["wave"] else [None, None])
            self.assertEqual([line for line in lines if line.startswith(">")],
                             [f">{f['name']}={f['value']}" for f in event["fields"]])

    def test_waveform_blocks_carry_the_samples_the_client_decoded(self):
        stream = self.streams[3]
        blocks = self.waveform["info"]["blocks"]
        # halvik asks for the description, then the library's whole-waveform
        # call asks again, for its block count.
        self.assertEqual(self.commands(stream), ["DEV A GET WAVEINFO 1"] * 2 +
                         [f"DEV A GET WAVEBLOCK 1 {k}" for k in range(1, blocks + 1)])
        samples = self.waveform["samples"]
        described = self.replies(stream)[0]
        for name in INFO_FIELDS:
            self.assertAlmostEqual(float(described.one("durvex.info." + name)), self.waveform["info"][name])
        for reply in self.replies(stream)[2:]:
            count = int(reply.one("durvex.block.count"))
            # The sample lines, 16 samples a line, under one item.
            self.assertEqual(int(reply.one("durvex.block.lines")), -(-count // 16))
            block, samples = samples[:count], samples[count:]
            self.assertEqual(int(reply.one("durvex.block.bits")), self.waveform["info"]["bits"])
            self.assertEqual(int(reply.one("durvex.block.checksum"), 16), sum(block) & 0xFFFF)
            self.assertEqual(reply.one("durvex.block.checksum_ok"), "1")
        self.assertEqual(samples, [])

    def test_error_reply(self):
        stream = self.streams[4]
        reply, = self.replies(stream)
        self.assertEqual(reply.one("durvex.status"), "ERROR")
        self.assertIsNone(reply.one("durvex.keyword"))
        self.assertEqual(reply.all("durvex.line"), [self.error.rstrip("\n")])
        self.assertIn("Server answered ERROR: No such device: Q", reply.all("_ws.expert.message"))

    def test_frames_in_one_segment_and_bytes_outside_frames(self):
        stream = self.streams[5]
        sent = [p for p in stream if not p.is_reply and p.all("durvex.command")]
        self.assertEqual(len(sent), 1, "both commands and the stray bytes went out in one segment")
        self.assertEqual(sent[0].all("durvex.command"), ["GET STATUS", "GET DEVICES"])
        self.assertEqual(sent[0].all("_ws.expert.message"), ["5 bytes outside a frame", "2 bytes outside a frame"])
        replies = [status for p in self.replies(stream) for status in p.all("durvex.status")]
        self.assertEqual(replies, ["OK", "OK"])
        self.assertEqual([to for p in self.replies(stream) for to in p.all("durvex.response_to")],
                         [str(sent[0].number)] * 2)

    def test_each_reply_names_its_command_and_the_time_since(self):
        for stream in self.streams[:5]:
            for command, reply in zip(stream[::2], stream[1::2]):
                self.assertFalse(command.is_reply)
                self.assertTrue(reply.is_reply)
                self.assertEqual(reply.one("durvex.response_to"), str(command.number))
                self.assertEqual(command.one("durvex.response_in"), str(reply.number))
                self.assertAlmostEqual(float(reply.one("durvex.time")), reply.time - command.time, places=6)
                self.assertNotIn("Reply with no command", reply.all("_ws.expert.message"))


class SplitReplies(CapturedCase):
    """durvex-sim sends every reply in pieces of 64 bytes: the dissector
    reassembles each block from dozens of segments."""

    sim_options = ("--split", "64")

    @classmethod
    def record(cls, port: int) -> int:
        cls.raw = json.loads(cls.run_client(port, "--json", "raw", "DEV", "A", "GET", "WAVEBLOCK", "2", "3"))
        cls.waveform = json.loads(cls.run_client(port, "--json", "waveform", "A", "1"))
        return 2

    def test_a_reassembled_reply_holds_the_payload_the_client_got(self):
        reply, = self.replies(self.streams[0])
        payload = self.raw["payload"].encode()
        self.assertEqual(int(reply.one("tcp.segment.count")), -(-(len(payload) + 2) // 64))
        self.assertEqual(reply.all("durvex.line"), self.raw["payload"].split("\r\n"))
        self.assertEqual(reply.one("durvex.block.checksum_ok"), "1")

    def test_split_blocks_carry_the_samples_the_client_decoded(self):
        samples = self.waveform["samples"]
        replies = self.replies(self.streams[1])[2:]  # after the two descriptions
        self.assertEqual(len(replies), self.waveform["info"]["blocks"])
        for reply in replies:
            self.assertGreater(int(reply.one("tcp.segment.count")), 40)
            count = int(reply.one("durvex.block.count"))
            block, samples = samples[:count], samples[count:]
            self.assertEqual(int(reply.one("durvex.block.checksum"), 16), sum(block) & 0xFFFF)
            self.assertEqual(reply.one("durvex.block.checksum_ok"), "1")
        self.assertEqual(samples, [])


# Block replies served as dialogues: (the lines after the OK line, whether
# the checksum matches, or None when the client would refuse the samples,
# and the expert message expected).
BLOCK_CASES = [
    (["BLOCK=3:12:F804", ">800 FFF", ">005"], "1", None),
    (["BLOCK=3:12:F805", ">800 FFF", ">005"], "0", "Block checksum 0xF805 does not match the samples (0xF804)"),
    (["BLOCK=3:12:0F804", ">800FFF005"], "1", None),
    (["BLOCK=3:12:1F804", ">800FFF005"], "0", "Block checksum 0x1F804 does not match the samples (0xF804)"),
    (["BLOCK=3:12:F804", ">800", "ab", ">FFF 005"], "1", None),
    (["BLOCK=2:16:7FFF", ">8000FFFF"], "1", None),
    (["BLOCK=2:32:FFFF", ">80000000FFFFFFFF"], "1", None),
    (["BLOCK=2:10:17F", ">FF80"], "1", None),
    (["BLOCK=3:12:F804", ">800 FFF", ">05"], None,
     "Sample data does not fit the block header: 8 hex digits for 3 samples of 3 digits"),
    (["BLOCK=3:12:F804", ">800 fff", ">005"], None,
     "Sample data does not fit the block header: sample 1 is not upper-case hexadecimal: fff"),
    (["BLOCK=3:12:F804", "X=1", ">800FFF005"], None,
     "Sample data does not fit the block header: no sample lines right after the header"),
    (["BLOCK=3:x:F804", ">800FFF005"], None, "Malformed BLOCK= header: BLOCK=3:x:F804"),
]


class BlockChecksums(CapturedCase):
    """Block replies with good, corrupted and malformed checksums and sample
    data, served by durvex-sim as dialogues to one shell session."""

    @classmethod
    def sim_options_for(cls, folder: str) -> Sequence[str]:
        dialogues = [{"command": f"DEV A DUMP {i}", "ok": [f"DEV WAVEBLOCK=4:{i}", *lines]}
                     for i, (lines, _, _) in enumerate(BLOCK_CASES)]
        path = os.path.join(folder, "data.json")
        with open(path, "w", encoding="utf-8") as file:
            json.dump({"dialogues": dialogues}, file)
        return ("--data", path)

    @classmethod
    def record(cls, port: int) -> int:
        commands = "".join(f"raw DEV A DUMP {i}\n" for i in range(len(BLOCK_CASES)))
        result = halvik(port, "shell", stdin=commands)
        if result.returncode != 0:
            raise AssertionError(f"halvik shell exited {result.returncode}: {result.stderr}")
        return 1

    def test_checksum_recomputed_over_the_samples(self):
        replies = self.replies(self.streams[0])
        self.assertEqual(len(replies), len(BLOCK_CASES))
        for reply, (lines, ok, message) in zip(replies, BLOCK_CASES):
            with self.subTest(lines=lines):
                self.assertEqual(reply.all("durvex.line")[1:], lines)
                self.assertEqual(reply.one("durvex.block.checksum_ok"), ok)
                self.assertEqual(reply.all("_ws.expert.message"), [message] if message else [])


class WrittenCaptures(unittest.TestCase):
    """Captures written here, on the default port and read in one pass:
    what a misbehaving peer sends, and frames cut across segments."""

    def dissect(self, conversation: capture.TcpConversation) -> List[Packet]:
        """The one-pass dissection, checked against the two-pass one, which
        differs only in linking commands to their replies too (the second
        pass shows what the first one found, as Wireshark shows a packet
        again when it is selected)."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "written.pcap")
            capture.write_pcap(path, conversation.packets)
            once, twice = dissect(path, two_pass=False), dissect(path, two_pass=True)
        for packet in twice:
            packet.values["durvex.response_in"] = []
        self.assertEqual([p.values for p in once], [p.values for p in twice])
        return once

    def test_frames_across_and_within_segments(self):
        talk = capture.TcpConversation(50000, 6340, 1000.0)
        for piece in (STX + b"GET ST", b"ATU", b"S" + ETX + STX + b"RES", b"ET" + ETX):
            talk.send(True, piece)
        talk.send(False, STX + b"OK GET STATUS SCRIPT=STOP DO=IDLE" + ETX + STX + b"OK RE")
        talk.send(False, b"SET" + ETX + b"\r\n")
        command, second, first_reply, second_reply = self.dissect(talk)
        self.assertEqual(command.all("durvex.command"), ["GET STATUS"])
        self.assertEqual(int(command.one("tcp.segment.count")), 3)
        self.assertEqual(second.all("durvex.command"), ["RESET"])
        self.assertEqual(first_reply.all("durvex.line"), ["OK GET STATUS SCRIPT=STOP DO=IDLE"])
        self.assertEqual(first_reply.all("durvex.response_to"), [str(command.number)])
        self.assertEqual(second_reply.all("durvex.keyword"), ["RESET"])
        self.assertEqual(second_reply.all("durvex.response_to"), [str(second.number)])
        self.assertEqual(second_reply.all("_ws.expert.message"), ["2 bytes outside a frame"])

    def test_replies_that_answer_no_command_or_another_one(self):
        talk = capture.TcpConversation(50001, 6340, 1000.0)
        talk.send(False, STX + b"OK GET STATUS SCRIPT=STOP DO=IDLE" + ETX)
        talk.send(True, STX + b"RESET" + ETX)
        talk.send(False, STX + b"OK GET COUNT=0" + ETX)
        talk.send(False, STX + b"NOT A REPLY" + ETX)
        unasked, command, other, odd = self.dissect(talk)
        self.assertEqual(unasked.all("_ws.expert.message"), ["Reply with no command"])
        self.assertEqual(other.all("durvex.response_to"), [str(command.number)])
        self.assertEqual(other.all("_ws.expert.message"), ["Reply keyword GET does not match the command RESET"])
        self.assertTrue(odd.is_reply)
        self.assertEqual(odd.all("_ws.expert.message"),
                         ["Reply begins with neither OK, ERROR nor WARNING", "Reply with no command"])


    def test_a_reply_without_the_tags_its_command_expects_is_flagged(self):
        talk = capture.TcpConversation(50003, 6340, 1000.0)
        for command, reply in ((b"GET STATUS", b"OK GET DEVICES COUNT=0"),
                               (b"DEV A GET WAVEINFO 1", b"OK DEV A WAVEINFO=1\r\nBLOCKS=4"),
                               (b"GET STATUS", b"OK GET STATUS SCRIPT=STOP DO=IDLE")):
            talk.send(True, STX + command + ETX)
            talk.send(False, STX + reply + ETX)
        replies = [p for p in self.dissect(talk) if p.is_reply]
        self.assertEqual([r.all("_ws.expert.message") for r in replies],
                         [["Reply to GET STATUS lacks SCRIPT= or DO="], ["Reply to DEV A GET WAVEINFO 1 lacks INFO="],
                          []])

    def test_a_session_on_any_port_is_found_by_its_first_frame(self):
        talk = capture.TcpConversation(50004, 41234, 1000.0)
        talk.send(True, STX + b"GET STATUS" + ETX)
        talk.send(False, STX + b"OK GET STA")
        talk.send(False, b"TUS SCRIPT=STOP DO=IDLE" + ETX)
        talk.send(True, STX + b"RESET" + ETX)
        talk.send(False, STX + b"OK RESET" + ETX)
        other = capture.TcpConversation(50005, 41235, 1001.0)
        other.send(True, STX + b"HELLO" + ETX)  # no command word: not taken
        talk.packets += other.packets
        command, reply, reset, reset_reply = self.dissect(talk)
        self.assertEqual((command.all("durvex.command"), reply.all("durvex.status")), (["GET STATUS"], ["OK"]))
        self.assertEqual(reply.all("durvex.response_to"), [str(command.number)])
        self.assertEqual((reset.all("durvex.command"), reset_reply.all("durvex.keyword")), (["RESET"], ["RESET"]))

    def test_tabs_and_lone_line_ends_inside_sample_data_are_blanks(self):
        talk = capture.TcpConversation(50002, 6340, 1000.0)
        talk.send(True, STX + b"DEV A GET WAVEBLOCK 4 1" + ETX)
        talk.send(False, STX + b"OK DEV WAVEBLOCK=4:1\r\nBLOCK=3:12:F804\r\n>800\tFFF\n\r\n>0\r05" + ETX)
        _, reply = self.dissect(talk)
        self.assertEqual(reply.one("durvex.block.checksum_ok"), "1")


if __name__ == "__main__":
    unittest.main()
