#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/.

Seeds are laid out as the targets read them: control blocks (two bytes of
length, little-endian, then the bytes), then the stream of replies. The
built-in replies are the documented examples; with --sim HOST:PORT the
replies of a running durvex-sim to a fixed set of commands are added.

  fuzz/make_corpus.py [--sim 127.0.0.1:6340]
"""
import argparse
import pathlib
import socket

STX, ETX = b"\x02", b"\x03"
HERE = pathlib.Path(__file__).resolve().parent


def block(data=b""):
    return len(data).to_bytes(2, "little") + data


def frame(*lines):
    return STX + "\r\n".join(lines).encode("latin-1") + ETX


# Every target's plan begins with two bytes: the session (even: the 32
# exports, odd: a session of its own) and the allocation to fail (0: none).
DEFAULT, OWN = b"\x00\x00", b"\x01\x00"

# Plan bytes of the reply target: one command per round with its arguments.
STATUS, DEVICES, LOG, RESET, EXIT, SCRIPT, TEXT, EVENT = (bytes([n]) for n in range(8))

# Plan bytes of the waveform target: operation, device, waveform, block
# (stored as block - 1), capacity choice (0: 4096, 4: 3, 5: 5, 6: 100).
def wave_plan(operation, waveform, block_number=1, capacity=0):
    return bytes([operation, 0, waveform & 0xFF, (block_number - 1) & 0xFF, capacity])


WAVE_DATA, WAVE_BLOCK, WAVE_INFO = 0, 1, 2

BLOCK1 = frame("OK DEV WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800 FFF", ">005")
BLOCK2 = frame("OK DEV WAVEBLOCK=4:2", "BLOCK=2:12:0", ">001FFF")
INFO = frame("OK DEV WAVEINFO=4", "INFO=0.5:100:1.25:2.5:12:3", "BLOCKS=2")

REPLY_SEEDS = {
    "status": (STATUS, frame("OK GET STATUS SCRIPT=RUN DO=IDLE")),
    "status_lower": (STATUS, frame("ok get status SCRIPT=running DO=idle")),
    "devices": (DEVICES, frame("OK GET DEVICES COUNT=2", "DEV1=x:A:y", "dev2=x:B:y", "DEV10=x::y")),
    "log": (LOG + b"\x00", frame("OK GET LOG COUNT=2", "LOG1=x", ">first line", ">second line", "LOG2=y")),
    "event": (EVENT + b"\x00\x00\x00", frame("OK DEV EVENT=12", "TYPE=3:ALPHA", "TIME=1:2:3:4:5:6:7.5",
                                          "WAVE=4:2", ">A1=10", ">B2 = xyz")),
    "event_runs": (EVENT + b"\x00\x00\x00", frame("OK DEV EVENT=1", ">A=1", "X=9", ">B=2", ">x", ">E=3")),
    "error": (RESET, frame("ERROR  No such device", "more")),
    "warning": (EXIT, frame("WARNING   busy")),
    "script": (SCRIPT + b"\x02", frame("OK SCRIPT")),
    "text": (TEXT + b"\x00\x00", frame("OK DO")),
    "runs": (DEVICES, frame("OK GET", ">abc", "ab", ">def", "")),
    "leading_run": (DEVICES, frame(">OK GET", ">COUNT=5")),
    "waveblock_tag": (DEVICES, frame("OK DEV WAVEBLOCK=3:x")),
    "several": (STATUS + DEVICES + LOG + b"\x00" + EVENT + b"\x00\x00\x00",
                frame("OK GET STATUS SCRIPT=STOP DO=ERROR") + frame("OK GET COUNT=1", "DEV1=q:Z:") +
                frame("OK GET COUNT=1", "LOG1=l", ">only") + frame("OK DEV EVENT=3", "TYPE=00000000000000000003:X")),
}

WAVEFORM_SEEDS = {
    "data": (wave_plan(WAVE_DATA, 4), INFO + BLOCK1 + BLOCK2),
    "data_cut": (wave_plan(WAVE_DATA, 4, capacity=5) + wave_plan(WAVE_DATA, 4, capacity=4),
                 INFO + BLOCK1 + BLOCK2 + INFO + BLOCK1),
    "block": (wave_plan(WAVE_BLOCK, 4), BLOCK1),
    "block_cut": (wave_plan(WAVE_BLOCK, 4, capacity=1), BLOCK1),
    "block16": (wave_plan(WAVE_BLOCK, 4), frame("OK DEV WAVEBLOCK=4:1", "BLOCK=2:16:7FFF", ">8000FFFF")),
    "block32": (wave_plan(WAVE_BLOCK, 4), frame("OK DEV WAVEBLOCK=4:1", "BLOCK=2:32:FFFF", ">80000000FFFFFFFF")),
    "block10": (wave_plan(WAVE_BLOCK, 4), frame("OK DEV WAVEBLOCK=4:1", "BLOCK=2:10:17F", ">FF80")),
    "block_empty": (wave_plan(WAVE_BLOCK, 4), frame("OK DEV WAVEBLOCK=4:1", "BLOCK=0:12:", ">  ")),
    "block_bad": (wave_plan(WAVE_BLOCK, 4), frame("OK DEV WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800 fff", ">005")),
    "info": (wave_plan(WAVE_INFO, 4), INFO),
    "info_bad": (wave_plan(WAVE_INFO, 4), frame("OK DEV WAVEINFO=4", "INFO=0.5:100:x:2.5:12:3", "BLOCKS=2")),
}

EXCHANGE_SEEDS = {
    "one": (b"", b"", frame("OK GET STATUS SCRIPT=RUN DO=IDLE")),
    "junk_around": (b"", b"", b"junk\x03" + frame("OK RESET") + b"tail" + frame("OK EXIT")),
    "stx_inside": (b"", b"", STX + b"A\x02B\x00C" + ETX),
    "empty": (b"", b"", STX + ETX),
    "bytewise": (b"", b"\x01" * 200, frame("OK GET COUNT=1", "DEV1=x:A:y")),
    "limit": (b"", b"", STX + b"P" * 16382 + ETX),
    "over_limit": (b"", b"", STX + b"P" * 16383 + ETX),
    # Peer decisions of a first exchange: create, resolve, connect, send,
    # wait, then the count of waiting bytes.
    "filler": (b"", b"\x00" * 5 + b"\xfe\xff\x40", b""),
    "timeouts": (b"\x00\x05\x05", b"\x00" * 4 + b"\x0e\x0e", frame("OK DO") + frame("OK FILE")),
}


# The socketpair target: its plan (one step a byte: 0-3 a raw exchange,
# with the command's choice next; 4 GET STATUS; 5 the peer shuts its side;
# 6 the peer closes; 7 disconnect), then the bytes the peer writes before
# each step, each piece two bytes of length and its bytes.
def pieces(*parts):
    return b"".join(block(part) for part in parts)


SOCKETS_SEEDS = {
    "status": (b"\x04", pieces(frame("OK GET STATUS SCRIPT=RUN DO=IDLE"))),
    "raw": (b"\x00\x00\x00\x02", pieces(frame("OK GET COUNT=1", "DEV1=x:A:y"), b"junk" + frame("OK") + b"tail")),
    "cut": (b"\x00\x00\x00\x00\x04", pieces(b"\x02OK GE", b"T\x03", frame("OK GET STATUS SCRIPT=STOP"))),
    "shut": (b"\x05\x00\x00\x00", pieces(b"\x02OK", b"")),
    "closed": (b"\x06\x00\x00\x04", pieces(frame("OK RESET"), b"")),
    "over_limit": (b"\x00\x00\x07\x00\x00", pieces(b"P" * 17000, b"", frame("OK"))),
    "reconnect": (b"\x07\x00\x00\x00", pieces(b"", frame("OK DO"))),
}

# The decoder target: width, count shift, capacity choice, two checksum
# bytes (FF FF: the good checksum), then the sample text.
def decoder_seed(width, text, shift=0, capacity=0, checksum=b"\xff\xff"):
    return bytes([width, shift & 0xFF, capacity]) + checksum + text


HEX = b"0123456789ABCDEF"
DECODER_SEEDS = {
    "width16": decoder_seed(16, bytes(HEX[(i * 7) % 16] for i in range(4 * 77))),
    "width16_cut": decoder_seed(16, bytes(HEX[(i * 5) % 16] for i in range(4 * 40)), capacity=3),
    "width12": decoder_seed(12, b"800FFF005" * 13),
    "width24": decoder_seed(24, b"7FFFFF800000" * 11, capacity=2),
    "width32": decoder_seed(32, b"80000000FFFFFFFF7FFFFFFF" * 5),
    "width36": decoder_seed(36, b"123456789FFFFFFFFF" * 4),
    "at_sign": decoder_seed(16, b"@" + b"0" * 31, checksum=b"\x90\x00"),
    "bad_late": decoder_seed(16, b"0123" * 20 + b"01g3" + b"4567" * 9),
    "short": decoder_seed(16, b"0123" * 20 + b"012", shift=1),
}

# Payloads for the parser target, which reads the whole input as one.
PARSE_SEEDS = {
    "empty": b"",
    "crlf_only": b"\r\n\r\n",
    "error_blank": b"ERROR \t ",
    "error_text": b"ERROR  No such device\r\nmore",
    "errorx": b"ERRORX",
    "warning": b"WARNING   busy",
    "leading_blank": b" ERROR x",
    "okget": b"OKGET STATUS",
    "ok_blank": b"OK  ",
    "hello": b"OK HELLO",
    "tags": b"ok get status SCRIPT=running DO=idle COUNT=5 EVENT=3",
    "count_later": b"OK GET COUNT=5\r\nEVENT=7",
    "waveblock": b"OK DEV WAVEBLOCK=3:7",
    "waveblock_bad": b"OK DEV WAVEBLOCK=3x:7",
    "waveblock_long": b"OK DEV WAVEBLOCK=" + b"1" * 100 + b":2",
    "runs": b"OK GET\r\n>abc\r\nab\r\n>def\r\n",
    "two_runs": b"OK DEV EVENT=1\r\n>A=1\r\nX=9\r\n>B=2\r\n>x\r\n>E=3",
    "lone_lf": b"OK GET\nCOUNT=5",
    "leading_run": b">OK GET\r\n>COUNT=5",
    "nul": b"OK GET\r\nDEV1=a\x00b:A:\r\nDEV2=x:B:y",
}


def write(target, name, data):
    directory = HERE / "corpus" / target
    directory.mkdir(parents=True, exist_ok=True)
    (directory / name).write_bytes(data)


def exchange(sock, command):
    """Sends one command and returns its reply frame, STX and ETX included."""
    sock.sendall(STX + command.encode("latin-1") + ETX)
    data = b""
    while True:
        start = data.find(STX)
        end = data.find(ETX, start + 1) if start >= 0 else -1
        if end >= 0:
            return data[start:end + 1]
        piece = sock.recv(65536)
        if not piece:
            raise RuntimeError("durvex-sim closed the connection")
        data += piece


def sim_seeds(address):
    host, port = address.rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=10) as sock:
        ask = lambda command: exchange(sock, command)
        yield "reply", "sim_status", block(DEFAULT + STATUS) + block() + block() + ask("GET STATUS")
        yield "reply", "sim_devices", block(DEFAULT + DEVICES) + block() + block() + ask("GET DEVICES")
        yield "reply", "sim_log", block(DEFAULT + LOG + b"\x00") + block() + block() + ask("GET LOG")
        events = b"".join(ask("DEV A GET EVENT " + s) for s in ("FIRST", "NEXT", "NEXT", "LAST", "PREV"))
        plan = DEFAULT + (EVENT + b"\x00\x00\x00") * 5
        yield "reply", "sim_events", block(plan) + block() + block() + events
        yield "reply", "sim_error", block(DEFAULT + RESET) + block() + block() + ask("DEV Q GET EVENT FIRST")
        for waveform in (1, 2):
            info = ask("DEV A GET WAVEINFO %d" % waveform)
            first = ask("DEV A GET WAVEBLOCK %d 1" % waveform)
            second = ask("DEV A GET WAVEBLOCK %d 2" % waveform)
            yield ("waveform", "sim_block%d" % waveform,
                   block(DEFAULT + wave_plan(WAVE_BLOCK, waveform)) + block() + first)
            yield ("waveform", "sim_data%d" % waveform,
                   block(DEFAULT + wave_plan(WAVE_DATA, waveform, capacity=6)) + block() + info + first + second)
            yield "exchange", "sim_block%d" % waveform, block(DEFAULT) + block() + first


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", help="HOST:PORT of a running durvex-sim")
    args = parser.parse_args()
    for name, (plan, stream) in REPLY_SEEDS.items():
        write("reply", name, block(DEFAULT + plan) + block() + block() + stream)
    write("reply", "session_several", block(OWN + REPLY_SEEDS["several"][0]) + block() + block() +
          REPLY_SEEDS["several"][1])
    for name, (plan, stream) in WAVEFORM_SEEDS.items():
        write("waveform", name, block(DEFAULT + plan) + block() + stream)
    # Through a session of its own odd capacities take 32-bit samples.
    write("waveform", "session_data", block(OWN + wave_plan(WAVE_DATA, 4, capacity=5)) + block() +
          INFO + BLOCK1 + BLOCK2)
    write("waveform", "session_block32", block(OWN + wave_plan(WAVE_BLOCK, 4, capacity=5)) + block() +
          frame("OK DEV WAVEBLOCK=4:1", "BLOCK=2:24:FFFF", ">800000 7FFFFF"))
    for name, (plan, stream) in SOCKETS_SEEDS.items():
        write("sockets", name, block(plan) + stream)
    for name, payload in PARSE_SEEDS.items():
        write("parse", name, payload)
    for name, payload in DECODER_SEEDS.items():
        write("decoder", name, payload)
    for seeds in (REPLY_SEEDS, WAVEFORM_SEEDS):
        for name, (_, stream) in seeds.items():
            first = stream[1:stream.find(ETX)]
            write("parse", "reply_" + name, first)
    for name, (plan, peer, stream) in EXCHANGE_SEEDS.items():
        write("exchange", name, block(DEFAULT + plan) + block(peer) + stream)
    if args.sim:
        for target, name, data in sim_seeds(args.sim):
            write(target, name, data)


if __name__ == "__main__":
    main()
