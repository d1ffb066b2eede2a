"""Python arguments checked and turned into the integers the library takes.

Every argument is checked before it reaches ctypes, so a wrong one raises
TypeError or ValueError naming it, and no integer is silently cut to 32 bits.
"""
from __future__ import annotations

import datetime
import math
import operator
import sys
import types
import warnings
from typing import Any, Callable, Optional, Tuple, Union

from ._texts import encode
from .records import Device, EventSelector, RunState, ScriptAction

DeviceRef = Union[str, bytes, Device]
Selector = Union[EventSelector, str, int]
Action = Union[ScriptAction, str, int]

INT32_MIN, INT32_MAX = -2**31, 2**31 - 1
# The longest time-out the library takes, in milliseconds.
_LONGEST_TIMEOUT_MS = INT32_MAX


def _type_name(value: Any) -> str:
    return type(value).__name__


def integer(value: Any, name: str) -> int:
    """An int argument (or anything with ``__index__``, but not a bool)."""
    if isinstance(value, bool) or not hasattr(type(value), "__index__"):
        raise TypeError(f"{name} must be an int, not {_type_name(value)}")
    return operator.index(value)


def int32(value: Any, name: str) -> int:
    """An int argument that fits the library's 32-bit signed integers."""
    number = integer(value, name)
    if not INT32_MIN <= number <= INT32_MAX:
        raise ValueError(f"{name} must be between -2**31 and 2**31 - 1")
    return number


def port(value: Any) -> int:
    number = integer(value, "port")
    if not 0 < number < 65536:
        raise ValueError("port must be between 1 and 65535")
    return number


# Above this many seconds a time-out is likely milliseconds written as
# seconds (timeout=5000): it is taken, with a warning naming the unit.
_LIKELY_MILLISECONDS = 600

Seconds = Union[float, datetime.timedelta]


def _outside_caller() -> int:
    """The stack level of the first caller outside this package, so that a
    warning names the line of the host's own code."""
    level, frame = 1, sys._getframe(1)  # type: Tuple[int, Optional[types.FrameType]]
    while frame is not None and frame.f_globals.get("__name__", "").split(".")[0] == "halvik":
        level, frame = level + 1, frame.f_back
    return level


def timeout_ms(seconds: Any, name: str = "timeout") -> int:
    """A time-out in seconds (fractions allowed, or a ``timedelta``) as
    whole milliseconds, at least 1."""
    if isinstance(seconds, datetime.timedelta):
        seconds = seconds.total_seconds()
    elif isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"{name} must be a number of seconds, not {_type_name(seconds)} (or a timedelta)")
    if not (seconds > 0 and math.isfinite(seconds)):
        raise ValueError(f"{name} must be a positive number of seconds")
    milliseconds = max(1, math.ceil(seconds * 1000))
    if milliseconds > _LONGEST_TIMEOUT_MS:
        raise ValueError(f"{name} must be at most {_LONGEST_TIMEOUT_MS / 1000} seconds")
    if seconds > _LIKELY_MILLISECONDS:
        warnings.warn(f"{name}={seconds:g} is in seconds ({seconds / 60:.1f} minutes); for {seconds:g} ms write "
                      f"{name}={seconds / 1000:g}", UserWarning, stacklevel=_outside_caller())
    return milliseconds


def device_code(device: Any) -> int:
    """A device's identifier character as the library takes it."""
    if isinstance(device, Device):
        if device.identifier is None:
            raise ValueError(f"device entry {device.number} has no identifier")
        device = device.identifier
    if isinstance(device, int) and not isinstance(device, bool):
        raise TypeError(f"device must be a one-character str such as 'A', not int; "
                        f"for the character with code {device}, pass chr({device})")
    if isinstance(device, str):
        device = encode(device, "device")
    if not isinstance(device, (bytes, bytearray)):
        raise TypeError(f"device must be a one-character str, not {_type_name(device)}")
    if len(device) != 1:
        raise ValueError(f"device must be one character, not {bytes(device)!r}")
    return device[0]


def progress(callback: Any) -> Optional[Callable[[int, int], Any]]:
    if callback is not None and not callable(callback):
        raise TypeError(f"progress must be callable, not {_type_name(callback)}")
    return callback


def flag(value: Any, name: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {_type_name(value)}")
    return value


def as_numpy(value: Any) -> Optional[bool]:
    if value is not None and not isinstance(value, bool):
        raise TypeError(f"as_numpy must be True, False or None, not {_type_name(value)}")
    return value


def _member(enum: Any, value: Any, what: str, name: str) -> Any:
    """An enum member from itself, its name in any case, or its value."""
    try:
        if isinstance(value, str):
            return enum[value.upper()]
        return enum(integer(value, name))
    except TypeError:
        raise TypeError(f"{name} must be a str or an int, not {_type_name(value)}") from None
    except (KeyError, ValueError):
        raise ValueError(f"unknown {what} {value!r}; use one of "
                         f"{', '.join(m.name.lower() for m in enum)}") from None


def selector(which: Any) -> EventSelector:
    """An event selector from its enum, its name in any case, or its value."""
    return _member(EventSelector, which, "event selector", "which")


def script_action(action: Any) -> ScriptAction:
    """A script action from its enum, its name in any case, or its value."""
    return _member(ScriptAction, action, "script action", "action")


def run_state(value: int) -> RunState:
    try:
        return RunState(value)
    except ValueError:
        return RunState.UNKNOWN
