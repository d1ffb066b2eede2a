"""How long a test waits for a state before it gives up.

Tests wait for states (a prompt, a line, a reply), never for a fixed time;
a deadline only ends a wait that would otherwise never end. Sanitizers and
a machine with few busy cores make everything slower, so every deadline is
multiplied by HALVIK_TEST_TIME_FACTOR (at least 1; 1 when unset), which the
slow runs of scripts/test-all.sh raise. The C++ tests read the same factor
(deadlines.h).
"""
import os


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
