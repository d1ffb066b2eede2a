"""Runs one binding's test program with the servers it talks to.

    with_servers.py PROGRAM [ARGUMENT...]

Starts durvex-sim three times on free loopback ports and holds a fourth
port that refuses connections, runs the program with their addresses in
its environment, and stops the servers after it, whatever became of it.
The exit status is the program's.

    HALVIK_TEST_HOST         the servers' address (127.0.0.1)
    HALVIK_TEST_PORT         the built-in data set
    HALVIK_TEST_DATA_PORT    bench_data.json (device W: a 24-bit waveform
                             over three blocks, one event)
    HALVIK_TEST_SILENT_PORT  the built-in data, leaving each connection's
                             second command unanswered
    HALVIK_TEST_CLOSED_PORT  nothing listens

DURVEX_SIM names the simulator; the test programs run on any platform
that reaches loopback (under wine too), so they start no servers
themselves.
"""
import contextlib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))

from simulator import Simulator, closed_port  # noqa: E402  (the Python tests' own)


def main(command):
    with contextlib.ExitStack() as stack:
        servers = {}
        for name, options in (("PORT", []),
                              ("DATA_PORT", ["--data", os.path.join(HERE, "bench_data.json")]),
                              ("SILENT_PORT", ["--drop-reply", "2"])):
            sim = Simulator(options)
            stack.callback(sim.stop)
            servers[name] = sim
        closed = stack.enter_context(closed_port())
        environment = dict(os.environ, HALVIK_TEST_HOST=servers["PORT"].host,
                           HALVIK_TEST_CLOSED_PORT=str(closed))
        for name, sim in servers.items():
            environment["HALVIK_TEST_" + name] = str(sim.port)
        return subprocess.call(command, env=environment)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
