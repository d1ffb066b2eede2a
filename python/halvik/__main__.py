"""``python -m halvik``: the commands of the ``halvik`` command line that
this package has, for a machine with Python but without the tool. The
others are named with the executable that has them."""
from __future__ import annotations

import argparse
import json
import sys
from typing import Any, List, Optional

from . import HalvikConnectionError, HalvikError, HalvikTimeoutError, ServerError, ServerWarning, __version__
from . import connect, library_version
from .client import Client

PROGRAM = "python -m halvik"
# The halvik executable's commands that only it has.
ELSEWHERE = ("reset", "server-exit", "do", "open", "script", "latency", "snapshot", "shell")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="Read a DURVEX server from Python: the status, devices, logs, events, "
        "waveforms and raw replies, as the halvik command line shows them.",
        epilog="The halvik executable (tools/halvik-cli, installed as bin/halvik) has these and also "
        + ", ".join(ELSEWHERE) + ". Where to connect: --host, else HALVIK_HOST, else 127.0.0.1; --port, else "
        "the port in the host, else HALVIK_PORT, else 6340.")
    parser.add_argument("--host", help="server host, optionally with :PORT, or durvex://HOST[:PORT]")
    parser.add_argument("--port", type=int, help="server port")
    parser.add_argument("--timeout", type=float, help="seconds for the connect and each wait for reply bytes")
    parser.add_argument("--deadline", type=float, help="seconds each call may take in all")
    parser.add_argument("--json", action="store_true", help="JSON output, one object a line")
    parser.add_argument("--version", action="version", version=_version())
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.add_parser("status", help="the script and DO states and the other lines of the status")
    commands.add_parser("devices", help="the server's devices")
    logs = commands.add_parser("logs", help="the server's logs")
    logs.add_argument("name", nargs="?", help="one log's name")
    logs.add_argument("--contents", action="store_true", help="print each log's contents")
    events = commands.add_parser("events", help="a device's events, first to last")
    events.add_argument("device")
    wave = commands.add_parser("waveform", help="a whole waveform at full width")
    wave.add_argument("device")
    wave.add_argument("number", type=int)
    raw = commands.add_parser("raw", help="send a command text as it is and print the reply payload")
    raw.add_argument("words", nargs="+")
    for name in ELSEWHERE:  # taken, so that the error can say where they are
        commands.add_parser(name, add_help=False).add_argument("rest", nargs=argparse.REMAINDER)
    return parser


def _version() -> str:
    try:
        major, minor = library_version()
        return f"{PROGRAM} {__version__} (library interface {major}.{minor})"
    except OSError as error:  # the library not found: the package's version still
        return f"{PROGRAM} {__version__} ({error})"


def _show(as_json: bool, value: Any, text: str) -> None:
    print(json.dumps(value, separators=(",", ":")) if as_json else text)


def _run(client: Client, options: argparse.Namespace) -> int:
    """Runs the command; its exit code (1 for a raw ERROR or WARNING reply)."""
    if options.command == "status":
        status = client.status()
        lines = client.last_reply().split("\r\n")[1:]
        _show(options.json, {"script": status.script.name, "do": status.do.name, "lines": lines},
              "\n".join([f"script: {status.script.name}", f"do:     {status.do.name}", *lines]))
    elif options.command == "devices":
        devices = client.devices()
        _show(options.json, {"devices": [d._asdict() for d in devices]},
              "\n".join(f"{d.number:<3} {d.identifier or '-':<3} {d.name:<20} {d.description}" for d in devices))
    elif options.command == "logs":
        logs = client.logs(options.name)
        text: List[str] = []
        for log in logs:
            text += [log.text] + ([f"      {line}" for line in log.lines] if options.contents else [])
        _show(options.json, {"logs": [{"name": log.name, "text": log.text, "lines": log.lines} for log in logs]},
              "\n".join(text))
    elif options.command == "events":
        for event in client.events(options.device):
            _show(options.json, {"event": event.number, "type": event.type_number, "type_text": event.type_text,
                                 "fields": event.fields},
                  f"event {event.number}  type {event.type_number} {event.type_text}" +
                  "".join(f"\n    {name} = {value}" for name, value in event.fields.items()))
    elif options.command == "waveform":
        info = client.waveform_info(options.device, options.number)
        samples = list(client.waveform(options.device, options.number, as_numpy=False))
        _show(options.json, {"info": info._asdict(), "samples": samples},
              f"device {options.device}, waveform {options.number}: {len(samples)} samples in {info.blocks} blocks"
              + (f"\nvalues: min {min(samples)}, max {max(samples)}" if samples else ""))
    elif options.command == "raw":
        payload = client.raw(" ".join(options.words))
        _show(options.json, {"payload": payload}, payload)
        return 1 if payload.startswith(("ERROR", "WARNING")) else 0
    return 0


def _exit_code(error: HalvikError) -> int:
    if isinstance(error, (ServerError, ServerWarning)):
        return 1
    return 3 if isinstance(error, (HalvikConnectionError, HalvikTimeoutError)) else 4


def main(argv: Optional[List[str]] = None) -> int:
    options = _parser().parse_args(sys.argv[1:] if argv is None else argv)
    if options.command in ELSEWHERE:
        print(f"{PROGRAM}: {options.command} is a command of the halvik executable, not of the Python package: "
              f"run halvik {options.command}", file=sys.stderr)
        return 2
    if options.command is None:
        _parser().print_usage(sys.stderr)
        return 2
    try:
        with connect(options.host, options.port, options.timeout, options.deadline) as client:
            return _run(client, options)
    except HalvikError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return _exit_code(error)
    except ValueError as error:  # the host, port or variables
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
