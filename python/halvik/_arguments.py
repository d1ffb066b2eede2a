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


def selector(which: Selector) -> EventSelector:
    """An event selector from its enum, its name in any case, or its value."""
    if isinstance(which, str):
        try:
            return EventSelector[which.upper()]
        except KeyError:
            raise ValueError(f"unknown event selector {which!r}; use one of "
                             f"{', '.join(s.name.lower() for s in EventSelector)}") from None
    return EventSelector(which)


def script_action(action: Action) -> ScriptAction:
    """A script action from its enum, its name in any case, or its value."""
    if isinstance(action, str):
        try:
            return ScriptAction[action.upper()]
        except KeyError:
            raise ValueError(f"unknown script action {action!r}; use one of "
                             f"{', '.join(a.name.lower() for a in ScriptAction)}") from None
    return ScriptAction(action)


def run_state(value: int) -> RunState:
    try:
        return RunState(value)
    except ValueError:
        return RunState.UNKNOWN
