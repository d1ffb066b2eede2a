"""How long a test waits for a state before it gives up.

Tests wait for states (a prompt, a line, a reply), never for a fixed time;
a deadline only ends a wait that would otherwise never end. Sanitizers and
a machine with few busy cores make everything slower, so every deadline is
multiplied by HALVIK_TEST_TIME_FACTOR (at least 1; 1 when unset), which the
slow runs of scripts/test-all.sh raise. The C++ tests read the same factor
(deadlines.h).
"""
import os
import select
import time


def _factor() -> float:
    try:
        value = float(os.environ.get("HALVIK_TEST_TIME_FACTOR", "1"))
    except ValueError:
        return 1.0
    return value if 1.0 < value < 1000.0 else 1.0


FACTOR = _factor()


def scaled(seconds: float) -> float:
    """`seconds` on this machine."""
    return seconds * FACTOR


def read_until(fd: int, seen: bytes, text: bytes, seconds: float = 20) -> bytes:
    """seen and what fd gives after it, read until text is in it, fd ends
    or the scaled deadline passes."""
    end = time.monotonic() + scaled(seconds)
    while text not in seen and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # a terminal whose other side has gone
                break
            if not chunk:
                break
            seen += chunk
    return seen


def wait_until(done, seconds: float = 20) -> bool:
    """Whether done() holds within the scaled deadline, looking every 10 ms."""
    end = time.monotonic() + scaled(seconds)
    while not done():
        if time.monotonic() >= end:
            return done()
        time.sleep(0.01)
    return True
