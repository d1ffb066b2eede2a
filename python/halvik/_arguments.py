"""Python arguments turned into the integers the exports take, and back."""
from __future__ import annotations

from typing import Union

from ._texts import encode
from .records import Device, EventSelector, RunState, ScriptAction

DeviceRef = Union[str, bytes, int, Device]
Selector = Union[EventSelector, str, int]
Action = Union[ScriptAction, str, int]


def device_code(device: DeviceRef) -> int:
    """A device's identifier character as the exports take it."""
    if isinstance(device, Device):
        if device.identifier is None:
            raise ValueError(f"device entry {device.number} has no identifier")
        device = device.identifier
    if isinstance(device, str):
        device = encode(device, "device")
    if isinstance(device, (bytes, bytearray)):
        if len(device) != 1:
            raise ValueError(f"a device is named by one character, not {device!r}")
        return device[0]
    if isinstance(device, int) and not isinstance(device, bool) and 0 < device < 256:
        return device
    raise ValueError(f"not a device identifier: {device!r}")


def _member(enum: type, value: Union[str, int], what: str):
    """An enum member from itself, its name in any case, or its value."""
    if isinstance(value, str):
        try:
            return enum[value.upper()]
        except KeyError:
            raise ValueError(f"unknown {what} {value!r}; use one of "
                             f"{', '.join(m.name.lower() for m in enum)}") from None
    return enum(value)


def selector(which: Selector) -> EventSelector:
    """An event selector from its enum, its name in any case, or its value."""
    return _member(EventSelector, which, "event selector")


def script_action(action: Action) -> ScriptAction:
    """A script action from its enum, its name in any case, or its value."""
    return _member(ScriptAction, action, "script action")


def run_state(value: int) -> RunState:
    try:
        return RunState(value)
    except ValueError:
        return RunState.UNKNOWN
